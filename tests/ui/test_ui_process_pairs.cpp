// The program as a process, frozen or killed at the worst moment: a main and
// backup pair whose studios both send through a 12 s stop of the whole server
// keeps its roles and forwards every frame of the main; a crash half a second
// after a studio's TA-on reached sixty outputs leaves every one of them in
// the TA state file, and the next start resets all sixty.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/server_process.h"
#include "tests/ui/widget_helpers.h"
#include "tools/peer/wire.h"

namespace {

using namespace server_process;

// The server in the folder, offscreen, whose process the test can stop and
// continue; killed when the test leaves.
class PausableServer {
public:
    explicit PausableServer(const TempDir& dir)
        : m_pid(Spawn(ZELK_BINARY_DIR "/ui/zelk_ip", dir.path().string(), {"QT_QPA_PLATFORM=offscreen"},
                      dir / "stderr.txt"))
    {
    }
    ~PausableServer() { Kill(); }
    PausableServer(const PausableServer&) = delete;
    PausableServer& operator=(const PausableServer&) = delete;
    bool Started() const { return m_pid > 0; }
    void Signal(int signal) const { ::kill(m_pid, signal); }
    void Kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGCONT);
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// A studio input of the demo folder as stem, on port, paired with partner.
void PairedStudio(const TempDir& dir, const std::string& stem, int port, const std::string& partner, int isMain)
{
    const std::string file = "config/in/" + stem + ".txt";
    dir.Write(file, dir.Read("config/in/demo_studio.txt"));
    SetLine(dir, file, 1, stem);
    SetLine(dir, file, 4, std::to_string(port));
    SetLine(dir, file, 29, partner);
    SetLine(dir, file, 30, "10");
    SetLine(dir, file, 31, std::to_string(isMain));
}

// A PS name message (MEC 0x02) of eight characters.
std::string PsMessage(const std::string& name)
{
    std::string hex = "msg 020000";
    for (char c : name) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(c));
        hex += byte;
    }
    return hex + "\n";
}

int FramesNamed(const PeerProcess& encoder, const std::string& name)
{
    int n = 0;
    for (const peer::Record& r : FramesOf(encoder, 0x02)) {
        const peer::Bytes message = peer::ParseUecp(r.bytes).message;
        n += std::string(message.begin() + 3, message.end()) == name;
    }
    return n;
}

} // namespace

using namespace server_process;

class ProcessPairsTest : public QObject {
    Q_OBJECT
private slots:
    // Both studios send a frame a second while the server is stopped for
    // longer than the pair's switch-over time (10 s): once it goes on, the
    // main's frames that came meanwhile are its news, not a silence. No
    // PORT_SWITCH, every main frame reaches the encoder, no backup frame.
    void aFreezeOfTheServerNeitherFlipsThePairNorDropsTheMainsFrames()
    {
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        const int mainPort = FreePort();
        const int backupPort = FreePort();
        DemoFolder(dir, mainPort, encoder.Port(0), 0);
        PairedStudio(dir, "studio_main", mainPort, "studio_backup", 1);
        PairedStudio(dir, "studio_backup", backupPort, "studio_main", 0);
        std::filesystem::remove(dir / "config/in/demo_studio.txt");
        PausableServer server(dir);
        QVERIFY(server.Started());
        auto main = StudioOn(mainPort);
        auto backup = StudioOn(backupPort);
        QVERIFY(main->WaitReady(30000));
        QVERIFY(backup->WaitReady(30000));
        int sent = 0;
        const auto sendBoth = [&] {
            main->WriteStdin(PsMessage("MAIN    "));
            backup->WriteStdin(PsMessage("BACKUP  "));
            ++sent;
        };
        for (int i = 0; i < 3; ++i) {
            sendBoth();
            QTest::qWait(500);
        }
        QTRY_COMPARE_WITH_TIMEOUT(FramesNamed(encoder, "MAIN    "), sent, 10000);

        server.Signal(SIGSTOP);
        for (int i = 0; i < 12; ++i) {
            sendBoth();
            QTest::qWait(1000);
        }
        server.Signal(SIGCONT);
        QTRY_COMPARE_WITH_TIMEOUT(FramesNamed(encoder, "MAIN    "), sent, 20000);
        sendBoth();
        QTRY_COMPARE_WITH_TIMEOUT(FramesNamed(encoder, "MAIN    "), sent, 10000);
        QCOMPARE(FramesNamed(encoder, "BACKUP  "), 0);
        const std::vector<std::string> switches = EventLines(dir, "PORT_SWITCH");
        QVERIFY2(switches.empty(), switches.empty() ? "" : switches.front().c_str());
    }

    // A studio's TA-on reaches sixty outputs; the server is killed half a
    // second later. Every output's line is on disk by then, and the next
    // start resets TA on all sixty encoders.
    void aCrashHalfASecondAfterTaOnLosesNoOutputsTaState()
    {
        constexpr int kOutputs = 60;
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp/" + std::to_string(kOutputs)});
        QVERIFY(encoder.WaitReady());
        const int studioPort = FreePort();
        DemoFolder(dir, studioPort, encoder.Port(0), 4);
        const std::string demo = dir.Read("config/out/demo_encoder.txt");
        std::filesystem::remove(dir / "config/out/demo_encoder.txt");
        for (int i = 0; i < kOutputs; ++i) {
            const std::string file = "config/out/out" + std::to_string(10 + i) + ".txt";
            dir.Write(file, demo);
            SetLine(dir, file, 2, std::to_string(encoder.Port(i)));
        }
        PausableServer first(dir);
        QVERIFY(first.Started());
        auto studio = StudioOn(studioPort);
        QVERIFY(studio->WaitReady(30000));
        QTRY_VERIFY_WITH_TIMEOUT(encoder.Records("connect").size() == static_cast<std::size_t>(kOutputs), 30000);
        QElapsedTimer sinceTaOn;
        sinceTaOn.start();
        studio->WriteStdin("msg 03050703\n"); // TA and TP on, DSN 5, PSN 7
        // Half a second after the TA-on, and on a busy machine no less than
        // 300 ms after the last encoder got it (the keeper's quiet time and
        // its write are well within that).
        QTRY_VERIFY_WITH_TIMEOUT(TaFrames(encoder, 1).size() == static_cast<std::size_t>(kOutputs), 10000);
        QTest::qWait(std::max<int>(300, 500 - static_cast<int>(sinceTaOn.elapsed())));
        first.Kill();
        studio->Stop();
        const std::string kept = dir.Read("ta_state.txt");
        QCOMPARE(Count(kept, "\t5\t7\t3\n"), static_cast<std::size_t>(kOutputs));

        PausableServer second(dir);
        QVERIFY(second.Started());
        QTRY_VERIFY_WITH_TIMEOUT(TaFrames(encoder, 0).size() >= static_cast<std::size_t>(kOutputs), 20000);
        std::vector<int> reset(kOutputs, 0);
        for (const peer::Record& r : TaFrames(encoder, 0))
            if (r.index >= 0 && r.index < kOutputs)
                reset[static_cast<std::size_t>(r.index)] = 1;
        QCOMPARE(std::count(reset.begin(), reset.end(), 1), static_cast<long>(kOutputs));
        QTRY_COMPARE_WITH_TIMEOUT(dir.Read("ta_state.txt"), std::string(), 10000);
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ProcessPairsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_ui_process_pairs.moc"
