// The DXA input's frame checks and its conversion of DXA commands into UECP
// frames, as pure functions over bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feeds/dxa_input.h"
#include "tests/support/hex_words.h"
#include "tools/peer/wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Spaced hex words become bytes, so each case below can spell a whole frame on one line.
Bytes Hex(const std::string& text) { return HexWords(text); }

// Frames are compared as hex text so that a failed comparison prints readable bytes rather than a
// vector of numbers.
std::string Show(const Bytes& bytes) { return peer::ToHex(bytes); }

// Only entry 0 of the PSN table is set; the value-initialised rest stay 0, which the EON case with
// psnTp0 = 1 relies on to show where TP comes from.
CDXAInput::PsnTpTable Table(int entry0)
{
    CDXAInput::PsnTpTable table{};
    table[0] = entry0;
    return table;
}

// The address 0x0041 passed here is why every expected UECP frame below starts FE 00 41.
DxaConversion Convert(const Bytes& frame, int dummy = 0, int psnTp0 = 0)
{
    return CDXAInput::ConvertCommand(frame.data(), static_cast<int>(frame.size()), 0x0041, Table(psnTp0), dummy);
}

} // namespace

// The example's sum is decimal: 0x12 + 0x34 + 0x01 + 0x80 + 0x00 = 18 + 52 + 1 + 128 = 199, and
// the check bytes hold it as BCD, 01 99.
TEST(DxaChecks, CheckSumIsOverTheStuffedBytesAndBoundedInLength)
{
    // The example of the protocol: 12 34 01 80 00 sum to 199.
    const Bytes good = Hex("FF 12 34 01 80 00 01 99 FF");
    EXPECT_EQ(CDXAInput::CheckChecksum(good.data(), static_cast<int>(good.size())), 0);
    Bytes wrong = good;
    // Changing only the low check byte, 99 to 98, must be enough to fail.
    wrong[7] = 0x98;
    EXPECT_EQ(CDXAInput::CheckChecksum(wrong.data(), static_cast<int>(wrong.size())), -1);
    // The peer library's frames (stuffed, sum over the line bytes) pass.
    const Bytes stuffed = peer::BuildDxa(0x1234, 0x05, 0x80, Hex("05 01 01 02 F0 FF"));
    EXPECT_EQ(CDXAInput::CheckChecksum(stuffed.data(), static_cast<int>(stuffed.size())), 0);
    // Under 8 bytes there is no header and check sum to read: refused
    // without reading (a 3-byte buffer would otherwise be read at -1).
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(CDXAInput::CheckChecksum(good.data(), n), -1) << n;
    // Over 250 bytes on the line: refused, whatever the sum says.
    Bytes longFrame = peer::BuildDxa(0x1234, 1, 0x03, Bytes(243, 0x11));
    // The peer library adds 8 bytes around the data, so 243 data bytes make 251 on the line, one
    // over the bound; 242 make exactly 250, which still passes.
    ASSERT_EQ(longFrame.size(), 251u);
    EXPECT_EQ(CDXAInput::CheckChecksum(longFrame.data(), 251), -1);
    longFrame = peer::BuildDxa(0x1234, 1, 0x03, Bytes(242, 0x11));
    EXPECT_EQ(CDXAInput::CheckChecksum(longFrame.data(), 250), 0);
}

// Destuff turns an F0 escape and a following nibble into one byte, as in the pairs case, where F0
// 00, F0 0F and F0 05 become F0, FF and F5; every malformed frame must give 0.
TEST(DxaChecks, DestuffingStaysInsideTheReceivedBytes)
{
    struct Case {
        const char* legend;
        std::string line;
        std::string work; // "" for a failure
    };
    const Case cases[] = {
        {"plain", "FF 12 34 01 80 00 01 99 FF", "FF 12 34 01 80 00 01 99 FF"},
        {"pairs", "FF 12 34 01 80 F0 00 F0 0F F0 05 00 00 FF", "FF 12 34 01 80 F0 FF F5 00 00 FF"},
        {"escape before the end byte", "FF 12 34 01 80 00 00 F0 FF", ""},
        {"escaped value above 0F", "FF 12 34 01 80 F0 10 00 00 FF", ""},
        {"no end byte within the length", "FF 12 34 01 80 00 00 00 00", ""},
        {"escape as the last byte", "FF 12 34 01 80 00 00 00 F0", ""},
        {"under 8 bytes once destuffed", "FF F0 01 F0 02 F0 03 00 FF", ""},
    };
    for (const Case& c : cases) {
        const Bytes line = Hex(c.line);
        // Bytes after the given length must never be looked at.
        Bytes buffer = line;
        // Two end bytes past the given length would let a Destuff that overruns find an end byte
        // and wrongly succeed, so such an overrun shows as a failed case.
        buffer.insert(buffer.end(), {0xFF, 0xFF});
        // The work buffer is prefilled with AA so that bytes Destuff did not write are visible,
        // and only the first n are compared.
        Bytes work(1024, 0xAA);
        const int n = CDXAInput::Destuff(buffer.data(), static_cast<int>(line.size()), work.data());
        const Bytes expected = Hex(c.work);
        EXPECT_EQ(n, static_cast<int>(expected.size())) << c.legend;
        if (n > 0) {
            EXPECT_EQ(Bytes(work.begin(), work.begin() + n), expected) << c.legend;
        }
    }
}

TEST(DxaChecks, BcdHelpers)
{
    // Nibbles are read as digits without a range check, so 0x5A gives 5 * 10 + 10 = 60.
    EXPECT_EQ(CDXAInput::BcdToInt(0x59), 59);
    EXPECT_EQ(CDXAInput::BcdToInt(0x5A), 60); // nibbles as they are
    // Three BCD bytes make six digits in order, first byte highest.
    EXPECT_EQ(CDXAInput::Bcd3ToInt(0x12, 0x34, 0x56), 123456);
    EXPECT_EQ(CDXAInput::DigitsToBcd(1, 9), 0x19);
    EXPECT_EQ(CDXAInput::DigitsToBcd(10, -1), 0xAA);
}

// Each case gives a destuffed DXA frame with zero check bytes and the UECP frames it must become,
// unstuffed, with SQC and CRC left 0.
TEST(DxaConversionTable, EveryCommandBecomesItsUecpFrames)
{
    struct Case {
        const char* legend;
        std::string dxa;                 // destuffed, check sum bytes 00 00
        std::vector<std::string> uecp;   // unstuffed, SQC and CRC 0
        int dummy = 0;
        int psnTp0 = 0;
    };
    // In paging 01 the BCD address 12 34 56 is 123456, which is 0x01E240 and shows as 01 E2 40; in
    // paging 03, 999999 is 0x0F423F.
    const Case cases[] = {
        {"paging 01", "FF 12 34 05 01 12 34 56 01 02 03 04 05 00 00 FF",
         {"FE 00 41 00 09 08 01 E2 40 01 02 03 04 05 00 00 FF"}},
        {"paging 02", "FF 12 34 05 02 00 00 42 11 12 13 14 15 16 17 18 19 00 00 FF",
         {"FE 00 41 00 0D 20 00 00 2A 11 12 13 14 15 16 17 18 19 00 00 FF"}},
        {"paging 03", "FF 12 34 05 03 99 99 99 AA BB 00 00 FF", {"FE 00 41 00 07 1B 05 0F 42 3F AA BB 00 00 FF"}},
        {"paging 03 without data", "FF 12 34 05 03 00 00 01 00 00 FF", {"FE 00 41 00 05 1B 03 00 00 01 00 00 FF"}},
        {"TDC, 5 bytes padded to 8", "FF 12 34 05 43 25 01 02 03 04 05 00 00 FF",
         {"FE 00 41 00 0C 26 0A 00 05 01 02 03 04 05 00 00 00 00 00 FF"}},
        {"TDC, 4 bytes unpadded", "FF 12 34 05 43 03 01 02 03 04 00 00 FF",
         {"FE 00 41 00 08 26 06 00 03 01 02 03 04 00 00 FF"}},
        {"TMC", "FF 12 34 05 51 01 02 03 04 05 06 07 A1 A2 A3 A4 A5 00 00 FF",
         {"FE 00 41 00 08 30 06 02 A1 A2 A3 A4 A5 00 00 FF"}},
        {"in-house, two blocks", "FF 12 34 05 44 00 02 01 02 03 04 05 06 07 08 09 0A 00 00 FF",
         {"FE 00 41 00 07 25 00 01 02 03 04 05 00 00 FF", "FE 00 41 00 07 25 00 06 07 08 09 0A 00 00 FF"}},
        // 0x84 unpacks to 0x10 (the other direction packs 0x11 as 0x84).
        {"free format", "FF 12 34 05 45 00 01 84 FF 01 02 03 04 00 00 FF",
         {"FE 00 41 00 07 24 10 7F 01 02 03 04 00 00 FF"}},
        {"EON PI, PS, TA (L from byte 5), TP from the table",
         "FF 12 34 05 80 15 01 01 02 12 AB 02 01 02 41 42 43 44 45 46 47 48 04 03 02 01 00 00 FF",
         {"FE 00 41 00 05 01 01 02 12 AB 00 00 FF", "FE 00 41 00 0B 02 01 02 41 42 43 44 45 46 47 48 00 00 FF",
          "FE 00 41 00 04 03 03 00 03 00 00 FF"},
         0, 1},
        {"EON PI, L counting the item only", "FF 12 34 05 80 05 01 01 02 12 AB 00 00 FF",
         {"FE 00 41 00 05 01 01 02 12 AB 00 00 FF"}},
        {"EON TP item and TA item", "FF 12 34 05 80 09 03 01 02 01 04 07 02 00 00 00 FF",
         {"FE 00 41 00 04 03 07 00 02 00 00 FF"}},
        {"EON TP item without TA", "FF 12 34 05 80 05 03 01 02 01 00 00 FF", {}},
        {"EON PIN, PTY, MS, DI", "FF 12 34 05 80 13 05 01 02 15 12 30 06 01 02 0A 07 01 02 01 08 01 02 09 00 00 FF",
         {"FE 00 41 00 05 06 01 02 7B 1E 00 00 FF", "FE 00 41 00 04 07 01 02 0A 00 00 FF",
          "FE 00 41 00 04 05 01 02 01 00 00 FF", "FE 00 41 00 04 04 01 02 09 00 00 FF"}},
        {"EON RT", "FF 12 34 05 80 08 09 01 02 03 61 62 63 00 00 FF",
         {"FE 00 41 00 08 0A 01 02 04 00 61 62 63 00 00 FF"}},
        {"EON unknown item ends the walk, TA still built",
         "FF 12 34 05 80 0C 04 01 02 01 0E 01 02 03 06 01 02 05 00 00 FF", {"FE 00 41 00 04 03 01 00 01 00 00 FF"}},
        {"EON empty, no dummy frame", "FF 12 34 05 80 00 00 00 FF", {}},
        {"EON empty, dummy frame", "FF 12 34 05 80 00 00 00 FF", {"FE 00 41 00 00 00 00 FF"}, 1},
        {"command without a conversion", "FF 12 34 05 16 01 02 03 00 00 FF", {}},
    };
    for (const Case& c : cases) {
        // Each case runs with its own dummy flag and PSN table entry; both default to 0.
        const DxaConversion result = Convert(Hex(c.dxa), c.dummy, c.psnTp0);
        EXPECT_TRUE(result.error.empty()) << c.legend << ": " << result.error;
        std::vector<std::string> got;
        for (const Bytes& f : result.frames)
            got.push_back(Show(f));
        std::vector<std::string> expected;
        for (const std::string& f : c.uecp)
            expected.push_back(Show(Hex(f)));
        // Both sides go through Hex and Show, so the comparison is of bytes, not of the spacing in
        // the case text.
        EXPECT_EQ(got, expected) << c.legend;
        // Each frame is a whole UECP frame: MFL + 8 bytes.
        for (const Bytes& f : result.frames)
            EXPECT_EQ(f.size(), static_cast<std::size_t>(f[4]) + 8) << c.legend;
    }
}

// A length byte that points past the frame must set an error; frames already built before the
// fault stay in the result, as framesBefore counts.
TEST(DxaConversionTable, LengthFieldsThatRunPastTheFrameEndTheConversion)
{
    struct Case {
        const char* legend;
        std::string dxa;
        std::size_t framesBefore; // queued before the fault, and kept
    };
    const Case cases[] = {
        {"paging 03 under 11 bytes", "FF 12 34 05 03 00 00 00 00 FF", 0},
        {"paging 01 cut", "FF 12 34 05 01 12 34 56 01 02 00 00 FF", 0},
        {"TDC under 9 bytes", "FF 12 34 05 43 00 00 FF", 0},
        {"TMC cut", "FF 12 34 05 51 01 02 03 04 05 06 07 A1 00 00 FF", 0},
        {"in-house: three blocks announced, two present",
         "FF 12 34 05 44 00 03 01 02 03 04 05 06 07 08 09 0A 00 00 FF", 2},
        {"free format: block count with no block", "FF 12 34 05 45 00 02 84 00 00 FF", 0},
        {"EON: PS item runs into the check sum", "FF 12 34 05 80 15 01 01 02 12 AB 02 01 02 41 42 43 00 00 FF", 1},
        {"EON: RT length past the frame", "FF 12 34 05 80 08 09 01 02 20 61 62 63 00 00 FF", 0},
        {"EON: RT of 65 characters, one of them in the frame", "FF 12 34 05 80 08 09 01 02 41 61 00 00 FF", 0},
        {"EON: TA then a cut item, no TA/TP frame", "FF 12 34 05 80 0A 04 01 02 01 01 01 02 00 00 FF", 0},
        {"EON: list length past the last whole item", "FF 12 34 05 80 10 01 01 02 12 AB 00 00 FF", 1},
        {"EON: TA, then the list runs past the frame", "FF 12 34 05 80 08 04 01 02 01 00 00 FF", 0},
    };
    for (const Case& c : cases) {
        const DxaConversion result = Convert(Hex(c.dxa));
        EXPECT_FALSE(result.error.empty()) << c.legend;
        EXPECT_EQ(result.frames.size(), c.framesBefore) << c.legend;
    }
    // 64 characters still go.
    Bytes rt = Hex("FF 12 34 05 80 44 09 01 02 40");
    rt.insert(rt.end(), 64, 'x');
    rt.insert(rt.end(), {0x00, 0x00, 0xFF});
    const DxaConversion ok = Convert(rt);
    EXPECT_TRUE(ok.error.empty());
    EXPECT_TRUE(ok.mended.empty());
    ASSERT_EQ(ok.frames.size(), 1u);
    // MFL is the text length plus 5 header bytes: 64 + 5 = 69.
    EXPECT_EQ(ok.frames[0][4], 69); // MFL t + 5
}

// A 70-character text is cut to 64 and reported in mended, while the PI and TA items that follow
// it are still converted.
TEST(DxaConversionTable, AnOverLongRadiotextIsCutAndTheItemsAfterItStillGo)
{
    // RT of 70 characters (DSN 1, PSN 2), then PI and TA items.
    const std::string text = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*";
    ASSERT_EQ(text.size(), 70u);
    Bytes frame = Hex("FF 12 34 05 80 54 09 01 02 46");
    frame.insert(frame.end(), text.begin(), text.end());
    const Bytes after = Hex("01 03 04 12 AB 04 03 04 01 00 00 FF");
    frame.insert(frame.end(), after.begin(), after.end());
    const DxaConversion result = Convert(frame);
    EXPECT_TRUE(result.error.empty()) << result.error;
    EXPECT_EQ(result.mended, "Radio text of 70 characters cut to 64 ( EON )!");
    ASSERT_EQ(result.frames.size(), 3u);
    // The RT frame's length byte is the character count plus one, 64 + 1 = 0x41, as the
    // 3-character case earlier gives 04; MFL 0x45 is 69.
    Bytes rt = Hex("FE 00 41 00 45 0A 01 02 41 00");
    rt.insert(rt.end(), text.begin(), text.begin() + 64);
    rt.insert(rt.end(), {0x00, 0x00, 0xFF});
    EXPECT_EQ(Show(result.frames[0]), Show(rt));
    EXPECT_EQ(Show(result.frames[1]), Show(Hex("FE 00 41 00 05 01 03 04 12 AB 00 00 FF")));
    EXPECT_EQ(Show(result.frames[2]), Show(Hex("FE 00 41 00 04 03 03 00 01 00 00 FF")));
    ASSERT_EQ(result.itemLines.size(), 3u);
    // The log line carries the cut text, not the 70 characters the frame held.
    EXPECT_EQ(result.itemLines[0], "DXA80: DSN:01 PSN:02 RT:" + text.substr(0, 64));

    // Two over-long texts in one frame: one line, naming the first.
    Bytes two = Hex("FF 12 34 05 80 90 09 01 02 46");
    two.insert(two.end(), text.begin(), text.end());
    two.insert(two.end(), {0x09, 0x01, 0x02, 0x41});
    two.insert(two.end(), text.begin(), text.begin() + 65);
    two.insert(two.end(), {0x00, 0x00, 0xFF});
    const DxaConversion both = Convert(two);
    EXPECT_TRUE(both.error.empty()) << both.error;
    EXPECT_EQ(both.mended, "Radio text of 70 characters cut to 64 ( EON )!");
    ASSERT_EQ(both.frames.size(), 2u);
    // Its frame has the same MFL of 69 as the first, showing that the second text was also cut to
    // 64.
    EXPECT_EQ(both.frames[1][4], 69);
}

TEST(DxaConversionTable, EonItemsGiveOneLogLineEach)
{
    // The frame holds PI and PS items for DSN 01 and PSN 02, then PIN and RT items for 03 and 04;
    // each item gives one line naming its own DSN and PSN.
    const DxaConversion result =
        Convert(Hex("FF 12 34 05 80 1A 01 01 02 12 AB 02 01 02 41 42 43 44 45 46 47 48 05 03 04 15 12 30 09 03 04 "
                    "02 48 69 00 00 FF"));
    const std::vector<std::string> expected = {
        "DXA80: DSN:01 PSN:02 PI:12AB",
        "DXA80: DSN:01 PSN:02 PS:ABCDEFGH",
        "DXA80: DSN:03 PSN:04 PIN:15,12,30",
        "DXA80: DSN:03 PSN:04 RT:Hi",
    };
    EXPECT_EQ(result.itemLines, expected);
}

// The warning frame has MFL 6, so with the 8 fixed bytes it fills the 14-byte array; the block's
// first two bytes do not appear in it, its E5 byte appears as 05, and the last four block bytes
// are copied as they are.
TEST(DxaEws, WarningFrameOfABlock)
{
    const Bytes block = Hex("AA BB E5 01 02 03 04");
    const std::array<uint8_t, 14> frame = CDXAInput::BuildEwsFrame(block.data());
    EXPECT_EQ(Show(Bytes(frame.begin(), frame.end())), Show(Hex("FE 00 00 00 06 2B 05 01 02 03 04 00 00 FF")));
}
