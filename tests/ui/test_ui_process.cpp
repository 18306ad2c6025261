// The program as a process: the Crash command leaves a dump and dies by
// SIGSEGV; SIGTERM closes the window through its close path; without any
// display it picks the offscreen platform itself; a second server in the
// folder of a running one does not start; a TA left on by a crash is reset
// by the next start; a TA-on answered late, never or with a refusal is
// reset or said; the reset reaches the relay and the queue; lines of outputs
// gone are said; the TA reset and the switch-over keep their time while the
// server's wall clock steps; a studio connection whose peer vanished
// ends by itself; a frame with a wrong length is refused; a GP I/O input
// watches one device while the other is down.
#include <QAction>
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/mdump.h"
#include "engine/link/ping.h"
#include "engine/util/app_path.h"
#include "platform/app_folder_lock.h"
#include "tests/support/file_text.h"
#include "tests/support/peer_process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/fake_objects.h"
#include "tests/ui/server_process.h"
#include "tests/ui/widget_helpers.h"
#include "tools/peer/wire.h"
#include "ui/main_frame.h"
#include "ui/zelk_ip.h"

extern char** environ;

namespace {

constexpr const char* kCrashChild = "ZELK_UI_CRASH_CHILD";

// The child: the main window with the crash dumper, then the Debug menu's Crash.
int RunCrashChild(int argc, char** argv)
{
    static CMiniDumper dumper("ZELK_IP");
    QApplication app(argc, argv);
    FakeFactory factory;
    CMainFrame frame(factory);
    frame.InitialUpdate();
    frame.show();
    frame.findChild<QAction*>(QStringLiteral("actionCrash"))->trigger();
    return 99;
}

} // namespace

using namespace server_process;

class ProcessTest : public QObject {
    Q_OBJECT
private slots:
    void crashCommandLeavesDump()
    {
        TempDir dir;
        const pid_t pid = Spawn("/proc/self/exe", dir.path().string(),
                                {std::string(kCrashChild) + "=1", "QT_QPA_PLATFORM=offscreen"}, dir / "stderr.txt");
        QVERIFY(pid > 0);
        const int status = WaitWithin(pid, 60);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGSEGV);
        const std::string dump = dir.Read(CMiniDumper::kDumpFile);
        QVERIFY(!dump.empty());
        QVERIFY(dump.find("signal 11 (SIGSEGV)") != std::string::npos);
        QVERIFY(dump.find("address 0x0\n") != std::string::npos);
        QVERIFY(dump.find("backtrace:\n") != std::string::npos);
        QVERIFY(dump.find("OnDebugCrash") != std::string::npos);
    }

    void sigtermClosesThroughClosePath()
    {
        TempDir dir;
        dir.Write("config/gui.txt", "1\n");
        // A layout saved by a windowed run: 1600 x 1000 at the top left.
        std::string saved;
        for (int i = 0; i < 5; ++i)
            saved += std::to_string(i) + "\n90\n";
        for (int i = 0; i < 8; ++i)
            saved += std::to_string(i) + "\n80\n";
        const std::string placement = "0\n1\n-1\n-1\n-1\n-1\n0\n0\n1000\n1600\n";
        dir.Write("config/list_cfg.txt", saved + placement);
        const pid_t pid = Spawn(ZELK_BINARY_DIR "/ui/zelk_ip", dir.path().string(), {"QT_QPA_PLATFORM=offscreen"},
                                dir / "stderr.txt");
        QVERIFY(pid > 0);
        // The window is up once it says which platform it runs on.
        QTRY_VERIFY_WITH_TIMEOUT(dir.Read("stderr.txt").find("offscreen platform") != std::string::npos, 30000);
        QVERIFY(std::filesystem::is_directory(dir.path() / "log/event"));
        QVERIFY(std::filesystem::is_directory(dir.path() / "xml_in/sent"));
        ::kill(pid, SIGTERM);
        const int status = WaitWithin(pid, 60);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        // The close path saved the list layout, and the placement of the
        // windowed run, not the offscreen window's.
        const std::string layout = dir.Read("config/list_cfg.txt");
        QCOMPARE(std::count(layout.begin(), layout.end(), '\n'), 36L);
        QVERIFY2(layout.ends_with(placement), layout.c_str());
    }

    // A TA that is on when the server crashes is reset by the next start
    // when the time-out, counted from TA on, runs out.
    void taLeftOnIsResetAfterACrash()
    {
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        const int studioPort = FreePort();
        DemoFolder(dir, studioPort, encoder.Port(0), 4);
        ServerRun first(dir);
        QVERIFY(first.Started());
        auto studio = StudioOn(studioPort);
        QVERIFY(studio->WaitReady(30000));
        studio->WriteStdin("msg 03050703\n"); // TA and TP on, DSN 5, PSN 7
        QTRY_VERIFY_WITH_TIMEOUT(FramesOf(encoder, 0x03).size() == 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(dir.Read("ta_state.txt").starts_with("demo_encoder\t"), 5000);
        first.Kill();
        studio->Stop();
        const std::string kept = dir.Read("ta_state.txt");
        QVERIFY2(kept.ends_with("\t5\t7\t3\n"), kept.c_str());

        ServerRun second(dir);
        QVERIFY(second.Started());
        QTRY_VERIFY_WITH_TIMEOUT(FramesOf(encoder, 0x03).size() == 2, 10000);
        const auto ta = FramesOf(encoder, 0x03);
        QCOMPARE(peer::ParseUecp(ta[1].bytes).message, (peer::Bytes{0x03, 0x05, 0x07, 0x02})); // TA off, TP kept
        const int64_t afterMs = (ta[1].timeUs - ta[0].timeUs) / 1000;
        // The state file keeps whole seconds: never before the time-out, up to
        // a second later than within one run.
        QVERIFY2(afterMs > 4000 && afterMs < 6500, std::to_string(afterMs).c_str());
        QTRY_COMPARE(dir.Read("ta_state.txt"), std::string());
        QVERIFY(second.Stop());
    }

    // An encoder that acknowledges late, or never: the TA-on that reached it
    // arms the time-out all the same. The state file says TA may be on, the
    // reset follows the time-out; a late positive answer ends it, none has it
    // repeated each second, said once; a stop writes no further "No answer within".
    void taOnAnsweredLateOrNeverIsReset()
    {
        for (const char* encoderSpec : {"tcp:0,mode=delay,delay=200", "tcp:0,mode=silent"}) {
            const bool late = std::string(encoderSpec).find("delay") != std::string::npos;
            TempDir dir;
            PeerProcess encoder("sim_encoder", {encoderSpec});
            QVERIFY(encoder.WaitReady());
            const int studioPort = FreePort();
            DemoFolder(dir, studioPort, encoder.Port(0), 3);
            ServerRun server(dir);
            QVERIFY(server.Started());
            auto studio = StudioOn(studioPort);
            QVERIFY(studio->WaitReady(30000));
            studio->WriteStdin("msg 03050703\n"); // TA and TP on, DSN 5, PSN 7
            QTRY_VERIFY_WITH_TIMEOUT(TaFrames(encoder, 1).size() == 1, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(dir.Read("ta_state.txt").starts_with("demo_encoder\t"), 5000);
            if (late) {
                // The reset's late acknowledgement ends it: TA is off, and so is the file.
                QTRY_VERIFY_WITH_TIMEOUT(Count(OutputLogs(dir, ".info"), "TA reset acknowledged: TA is off.") == 1,
                                         15000);
                QTRY_COMPARE_WITH_TIMEOUT(dir.Read("ta_state.txt"), std::string(), 5000);
                QTest::qWait(2500); // a reset repeated would come within a second
                QCOMPARE(TaFrames(encoder, 0).size(), std::size_t(1));
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(TaFrames(encoder, 0).size() >= 2, 15000);
            }
            const auto on = TaFrames(encoder, 1);
            const auto off = TaFrames(encoder, 0);
            QCOMPARE(peer::ParseUecp(off[0].bytes).message, (peer::Bytes{0x03, 0x05, 0x07, 0x02})); // TP kept
            const int64_t afterMs = (off[0].timeUs - on[0].timeUs) / 1000;
            QVERIFY2(afterMs > 3000 && afterMs < 6000, (encoderSpec + std::string(": ") + std::to_string(afterMs)).c_str());
            if (late) {
                QVERIFY(server.Stop());
                continue;
            }
            QVERIFY((off[1].timeUs - off[0].timeUs) / 1000 >= 900);
            // Not acknowledged in time: TA may still be on, and the file keeps it.
            QVERIFY(dir.Read("ta_state.txt").starts_with("demo_encoder\t"));
            QCOMPARE(Count(OutputLogs(dir, ".err"), "TA reset not acknowledged"), std::size_t(1));
            QCOMPARE(Count(OutputLogs(dir, ".info"), "TA active timeout. TA reset."), std::size_t(1));
            const std::size_t renewed = Count(OutputLogs(dir, ".err"), "No answer within");
            QVERIFY(server.Stop());
            QCOMPARE(Count(OutputLogs(dir, ".err"), "No answer within"), renewed);
        }
    }

    // An encoder that refuses TA on (code 1): said once with its code, no
    // TA is kept on, so no reset and no line in the state file. One that
    // takes TA on but refuses the reset: said once, tried again calmly.
    void taOnOrResetRefusedIsSaidOnce()
    {
        {
            TempDir dir;
            PeerProcess encoder("sim_encoder", {"tcp:0,ta-on-code=1"});
            QVERIFY(encoder.WaitReady());
            const int studioPort = FreePort();
            DemoFolder(dir, studioPort, encoder.Port(0), 2);
            ServerRun server(dir);
            QVERIFY(server.Started());
            auto studio = StudioOn(studioPort);
            QVERIFY(studio->WaitReady(30000));
            studio->WriteStdin("msg 03050703\nsleep 500\nmsg 03050703\nsleep 500\nmsg 03050703\n");
            QTRY_VERIFY_WITH_TIMEOUT(TaFrames(encoder, 1).size() == 3, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(Count(OutputLogs(dir, ".err"), "TA on refused by the encoder (code 1).") == 1,
                                     5000);
            QTest::qWait(4000); // past the time-out of the last TA-on
            QCOMPARE(TaFrames(encoder, 0).size(), std::size_t(0));
            QCOMPARE(dir.Read("ta_state.txt"), std::string());
            QCOMPARE(Count(OutputLogs(dir, ".err"), "refused"), std::size_t(1));
            QVERIFY(server.Stop());
        }
        {
            TempDir dir;
            PeerProcess encoder("sim_encoder", {"tcp:0,code=1,ta-on-code=0"});
            QVERIFY(encoder.WaitReady());
            const int studioPort = FreePort();
            DemoFolder(dir, studioPort, encoder.Port(0), 2);
            ServerRun server(dir);
            QVERIFY(server.Started());
            auto studio = StudioOn(studioPort);
            QVERIFY(studio->WaitReady(30000));
            studio->WriteStdin("msg 03050703\n");
            QTRY_VERIFY_WITH_TIMEOUT(TaFrames(encoder, 0).size() == 1, 10000);
            QTest::qWait(4000);
            // The second try comes only after the calm pause.
            QCOMPARE(TaFrames(encoder, 0).size(), std::size_t(1));
            QCOMPARE(Count(OutputLogs(dir, ".err"), "TA reset refused by the encoder (code 1)"), std::size_t(1));
            QCOMPARE(Count(OutputLogs(dir, ".info"), "TA active timeout. TA reset."), std::size_t(1));
            QVERIFY(dir.Read("ta_state.txt").starts_with("demo_encoder\t"));
            QVERIFY(server.Stop());
        }
    }

    // The reset switches the QB17 TA relay off and puts TA off on the
    // message queue, as a TA-off message would; the relay device connected
    // again is set to the output's TA of now, off.
    void taResetSwitchesRelayAndQueueOff()
    {
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        PeerProcess device("sim_qb17", {"--quiet-polls", "127.0.0.9"});
        QVERIFY(device.WaitReady());
        const int studioPort = FreePort();
        DemoFolder(dir, studioPort, encoder.Port(0), 2);
        const std::string out = "config/out/demo_encoder.txt";
        SetLine(dir, out, 7, "1"); // to the message queue
        SetLine(dir, out, 10, "1"); // to the QB17 relay
        SetLine(dir, out, 11, device.At(0).host);
        SetLine(dir, out, 12, std::to_string(device.Port(0)));
        SetLine(dir, out, 13, "0.0.0.0");
        SetLine(dir, out, 15, "3");
        std::filesystem::create_directories(dir.path() / "mq/127.0.0.1/private$/TA-Notify");
        ServerRun server(dir);
        QVERIFY(server.Started());
        auto studio = StudioOn(studioPort);
        QVERIFY(studio->WaitReady(30000));
        auto relays = [&] {
            std::vector<std::string> values;
            for (const auto& r : device.Records("uecp"))
                if (!r.Extra("relay").empty())
                    values.push_back(r.Extra("relay"));
            return values;
        };
        studio->WriteStdin("msg 03050703\n");
        QTRY_VERIFY_WITH_TIMEOUT(TaFrames(encoder, 0).size() == 1, 10000); // the reset
        QTRY_COMPARE_WITH_TIMEOUT(relays(), (std::vector<std::string>{"03:01", "03:00"}), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(QueuedTa(dir), (std::vector<std::string>{"true", "false"}), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(dir.Read("ta_state.txt"), std::string(), 5000);
        // The device goes away and comes back: its relay is set to off again.
        device.WriteStdin("down 0\n");
        QVERIFY(device.WaitForCount("control", 1));
        QTRY_VERIFY_WITH_TIMEOUT(!EventLines(dir, " lost").empty(), 20000);
        device.WriteStdin("up 0\n");
        QVERIFY(device.WaitForCount("control", 2));
        QTRY_VERIFY_WITH_TIMEOUT(!EventLines(dir, "relays set again: 3 off.").empty(), 20000);
        QCOMPARE(relays().back(), std::string("03:00"));
        QVERIFY(server.Stop());
    }

    // Lines of outputs that are gone (renamed or deleted) are said once at
    // start with their moment and dropped; an unticked output's line stays
    // until it is ticked, and its TA is then reset.
    void taOfOutputsGoneIsSaidAndDropped()
    {
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        const int studioPort = FreePort();
        DemoFolder(dir, studioPort, encoder.Port(0), 2);
        SetLine(dir, "config/out/demo_encoder.txt", 6, "0"); // unticked
        const auto wall = static_cast<long long>(std::time(nullptr));
        const std::string kept = "demo_encoder\t" + std::to_string(wall - 60) + "\t5\t7\t3\n";
        dir.Write("ta_state.txt", "old_encoder\t" + std::to_string(wall - 30) + "\t1\t2\t3\n" + kept);
        ServerRun server(dir);
        QVERIFY(server.Started());
        QTRY_COMPARE_WITH_TIMEOUT(EventLines(dir, "output 'old_encoder' (TA on since ").size(), std::size_t(1), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(dir.Read("ta_state.txt"), kept, 5000);
        QVERIFY(server.Stop());
        QCOMPARE(EventLines(dir, "output 'old_encoder'").size(), std::size_t(1));
        // Ticked again: its TA, on for long, is reset at once.
        SetLine(dir, "config/out/demo_encoder.txt", 6, "1");
        ServerRun again(dir);
        QVERIFY(again.Started());
        QTRY_VERIFY_WITH_TIMEOUT(TaFrames(encoder, 0).size() == 1, 20000);
        QCOMPARE(peer::ParseUecp(TaFrames(encoder, 0)[0].bytes).message, (peer::Bytes{0x03, 0x05, 0x07, 0x02}));
        QTRY_COMPARE_WITH_TIMEOUT(dir.Read("ta_state.txt"), std::string(), 5000);
        QVERIFY(again.Stop());
    }

    // The studio's listen port is held by another program when the server
    // starts (an outgoing connection may take a port of Linux's range for
    // them): the input stays ticked and enabled, says it once with the
    // reason, and serves as soon as the port is free. A start, and the
    // close, write no input or output file (their times stay).
    void heldListenPortIsWaitedForAndNoFileIsRewritten()
    {
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof addr;
        QVERIFY(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(holder, 1) == 0 &&
                ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &length) == 0);
        const int studioPort = ntohs(addr.sin_port);
        DemoFolder(dir, studioPort, encoder.Port(0), 4);
        const std::filesystem::path files[] = {dir.path() / "config/in/demo_studio.txt",
                                               dir.path() / "config/out/demo_encoder.txt"};
        const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
        for (const auto& file : files)
            std::filesystem::last_write_time(file, past);

        ServerRun server(dir);
        QVERIFY(server.Started());
        const std::string failure = "INPUT_ERROR\tInput " + std::to_string(studioPort) + " (" +
                                    FileLines(dir / "config/in/demo_studio.txt").at(0) + ") cannot listen on port " +
                                    std::to_string(studioPort) + ": Address already in use. Tried again every second.";
        QTRY_VERIFY_WITH_TIMEOUT(EventLines(dir, "INPUT_ERROR").size() == 1, 20000);
        QVERIFY2(EventLines(dir, "INPUT_ERROR")[0].ends_with(failure), EventLines(dir, "INPUT_ERROR")[0].c_str());
        QTest::qWait(2500); // tried again meanwhile, without a word
        QCOMPARE(EventLines(dir, "INPUT_ERROR").size(), std::size_t(1));
        QCOMPARE(FileLines(dir / "config/in/demo_studio.txt").at(9), std::string("1"));

        ::close(holder);
        QTRY_VERIFY_WITH_TIMEOUT(EventLines(dir, "INPUT_RECOVERED").size() == 1, 10000);
        auto studio = StudioOn(studioPort);
        QVERIFY(studio->WaitReady(30000));
        studio->WriteStdin("msg 03050703\n");
        QTRY_VERIFY_WITH_TIMEOUT(FramesOf(encoder, 0x03).size() == 1, 10000);
        studio->Stop();
        QVERIFY(server.Stop());
        QCOMPARE(EventLines(dir, "INPUT_ERROR").size(), std::size_t(1));
        for (const auto& file : files)
            QVERIFY2(std::filesystem::last_write_time(file) == past, file.c_str());
    }

    // The wall clock of the running server steps back an hour, then forward
    // two: each TA reset still comes on time, and each step is one event line.
    void taResetOnTimeWhileTheWallClockSteps()
    {
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        const int studioPort = FreePort();
        DemoFolder(dir, studioPort, encoder.Port(0), 3);
        dir.Write("shift", "0");
        ServerRun server(dir, dir / "shift");
        QVERIFY(server.Started());
        auto studio = StudioOn(studioPort);
        QVERIFY(studio->WaitReady(30000));
        std::size_t count = 0;
        for (const char* shift : {"-3600", "3600"}) {
            studio->WriteStdin("msg 03050703\n");
            QTRY_VERIFY_WITH_TIMEOUT(FramesOf(encoder, 0x03).size() == count + 1, 10000);
            dir.Write("shift", shift);
            QTRY_VERIFY_WITH_TIMEOUT(FramesOf(encoder, 0x03).size() == count + 2, 10000);
            const auto ta = FramesOf(encoder, 0x03);
            const int64_t afterMs = (ta[count + 1].timeUs - ta[count].timeUs) / 1000;
            QVERIFY2(afterMs > 3000 && afterMs < 4500, (std::string(shift) + ": " + std::to_string(afterMs)).c_str());
            count += 2;
        }
        QTRY_COMPARE_WITH_TIMEOUT(EventLines(dir, "CLOCK_STEP").size(), std::size_t(2), 5000);
        const auto steps = EventLines(dir, "CLOCK_STEP");
        // The size as measured between two looks at both clocks: within a
        // few milliseconds of the step.
        const std::pair<const char*, double> said[] = {{"stepped back by ", 3600}, {"stepped forward by ", 7200}};
        for (std::size_t i = 0; i < 2; ++i) {
            const std::size_t at = steps[i].find(said[i].first);
            QVERIFY2(at != std::string::npos, steps[i].c_str());
            const double seconds = std::strtod(steps[i].c_str() + at + std::strlen(said[i].first), nullptr);
            QVERIFY2(std::abs(seconds - said[i].second) < 0.1, steps[i].c_str());
        }
        QVERIFY(server.Stop());
    }

    // The running server's clock set back over midnight and on again: each
    // day's lines end in that day's file, the one of the day that came back
    // added to the end of its existing file; the current file holds today's.
    void eventLogDaysStayApartWhenTheClockStepsBackOverMidnight()
    {
        TempDir dir;
        DemoFolder(dir, FreePort(), FreePort(), 0);
        const std::time_t midnight = NextMidnight();
        SetServerClock(dir, "shift", midnight - 60);
        ServerRun server(dir, dir / "shift");
        QVERIFY(server.Started());
        QTRY_VERIFY_WITH_TIMEOUT(EventLines(dir, "ZELK_START").size() == 1, 30000);
        // The window's clock watch starts once the files are loaded: steps
        // within the day until it has seen one.
        std::size_t n = 0;
        for (int k = 0; n == 0 && k < 15; ++k) {
            SetServerClock(dir, "shift", midnight - (k % 2 ? 55 : 45));
            for (int wait = 0; n == 0 && wait < 40; ++wait) {
                QTest::qWait(50);
                n = EventLines(dir, "CLOCK_STEP").size();
            }
        }
        QCOMPARE(n, std::size_t(1));
        // Past midnight, back before it, and past it again.
        const std::time_t steps[] = {midnight + 30, midnight - 30, midnight + 60};
        for (const std::time_t at : steps) {
            SetServerClock(dir, "shift", at);
            ++n;
            QTRY_VERIFY2_WITH_TIMEOUT(EventLines(dir, "CLOCK_STEP").size() == n, EventFiles(dir).c_str(), 10000);
        }
        const std::string before = dir.Read(EventDayFile(midnight - 1));
        const std::string after = dir.Read(EventDayFile(midnight));
        const std::string current = dir.Read("log/event/current_event.log");
        // The start, the step the watch saw first, the step back.
        QVERIFY2(Count(before, "\n") == 3 && Count(before, "\tZELK_START\n") == 1 &&
                     Count(before, "\tCLOCK_STEP\tSystem clock stepped ") == 2,
                 before.c_str());
        const std::size_t lastLine = before.rfind('\n', before.size() - 2);
        QVERIFY2(before.find("stepped back by ", lastLine) != std::string::npos, before.c_str());
        QVERIFY2(Count(after, "\n") == 1 && Count(after, "stepped forward") == 1, after.c_str());
        QVERIFY2(Count(current, "\n") == 1 && Count(current, "stepped forward") == 1, current.c_str());
        QVERIFY(server.Stop());
        QCOMPARE(Count(dir.Read("stderr.txt"), "Logs cannot be written"), std::size_t(0));
    }

    // Under a file-size limit the data log stops growing at the limit: every
    // frame still reaches the encoder, the fault is said once with its
    // reason, and the server stops cleanly.
    void aFileSizeLimitCostsTheLogsButNoFrame()
    {
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        const int studioPort = FreePort();
        DemoFolder(dir, studioPort, encoder.Port(0), 0);
        // 16 blocks: 8 KiB (512-byte blocks of sh) or 16 KiB.
        dir.Write("run.sh", "#!/bin/sh\nulimit -f 16 || exit 97\nexec '" ZELK_BINARY_DIR "/ui/zelk_ip'\n");
        std::filesystem::permissions(dir.path() / "run.sh", std::filesystem::perms::owner_all);
        ServerRun server(dir, {}, dir / "run.sh");
        QVERIFY(server.Started());
        auto studio = StudioOn(studioPort);
        QVERIFY(studio->WaitReady(30000));
        const int frames = 303;
        std::string script;
        for (int i = 0; i < frames; ++i) {
            char line[48];
            std::snprintf(line, sizeof line, "msg 0A000302%02X6D\nsleep 5\n", i & 0xFF);
            script += line;
        }
        studio->WriteStdin(script);
        QTRY_VERIFY_WITH_TIMEOUT(FramesOf(encoder, 0x0A).size() == std::size_t(frames), 60000);
        // Each data log that reached the limit (the input's, the output's) is
        // said once, with the reason.
        const std::string err = dir.Read("stderr.txt");
        std::vector<std::string> said;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);)
            if (line.find("(File too large)") != std::string::npos)
                said.push_back(line);
        QVERIFY2(!said.empty(), err.c_str());
        std::sort(said.begin(), said.end());
        QVERIFY2(std::adjacent_find(said.begin(), said.end()) == said.end(), err.c_str());
        std::uintmax_t largest = 0;
        for (const char* folder : {"log/input", "log/output"})
            for (const auto& file : std::filesystem::directory_iterator(dir.path() / folder))
                largest = std::max(largest, file.file_size());
        QVERIFY2(largest > 0 && largest <= 16 * 1024, std::to_string(largest).c_str());
        QVERIFY2(server.Stop(), dir.Read("stderr.txt").c_str());
    }

    // An input that cannot listen at start says so after the start record.
    void aStartSaysItsInputErrorsAfterItsStartLine()
    {
        TempDir dir;
        const int studioPort = FreePort();
        DemoFolder(dir, studioPort, FreePort(), 0);
        const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(studioPort));
        QVERIFY(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(holder, 1) == 0);
        ServerRun server(dir);
        QVERIFY(server.Started());
        QTRY_VERIFY_WITH_TIMEOUT(EventLines(dir, "INPUT_ERROR").size() == 1, 30000);
        const std::string events = dir.Read("log/event/current_event.log");
        const std::size_t start = events.find("\tZELK_START\n");
        QVERIFY2(start != std::string::npos && start < events.find("\tINPUT_ERROR\t"), events.c_str());
        QVERIFY(server.Stop());
        ::close(holder);
    }

    // A main/backup pair in the running server: the wall clock steps right
    // after the main's last frame; the backup's frames reach the encoder once
    // the main has been silent for more than the switch-over time.
    void switchOverOnTimeWhileTheWallClockSteps()
    {
        for (const char* shift : {"-3600", "3600"}) {
            TempDir dir;
            PeerProcess encoder("sim_encoder", {"tcp:0"});
            QVERIFY(encoder.WaitReady());
            const int mainPort = FreePort(), backupPort = FreePort();
            DemoFolder(dir, mainPort, encoder.Port(0), 0);
            dir.Write("config/in/demo_backup.txt", dir.Read("config/in/demo_studio.txt"));
            SetLine(dir, "config/in/demo_backup.txt", 4, std::to_string(backupPort));
            for (const auto& [file, partner, main] : {std::tuple{"demo_studio", "demo_backup", "1"},
                                                      std::tuple{"demo_backup", "demo_studio", "0"}}) {
                const std::string path = std::string("config/in/") + file + ".txt";
                SetLine(dir, path, 29, partner);
                SetLine(dir, path, 30, "2");
                SetLine(dir, path, 31, main);
            }
            dir.Write("shift", "0");
            ServerRun server(dir, dir / "shift");
            QVERIFY(server.Started());
            auto mainStudio = StudioOn(mainPort);
            auto backupStudio = StudioOn(backupPort);
            QVERIFY(mainStudio->WaitReady(30000));
            QVERIFY(backupStudio->WaitReady(30000));
            mainStudio->WriteStdin("msg 0A000302006D\n");
            QTRY_VERIFY_WITH_TIMEOUT(FramesOf(encoder, 0x0A).size() == 1, 10000);
            const peer::Record mainLast = FramesOf(encoder, 0x0A)[0];
            dir.Write("shift", shift);
            std::string every100ms;
            for (int i = 0; i < 80; ++i)
                every100ms += "msg 0A000302006B\nsleep 100\n";
            backupStudio->WriteStdin(every100ms);
            QTRY_VERIFY_WITH_TIMEOUT(FramesOf(encoder, 0x0A).size() >= 2, 10000);
            const peer::Record backupFirst = FramesOf(encoder, 0x0A)[1];
            QCOMPARE(peer::ParseUecp(backupFirst.bytes).message.back(), uint8_t{0x6B});
            const int64_t afterMs = (backupFirst.timeUs - mainLast.timeUs) / 1000;
            QVERIFY2(afterMs > 2000 && afterMs < 3600, (std::string(shift) + ": " + std::to_string(afterMs)).c_str());
            QCOMPARE(EventLines(dir, "PORT_SWITCH").size(), std::size_t(1));
            QVERIFY(server.Stop());
        }
    }

    // Started from a shell without any display: offscreen, said in one line,
    // and SIGTERM still ends it cleanly (no dump).
    // A serial output on a device path much longer than a COM name: the
    // server keeps the path whole, opens that device and sends on it, and
    // the file still names it after the server stopped.
    void serialOutputOnALongDevicePath()
    {
        TempDir dir;
        DemoFolder(dir, FreePort(), FreePort(), 0);
        PtyPair pty;
        // The pty's own path, made long by steps that lead nowhere else.
        std::string path = "/dev/";
        for (int i = 0; i < 80; ++i)
            path += "./";
        path += pty.slavePath().substr(5);
        const std::string file = "config/out/demo_encoder.txt";
        SetLine(dir, file, 28, "0");   // serial
        SetLine(dir, file, 29, path);
        SetLine(dir, file, 31, "1");   // unidirectional: no answer awaited
        SetLine(dir, file, 35, "1");   // a clock frame every second
        SetLine(dir, file, 37, "1");   // as UECP
        ServerRun server(dir);
        QVERIFY(server.Started());
        const std::vector<uint8_t> bytes = pty.Receive(1, 30000);
        QVERIFY2(!bytes.empty() && bytes[0] == 0xFE, dir.Read("stderr.txt").c_str());
        QVERIFY(server.Stop());
        QCOMPARE(FileLines(dir / file).at(28), path);
    }

    void noDisplayRunsOffscreen()
    {
        TempDir dir;
        const pid_t pid = Spawn(ZELK_BINARY_DIR "/ui/zelk_ip", dir.path().string(), {}, dir / "stderr.txt",
                                {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
        QVERIFY(pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(dir.Read("stderr.txt").find("offscreen platform") != std::string::npos, 30000);
        ::kill(pid, SIGTERM);
        const int status = WaitWithin(pid, 60);
        const std::string err = dir.Read("stderr.txt");
        QVERIFY2(WIFEXITED(status), err.c_str());
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY(!std::filesystem::exists(dir.path() / CMiniDumper::kDumpFile));
        std::vector<std::string> offscreenLines;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);)
            if (line.find("offscreen") != std::string::npos)
                offscreenLines.push_back(line);
        QCOMPARE(offscreenLines.size(), std::size_t(1));
        QVERIFY2(offscreenLines[0].find("no display") != std::string::npos, offscreenLines[0].c_str());
        // No placement was saved and the offscreen window's is none: the
        // columns alone, so the next windowed start takes its own size.
        const std::string layout = dir.Read("config/list_cfg.txt");
        QCOMPARE(std::count(layout.begin(), layout.end(), '\n'), 26L);
    }

    // A second start in the folder of a running server ends at once with one
    // line naming the folder and the first one's process id; it touches
    // nothing. The lock goes with the process, so a start after a crash works.
    void secondServerInTheFolderDoesNotStart()
    {
        TempDir dir;
        const int port = FreePort();
        QVERIFY(port > 0);
        const std::string input = InputText({{1, "Studio"}, {4, std::to_string(port)}, {10, "1"}});
        dir.Write("config/in/studio.txt", input);
        const std::string zelk = ZELK_BINARY_DIR "/ui/zelk_ip";
        const std::string folder = dir.path().string() + "/";

        const pid_t first = Spawn(zelk, dir.path().string(), {"QT_QPA_PLATFORM=offscreen"}, dir / "first.txt");
        QVERIFY(first > 0);
        ChildGuard firstGuard{first};
        QTRY_VERIFY_WITH_TIMEOUT(dir.Read("first.txt").find("offscreen platform") != std::string::npos, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(Accepts(port), 10000);
        QCOMPARE(dir.Read(platform::AppFolderLock::kFileName), std::to_string(first) + "\n");
        const std::string events = dir.Read("log/event/current_event.log");
        QCOMPARE(Count(events, "ZELK_START"), std::size_t(1));

        const pid_t second = Spawn(zelk, dir.path().string(), {"QT_QPA_PLATFORM=offscreen"}, dir / "second.txt");
        QVERIFY(second > 0);
        ChildGuard secondGuard{second};
        const int status = WaitWithin(second, 30);
        const std::string said = dir.Read("second.txt");
        // A status of its own, which the service unit does not restart on.
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == kExitFolderInUse, said.c_str());
        const std::string unit = FileText(ZELK_SOURCE_DIR "/docs/zelk-ip.service");
        QVERIFY2(unit.find("\nRestartPreventExitStatus=" + std::to_string(kExitFolderInUse) + "\n") !=
                     std::string::npos,
                 unit.c_str());
        QVERIFY2(Count(said, "\n") == 1, said.c_str());
        QVERIFY2(said.find("already runs in the folder " + folder + " (process " + std::to_string(first) + ")") !=
                     std::string::npos,
                 said.c_str());
        // The first one's files and its input are as they were.
        QCOMPARE(dir.Read("config/in/studio.txt"), input);
        QCOMPARE(dir.Read("log/event/current_event.log"), events);
        QCOMPARE(dir.Read(platform::AppFolderLock::kFileName), std::to_string(first) + "\n");
        QVERIFY(Accepts(port));

        // A crash: the lock file stays, the lock goes with the process.
        ::kill(first, SIGKILL);
        int firstStatus = 0;
        ::waitpid(first, &firstStatus, 0);
        const pid_t third = Spawn(zelk, dir.path().string(), {"QT_QPA_PLATFORM=offscreen"}, dir / "third.txt");
        QVERIFY(third > 0);
        ChildGuard thirdGuard{third};
        QTRY_VERIFY_WITH_TIMEOUT(dir.Read("third.txt").find("offscreen platform") != std::string::npos, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(Accepts(port), 10000);
        QCOMPARE(dir.Read(platform::AppFolderLock::kFileName), std::to_string(third) + "\n");
        ::kill(third, SIGTERM);
        const int thirdStatus = WaitWithin(third, 60);
        QVERIFY2(WIFEXITED(thirdStatus) && WEXITSTATUS(thirdStatus) == 0, dir.Read("third.txt").c_str());
        QCOMPARE(FileLines(dir / "config/in/studio.txt").at(9), std::string("1"));
    }

    // A studio's PC loses power while connected (its loopback goes down: no
    // packet of the connection is answered, no FIN comes). The keepalive
    // (shortened here) ends the dead connection, though the input time-out
    // is 0, and the studio is served again when it comes back.
    void deadStudioConnectionEndsAndTheStudioIsServedAgain()
    {
        if (!std::getenv(kOwnNetworkChild)) {
            if (!OwnNetworkPossible())
                QSKIP("no network of its own may be made here (unshare -rn)");
            QVERIFY(PassesInOwnNetwork("deadStudioConnectionEndsAndTheStudioIsServedAgain"));
            return;
        }
        QVERIFY(SetLoopback(true));
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        const int studioPort = FreePort();
        DemoFolder(dir, studioPort, encoder.Port(0), 0);
        QCOMPARE(FileLines(dir / "config/in/demo_studio.txt").at(18), std::string("0")); // no input time-out
        ServerRun server(dir, {}, ZELK_BINARY_DIR "/ui/zelk_ip", true);
        QVERIFY(server.Started());
        auto first = StudioOn(studioPort);
        QVERIFY(first->WaitReady(30000));
        first->WriteStdin("msg 02000141424344454647\n");
        QTRY_VERIFY_WITH_TIMEOUT(FramesOf(encoder, 0x02).size() == 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(first->Records("uecp").size() == 1, 10000); // its acknowledgement

        QVERIFY(SetLoopback(false));
        QTRY_VERIFY_WITH_TIMEOUT(!InputLogLines(dir, "disconnected from Port").empty(), 60000);
        QVERIFY(SetLoopback(true));
        auto second = StudioOn(studioPort);
        QVERIFY(second->WaitReady(30000));
        // The output's connection may have died with the loopback too: until
        // it stands again, a frame finds no target (negative acknowledgement
        // 9), and the studio sends it again.
        bool delivered = false;
        for (int attempt = 0; attempt < 40 && !delivered; ++attempt) {
            const std::size_t answers = second->Records("uecp").size();
            second->WriteStdin("msg 02000141424344454648\n");
            QTRY_VERIFY_WITH_TIMEOUT(second->Records("uecp").size() == answers + 1, 10000);
            delivered = second->Records("uecp").back().Extra("ack").starts_with("00:");
            if (!delivered)
                QTest::qWait(500);
        }
        auto said = [&] {
            std::string text = OutputLogs(dir);
            for (const std::string& line : InputLogLines(dir, ""))
                text += line + "\n";
            return text;
        };
        QVERIFY2(delivered, said().c_str());
        QTRY_VERIFY_WITH_TIMEOUT(FramesOf(encoder, 0x02).size() == 2, 10000);
        QCOMPARE(peer::ParseUecp(FramesOf(encoder, 0x02)[1].bytes).message.back(), uint8_t{0x48});
        first->Stop();
        QVERIFY(server.Stop());
    }

    // A frame whose CRC is right but whose MFL says 200 for 4 bytes, three
    // times from one studio while another sends 160 good frames: the three
    // are refused (negative acknowledgement 8, an error line each) and go to
    // no encoder; the other studio's frames all arrive.
    void frameWithAWrongLengthIsRefusedAndCostsNoOtherStudioAFrame()
    {
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        const int goodPort = FreePort(), badPort = FreePort();
        DemoFolder(dir, goodPort, encoder.Port(0), 0);
        dir.Write("config/in/demo_other.txt", dir.Read("config/in/demo_studio.txt"));
        SetLine(dir, "config/in/demo_other.txt", 4, std::to_string(badPort));
        ServerRun server(dir);
        QVERIFY(server.Started());
        auto good = StudioOn(goodPort);
        auto bad = StudioOn(badPort);
        QVERIFY(good->WaitReady(30000));
        QVERIFY(bad->WaitReady(30000));
        constexpr std::size_t kGood = 160;
        std::string goodLines;
        for (std::size_t i = 0; i < kGood; ++i)
            goodLines += "msg 020001414243444546" + std::string(i % 2 ? "47" : "48") + "\nsleep 5\n";
        good->WriteStdin(goodLines);
        const std::string malformed = "frame FE000109C80200005A1900FF\n";
        bad->WriteStdin("sleep 100\n" + malformed + "sleep 200\n" + malformed + "sleep 200\n" + malformed);
        QTRY_VERIFY_WITH_TIMEOUT(FramesOf(encoder, 0x02).size() == kGood, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(bad->Records("uecp").size() == 3, 10000);
        for (const peer::Record& r : bad->Records("uecp"))
            QCOMPARE(QString::fromStdString(r.Extra("ack")), QStringLiteral("08:09"));
        // The first said in full, the two within its second folded into a count.
        QTRY_COMPARE_WITH_TIMEOUT(InputLogLines(dir, "Wrong Message Field Length").size(), std::size_t(2), 10000);
        QVERIFY(InputLogLines(dir, "... and 2 more lines \"Wrong Message Field Length\" in the last second").size() == 1);
        // Nothing but the good frames reached the encoder, and its output
        // never waited in vain for an answer.
        for (const peer::Record& r : encoder.Records("uecp"))
            QVERIFY(r.Ok() && peer::ParseUecp(r.bytes).mec() == 0x02);
        QVERIFY(encoder.Records("junk").empty());
        QCOMPARE(good->Records("uecp").size(), kGood);
        QVERIFY(server.Stop());
        const std::string outputLogs = OutputLogs(dir);
        QVERIFY2(outputLogs.find("connection renewed") == std::string::npos, outputLogs.c_str());
    }

    // A GP I/O input with two Web-IO devices, the second one down from the
    // start: the first is read all the same and its contact reaches the
    // encoder; the error log says that TA(2) is not watched. Once the second
    // is up, its contact goes out too.
    void gpioInputWatchesOneDeviceWhileTheOtherIsDown()
    {
        if (!CPing::LoadIcmp())
            QSKIP("no ICMP socket may be opened here: devices are pinged before they are connected");
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        PeerProcess devices("sim_webio", {"--password", "pw", "127.0.0.2/2"});
        QVERIFY(devices.WaitReady());
        std::size_t controls = 0;
        auto control = [&](const std::string& line) {
            devices.WriteStdin(line + "\n");
            ++controls;
            return devices.WaitForCount("control", controls);
        };
        QVERIFY(control("down 1"));
        DemoFolder(dir, FreePort(), encoder.Port(0), 0);
        std::string ini = dir.Read("config/ZELK_IP.ini") + "\n[WebIO Connect]\nPassword=pw\nReadDelay=100\n[WebIO]\n";
        for (int k = 0; k < 2; ++k)
            ini += devices.At(k).host + "," + std::to_string(devices.Port(k)) + "," + devices.At(k).extra.substr(5) +
                   "\n";
        dir.Write("config/ZELK_IP.ini", ini);
        dir.Write("config/in/contact.txt",
                  GpioInputText(devices.At(0).host, devices.Port(0), devices.At(1).host, devices.Port(1),
                                "127.0.0.1:" + std::to_string(encoder.Port(0)) + ",1,1;"));
        ServerRun server(dir);
        QVERIFY(server.Started());
        QTRY_VERIFY_WITH_TIMEOUT(devices.Records("read", 0).size() >= 2, 30000);
        QVERIFY(control("bit 0 0 1"));
        QTRY_VERIFY_WITH_TIMEOUT(FramesOf(encoder, 0x03).size() == 1, 10000);
        QCOMPARE(peer::ParseUecp(FramesOf(encoder, 0x03)[0].bytes).message, (peer::Bytes{0x03, 0x00, 0x01, 0x03}));
        const auto notWatched = InputLogLines(dir, "TA(2) is not watched.");
        QVERIFY(!notWatched.empty());
        QVERIFY2(notWatched[0].find("TA(2) " + devices.At(1).host) != std::string::npos, notWatched[0].c_str());
        QVERIFY(InputLogLines(dir, "TA(1) is not watched.").empty());

        QVERIFY(control("up 1"));
        QTRY_VERIFY_WITH_TIMEOUT(devices.Records("read", 1).size() >= 2, 30000);
        QVERIFY(control("bit 1 0 1"));
        QTRY_VERIFY_WITH_TIMEOUT(FramesOf(encoder, 0x03).size() == 2, 10000);
        QVERIFY(!InputLogLines(dir, "TA(2) change from 0 to: 1").empty());
        QVERIFY(server.Stop());
    }
};

int main(int argc, char** argv)
{
    if (std::getenv(kCrashChild))
        return RunCrashChild(argc, argv);
    QCoreApplication app(argc, argv);
    ProcessTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_ui_process.moc"
