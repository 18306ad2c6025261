#pragma once
// Reads the fields of a one-value-per-line configuration file in order. Each
// read returns false at end of file and then leaves its field as it was, so
// the caller's defaults stand for every missing line.
#include <cstddef>
#include <cstdio>
#include <string>

struct ConfigLineSource {
    std::FILE* file;
    std::size_t numberChars; // how much of a number line is read

    bool Text(std::string& field, std::size_t maxChars);
    // Decimal, 0 when the line holds no number.
    bool Number(int& field);
    // Hexadecimal as HexTextToInt reads it.
    bool Hex(int& field);
    // 1 is on, anything else off.
    bool Flag(bool& field);
};
