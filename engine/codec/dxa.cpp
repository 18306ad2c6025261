/*
 * Builds and inspects parts of DXA encoder frames: BCD bytes, byte stuffing, the BCD check sum, a
 * walk over EON elements for the PTY, and type names for logs. Every function works on caller
 * buffers and keeps no state.
 */
#include "engine/codec/dxa.h"

#include <cstring>
#include <vector>

#include "engine/util/text_format.h"

uint8_t ToBCD(int value)
{
    return static_cast<uint8_t>((((value / 10) << 4) & 0xFF) | (value % 10));
}

uint8_t PackBcd(int high, int low)
{
    const int h = (high >= 0 && high <= 9) ? high << 4 : 0xA0;
    const int l = (low >= 0 && low <= 9) ? low : 0x0A;
    return static_cast<uint8_t>(h | l);
}

int StuffDxa(uint8_t* frame, int length, int capacity)
{
    if (length < 2)
        return length;
    // Each middle byte at or above 0xF0 becomes two bytes (F5 becomes F0 05), so at most the
    // length doubles; the first and last bytes pass unchanged.
    std::vector<uint8_t> out;
    out.reserve(static_cast<std::size_t>(length) * 2);
    out.push_back(frame[0]);
    for (int i = 1; i < length - 1; ++i) {
        if (frame[i] >= 0xF0) {
            out.push_back(0xF0);
            out.push_back(static_cast<uint8_t>(frame[i] - 0xF0));
        } else {
            out.push_back(frame[i]);
        }
    }
    out.push_back(frame[length - 1]);
    if (out.size() > static_cast<std::size_t>(capacity))
        return -1;
    std::memcpy(frame, out.data(), out.size());
    return static_cast<int>(out.size());
}

void SetDxaChecksum(uint8_t* frame, int length)
{
    if (length < 4)
        return;
    unsigned sum = 0;
    // The sum runs from the address up to the last data byte and stops before the two check sum
    // bytes and the closing byte. A sum of 12,345 keeps 2,345 and stores 0x23, 0x45.
    for (int i = 1; i <= length - 4; ++i)
        sum += frame[i];
    sum %= 10000;
    frame[length - 3] = PackBcd(static_cast<int>(sum / 1000), static_cast<int>(sum / 100 % 10));
    frame[length - 2] = PackBcd(static_cast<int>(sum / 10 % 10), static_cast<int>(sum % 10));
}

int FindDxaPty(const uint8_t* frame, int length, int& dsn, int& psn, int& pty)
{
    if (length < 6 || frame[4] != 0x80)
        return 0;
    const int elements = frame[5];
    int p = 6;
    // p - 6 counts the bytes walked since position 6, so frame[5] bounds the element area in
    // bytes. Known codes skip their fixed sizes, code 9 also skips the length at p + 14, and
    // unknown codes end the search.
    while (p - 6 < elements) {
        if (p >= length)
            return 0;
        switch (frame[p]) {
        case 6:
            if (p + 3 >= length)
                return 0;
            dsn = frame[p + 1];
            psn = frame[p + 2];
            pty = frame[p + 3];
            return 1;
        case 1: p += 5; break;
        case 2: p += 11; break;
        case 5: p += 6; break;
        case 3: case 4: case 7: case 8: case 10: case 11: case 12: p += 4; break;
        case 9:
            if (p + 14 >= length)
                return 0;
            p += 15 + frame[p + 14];
            break;
        default: return 0;
        }
    }
    return 0;
}

std::string DxaTypeName(int type, int minDigits)
{
    switch (type) {
    case 0x01: case 0x02: case 0x03: return "PG";
    case 0x43: return "TDC";
    case 0x44: return "IH";
    case 0x45: return "UDG";
    case 0x51: return "TMC";
    case 0x80: return "EON";
    default: return FormatText("%0*X", minDigits, type & 0xFF);
    }
}
