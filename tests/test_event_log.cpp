#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include "engine/util/app_path.h"
#include "engine/clock_step_watch.h"
#include "engine/event_log.h"
#include "engine/log_health.h"
#include "engine/settings.h"
#include "engine/trap_sender.h"
#include "engine/util/text_format.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/look_up_gate.h"
#include "tests/support/trap_receiver.h"
#include "tests/support/trap_settings.h"
#include "tests/support/unwritable.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override { CAppPath::Instance().MakePath("log/event/"); }
    std::string Current() const { return app.Read("log/event/current_event.log"); }
    bool Exists(const std::string& rel) const { return fs::exists(app.path() / rel); }

    AppFolder app;
    FakeClock clock{2009, 12, 24, 14, 5, 9};
    TrapSettings traps{0, "127.0.0.1", 162, "", 162};
    CEventLog log;
};

struct LineCase {
    const char* name;
    std::function<void(CEventLog&)> call;
    const char* line; // after the time stamp; "" for none
};

TEST_F(EventLogTest, EveryEventWritesItsLine)
{
    const LineCase cases[] = {
        {"start", [](CEventLog& l) { l.LogStartStop(0); }, "ZELK_START\n"},
        {"stop", [](CEventLog& l) { l.LogStartStop(1); }, ""},
        {"li regional", [](CEventLog& l) { l.LogLiState(7, 0x1a2b, 1); },
         "State Changed to 'Regional' for - PSN:007,LI:1a2b\n"},
        {"li national", [](CEventLog& l) { l.LogLiState(12, 0x20, 0); },
         "State Changed to 'National' for - PSN:012,LI:0020\n"},
        {"mode regional", [](CEventLog& l) { l.LogLiMode(1); }, "Switched to 'Regional Mode'\n"},
        {"mode national", [](CEventLog& l) { l.LogLiMode(0); }, "Switched to 'National Mode'\n"},
        {"ta trap", [](CEventLog& l) { l.TrapTaChange("8000", "Studio", 3, 1, 2); }, ""},
        {"pty trap", [](CEventLog& l) { l.TrapPtyChange("8000", "Studio", 5, 1, 2); }, ""},
        {"pty uecp", [](CEventLog& l) { l.LogPtyChange("10.0.0.5:6666", "Enc", 9, 0, 0x41, 1, 2); },
         "PTY_CHANGE\t10.0.0.5:6666 (Enc) UECP,0041,PTY:09,DSN:001,PSN:002.\n"},
        {"pty dxa", [](CEventLog& l) { l.LogPtyChange("COM3", "Enc", 31, 1, 0xabc, 0, 255); },
         "PTY_CHANGE\tCOM3 (Enc) DXA,0ABC,PTY:31,DSN:000,PSN:255.\n"},
        {"switch", [](CEventLog& l) { l.LogPortSwitch("8000", "Main", "8001", "Backup"); },
         "PORT_SWITCH\tSwitched input from 8000 ( Main ) to 8001 ( Backup ).\n"},
        {"overflow", [](CEventLog& l) { l.LogQueueOverflow("10.0.0.5:6666", "Enc", 500); },
         "QUEUE_OVERFLOW\tOutput 10.0.0.5:6666 (Enc) reached queue limit (500).\n"},
        {"timeout", [](CEventLog& l) { l.LogInputTimeout("COM2", "In", 30); },
         "INPUT_TIMEOUT\tInput COM2 (In) reached timeout (30s).\n"},
        {"clock step", [](CEventLog& l) { l.LogClockStep(-3600250); },
         "CLOCK_STEP\tSystem clock stepped back by 3600.250 s. Time-outs and switch-overs keep their time.\n"},
    };
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(log);
        if (*c.line)
            expected += std::string("14:05:09\t") + c.line;
        EXPECT_EQ(Current(), expected);
    }
}

TEST(ClockStepWatch, StepsBetweenTwoLooks)
{
    struct Look {
        int64_t wallMs, monotonicMs, step;
    } looks[] = {
        {100000, 5000, 0},           // the first look starts the watch
        {101000, 6000, 0},           // both moved a second
        {101999, 6000, 0},           // 999 ms apart: slewing, no step
        {98399, 7000, -4600},        // set back
        {99400, 8000, 0},            // runs on from there
        {3699400, 8500, 3599500},    // set forward an hour
        {3700400, 9500, 0},
        {3700400, 10500, -1000},     // a second lost: a step
    };
    CClockStepWatch watch;
    for (const Look& l : looks)
        EXPECT_EQ(watch.Look(l.wallMs, l.monotonicMs), l.step) << l.wallMs;
}

TEST_F(EventLogTest, MidnightWhileRunningMovesTheFileToTheDayThatEnded)
{
    clock.Set(2009, 12, 24, 23, 59, 58);
    log.LogLiMode(1);
    clock.Set(2009, 12, 25, 0, 0, 1);
    log.LogLiMode(0);
    EXPECT_EQ(app.Read("log/event/24.12.2009.log"), "23:59:58\tSwitched to 'Regional Mode'\n");
    EXPECT_EQ(Current(), "00:00:01\tSwitched to 'National Mode'\n");
    // Further events of the same day stay in the current file.
    clock.Set(2009, 12, 25, 8, 0, 0);
    log.LogStartStop(0);
    EXPECT_EQ(Current(), "00:00:01\tSwitched to 'National Mode'\n08:00:00\tZELK_START\n");
    EXPECT_FALSE(Exists("log/event/25.12.2009.log"));
}

// A current file left by an earlier run: one last written on an earlier day
// goes under that day's name before the first line of the new run (after
// the lines of a file of that name, when there is one); one of today is
// continued.
TEST_F(EventLogTest, AtStartAFileOfAnEarlierDayIsMovedUnderItsDay)
{
    struct Case {
        const char* name;
        int writtenDay;          // day of December 2009 the file was last written
        const char* existing;    // 25.12.2009.log before the start; null: none
        const char* dayFile;     // 25.12.2009.log after the first event; null: none
        const char* current;     // current_event.log after the first event
    } cases[] = {
        {"earlier day", 25, nullptr, "23:50:00\tZELK_START\n", "09:00:00\tZELK_START\n"},
        {"earlier day, its file exists", 25, "10:00:00\tZELK_START\n",
         "10:00:00\tZELK_START\n23:50:00\tZELK_START\n", "09:00:00\tZELK_START\n"},
        {"same day", 26, nullptr, nullptr, "23:50:00\tZELK_START\n09:00:00\tZELK_START\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(app.path() / "log/event");
        app.Write("log/event/current_event.log", "23:50:00\tZELK_START\n");
        if (c.existing)
            app.Write("log/event/25.12.2009.log", c.existing);
        const std::time_t written = FakeClock::LocalToTime(2009, 12, c.writtenDay, c.writtenDay == 26 ? 8 : 23, 50, 0);
        const timeval times[2] = {{written, 0}, {written, 0}};
        ASSERT_EQ(::utimes((app / "log/event/current_event.log").c_str(), times), 0);
        clock.Set(2009, 12, 26, 9, 0, 0);
        CEventLog started; // a new run
        started.LogStartStop(0);
        EXPECT_EQ(Current(), c.current);
        if (c.dayFile)
            EXPECT_EQ(app.Read("log/event/25.12.2009.log"), c.dayFile);
        else
            EXPECT_FALSE(Exists("log/event/25.12.2009.log"));
        EXPECT_FALSE(Exists("log/event/26.12.2009.log"));
        // Later events of the run stay in the current file.
        started.LogLiMode(1);
        EXPECT_EQ(Current(), std::string(c.current) + "09:00:00\tSwitched to 'Regional Mode'\n");
    }
}

// A clock set back over midnight brings back a day whose file exists: the
// lines of that day are added to its file, never left in the current file
// beside the lines of the next day, and an existing file is never replaced.
TEST_F(EventLogTest, ADayThatComesBackIsAddedToTheEndOfItsFile)
{
    app.Write("log/event/24.12.2009.log", "kept\n");
    clock.Set(2009, 12, 24, 23, 59, 58);
    log.LogLiMode(1);
    clock.Set(2009, 12, 25, 0, 0, 2);
    log.LogLiMode(0);
    EXPECT_EQ(app.Read("log/event/24.12.2009.log"), "kept\n23:59:58\tSwitched to 'Regional Mode'\n");
    // A time server sets the clock back over midnight, and time runs on.
    clock.Set(2009, 12, 24, 23, 59, 59);
    log.LogClockStep(-3000);
    clock.Set(2009, 12, 25, 0, 0, 3);
    log.LogLiMode(1);
    clock.Set(2009, 12, 26, 0, 0, 1);
    log.LogLiMode(0);
    EXPECT_EQ(app.Read("log/event/24.12.2009.log"),
              "kept\n23:59:58\tSwitched to 'Regional Mode'\n23:59:59\tCLOCK_STEP\tSystem clock stepped back by "
              "3.000 s. Time-outs and switch-overs keep their time.\n");
    EXPECT_EQ(app.Read("log/event/25.12.2009.log"),
              "00:00:02\tSwitched to 'National Mode'\n00:00:03\tSwitched to 'Regional Mode'\n");
    EXPECT_EQ(Current(), "00:00:01\tSwitched to 'National Mode'\n");
    EXPECT_FALSE(g_logHealth.IsFailing());
}

// A day's file that cannot take the lines (here a folder of its name) leaves
// them in the current file, says so, and the move is tried again at each
// event; until it works, the next day's lines stay apart from them, so each
// day's lines end in the file of their own day.
TEST_F(EventLogTest, ADayFileThatCannotTakeTheLinesIsSaidAndTriedAgain)
{
    fs::create_directories(app.path() / "log/event/24.12.2009.log");
    clock.Set(2009, 12, 24, 23, 59, 59);
    log.LogStartStop(0);
    clock.Set(2009, 12, 25, 0, 0, 0);
    ::testing::internal::CaptureStderr();
    log.LogStartStop(0);
    clock.Set(2009, 12, 25, 0, 0, 5);
    log.LogLiMode(1);
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string line =
        "Logs cannot be written: " + (app.path() / "log/event/24.12.2009.log").string() + " (Is a directory)\n";
    ASSERT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(said.find(line, said.find(line) + 1), std::string::npos) << said;
    EXPECT_EQ(Current(), "23:59:59\tZELK_START\n00:00:00\tZELK_START\n00:00:05\tSwitched to 'Regional Mode'\n");

    // Once the folder is gone, the next event moves the day's lines, and
    // only those, to their file; the fault is over.
    fs::remove(app.path() / "log/event/24.12.2009.log");
    ::testing::internal::CaptureStderr();
    clock.Set(2009, 12, 25, 0, 0, 9);
    log.LogStartStop(0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "zelk_ip: Logs are written again: " + (app.path() / "log/event/24.12.2009.log").string() + "\n");
    EXPECT_FALSE(g_logHealth.IsFailing());
    EXPECT_EQ(app.Read("log/event/24.12.2009.log"), "23:59:59\tZELK_START\n");
    EXPECT_EQ(Current(), "00:00:00\tZELK_START\n00:00:05\tSwitched to 'Regional Mode'\n00:00:09\tZELK_START\n");
    clock.Set(2009, 12, 26, 0, 0, 1);
    log.LogStartStop(0);
    EXPECT_EQ(app.Read("log/event/25.12.2009.log"),
              "00:00:00\tZELK_START\n00:00:05\tSwitched to 'Regional Mode'\n00:00:09\tZELK_START\n");
    EXPECT_EQ(Current(), "00:00:01\tZELK_START\n");
}

// Several day changes while the folder takes no new file (the current file
// still takes lines, as for a service user whose folder lost its write
// permission; as root the folder is read-only and takes nothing): each day's
// lines reach their own file once the folder works again.
TEST_F(EventLogTest, DaysEndedWhileTheFolderIsReadOnlyReachTheirOwnFiles)
{
    clock.Set(2009, 12, 24, 23, 0, 0);
    log.LogLiMode(1);
    ::testing::internal::CaptureStderr();
    {
        ReadOnlyPath readOnly((app.path() / "log/event").string());
        ASSERT_EQ(readOnly.Failure(), "");
        for (int day : {25, 26}) {
            clock.Set(2009, 12, day, 10, 0, 0);
            log.LogLiMode(0);
            clock.Set(2009, 12, day, 11, 0, 0);
            log.LogLiMode(1);
        }
        EXPECT_TRUE(g_logHealth.IsFailing());
    }
    clock.Set(2009, 12, 26, 12, 0, 0);
    log.LogLiMode(0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(g_logHealth.IsFailing());
    // One line when it started failing, one when it ended.
    EXPECT_EQ(Count(said, "Logs cannot be written: "), 1u) << said;
    EXPECT_EQ(Count(said, "Logs are written again: "), 1u) << said;
    EXPECT_EQ(app.Read("log/event/24.12.2009.log"), "23:00:00\tSwitched to 'Regional Mode'\n");
    const bool linesKept = ::geteuid() != 0; // the current file took the lines meanwhile
    EXPECT_EQ(app.Read("log/event/25.12.2009.log"),
              linesKept ? "10:00:00\tSwitched to 'National Mode'\n11:00:00\tSwitched to 'Regional Mode'\n" : "");
    // Today's lines stay in the current file.
    EXPECT_EQ(Current(), std::string(linesKept ? "10:00:00\tSwitched to 'National Mode'\n"
                                                 "11:00:00\tSwitched to 'Regional Mode'\n"
                                               : "") +
                             "12:00:00\tSwitched to 'National Mode'\n");
    EXPECT_FALSE(Exists("log/event/26.12.2009.log"));
}

// ---- traps through real snmptrapd instances ----

class EventTrapTest : public EventLogTest {
protected:
    void SetUp() override
    {
        EventLogTest::SetUp();
        ASSERT_TRUE(first.Start());
        ASSERT_TRUE(second.Start());
    }
    std::size_t Lines(const std::string& text) const
    {
        const std::string all = Current();
        std::size_t n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
    TrapReceiver first;
    TrapReceiver second;
};

struct TrapCase {
    const char* name;
    std::function<void(CEventLog&)> call;
    const char* oid;
    const char* text;
};

TEST_F(EventTrapTest, EveryTrapReachesBothManagers)
{
    TrapSettings on(1, "127.0.0.1", first.Port(), "127.0.0.1", second.Port());
    const TrapCase cases[] = {
        {"start", [](CEventLog& l) { l.LogStartStop(0); }, kTrapOidEvent, "ZELK START"},
        {"stop", [](CEventLog& l) { l.LogStartStop(1); }, kTrapOidEvent, "ZELK STOP"},
        {"overflow", [](CEventLog& l) { l.LogQueueOverflow("10.0.0.5:6666", "Enc", 500); },
         kTrapOidEvent, "QUEUE_OVERFLOW: Output 10.0.0.5:6666 (Enc) reached queue limit (500)"},
        {"timeout", [](CEventLog& l) { l.LogInputTimeout("8000", "Studio", 30); }, kTrapOidEvent,
         "INPUT_TIMEOUT: Input 8000 (Studio) reached timeout (30s)."},
        {"ta 3", [](CEventLog& l) { l.TrapTaChange("8000", "Studio", 3, 1, 2); }, kTrapOidTa,
         "TA_CHANGE: Input:8000 (Studio) TP:1,TA:1,DSN:001,PSN:002"},
        {"ta 2", [](CEventLog& l) { l.TrapTaChange("8000", "Studio", 2, 0, 17); }, kTrapOidTa,
         "TA_CHANGE: Input:8000 (Studio) TP:1,TA:0,DSN:000,PSN:017"},
        {"pty", [](CEventLog& l) { l.TrapPtyChange("COM2", "Studio", 5, 1, 2); }, kTrapOidPty,
         "PTY_CHANGE: Input:COM2 (Studio) PTY:05,DSN:001,PSN:002"},
        {"li state", [](CEventLog& l) { l.LogLiState(7, 0x1a2b, 1); }, kTrapOidLi,
         "State Changed to *Regional* for - PSN:007,LI:1a2b"},
        {"li national", [](CEventLog& l) { l.LogLiState(7, 0x1a2b, 0); }, kTrapOidLi,
         "State Changed to *National* for - PSN:007,LI:1a2b"},
        {"li mode", [](CEventLog& l) { l.LogLiMode(1); }, kTrapOidLi, "Switched to *Regional Mode*"},
        {"li mode national", [](CEventLog& l) { l.LogLiMode(0); }, kTrapOidLi,
         "Switched to *National Mode*"},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(log);
        ++n;
        for (TrapReceiver* r : {&first, &second}) {
            auto got = r->WaitForTraps(n);
            ASSERT_EQ(got.size(), n);
            EXPECT_EQ(got.back().notifyOid, c.oid);
            EXPECT_EQ(got.back().Value(kTrapOidText), c.text);
        }
    }
}

TEST_F(EventTrapTest, DisabledTrapsSendNothingButTheLineIsWritten)
{
    TrapSettings off(0, "127.0.0.1", first.Port(), "127.0.0.1", second.Port());
    log.LogQueueOverflow("10.0.0.5:6666", "Enc", 500);
    log.TrapTaChange("8000", "Studio", 3, 1, 2);
    log.LogStartStop(1);
    EXPECT_EQ(Current(), "14:05:09\tQUEUE_OVERFLOW\tOutput 10.0.0.5:6666 (Enc) reached queue limit (500).\n");
    // A marker sent afterwards must be the first trap each manager sees.
    g_trapsEnabled = 1;
    log.LogLiMode(0);
    for (TrapReceiver* r : {&first, &second}) {
        auto got = r->WaitForTraps(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].Value(kTrapOidText), "Switched to *National Mode*");
    }
}

TEST_F(EventTrapTest, EmptySecondManagerGetsNothing)
{
    TrapSettings on(1, "127.0.0.1", first.Port(), "", second.Port());
    log.LogStartStop(0);
    auto got = first.WaitForTraps(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Value(kTrapOidText), "ZELK START");

    g_trapHost2.Set("127.0.0.1");
    log.LogStartStop(1);
    got = second.WaitForTraps(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Value(kTrapOidText), "ZELK STOP");
}

// A log disk in trouble never silences the managers: every trap goes out
// whether or not its line could be written (a file where the event folder
// should be; an event file that is a folder).
TEST_F(EventTrapTest, TrapsAreSentWhenTheLineCannotBeWritten)
{
    TrapSettings on(1, "127.0.0.1", first.Port(), "", 162);
    const std::function<void()> breaks[] = {
        [&] {
            fs::remove_all(app.path() / "log");
            app.Write("log", "");
        },
        [&] {
            fs::remove_all(app.path() / "log");
            fs::create_directories(app.path() / "log/event/current_event.log");
        },
    };
    std::size_t n = 0;
    for (const auto& breakIt : breaks) {
        breakIt();
        ::testing::internal::CaptureStderr();
        log.LogStartStop(0);
        log.LogQueueOverflow("10.0.0.5:6666", "Enc", 500);
        log.TrapPtyChange("8000", "Studio", 5, 1, 2);
        log.LogInputTimeout("8000", "Studio", 30);
        log.LogStartStop(1);
        n += 5;
        const std::string said = ::testing::internal::GetCapturedStderr();
        const auto got = first.WaitForTraps(n);
        ASSERT_EQ(got.size(), n);
        EXPECT_EQ(got[n - 5].Value(kTrapOidText), "ZELK START");
        EXPECT_EQ(got[n - 4].Value(kTrapOidText), "QUEUE_OVERFLOW: Output 10.0.0.5:6666 (Enc) reached queue limit (500)");
        EXPECT_EQ(got[n - 3].notifyOid, kTrapOidPty);
        EXPECT_EQ(got[n - 2].Value(kTrapOidText), "INPUT_TIMEOUT: Input 8000 (Studio) reached timeout (30s).");
        EXPECT_EQ(got[n - 1].Value(kTrapOidText), "ZELK STOP");
        // The log fault is said once, not once per line.
        EXPECT_EQ(said.find("Logs cannot be written: "), said.rfind("Logs cannot be written: ")) << said;
        EXPECT_TRUE(g_logHealth.IsFailing());
        fs::remove_all(app.path() / "log");
        log.LogLiMode(0); // works again: the fault is over
        EXPECT_FALSE(g_logHealth.IsFailing());
        ++n;
    }
}

TEST_F(EventTrapTest, AManagerThatCannotBeSentToIsSaidOnceUntilATrapGoesAgain)
{
    TrapSettings on(1, "127.0.0.1", 70000, "127.0.0.1", second.Port());
    for (int i = 0; i < 3; ++i)
        log.LogLiMode(i % 2);
    // The other manager gets every trap; the failing one is said once.
    EXPECT_EQ(second.WaitForTraps(3).size(), 3u);
    // Each manager has a sender of its own: the failing one's line comes in its own time.
    const std::string cannot = "SNMP_TRAP\tA trap to manager '127.0.0.1:70000' cannot be sent";
    EXPECT_TRUE(WaitUntil([&] { return Lines(cannot) >= 1u; })) << Current();
    EXPECT_EQ(Lines(cannot), 1u) << Current();

    // Once one goes again, the next failure is said again.
    g_trapPort1 = first.Port();
    log.LogLiMode(0);
    EXPECT_EQ(first.WaitForTraps(1).size(), 1u);
    g_trapPort1 = 70000;
    log.LogLiMode(1);
    log.LogLiMode(0);
    EXPECT_EQ(second.WaitForTraps(6).size(), 6u);
    log.StopTraps();
    EXPECT_EQ(Lines("SNMP_TRAP\tA trap to manager '127.0.0.1:70000' cannot be sent"), 2u) << Current();
}

// ---- the trap thread: a slow or failing name look-up holds up no event ----

// The first manager is given by a name whose look-up waits for the gate.
class SlowLookUpTest : public EventTrapTest {
protected:
    void SetUp() override
    {
        EventTrapTest::SetUp();
        log.SetTrapResolver(gate.Resolver());
    }
    static std::string Overflow(int i)
    {
        return FormatText("QUEUE_OVERFLOW: Output 10.0.0.5:6666 (Enc) reached queue limit (%d)", i);
    }
    LookUpGate gate{"trap-manager.test", "127.0.0.1"};
};

TEST_F(SlowLookUpTest, EventsGoOnWhileTheNameIsLookedUpAndItsTrapsFollowInOrder)
{
    TrapSettings on(1, "trap-manager.test", first.Port(), "127.0.0.1", second.Port());
    const int n = 40;
    for (int i = 0; i < n; ++i)
        log.LogQueueOverflow("10.0.0.5:6666", "Enc", i);
    // Every event returned and wrote its line while the look-up still waits.
    ASSERT_TRUE(gate.WaitBegun(1));
    EXPECT_EQ(gate.Finished(), 0);
    EXPECT_EQ(Lines("\tQUEUE_OVERFLOW\t"), static_cast<std::size_t>(n));
    gate.Open();
    for (TrapReceiver* r : {&first, &second}) {
        auto got = r->WaitForTraps(n);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(got[static_cast<std::size_t>(i)].Value(kTrapOidText), Overflow(i));
    }
    // One look-up served every trap.
    EXPECT_EQ(gate.Begun(), 1);
    EXPECT_EQ(log.DroppedTraps(), 0u);
}

TEST_F(SlowLookUpTest, AFullQueueDropsCountsAndSaysSoOnce)
{
    TrapSettings on(1, "trap-manager.test", first.Port(), "", 162);
    log.LogLiMode(0); // taken by the thread, which then waits in the look-up
    ASSERT_TRUE(gate.WaitBegun(1));
    const int queued = static_cast<int>(CTrapSender::kQueueLimit);
    for (int i = 0; i < queued + 5; ++i)
        log.LogQueueOverflow("10.0.0.5:6666", "Enc", i);
    EXPECT_EQ(log.DroppedTraps(), 5u);
    const std::string manager = "'trap-manager.test:" + std::to_string(first.Port()) + "'";
    EXPECT_EQ(Lines("SNMP_TRAP\tThe trap queue is full for manager " + manager), 1u) << Current();
    EXPECT_EQ(Lines("SNMP_TRAP\tThe trap queue is full"), 1u);
    EXPECT_EQ(Lines("\tQUEUE_OVERFLOW\t"), static_cast<std::size_t>(queued + 5));
    EXPECT_EQ(Lines("has room again"), 0u);
    gate.Open();
    auto got = first.WaitForTraps(static_cast<std::size_t>(1 + queued));
    ASSERT_EQ(got.size(), static_cast<std::size_t>(1 + queued));
    EXPECT_EQ(got[0].Value(kTrapOidText), "Switched to *National Mode*");
    for (int i = 0; i < queued; ++i)
        EXPECT_EQ(got[static_cast<std::size_t>(i + 1)].Value(kTrapOidText), Overflow(i));
    // Room came back: the count is said once.
    EXPECT_EQ(Lines("SNMP_TRAP\tThe trap queue for manager " + manager +
                    " has room again: 5 trap(s) to it were dropped while it was full.\n"),
              1u)
        << Current();
    EXPECT_EQ(Lines("SNMP_TRAP"), 2u) << Current();
}

// A manager whose name look-up hangs (a DNS outage) costs the other manager
// none of its traps: each has its own queue and thread. Its own queue fills,
// drops are said once, and their count once room returns.
TEST_F(SlowLookUpTest, AManagerWhoseLookUpHangsCostsTheOtherNoTrap)
{
    TrapSettings on(1, "trap-manager.test", first.Port(), "127.0.0.1", second.Port());
    const int n = 600;
    for (int i = 0; i < n; ++i) {
        log.LogQueueOverflow("10.0.0.5:6666", "Enc", i);
        if (i == 0) { // taken by the stuck manager's thread, which waits in the look-up
            ASSERT_TRUE(gate.WaitBegun(1));
        }
        if ((i + 1) % 100 == 0) { // the healthy manager's queue never fills
            ASSERT_EQ(second.WaitForTraps(static_cast<std::size_t>(i + 1)).size(), static_cast<std::size_t>(i + 1));
        }
    }
    auto got = second.WaitForTraps(n);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(got[static_cast<std::size_t>(i)].Value(kTrapOidText), Overflow(i));
    EXPECT_EQ(gate.Finished(), 0);
    // The stuck manager: the one in the look-up, a full queue, the rest dropped.
    const int queued = static_cast<int>(CTrapSender::kQueueLimit);
    const int dropped = n - 1 - queued;
    EXPECT_EQ(log.DroppedTraps(), static_cast<uint64_t>(dropped));
    EXPECT_EQ(Lines("SNMP_TRAP\tThe trap queue is full for manager 'trap-manager.test:"), 1u) << Current();
    gate.Open();
    EXPECT_EQ(first.WaitForTraps(static_cast<std::size_t>(1 + queued)).size(), static_cast<std::size_t>(1 + queued));
    log.StopTraps();
    EXPECT_EQ(Lines(FormatText("has room again: %d trap(s) to it were dropped while it was full.", dropped)), 1u)
        << Current();
    EXPECT_EQ(Lines("SNMP_TRAP"), 2u) << Current();
}

TEST_F(SlowLookUpTest, ANameThatDoesNotResolveIsSaidOnceAndTheOtherManagerGetsEveryTrap)
{
    TrapSettings on(1, "trap-manager.test", first.Port(), "127.0.0.1", second.Port());
    gate.Open(false);
    for (int i = 0; i < 6; ++i)
        log.LogLiMode(i % 2);
    auto got = second.WaitForTraps(6);
    ASSERT_EQ(got.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(got[static_cast<std::size_t>(i)].Value(kTrapOidText),
                  i % 2 ? "Switched to *Regional Mode*" : "Switched to *National Mode*");
    EXPECT_EQ(Lines("SNMP_TRAP\tTrap manager 'trap-manager.test' cannot be found"), 1u) << Current();
    EXPECT_EQ(gate.Begun(), 1); // not looked up again at every trap
}

TEST_F(SlowLookUpTest, StopSendsWhatIsQueuedButNeverWaitsForALookUp)
{
    // A manager that answers: the queue leaves before the stop returns.
    TrapSettings on(1, "127.0.0.1", first.Port(), "", 162);
    for (int i = 0; i < 20; ++i)
        log.LogQueueOverflow("10.0.0.5:6666", "Enc", i);
    log.LogStartStop(1);
    log.StopTraps();
    EXPECT_EQ(first.WaitForTraps(21).size(), 21u);
    EXPECT_EQ(Lines("SNMP_TRAP"), 0u);

    // A look-up that never answers: the stop returns and says what it dropped.
    g_trapHost1.Set("trap-manager.test");
    log.LogLiMode(1);
    log.LogLiMode(0);
    log.LogStartStop(1);
    ASSERT_TRUE(gate.WaitBegun(1));
    log.StopTraps();
    EXPECT_EQ(gate.Finished(), 0);
    // The one in the look-up and the two behind it.
    EXPECT_EQ(Lines("SNMP_TRAP\t3 trap(s) not sent by the stop are dropped"), 1u) << Current();

    // The thread left in the look-up sends nothing when it answers; the next
    // trap starts a new thread.
    gate.Open();
    ASSERT_TRUE(gate.WaitFinished(1));
    g_trapHost1.Set("127.0.0.1");
    log.LogLiMode(1);
    auto got = first.WaitForTraps(22);
    ASSERT_EQ(got.size(), 22u);
    EXPECT_EQ(got.back().Value(kTrapOidText), "Switched to *Regional Mode*");
}

TEST_F(EventLogTest, CommunityComesFromTheIniFile)
{
    app.Write("config/ZELK_IP.ini", "[snmp]\ncommunity = \"n0t-public\"\n");
    TrapReceiver wrong;   // the default community: must reject the trap
    TrapReceiver right("n0t-public");
    ASSERT_TRUE(wrong.Start());
    ASSERT_TRUE(right.Start());
    TrapSettings on(1, "127.0.0.1", right.Port(), "127.0.0.1", wrong.Port());
    log.LogStartStop(0);
    auto got = right.WaitForTraps(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Value(kTrapOidText), "ZELK START");
    EXPECT_EQ(Current().find("n0t-public"), std::string::npos);
    // The wrong receiver cannot show that it was sent the start: the stop
    // sends what is queued, so the start goes with the community it was meant for.
    log.StopTraps();

    // The default community reaches the default-community receiver once the key goes.
    app.Write("config/ZELK_IP.ini", "[SNMP]\n");
    log.LogStartStop(1);
    got = wrong.WaitForTraps(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Value(kTrapOidText), "ZELK STOP");
}

// A manager address that cannot be sent to is said in the event log by the
// one sender of every trap: a name that is no address, a port out of range.
TEST_F(EventLogTest, BadManagerAddressesAreSaid)
{
    struct Case {
        const char* host;
        int port;
        const char* line;
    };
    const Case cases[] = {
        {"udp6:evil", 162, "SNMP_TRAP\tTrap manager 'udp6:evil' cannot be found"},
        {"127.0.0.1", 70000, "SNMP_TRAP\tA trap to manager '127.0.0.1:70000' cannot be sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        TrapSettings on(1, c.host, c.port, "", 162);
        log.LogLiMode(0);
        EXPECT_TRUE(WaitUntil([&] { return Current().find(c.line) != std::string::npos; })) << Current();
    }
}

} // namespace
