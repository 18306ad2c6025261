#pragma once
// Small helpers over bytes and texts shared by every subsystem. No state.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// 1 when value equals one of the ','-separated hex numbers of list; the scan
// stops at the first field that is missing or not hexadecimal.
int IsInHexList(int value, std::string_view list);

// "%02X," per byte without the last ','.
std::string BytesToHexText(const uint8_t* bytes, std::size_t count);

// Remove trailing CR/LF; returns how many were removed.
int TrimLineEnd(std::string& text);
// Remove trailing CR, LF, TAB, ',' and blanks; returns how many were removed.
int TrimFieldEnd(std::string& text);

// 0 for "", -1 when the text does not start with a hex number, else its value.
int HexTextToInt(std::string_view text);

// A decimal number as the C library's atoi reads it: white space, an
// optional sign and the leading digits ("12abc" is 12); 0 when there are no
// digits. Values beyond int are cut to its range.
int DecimalTextToInt(std::string_view text);

// Reads one line (at most 49 characters) as a decimal value. At end of file
// value stays as it was and endOfFile is set.
void ReadIntLine(std::FILE* file, int& value, bool& endOfFile);

// Replace '/', '\' and control characters so a name built from configuration
// text stays inside its folder.
std::string SafeFileComponent(std::string_view text);

// Rows of the list-control CSV format (the address table editor's file).
struct ListCsvRow {
    ListCsvRow(int imageIndex = 0, std::vector<std::string> rowCells = {})
        : image(imageIndex), cells(std::move(rowCells))
    {
    }
    int image;
    std::vector<std::string> cells;
    std::string line;  // as read, without its end ("" for a row made in memory)
    bool kept = false; // written back as line stands, whatever the cells say
};

// Writes one line per row: "\"%d\"," of the image, then "\"%s\"," per cell and
// "\"%s\"\n" for the last. columns is the header's column count (cells beyond
// are ignored, missing ones written empty). Returns rows written, -1 when the
// file cannot be written, there is no header (columns 0) or a cell holds a
// line break (errno EINVAL; the file is left as it was).
int SaveListCsv(const std::vector<ListCsvRow>& rows, int columns, const std::string& path);
// The text SaveListCsv writes; nullopt (errno EINVAL) for no header or a cell
// with a line break.
std::optional<std::string> ListCsvText(const std::vector<ListCsvRow>& rows, int columns);

// The longest line read back: room for eight cells of the longest text a cell
// is written with, so a row the table dialog wrote is never cut.
constexpr std::size_t kListCsvLineChars = 8192;

// Reads rows back: field 0 (quote-aware) is the image, fields 1.. the cells;
// a line stops at its first missing field, and is cut to kListCsvLineChars.
// 0, or -1 when the file cannot be opened.
int LoadListCsv(const std::string& path, std::vector<ListCsvRow>& rows);
