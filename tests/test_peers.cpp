// The simulated peers themselves: their frame handling against the published
// byte layouts, the cutter at every split, and every answer mode over real
// loopback sockets and a pty.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/peer_process.h"
#include "tools/peer/encoder_session.h"
#include "tools/peer/frame_cutter.h"
#include "tools/peer/net.h"
#include "tools/peer/options.h"
#include "tools/peer/record.h"
#include "tools/peer/studio_session.h"
#include "tools/peer/wire.h"

using peer::Bytes;
using peer::Verdict;

namespace {

Bytes Hex(const char* text)
{
    return peer::FromHex(text).value();
}

// ---------------------------------------------------------------- wire

TEST(PeerWire, CrcCheckValueAndExampleAcknowledgements)
{
    const char digits[] = "123456789";
    // The nine ASCII digits are the usual CRC check input; the GENIBUS variant must give D64E for
    // them, which pins polynomial, start value and final inversion at once.
    EXPECT_EQ(peer::Crc16Genibus(reinterpret_cast<const uint8_t*>(digits), 9), 0xD64E);
    // With SQC 0 nothing needs stuffing: start FE, address 00 41, SQC 00, MFL 03, message 18 00
    // 07, CRC 20 78 and stop FF, eleven bytes in all.
    EXPECT_EQ(peer::BuildAck(0x0041, 0, 0, 7), Hex("FE 00 41 00 03 18 00 07 20 78 FF"));
    // SQC 6 moves the CRC to ED FD; FD is a reserved value, so it goes out as FD 00 and the frame
    // grows from eleven to twelve bytes.
    EXPECT_EQ(peer::BuildAck(0x0041, 6, 0, 7), Hex("FE 00 41 06 03 18 00 07 ED FD 00 FF"));
    // The unstuffed builder leaves the FD plain, so this is the same frame before stuffing, which
    // is the form ParseUecp hands back in its unstuffed field.
    EXPECT_EQ(peer::BuildUecpUnstuffed(0x0041, 6, Hex("18 00 07")), Hex("FE 00 41 06 03 18 00 07 ED FD FF"));

    // ParseUecp undoes the FD 00 pair, checks the CRC over the restored bytes and exposes address,
    // SQC and the first message byte through mec().
    peer::UecpFrame f = peer::ParseUecp(Hex("FE 00 41 06 03 18 00 07 ED FD 00 FF"));
    EXPECT_EQ(f.verdict, Verdict::Ok);
    EXPECT_EQ(f.unstuffed, Hex("FE 00 41 06 03 18 00 07 ED FD FF"));
    EXPECT_EQ(f.address, 0x0041);
    EXPECT_EQ(f.sqc, 6);
    EXPECT_EQ(f.mec(), 0x18);
}

TEST(PeerWire, StuffingGrowsByOneBytePerReservedValueAndRoundTrips)
{
    // The message carries FD, FE and FF, and address FDFE with SQC FF puts three more reserved
    // bytes into the header, so stuffing has work in every part of the frame.
    Bytes message = Hex("0A FD FE FF 05");
    Bytes plain = peer::BuildUecpUnstuffed(0xFDFE, 0xFF, message);
    Bytes line = peer::StuffUecp(plain);
    std::size_t reserved = 0;
    // Counts bytes of FD and above between the start and stop flags, the CRC included; each one
    // must cost exactly one extra byte on the line.
    for (std::size_t i = 1; i + 1 < plain.size(); ++i)
        reserved += plain[i] >= 0xFD;
    EXPECT_EQ(line.size(), plain.size() + reserved);
    // After stuffing no byte between the flags may be FE or FF, so a receiver can find frame edges
    // from those two values alone.
    for (std::size_t i = 1; i + 1 < line.size(); ++i)
        EXPECT_LT(line[i], 0xFE) << "at " << i;
    peer::UecpFrame f = peer::ParseUecp(line);
    EXPECT_EQ(f.verdict, Verdict::Ok);
    EXPECT_EQ(f.unstuffed, plain);
    EXPECT_EQ(f.message, message);
}

TEST(PeerWire, UecpVerdicts)
{
    Bytes good = peer::BuildUecp(0x1234, 5, Hex("02 00 00 41 42"));
    Bytes badCrc = good;
    // Index 6 is the second message byte (FE, two address bytes, SQC, MFL at 4, message from 5),
    // so only the CRC can catch this one-bit change.
    badCrc[6] ^= 0x01;
    Bytes badEscape = good;
    // Puts an FD escape in front of 05, a value the unstuffing does not accept, so the verdict
    // must be BadStuffing rather than a CRC failure.
    badEscape.insert(badEscape.begin() + 6, {0xFD, 0x05});
    Bytes badLength = good;
    badLength[4] = 9; // MFL no longer matches
    struct Case {
        const char* legend;
        Bytes line;
        Verdict verdict;
    } cases[] = {
        {"good", good, Verdict::Ok},
        {"one data bit flipped", badCrc, Verdict::BadCrc},
        {"FD followed by 05", badEscape, Verdict::BadStuffing},
        {"MFL too large", badLength, Verdict::BadLength},
        {"too short", Hex("FE 00 00 FF"), Verdict::BadLength},
        {"no stop byte", Hex("FE 00 00 00"), Verdict::Truncated},
    };
    // Each row is parsed on its own; the legend is printed with any mismatch so the failing case
    // can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(peer::ParseUecp(c.line).verdict, c.verdict) << c.legend;
}

TEST(PeerWire, DxaCheckSumStuffingAndVerdicts)
{
    // The example: bytes 12 34 01 80 00 sum to 199, check sum bytes 01 99.
    Bytes frame = peer::BuildDxa(0x1234, 0x01, 0x80, Hex("00"));
    // The expected line shows the layout: FF, address 12 34, a byte 01, command 80, data, two
    // check sum bytes and a closing FF.
    EXPECT_EQ(frame, Hex("FF 12 34 01 80 00 01 99 FF"));
    EXPECT_EQ(peer::ParseDxa(frame).verdict, Verdict::Ok);

    // F0 and above go out as F0 (value - F0); the pairs count in the sum:
    // 00+01+02+43 + F0+00 + F0+0F + F0+05 + 10 = 826.
    Bytes stuffed = peer::BuildDxa(0x0001, 0x02, 0x43, Hex("F0 FF F5 10"));
    EXPECT_EQ(stuffed, Hex("FF 00 01 02 43 F0 00 F0 0F F0 05 10 08 26 FF"));
    peer::DxaFrame f = peer::ParseDxa(stuffed);
    EXPECT_EQ(f.verdict, Verdict::Ok);
    // ParseDxa turns each F0 pair back into one byte, so the data comes back as the four bytes
    // given to BuildDxa.
    EXPECT_EQ(f.data, Hex("F0 FF F5 10"));
    EXPECT_EQ(f.address, 0x0001);
    EXPECT_EQ(f.command, 0x43);

    Bytes badSum = frame;
    // 0x98 lowers the check sum byte by one against the 0x99 the frame needs, so only the sum
    // check can fail.
    badSum[6] = 0x98;
    // F5 is placed unescaped; the check sum bytes are then recomputed over the line values so that
    // the stuffing rule, not the sum, decides the verdict.
    Bytes plainHigh = Hex("FF 12 34 01 80 F5 00 00 FF");
    auto sum = peer::CheckSumBytes(0x12 + 0x34 + 0x01 + 0x80 + 0xF5);
    plainHigh[6] = sum[0];
    plainHigh[7] = sum[1];
    // F0 followed by 10 would stand for F0 plus 10, that is 0x100, which no byte can hold; again
    // the sum is recomputed so only the escape is wrong.
    Bytes badEscape = Hex("FF 12 34 01 80 F0 10 00 00 FF");
    sum = peer::CheckSumBytes(0x12 + 0x34 + 0x01 + 0x80 + 0xF0 + 0x10);
    badEscape[7] = sum[0];
    badEscape[8] = sum[1];
    // Three hundred data bytes give a frame over the 250-byte limit named in the case below.
    Bytes tooLong = peer::BuildDxa(0x1234, 1, 0x45, Bytes(300, 0x11));
    struct Case {
        const char* legend;
        Bytes line;
        Verdict verdict;
    } cases[] = {
        {"check sum off by one", badSum, Verdict::BadCrc},
        {"F5 sent plain", plainHigh, Verdict::BadStuffing},
        {"F0 followed by 10", badEscape, Verdict::BadStuffing},
        {"over 250 bytes", tooLong, Verdict::TooLong},
        {"under 8 bytes", Hex("FF 12 34 01 FF"), Verdict::BadLength},
    };
    for (const Case& c : cases)
        EXPECT_EQ(peer::ParseDxa(c.line).verdict, c.verdict) << c.legend;
}

// ---------------------------------------------------------------- cutter

struct CutView {
    peer::CutKind kind;
    Bytes bytes;
    bool complete;
    bool operator==(const CutView&) const = default;
};

// Feeds the stream in two pieces split at the given index, then flushes so a partial frame left at
// the end is reported too; split 0 or the stream size means one of the two feeds is empty.
std::vector<CutView> CutAll(const Bytes& stream, std::size_t split, bool shortFrames = false)
{
    // shortFrames switches the cutter to frames made only of address, SQC, MFL and message, as the
    // short-frame test below uses.
    peer::FrameCutter cutter(shortFrames);
    std::vector<CutView> cuts;
    auto sink = [&](peer::Cut&& c) { cuts.push_back({c.kind, c.bytes, c.complete}); };
    cutter.Feed(stream.data(), split, sink);
    cutter.Feed(stream.data() + split, stream.size() - split, sink);
    cutter.Flush(sink);
    return cuts;
}

TEST(PeerCutter, SameFramesAtEverySplit)
{
    Bytes ack = peer::BuildAck(0x0041, 6, 0, 7);
    Bytes dxa = peer::BuildDxa(0x1234, 1, 0x80, Hex("06 00 01 1F"));
    Bytes rt = peer::BuildUecp(0xFFFE, 0xFD, Hex("0A 00 00 03 00 FE FF"));
    Bytes stream = ack;
    // Junk is expected back as one cut of its own, flagged incomplete, not glued to the frame
    // before or after it.
    stream.insert(stream.end(), {0x11, 0x22});                 // junk between frames
    // This extra FF is not reported: the expected junk cut is only 11 22 and the DXA frame after
    // it arrives whole.
    stream.push_back(0xFF);                                    // doubled opening flag
    stream.insert(stream.end(), dxa.begin(), dxa.end());
    stream.insert(stream.end(), rt.begin(), rt.end());
    // The RDS frame uses address FFFE, SQC FD and FE FF in its message, so it is heavily stuffed
    // and tests that reserved values never end a frame early.
    std::vector<CutView> expected{
        {peer::CutKind::Uecp, ack, true},
        {peer::CutKind::Junk, Hex("11 22"), false},
        {peer::CutKind::Dxa, dxa, true},
        {peer::CutKind::Uecp, rt, true},
    };
    // Every split from 0 to the stream size inclusive is tried, so a cut at each byte boundary,
    // inside headers, escape pairs and check sums, must give the same four cuts.
    for (std::size_t split = 0; split <= stream.size(); ++split)
        EXPECT_EQ(CutAll(stream, split), expected) << "split at " << split;

    // Byte by byte, too.
    peer::FrameCutter cutter;
    std::vector<CutView> cuts;
    // The one-byte Feed overload needs no Flush here because the stream ends on a complete frame.
    for (uint8_t b : stream)
        cutter.Feed(b, [&](peer::Cut&& c) { cuts.push_back({c.kind, c.bytes, c.complete}); });
    EXPECT_EQ(cuts, expected);
}

TEST(PeerCutter, BrokenAndOversizeFrames)
{
    // A start byte inside a frame cuts the broken one off.
    Bytes ack = peer::BuildAck(0x0041, 0, 0, 7);
    // Three header bytes of a frame that never ends, followed by a full acknowledgement whose own
    // FE start byte cuts the broken prefix off.
    Bytes stream = Hex("FE 00 41");
    stream.insert(stream.end(), ack.begin(), ack.end());
    std::vector<CutView> cuts = CutAll(stream, stream.size());
    ASSERT_EQ(cuts.size(), 2u);
    // The broken prefix is reported first and flagged incomplete; its kind is not checked.
    EXPECT_FALSE(cuts[0].complete);
    EXPECT_EQ(cuts[1], (CutView{peer::CutKind::Uecp, ack, true}));

    // An endless frame is reported once as overflow; the next frame still comes through.
    Bytes flood{0xFE};
    // kMaxFrame plus ten filler bytes after a start byte run past the cutter's limit with no stop
    // byte in between.
    flood.insert(flood.end(), peer::FrameCutter::kMaxFrame + 10, 0x20);
    flood.push_back(0xFF);
    flood.insert(flood.end(), ack.begin(), ack.end());
    peer::FrameCutter cutter;
    std::vector<peer::Cut> all;
    cutter.Feed(flood.data(), flood.size(), [&](peer::Cut&& c) { all.push_back(std::move(c)); });
    // Exactly two cuts: the flood once, flagged overflow, not one report per byte past the limit,
    // and then the acknowledgement intact.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].overflow);
    EXPECT_EQ(all[1].bytes, ack);

    // Short frames: address, SQC, MFL and the message.
    Bytes shortStream = Hex("12 34 05 02 0A 00 12 34 06 01 0B");
    // Splitting after three bytes leaves the first frame's MFL for the second feed, so the length
    // must be read across feeds.
    cuts = CutAll(shortStream, 3, true);
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_EQ(cuts[0], (CutView{peer::CutKind::Short, Hex("12 34 05 02 0A 00"), true}));
    EXPECT_EQ(peer::ParseShortUecp(cuts[1].bytes).mec(), 0x0B);
}

// ---------------------------------------------------------------- records

TEST(PeerRecord, FormatParseAndStamp)
{
    // The stamp's third field is a time in microseconds; the record below takes its latency from
    // it.
    peer::Stamp stamp{3, 4567, 1700000000123456};
    Bytes frame = peer::BuildUecp(0x0041, 9, peer::StampMessage(stamp));
    peer::Cut cut{peer::CutKind::Uecp, frame, true, false};
    // The record gets index 2 and a receive time 2000 microseconds after the stamp time, so lat
    // must read 1700000000125456 minus 1700000000123456, that is 2000.
    peer::Record r = peer::RecordFromCut(2, 1700000000125456, cut);
    EXPECT_EQ(r.verdict, "ok");
    EXPECT_EQ(r.Extra("addr"), "0041");
    EXPECT_EQ(r.Extra("sqc"), "09");
    // StampMessage produces a message whose first byte is 0A, shown here as the MEC.
    EXPECT_EQ(r.Extra("mec"), "0A");
    EXPECT_EQ(r.Extra("stamp"), "3:4567");
    EXPECT_EQ(r.Extra("lat"), "2000");

    // Formatting and parsing back must keep index, time, kind, the raw frame bytes and every extra
    // field.
    auto back = peer::ParseRecord(peer::FormatRecord(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->index, 2);
    EXPECT_EQ(back->timeUs, 1700000000125456);
    EXPECT_EQ(back->kind, "uecp");
    EXPECT_EQ(back->bytes, frame);
    EXPECT_EQ(back->extra, r.extra);
    // READY lines share the output stream with records; ParseRecord must refuse them so they are
    // never counted as frames.
    EXPECT_FALSE(peer::ParseRecord("READY 0 tcp 127.0.0.1 4000"));
    EXPECT_FALSE(peer::ParseRecord("READY ALL"));
}

// ---------------------------------------------------------------- encoder logic

TEST(PeerEncoderSession, AnswersByMode)
{
    // One valid frame with SQC 7; every answering mode acknowledges it with message 18 00 07, code
    // 0 followed by the acknowledged SQC.
    Bytes frame = peer::BuildUecp(0x0041, 7, Hex("0A 00 00 01 00"));
    struct Case {
        const char* legend;
        peer::AnswerMode mode;
        int delay;
        std::vector<int> mecs;   // answers in order
        // Delay per answer in milliseconds, paired with mecs by position.
        std::vector<int> delays;
    } cases[] = {
        {"ack", peer::AnswerMode::Ack, 0, {0x18}, {0}},
        {"delay", peer::AnswerMode::Delay, 75, {0x18}, {75}},
        {"silent", peer::AnswerMode::Silent, 0, {}, {}},
        {"answer-ack", peer::AnswerMode::AnswerAck, 5, {0x01, 0x18}, {0, 5}},
    };
    for (const Case& c : cases) {
        peer::EncoderOptions o;
        o.mode = c.mode;
        o.delayMs = c.delay;
        // Each case builds a fresh session with index 0, so no state carries over between modes.
        peer::EncoderSession s(0, o);
        std::vector<peer::Record> records;
        std::vector<peer::Reply> replies;
        // OnBytes both cuts and answers: records and replies are filled in the same call, with 1
        // as the receive time.
        s.OnBytes(frame.data(), frame.size(), 1, records, replies);
        ASSERT_EQ(replies.size(), c.mecs.size()) << c.legend;
        for (std::size_t i = 0; i < replies.size(); ++i) {
            peer::UecpFrame a = peer::ParseUecp(replies[i].bytes);
            EXPECT_EQ(a.verdict, Verdict::Ok) << c.legend;
            EXPECT_EQ(a.mec(), c.mecs[i]) << c.legend;
            EXPECT_EQ(a.address, 0x0041) << c.legend;
            EXPECT_EQ(replies[i].delayMs, c.delays[i]) << c.legend;
            if (a.mec() == 0x18) {
                EXPECT_EQ(a.message, Hex("18 00 07")) << c.legend;
            }
        }
    }
}

// An encoder that treats TA-on messages apart (--ta-on-code, --ta-on-mode,
// set as a key of an encoder argument): only a TA/TP message with the TA
// bit set gets them; TA off, a PTY message and the rest are answered as
// --mode and --code say.
TEST(PeerEncoderSession, TaOnMessagesAnsweredApart)
{
    // The last byte carries the flags, bit 0 TA and bit 1 TP, so 03 has both, 02 only TP and 01
    // only TA.
    const Bytes taOn = Hex("03 05 07 03"), taOff = Hex("03 05 07 02"), taOnTpOff = Hex("03 05 07 01"),
                pty = Hex("07 05 07 1F");
    struct Case {
        const char* argument;
        Bytes message;
        std::vector<int> delays; // of the acknowledgements; none: no answer
        int code;
    } cases[] = {
        {"tcp,ta-on-mode=silent", taOn, {}, 0},
        {"tcp,ta-on-mode=silent", taOff, {0}, 0},
        {"tcp,ta-on-mode=silent", pty, {0}, 0},
        {"tcp,ta-on-mode=silent", taOnTpOff, {}, 0}, // bit 0 is TA, bit 1 TP
        {"tcp,ta-on-mode=delay,delay=300", taOn, {300}, 0},
        {"tcp,ta-on-mode=delay,delay=300", taOff, {0}, 0},
        {"tcp,mode=silent,ta-on-mode=ack", taOn, {0}, 0},
        {"tcp,mode=silent,ta-on-mode=ack", taOff, {}, 0},
        {"tcp,ta-on-mode=delay,ta-on-code=1,code=2", taOn, {50}, 1},
        {"tcp,ta-on-mode=delay,ta-on-code=1,code=2", pty, {0}, 2},
        {"tcp,code=1", pty, {0}, 1},
    };
    for (const Case& c : cases) {
        const std::string legend = std::string(c.argument) + " " + peer::ToHex(c.message);
        std::vector<peer::EncoderSpec> specs;
        std::string error;
        // The argument is parsed on top of default options; exactly one encoder spec must come
        // out.
        ASSERT_TRUE(peer::ParseEncoderArgument(c.argument, peer::EncoderOptions{}, specs, error)) << error;
        ASSERT_EQ(specs.size(), 1u);
        peer::EncoderSession s(0, specs[0].options);
        const Bytes frame = peer::BuildUecp(0x0041, 9, c.message);
        std::vector<peer::Record> records;
        std::vector<peer::Reply> replies;
        s.OnBytes(frame.data(), frame.size(), 1, records, replies);
        ASSERT_EQ(replies.size(), c.delays.size()) << legend;
        for (std::size_t i = 0; i < replies.size(); ++i) {
            EXPECT_EQ(replies[i].delayMs, c.delays[i]) << legend;
            // Each acknowledgement is 18, the code chosen for this message, then SQC 9 of the
            // frame.
            EXPECT_EQ(peer::ParseUecp(replies[i].bytes).message, (Bytes{0x18, static_cast<uint8_t>(c.code), 9}))
                << legend;
        }
    }
    std::vector<peer::EncoderSpec> specs;
    std::string error;
    // An unknown ta-on-mode value is refused, and the error text names the key so the user can
    // find it.
    EXPECT_FALSE(peer::ParseEncoderArgument("tcp,ta-on-mode=late", peer::EncoderOptions{}, specs, error));
    EXPECT_NE(error.find("ta-on-mode"), std::string::npos) << error;
}

TEST(PeerEncoderSession, NoAnswerToDxaOrBrokenFramesAndCloseAfterCount)
{
    peer::EncoderOptions o;
    // Three records close the session here: the DXA frame, the broken frame and one good frame, so
    // the fourth frame is never looked at.
    o.closeAfter = 3;
    o.ackCode = 5;
    o.answerAddress = 0x0102;
    // Index 4 is stamped on every record this session makes, as records[2].index shows.
    peer::EncoderSession s(4, o);
    Bytes bad = peer::BuildUecp(0x0041, 1, Hex("02 00 00 41"));
    // Index 5 is the first message byte, so flipping a bit there breaks the CRC and gives bad-crc
    // without any answer.
    bad[5] ^= 0x10;
    Bytes stream = peer::BuildDxa(0x1234, 1, 0x01, Hex("00"));
    stream.insert(stream.end(), bad.begin(), bad.end());
    Bytes good = peer::BuildUecp(0x0041, 2, Hex("02 00 00 41"));
    stream.insert(stream.end(), good.begin(), good.end());
    stream.insert(stream.end(), good.begin(), good.end()); // after the close: ignored
    std::vector<peer::Record> records;
    std::vector<peer::Reply> replies;
    s.OnBytes(stream.data(), stream.size(), 1, records, replies);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].kind, "dxa");
    EXPECT_EQ(records[0].verdict, "ok");
    EXPECT_EQ(records[1].verdict, "bad-crc");
    EXPECT_EQ(records[2].verdict, "ok");
    EXPECT_EQ(records[2].index, 4);
    ASSERT_EQ(replies.size(), 1u);
    // The only reply goes to answerAddress 0102 rather than the sender's 0041, with frame SQC 0,
    // code 5 and acknowledged SQC 2 of the good frame.
    EXPECT_EQ(replies[0].bytes, peer::BuildAck(0x0102, 0, 5, 2));
    EXPECT_TRUE(s.WantsClose());
}

// ---------------------------------------------------------------- real sockets

// A blocking test-side connection that collects cut frames with a time limit.
class Wire {
public:
    explicit Wire(peer::Fd fd) : m_fd(std::move(fd)) {}
    void Send(const Bytes& bytes)
    {
        // ASSERT in a void method stops only this call; the caller goes on, which is why the tests
        // check the results they read afterwards.
        ASSERT_EQ(::write(m_fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until count frames arrived or timeoutMs passed; also tells whether the peer closed.
    std::vector<Bytes> Read(std::size_t count, int timeoutMs = 10000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_frames.size() < count && !m_closed) {
            // The remaining time is recomputed on each pass so that retries after EINTR or empty
            // polls never stretch past the deadline.
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count());
            if (left <= 0)
                break;
            pollfd p{m_fd.get(), POLLIN, 0};
            // A poll timeout or error loops back, and the deadline check above then ends the loop.
            if (poll(&p, 1, left) <= 0)
                continue;
            uint8_t buffer[4096];
            ssize_t n = ::read(m_fd.get(), buffer, sizeof buffer);
            // EAGAIN and EINTR are retried; end of file or any other read error marks the peer
            // closed.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0) {
                m_closed = true;
                break;
            }
            // The cutter lives across reads, so a frame split over several reads is still put
            // together; junk between frames is dropped.
            m_cutter.Feed(buffer, static_cast<std::size_t>(n), [&](peer::Cut&& c) {
                if (c.kind != peer::CutKind::Junk)
                    m_frames.push_back(std::move(c.bytes));
            });
        }
        return m_frames;
    }
    bool Closed() const { return m_closed; }

private:
    peer::Fd m_fd;
    peer::FrameCutter m_cutter;
    std::vector<Bytes> m_frames;
    bool m_closed = false;
};

// Starts a non-blocking connect, waits up to ten seconds for the socket to become writable and
// then asks for the connect result; on failure it returns an empty Fd.
peer::Fd ConnectTo(int port)
{
    bool inProgress = false;
    std::string error;
    peer::Fd fd = peer::StartConnectTcp(port, inProgress, error);
    if (fd && inProgress) {
        pollfd p{fd.get(), POLLOUT, 0};
        poll(&p, 1, 10000);
        if (peer::ConnectResult(fd.get()) != 0)
            fd.Reset();
    }
    return fd;
}

int MecOf(const Bytes& line)
{
    return peer::ParseUecp(line).mec();
}

struct ModeCase {
    const char* legend;
    std::vector<std::string> args;
    std::vector<int> mecs; // expected answers to one frame
};

// Lets the test framework print a case by its legend in failure messages instead of as raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.legend;
}

class PeerEncoderModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(PeerEncoderModes, AnswersOverTcp)
{
    const ModeCase& c = GetParam();
    std::vector<std::string> args = c.args;
    // The transport comes after the options, so the options set before it apply to this encoder.
    args.push_back("tcp");
    PeerProcess encoder("sim_encoder", args);
    ASSERT_TRUE(encoder.WaitReady());
    Wire wire(ConnectTo(encoder.Port(0)));
    auto start = std::chrono::steady_clock::now();
    wire.Send(peer::BuildUecp(0x0041, 7, Hex("02 00 00 41 42 43 44 45 46 47 48")));
    // Waits until the encoder has recorded the frame, so answers are read only after it was taken
    // in.
    ASSERT_TRUE(encoder.WaitForCount("uecp", 1));
    // For silent the count is zero and Read returns at once, so silence is proven by the sent
    // records counted after Stop.
    std::vector<Bytes> answers = wire.Read(c.mecs.size(), c.mecs.empty() ? 300 : 10000);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(answers.size(), c.mecs.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(MecOf(answers[i]), c.mecs[i]);
        EXPECT_EQ(peer::ParseUecp(answers[i]).verdict, Verdict::Ok);
    }
    if (!answers.empty()) {
        EXPECT_EQ(peer::ParseUecp(answers.back()).message, Hex("18 00 07"));
    }
    if (std::string(c.legend) == "delay") {
        // 280 instead of 300 milliseconds leaves room for timer granularity while still showing
        // the delay took effect.
        EXPECT_GE(elapsed, std::chrono::milliseconds(280));
    }
    peer::Record got = encoder.Records("uecp").at(0);
    EXPECT_EQ(got.verdict, "ok");
    EXPECT_EQ(got.Extra("sqc"), "07");
    // Stop must report exit status 0; the sent records are read only after it, when the output is
    // complete.
    EXPECT_EQ(encoder.Stop(), 0);
    EXPECT_EQ(encoder.Records("sent").size(), c.mecs.size());
}

// The legend also serves as the test name suffix, so each mode shows up as its own test.
INSTANTIATE_TEST_SUITE_P(
    Modes, PeerEncoderModes,
    ::testing::Values(ModeCase{"ack", {"--mode", "ack"}, {0x18}},
                      ModeCase{"delay", {"--mode", "delay", "--delay", "300"}, {0x18}},
                      ModeCase{"silent", {"--mode", "silent"}, {}},
                      ModeCase{"answer", {"--mode", "answer-ack"}, {0x01, 0x18}}),
    [](const auto& info) { return std::string(info.param.legend); });

TEST(PeerEncoder, ClosesAfterCountAndAcceptsTheNextConnection)
{
    // close=2 makes the encoder drop a connection after two frames and keep listening.
    PeerProcess encoder("sim_encoder", {"tcp,close=2"});
    ASSERT_TRUE(encoder.WaitReady());
    for (int round = 0; round < 2; ++round) {
        Wire wire(ConnectTo(encoder.Port(0)));
        wire.Send(peer::BuildUecp(0x0001, 1, Hex("02 00 00 41")));
        wire.Send(peer::BuildUecp(0x0001, 2, Hex("02 00 00 42")));
        // Three frames are asked for so Read waits until the connection closes; only two answers
        // may arrive before that.
        std::vector<Bytes> answers = wire.Read(3);
        EXPECT_EQ(answers.size(), 2u);
        EXPECT_TRUE(wire.Closed());
    }
    ASSERT_TRUE(encoder.WaitForCount("close", 2));
    EXPECT_EQ(encoder.Records("close").at(0).Extra("reason"), "close-after");
    EXPECT_EQ(encoder.Records("connect").size(), 2u);
}

TEST(PeerEncoder, UnsolicitedFramesAndRecordedVerdicts)
{
    // With --unsolicited the encoder sends frames without being asked, carrying the message given
    // with --answer.
    PeerProcess encoder("sim_encoder", {"--unsolicited", "50", "--answer", "0700001F", "tcp"});
    ASSERT_TRUE(encoder.WaitReady());
    Wire wire(ConnectTo(encoder.Port(0)));
    // Nothing has been sent yet, so both frames here are unsolicited.
    std::vector<Bytes> frames = wire.Read(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(peer::ParseUecp(frames[0]).message, Hex("07 00 00 1F"));

    Bytes bad = peer::BuildUecp(0x0041, 3, Hex("02 00 00 41"));
    bad[6] ^= 0x01;
    wire.Send(bad);
    wire.Send(peer::BuildDxa(0x1234, 1, 0x80, Hex("06 00 01 1F")));
    // The DXA frame was sent after the broken one on the same connection, so once it is recorded
    // the UECP record must already be there.
    ASSERT_TRUE(encoder.WaitForCount("dxa", 1));
    EXPECT_EQ(encoder.Records("uecp").at(0).verdict, "bad-crc");
    peer::Record dxa = encoder.Records("dxa").at(0);
    EXPECT_EQ(dxa.verdict, "ok");
    EXPECT_EQ(dxa.Extra("addr"), "1234");
}

TEST(PeerEncoder, UdpAndManyEncodersInOneProcess)
{
    // Encoder 0 listens on UDP and encoders 1 to 40 on TCP, all in one process.
    PeerProcess encoder("sim_encoder", {"udp", "tcp/40"});
    ASSERT_TRUE(encoder.WaitReady());
    ASSERT_EQ(encoder.At(0).transport, "udp");

    std::string error;
    Wire udp(peer::ConnectUdp(encoder.Port(0), error));
    udp.Send(peer::BuildUecp(0x0041, 9, Hex("02 00 00 41")));
    std::vector<Bytes> answers = udp.Read(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(peer::ParseUecp(answers[0]).message, Hex("18 00 09"));

    std::vector<std::unique_ptr<Wire>> wires;
    for (int i = 1; i <= 40; ++i) {
        wires.push_back(std::make_unique<Wire>(ConnectTo(encoder.Port(i))));
        // Encoder i gets address i and SQC i, so each answer shows which encoder it belongs to.
        wires.back()->Send(peer::BuildUecp(static_cast<uint16_t>(i), static_cast<uint8_t>(i), Hex("02 00 00 41")));
    }
    for (int i = 1; i <= 40; ++i) {
        std::vector<Bytes> a = wires[static_cast<std::size_t>(i - 1)]->Read(1);
        ASSERT_EQ(a.size(), 1u) << "encoder " << i;
        EXPECT_EQ(peer::ParseUecp(a[0]).address, i);
    }
    // 41 frames: one over UDP and one for each of the 40 TCP encoders.
    ASSERT_TRUE(encoder.WaitForCount("uecp", 41));
    for (int i = 0; i <= 40; ++i)
        EXPECT_EQ(encoder.Records("uecp", i).size(), 1u) << "encoder " << i;
}

TEST(PeerEncoder, ServesAPseudoTerminal)
{
    PeerProcess encoder("sim_encoder", {"pty,mode=answer-ack"});
    ASSERT_TRUE(encoder.WaitReady());
    std::string path = encoder.Path(0);
    // The encoder must report a pseudo-terminal slave path.
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    std::string error;
    Wire serial(peer::OpenDevice(path, error));
    // Split over two writes: the encoder cuts by bytes, not by reads.
    Bytes frame = peer::BuildUecp(0x0041, 0x21, Hex("0A 00 00 01 00"));
    // The first four bytes go out alone and the sleep keeps them apart from the rest, so the
    // encoder sees the frame in two reads.
    serial.Send(Bytes(frame.begin(), frame.begin() + 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    serial.Send(Bytes(frame.begin() + 4, frame.end()));
    std::vector<Bytes> answers = serial.Read(2);
    ASSERT_EQ(answers.size(), 2u);
    // answer-ack sends the 01 answer first, then the acknowledgement carrying SQC 21 of the frame.
    EXPECT_EQ(MecOf(answers[0]), 0x01);
    EXPECT_EQ(peer::ParseUecp(answers[1]).message, Hex("18 00 21"));
    EXPECT_EQ(encoder.Stop(), 0);
}

TEST(PeerEncoder, InProcessVariant)
{
    peer::EncoderSpec spec;
    spec.options.mode = peer::AnswerMode::Ack;
    // Two encoders run inside this test process rather than in a child.
    InProcessEncoders encoders({spec, spec});
    ASSERT_TRUE(encoders.ok()) << encoders.error();
    Wire wire(ConnectTo(encoders.Port(1)));
    wire.Send(peer::BuildUecp(0x0005, 3, Hex("02 00 00 41")));
    ASSERT_EQ(wire.Read(1).size(), 1u);
    // Waits for one frame on encoder 1 only; encoder 0 must have recorded nothing.
    ASSERT_TRUE(encoders.WaitForCount("uecp", 1, 1));
    EXPECT_TRUE(encoders.Records("uecp", 0).empty());
}

// ---------------------------------------------------------------- studio

TEST(PeerStudio, SendsGivenFramesAndRecordsTheAnswers)
{
    PeerProcess encoder("sim_encoder", {"tcp"});
    ASSERT_TRUE(encoder.WaitReady());
    std::string port = std::to_string(encoder.Port(0));
    // --addr, --sqc and --message build one frame; --frame adds a prebuilt frame sent as given;
    // both go to the TCP target.
    PeerProcess studio("sim_studio",
                       {"--addr", "0041", "--sqc", "7", "--message", "0A0000050061626364", "--frame",
                        peer::ToHex(peer::BuildUecp(0x0042, 0x30, Hex("02 00 00 41"))), "tcp:" + port});
    ASSERT_TRUE(studio.WaitReady());
    ASSERT_TRUE(studio.WaitForCount("uecp", 2));
    std::vector<peer::Record> answers = studio.Records("uecp", 0);
    // The ack field is the code and the acknowledged SQC, so 00:07 answers the frame built with
    // SQC 7.
    EXPECT_EQ(answers[0].Extra("ack"), "00:07");
    EXPECT_EQ(answers[0].Extra("addr"), "0041");
    EXPECT_EQ(answers[1].Extra("ack"), "00:30");
    EXPECT_EQ(studio.Stop(), 0);
    ASSERT_TRUE(encoder.WaitForCount("uecp", 2));
    // The encoder must receive exactly the frame built from the given address, SQC and message.
    EXPECT_EQ(encoder.Records("uecp").at(0).bytes, peer::BuildUecp(0x0041, 7, Hex("0A0000050061626364")));
}

TEST(PeerStudio, GeneratedStampedFramesFromSeveralClients)
{
    PeerProcess encoder("sim_encoder", {"tcp/2"});
    ASSERT_TRUE(encoder.WaitReady());
    // Four clients share 40 frames at the given rate over two targets, with addresses taken from
    // the range 0001 to 0003.
    PeerProcess studio("sim_studio", {"--rate", "400", "--count", "40", "--clients", "4", "--addr", "0001-0003",
                                      "tcp:" + std::to_string(encoder.Port(0)),
                                      "tcp:" + std::to_string(encoder.Port(1))});
    ASSERT_TRUE(studio.WaitReady());
    // SENT ALL marks that every generated frame has gone out.
    ASSERT_TRUE(studio.WaitForLine("SENT ALL"));
    ASSERT_TRUE(encoder.WaitForCount("uecp", 40));
    std::set<std::string> stamps;
    for (const peer::Record& r : encoder.Records("uecp")) {
        EXPECT_EQ(r.verdict, "ok");
        EXPECT_FALSE(r.Extra("lat").empty());
        // Latency must never be negative, since the stamp is taken before sending.
        EXPECT_GE(std::stoll(r.Extra("lat")), 0);
        stamps.insert(r.Extra("stamp"));
    }
    EXPECT_EQ(stamps.size(), 40u);             // no frame lost or doubled
    EXPECT_TRUE(stamps.count("3:9"));          // client 3 sent its 10th
    // Every frame sent must also have an answer recorded by the studio.
    ASSERT_TRUE(studio.WaitForCount("uecp", 40));
}

TEST(PeerStudio, AddressListWithSpreadStartsEachClientAtItsOwnEntry)
{
    // Two ranges skip the wildcard encoder 0 of site 2; client K starts at entry K.
    PeerProcess encoder("sim_encoder", {"tcp"});
    ASSERT_TRUE(encoder.WaitReady());
    // Three clients, six frames: each client sends two, and --spread makes client K start at entry
    // K of the three addresses 007E, 007F and 0081.
    PeerProcess studio("sim_studio", {"--rate", "400", "--count", "6", "--clients", "3", "--spread", "--addr",
                                      "007E-007F,0081", "tcp:" + std::to_string(encoder.Port(0))});
    ASSERT_TRUE(studio.WaitReady());
    ASSERT_TRUE(encoder.WaitForCount("uecp", 6));
    std::map<std::string, std::string> addressOfStamp;
    for (const peer::Record& r : encoder.Records("uecp"))
        addressOfStamp[r.Extra("stamp")] = r.Extra("addr");
    // Client K's frame j uses entry (K + j) mod 3; client 2's second frame, for example, wraps to
    // entry 0, 007E.
    const std::map<std::string, std::string> expected{{"0:0", "007E"}, {"0:1", "007F"}, {"1:0", "007F"},
                                                      {"1:1", "0081"}, {"2:0", "0081"}, {"2:1", "007E"}};
    EXPECT_EQ(addressOfStamp, expected);
    EXPECT_EQ(studio.Stop(), 0);
}

TEST(PeerStudio, StdinLinesToADeviceAndAPty)
{
    // The studio writes to the encoder's pty slave; then serves a pty of its own.
    PeerProcess encoder("sim_encoder", {"pty"});
    ASSERT_TRUE(encoder.WaitReady());
    // Target 0 is the encoder's pty opened as a device; target 1 is a pty the studio serves
    // itself.
    PeerProcess studio("sim_studio", {"--stdin", "--addr", "0041", "dev:" + encoder.Path(0), "pty"});
    ASSERT_TRUE(studio.WaitReady());
    // @N selects the target: msg builds a frame with the given address, a bare hex line is sent as
    // it is, and sleep pauses between lines.
    studio.WriteStdin("@0 msg 02000041\nsleep 10\n@0 " +
                      peer::ToHex(peer::BuildUecp(0x0041, 0x44, Hex("02 00 00 42"))) + "\n@1 msg 0A\n");
    // Two answers must be recorded for target 0, the second acknowledging the prebuilt frame's SQC
    // 44.
    ASSERT_TRUE(studio.WaitForCount("uecp", 2, 0));
    EXPECT_EQ(studio.Records("uecp", 0).at(1).Extra("ack"), "00:44");

    std::string error;
    Wire own(peer::OpenDevice(studio.Path(1), error));
    std::vector<Bytes> got = own.Read(1);
    ASSERT_EQ(got.size(), 1u);
    // The msg line to target 1 must arrive as a frame with address 0041 and SQC 0.
    EXPECT_EQ(got[0], peer::BuildUecp(0x0041, 0, Hex("0A")));
    // Closing stdin ends the input, after which the studio reports SENT ALL.
    studio.CloseStdin();
    ASSERT_TRUE(studio.WaitForLine("SENT ALL"));
    EXPECT_EQ(studio.Stop(), 0);
}

} // namespace
