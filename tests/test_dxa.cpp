// The DXA frame pieces: BCD, check sum, stuffing, the PTY element, type names.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "engine/codec/dxa.h"
#include "tests/support/hex_words.h"
#include "tools/peer/wire.h"

using peer::Bytes;

namespace {

Bytes Hex(const std::string& text)
{
    return HexWords(text);
}

} // namespace

TEST(DxaCodec, BcdDigits)
{
    // The two ways a BCD byte is built agree for every two-digit value.
    for (int v = 0; v <= 99; ++v)
        EXPECT_EQ(ToBCD(v), PackBcd(v / 10, v % 10)) << v;
}

TEST(DxaCodec, TypeNames)
{
    // Logs write the plain hex of an unknown type; the MEC filter line two digits.
    EXPECT_EQ(DxaTypeName(0x01), "PG");
    EXPECT_EQ(DxaTypeName(0x03), "PG");
    EXPECT_EQ(DxaTypeName(0x43), "TDC");
    EXPECT_EQ(DxaTypeName(0x44), "IH");
    EXPECT_EQ(DxaTypeName(0x45), "UDG");
    EXPECT_EQ(DxaTypeName(0x51), "TMC");
    EXPECT_EQ(DxaTypeName(0x80), "EON");
    EXPECT_EQ(DxaTypeName(0x0C), "C");
    EXPECT_EQ(DxaTypeName(0x0C, 2), "0C");
    EXPECT_EQ(DxaTypeName(0xAB, 2), "AB");
}

TEST(DxaCodec, BcdAndCheckSum)
{
    EXPECT_EQ(ToBCD(0), 0x00);
    EXPECT_EQ(ToBCD(7), 0x07);
    EXPECT_EQ(ToBCD(42), 0x42);
    EXPECT_EQ(ToBCD(99), 0x99);
    EXPECT_EQ(PackBcd(4, 2), 0x42);
    EXPECT_EQ(PackBcd(10, 2), 0xA2);
    EXPECT_EQ(PackBcd(3, -1), 0x3A);
    // The same frame as the simulated encoder builds it.
    const Bytes line = peer::BuildDxa(0x1234, 0x05, 0x80, Hex("01 F5 FF 10"));
    Bytes mine = line;
    mine[mine.size() - 3] = mine[mine.size() - 2] = 0;
    SetDxaChecksum(mine.data(), static_cast<int>(mine.size()));
    EXPECT_EQ(mine, line);
}

TEST(DxaCodec, DxaStuffing)
{
    Bytes f = Hex("FF 12 F0 05 80 FF 01 00 00 FF");
    f.resize(40);
    const int n = StuffDxa(f.data(), 10, 40);
    f.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(f, Hex("FF 12 F0 00 05 80 F0 0F 01 00 00 FF"));
    // Would not fit: refused, frame unchanged.
    Bytes big(511, 0xFA);
    const Bytes before = big;
    big.resize(768);
    EXPECT_EQ(StuffDxa(big.data(), 511, 768), -1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), big.begin()));
}

TEST(DxaCodec, FindDxaPty)
{
    struct Case {
        const char* frame;
        int found, dsn, psn, pty;
    } cases[] = {
        {"FF 00 01 00 80 04 06 02 03 1F 00 00 FF", 1, 2, 3, 31},
        {"FF 00 01 00 80 09 01 0 0 0 0 06 05 06 07 00 00 FF", 1, 5, 6, 7},  // after a 5-byte element
        {"FF 00 01 00 80 08 03 0 0 0 06 09 08 07 00 00 FF", 1, 9, 8, 7},     // after a 4-byte element
        {"FF 00 01 00 80 04 0D 02 03 1F 00 00 FF", 0, 0, 0, 0},              // unknown element
        {"FF 00 01 00 81 04 06 02 03 1F 00 00 FF", 0, 0, 0, 0},              // not EON
        {"FF 00 01 00 80 03 01 0 0 0 0 06 05 06 07 00 00 FF", 0, 0, 0, 0},  // past L
        {"FF 00 01 00 80 40 06 02", 0, 0, 0, 0},                             // cut short
    };
    for (const Case& c : cases) {
        const Bytes f = Hex(c.frame);
        int dsn = 0, psn = 0, pty = 0;
        EXPECT_EQ(FindDxaPty(f.data(), static_cast<int>(f.size()), dsn, psn, pty), c.found) << c.frame;
        if (c.found) {
            EXPECT_EQ(dsn, c.dsn);
            EXPECT_EQ(psn, c.psn);
            EXPECT_EQ(pty, c.pty);
        }
    }
    EXPECT_EQ(DxaTypeName(0x02, 2), "PG");
    EXPECT_EQ(DxaTypeName(0x80, 2), "EON");
    EXPECT_EQ(DxaTypeName(0x07, 2), "07");
}

