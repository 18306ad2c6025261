/*
 * Text and byte helpers, plus the list CSV round trip. Saving builds the whole text with
 * ListCsvText before platform::ReplaceFileContent writes it, so a row that fails leaves the file
 * as it was. Loading reads lines through platform::ReadConfigLine and splits each with
 * CParser::GetQuotedField. It keeps the raw line, so a kept row is written back unchanged.
 */
#include "engine/util/utils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "engine/util/parser.h"
#include "engine/util/text_format.h"
#include "platform/decimal_text.h"
#include "platform/file_ops.h"
#include "platform/line_reader.h"

int IsInHexList(int value, std::string_view list)
{
    CParser parser(',');
    // No upper bound: the loop ends when GetHexField reports a missing or unreadable field, so for
    // "1,zz,3" the 3 is never compared.
    for (int i = 0;; ++i) {
        int v = parser.GetHexField(list, i);
        if (parser.GetError() != 0)
            return 0;
        if (v == value)
            return 1;
    }
}

std::string BytesToHexText(const uint8_t* bytes, std::size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            out.push_back(',');
        // High nibble, then low: byte 0x3A gives "3A", and two bytes give "3A,05".
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

int TrimLineEnd(std::string& text)
{
    int n = 0;
    // Strips any run and mix of CR and LF, so "ok\r\n\n" loses three characters.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
        ++n;
    }
    return n;
}

int TrimFieldEnd(std::string& text)
{
    int n = 0;
    while (!text.empty()) {
        char c = text.back();
        if (c != '\r' && c != '\n' && c != '\t' && c != ',' && c != ' ')
            break;
        text.pop_back();
        ++n;
    }
    return n;
}

int HexTextToInt(std::string_view text)
{
    // Empty text reads as 0, not as the -1 of an unreadable text.
    if (text.empty())
        return 0;
    std::string s(text);
    unsigned int v = 0;
    // %x skips leading white space and takes an optional 0x; the unsigned value is cast to int, so
    // 80000000 reads as INT_MIN.
    if (std::sscanf(s.c_str(), "%x", &v) != 1)
        return -1;
    return static_cast<int>(v);
}

int DecimalTextToInt(std::string_view text)
{
    return platform::DecimalToInt(text);
}

void ReadIntLine(std::FILE* file, int& value, bool& endOfFile)
{
    char buf[50];
    // A null file counts as end of file, and value is left untouched.
    if (!file || !std::fgets(buf, sizeof buf, file)) {
        endOfFile = true;
        return;
    }
    value = platform::DecimalToInt(buf);
    // A longer line is consumed whole so the next read starts on the next line.
    std::size_t len = std::char_traits<char>::length(buf);
    // buf lacks a '\n' only when the line ran past 49 characters or the file ended; in the second
    // case fgetc meets EOF at once.
    if (len > 0 && buf[len - 1] != '\n') {
        int c;
        while ((c = std::fgetc(file)) != EOF && c != '\n') {
        }
    }
}

std::string SafeFileComponent(std::string_view text)
{
    std::string out(text);
    // Each byte is checked alone, so bytes from 0x80 up (UTF-8 included) are kept; "a/b" becomes
    // "a_b".
    for (char& c : out)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    // A name that is only "." or ".." would name the folder or its parent, so it becomes "_" or
    // "__"; "..." is left as it stands.
    if (out == "." || out == "..")
        out.assign(out.size(), '_');
    return out;
}

std::optional<std::string> ListCsvText(const std::vector<ListCsvRow>& rows, int columns)
{
    if (columns <= 0) {
        errno = EINVAL;
        return std::nullopt;
    }
    std::string text;
    for (const auto& row : rows) {
        if (row.kept) {
            // A kept row is emitted from its stored line, not from its image and cells.
            text += row.line + '\n';
            continue;
        }
        text += FormatText("\"%d\",", row.image);
        for (int c = 0; c < columns; ++c) {
            // Missing cells are written as "", and cells beyond columns are never read.
            std::string cell = c < static_cast<int>(row.cells.size()) ? row.cells[c] : std::string();
            // Each cell is held to 1023 bytes before it is checked and quoted.
            if (cell.size() > 1023)
                cell.resize(1023);
            // A row is one line: a cell with a line break would make two.
            if (!platform::FitsOneLine(cell)) {
                errno = EINVAL;
                return std::nullopt;
            }
            text += '"' + cell + (c + 1 < columns ? "\"," : "\"\n");
        }
    }
    return text;
}

int SaveListCsv(const std::vector<ListCsvRow>& rows, int columns, const std::string& path)
{
    const std::optional<std::string> text = ListCsvText(rows, columns);
    // Written whole or not at all: the inputs read this table when they start.
    if (!text || !platform::ReplaceFileContent(path, *text))
        return -1;
    // The count includes kept rows.
    return static_cast<int>(rows.size());
}

int LoadListCsv(const std::string& path, std::vector<ListCsvRow>& rows)
{
    std::FILE* f = platform::OpenRegularFile(path);
    if (!f)
        return -1;
    std::string line;
    CParser parser(',');
    while (platform::ReadConfigLine(f, line, kListCsvLineChars)) {
        // The field reader takes the last character for the line end.
        line += '\n';
        std::string field;
        if (!parser.GetQuotedField(line, 0, field))
            continue;
        ListCsvRow row;
        // The stored line drops only the '\n' added above, so it matches the text as read.
        row.line = line.substr(0, line.size() - 1);
        // The image is read atoi-style from field 0 with its quotes removed: "\"7\"" gives 7, and
        // a field without digits gives 0.
        row.image = DecimalTextToInt(field);
        // Cells are collected up to the first missing field, and quoted commas stay inside a cell:
        // "\"1\",\"a,b\",\"c\"" gives the cells "a,b" and "c".
        for (int i = 1; parser.GetQuotedField(line, i, field); ++i)
            row.cells.push_back(field);
        // rows is appended to and never cleared here.
        rows.push_back(std::move(row));
    }
    std::fclose(f);
    return 0;
}
