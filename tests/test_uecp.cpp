/*
 * Checks the UECP codec against references built here: a bitwise CRC, a frame laid out by hand and
 * a reference byte stuffer provide the expected bytes for the codec's CRC, Stuff/Unstuff, frame
 * building, answer parsing and text conversions. Tests that read or write g_uecpSequence use the
 * SequenceReset fixture, so each one starts and ends with the shared counter at zero. Table cases
 * copy their input into exactly sized vectors, so AddressSanitizer reports any read past the end.
 * Most checks read the codec's output buffer through Out and compare it byte for byte with the
 * reference form.
 */
#include <algorithm>
#include <cstring>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/codec/coder_data.h"
#include "engine/codec/uecp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reference CRC-16/GENIBUS, bit by bit, independent of the codec's byte form.
uint16_t RefCrc(const uint8_t* p, std::size_t n)
{
    // Starts at 0xFFFF, folds each byte into the high byte, shifts MSB first with polynomial
    // 0x1021, and inverts the result at the end.
    uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    // With no input the register stays 0xFFFF, and the inversion gives 0x0000, which is what the
    // codec is expected to return for an empty buffer.
    return static_cast<uint16_t>(~crc);
}

// An unstuffed frame laid out by hand: STA, address, SQC, MFL, message, CRC, STP.
Bytes MakeFrame(uint16_t address, uint8_t sqc, const Bytes& message)
{
    // The address is stored big-endian, so 0x0041 becomes 0x00, 0x41. MFL is the message size cast
    // to a byte.
    Bytes f{0xFE, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), sqc,
            static_cast<uint8_t>(message.size())};
    f.insert(f.end(), message.begin(), message.end());
    // The CRC covers the bytes from the address to the last message byte and skips STA. It is
    // computed before the CRC and STP are pushed, so those bytes are not part of it. An empty
    // message gives a 4-byte span and an 8-byte frame.
    uint16_t crc = RefCrc(f.data() + 1, f.size() - 1);
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc));
    f.push_back(0xFF);
    return f;
}

// Keeps the first and last bytes as they are and escapes each inner byte of 0xFD or above as 0xFD
// followed by the offset: 0xFD becomes FD 00, 0xFE becomes FD 01 and 0xFF becomes FD 02. The frame
// must not be empty.
Bytes RefStuff(const Bytes& f)
{
    Bytes out{f.front()};
    for (std::size_t i = 1; i + 1 < f.size(); ++i) {
        if (f[i] >= 0xFD) {
            out.push_back(0xFD);
            out.push_back(static_cast<uint8_t>(f[i] - 0xFD));
        } else {
            out.push_back(f[i]);
        }
    }
    out.push_back(f.back());
    return out;
}

// Copies GetFrameLength bytes from the codec's output buffer, so a length of zero gives an empty
// vector.
Bytes Out(CUECP& codec) { return Bytes(codec.GetFrame(), codec.GetFrame() + codec.GetFrameLength()); }

// Unstuff returns a pointer to the unstuffed bytes and writes their count into n.
Bytes UnstuffCopy(CUECP& codec, const Bytes& in)
{
    int n = -1;
    const uint8_t* p = codec.Unstuff(in.data(), static_cast<int>(in.size()), n);
    return Bytes(p, p + n);
}

// A header addressed to 0x0041 with SQC 0 and the three-byte message 18 00 07, followed by its CRC
// and STP. None of its inner bytes needs escaping.
const Bytes kAck1 = {0xFE, 0x00, 0x41, 0x00, 0x03, 0x18, 0x00, 0x07, 0x20, 0x78, 0xFF};
// The same message as kAck1 but with SQC 6, which gives a CRC whose low byte is 0xFD.
const Bytes kAck2 = {0xFE, 0x00, 0x41, 0x06, 0x03, 0x18, 0x00, 0x07, 0xED, 0xFD, 0xFF};
// kAck2 stuffed: only the 0xFD CRC byte gains an escape (FD 00), so the frame grows from 11 to 12
// bytes.
const Bytes kAck2Stuffed = {0xFE, 0x00, 0x41, 0x06, 0x03, 0x18, 0x00, 0x07, 0xED, 0xFD, 0x00, 0xFF};

class SequenceReset : public ::testing::Test {
protected:
    // g_uecpSequence is shared by all codec instances. Resetting it on both sides keeps one test's
    // counter from leaking into the next, whatever order the tests run in.
    void SetUp() override { g_uecpSequence = 0; }
    void TearDown() override { g_uecpSequence = 0; }
};

// --- CRC -------------------------------------------------------------------

TEST(UecpCrc, CheckValueOfTheCatalogue)
{
    const char* digits = "123456789";
    EXPECT_EQ(CalcUECPCrc(reinterpret_cast<const uint8_t*>(digits), 9), 0xD64E);
    EXPECT_EQ(CalcUECPCrc(nullptr, 0), 0x0000);
}

TEST(UecpCrc, MatchesBitwiseReferenceOnEveryLength)
{
    Bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    // Every length from 0 to 300 is checked over a non-repeating pattern (i * 37 + 11), so any
    // block-wise path in the codec must agree with the bitwise reference at each length.
    for (std::size_t n = 0; n <= data.size(); ++n)
        ASSERT_EQ(CalcUECPCrc(data.data(), static_cast<int>(n)), RefCrc(data.data(), n)) << n;
}

TEST(UecpCrc, ExampleAcknowledgementsCheckAndSet)
{
    for (const Bytes& ack : {kAck1, kAck2}) {
        // The CRC sits in the two bytes before STP, at size - 3 and size - 2. CheckUECPCrc returns
        // 0 on a match and -1 otherwise, and SetUECPCrc rewrites exactly those two bytes.
        EXPECT_EQ(CheckUECPCrc(ack.data(), static_cast<int>(ack.size())), 0);
        Bytes blank = ack;
        blank[blank.size() - 3] = blank[blank.size() - 2] = 0;
        EXPECT_EQ(CheckUECPCrc(blank.data(), static_cast<int>(blank.size())), -1);
        SetUECPCrc(blank.data(), static_cast<int>(blank.size()));
        EXPECT_EQ(blank, ack);
    }
}

TEST(UecpCrc, RSMarkerPassesOnlyAsAPair)
{
    // Placing 'R' 'S' in the CRC bytes is accepted in place of a checksum, but only when both
    // letters are present; either one alone fails.
    Bytes f = MakeFrame(0x41, 1, {0x01, 0x00, 0x00, 0x12, 0x34});
    const int n = static_cast<int>(f.size());
    f[n - 3] = 'R';
    f[n - 2] = 'S';
    EXPECT_EQ(CheckUECPCrc(f.data(), n), 0);
    f[n - 2] = 'X';
    EXPECT_EQ(CheckUECPCrc(f.data(), n), -1);
    f[n - 3] = 'X';
    f[n - 2] = 'S';
    EXPECT_EQ(CheckUECPCrc(f.data(), n), -1);
}

TEST(UecpCrc, ShortFramesAreWrongNeverReadOutside)
{
    // Exactly sized heap copies so ASan sees any read past the end.
    const Bytes minimal = MakeFrame(0, 0, {});
    // The smallest frame has 8 bytes: STA, two address bytes, SQC, MFL 0, two CRC bytes and STP.
    // Every shorter prefix must be rejected without reading past its end.
    ASSERT_EQ(minimal.size(), 8u);
    for (std::size_t n = 0; n < 8; ++n) {
        std::vector<uint8_t> piece(minimal.begin(), minimal.begin() + static_cast<long>(n));
        piece.shrink_to_fit();
        EXPECT_EQ(CheckUECPCrc(piece.data(), static_cast<int>(n)), -1) << n;
    }
    const Bytes feff = {0xFE, 0xFF};
    EXPECT_EQ(CheckUECPCrc(feff.data(), 2), -1);
    // A negative length is rejected just like a short one.
    EXPECT_EQ(CheckUECPCrc(feff.data(), -5), -1);
    EXPECT_EQ(CheckUECPCrc(minimal.data(), 8), 0);
    Bytes tiny = {0xFE, 'R', 'S', 0xFF};
    // The RS marker does not rescue a 4-byte frame, because the frame is too short to hold a
    // header.
    EXPECT_EQ(CheckUECPCrc(tiny.data(), 4), -1);
    SetUECPCrc(tiny.data(), 4); // too short: left alone
    EXPECT_EQ(tiny, (Bytes{0xFE, 'R', 'S', 0xFF}));
}

// --- Stuffing --------------------------------------------------------------

TEST(UecpStuff, ExampleAcknowledgementByteForByte)
{
    CUECP codec;
    int n = -1;
    codec.Stuff(kAck2.data(), static_cast<int>(kAck2.size()), n);
    // n is 12 because only one inner byte, the 0xFD in the CRC, is escaped.
    EXPECT_EQ(n, 12);
    EXPECT_EQ(Out(codec), kAck2Stuffed);
    EXPECT_EQ(UnstuffCopy(codec, kAck2Stuffed), kAck2);
    // kAck1 contains no inner byte of 0xFD or above, so stuffing copies it unchanged.
    codec.Stuff(kAck1.data(), static_cast<int>(kAck1.size()), n);
    EXPECT_EQ(Out(codec), kAck1);
    EXPECT_EQ(UnstuffCopy(codec, kAck1), kAck1);
}

TEST(UecpStuff, RoundTripOverFramesFullOfSpecialBytes)
{
    CUECP codec;
    // The patterns mix all three special values. They include FD 00, which looks like an escape
    // once it is stuffed, and FD 05, whose second byte is not a valid escape offset.
    const Bytes patterns[] = {{0xFD}, {0xFE}, {0xFF}, {0xFD, 0x00}, {0xFD, 0x05}, {0xFF, 0xFE, 0xFD, 0x01, 0x02}};
    for (const Bytes& pattern : patterns) {
        for (int mfl : {1, 20, 255}) {
            Bytes message;
            for (int i = 0; i < mfl; ++i)
                message.push_back(pattern[static_cast<std::size_t>(i) % pattern.size()]);
            // Addresses and SQC full of special bytes too.
            const Bytes frame = MakeFrame(0xFDFE, 0xFF, message);
            const Bytes expected = RefStuff(frame);
            int n = -1;
            codec.Stuff(frame.data(), static_cast<int>(frame.size()), n);
            ASSERT_EQ(Out(codec), expected) << mfl;
            // STA and STP are excluded from the count. Each special inner byte adds exactly one
            // escape byte, so the stuffed length is the frame size plus this count.
            const long specials =
                std::count_if(frame.begin() + 1, frame.end() - 1, [](uint8_t b) { return b >= 0xFD; });
            EXPECT_EQ(n, static_cast<int>(frame.size() + static_cast<std::size_t>(specials)));
            // After stuffing, 0xFE and 0xFF each appear exactly once, as the frame delimiters.
            // This holds because CRC bytes are escaped like any other inner byte.
            EXPECT_EQ(std::count(expected.begin(), expected.end(), 0xFE), 1);
            EXPECT_EQ(std::count(expected.begin(), expected.end(), 0xFF), 1);
            ASSERT_EQ(UnstuffCopy(codec, expected), frame) << mfl;
        }
    }
}

TEST(UecpStuff, InPlaceOnTheCodecsOwnBuffer)
{
    CUECP codec;
    const Bytes frame = MakeFrame(0xFFFF, 0xFE, Bytes(40, 0xFD));
    // Stuffing from the codec's own output buffer makes the source and the destination overlap.
    // Forty 0xFD bytes grow the frame by at least forty bytes, so the output would be wrong if
    // stuffed bytes overwrote unread input.
    std::copy(frame.begin(), frame.end(), codec.GetFrame());
    int n = -1;
    codec.Stuff(codec.GetFrame(), static_cast<int>(frame.size()), n);
    ASSERT_EQ(Out(codec), RefStuff(frame));
    // The same variable n serves as both the input length and the output length.
    codec.Unstuff(codec.GetFrame(), n, n);
    EXPECT_EQ(Out(codec), frame);
}

TEST(UecpStuff, FrameThatWouldNotFitGivesLengthZero)
{
    CUECP codec;
    int n = -1;
    // 768 bytes stuffed exactly fit; one more special byte does not.
    Bytes fits(384 + 1, 0xFD);
    fits.front() = 0xFE;
    fits.back() = 0xFF; // 383 specials: 385 + 383 = 768
    codec.Stuff(fits.data(), static_cast<int>(fits.size()), n);
    EXPECT_EQ(n, 768);
    Bytes over(386, 0xFD);
    over.front() = 0xFE;
    over.back() = 0xFF;
    codec.Stuff(over.data(), static_cast<int>(over.size()), n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(codec.GetFrameLength(), 0);
    // 769 raw bytes are already over the limit, whatever their values.
    Bytes long769(769, 0x01);
    codec.Stuff(long769.data(), 769, n);
    EXPECT_EQ(n, 0);
    for (int bad : {-1, 0, 1}) {
        codec.Stuff(kAck1.data(), bad, n);
        EXPECT_EQ(n, 0) << bad;
    }
    codec.Stuff(nullptr, 11, n);
    EXPECT_EQ(n, 0);
}

struct UnstuffCase {
    const char* name;
    Bytes in;
    // An empty out means the test expects no frame and a length of 0.
    Bytes out; // empty: no frame
};

void PrintTo(const UnstuffCase& c, std::ostream* os) { *os << c.name; }

class UnstuffTable : public ::testing::TestWithParam<UnstuffCase> {};

TEST_P(UnstuffTable, Unstuffs)
{
    const auto& c = GetParam();
    CUECP codec;
    std::vector<uint8_t> exact(c.in); // exact size: ASan catches reads past the end
    exact.shrink_to_fit();
    int n = -1;
    codec.Unstuff(exact.data(), static_cast<int>(exact.size()), n);
    EXPECT_EQ(Out(codec), c.out);
    EXPECT_EQ(n, static_cast<int>(c.out.size()));
}

// Gives STA, then count fill bytes, then the tail. There is no STP unless the tail supplies one,
// so Filled(766, 0x01, {0xFF}) is 768 bytes long.
Bytes Filled(std::size_t count, uint8_t fill, Bytes tail = {})
{
    Bytes b{0xFE};
    b.insert(b.end(), count, fill);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// Each FD 00 pair unstuffs to a single 0xFD, so the result is 2 * count + 2 bytes stuffed and
// count + 2 bytes unstuffed.
Bytes Pairs(std::size_t count)
{
    Bytes b{0xFE};
    for (std::size_t i = 0; i < count; ++i) {
        b.push_back(0xFD);
        b.push_back(0x00);
    }
    b.push_back(0xFF);
    return b;
}

// Cases: the first byte must be STA, with no search forward for one. FD 05 and an FD right before
// STP are copied as they stand. FD FD 00 yields FD FD. Decoding ends at the first STP, and an
// inner 0xFE is copied. 768 unstuffed bytes fit and 769 do not, even when 1,534 stuffed bytes
// unstuff to 768. Pairs(1148) would unstuff to 1,150 bytes.
INSTANTIATE_TEST_SUITE_P(
    Edges, UnstuffTable,
    ::testing::Values(
        UnstuffCase{"NoStartByte", {0x00, 0xFE, 0x01, 0xFF}, {}},
        UnstuffCase{"NoStopByte", {0xFE, 0x01, 0x02, 0x03}, {}},
        UnstuffCase{"OnlyStart", {0xFE}, {}},
        UnstuffCase{"Empty", {}, {}},
        UnstuffCase{"StartStop", {0xFE, 0xFF}, {0xFE, 0xFF}},
        UnstuffCase{"EscapesDecoded", {0xFE, 0xFD, 0x00, 0xFD, 0x01, 0xFD, 0x02, 0xFF}, {0xFE, 0xFD, 0xFE, 0xFF, 0xFF}},
        UnstuffCase{"FD05Kept", {0xFE, 0x01, 0xFD, 0x05, 0x02, 0xFF}, {0xFE, 0x01, 0xFD, 0x05, 0x02, 0xFF}},
        UnstuffCase{"FDBeforeStopKept", {0xFE, 0x01, 0xFD, 0xFF}, {0xFE, 0x01, 0xFD, 0xFF}},
        UnstuffCase{"FDFDPair", {0xFE, 0xFD, 0xFD, 0x00, 0xFF}, {0xFE, 0xFD, 0xFD, 0xFF}},
        UnstuffCase{"StopsAtFirstStop", {0xFE, 0x01, 0xFF, 0x02, 0xFF}, {0xFE, 0x01, 0xFF}},
        UnstuffCase{"InnerStartCopied", {0xFE, 0x01, 0xFE, 0x02, 0xFF}, {0xFE, 0x01, 0xFE, 0x02, 0xFF}},
        UnstuffCase{"FillsOutputExactly", Filled(766, 0x01, {0xFF}), Filled(766, 0x01, {0xFF})},
        UnstuffCase{"OneByteTooLong", Filled(767, 0x01, {0xFF}), {}},
        UnstuffCase{"LongStuffedShortUnstuffed", Pairs(766), Filled(766, 0xFD, {0xFF})},
        UnstuffCase{"StopBeyondWindow", Pairs(1148), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UecpUnstuff, BadLengthsAndOwnBuffer)
{
    CUECP codec;
    int n = -1;
    // Lengths up to 1 cannot hold both STA and STP, and each must give length 0.
    for (int bad : {-100, -1, 0, 1}) {
        codec.Unstuff(kAck2Stuffed.data(), bad, n);
        EXPECT_EQ(n, 0) << bad;
    }
    codec.Unstuff(nullptr, 5, n);
    EXPECT_EQ(n, 0);
    // A receive into the codec's buffer, unstuffed in place; an over-long
    // length is cut to the buffer.
    std::copy(kAck2Stuffed.begin(), kAck2Stuffed.end(), codec.GetFrame());
    // The oversized length is cut to the buffer. Decoding still ends at kAck2Stuffed's STP and
    // gives the unstuffed kAck2 in place.
    codec.Unstuff(codec.GetFrame(), 100000, n);
    EXPECT_EQ(Out(codec), kAck2);
}

// --- Building --------------------------------------------------------------

TEST_F(SequenceReset, BuildFromTextGivesTheExampleAcknowledgements)
{
    CUECP codec;
    // The text holds comma-separated hex message bytes. With the counter at 0, the result matches
    // kAck1 byte for byte.
    codec.BuildFromText("18,00,07", 0x0041);
    EXPECT_EQ(Out(codec), kAck1);
    // SQC 6 produces kAck2, whose CRC needs an escape, so the output is the stuffed form. The
    // counter then advances by one, to 7.
    g_uecpSequence = 6;
    codec.BuildFromText("18,00,07", 0x0041);
    EXPECT_EQ(Out(codec), kAck2Stuffed);
    EXPECT_EQ(g_uecpSequence.load(), 7);
}

struct TextCase {
    const char* name;
    std::string text;
    Bytes message;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class BuildFromTextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(BuildFromTextTable, Builds)
{
    const auto& c = GetParam();
    // Setting the counter to a fixed value makes the expected SQC 0x12 for every case. It is reset
    // afterwards because this suite has no fixture.
    g_uecpSequence = 0x12;
    CUECP codec;
    codec.BuildFromText(c.text, 0xABCD);
    EXPECT_EQ(Out(codec), RefStuff(MakeFrame(0xABCD, 0x12, c.message)));
    g_uecpSequence = 0;
}

Bytes Counting(int n)
{
    Bytes b;
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(i));
    return b;
}

// Builds lowercase hex fields 0,1,2,…,ff,0,… with no leading comma. The i & 0xFF keeps each value
// to one byte, so 300 fields wrap after ff.
std::string CountingText(int n)
{
    std::string t;
    for (int i = 0; i < n; ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, i ? ",%x" : "%x", i & 0xFF);
        t += buf;
    }
    return t;
}

// Quoted text is taken as raw character bytes, including high ones, and a comma just after the
// opening quote is dropped. Wide values keep only their low byte, and "0x" and leading spaces are
// accepted. Parsing stops at the first non-hex or empty field or at a NUL, and the message is
// capped at 255 bytes.
INSTANTIATE_TEST_SUITE_P(
    Texts, BuildFromTextTable,
    ::testing::Values(
        TextCase{"Quoted", "2d,\"AB\",05", {0x2D, 0x41, 0x42, 0x05}},
        TextCase{"QuotedAtEnd", "2d,\"AB\"", {0x2D, 0x41, 0x42}},
        TextCase{"QuotedHighByte", "2d,\"\xE4\xFF\"", {0x2D, 0xE4, 0xFF}},
        TextCase{"CommaRightAfterOpeningQuote", "2d,\",A\"", {0x2D, 0x41}},
        TextCase{"SpecialBytes", "fd,fe,ff,FD", {0xFD, 0xFE, 0xFF, 0xFD}},
        TextCase{"LowByteOfWideValue", "1234,0x1f, 7", {0x34, 0x1F, 0x07}},
        TextCase{"StopsAtNonHexField", "01,02,zz,03", {0x01, 0x02}},
        TextCase{"StopsAtEmptyField", "01,,03", {0x01}},
        TextCase{"FirstFieldNotHex", "xyz", {}},
        TextCase{"EmptyText", "", {}},
        TextCase{"StopsAtNul", std::string("01,02\0,03", 9), {0x01, 0x02}},
        TextCase{"StopsAfter255Bytes", CountingText(300), Counting(255)},
        TextCase{"LongQuotedText", "\"" + std::string(400, 'a') + "\"", Bytes(255, 0x61)},
        // The expanded text is cut at 1,023 characters: ",5" falls off.
        TextCase{"ExpansionCut", std::string(1022, '0') + ",5", {0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

// BeginFrame writes the counter into build byte 3 and wraps it at 256. After 256 frames with SQC 0
// to 255 the counter is back at 0, and the 257th frame uses 0 and leaves it at 1.
TEST_F(SequenceReset, SequenceWrapsAfter256BeginFrames)
{
    coder_data record;
    CUECP codec;
    codec.SetCoderData(&record);
    for (int i = 0; i < 256; ++i) {
        codec.BeginFrame(0x01, 1);
        ASSERT_EQ(codec.GetBuild()[3], i);
    }
    EXPECT_EQ(g_uecpSequence.load(), 0);
    codec.BeginFrame(0x01, 1);
    EXPECT_EQ(codec.GetBuild()[3], 0);
    EXPECT_EQ(g_uecpSequence.load(), 1);
}

// BuildFromText lets the counter pass 255 instead of wrapping it. SQC 0xFF is stuffed as FD 02, so
// byte 3 reads 0xFD, and the next frame uses 256, whose low byte is 0x00.
TEST_F(SequenceReset, TextFramesPassTheWrapAndTheNextHeaderResets)
{
    CUECP codec;
    coder_data record;
    codec.SetCoderData(&record);
    g_uecpSequence = 255;
    codec.BuildFromText("18,00,00", 1);
    EXPECT_EQ(Out(codec)[3], 0xFD); // 0xFF, stuffed
    codec.BuildFromText("18,00,00", 1);
    EXPECT_EQ(Out(codec)[3], 0x00);
    EXPECT_EQ(g_uecpSequence.load(), 257);
    // BeginFrame takes the low byte of 257 for the header and then sets the counter to 0, not to
    // 258 or its low byte.
    codec.BeginFrame(0x01, 1);
    EXPECT_EQ(codec.GetBuild()[3], 0x01); // the low byte of 257
    EXPECT_EQ(g_uecpSequence.load(), 0);
}

// 4 threads with 64 frames each make 256 frames, one full counter cycle from 0. Requiring 256
// distinct SQC values shows that no two builders were given the same counter value.
TEST_F(SequenceReset, ConcurrentBuildersGetDistinctSequenceCounters)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 64;
    std::mutex mutex;
    std::multiset<int> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            coder_data record;
            CUECP codec;
            codec.SetCoderData(&record);
            std::vector<int> mine;
            for (int i = 0; i < kEach; ++i) {
                codec.BeginFrame(0x01, 1);
                mine.push_back(codec.GetBuild()[3]);
            }
            // Each thread collects its values locally, so the lock is taken only once, for the
            // merge into the shared multiset.
            std::lock_guard lock(mutex);
            seen.insert(mine.begin(), mine.end());
        });
    }
    for (auto& t : threads)
        t.join();
    ASSERT_EQ(seen.size(), 256u);
    EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), 256u);
}

struct AddressCase {
    const char* site;
    const char* encoder;
    uint16_t address;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.site << '/' << c.encoder; }

class HeaderAddressTable : public ::testing::TestWithParam<AddressCase> {};

TEST_P(HeaderAddressTable, TakesAddressFromRecord)
{
    const auto& c = GetParam();
    coder_data record;
    std::snprintf(record.m_siteAddr, sizeof record.m_siteAddr, "%s", c.site);
    std::snprintf(record.m_encoderAddr, sizeof record.m_encoderAddr, "%s", c.encoder);
    CUECP codec;
    codec.SetCoderData(&record);
    codec.BuildHeader();
    // BuildHeader writes STA, the two address bytes and the SQC, which makes 4 bytes.
    ASSERT_EQ(codec.GetBuildLength(), 4);
    EXPECT_EQ(codec.GetBuild()[0], 0xFE);
    EXPECT_EQ(codec.GetBuild()[1], c.address >> 8);
    EXPECT_EQ(codec.GetBuild()[2], c.address & 0xFF);
}

// The site and encoder are hex text. The address is (site & 0x3FF) << 6 ORed with the encoder:
// "2"/"41" gives 0x80 | 0x41 = 0xC1, "401" keeps only site 1 (0x40), and "0"/"7F" shows the
// encoder is not cut to 6 bits. Text that is not hex, or is empty, counts as 0.
INSTANTIATE_TEST_SUITE_P(Addresses, HeaderAddressTable,
                         ::testing::Values(AddressCase{"1", "1", 0x0041}, AddressCase{"3FF", "3F", 0xFFFF},
                                           AddressCase{"00", "00", 0x0000}, AddressCase{"401", "0", 0x0040},
                                           AddressCase{"0", "7F", 0x007F}, AddressCase{"2", "41", 0x00C1},
                                           AddressCase{"zz", "1", 0x0001}, AddressCase{"", "", 0x0000}));

TEST(UecpBuild, UnboundCodecBuildsForAddressZero)
{
    CUECP codec;
    // Without SetCoderData there is no record to read, and the header address is expected to be 0.
    codec.BeginFrame(0x01, 1);
    EXPECT_EQ(codec.GetBuild()[1], 0);
    EXPECT_EQ(codec.GetBuild()[2], 0);
}

TEST_F(SequenceReset, BuilderPathGivesAValidStuffedFrame)
{
    coder_data record;
    std::snprintf(record.m_siteAddr, sizeof record.m_siteAddr, "3FF");
    std::snprintf(record.m_encoderAddr, sizeof record.m_encoderAddr, "3D");
    CUECP codec;
    codec.SetCoderData(&record);
    // Site 3FF and encoder 3D give address 0xFFC0 | 0x3D = 0xFFFD. The expected frame has MFL 5,
    // which matches BeginFrame's second argument and counts element code 0x01 plus the four
    // appended bytes.
    codec.BeginFrame(0x01, 5);
    for (uint8_t b : {0x00, 0x00, 0xFE, 0xFF})
        ASSERT_TRUE(codec.AppendByte(b));
    // EndFrame adds the CRC and STP and stuffs the build into the output buffer, escaping the 0xFE
    // and 0xFF data bytes and the special address byte.
    codec.EndFrame();
    EXPECT_EQ(Out(codec), RefStuff(MakeFrame(0xFFFD, 0, {0x01, 0x00, 0x00, 0xFE, 0xFF})));
}

TEST_F(SequenceReset, BuildBufferIsBoundedAndOversizeFramesGiveLengthZero)
{
    CUECP codec;
    codec.BuildHeader();
    int appended = 0;
    // AppendByte returns false once the build is full.
    while (codec.AppendByte(0xFD))
        ++appended;
    // Appending stops 3 bytes short of kUecpBuildSize, which leaves room for the two CRC bytes and
    // STP. The 4 header bytes are not counted in appended.
    EXPECT_EQ(codec.GetBuildLength(), kUecpBuildSize - 3);
    EXPECT_EQ(appended, kUecpBuildSize - 3 - 4);
    codec.SetBuildByte(kUecpBuildSize, 0x00); // outside: ignored
    codec.SetBuildByte(-1, 0x00);
    // A build made entirely of 0xFD bytes nearly doubles when stuffed, so the output does not fit
    // and the frame length becomes 0.
    codec.EndFrame(); // far more than 768 bytes once stuffed
    EXPECT_EQ(codec.GetFrameLength(), 0);
    codec.EndFrame(); // the build is full: nothing more is written
    EXPECT_EQ(codec.GetFrameLength(), 0);
    // The first EndFrame filled the reserved 3 bytes, so the build length is now exactly
    // kUecpBuildSize.
    EXPECT_EQ(codec.GetBuildLength(), kUecpBuildSize);
    // SetFrameLength clamps its argument to the range 0 to kUecpOutSize.
    codec.SetFrameLength(5000);
    EXPECT_EQ(codec.GetFrameLength(), kUecpOutSize);
    codec.SetFrameLength(-3);
    EXPECT_EQ(codec.GetFrameLength(), 0);
}

// --- Answers ---------------------------------------------------------------

struct AnswerCase {
    const char* name;
    Bytes stuffed;
    // ReadAck's result: the code byte after 0x18, -1 for a bad CRC or a short frame, and -2 when
    // there is no ack or no frame.
    int ack;   // ReadAck
    // CheckReply's result: 0 when the first message byte is 0x01, -2 for another element, -3 for
    // an empty message, -4 when no frame is found, and -1 for a bad CRC or a short frame.
    int reply; // CheckReply(..., 0x01)
};

Bytes WrongCrc(Bytes f)
{
    // Flips the low bit of the last byte before STP, which changes the CRC whether or not that
    // byte was escaped.
    f[f.size() - 2] ^= 0x01;
    return f;
}

Bytes WithRS(Bytes f)
{
    // Applied before stuffing, so the marker sits where the CRC would be.
    f[f.size() - 3] = 'R';
    f[f.size() - 2] = 'S';
    return f;
}

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswerTable : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTable, ReadAckAndCheckReply)
{
    const auto& c = GetParam();
    std::vector<uint8_t> exact(c.stuffed);
    exact.shrink_to_fit();
    CUECP codec;
    EXPECT_EQ(codec.ReadAck(exact.data(), static_cast<int>(exact.size())), c.ack);
    EXPECT_EQ(codec.CheckReply(exact.data(), static_cast<int>(exact.size()), 0x01), c.reply);
}

// AckRS shows that ReadAck accepts the RS marker in place of a CRC. AckWithoutCode gives -2
// because the byte after 0x18 is missing, while PIWithoutData still passes CheckReply on its
// element code alone.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTable,
    ::testing::Values(
        AnswerCase{"PositiveAck", RefStuff(MakeFrame(0x41, 0, {0x18, 0x00, 0x07})), 0, -2},
        AnswerCase{"NegativeAck5", RefStuff(MakeFrame(0x41, 0xFE, {0x18, 0x05, 0xFF})), 5, -2},
        AnswerCase{"AckCodeFF", RefStuff(MakeFrame(0x41, 1, {0x18, 0xFF, 0x00})), 0xFF, -2},
        AnswerCase{"ExampleStuffed", kAck2Stuffed, 0, -2},
        AnswerCase{"PIAnswer", RefStuff(MakeFrame(0x41, 0, {0x01, 0x00, 0x00, 0xD3, 0xFD})), -2, 0},
        AnswerCase{"AckWrongCrc", WrongCrc(RefStuff(MakeFrame(0x41, 0, {0x18, 0x00, 0x07}))), -1, -1},
        AnswerCase{"AckRS", RefStuff(WithRS(MakeFrame(0x41, 0, {0x18, 0x03, 0x07}))), 3, -2},
        AnswerCase{"NoFrame", {0x01, 0x02, 0x03}, -2, -4},
        AnswerCase{"NoStop", {0xFE, 0x00, 0x41, 0x00}, -2, -4},
        AnswerCase{"StartStopOnly", {0xFE, 0xFF}, -1, -1},
        AnswerCase{"ShortFrame", {0xFE, 0x00, 0x41, 0x00, 0x03, 0x18, 0xFF}, -1, -1},
        AnswerCase{"NoMessage", RefStuff(MakeFrame(0x41, 0, {})), -2, -3},
        AnswerCase{"AckWithoutCode", RefStuff(MakeFrame(0x41, 0, {0x18})), -2, -2},
        AnswerCase{"PIWithoutData", RefStuff(MakeFrame(0x41, 0, {0x01})), -2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UecpAnswer, RemoveAckLeavesTheMessageBehindIt)
{
    CUECP codec;
    const Bytes answer = RefStuff(MakeFrame(0x41, 3, {0x18, 0x00, 0x01, 0x00, 0x00, 0x12, 0xFF}));
    Bytes buffer = answer;
    // RemoveAck unstuffs the answer, drops the 0x18 element and its code byte, and rewrites the
    // MFL as 5 and the CRC. It returns the length of the unstuffed result, so the 0xFF data byte
    // is left raw.
    int n = codec.RemoveAck(buffer.data(), static_cast<int>(buffer.size()));
    const Bytes expected = MakeFrame(0x41, 3, {0x01, 0x00, 0x00, 0x12, 0xFF});
    ASSERT_EQ(n, static_cast<int>(expected.size()));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n), expected);

    const Bytes notAck = RefStuff(MakeFrame(0x41, 3, {0x01, 0x00, 0x00, 0x12, 0xFF}));
    buffer = notAck;
    // Without an ack the buffer is left in its stuffed form. The return value is still the
    // unstuffed length: one less, because the 0xFF data byte had needed an escape.
    EXPECT_EQ(codec.RemoveAck(buffer.data(), static_cast<int>(buffer.size())), static_cast<int>(notAck.size()) - 1);
    EXPECT_EQ(buffer, notAck);

    buffer = {0x00, 0x01, 0xFF};
    // Bytes without STA count as no frame, so the result is 0 and the buffer is untouched.
    EXPECT_EQ(codec.RemoveAck(buffer.data(), 3), 0);
    EXPECT_EQ(buffer, (Bytes{0x00, 0x01, 0xFF}));

    buffer = {0xFE, 0xFF};
    EXPECT_EQ(codec.RemoveAck(buffer.data(), 2), 2);
    EXPECT_EQ(buffer, (Bytes{0xFE, 0xFF}));
}

// --- Names and conversions ---------------------------------------------------

TEST(UecpNames, MecNames)
{
    const std::pair<int, const char*> table[] = {
        {0x01, "PI"},  {0x02, "PS"},  {0x03, "TA/TP"}, {0x07, "PTY"}, {0x0A, "RT"}, {0x16, "GS"},
        {0x17, "REQ"}, {0x18, "ACK"}, {0x24, "FFG"},   {0x26, "TDC"}, {0x2D, "MSC"}, {0x30, "TMC"},
        {0x0D, "0D"},  {0x00, "00"},  {0xFF, "FF"},    {0x2E, "2E"}};
    for (const auto& [mec, name] : table) {
        char text[8] = "junk";
        // Known element codes give their names. Any other code gives two uppercase hex digits, and
        // the name is also copied into the caller's buffer, over "junk".
        EXPECT_STREQ(CUECP::GetMecName(mec, text), name);
        EXPECT_STREQ(text, name);
    }
}

TEST(UecpConvert, TextToInt)
{
    // Leading spaces and a sign are accepted, and parsing ends at the first non-digit. Values
    // beyond int are clamped to INT_MAX or INT_MIN.
    const std::pair<const char*, int> table[] = {{"12", 12},     {"  -7x", -7},         {"+3", 3},
                                                 {"", 0},        {"abc", 0},           {"0012", 12},
                                                 {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
    for (const auto& [text, value] : table)
        EXPECT_EQ(CUECP::TextToInt(text), value) << text;
}

TEST(UecpConvert, HexTextToInt)
{
    // An optional "0x" and leading spaces are accepted, and parsing ends at the first non-hex
    // character. No digits gives 0.
    const std::pair<const char*, int> table[] = {{"1F", 0x1F}, {"0x10", 0x10}, {" ff", 0xFF}, {"", 0},
                                                 {"zz", 0},    {"3FF", 0x3FF}, {"12g", 0x12}};
    for (const auto& [text, value] : table)
        EXPECT_EQ(CUECP::HexTextToInt(text), value) << text;
}

TEST(UecpConvert, RoundFloat)
{
    // 87.6f * 10 - 875 is not exactly 1 in float. RoundFloat must still give 1, and 0.99999 also
    // gives 1, while 12.9 gives 12 and -0.5 gives 0. Values too large for an int are clamped to
    // INT_MAX.
    EXPECT_EQ(CUECP::RoundFloat(87.6f * 10 - 875), 1);
    EXPECT_EQ(CUECP::RoundFloat(107.9f * 10 - 875), 204);
    EXPECT_EQ(CUECP::RoundFloat(0.99999), 1);
    EXPECT_EQ(CUECP::RoundFloat(12.9), 12);
    EXPECT_EQ(CUECP::RoundFloat(-0.5), 0);
    EXPECT_EQ(CUECP::RoundFloat(1e300), 2147483647);
}

TEST(UecpConvert, FormatFieldStaysInTwentyBytes)
{
    coder_data record;
    // FormatField returns the number of characters written, here 4.
    EXPECT_EQ(FormatField(record.m_pi, "%04X", 0xD3A1), 4);
    EXPECT_STREQ(record.m_pi, "D3A1");
    // The text is cut to fit twenty bytes, which leaves 19 characters plus the terminating NUL.
    FormatField(record.m_ps, "%s", "a text of more than twenty characters");
    EXPECT_EQ(std::strlen(record.m_ps), 19u);
    EXPECT_EQ(record.m_pi[0], 'D'); // the neighbour is untouched
}

} // namespace
