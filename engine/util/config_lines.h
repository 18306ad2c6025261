#pragma once
// The reader of every one-value-per-line configuration file.
//
// Lines are read in order, each whole, with CR/LF stripped and cut to its
// field (platform::ReadConfigLine). Once the file has ended every further
// line is missing. Each value can be read in two forms: into a field, which
// a missing line leaves as it was (the caller's defaults stand), or as a
// value, where the caller names what a missing line gives.
#include <cstddef>
#include <cstdio>
#include <string>

class ConfigLineSource {
public:
    // numberChars: how much of a line is read where no field size is given
    // (numbers, and texts read without one).
    ConfigLineSource(std::FILE* file, std::size_t numberChars) : m_file(file), m_numberChars(numberChars) {}

    // The next line cut to maxChars (0: numberChars); false once the file has ended.
    bool Next(std::string& line, std::size_t maxChars = 0);

    // Into a field; false, leaving the field, for a missing line.
    bool Text(std::string& field, std::size_t maxChars = 0);
    // Decimal, 0 when the line holds no number.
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

// How a value line is read.
enum class LineKind { Text, Decimal, Hex, Flag };

// A line's text into a field of the kind's type (text cut to maxChars).
void ParseConfigValue(LineKind kind, const std::string& line, std::size_t maxChars, std::string& field);
void ParseConfigValue(LineKind kind, const std::string& line, std::size_t maxChars, int& field);
void ParseConfigValue(LineKind kind, const std::string& line, std::size_t maxChars, bool& field);
