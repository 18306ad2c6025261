#pragma once
// Bytes written as hex words separated by blanks ("FF 0 1A"), for test tables.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<uint8_t> HexWords(const std::string& text)
{
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte)
        out.push_back(static_cast<uint8_t>(std::stoi(byte, nullptr, 16)));
    return out;
}
