// The frame cutter under each link's policy, fed byte by byte, in every split
// and in random chunks.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/link/frame_cutter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One table row: the framing policy, the bytes fed, the frames expected in order, the overflows
// counted, and whether the cutter is still inside a frame after the last byte. The policy is held
// by reference; the rows bind it to the global framing constants through the local references in
// Cases, so it stays valid after Cases returns.
struct CutCase {
    const char* legend;
    const FramePolicy& policy;
    Bytes stream;
    std::vector<Bytes> frames;
    std::size_t overflows;
    bool inFrameAtEnd;
};

// Builds a run of one byte value, for bodies too long to write out.
Bytes Repeat(uint8_t value, std::size_t count)
{
    return Bytes(count, value);
}

// Concatenates the parts in the order given, so a frame can be built as opening byte, body and
// closing bytes.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<CutCase> Cases()
{
    // 1 + 1100 bytes already passes the 1024-byte stream limit, so a frame with this body is
    // dropped and counted as one overflow.
    const Bytes longBody = Repeat(0x41, 1100);
    const Bytes fullBody = Repeat(0x42, 1022); // FE + 1022 + FF = 1024: fits exactly
    const FramePolicy& uecpStream = kUecpStreamFraming;
    const FramePolicy& dxaStream = kDxaStreamFraming;
    const FramePolicy& uecpSerial = kUecpSerialFraming;
    const FramePolicy& dxaSerial = kDxaSerialFraming;
    // Serial sizes traced: FE + 763 bytes + FF is 765 and fits; with no FF, FE + 764 bytes (765)
    // is handed out as it stands; for serial DXA, FF + 249 bytes (250) is handed out the same way.
    // In the FE-overflow row, FE + 1023 bytes fills 1024, so the next FE counts the overflow and
    // opens the frame that follows.
    return {
        // Network links.
        {"leading noise, one frame, the next open", uecpStream, {0x00, 0xFE, 0x01, 0x02, 0xFF, 0xFE, 0x03},
         {{0xFE, 0x01, 0x02, 0xFF}}, 0, true},
        {"several frames, garbage between", uecpStream,
         {0x11, 0xFE, 0xAA, 0xFF, 0x22, 0xFF, 0x33, 0xFE, 0xBB, 0xCC, 0xFF, 0xFE, 0xFF},
         {{0xFE, 0xAA, 0xFF}, {0xFE, 0xBB, 0xCC, 0xFF}, {0xFE, 0xFF}}, 0, false},
        {"a second FE inside a frame is kept", uecpStream, {0xFE, 0x01, 0xFE, 0x02, 0xFF},
         {{0xFE, 0x01, 0xFE, 0x02, 0xFF}}, 0, false},
        {"FE right after the opening FE is kept", uecpStream, {0xFE, 0xFE, 0xFE, 0x02, 0xFF},
         {{0xFE, 0xFE, 0xFE, 0x02, 0xFF}}, 0, false},
        {"DXA doubled opening byte", dxaStream, {0xFF, 0xFF, 0x12, 0x34, 0xFF}, {{0xFF, 0x12, 0x34, 0xFF}}, 0,
         false},
        {"DXA run of opening bytes, noise, two frames", dxaStream,
         {0x01, 0x02, 0xFF, 0xFF, 0xFF, 0x12, 0xFF, 0x05, 0xFF, 0x34, 0xFF},
         {{0xFF, 0x12, 0xFF}, {0xFF, 0x34, 0xFF}}, 0, false},
        {"DXA FE is plain data", dxaStream, {0xFE, 0xFF, 0xFE, 0xFF}, {{0xFF, 0xFE, 0xFF}}, 0, false},
        {"UECP frame of exactly 1024 bytes", uecpStream, Join({{0xFE}, fullBody, {0xFF}}),
         {Join({{0xFE}, fullBody, {0xFF}})}, 0, false},
        {"UECP frame past 1024 bytes dropped, next one kept", uecpStream,
         Join({{0xFE}, longBody, {0xFF, 0xFE, 0x07, 0xFF}}), {{0xFE, 0x07, 0xFF}}, 1, false},
        {"overflow on an FE starts the next frame", uecpStream,
         Join({{0xFE}, Repeat(0x41, 1023), {0xFE, 0x09, 0xFF}}), {{0xFE, 0x09, 0xFF}}, 1, false},
        {"DXA frame past 1024 bytes dropped, resynchronised", dxaStream,
         Join({{0xFF}, longBody, {0xFF, 0xFF, 0x56, 0xFF}}), {{0xFF, 0x56, 0xFF}}, 1, false},
        // Serial links.
        {"serial UECP: noise, a run of FE after the opening one skipped", uecpSerial,
         {0x33, 0xFE, 0xFE, 0xFE, 0x12, 0xFF}, {{0xFE, 0x12, 0xFF}}, 0, false},
        {"serial UECP: FE after data is kept", uecpSerial, {0xFE, 0x01, 0xFE, 0xFF, 0xFE, 0xFE, 0xFF},
         {{0xFE, 0x01, 0xFE, 0xFF}, {0xFE, 0xFF}}, 0, false},
        {"serial UECP: frame of exactly 765 bytes", uecpSerial, Join({{0xFE}, Repeat(0x20, 763), {0xFF}}),
         {Join({{0xFE}, Repeat(0x20, 763), {0xFF}})}, 0, false},
        {"serial UECP: 765 bytes without FF handed out as they stand, the rest is noise", uecpSerial,
         Join({{0xFE}, Repeat(0x41, 800), {0xFF, 0xFE, 0x07, 0xFF}}),
         {Join({{0xFE}, Repeat(0x41, 764)}), {0xFE, 0x07, 0xFF}}, 0, false},
        {"serial UECP: an FE in the 765th place ends the frame too", uecpSerial,
         Join({{0xFE}, Repeat(0x41, 763), {0xFE, 0x09, 0xFF}}),
         {Join({{0xFE}, Repeat(0x41, 763), {0xFE}})}, 0, false},
        {"serial DXA: one repeated opening byte skipped", dxaSerial, {0x01, 0xFF, 0xFF, 0x12, 0xFF},
         {{0xFF, 0x12, 0xFF}}, 0, false},
        {"serial DXA: a third FF closes the frame", dxaSerial, {0xFF, 0xFF, 0xFF, 0x12, 0xFF, 0x34},
         {{0xFF, 0xFF}}, 0, true},
        {"serial DXA: noise first, FE is data", dxaSerial, {0x01, 0xFE, 0xFF, 0x05, 0xFE, 0xFF},
         {{0xFF, 0x05, 0xFE, 0xFF}}, 0, false},
        {"serial DXA: 250 bytes handed out as they stand", dxaSerial,
         Join({{0xFF}, Repeat(0x02, 300), {0xFF, 0x56, 0xFF}}),
         {Join({{0xFF}, Repeat(0x02, 249)}), {0xFF, 0x56, 0xFF}}, 0, false},
    };
}

// Feeds the stream in slices ending at each cut, then the rest. Cuts must be non-decreasing and no
// greater than the stream size, or to - from underflows. A cut at 0 or at the end feeds an empty
// span. The cutter keeps its state across calls, so a frame crossing a cut must still come out
// whole.
std::vector<Bytes> CutInChunks(const Bytes& stream, const std::vector<std::size_t>& cuts, FrameCutter& cutter)
{
    std::vector<Bytes> frames;
    std::size_t from = 0;
    auto feed = [&](std::size_t to) {
        cutter.FeedAll(std::span<const uint8_t>(stream.data() + from, to - from),
                       [&](std::span<const uint8_t> frame) { frames.emplace_back(frame.begin(), frame.end()); });
        from = to;
    };
    for (std::size_t cut : cuts)
        feed(cut);
    feed(stream.size());
    return frames;
}

} // namespace

// Feed returns true on the byte that completes a frame; the frame is copied from Frame() right
// after that call. The end state is checked as well as the frames.
TEST(FrameCutter, CasesByteByByte)
{
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.legend);
        // A fresh cutter per case, so no frame begun in one stream leaks into the next.
        FrameCutter cutter(c.policy);
        std::vector<Bytes> frames;
        for (uint8_t byte : c.stream)
            if (cutter.Feed(byte))
                frames.emplace_back(cutter.Frame().begin(), cutter.Frame().end());
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(cutter.Overflows(), c.overflows);
        EXPECT_EQ(cutter.InFrame(), c.inFrameAtEnd);
    }
}

TEST(FrameCutter, CasesSplitAtEveryOffsetAndInRandomChunks)
{
    // A fixed seed keeps the random chunk boundaries the same on every run, so a failing round can
    // be repeated.
    std::mt19937 random(20240611);
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.legend);
        // Offsets run from 0 to the size inclusive, so the empty first chunk and the empty last
        // chunk are both tried.
        for (std::size_t offset = 0; offset <= c.stream.size(); ++offset) {
            FrameCutter cutter(c.policy);
            // This loop compares only the frames; overflows are checked in the random rounds
            // below, and InFrame is not checked here.
            ASSERT_EQ(CutInChunks(c.stream, {offset}, cutter), c.frames) << "split at " << offset;
        }
        for (int round = 0; round < 50; ++round) {
            std::vector<std::size_t> cuts;
            std::size_t at = 0;
            while (at < c.stream.size()) {
                // Chunks of 1 to 40 bytes. The last cut is clamped to the size, so the final feed
                // in CutInChunks is empty.
                at += std::uniform_int_distribution<std::size_t>(1, 40)(random);
                cuts.push_back(std::min(at, c.stream.size()));
            }
            FrameCutter cutter(c.policy);
            ASSERT_EQ(CutInChunks(c.stream, cuts, cutter), c.frames) << "round " << round;
            EXPECT_EQ(cutter.Overflows(), c.overflows);
        }
    }
}

// Reset discards the frame begun by FE 01 02, so the following FF closes nothing.
TEST(FrameCutter, ResetForgetsAFrameInProgress)
{
    FrameCutter cutter(kUecpStreamFraming);
    for (uint8_t byte : {0xFE, 0x01, 0x02})
        cutter.Feed(byte);
    cutter.Reset();
    EXPECT_FALSE(cutter.Feed(0xFF)); // a stray closing byte outside a frame
    EXPECT_FALSE(cutter.InFrame());
}

// Recorded streams with the frames they must give, one hex frame a line.
TEST(FrameCutter, RecordedStreamsGiveTheirGoldenFrames)
{
    // Each name gives a .bin stream and a .golden file under ZELK_SOURCE_DIR/tests/data.
    for (const char* name : {"uecp_session", "dxa_session"}) {
        SCOPED_TRACE(name);
        const std::string base = std::string(ZELK_SOURCE_DIR) + "/tests/data/" + name;
        std::ifstream streamFile(base + ".bin", std::ios::binary);
        ASSERT_TRUE(streamFile) << base;
        const Bytes stream((std::istreambuf_iterator<char>(streamFile)), std::istreambuf_iterator<char>());
        std::ifstream goldenFile(base + ".golden");
        ASSERT_TRUE(goldenFile);
        std::vector<Bytes> golden;
        for (std::string line; std::getline(goldenFile, line);) {
            // Blank lines in the golden file are skipped instead of being read as empty frames.
            if (line.empty())
                continue;
            std::istringstream hex(line);
            Bytes frame;
            // Reads whitespace-separated hex values until parsing fails; the cast keeps only the
            // low byte of each value.
            for (unsigned value; hex >> std::hex >> value;)
                frame.push_back(static_cast<uint8_t>(value));
            golden.push_back(frame);
        }
        // The policy follows the name: a "dxa" prefix selects DXA stream framing, and anything
        // else selects UECP stream framing.
        FrameCutter cutter(std::string(name).starts_with("dxa") ? kDxaStreamFraming : kUecpStreamFraming);
        std::vector<Bytes> frames;
        // The whole recording goes in one FeedAll call, so this test does not cover chunking; the
        // table tests above do.
        cutter.FeedAll(stream, [&](std::span<const uint8_t> f) { frames.emplace_back(f.begin(), f.end()); });
        EXPECT_EQ(frames, golden);
    }
}
