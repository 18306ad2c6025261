// The program as a process with logs that cannot be written: traps still go
// out while the event file cannot be written; an hourly log that failed is
// said written again once the next hour's file works; a full disk with
// several files gives one line and one true end, and no line glued to
// another; a day change while the event folder is read-only keeps each day's
// lines apart. Each fault is said once on the server's standard error, and
// its end once.
#include <QTest>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "engine/event_log.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trap_receiver.h"
#include "tests/support/unwritable.h"
#include "tests/ui/server_process.h"
#include "tests/ui/widget_helpers.h"

using namespace server_process;

namespace {

constexpr const char* kCannot = "Logs cannot be written: ";
constexpr const char* kAgain = "Logs are written again: ";

// The server's wall-clock moment of an offset into the hour after the next
// local hour boundary, so a test has that hour to itself.
std::time_t InNextHour(int seconds)
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    t.tm_hour += 1;
    t.tm_min = 0;
    t.tm_sec = seconds;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// "log/input/DD.MM.YYYY_HH_UECP_<port>.<extension>" of the local hour of a moment.
std::string InputLogOfHour(std::time_t at, int port, const char* extension)
{
    std::tm t{};
    ::localtime_r(&at, &t);
    char name[96];
    std::snprintf(name, sizeof name, "log/input/%02d.%02d.%04d_%02d_UECP_%d.%s", t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900, t.tm_hour, port, extension);
    return name;
}

// The lines of the server's standard error with the text.
std::vector<std::string> Said(const TempDir& dir, const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(dir.Read("stderr.txt"));
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            lines.push_back(line);
    return lines;
}

// A second studio input like the demo's, listening on port.
void AddStudioInput(const TempDir& dir, int port)
{
    std::string text = dir.Read("config/in/demo_studio.txt");
    dir.Write("config/in/second_studio.txt", text);
    SetLine(dir, "config/in/second_studio.txt", 1, "Second studio");
    SetLine(dir, "config/in/second_studio.txt", 4, std::to_string(port));
}

std::unique_ptr<PeerProcess> FramesTo(int port)
{
    return std::make_unique<PeerProcess>(
        "sim_studio", std::vector<std::string>{"--addr", "0001", "--rate", "20", "tcp:" + std::to_string(port)});
}

// Makes this program's own mount namespace before a server is started, so
// the server shares the mounts a test makes later.
bool OwnMounts(std::string& why)
{
    TempDir probe;
    ReadOnlyPath readOnly(probe.path().string());
    why = readOnly.Failure();
    return why.empty();
}

} // namespace

class ProcessLogsTest : public QObject {
    Q_OBJECT
private slots:
    // With the event file or its folder read-only, the managers still get
    // the start, an input's time-out and the stop; the fault is said once.
    void trapsGoWhileTheEventFileCannotBeWritten()
    {
        const char* cases[] = {"log/event/current_event.log", "log/event"};
        for (const char* unwritable : cases) {
            TempDir dir;
            TrapReceiver traps;
            QVERIFY(traps.Start());
            const int studioPort = FreePort();
            DemoFolder(dir, studioPort, FreePort(), 0);
            SetLine(dir, "config/gui.txt", 9, "127.0.0.1");
            SetLine(dir, "config/gui.txt", 10, std::to_string(traps.Port()));
            SetLine(dir, "config/gui.txt", 11, "1");
            SetLine(dir, "config/in/demo_studio.txt", 19, "1"); // a time-out after 2 s without a frame
            dir.Write("log/event/current_event.log", "");
            ReadOnlyPath readOnly(dir / unwritable);
            if (!readOnly.Failure().empty()) {
                qWarning("%s left out: %s", unwritable, readOnly.Failure().c_str());
                continue;
            }
            ServerRun server(dir);
            QVERIFY(server.Started());
            auto silentStudio = StudioOn(studioPort);
            QVERIFY(silentStudio->WaitReady(30000));
            std::vector<ReceivedTrap> got = traps.WaitForTraps(2, 30000);
            QVERIFY2(got.size() >= 2, dir.Read("stderr.txt").c_str());
            QCOMPARE(got[0].Value(kTrapOidText), std::string("ZELK START"));
            QVERIFY2(got[1].Value(kTrapOidText).starts_with("INPUT_TIMEOUT: Input " + std::to_string(studioPort)),
                     got[1].Value(kTrapOidText).c_str());
            QVERIFY(server.Stop());
            got = traps.WaitForTraps(got.size() + 1, 10000);
            QCOMPARE(got.back().Value(kTrapOidText), std::string("ZELK STOP"));
            QCOMPARE(dir.Read("log/event/current_event.log"), std::string());
            QVERIFY2(Said(dir, kCannot).size() == 1, dir.Read("stderr.txt").c_str());
        }
    }

    // An input's data log of one hour is a folder: said once; the next
    // hour's file of that log works, and that is said once too. The other
    // logs, written all along, end nothing.
    void anHourlyLogThatFailedIsSaidWrittenAgainInTheNextHour()
    {
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        const int studioPort = FreePort();
        DemoFolder(dir, studioPort, encoder.Port(0), 0);
        const std::time_t start = InNextHour(3600 - 40); // 40 s before the hour after that
        const std::string failing = InputLogOfHour(start, studioPort, "log");
        const std::string next = InputLogOfHour(start + 60, studioPort, "log");
        std::filesystem::create_directories(dir.path() / failing);
        SetServerClock(dir, "shift", start);
        ServerRun server(dir, dir / "shift");
        QVERIFY(server.Started());
        auto studio = FramesTo(studioPort);
        QVERIFY(studio->WaitReady(30000));
        QTRY_VERIFY2_WITH_TIMEOUT(Said(dir, kCannot).size() == 1, dir.Read("stderr.txt").c_str(), 30000);
        QVERIFY2(Said(dir, kCannot)[0].find(dir / failing + " (Is a directory)") != std::string::npos,
                 dir.Read("stderr.txt").c_str());
        QTest::qWait(1000); // frames go on into the folder that fails and the logs that work
        QCOMPARE(Said(dir, kAgain).size(), std::size_t(0));
        SetServerClock(dir, "shift", start + 60);
        QTRY_VERIFY2_WITH_TIMEOUT(Said(dir, kAgain).size() == 1, dir.Read("stderr.txt").c_str(), 30000);
        QCOMPARE(Said(dir, kAgain)[0], "zelk_ip: " + std::string(kAgain) + (dir / next));
        QTest::qWait(1000);
        QVERIFY(server.Stop());
        QVERIFY2(Said(dir, kCannot).size() == 1 && Said(dir, kAgain).size() == 1, dir.Read("stderr.txt").c_str());
        QVERIFY(!InputLogLines(dir, "> ").empty());
    }

    // The input log folder on a full disk, with the data logs of two inputs
    // in it, each with room left in its last block: the first that fails is
    // said, the other's lines that still fit end nothing, and the end is said
    // once, when the log that failed is written again after space returned.
    // No line is glued to the one the full disk cut.
    void aFullDiskGivesOneLineAndOneTrueEnd()
    {
        std::string why;
        if (!OwnMounts(why))
            QSKIP(why.c_str());
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        const int ports[2] = {FreePort(), FreePort()};
        DemoFolder(dir, ports[0], encoder.Port(0), 0);
        AddStudioInput(dir, ports[1]);
        const std::time_t start = InNextHour(600);
        SetServerClock(dir, "shift", start);
        // Each data log of the hour fills most of its block: a few lines fit.
        for (int i = 0; i < 2; ++i)
            dir.Write(InputLogOfHour(start, ports[i], "log"), std::string(3300 + 300 * i, '.') + "\n");
        FullFileSystem full((dir.path() / "log/input").string());
        QVERIFY2(full.Failure().empty(), full.Failure().c_str());
        ServerRun server(dir, dir / "shift");
        QVERIFY(server.Started());
        auto first = FramesTo(ports[0]);
        auto second = FramesTo(ports[1]);
        QVERIFY(first->WaitReady(30000));
        QVERIFY(second->WaitReady(30000));
        QTRY_VERIFY2_WITH_TIMEOUT(Said(dir, kCannot).size() == 1, dir.Read("stderr.txt").c_str(), 30000);
        QVERIFY2(Said(dir, kCannot)[0].find("(No space left on device)") != std::string::npos,
                 dir.Read("stderr.txt").c_str());
        QTest::qWait(3000); // both logs written into the full disk for a while
        QVERIFY2(Said(dir, kAgain).empty() && Said(dir, kCannot).size() == 1, dir.Read("stderr.txt").c_str());
        std::filesystem::remove(dir.path() / "log/input/.filler");
        QTRY_VERIFY2_WITH_TIMEOUT(Said(dir, kAgain).size() == 1, dir.Read("stderr.txt").c_str(), 30000);
        QCOMPARE(Said(dir, kAgain)[0], "zelk_ip: " + std::string(kAgain) + (dir / "log/input/"));
        QTest::qWait(1000);
        QVERIFY(server.Stop());
        QVERIFY2(Said(dir, kCannot).size() == 1 && Said(dir, kAgain).size() == 1, dir.Read("stderr.txt").c_str());
        // Every data line stands on a line of its own: its direction and
        // time stamp start it, and never show again inside it.
        const std::regex lineStart("[<>] [0-9]{2}:[0-9]{2}:[0-9]{2}\t");
        std::size_t lines = 0;
        for (int i = 0; i < 2; ++i) {
            std::istringstream in(dir.Read(InputLogOfHour(start, ports[i], "log")));
            for (std::string line; std::getline(in, line); ++lines) {
                const auto starts = std::distance(std::sregex_iterator(line.begin(), line.end(), lineStart),
                                                  std::sregex_iterator());
                QVERIFY2(starts <= 1, line.c_str());
            }
        }
        QVERIFY2(lines > 20, std::to_string(lines).c_str());
    }

    // The day ends while the event folder is read-only: the day's file
    // cannot be made then, and the new day's lines cannot be written. Once
    // the folder works again, the day's lines go to their own file and
    // nothing of the new day goes with them; the fault and its end are said
    // once each. Each PTY message the studio sends gives an event line when
    // the output sends it.
    void aDayChangeWhileTheEventFolderIsReadOnlyKeepsTheDaysApart()
    {
        std::string why;
        if (!OwnMounts(why))
            QSKIP(why.c_str());
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        const int studioPort = FreePort();
        DemoFolder(dir, studioPort, encoder.Port(0), 0);
        const std::time_t midnight = NextMidnight();
        SetServerClock(dir, "shift", midnight - 120);
        ServerRun server(dir, dir / "shift");
        QVERIFY(server.Started());
        auto studio = StudioOn(studioPort);
        QVERIFY(studio->WaitReady(30000));
        std::size_t sent = 0;
        auto pty = [&] {
            studio->WriteStdin("msg 07000005\n");
            ++sent;
            QTRY_VERIFY_WITH_TIMEOUT(FramesOf(encoder, 0x07).size() == sent, 10000);
        };
        pty();
        QTRY_VERIFY_WITH_TIMEOUT(EventLines(dir, "PTY_CHANGE").size() == 1, 10000);
        {
            ReadOnlyPath readOnly((dir.path() / "log/event").string());
            QVERIFY2(readOnly.Failure().empty(), readOnly.Failure().c_str());
            SetServerClock(dir, "shift", midnight + 5);
            QTest::qWait(100); // the shift file is read again at most every 20 ms
            pty();
            QTRY_VERIFY2_WITH_TIMEOUT(Said(dir, kCannot).size() == 1, dir.Read("stderr.txt").c_str(), 10000);
            pty();
            QTest::qWait(300);
        }
        QCOMPARE(Said(dir, kAgain).size(), std::size_t(0));
        pty();
        QTRY_VERIFY2_WITH_TIMEOUT(Said(dir, kAgain).size() == 1, dir.Read("stderr.txt").c_str(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(Count(dir.Read("log/event/current_event.log"), "PTY_CHANGE") == 1, 10000);
        QVERIFY(server.Stop());
        const std::string before = dir.Read(EventDayFile(midnight - 1));
        const std::string current = dir.Read("log/event/current_event.log");
        // The day that ended: its start and its one PTY line, nothing of the next day.
        QVERIFY2(Count(before, "\tZELK_START\n") == 1 && Count(before, "\tPTY_CHANGE\t") == 1 &&
                     Count(before, "\n23:5") + 1 == Count(before, "\n") && before.starts_with("23:5"),
                 EventFiles(dir).c_str());
        // Today's: the line after the folder came back, and no line of yesterday.
        QVERIFY2(current.starts_with("00:0") && Count(current, "\n00:0") + 1 == Count(current, "\n"),
                 EventFiles(dir).c_str());
        QVERIFY2(!std::filesystem::exists(dir.path() / EventDayFile(midnight)), EventFiles(dir).c_str());
        QVERIFY2(Said(dir, kCannot).size() == 1 && Said(dir, kAgain).size() == 1, dir.Read("stderr.txt").c_str());
        QCOMPARE(Said(dir, kAgain)[0], "zelk_ip: " + std::string(kAgain) + (dir / "log/event/"));
    }
};

QTEST_MAIN(ProcessLogsTest)
#include "test_ui_process_logs.moc"
