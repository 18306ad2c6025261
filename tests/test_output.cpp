// Output channel: pure pieces as tables, the queue without a sender, and the
// send cycle against simulated encoders over TCP, UDP and a pty.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/util/app_path.h"
#include "engine/input.h"
#include "engine/notification_port.h"
#include "engine/output.h"
#include "engine/settings.h"
#include "engine/codec/uecp.h"
#include "platform/tick.h"
#include "tests/support/file_text.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/wait_until.h"
#include "tests/support/peer_process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/support/hex_words.h"
#include "tools/peer/wire.h"

namespace fs = std::filesystem;
using peer::Bytes;

namespace {

Bytes Hex(const std::string& text)
{
    return HexWords(text);
}

out_data* UecpRecord(int address, const Bytes& message, int source = -1, int converted = 0)
{
    auto* r = new out_data;
    const Bytes frame = peer::BuildUecpUnstuffed(static_cast<uint16_t>(address), 0x77, message);
    std::copy(frame.begin(), frame.end(), r->frame.begin());
    r->length = static_cast<int>(frame.size());
    r->address = address;
    r->sourceInput = source;
    r->converted = converted;
    r->kind = 0;
    r->creationTick = platform::TickMs();
    return r;
}

// An unstuffed DXA frame: FF addr addr seq command data sum sum FF.
out_data* DxaRecord(int address, uint8_t command, const Bytes& data)
{
    auto* r = new out_data;
    Bytes f{0xFF, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0, command};
    f.insert(f.end(), data.begin(), data.end());
    f.insert(f.end(), {0, 0, 0xFF});
    std::copy(f.begin(), f.end(), r->frame.begin());
    r->length = static_cast<int>(f.size());
    r->address = address;
    r->kind = 1;
    r->creationTick = platform::TickMs();
    return r;
}

std::string ReadLogs(const fs::path& folder, const std::string& extension)
{
    std::string all;
    if (!fs::exists(folder))
        return all;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() != extension)
            continue;
        std::ifstream in(e.path());
        all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

// An encoder that answers (or stays silent) as mode says.
peer::EncoderSpec Answering(peer::AnswerMode mode)
{
    peer::EncoderSpec spec;
    spec.options.mode = mode;
    return spec;
}

COutputConfig TcpConfig(int port, int address = 0x0041)
{
    COutputConfig c;
    c.host = "127.0.0.1";
    c.port = port;
    c.address = address;
    c.medium = 1;
    c.readIgnoreAck = 0;
    c.logData = 1;
    return c;
}

// An output to the first of the encoders: over TCP or UDP (line 32 is the
// caller's), or on its pty as a serial output.
COutputConfig EncoderConfig(const InProcessEncoders& enc, peer::Transport transport)
{
    COutputConfig c = TcpConfig(enc.Port(0));
    if (transport == peer::Transport::Pty) {
        c.medium = 0;
        c.comPort = enc.Path(0);
    }
    return c;
}

// Global settings and tables back to their defaults around every test.
class OutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(app.path() / "log/output");
        fs::create_directories(app.path() / "log/event");
        Reset();
    }
    void TearDown() override
    {
        for (auto& o : owned)
            o->Stop();
        for (auto& slot : g_outputs)
            slot = nullptr;
        for (auto& slot : g_inputs)
            slot = nullptr;
        owned.clear();
        inputs.clear();
        Reset();
    }
    static void Reset()
    {
        g_maxQueue = 0;
        g_keepOriginalAddr = 1;
        g_substZeroAddr = 0;
        g_logEventPty = 0;
    }
    COutput& AddOutput(const COutputConfig& cfg)
    {
        owned.push_back(std::make_unique<COutput>());
        const int index = static_cast<int>(owned.size()) - 1;
        owned.back()->SetConfig(cfg, index);
        g_outputs[static_cast<std::size_t>(index)] = owned.back().get();
        return *owned.back();
    }
    COutput& StartOutput(const COutputConfig& cfg)
    {
        COutput& output = AddOutput(cfg);
        output.Start();
        return output;
    }
    CInput& AddInput(int port)
    {
        inputs.push_back(std::make_unique<CInput>());
        const int index = static_cast<int>(inputs.size()) - 1;
        inputs.back()->Config().listenPort = port;
        inputs.back()->SetIndex(index);
        g_inputs[static_cast<std::size_t>(index)] = inputs.back().get();
        return *inputs.back();
    }
    std::string OutputLog(const std::string& extension) { return ReadLogs(app.path() / "log/output", extension); }
    void ClearOutputLogs()
    {
        fs::remove_all(app.path() / "log/output");
        fs::create_directories(app.path() / "log/output");
    }
    std::string EventLog() { return ReadLogs(app.path() / "log/event", ".log"); }
    static bool Connected(COutput& o) { return WaitUntil([&] { return o.IsConnected() != 0; }); }

    AppFolder app;
    std::vector<std::unique_ptr<COutput>> owned;
    std::vector<std::unique_ptr<CInput>> inputs;
};

std::vector<peer::Record> Good(const RecordBook& book, const std::string& kind = "uecp", int index = -1)
{
    std::vector<peer::Record> out;
    for (auto& r : book.Records(kind, index))
        if (r.Ok())
            out.push_back(r);
    return out;
}

} // namespace

// ---------------------------------------------------------------- pure pieces

TEST(OutputPure, AddressRewrite)
{
    struct Case {
        int keep, subst, address, expected;
    } cases[] = {
        {1, 0, 0x1234, 0x1234}, {0, 0, 0x1234, 0x0000}, {0, 1, 0x1234, 0x0000},
        {0, 1, 0x0000, 0x0041}, {1, 1, 0x0000, 0x0041}, {1, 0, 0x0000, 0x0000},
    };
    for (const Case& c : cases) {
        out_data r;
        r.address = c.address;
        r.frame[1] = 0xAA;
        r.frame[2] = 0xBB;
        COutput::RewriteAddress(r, 0x0041, c.keep, c.subst);
        EXPECT_EQ((r.frame[1] << 8) | r.frame[2], c.expected) << c.keep << c.subst << std::hex << c.address;
    }
}

TEST(OutputPure, MecFilter)
{
    struct Case {
        int code;
        const char* list;
        int mode;
        int passes;
    } cases[] = {
        {0x0A, "", 1, 1},      {0x02, "02", 1, 1},    {0x02, "0a,01", 0, 1}, {0x0A, "0a,01", 1, 0},
        {0x01, "0a,01", 1, 0}, {0x03, "0a,01", 1, 1}, {0x0A, "0a,01", 0, 1}, {0x03, "0a,01", 0, 0},
        {0x03, "0a,01", 2, 1}, {0x02, "0a", 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(COutput::MecFilterPasses(c.code, c.list, c.mode), c.passes) << c.code << " " << c.list << " " << c.mode;
}

TEST(OutputPure, SequenceCounters)
{
    EXPECT_EQ(COutput::NextSequence(0, 0), 1);
    EXPECT_EQ(COutput::NextSequence(254, 0), 255);
    EXPECT_EQ(COutput::NextSequence(255, 0), 1);
    EXPECT_EQ(COutput::NextSequence(0, 1), 1);
    EXPECT_EQ(COutput::NextSequence(98, 1), 99);
    EXPECT_EQ(COutput::NextSequence(99, 1), 1);
}

TEST(OutputPure, PrepareFrameBounds)
{
    CUECP codec;
    std::unique_ptr<out_data> r(UecpRecord(0x41, Hex("0A 00 00 03 FE FF FD")));
    const int n = COutput::PrepareFrame(*r, 5, 0, codec);
    ASSERT_GT(n, 0);
    const auto parsed = peer::ParseUecp(Bytes(r->frame.begin(), r->frame.begin() + n));
    EXPECT_EQ(parsed.verdict, peer::Verdict::Ok);
    EXPECT_EQ(parsed.sqc, 5);
    // 765 bytes of 0xFF would be 1,500 stuffed: refused, never written past the record.
    out_data big;
    big.kind = 0;
    big.length = kUecpBuildSize;
    big.frame.fill(0xFF);
    big.frame[0] = 0xFE;
    EXPECT_EQ(COutput::PrepareFrame(big, 1, 0, codec), -1);
    // A DXA frame of 511 bytes that stuffing doubles.
    out_data dxa;
    dxa.kind = 1;
    dxa.length = 511;
    dxa.frame.fill(0xF5);
    EXPECT_EQ(COutput::PrepareFrame(dxa, 1, 0, codec), -1);
}

TEST(OutputPure, PrepareReplyReaddressesOrRefuses)
{
    COutput out;
    COutputConfig cfg;
    cfg.address = 0x0ABC;
    out.SetConfig(cfg, 0);
    Bytes answer = peer::BuildAck(0x0041, 3, 0, 9);
    answer.resize(kOutputAnswerSize);
    const int n = out.PrepareReply(answer.data(), static_cast<int>(peer::BuildAck(0x0041, 3, 0, 9).size()));
    ASSERT_GT(n, 0);
    answer.resize(static_cast<std::size_t>(n));
    const auto parsed = peer::ParseUecp(answer);
    EXPECT_EQ(parsed.verdict, peer::Verdict::Ok);
    EXPECT_EQ(parsed.address, 0x0ABC);
    EXPECT_EQ(parsed.message, Hex("18 00 09"));
    Bytes junk(kOutputAnswerSize, 0x55);
    EXPECT_EQ(out.PrepareReply(junk.data(), 765), 0);
}

TEST(OutputPure, RunningAverage)
{
    CRunningAverage a;
    EXPECT_EQ(a.Add(100), 1u); // always divided by 100
    for (int i = 0; i < 99; ++i)
        a.Add(100);
    EXPECT_EQ(a.GetAverage(), 100u);
    EXPECT_EQ(a.Add(200), 101u); // the oldest sample leaves
}

// ---------------------------------------------------------------- queue

TEST_F(OutputTest, GroupNamesStopAtFirstEmptyField)
{
    COutputConfig c;
    c.groups = "A;B;;C";
    c.regionalGroups = "R1;R2";
    COutput& o = AddOutput(c);
    EXPECT_EQ(o.IsInGroup("A"), 1);
    EXPECT_EQ(o.IsInGroup("B"), 1);
    EXPECT_EQ(o.IsInGroup("C"), 0);
    EXPECT_EQ(o.IsInGroup("a"), 0);
    EXPECT_EQ(o.IsInGroup(""), 0);
    EXPECT_EQ(o.IsInRegionalGroup("R2"), 1);
    EXPECT_EQ(o.IsInRegionalGroup("A"), 0);
    EXPECT_EQ(o.GetRegionalGroups(), "R1;R2");
}

TEST_F(OutputTest, QueueLimitDropsOrdinaryDataOnly)
{
    g_maxQueue = 3;
    COutputConfig c = TcpConfig(1);
    c.label = "Lim";
    COutput& o = AddOutput(c);
    for (int i = 0; i < 3; ++i)
        o.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 0, 0);
    EXPECT_EQ(o.GetQueueLength(), 3);
    // Not started: the sender's count stays 0, the live length still counts.
    o.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 0, 0);
    EXPECT_EQ(o.GetQueueLength(), 3);
    EXPECT_EQ(o.GetCounters().dropped, 1);
    EXPECT_NE(OutputLog(".err").find("Output Queue reached the maximum capacity ( 3 ). Data dropped!"),
              std::string::npos);
    EXPECT_NE(EventLog().find("QUEUE_OVERFLOW"), std::string::npos) << EventLog();
    o.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 1, 0);
    EXPECT_EQ(o.GetQueueLength(), 4);
    g_maxQueue = 0;
    for (int i = 0; i < 50; ++i)
        o.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 0, 0);
    EXPECT_EQ(o.GetQueueLength(), 54);
    o.FlushQueue();
    EXPECT_EQ(o.GetQueueLength(), 0);
}

TEST_F(OutputTest, LimitHoldsUnderConcurrentProducers)
{
    g_maxQueue = 100;
    COutput& o = AddOutput(TcpConfig(1));
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                o.Enqueue(UecpRecord(1, Hex("02 00 00 41")), i % 10 == 0 ? 1 : 0, 0);
        });
    for (auto& p : producers)
        p.join();
    // Every record is either queued or counted as dropped; priority ones always queue.
    EXPECT_EQ(o.GetQueueLength() + o.GetCounters().dropped, 2000);
    EXPECT_GE(o.GetQueueLength(), 100 + 200 - 100); // at least the limit... and priority beyond it
    EXPECT_LE(o.GetQueueLength(), 100 + 200);
}

TEST_F(OutputTest, SpareRedirectNeverLoops)
{
    COutputConfig a = TcpConfig(1, 0x0001);
    a.spareAddress = 0x0002;
    COutputConfig b = TcpConfig(2, 0x0002);
    b.spareAddress = 0x0001;
    COutputConfig self = TcpConfig(3, 0x0003);
    self.spareAddress = 0x0003;
    COutputConfig none = TcpConfig(4, 0x0004);
    none.spareAddress = 0x0999;
    COutput& oa = AddOutput(a);
    COutput& ob = AddOutput(b);
    COutput& os = AddOutput(self);
    COutput& on = AddOutput(none);

    oa.SetSpareRedirect(1);
    oa.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 0, 0);
    EXPECT_EQ(oa.GetQueueLength(), 0);
    EXPECT_EQ(ob.GetQueueLength(), 1);

    ob.SetSpareRedirect(1); // A <-> B ring: both keep their data
    oa.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 0, 0);
    ob.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 0, 0);
    EXPECT_EQ(oa.GetQueueLength(), 1);
    EXPECT_EQ(ob.GetQueueLength(), 2);

    os.SetSpareRedirect(1);
    os.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 0, 0);
    EXPECT_EQ(os.GetQueueLength(), 1);
    on.SetSpareRedirect(1);
    on.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 0, 0);
    EXPECT_EQ(on.GetQueueLength(), 1);
}

// ---------------------------------------------------------------- send cycle

TEST_F(OutputTest, SendsNumberedFramesAndPassesAcksToTheSource)
{
    AddInput(7001);
    // The encoder is a thread of this test: on a busy machine it may answer
    // later than the output waits, and the output then renews its connection
    // and drops the frames queued. Only then is the run made again.
    for (int run = 1;; ++run) {
        SCOPED_TRACE(run);
        peer::EncoderSpec spec;
        InProcessEncoders enc({spec});
        ASSERT_TRUE(enc.ok()) << enc.error();
        COutput& o = StartOutput(TcpConfig(enc.Port(0)));
        ASSERT_TRUE(Connected(o));
        for (int i = 0; i < 3; ++i)
            o.Enqueue(UecpRecord(0x0123, Hex("0A 00 00 02 41 FE"), 0), 0, 0);
        const auto answered = [&] { return o.GetCounters().in == 3 && o.GetCounters().out == 3; };
        ASSERT_TRUE(WaitUntil([&] { return answered() || o.GetCounters().reconnects > 0; }, 15000))
            << OutputLog(".log");
        if (!answered()) {
            ASSERT_LT(run, 3) << OutputLog(".log");
            o.Stop();
            owned.clear();
            g_outputs[0] = nullptr;
            continue;
        }
        ASSERT_TRUE(enc.WaitForCount("uecp", 3));
        const auto got = Good(enc);
        ASSERT_EQ(got.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(got[static_cast<std::size_t>(i)].Extra("sqc"),
                      std::to_string(i).insert(0, 2 - std::to_string(i).size(), '0'));
            EXPECT_EQ(got[static_cast<std::size_t>(i)].Extra("addr"), "0123");
        }
        EXPECT_EQ(o.GetSequenceCounter(), 3);
        EXPECT_EQ(o.GetCurrentSource(), 0);
        // The acknowledgement went to input 0 (its port in the data log).
        ASSERT_TRUE(WaitUntil([&] { return OutputLog(".log").find("ACK\tUECP\t'7001'") != std::string::npos; }))
            << OutputLog(".log");
        EXPECT_EQ(o.GetCounters().reconnects, 0);
        break;
    }
}

// The pause after a send holds whether the next record waited in the queue
// or came while the queue was empty (the sender asleep). The encoder stamps a
// frame before it acknowledges it, and the pause begins only once the
// acknowledgement is in, so every gap is at least the pause, however loaded
// the machine.
TEST_F(OutputTest, NextFrameLeavesNoEarlierThanThePauseAfterTheLast)
{
    struct Case {
        const char* name;
        bool queuedAtOnce;
    } cases[] = {{"queued at once", true}, {"each once the last has arrived", false}};
    constexpr int kFrames = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer::EncoderSpec spec;
        InProcessEncoders enc({spec});
        ASSERT_TRUE(enc.ok()) << enc.error();
        COutputConfig cfg = TcpConfig(enc.Port(0));
        // The answer is still awaited before the pause; only a late one (the
        // encoder is a thread of this busy test) renews no connection and
        // drops no frame still queued.
        cfg.readIgnoreAck = 1;
        COutput& o = StartOutput(cfg);
        ASSERT_TRUE(Connected(o));
        for (int i = 0; i < kFrames; ++i) {
            o.Enqueue(UecpRecord(0x0041, Hex("0A 00 00 02 41 FE")), 0, 0);
            if (!c.queuedAtOnce) {
                ASSERT_TRUE(enc.WaitForCount("uecp", static_cast<std::size_t>(i) + 1));
            }
        }
        ASSERT_TRUE(enc.WaitForCount("uecp", kFrames));
        const auto got = enc.Records("uecp");
        for (std::size_t i = 1; i < got.size(); ++i)
            EXPECT_GE(got[i].timeUs - got[i - 1].timeUs, kOutputPauseMs * 1000) << "frame " << i;
        o.Stop();
        owned.clear();
        g_outputs[0] = nullptr;
    }
}

TEST_F(OutputTest, PriorityGoesBehindTheHead)
{
    peer::EncoderSpec spec;
    InProcessEncoders enc({spec});
    ASSERT_TRUE(enc.ok());
    COutputConfig cfg = TcpConfig(enc.Port(0));
    // The order is the point, not the answers: one late on a busy machine
    // must not renew the connection and drop the records queued.
    cfg.readIgnoreAck = 1;
    COutput& o = AddOutput(cfg);
    // Queued before the start: the first priority record meets 1 record, the second 3.
    o.Enqueue(UecpRecord(1, Hex("02 00 00 01")), 0, 0);
    o.Enqueue(UecpRecord(1, Hex("02 00 00 02")), 1, 0);
    o.Enqueue(UecpRecord(1, Hex("02 00 00 03")), 0, 0);
    o.Enqueue(UecpRecord(1, Hex("02 00 00 04")), 1, 0);
    o.Start();
    ASSERT_TRUE(enc.WaitForCount("uecp", 4));
    std::vector<int> order;
    for (auto& r : Good(enc))
        order.push_back(peer::ParseUecp(r.bytes).message.back());
    EXPECT_EQ(order, (std::vector<int>{1, 4, 2, 3}));
}

TEST_F(OutputTest, LoggingGroupCopiesGoToConnectedMembersOnly)
{
    peer::EncoderSpec spec;
    InProcessEncoders enc({spec, spec, spec});
    ASSERT_TRUE(enc.ok());
    COutputConfig a = TcpConfig(enc.Port(0), 0x0001);
    a.loggingGroups = "G1;;G2";
    COutputConfig b = TcpConfig(enc.Port(1), 0x0002);
    b.groups = "G1;G2";
    b.loggingGroups = "G3"; // copies are never copied again
    COutputConfig c = TcpConfig(enc.Port(2), 0x0003);
    c.groups = "G3";
    COutputConfig d = TcpConfig(1, 0x0004); // not connected
    d.groups = "G1";
    COutput& oa = AddOutput(a);
    COutput& ob = AddOutput(b);
    COutput& oc = AddOutput(c);
    COutput& od = AddOutput(d);
    for (COutput* o : {&oa, &ob, &oc})
        o->Start();
    for (COutput* o : {&oa, &ob, &oc})
        ASSERT_TRUE(Connected(*o));
    oa.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 0, 0);
    ASSERT_TRUE(enc.WaitForCount("uecp", 1, 0));
    ASSERT_TRUE(enc.WaitForCount("uecp", 2, 1));
    EXPECT_EQ(ob.LastEnqueueWasCopy(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(enc.Records("uecp", 1).size(), 2u);
    EXPECT_TRUE(enc.Records("uecp", 2).empty());
    EXPECT_EQ(od.GetQueueLength(), 0);
}

TEST_F(OutputTest, SilentEncoderMakesTheOutputReconnect)
{
    InProcessEncoders enc({Answering(peer::AnswerMode::Silent)});
    ASSERT_TRUE(enc.ok());
    COutput& o = StartOutput(TcpConfig(enc.Port(0)));
    ASSERT_TRUE(Connected(o));
    for (int i = 0; i < 5; ++i)
        o.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return o.GetCounters().reconnects == 1; }));
    EXPECT_EQ(o.GetCounters().out, 1);
    EXPECT_EQ(o.GetQueueLength(), 0); // flushed with the lost connection, and counted
    EXPECT_EQ(o.GetCounters().dropped, 4);
    EXPECT_TRUE(enc.WaitForCount("connect", 2));
    // Renewed for a missing answer: said once, with its reason; the
    // renewal is no lost connection, and its new one no recovery.
    for (int i = 2; i <= 3; ++i) {
        o.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 0, 0);
        ASSERT_TRUE(WaitUntil([&] { return o.GetCounters().reconnects == i; }));
    }
    const std::string err = OutputLog(".err");
    EXPECT_EQ(Occurrences(err, "No answer within 120 ms: connection renewed."), 1u) << err;
    EXPECT_EQ(err.find("Connection lost!"), std::string::npos) << err;
    EXPECT_EQ(err.find("Connection recovered!"), std::string::npos) << err;
    EXPECT_EQ(err.find("answers again"), std::string::npos) << err;
}

// An encoder that answers later than the output waits (here: 500 ms) on a
// TCP link and on a serial line, whose reader waits until a second passes
// without a byte.
TEST_F(OutputTest, LateAnswerRenewsTheConnectionAndSaysWhy)
{
    struct Case {
        const char* name;
        peer::Transport transport;
        int delayMs;
        const char* line;
    } cases[] = {
        {"tcp", peer::Transport::Tcp, 500, "No answer within 120 ms: connection renewed."},
        {"serial", peer::Transport::Pty, 1500, "No answer within 1 s: connection renewed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer::EncoderSpec spec;
        spec.transport = c.transport;
        spec.options.mode = peer::AnswerMode::Delay;
        spec.options.delayMs = c.delayMs;
        InProcessEncoders enc({spec});
        ASSERT_TRUE(enc.ok()) << enc.error();
        COutputConfig cfg = EncoderConfig(enc, c.transport);
        COutput& o = StartOutput(cfg);
        ASSERT_TRUE(Connected(o));
        o.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 0, 0);
        ASSERT_TRUE(WaitUntil([&] { return OutputLog(".err").find(c.line) != std::string::npos; }));
        ASSERT_TRUE(WaitUntil([&] { return o.GetCounters().reconnects == 1; }));
        EXPECT_EQ(Occurrences(OutputLog(".err"), c.line), 1u) << OutputLog(".err");
        o.Stop();
        ClearOutputLogs();
    }
}

TEST_F(OutputTest, ReadButIgnoreAckOnlyLogs)
{
    InProcessEncoders enc({Answering(peer::AnswerMode::Silent)});
    ASSERT_TRUE(enc.ok());
    COutputConfig c = TcpConfig(enc.Port(0));
    c.readIgnoreAck = 1;
    COutput& o = StartOutput(c);
    ASSERT_TRUE(Connected(o));
    for (int i = 0; i < 3; ++i)
        o.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 0, 0);
    ASSERT_TRUE(enc.WaitForCount("uecp", 3));
    ASSERT_TRUE(WaitUntil([&] { return OutputLog(".log").find("No Answer From Encoder!") != std::string::npos; }));
    EXPECT_EQ(o.GetCounters().reconnects, 0);
    EXPECT_EQ(OutputLog(".err").find("Connection lost!"), std::string::npos);
}

TEST_F(OutputTest, DxaFramesNeverWaitForAnAnswer)
{
    InProcessEncoders enc({Answering(peer::AnswerMode::Silent)});
    ASSERT_TRUE(enc.ok());
    COutput& o = StartOutput(TcpConfig(enc.Port(0)));
    ASSERT_TRUE(Connected(o));
    for (int i = 0; i < 3; ++i)
        o.Enqueue(DxaRecord(0x1234, 0x02, Hex("01 F7 02")), 0, 0);
    ASSERT_TRUE(enc.WaitForCount("dxa", 3));
    const auto got = Good(enc, "dxa");
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(peer::ParseDxa(got[i].bytes).sequence, i) << i;
    EXPECT_EQ(peer::ParseDxa(got[0].bytes).data, Hex("01 F7 02"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(o.GetCounters().reconnects, 0);
    EXPECT_EQ(OutputLog(".err").find("Connection lost!"), std::string::npos);
}

TEST_F(OutputTest, UdpNeverReadsAnswers)
{
    peer::EncoderSpec spec;
    spec.transport = peer::Transport::Udp;
    InProcessEncoders enc({spec});
    ASSERT_TRUE(enc.ok());
    COutputConfig c = TcpConfig(enc.Port(0));
    c.udp = 1;
    COutput& o = StartOutput(c);
    ASSERT_TRUE(Connected(o));
    for (int i = 0; i < 3; ++i)
        o.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 0, 0);
    ASSERT_TRUE(enc.WaitForCount("uecp", 3));
    ASSERT_TRUE(enc.WaitForCount("sent", 3)); // the encoder did answer
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(o.GetCounters().in, 0);
    EXPECT_EQ(o.GetCounters().reconnects, 0);
}

// Outputs that await no answer: UDP (no receive side) and encoders set
// one-way. None waits after a frame (a wait that finds nothing writes "No
// Answer From Encoder!" to the data log); an answer that comes anyway is
// taken while the output is idle and written to the data log, except from
// a one-way serial line with line 40 = 0, which may have no receive wire
// and is not read. None is passed back to the studio of the frames: its log
// line names the encoder, not the input.
TEST_F(OutputTest, OneWayOutputsNeverWaitAndLogAnswersThatComeAnyway)
{
    AddInput(7001);
    struct Case {
        const char* name;
        peer::Transport transport;
        peer::AnswerMode mode;
        int udp, unidirectional, readIgnoreAck;
        int answersTaken;
    } cases[] = {
        {"udp, line 40 = 1", peer::Transport::Udp, peer::AnswerMode::Ack, 1, 0, 1, 0},
        {"tcp one-way, line 40 = 1, silent", peer::Transport::Tcp, peer::AnswerMode::Silent, 0, 1, 1, 0},
        {"tcp one-way, line 40 = 1, answering", peer::Transport::Tcp, peer::AnswerMode::Ack, 0, 1, 1, 3},
        // Before, the listed answers were never taken and the idle wait
        // never slept: the sender spun on a whole core.
        {"tcp one-way, line 40 = 0, answering", peer::Transport::Tcp, peer::AnswerMode::Ack, 0, 1, 0, 3},
        {"serial one-way, line 40 = 1, answering", peer::Transport::Pty, peer::AnswerMode::Ack, 0, 1, 1, 3},
        {"serial one-way, line 40 = 0, answering", peer::Transport::Pty, peer::AnswerMode::Ack, 0, 1, 0, 0},
    };
    constexpr int kFrames = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer::EncoderSpec spec;
        spec.transport = c.transport;
        spec.options.mode = c.mode;
        InProcessEncoders enc({spec});
        ASSERT_TRUE(enc.ok()) << enc.error();
        COutputConfig cfg = EncoderConfig(enc, c.transport);
        cfg.udp = c.udp;
        cfg.unidirectional = c.unidirectional;
        cfg.readIgnoreAck = c.readIgnoreAck;
        COutput& o = StartOutput(cfg);
        ASSERT_TRUE(Connected(o));
        for (int i = 0; i < kFrames; ++i)
            o.Enqueue(UecpRecord(1, Hex("02 00 00 41"), 0), 0, 0);
        ASSERT_TRUE(enc.WaitForCount("uecp", kFrames));
        if (c.mode == peer::AnswerMode::Ack) {
            ASSERT_TRUE(enc.WaitForCount("sent", kFrames));
        }
        ASSERT_TRUE(WaitUntil([&] { return o.GetCounters().in == c.answersTaken; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // nothing more comes
        EXPECT_EQ(o.GetCounters().in, c.answersTaken);
        EXPECT_EQ(o.GetCounters().out, kFrames);
        const std::string log = OutputLog(".log");
        EXPECT_EQ(Occurrences(log, "No Answer From Encoder!"), 0u) << log;
        EXPECT_EQ(Occurrences(log, "ACK\tFrom Encoder\t"), static_cast<std::size_t>(c.answersTaken)) << log;
        EXPECT_EQ(Occurrences(log, "'7001'"), 0u) << log;
        EXPECT_EQ(o.GetCounters().reconnects, 0);
        o.Stop();
        ClearOutputLogs();
    }
}

TEST_F(OutputTest, AnswerThenAckReachPreviousAndCurrentSource)
{
    peer::EncoderSpec spec;
    spec.options.mode = peer::AnswerMode::AnswerAck;
    spec.options.delayMs = 20;
    InProcessEncoders enc({spec});
    ASSERT_TRUE(enc.ok());
    AddInput(7001);
    AddInput(7002);
    COutput& o = StartOutput(TcpConfig(enc.Port(0)));
    ASSERT_TRUE(Connected(o));
    o.Enqueue(UecpRecord(1, Hex("02 00 00 41"), 0), 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return o.GetCounters().in == 2; }));
    o.Enqueue(UecpRecord(1, Hex("02 00 00 42"), 1), 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return o.GetCounters().in == 4; }));
    EXPECT_EQ(o.GetPreviousSource(), 0);
    EXPECT_EQ(o.GetCurrentSource(), 1);
    std::string log;
    ASSERT_TRUE(WaitUntil([&] {
        log = OutputLog(".log");
        return log.find("ACK\tUECP\t'7002'") != std::string::npos;
    })) << log;
    // The second frame's PI answer went to the first input, its ACK to the second.
    const auto secondSent = log.find("> ", log.find("> ") + 1);
    ASSERT_NE(secondSent, std::string::npos);
    const auto pi = log.find("PI\tUECP\t'7001'", secondSent);
    const auto ack = log.find("ACK\tUECP\t'7002'", secondSent);
    EXPECT_NE(pi, std::string::npos) << log;
    EXPECT_LT(pi, ack) << log;
    EXPECT_EQ(o.GetCounters().reconnects, 0);
}

TEST_F(OutputTest, MecFilterBlocksAndCounts)
{
    peer::EncoderSpec spec;
    InProcessEncoders enc({spec});
    ASSERT_TRUE(enc.ok());
    COutputConfig c = TcpConfig(enc.Port(0));
    c.mecList = "0a,01";
    c.mecMode = 1;
    COutput& o = StartOutput(c);
    ASSERT_TRUE(Connected(o));
    o.Enqueue(UecpRecord(1, Hex("0A 00 00 01 41")), 0, 0);
    o.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 0, 0);
    ASSERT_TRUE(enc.WaitForCount("uecp", 1));
    ASSERT_TRUE(WaitUntil([&] { return o.GetCounters().dropped == 1; }));
    EXPECT_EQ(peer::ParseUecp(enc.Records("uecp")[0].bytes).mec(), 0x02);
    EXPECT_NE(OutputLog(".err").find("MEC 0x'0A' ( RT ) blocked by MEC filter rule."), std::string::npos);
}

TEST_F(OutputTest, OversizedFrameIsDroppedAndSendingGoesOn)
{
    peer::EncoderSpec spec;
    InProcessEncoders enc({spec});
    ASSERT_TRUE(enc.ok());
    COutput& o = StartOutput(TcpConfig(enc.Port(0)));
    ASSERT_TRUE(Connected(o));
    auto* big = new out_data;
    big->kind = 0;
    big->length = kUecpBuildSize;
    big->frame.fill(0xFF);
    big->frame[0] = 0xFE;
    big->frame[5] = 0x02;
    o.Enqueue(big, 0, 0);
    o.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 0, 0);
    ASSERT_TRUE(enc.WaitForCount("uecp", 1));
    ASSERT_TRUE(WaitUntil([&] { return o.GetCounters().dropped == 1; }));
    EXPECT_EQ(Good(enc).size(), 1u);
    EXPECT_NE(OutputLog(".err").find("does not fit the send buffer"), std::string::npos);
}

TEST_F(OutputTest, ShortFramesLeaveStaCrcAndStpOff)
{
    peer::EncoderSpec spec;
    spec.options.shortFrames = true;
    spec.options.mode = peer::AnswerMode::Silent;
    InProcessEncoders enc({spec});
    ASSERT_TRUE(enc.ok());
    COutputConfig c = TcpConfig(enc.Port(0));
    c.shortFrame = 1;
    c.readIgnoreAck = 1;
    COutput& o = StartOutput(c);
    ASSERT_TRUE(Connected(o));
    o.Enqueue(UecpRecord(0x1234, Hex("02 0A 00")), 0, 0);
    ASSERT_TRUE(enc.WaitForCount("short", 1));
    EXPECT_EQ(enc.Records("short")[0].bytes, Hex("12 34 00 03 02 0A 00"));
}

TEST_F(OutputTest, EncoderThatClosesIsReconnectedBeforeTheNextRecord)
{
    peer::EncoderSpec spec;
    spec.options.closeAfter = 1;
    InProcessEncoders enc({spec});
    ASSERT_TRUE(enc.ok());
    COutputConfig c = TcpConfig(enc.Port(0));
    c.readIgnoreAck = 1;
    COutput& o = StartOutput(c);
    ASSERT_TRUE(Connected(o));
    o.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return o.GetCounters().reconnects == 1; }));
    o.Enqueue(UecpRecord(1, Hex("02 00 00 42")), 0, 0);
    ASSERT_TRUE(enc.WaitForCount("uecp", 2));
    EXPECT_EQ(Good(enc).size(), 2u);
}

TEST_F(OutputTest, SerialEncoderOnAPty)
{
    peer::EncoderSpec spec;
    spec.transport = peer::Transport::Pty;
    InProcessEncoders enc({spec});
    ASSERT_TRUE(enc.ok()) << enc.error();
    AddInput(7001);
    COutputConfig c = TcpConfig(0);
    c.medium = 0;
    c.comPort = enc.Path(0);
    c.baudRate = 9600;
    COutput& o = StartOutput(c);
    ASSERT_TRUE(Connected(o));
    o.Enqueue(UecpRecord(0x41, Hex("02 00 00 41"), 0), 0, 0);
    o.Enqueue(UecpRecord(0x41, Hex("02 00 00 42"), 0), 0, 0);
    ASSERT_TRUE(enc.WaitForCount("uecp", 2));
    ASSERT_TRUE(WaitUntil([&] { return o.GetCounters().in == 2; }));
    EXPECT_EQ(Good(enc).size(), 2u);
    EXPECT_EQ(o.GetCounters().reconnects, 0);
}

TEST_F(OutputTest, FramesTheLinkDropsReachTheDropCounterAndTheErrorLog)
{
    Bytes pastTheBuffer(1100, 0x42); // never listed
    pastTheBuffer.front() = 0xFE;
    Bytes tooLongToHandOut(600, 0x41); // listed, lost when taken
    tooLongToHandOut.front() = 0xFE;
    tooLongToHandOut.back() = 0xFF;
    const struct {
        const char* legend;
        Bytes answer;
    } cases[] = {{"past the frame buffer", pastTheBuffer}, {"too long to hand out", tooLongToHandOut}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        Fd listener(PeerListen());
        COutput& o = StartOutput(TcpConfig(PortOf(listener.fd)));
        Fd encoder(PeerAccept(listener.fd));
        ASSERT_GE(encoder.fd, 0);
        ASSERT_TRUE(Connected(o));
        PeerWrite(encoder.fd, c.answer);
        ASSERT_TRUE(WaitUntil([&] { return o.GetCounters().dropped == 1; }));
        EXPECT_NE(OutputLog(".err").find("Link dropped 1 frame(s) (too long or receive list full)."),
                  std::string::npos);
        EXPECT_EQ(o.GetCounters().reconnects, 0);
        o.Stop();
        ClearOutputLogs();
    }
}

// An encoder that cannot be reached from the start: one line when the
// failures begin (with the system's reason), none per retry, one when the
// first connection stands. A later loss and its failures are said the same
// way, ended by "Connection recovered!".
TEST_F(OutputTest, UnreachableEncoderIsSaidOncePerRunOfFailures)
{
    int port = 0;
    std::string error;
    peer::Fd listener = peer::ListenTcp(port, error); // bound, then closed: refuses
    ASSERT_GT(port, 0) << error;
    listener.Reset();
    COutputConfig cfg = TcpConfig(port);
    cfg.readIgnoreAck = 1;
    COutput& o = StartOutput(cfg);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    const std::string refused = "Cannot connect to " + address + ": Connection refused.";
    ASSERT_TRUE(WaitUntil([&] { return OutputLog(".err").find(refused) != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // two more attempts
    EXPECT_EQ(Occurrences(OutputLog(".err"), "Cannot connect"), 1u) << OutputLog(".err");

    peer::EncoderSpec spec;
    spec.port = port;
    auto enc = std::make_unique<InProcessEncoders>(std::vector<peer::EncoderSpec>{spec});
    ASSERT_TRUE(enc->ok()) << enc->error() << " (port taken meanwhile)";
    ASSERT_TRUE(Connected(o));
    ASSERT_TRUE(WaitUntil([&] { return OutputLog(".err").find("Connected to " + address + ".") != std::string::npos; }));

    enc.reset(); // the encoder goes away, and stays away for a while
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(OutputLog(".err"), "Cannot connect") == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    enc = std::make_unique<InProcessEncoders>(std::vector<peer::EncoderSpec>{spec});
    ASSERT_TRUE(enc->ok()) << enc->error() << " (port taken meanwhile)";
    // The encoder that goes away may still take one connection while it
    // shuts down (lost and recovered at once): what counts is the recovery
    // that ends the run of refusals.
    const auto recoveredAfterRefusals = [&] {
        const std::string err = OutputLog(".err");
        const auto lastRefused = err.rfind(refused);
        return lastRefused != std::string::npos && err.find("Connection recovered!", lastRefused) != std::string::npos;
    };
    ASSERT_TRUE(WaitUntil(recoveredAfterRefusals)) << OutputLog(".err");
    const std::string err = OutputLog(".err");
    EXPECT_EQ(Occurrences(err, "Cannot connect"), 2u) << err;
    EXPECT_EQ(Occurrences(err, "Connected to"), 1u) << err;
    EXPECT_LT(err.find("Connection lost!"), err.rfind(refused)) << err;
    o.Stop();
}

TEST_F(OutputTest, SerialPortThatCannotOpenIsSaidOnce)
{
    COutputConfig cfg = TcpConfig(0);
    cfg.medium = 0;
    cfg.comPort = (app.path() / "no-such-tty").string();
    COutput& o = StartOutput(cfg);
    const std::string line = "Cannot open serial port " + cfg.comPort + ": No such file or directory.";
    ASSERT_TRUE(WaitUntil([&] { return OutputLog(".err").find(line) != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Occurrences(OutputLog(".err"), "Cannot open"), 1u) << OutputLog(".err");
    o.Stop();
}

TEST_F(OutputTest, StopCutsTheConnectWaitShort)
{
    int port = 0;
    std::string error;
    peer::Fd listener = peer::ListenTcp(port, error); // bound, then closed: refuses
    listener.Reset();
    COutput& o = StartOutput(TcpConfig(port));
    ASSERT_TRUE(WaitUntil([&] { return o.GetState() == kOutputConnecting; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = std::chrono::steady_clock::now();
    o.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(o.IsRunning(), 0);
    EXPECT_EQ(o.GetState(), kOutputStopped);

    o.Start();
    ASSERT_TRUE(WaitUntil([&] { return o.GetState() == kOutputConnecting; }));
    o.RequestStop();
    ASSERT_TRUE(WaitUntil([&] { return o.IsRunning() == 0; }));
}

// ---------------------------------------------------------------- notification port

namespace {

// Records what outputs ask of the feeds; one device address refuses.
class RecordingPort : public INotificationPort {
public:
    class Queue : public INotifyQueue {
    public:
        explicit Queue(RecordingPort& port) : m_port(port) {}
        std::string SetQueue(const std::string& host, const std::string& queue, bool transactional) override
        {
            m_port.Add("queue " + host + " " + queue + (transactional ? " tx" : ""));
            return {};
        }
        std::string SendTa(int, int, int, int, int) override { return {}; }
        std::string SendPty(int, int, int, int) override { return {}; }

    private:
        RecordingPort& m_port;
    };
    int ConnectDevice(const std::string& address, int port) override
    {
        Add("connect " + address + ":" + std::to_string(port));
        return address == "127.0.0.9" ? -1 : 0;
    }
    void ReleaseDevice(const std::string& address, int port) override
    {
        Add("release " + address + ":" + std::to_string(port));
    }
    void SetDeviceOutput(const std::string&, int, int, int) override {}
    std::unique_ptr<INotifyQueue> CreateQueue() override { return std::make_unique<Queue>(*this); }
    void Add(const std::string& call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

} // namespace

TEST_F(OutputTest, NotificationLinksOpenAtStartAndCloseAtStop)
{
    RecordingPort port;
    SetNotificationPort(&port);
    int refused = 0;
    std::string error;
    peer::Fd listener = peer::ListenTcp(refused, error); // no encoder: the sender keeps connecting
    listener.Reset();
    COutputConfig cfg = TcpConfig(refused);
    cfg.taToQb17 = 1;
    cfg.taDeviceAddress1 = "127.0.0.2";
    cfg.taDevicePort1 = 7001;
    cfg.taDeviceAddress2 = "127.0.0.9"; // refuses
    cfg.taDevicePort2 = 7002;
    cfg.ptyToQb17 = 0;                  // switched off: never connected
    cfg.toMsmq = 1;
    cfg.msmqHost = "127.0.0.3";
    cfg.msmqQueue = "ta";
    cfg.msmqTransactional = 1;
    COutput& o = StartOutput(cfg);
    // The queue's state is set once the port has answered: wait for both.
    ASSERT_TRUE(WaitUntil([&] { return port.Calls().size() >= 3 && o.GetNotifyLinkState(4) == kNotifyUsable; }));
    EXPECT_EQ(o.GetNotifyLinkState(0), kNotifyUsable);
    EXPECT_EQ(o.GetNotifyLinkState(1), kNotifyFailed);
    EXPECT_EQ(o.GetNotifyLinkState(2), kNotifyNotConfigured);
    EXPECT_EQ(o.GetNotifyLinkState(3), kNotifyNotConfigured);
    EXPECT_EQ(o.GetNotifyLinkState(4), kNotifyUsable);
    o.Stop();
    SetNotificationPort(nullptr);
    // Only the device that connected is released.
    EXPECT_EQ(port.Calls(), (std::vector<std::string>{"connect 127.0.0.2:7001", "connect 127.0.0.9:7002",
                                                      "queue 127.0.0.3 ta tx", "release 127.0.0.2:7001"}));
}

TEST_F(OutputTest, WithoutAPortNoLinkIsUsable)
{
    COutputConfig cfg = TcpConfig(1);
    cfg.taToQb17 = cfg.ptyToQb17 = cfg.toMsmq = 1;
    COutput& o = StartOutput(cfg);
    ASSERT_TRUE(WaitUntil([&] { return o.GetState() == kOutputConnecting; }));
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(o.GetNotifyLinkState(n), kNotifyNotConfigured) << n;
    o.Stop();
}

TEST_F(OutputTest, HardCeilingHoldsWithoutAConfiguredLimit)
{
    // An output whose encoder never takes anything (not started here) with
    // the limit at 0, "no limit": ordinary and priority data stop at the ceiling.
    g_maxQueue = 0;
    COutput& o = AddOutput(TcpConfig(1));
    for (int i = 0; i < kOutputQueueCeiling; ++i)
        o.Enqueue(UecpRecord(1, Hex("02 00 00 41")), i % 2, 0);
    EXPECT_EQ(o.GetQueueLength(), kOutputQueueCeiling);
    EXPECT_EQ(o.GetCounters().dropped, 0);
    o.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 0, 0);
    o.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 1, 0);
    EXPECT_EQ(o.GetQueueLength(), kOutputQueueCeiling);
    EXPECT_EQ(o.GetCounters().dropped, 2);
    const std::string errors = OutputLog(".err");
    EXPECT_NE(errors.find("Output Queue reached the maximum capacity ( 12000 ). Data dropped!"), std::string::npos);
    EXPECT_NE(errors.find("Output Queue reached its hard limit ( 12000 ). Priority data dropped!"),
              std::string::npos);
    EXPECT_NE(EventLog().find("reached queue limit (12000)"), std::string::npos);
    // A configured limit above the ceiling does not lift it.
    g_maxQueue = 50000;
    o.Enqueue(UecpRecord(1, Hex("02 00 00 41")), 0, 0);
    EXPECT_EQ(o.GetQueueLength(), kOutputQueueCeiling);
    EXPECT_EQ(o.GetCounters().dropped, 3);
}

TEST_F(OutputTest, TaAndPtyValuesAreReadOnlyFromInsideTheMessage)
{
    peer::EncoderSpec spec;
    InProcessEncoders enc({spec});
    ASSERT_TRUE(enc.ok());
    g_logEventPty = 1;
    COutput& o = StartOutput(TcpConfig(enc.Port(0)));
    ASSERT_TRUE(Connected(o));
    // A PTY and a TA/TP message without their data bytes, then a whole PTY message.
    o.Enqueue(UecpRecord(1, Hex("07")), 0, 0);
    o.Enqueue(UecpRecord(1, Hex("03 00 00")), 0, 0);
    o.Enqueue(UecpRecord(1, Hex("07 00 05 1F")), 0, 0);
    ASSERT_TRUE(enc.WaitForCount("uecp", 3));
    ASSERT_TRUE(WaitUntil([&] { return EventLog().find("PTY_CHANGE") != std::string::npos; }));
    const std::string events = EventLog();
    // One line, from the whole message only; nothing made of CRC and stop bytes.
    EXPECT_EQ(events.find("PTY_CHANGE"), events.rfind("PTY_CHANGE")) << events;
    EXPECT_NE(events.find("PTY:31,DSN:000,PSN:005"), std::string::npos) << events;
    EXPECT_EQ(o.GetTaDsn(), 0);
    EXPECT_EQ(o.GetTaTpFlags(), 0);
}

TEST_F(OutputTest, FrameWhoseWriteFailsCountsInDrop)
{
    // A serial encoder that never reads: once the line's buffer is full a
    // write gives up, the connection is renewed and what was queued is lost
    // with it. Every record is counted: sent, or dropped.
    PtyPair pty;
    COutputConfig c = TcpConfig(0);
    c.medium = 0;
    c.comPort = pty.slavePath();
    c.unidirectional = 1;
    COutput& o = StartOutput(c);
    ASSERT_TRUE(Connected(o));
    constexpr int kRecords = 400;
    const Bytes text(600, 0x41);
    Bytes message = {0x0A, 0x00, 0x00, 0x03};
    message.insert(message.end(), text.begin(), text.begin() + 250);
    for (int i = 0; i < kRecords; ++i)
        o.Enqueue(UecpRecord(0x41, message), 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return o.GetCounters().dropped > 0; }, 30000)) << o.GetCounters().out;
    ASSERT_TRUE(WaitUntil([&] { return o.GetCounters().out + o.GetCounters().dropped == kRecords; }, 30000))
        << o.GetCounters().out << " sent, " << o.GetCounters().dropped << " dropped";
    o.Stop();
}

TEST_F(OutputTest, PortOutsideItsRangeRefusesToStart)
{
    COutputConfig c = TcpConfig(70000);
    COutput& o = AddOutput(c);
    EXPECT_EQ(o.Start(), -1);
    EXPECT_EQ(o.IsRunning(), 0);
    EXPECT_NE(OutputLog(".err").find("Cannot start: port 70000 is outside 1..65535."), std::string::npos);
    // A serial output has no port to check.
    c.medium = 0;
    c.comPort = "/nonexistent";
    c.port = 70000;
    COutput& serial = AddOutput(c);
    EXPECT_EQ(serial.Start(), 0);
    serial.Stop();
}

// ---------------------------------------------------------------- TA reset and the pause

namespace {

// A port-log window that is always shown and notes when each frame was
// handed to it: on the sender's thread, just after a record is written and
// just before the TA reset is.
class TimedPortLogs : public IPortLogFactory {
public:
    struct Entry {
        std::chrono::steady_clock::time_point at;
        Bytes bytes;
        int direction;
    };
    class Sink : public IPortLogSink {
    public:
        explicit Sink(TimedPortLogs& owner) : m_owner(owner) {}
        bool IsVisible() const override { return true; }
        void AddFrame(std::vector<uint8_t> bytes, int direction) override
        {
            std::lock_guard lock(m_owner.m_mutex);
            m_owner.m_entries.push_back({std::chrono::steady_clock::now(), std::move(bytes), direction});
        }
        void Show() override {}

    private:
        TimedPortLogs& m_owner;
    };
    std::shared_ptr<IPortLogSink> Create(COutput&) override { return std::make_shared<Sink>(*this); }
    std::vector<Entry> Sent()
    {
        std::lock_guard lock(m_mutex);
        std::vector<Entry> out;
        for (const Entry& e : m_entries)
            if (e.direction == kPortLogSent)
                out.push_back(e);
        return out;
    }

private:
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

} // namespace

// The TA reset goes out between queued records: the record after it still
// waits for the pause, on a one-way link (nothing else paces it) as on a
// two-way one. The times are taken on the sender's thread, before the reset
// is written and after the record is, so a gap is never shorter than the
// pause the sender kept.
TEST_F(OutputTest, TaResetKeepsThePauseBeforeTheNextRecord)
{
    struct Case {
        const char* name;
        int unidirectional;
    } cases[] = {{"one-way", 1}, {"two-way", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedPortLogs logs;
        SetPortLogFactory(&logs);
        InProcessEncoders enc({peer::EncoderSpec{}});
        ASSERT_TRUE(enc.ok());
        COutputConfig cfg = TcpConfig(enc.Port(0));
        cfg.unidirectional = c.unidirectional;
        cfg.taResetSeconds = 1;
        // Two-way, the answers are awaited all the same; only one late on a
        // busy machine renews no connection and drops no record queued.
        cfg.readIgnoreAck = 1;
        COutput& o = StartOutput(cfg);
        ASSERT_TRUE(Connected(o));
        // TA on, then records enough for three seconds at full rate: the
        // reset falls due while they are queued.
        o.Enqueue(UecpRecord(0x41, Hex("03 05 07 03")), 0, 0);
        for (int i = 0; i < 300; ++i)
            o.Enqueue(UecpRecord(0x41, Hex("02 00 00 41")), 0, 0);
        ASSERT_TRUE(WaitUntil([&] { return o.GetTaState() == 0 && o.GetTaStartTime() == 0; }, 20000));
        ASSERT_TRUE(WaitUntil([&] { return o.GetQueueLength() == 0; }, 30000));
        // An empty queue may still have its last record on the way: the stop
        // comes once the encoder has every frame.
        ASSERT_TRUE(enc.WaitForCount("uecp", 302, -1, 30000));
        o.Stop();
        SetPortLogFactory(nullptr);
        const auto sent = logs.Sent();
        const auto reset = std::find_if(sent.begin(), sent.end(), [](const TimedPortLogs::Entry& e) {
            return e.bytes.size() > 8 && e.bytes[5] == 0x03 && e.bytes[8] == 0x02; // TA off
        });
        ASSERT_NE(reset, sent.end());
        ASSERT_NE(reset + 1, sent.end()) << "the reset went out after the last record";
        EXPECT_GE((reset + 1)->at - reset->at, std::chrono::milliseconds(kOutputPauseMs));
        ASSERT_TRUE(enc.WaitForCount("uecp", 302));
        std::size_t taFrames = 0;
        for (const auto& r : Good(enc))
            taFrames += peer::ParseUecp(r.bytes).mec() == 0x03 ? 1 : 0;
        EXPECT_EQ(taFrames, 2u);
        owned.clear();
        g_outputs[0] = nullptr;
    }
}
