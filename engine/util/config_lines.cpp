/*
 * Reads and writes config files one value per line: each ConfigLineSource reader takes exactly one
 * line from the file in order, and ParseConfigValue turns that line into a text, int or flag
 * field. Once a read fails the source stays ended, so every later read returns false or its
 * default. WriteConfigValue writes the same forms back, one per line.
 */
#include "engine/util/config_lines.h"

#include <cstdlib>

#include "engine/util/text_format.h"
#include "engine/util/utils.h"
#include "platform/line_reader.h"

std::string ConfigLineCutText(const ConfigLineCut& cut)
{
    return FormatText("line %d (%s) is %zu bytes long; its field keeps %zu", cut.line, cut.name ? cut.name : "text",
                      cut.lineBytes, cut.keptBytes);
}

bool ConfigLineSource::Next(std::string& line, std::size_t maxChars, std::size_t* lineBytes)
{
    // A file that has ended stays ended, whatever the stream does later.
    if (m_ended || !platform::ReadConfigLine(m_file, line, maxChars ? maxChars : m_numberChars, lineBytes)) {
        line.clear();
        m_ended = true;
        return false;
    }
    return true;
}

bool ConfigLineSource::Text(std::string& field, std::size_t maxChars)
{
    std::string line;
    if (!Next(line, maxChars))
        return false;
    field = std::move(line);
    return true;
}

bool ConfigLineSource::Number(int& field)
{
    std::string line;
    if (!Next(line))
        return false;
    ParseConfigValue(LineKind::Decimal, line, 0, field);
    return true;
}

bool ConfigLineSource::Hex(int& field)
{
    std::string line;
    if (!Next(line))
        return false;
    ParseConfigValue(LineKind::Hex, line, 0, field);
    return true;
}

bool ConfigLineSource::Flag(bool& field)
{
    std::string line;
    if (!Next(line))
        return false;
    ParseConfigValue(LineKind::Flag, line, 0, field);
    return true;
}

std::string ConfigLineSource::TextOr(const std::string& missing, std::size_t maxChars)
{
    std::string line;
    return Next(line, maxChars) ? line : missing;
}

int ConfigLineSource::NumberOr(int missing)
{
    // A missing line leaves value at missing; a line that is present but does not parse still
    // replaces it with what DecimalTextToInt gives.
    int value = missing;
    Number(value);
    return value;
}

int ConfigLineSource::ParsedOr(int (*parse)(const std::string& line), int missing)
{
    std::string line;
    return Next(line) ? parse(line) : missing;
}

void ParseConfigValue(LineKind, const std::string& line, std::size_t maxChars, std::string& field)
{
    // A maxChars of 0 keeps the whole line; otherwise the line is cut to the byte count
    // platform::Utf8FitBytes gives for maxChars.
    field = maxChars ? line.substr(0, platform::Utf8FitBytes(line, maxChars)) : line;
}

void ParseConfigValue(LineKind kind, const std::string& line, std::size_t, int& field)
{
    // A decimal past the int range is held at its end: wrapped, 4294967297
    // would read as 1 and switch a flag on.
    field = kind == LineKind::Hex ? HexTextToInt(line) : DecimalTextToInt(line);
}

void ParseConfigValue(LineKind, const std::string& line, std::size_t maxChars, bool& field)
{
    int value = 0;
    ParseConfigValue(LineKind::Decimal, line, maxChars, value);
    // Only exactly 1 is true: "2" or "-1" reads as false.
    field = value == 1;
}

bool WriteConfigValue(std::FILE* file, LineKind, const std::string& field)
{
    return platform::WriteConfigLine(file, field);
}

bool WriteConfigValue(std::FILE* file, LineKind kind, int field)
{
    // Hex writes the unsigned bit pattern in lowercase with no prefix, so -1 becomes ffffffff
    // where int has 32 bits.
    if (kind == LineKind::Hex)
        return std::fprintf(file, "%x\n", static_cast<unsigned>(field)) > 0;
    return std::fprintf(file, "%d\n", field) > 0;
}

bool WriteConfigValue(std::FILE* file, LineKind, bool field)
{
    return std::fputs(field ? "1\n" : "0\n", file) != EOF;
}
