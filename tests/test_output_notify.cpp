// An output's clock messages, TA time-out and TA/PTY notifications: the
// clock frame bytes and offset byte in several time zones, the due times,
// and the output against a simulated encoder with the feeds' notification
// port writing XML documents into a spool folder.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/clock_frame.h"
#include "engine/notification_port.h"
#include "engine/output.h"
#include "engine/settings.h"
#include "engine/ta_state_file.h"
#include "feeds/notify_feeds.h"
#include "feeds/qb17_pool.h"
#include "feeds/qb17_relay_pool.h"
#include "platform/clock.h"
#include "platform/tick.h"
#include "tests/support/encoder_outputs.h"
#include "tests/support/fake_clock.h"
#include "tests/support/hex_words.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tools/peer/wire.h"

namespace fs = std::filesystem;
using peer::Bytes;

namespace {

// TZ for one scope.
class Zone {
public:
    explicit Zone(const char* tz)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old, m_had = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

std::time_t Utc(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm);
}

Bytes Frame(const uint8_t* bytes, int length)
{
    return Bytes(bytes, bytes + std::max(length, 0));
}

} // namespace

// ---------------------------------------------------------------- pure pieces

TEST(ClockFrame, OffsetByteInEveryZone)
{
    struct Case {
        long east;
        int expected;
    } cases[] = {
        {7200, 0x04},   // central European summer time
        {3600, 0x02},   // central European time
        {-18000, 0x2A}, // five hours west, no daylight saving
        {-14400, 0x28}, // five hours west with daylight saving: four hours
        {19800, 0x0B},  // five and a half hours east
        {-12600, 0x27}, // three and a half hours west
        {0, 0x00},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalTimeOffsetByte(c.east), c.expected) << c.east;
}

TEST(ClockFrame, UecpFramesInTimeZones)
{
    struct Case {
        const char* tz;
        std::time_t now;
        bool utc;
        const char* fields; // year month day hour minute second hundredths offset
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2009, 7, 1, 12, 30, 5), true, "09 07 01 0C 1E 05 00 04"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2009, 1, 1, 12, 30, 5), true, "09 01 01 0C 1E 05 00 02"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2009, 7, 1, 23, 30, 5), false, "09 07 02 01 1E 05 00 00"},
        {"EST5EDT", Utc(2026, 1, 15, 3, 0, 0), true, "1A 01 0F 03 00 00 00 2A"},
        {"EST5EDT", Utc(2026, 7, 15, 3, 0, 0), true, "1A 07 0F 03 00 00 00 28"},
        {"EST5EDT", Utc(2026, 7, 15, 3, 0, 0), false, "1A 07 0E 17 00 00 00 00"},
        {"IST-5:30", Utc(2026, 12, 14, 20, 0, 59), true, "1A 0C 0E 14 00 3B 00 0B"},
        {"IST-5:30", Utc(2026, 12, 14, 20, 0, 59), false, "1A 0C 0F 01 1E 3B 00 00"},
    };
    for (const Case& c : cases) {
        Zone zone(c.tz);
        uint8_t out[kClockFrameUecp] = {};
        ASSERT_EQ(BuildClockFrame(c.now, c.utc, true, 0x0123, out), kClockFrameUecp);
        const Bytes expected = HexWords(std::string("FE 01 23 00 09 0D ") + c.fields + " 00 00 FF");
        EXPECT_EQ(Frame(out, kClockFrameUecp), expected) << c.tz << " utc " << c.utc;
    }
}

TEST(ClockFrame, DxaFrameOfTheExample)
{
    Zone zone("UTC0");
    uint8_t out[kClockFrameUecp] = {};
    ASSERT_EQ(BuildClockFrame(Utc(2009, 3, 7, 14, 5, 9), false, false, 0x0102, out), kClockFrameDxa);
    EXPECT_EQ(Frame(out, kClockFrameDxa), HexWords("FF 01 02 00 16 09 03 07 14 05 09 00 00 FF"));
}

TEST(ClockFrame, DueTimes)
{
    // Interval 10: at seconds 0, 10, 20 ... once each.
    EXPECT_TRUE(ClockDue(1000, 990, 10));
    EXPECT_FALSE(ClockDue(1000, 1000, 10));
    EXPECT_FALSE(ClockDue(1001, 1000, 10));
    EXPECT_FALSE(ClockDue(1000, 0, 0));
    EXPECT_EQ(NextClockSecond(1001, 1000, 10), 1010);
    EXPECT_EQ(NextClockSecond(1000, 990, 10), 1000);
    EXPECT_EQ(NextClockSecond(1000, 1000, 10), 1010);
    EXPECT_EQ(NextClockSecond(1059, 1000, 60), 1080);

    // Long waits end a second early; the last second is waited whole.
    EXPECT_EQ(WaitTowardsMs(60000), 59000);
    EXPECT_EQ(WaitTowardsMs(1001), 1);
    EXPECT_EQ(WaitTowardsMs(1000), 1000);
    EXPECT_EQ(WaitTowardsMs(3), 3);
    EXPECT_EQ(WaitTowardsMs(-5), 0);
}

TEST(ClockFrame, TaStartTakenOverFromAnEarlierRun)
{
    struct Case {
        int64_t onWall, nowWallMs, nowMonoMs, start;
    } cases[] = {
        {1000, 1010000, 500000, 490},     // on 10 s before this start
        {1000, 1010300, 500000, 490},     // on up to a second after onWall: rounded up, never early
        {1000, 1010300, 500400, 491},     //   likewise where the monotonic second is further on
        {1000, 5000000, 500000, -3500},   // long ago: due at once
        {1000, 5000300, 500000, -3500},   //   rounded up below 0 too
        {1000, 900000, 500000, 500},      // the wall clock was set back since: the full time-out from now
        {1000, 1500000, 500000, -1},      // never 0, which means "no TA start"
    };
    for (const Case& c : cases)
        EXPECT_EQ(TaRestoredStart(c.onWall, c.nowWallMs, c.nowMonoMs), c.start) << c.onWall << " " << c.nowWallMs;
}

TEST(TaStateFile, ReadsItsOwnLinesAndLeavesOutTheRest)
{
    const std::vector<TaStateEntry> entries{{"out_a", 1765713600, 5, 7, 3}, {"out b", 1, 0, 0, 1}};
    const std::string text = CTaStateFile::Format(entries);
    EXPECT_EQ(text, "out_a\t1765713600\t5\t7\t3\nout b\t1\t0\t0\t1\n");
    std::vector<TaStateBadLine> bad;
    EXPECT_EQ(CTaStateFile::Parse(text, &bad), entries);
    EXPECT_TRUE(bad.empty());
    const std::string damaged = "out_a\t1765713600\t5\t7\t3\n"
                                "\n"                          // empty: skipped, no fault
                                "out_c\t17657\t5\t7\n"        // a field short
                                "out_d\tnoon\t5\t7\t3\n"     // no number
                                "out_e\t1\t5\t7\t256\n"      // flags past a byte
                                "\t1\t5\t7\t3\n"             // no name
                                "out_f\t2\t1\t2\t3";          // no line end at the end of the file
    bad.clear();
    const auto read = CTaStateFile::Parse(damaged, &bad);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], entries[0]);
    EXPECT_EQ(read[1], (TaStateEntry{"out_f", 2, 1, 2, 3}));
    EXPECT_EQ(bad, (std::vector<TaStateBadLine>{{3, "out_c\t17657\t5\t7"},
                                                {4, "out_d\tnoon\t5\t7\t3"},
                                                {5, "out_e\t1\t5\t7\t256"},
                                                {6, "\t1\t5\t7\t3"}}));
}

// ---------------------------------------------------------------- against an encoder

namespace {

int CountOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A relay pool that records the switches (the QB17 devices' stand-in).
class RecordingRelays : public IRelayPool {
public:
    int Connect(const std::string& address, int port) override
    {
        Add("connect " + address + ":" + std::to_string(port));
        return 0;
    }
    void Release(const std::string& address, int port) override
    {
        Add("release " + address + ":" + std::to_string(port));
    }
    void SetOutput(const std::string& address, int port, int output, int on) override
    {
        Add("set " + address + ":" + std::to_string(port) + " " + std::to_string(output) + "=" + std::to_string(on));
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }
    std::vector<std::string> Sets()
    {
        std::vector<std::string> out;
        for (const std::string& c : Calls())
            if (c.rfind("set ", 0) == 0)
                out.push_back(c);
        return out;
    }

private:
    void Add(const std::string& call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

out_data* UecpRecord(int address, const Bytes& message)
{
    auto* r = new out_data;
    const Bytes frame = peer::BuildUecpUnstuffed(static_cast<uint16_t>(address), 0x77, message);
    std::copy(frame.begin(), frame.end(), r->frame.begin());
    r->length = static_cast<int>(frame.size());
    r->address = address;
    r->kind = 0;
    r->creationTick = platform::TickMs();
    return r;
}

struct SpoolDocument {
    std::string label;
    std::string action;
    std::string address;
    std::string ta, tp, pty;
};

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(app.path() / "log/output");
        fs::create_directories(app.path() / "log/event");
        fs::create_directories(Spool());
        g_keepOriginalAddr = 1;
        g_substZeroAddr = 0;
        g_maxQueue = 0;
        g_xmlOutput.Set(XmlOutputSettings{"urn:test", "", "urn:test:ta"});
        feeds.SetRelayPool(&relays);
        SetNotificationPort(&feeds);
    }
    void TearDown() override
    {
        for (auto& o : owned)
            o->Stop();
        for (auto& slot : g_outputs)
            slot = nullptr;
        owned.clear();
        SetNotificationPort(nullptr);
        g_xmlOutput.Set({});
    }
    fs::path Spool() const { return app.path() / "mq/127.0.0.1/private$/TA-Notify"; }
    COutputConfig Config(int port)
    {
        COutputConfig c;
        c.host = "127.0.0.1";
        c.port = port;
        c.address = 0x0041;
        c.readIgnoreAck = 0;
        c.logData = 1;
        c.toMsmq = 1;
        c.msmqHost = "127.0.0.1";
        c.msmqQueue = "TA-Notify";
        return c;
    }
    COutput& AddOutput(const COutputConfig& cfg)
    {
        owned.push_back(std::make_unique<COutput>());
        owned.back()->SetConfig(cfg, static_cast<int>(owned.size()) - 1);
        g_outputs[owned.size() - 1] = owned.back().get();
        return *owned.back();
    }
    // The documents in the spool, oldest first.
    std::vector<SpoolDocument> Documents()
    {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(Spool()))
            if (e.path().filename().string()[0] == 'm') // not a message still being written
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::vector<SpoolDocument> out;
        for (const fs::path& f : files) {
            std::ifstream in(f, std::ios::binary);
            const std::string bytes(std::istreambuf_iterator<char>(in), {});
            const std::size_t bodyAt = bytes.find("\n\n") + 2;
            SpoolDocument d;
            const std::size_t label = bytes.find("\nlabel=") + 7;
            d.label = bytes.substr(label, bytes.find('\n', label) - label);
            pugi::xml_document xml;
            EXPECT_TRUE(xml.load_buffer(bytes.data() + bodyAt, bytes.size() - bodyAt));
            const pugi::xml_node root = xml.child("m_rds:message");
            d.action = root.child("message_header").child_value("message_action");
            const pugi::xml_node body = root.child("UECPMessage");
            d.address = body.child("Address").child_value("UECPAddress");
            const pugi::xml_node command = body.child("Message").child("Command");
            d.ta = command.child("TA").child_value("TA");
            d.tp = command.child("TA").child_value("TP");
            d.pty = command.child_value("PTY");
            out.push_back(d);
        }
        return out;
    }
    std::string Logs(const std::string& extension)
    {
        std::string all;
        for (const auto& e : fs::directory_iterator(app.path() / "log/output"))
            if (e.path().extension() == extension) {
                std::ifstream in(e.path());
                all += std::string(std::istreambuf_iterator<char>(in), {});
            }
        return all;
    }
    static bool Connected(COutput& o) { return WaitUntil([&] { return o.IsConnected() != 0; }); }
    // A new output, started and connected, that has sent TA and TP on (DSN
    // 5, PSN 7) and had it acknowledged.
    COutput& StartWithTaOn(const COutputConfig& cfg)
    {
        COutput& o = AddOutput(cfg);
        o.Start();
        EXPECT_TRUE(Connected(o));
        o.Enqueue(UecpRecord(0x41, HexWords("03 05 07 03")), 0, 0);
        EXPECT_TRUE(WaitUntil([&] { return o.GetTaState() == 1; }));
        return o;
    }
    // Good UECP frames of one MEC the encoder read.
    static std::vector<peer::UecpFrame> Frames(const RecordBook& book, int mec)
    {
        std::vector<peer::UecpFrame> out;
        for (const auto& r : book.Records("uecp"))
            if (r.Ok() && peer::ParseUecp(r.bytes).mec() == mec)
                out.push_back(peer::ParseUecp(r.bytes));
        return out;
    }

    AppFolder app;
    RecordingRelays relays;
    CNotifyFeeds feeds;
    std::vector<std::unique_ptr<COutput>> owned;
};

} // namespace

TEST_F(NotifyTest, ClockMessageGoesBehindTheQueueHead)
{
    // 12:00:00 local: a second every interval divides.
    FakeClock clock(2026, 12, 14, 12, 0, 0);
    InProcessEncoders enc({peer::EncoderSpec{}, peer::EncoderSpec{}});
    ASSERT_TRUE(enc.ok());
    COutputConfig c = Config(enc.Port(0));
    c.toMsmq = 0;
    c.clockInterval = 10;
    c.clockUecp = 1;
    c.clockAddress = 0x0123;
    // The order is the point, not the answers: an answer late on a busy
    // machine must not renew the connection and drop the frames queued.
    c.readIgnoreAck = 1;
    COutput& o = AddOutput(c);
    for (int i = 1; i <= 3; ++i)
        o.Enqueue(UecpRecord(0x41, {0x02, 0x00, 0x00, static_cast<uint8_t>(i)}), 0, 0);
    o.Start();
    ASSERT_TRUE(enc.WaitForCount("uecp", 4, -1, 30000)) << Logs(".err"); // a connect and four frames, on a busy machine too
    std::vector<int> order;
    for (const auto& r : enc.Records("uecp", 0)) {
        const auto f = peer::ParseUecp(r.bytes);
        order.push_back(f.mec() == 0x0D ? 0 : f.message.back());
    }
    EXPECT_EQ(order, (std::vector<int>{1, 0, 2, 3}));
    const auto clocks = Frames(enc, 0x0D);
    ASSERT_EQ(clocks.size(), 1u);
    EXPECT_EQ(clocks[0].address, 0x0123);
    EXPECT_EQ(clocks[0].message, HexWords("0D 1A 0C 0E 0C 00 00 00 00"));

    // A DXA clock from a second output in the same second.
    COutputConfig d = Config(enc.Port(1));
    d.toMsmq = 0;
    d.clockInterval = 10;
    d.clockUecp = 0;
    d.clockAddress = 0x0102;
    COutput& o2 = AddOutput(d);
    o2.Start();
    ASSERT_TRUE(enc.WaitForCount("dxa", 1, 1));
    const Bytes dxa = enc.Records("dxa", 1)[0].bytes;
    ASSERT_GE(dxa.size(), 14u);
    EXPECT_EQ(Bytes(dxa.begin() + 4, dxa.begin() + 11), HexWords("16 26 12 14 12 00 00"));
}

TEST_F(NotifyTest, ClockMessagesAtIntervalSecondsOncePerSecond)
{
    Zone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    InProcessEncoders enc({peer::EncoderSpec{}});
    ASSERT_TRUE(enc.ok());
    COutputConfig c = Config(enc.Port(0));
    c.toMsmq = 0;
    c.clockInterval = 2;
    c.clockUecp = 1;
    c.clockUtc = 1;
    COutput& o = AddOutput(c);
    o.Start();
    // The idle output wakes for each even second, and for nothing else.
    ASSERT_TRUE(enc.WaitForCount("uecp", 3, -1, 20000));
    o.Stop();
    const auto records = enc.Records("uecp");
    std::vector<int64_t> seconds;
    for (const auto& r : records) {
        const auto f = peer::ParseUecp(r.bytes);
        ASSERT_EQ(f.mec(), 0x0D);
        const int second = f.message[6];
        EXPECT_EQ(second % 2, 0);
        // The frame's second is the second it was read in (UTC fields).
        const std::time_t read = static_cast<std::time_t>(r.timeUs / 1000000);
        std::tm utc{};
        gmtime_r(&read, &utc);
        // Read in the frame's second, or on a loaded machine the next.
        EXPECT_LE((utc.tm_sec - second + 60) % 60, 1) << "read " << r.timeUs;
        EXPECT_TRUE(f.message[8] == 0x02 || f.message[8] == 0x04);
        seconds.push_back(r.timeUs / 1000000);
    }
    for (std::size_t i = 1; i < seconds.size(); ++i)
        EXPECT_GT(seconds[i], seconds[i - 1]);
}

TEST_F(NotifyTest, TaTimeoutResetsTaKeepingTp)
{
    FakeClock clock(2026, 12, 14, 12, 0, 0);
    InProcessEncoders enc({peer::EncoderSpec{}});
    ASSERT_TRUE(enc.ok());
    COutputConfig c = Config(enc.Port(0));
    c.taResetSeconds = 30;
    // TA follows the frames as written: an answer late on a busy machine
    // would have the reset sent again (the time-out on every link, judged
    // or not, is tested with the links).
    c.readIgnoreAck = 1;
    COutput& o = AddOutput(c);
    o.Start();
    ASSERT_TRUE(Connected(o));
    o.Enqueue(UecpRecord(0x41, HexWords("03 05 07 03")), 0, 0); // TA and TP on, DSN 5, PSN 7
    ASSERT_TRUE(WaitUntil([&] { return o.GetTaState() == 1; }));
    EXPECT_NE(o.GetTaStartTime(), 0);

    // 30 seconds later: not yet. A frame makes the sender run its cycles.
    clock.Advance(30);
    o.Enqueue(UecpRecord(0x41, HexWords("02 00 00 41")), 0, 0);
    ASSERT_TRUE(enc.WaitForCount("uecp", 2));
    clock.Advance(1);
    o.Enqueue(UecpRecord(0x41, HexWords("02 00 00 42")), 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return o.GetTaState() == 0; }));
    EXPECT_EQ(o.GetTaStartTime(), 0);
    // TA is off once the reset is written; the encoder has it a moment later.
    ASSERT_TRUE(WaitUntil([&] { return Frames(enc, 0x03).size() >= 2; }));
    const auto ta = Frames(enc, 0x03);
    ASSERT_EQ(ta.size(), 2u);
    EXPECT_EQ(ta[1].message, HexWords("03 05 07 02")); // TA off, TP as before
    // Both PS frames and the reset arrive; whether the second PS or the reset
    // goes first depends on whether the frame or the reset's deadline wakes
    // the sender first.
    EXPECT_TRUE(enc.WaitForCount("uecp", 4));
    EXPECT_EQ(enc.Records("uecp").size(), 4u);
    EXPECT_NE(Logs(".info").find("TA active timeout. TA reset."), std::string::npos);
    // The reset tells the queue TA off, as a TA-off message would.
    ASSERT_TRUE(WaitUntil([&] { return Documents().size() == 2; }));
    const auto docs = Documents();
    EXPECT_EQ(docs[0].action, "START");
    EXPECT_EQ(docs[1].action, "STOP");
    EXPECT_EQ(docs[1].ta, "false");
    EXPECT_EQ(docs[1].tp, "true");
    // Reset and its answer are counted like any frame: TA on, two PS, the reset.
    EXPECT_TRUE(WaitUntil([&] { return o.GetCounters().out == 4 && o.GetCounters().in == 4; }))
        << o.GetCounters().out << " " << o.GetCounters().in;
}

// An encoder that takes TA on and refuses everything else: the reset is
// tried again calmly, not every second, and its refusal is said once.
TEST_F(NotifyTest, RefusedTaResetIsRetriedCalmly)
{
    FakeClock clock(2026, 12, 14, 12, 0, 0);
    peer::EncoderSpec spec;
    spec.options.ackCode = 5;
    spec.options.taOnCode = 0;
    InProcessEncoders enc({spec});
    ASSERT_TRUE(enc.ok());
    COutputConfig c = Config(enc.Port(0));
    c.toMsmq = 0;
    c.taResetSeconds = 10;
    COutput& o = AddOutput(c);
    o.Start();
    ASSERT_TRUE(Connected(o));
    o.Enqueue(UecpRecord(0x41, HexWords("03 00 00 03")), 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return o.GetTaState() == 1; }));
    // Retries are counted in whole seconds of the monotonic clock, which runs
    // on in this test: start just after a second begins, so that the cycles
    // below stay within the second of the first reset.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 - platform::MonotonicMs() % 1000 + 5));
    clock.Advance(11);
    o.Enqueue(UecpRecord(0x41, HexWords("02 00 00 41")), 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return Frames(enc, 0x03).size() == 2; })); // the first reset, refused
    // More cycles within the same second, each followed by idle steps: no
    // second reset.
    for (std::size_t i = 2; i <= 4; ++i) {
        o.Enqueue(UecpRecord(0x41, HexWords("02 00 00 41")), 0, 0);
        ASSERT_TRUE(WaitUntil([&] { return Frames(enc, 0x02).size() == i; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(Frames(enc, 0x03).size(), 2u);
    EXPECT_EQ(o.GetTaState(), 1);
    // The next second: no try yet.
    clock.Advance(1);
    o.Enqueue(UecpRecord(0x41, HexWords("02 00 00 41")), 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return Frames(enc, 0x02).size() == 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Frames(enc, 0x03).size(), 2u);
    // After the calm pause: one more try.
    clock.Advance(CTaWatch::kRefusedRetrySeconds);
    o.Enqueue(UecpRecord(0x41, HexWords("02 00 00 41")), 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return Frames(enc, 0x03).size() == 3; }));
    EXPECT_EQ(o.GetTaState(), 1);
    EXPECT_EQ(Frames(enc, 0x03)[2].message, HexWords("03 00 00 02"));
    EXPECT_EQ(Frames(enc, 0x03)[2].address, 0x0000);
    const std::string errors = Logs(".err");
    EXPECT_EQ(CountOf(errors, "TA reset refused by the encoder (code 5)"), 1) << errors;
    EXPECT_EQ(CountOf(Logs(".info"), "TA active timeout. TA reset."), 1);
}

// The TA reset times its seconds on the monotonic clock: a step of the wall
// clock right after TA went on neither holds it back nor brings it early.
TEST_F(NotifyTest, TaResetOnTimeWhenTheWallClockSteps)
{
    FakeClock clock(2026, 12, 14, 12, 0, 0);
    for (const int step : {-3600, 3600, -1}) {
        SCOPED_TRACE(step);
        InProcessEncoders enc({peer::EncoderSpec{}});
        ASSERT_TRUE(enc.ok());
        COutputConfig c = Config(enc.Port(0));
        c.toMsmq = 0;
        c.taResetSeconds = 2;
        COutput& o = StartWithTaOn(c);
        ASSERT_EQ(o.GetTaState(), 1);
        clock.Step(step);
        ASSERT_TRUE(WaitUntil([&] { return Frames(enc, 0x03).size() == 2; }, 8000));
        const auto records = enc.Records("uecp");
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(peer::ParseUecp(records[1].bytes).message, HexWords("03 05 07 02"));
        // More than the 2 s time-out after TA on, within the second after it.
        const int64_t afterMs = (records[1].timeUs - records[0].timeUs) / 1000;
        EXPECT_GT(afterMs, 2000);
        EXPECT_LT(afterMs, 3500);
        o.Stop();
    }
}

namespace {

std::string TaStateText(const AppFolder& app)
{
    std::ifstream in(app.path() / "ta_state.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// A server that stops while TA is on: the next start resets TA when the
// time-out, counted from TA on, runs out, or at once on its first connection
// when that moment has passed while the server was down. Each run is an
// output object of its own; the state file carries TA across.
TEST_F(NotifyTest, TaLeftOnIsResetAfterARestart)
{
    struct Case {
        const char* name;
        int timeout;
        int downMs;
        int64_t minAfterOnMs, maxAfterOnMs; // the reset, after the TA-on frame
    } cases[] = {
        // The file keeps whole seconds: the reset may come up to a second
        // later than within one run, never earlier.
        {"time-out runs out after the start", 3, 1000, 3000, 5500},
        {"time-out ran out while down", 1, 2500, 2500, 3800},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        InProcessEncoders enc({peer::EncoderSpec{}});
        ASSERT_TRUE(enc.ok());
        COutputConfig c = Config(enc.Port(0));
        c.toMsmq = 0;
        c.name = "out_ta";
        c.taResetSeconds = k.timeout;
        COutput& first = StartWithTaOn(c);
        ASSERT_EQ(first.GetTaState(), 1);
        std::string saved; // written right after the state changed
        ASSERT_TRUE(WaitUntil([&] { return !(saved = TaStateText(app)).empty(); }));
        EXPECT_TRUE(saved.starts_with("out_ta\t")) << saved;
        EXPECT_TRUE(saved.ends_with("\t5\t7\t3\n")) << saved;
        first.Stop();
        EXPECT_EQ(TaStateText(app), saved) << "a stop keeps what is on";
        std::this_thread::sleep_for(std::chrono::milliseconds(k.downMs));

        COutput& second = AddOutput(c);
        const int64_t startUs = peer::RealtimeUs();
        second.Start();
        ASSERT_TRUE(WaitUntil([&] { return Frames(enc, 0x03).size() == 2; }, 8000));
        const auto records = enc.Records("uecp");
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(peer::ParseUecp(records[1].bytes).message, HexWords("03 05 07 02")); // TA off, TP kept
        const int64_t afterOnMs = (records[1].timeUs - records[0].timeUs) / 1000;
        EXPECT_GE(afterOnMs, k.minAfterOnMs);
        EXPECT_LT(afterOnMs, k.maxAfterOnMs);
        EXPECT_GT(records[1].timeUs, startUs);
        ASSERT_TRUE(WaitUntil([&] { return second.GetTaState() == 0; }));
        EXPECT_TRUE(WaitUntil([&] { return TaStateText(app).empty(); })) << TaStateText(app);
        const std::string info = Logs(".info");
        EXPECT_NE(info.find("(before the start): reset after " + std::to_string(k.timeout) + " s from then."),
                  std::string::npos)
            << info;
        second.Stop();
        fs::remove(app.path() / "ta_state.txt");
        for (auto& e : fs::directory_iterator(app.path() / "log/output"))
            fs::remove(e.path());
    }
}

// A state file that cannot be written is said once in the event log.
TEST_F(NotifyTest, TaStateThatCannotBeKeptIsSaid)
{
    fs::create_directories(app.path() / "ta_state.txt"); // a folder where the file belongs
    InProcessEncoders enc({peer::EncoderSpec{}});
    ASSERT_TRUE(enc.ok());
    COutputConfig c = Config(enc.Port(0));
    c.toMsmq = 0;
    c.name = "out_ta";
    c.taResetSeconds = 30;
    ASSERT_EQ(StartWithTaOn(c).GetTaState(), 1);
    auto events = [&] { return app.Read("log/event/current_event.log"); };
    EXPECT_TRUE(WaitUntil([&] {
        return events().find("ta_state.txt' (Is a directory). A restart would not reset a TA that is on.") !=
               std::string::npos;
    })) << events();
    // Nor can it be read: said with its reason.
    EXPECT_NE(events().find("ta_state.txt' cannot be read (Is a directory)"), std::string::npos) << events();
}

TEST_F(NotifyTest, PtyAlarmNotifiesOnItsChangesOnly)
{
    InProcessEncoders enc({peer::EncoderSpec{}});
    ASSERT_TRUE(enc.ok());
    COutputConfig c = Config(enc.Port(0));
    c.ptyToQb17 = 1;
    c.ptyDeviceAddress1 = "127.0.0.5";
    c.ptyDevicePort1 = 7005;
    c.ptyDeviceAddress2 = "0.0.0.0"; // not configured
    c.ptyDeviceOutput = 3;
    // Which changes notify is the point, not the answers: an answer late on
    // a busy machine must not renew the connection and drop the frames
    // queued. The PTY then follows the frames as written.
    c.readIgnoreAck = 1;
    COutput& o = AddOutput(c);
    o.Start();
    ASSERT_TRUE(Connected(o));
    for (int pty : {31, 31, 5})
        o.Enqueue(UecpRecord(0x0042, {0x07, 0x01, 0x02, static_cast<uint8_t>(pty)}), 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return Documents().size() == 2 && o.GetCounters().in == 3; })) << Logs(".err");
    EXPECT_EQ(o.GetPtyState(), 5);
    const auto docs = Documents();
    EXPECT_EQ(docs[0].label, "ZELK PTY Log");
    EXPECT_EQ(docs[0].pty, "31");
    EXPECT_EQ(docs[0].address, "0042");
    EXPECT_EQ(docs[0].action, "CREATE");
    EXPECT_EQ(docs[1].pty, "5");
    EXPECT_EQ(relays.Sets(), (std::vector<std::string>{"set 127.0.0.5:7005 3=1", "set 127.0.0.5:7005 3=0"}));
    EXPECT_EQ(o.GetNotifyLinkState(3), kNotifyNotConfigured);
    o.Stop();
    EXPECT_EQ(relays.Calls().back(), "release 127.0.0.5:7005");
}

TEST_F(NotifyTest, EveryTaMessageNotifiesEvenWithoutAChange)
{
    InProcessEncoders enc({peer::EncoderSpec{}});
    ASSERT_TRUE(enc.ok());
    COutputConfig c = Config(enc.Port(0));
    c.taToQb17 = 1;
    c.taDeviceAddress1 = "127.0.0.6";
    c.taDevicePort1 = 7006;
    c.taDeviceAddress2 = "127.0.0.7";
    c.taDevicePort2 = 7007;
    c.taDeviceOutput = 2;
    // The notifications are the point, not the answers: an answer late on a
    // busy machine must not renew the connection and drop the frames queued.
    // TA then follows the frames as written.
    c.readIgnoreAck = 1;
    COutput& o = AddOutput(c);
    o.Start();
    ASSERT_TRUE(Connected(o));
    o.Enqueue(UecpRecord(0x41, HexWords("03 00 00 02")), 0, 0); // TA off while already off, TP on
    o.Enqueue(UecpRecord(0x41, HexWords("03 00 00 03")), 0, 0); // TA on
    ASSERT_TRUE(WaitUntil([&] { return Documents().size() == 2; }));
    const auto docs = Documents();
    EXPECT_EQ(docs[0].label, "ZELK TA Log");
    EXPECT_EQ(docs[0].action, "STOP");
    EXPECT_EQ(docs[0].ta, "false");
    EXPECT_EQ(docs[0].tp, "true");
    EXPECT_EQ(docs[1].action, "START");
    EXPECT_EQ(docs[1].address, "0041");
    EXPECT_EQ(relays.Sets(), (std::vector<std::string>{"set 127.0.0.6:7006 2=0", "set 127.0.0.7:7007 2=0",
                                                       "set 127.0.0.6:7006 2=1", "set 127.0.0.7:7007 2=1"}));
    EXPECT_EQ(o.GetTaState(), 1);
}

namespace {

// One simulated QB17 device (sim_qb17) whose control lines are applied once
// their "control" record is back.
class RelayDevice : public PeerProcess {
public:
    RelayDevice() : PeerProcess("sim_qb17", {"--quiet-polls", "127.0.0.8"}) { ready = WaitReady(); }
    void Control(const std::string& line)
    {
        WriteStdin(line + "\n");
        ASSERT_TRUE(WaitForCount("control", ++m_controls)) << line;
    }
    // The relay values the device was set to, in order ("03:01").
    std::vector<std::string> Relays() const
    {
        std::vector<std::string> out;
        for (const auto& r : Records("uecp"))
            if (!r.Extra("relay").empty())
                out.push_back(r.Extra("relay"));
        return out;
    }
    bool ready = false;

private:
    std::size_t m_controls = 0;
};

// An output switching TA relay 3 of that device through the real QB17 pool.
class TaRelayTest : public NotifyTest {
protected:
    void SetUp() override
    {
        NotifyTest::SetUp();
        feeds.SetRelayPool(&relayPool);
        ASSERT_TRUE(device.ready);
        ASSERT_TRUE(enc.ok());
    }
    void TearDown() override
    {
        NotifyTest::TearDown();
        feeds.SetRelayPool(nullptr);
    }
    COutput& StartOutput()
    {
        COutputConfig c = Config(enc.Port(0));
        c.toMsmq = 0;
        c.taToQb17 = 1;
        c.taDeviceAddress1 = device.At(0).host;
        c.taDevicePort1 = device.Port(0);
        c.taDeviceAddress2 = "0.0.0.0";
        c.taDeviceOutput = 3;
        COutput& o = AddOutput(c);
        o.Start();
        EXPECT_TRUE(Connected(o));
        return o;
    }
    std::string Events() const { return app.Read("log/event/current_event.log"); }
    // Event lines about the device that go on with what.
    int Lines(const std::string& what) const
    {
        const std::string where = device.At(0).host + ":" + std::to_string(device.Port(0));
        return CountOf(Events(), "QB17 relay device " + where + what);
    }
    bool WaitForLine(const std::string& what, int timeoutMs = 10000) const
    {
        return WaitUntil([&] { return Lines(what) == 1; }, timeoutMs);
    }
    bool WaitForRelays(const std::vector<std::string>& values) const
    {
        return WaitUntil([&] { return device.Relays() == values; });
    }
    void SetTa(COutput& o, bool on)
    {
        o.Enqueue(UecpRecord(0x41, HexWords(on ? "03 00 00 03" : "03 00 00 02")), 0, 0);
        ASSERT_TRUE(WaitUntil([&] { return o.GetTaState() == (on ? 1 : 0); }));
    }

    RelayDevice device;
    InProcessEncoders enc{{peer::EncoderSpec{}}};
    CQB17Pool pool;
    CQB17RelayPool relayPool{pool};
};

} // namespace

// A TA relay device gone while the output runs (and already gone when it
// starts) is connected again once it is back, and its relay then shows the
// output's TA state as it is now; the event log has one line per outage
// and one when it ends.
TEST_F(TaRelayTest, DeviceGoneIsConnectedAgainAndSetToTheCurrentTaState)
{
    device.Control("down 0");
    COutput& o = StartOutput();
    ASSERT_TRUE(WaitForLine(" cannot be connected")) << Events();

    // TA on while the device is away; it is set when the device is back.
    SetTa(o, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * CQB17RelayPool::kRetryMs));
    device.Control("up 0");
    ASSERT_TRUE(WaitForRelays({"03:01"})) << testing::PrintToString(device.Relays());
    EXPECT_TRUE(WaitForLine(" connected again; relays set again: 3 on.")) << Events();
    EXPECT_EQ(Lines(" cannot be connected"), 1); // not one per retry

    // Gone again: TA goes off meanwhile; back, the relay goes off.
    device.Control("down 0");
    ASSERT_TRUE(WaitForLine(" lost")) << Events();
    SetTa(o, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * CQB17RelayPool::kRetryMs));
    device.Control("up 0");
    ASSERT_TRUE(WaitForRelays({"03:01", "03:00"})) << testing::PrintToString(device.Relays());
    EXPECT_TRUE(WaitForLine(" connected again; relays set again: 3 off.")) << Events();
    EXPECT_EQ(Lines(" lost"), 1);
    // Connected for the relays alone: the pool holds one use of the device.
    EXPECT_EQ(pool.GetUseCount(device.At(0).host, device.Port(0)), 1);
    o.Stop();
    // A resend the keeper has not quite finished gives the use back when it ends.
    EXPECT_TRUE(WaitUntil([&] { return pool.GetUseCount(device.At(0).host, device.Port(0)) == 0; }));
    EXPECT_EQ(pool.IsConnected(device.At(0).host, device.Port(0)), 0);
}

// A device that stays connected but falls silent is dropped after the
// silence limit and connected again, with one line for the whole outage;
// once it answers, its relay shows the TA state of now.
TEST_F(TaRelayTest, DeviceSilentIsConnectedAgainWhenItAnswers)
{
    COutput& o = StartOutput();
    SetTa(o, true);
    ASSERT_TRUE(WaitForRelays({"03:01"})) << testing::PrintToString(device.Relays());

    device.Control("silent 0 1");
    ASSERT_TRUE(WaitForLine(" lost")) << Events();
    SetTa(o, false);
    // Dropped again and again while it stays silent: still one line.
    const int cycles = CQB17Client::kReportSilenceMs + 2 * CQB17RelayPool::kRetryMs;
    std::this_thread::sleep_for(std::chrono::milliseconds(cycles));
    EXPECT_EQ(Lines(""), 1) << Events();
    device.Control("silent 0 0");
    EXPECT_TRUE(WaitForLine(" connected again; relays set again: 3 off.")) << Events();
    const std::vector<std::string> relays = device.Relays();
    ASSERT_FALSE(relays.empty());
    EXPECT_EQ(relays.back(), "03:00");
    o.Stop();
}

namespace {

// Outputs on every kind of link, all idle, without clock messages: only the
// TA time-out may wake their senders.
class TaTimeoutOnEveryLink : public ::testing::Test, protected EncoderOutputs {
protected:
    void SetUp() override
    {
        fs::create_directories(app.path() / "log/output");
        fs::create_directories(app.path() / "log/event");
        g_keepOriginalAddr = 1;
        g_substZeroAddr = 0;
        g_maxQueue = 0;
    }
    void TearDown() override { StopOutputs(); }
    AppFolder app;
};

} // namespace

TEST_F(TaTimeoutOnEveryLink, IdleOutputResetsTaOnTime)
{
    struct Case {
        const char* name;
        peer::Transport transport;
        int udp;
        int unidirectional;
        int readIgnoreAck;
        peer::AnswerMode mode;
    };
    const Case cases[] = {
        {"tcp", peer::Transport::Tcp, 0, 0, 0, peer::AnswerMode::Ack},
        {"tcp one-way", peer::Transport::Tcp, 0, 1, 0, peer::AnswerMode::Ack},
        {"udp", peer::Transport::Udp, 1, 0, 0, peer::AnswerMode::Ack},
        {"serial", peer::Transport::Pty, 0, 0, 0, peer::AnswerMode::Ack},
        {"serial one-way", peer::Transport::Pty, 0, 1, 0, peer::AnswerMode::Ack},
        // "Read but ignore ACK": TA follows the frames as written, whatever
        // the encoder answers.
        {"tcp, line 40 = 1", peer::Transport::Tcp, 0, 0, 1, peer::AnswerMode::Ack},
        {"tcp, line 40 = 1, silent encoder", peer::Transport::Tcp, 0, 0, 1, peer::AnswerMode::Silent},
        {"tcp one-way, line 40 = 1", peer::Transport::Tcp, 0, 1, 1, peer::AnswerMode::Ack},
        {"udp, line 40 = 1", peer::Transport::Udp, 1, 0, 1, peer::AnswerMode::Ack},
        {"serial, line 40 = 1", peer::Transport::Pty, 0, 0, 1, peer::AnswerMode::Ack},
    };
    std::vector<peer::EncoderSpec> specs;
    for (const Case& c : cases) {
        specs.push_back(EncoderSpecs({c.transport}).front());
        specs.back().options.mode = c.mode;
    }
    StartEncoderOutputs(specs, [&](std::size_t i, COutputConfig& cfg) {
        cfg.udp = cases[i].udp;
        cfg.unidirectional = cases[i].unidirectional;
        cfg.readIgnoreAck = cases[i].readIgnoreAck;
        cfg.clockInterval = 0;
        cfg.taResetSeconds = 1;
        cfg.logData = 1;
    });
    ASSERT_FALSE(HasFatalFailure());
    for (auto& o : outputs)
        o->Enqueue(UecpRecord(0x41, HexWords("03 05 07 03")), 0, 0); // TA and TP on
    for (std::size_t i = 0; i < outputs.size(); ++i)
        ASSERT_TRUE(WaitUntil([&] { return outputs[i]->GetTaState() == 1; })) << cases[i].name;
    // Nothing else is queued: the reset comes from the sender's own deadline,
    // one to two seconds after the TA-on message.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(encoders->WaitForCount("uecp", 2, static_cast<int>(i)));
        ASSERT_TRUE(WaitUntil([&] { return outputs[i]->GetTaStartTime() == 0 && outputs[i]->GetTaState() == 0; }));
        const auto records = encoders->Records("uecp", static_cast<int>(i));
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(peer::ParseUecp(records[0].bytes).message, HexWords("03 05 07 03"));
        EXPECT_EQ(peer::ParseUecp(records[1].bytes).message, HexWords("03 05 07 02")); // TA off, TP kept
        // The reset goes outside the queue and counts like any frame sent.
        EXPECT_EQ(outputs[i]->GetCounters().out, 2);
    }
}

// With "Read but ignore ACK" on a two-way TCP link the answer is read but
// never judged: TA and PTY follow the frames as written and notify as on a
// one-way link, whether the encoder acknowledges, refuses or says nothing.
TEST_F(NotifyTest, ReadButIgnoreAckFollowsTheFramesAsWritten)
{
    struct Case {
        const char* name;
        peer::AnswerMode mode;
        uint8_t ackCode;
    } cases[] = {{"acknowledging", peer::AnswerMode::Ack, 0},
                 {"refusing", peer::AnswerMode::Ack, 5},
                 {"silent", peer::AnswerMode::Silent, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        peer::EncoderSpec spec;
        spec.options.mode = k.mode;
        spec.options.ackCode = k.ackCode;
        InProcessEncoders enc({spec});
        ASSERT_TRUE(enc.ok());
        COutputConfig c = Config(enc.Port(0));
        c.readIgnoreAck = 1;
        c.taResetSeconds = 30;
        c.taToQb17 = 1;
        c.taDeviceAddress1 = "127.0.0.6";
        c.taDevicePort1 = 7006;
        c.taDeviceAddress2 = "0.0.0.0";
        COutput& o = AddOutput(c);
        o.Start();
        ASSERT_TRUE(Connected(o));
        o.Enqueue(UecpRecord(0x41, HexWords("03 00 00 03")), 0, 0);
        o.Enqueue(UecpRecord(0x41, HexWords("07 00 00 1F")), 0, 0);
        ASSERT_TRUE(enc.WaitForCount("uecp", 2));
        ASSERT_TRUE(WaitUntil([&] { return o.GetTaState() == 1 && o.GetPtyState() == 31; }));
        EXPECT_NE(o.GetTaStartTime(), 0); // the time-out runs
        ASSERT_TRUE(WaitUntil([&] { return Documents().size() == 2; }));
        EXPECT_EQ(Documents()[0].label, "ZELK TA Log");
        EXPECT_EQ(Documents()[1].label, "ZELK PTY Log");
        EXPECT_EQ(relays.Sets(), (std::vector<std::string>{"set 127.0.0.6:7006 0=1"}));
        EXPECT_EQ(o.GetCounters().reconnects, 0);
        o.Stop();
        owned.clear();
        g_outputs[0] = nullptr;
        fs::remove_all(Spool());
        fs::create_directories(Spool());
        relays.Clear();
    }
}

TEST_F(NotifyTest, QueueFailuresAreLoggedAndCounted)
{
    InProcessEncoders enc({peer::EncoderSpec{}, peer::EncoderSpec{}});
    ASSERT_TRUE(enc.ok());
    // A queue name that would leave the spool: refused at the start.
    COutputConfig bad = Config(enc.Port(0));
    bad.msmqQueue = "../../../escape";
    COutput& o1 = AddOutput(bad);
    // A queue whose folder does not exist: each send fails.
    COutputConfig missing = Config(enc.Port(1));
    missing.msmqQueue = "missing";
    COutput& o2 = AddOutput(missing);
    o1.Start();
    o2.Start();
    ASSERT_TRUE(Connected(o1));
    ASSERT_TRUE(Connected(o2));
    EXPECT_EQ(o1.GetNotifyLinkState(4), kNotifyFailed);
    EXPECT_EQ(o1.GetNotifyFailures(), 1);
    for (COutput* o : {&o1, &o2})
        o->Enqueue(UecpRecord(0x41, HexWords("03 00 00 03")), 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return o2.GetNotifyFailures() == 1 && o1.GetTaState() == 1; }));
    EXPECT_EQ(o1.GetNotifyFailures(), 1);
    const std::string errors = Logs(".err");
    EXPECT_NE(errors.find("Message queue host '127.0.0.1' and queue '../../../escape' must be single names"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Cannot send 'ZELK TA Log' to the message queue 'DIRECT=TCP:127.0.0.1\\PRIVATE$\\missing': "
                          "queue not found (code 2)."),
              std::string::npos)
        << errors;
    EXPECT_FALSE(fs::exists(app.path() / "escape"));
    EXPECT_TRUE(Documents().empty());
}

TEST_F(NotifyTest, WithoutARelayPoolDevicesAreLeftOut)
{
    feeds.SetRelayPool(nullptr);
    InProcessEncoders enc({peer::EncoderSpec{}});
    ASSERT_TRUE(enc.ok());
    COutputConfig c = Config(enc.Port(0));
    c.taToQb17 = 1;
    c.taDeviceAddress1 = "127.0.0.6";
    c.taDeviceAddress2 = "0.0.0.0";
    COutput& o = AddOutput(c);
    o.Start();
    ASSERT_TRUE(Connected(o));
    EXPECT_EQ(o.GetNotifyLinkState(0), kNotifyFailed);
    EXPECT_EQ(o.GetNotifyLinkState(1), kNotifyNotConfigured);
    o.Enqueue(UecpRecord(0x41, HexWords("03 00 00 03")), 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return Documents().size() == 1; })); // the queue still hears of it
    std::string events;
    for (const auto& e : fs::directory_iterator(app.path() / "log/event")) {
        std::ifstream in(e.path());
        events += std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(events.find("QB17 relay notifications are not available"), std::string::npos) << events;
}
