#pragma once
// The reader of every one-value-per-line configuration file, and the tables
// that drive a record's Load and Save from one list of its lines. A line the
// file lacks leaves a field as it was, or gives the value the caller names.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// A text line longer than its field: kept cut (never inside a character).
struct ConfigLineCut {
    int line = 0;               // from 1
    const char* name = nullptr; // the field as the file's documentation names it
    std::size_t lineBytes = 0;  // the whole line
    std::size_t keptBytes = 0;  // what the field keeps
};
// "line 3 (label) is 198 bytes long; its field keeps 99"
std::string ConfigLineCutText(const ConfigLineCut& cut);

class ConfigLineSource {
public:
    // numberChars: how much of a line is read where no field size is given
    // (numbers, and texts read without one).
    ConfigLineSource(std::FILE* file, std::size_t numberChars) : m_file(file), m_numberChars(numberChars) {}

    // The next line cut to maxChars bytes (0: numberChars), never inside a
    // UTF-8 character; false once the file has ended. lineBytes: as
    // platform::ReadConfigLine gives it.
    bool Next(std::string& line, std::size_t maxChars = 0, std::size_t* lineBytes = nullptr);

    // Into a field; false, leaving the field, for a missing line.
    bool Text(std::string& field, std::size_t maxChars = 0);
    // Decimal, 0 when the line holds no number; held to the int range.
    bool Number(int& field);
    // Hexadecimal as HexTextToInt reads it.
    bool Hex(int& field);
    // 1 is on, anything else off.
    bool Flag(bool& field);

    // As a value; missing for a missing line.
    std::string TextOr(const std::string& missing, std::size_t maxChars = 0);
    int NumberOr(int missing);
    // The line as parse reads it.
    int ParsedOr(int (*parse)(const std::string& line), int missing);

private:
    std::FILE* m_file;
    std::size_t m_numberChars;
    bool m_ended = false;
};

// ---- field tables ----

// How a line stands in the file.
enum class LineKind {
    Text,    // as it stands, cut to the field's size when read
    Decimal, // "%d"
    Hex,     // "%x" of the unsigned value; read as HexTextToInt reads it
    Flag,    // "1" or "0"; read as on only for 1
};

// What a line missing from the file (a file cut short, or one written before
// the line existed) gives its field.
struct MissingLine {
    enum Rule {
        NewRecord, // the value of a new record
        Keep,      // the value the field had before the load
        ReadsAs,   // the value of the line text
    };
    Rule rule = NewRecord;
    const char* text = nullptr; // ReadsAs only
};
inline constexpr MissingLine kKeepWhenMissing{MissingLine::Keep};
constexpr MissingLine MissingReadsAs(const char* line)
{
    return {MissingLine::ReadsAs, line};
}

// One line of a record's file. The table lists the lines in file order.
template <class Record>
struct ConfigLine {
    int line; // 1-based, checked against the place in the table
    std::variant<std::string Record::*, int Record::*, bool Record::*> field;
    LineKind kind;
    std::size_t maxChars = 0; // Text: the field's size in bytes
    MissingLine missing = {};
    const char* name = nullptr; // Text: the field's name, for the line that says a cut
};

// Compile-time check of a table: lines numbered 1, 2, 3, ... in order, each
// kind on a field of its type, a size and a name for every text and only
// for texts.
template <class Record, std::size_t N>
consteval bool ConfigLinesValid(const ConfigLine<Record> (&lines)[N])
{
    for (std::size_t i = 0; i < N; ++i) {
        const ConfigLine<Record>& l = lines[i];
        const bool text = std::holds_alternative<std::string Record::*>(l.field);
        const bool flag = std::holds_alternative<bool Record::*>(l.field);
        if (l.line != static_cast<int>(i) + 1 || (l.kind == LineKind::Text) != text ||
            (l.kind == LineKind::Flag) != flag || text != (l.maxChars > 0) || text != (l.name != nullptr) ||
            (l.missing.rule == MissingLine::ReadsAs) != (l.missing.text != nullptr))
            return false;
    }
    return true;
}

// A line's text into a field of the kind's type (text cut to maxChars).
void ParseConfigValue(LineKind kind, const std::string& line, std::size_t maxChars, std::string& field);
void ParseConfigValue(LineKind kind, const std::string& line, std::size_t maxChars, int& field);
void ParseConfigValue(LineKind kind, const std::string& line, std::size_t maxChars, bool& field);
// A field as its line, with '\n'; false when it cannot be written, or
// (errno EINVAL, nothing written) when a text holds a line break.
bool WriteConfigValue(std::FILE* file, LineKind kind, const std::string& field);
bool WriteConfigValue(std::FILE* file, LineKind kind, int field);
bool WriteConfigValue(std::FILE* file, LineKind kind, bool field);

// Reads every line of the table into record; a missing line follows its
// rule. asRead (when given) receives the lines the file held, as read. A text
// line longer than its field is kept cut and listed in cuts (when given), so
// that the caller can say it.
template <class Record>
void ReadConfigLines(ConfigLineSource& in, std::span<const ConfigLine<Record>> lines, Record& record,
                     const Record& newRecord, std::vector<std::string>* asRead = nullptr,
                     std::vector<ConfigLineCut>* cuts = nullptr)
{
    if (asRead)
        asRead->clear();
    for (const ConfigLine<Record>& l : lines)
        std::visit(
            [&](auto member) {
                std::string line;
                std::size_t lineBytes = 0;
                if (in.Next(line, l.maxChars, &lineBytes)) {
                    if (cuts && l.kind == LineKind::Text && lineBytes > line.size())
                        cuts->push_back({l.line, l.name, lineBytes, line.size()});
                    ParseConfigValue(l.kind, line, l.maxChars, record.*member);
                    if (asRead)
                        asRead->push_back(line);
                } else if (l.missing.rule == MissingLine::NewRecord)
                    record.*member = newRecord.*member;
                else if (l.missing.rule == MissingLine::ReadsAs)
                    ParseConfigValue(l.kind, l.missing.text, l.maxChars, record.*member);
            },
            l.field);
}

// Whether a number line's text reads as the field's value.
template <class Field>
bool LineReadsAs(LineKind kind, const std::string& line, const Field& field)
{
    Field read = field;
    ParseConfigValue(kind, line, 0, read);
    return read == field;
}

// Writes every line of the table; false when the stream has an error or a
// text holds a line break (errno EINVAL; the text is then not whole and must
// not be stored). A number line of asRead (the lines as the file held them)
// that still reads as its field's value is written as it stood ("0001" stays
// "0001"): a save changes only what was changed.
template <class Record>
bool WriteConfigLines(std::FILE* file, std::span<const ConfigLine<Record>> lines, const Record& record,
                      std::span<const std::string> asRead = {})
{
    bool written = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ConfigLine<Record>& l = lines[i];
        written = std::visit(
                      [&](auto member) {
                          if (l.kind != LineKind::Text && i < asRead.size() &&
                              LineReadsAs(l.kind, asRead[i], record.*member))
                              return std::fwrite(asRead[i].data(), 1, asRead[i].size(), file) == asRead[i].size() &&
                                     std::fputc('\n', file) != EOF;
                          return WriteConfigValue(file, l.kind, record.*member);
                      },
                      l.field) &&
                  written;
    }
    return written && std::ferror(file) == 0;
}

// Every line of the table as the file's text; nullopt (errno says why) when
// it cannot be made.
template <class Record>
std::optional<std::string> ConfigLinesText(std::span<const ConfigLine<Record>> lines, const Record& record,
                                           std::span<const std::string> asRead = {})
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&buffer, &size);
    if (!file)
        return std::nullopt;
    const bool ok = WriteConfigLines(file, lines, record, asRead);
    const int error = ok ? ENOMEM : errno; // EINVAL: a text with a line break
    const bool closed = std::fclose(file) == 0;
    std::optional<std::string> text;
    if (ok && closed && buffer)
        text.emplace(buffer, size);
    std::free(buffer);
    if (!text)
        errno = error;
    return text;
}
