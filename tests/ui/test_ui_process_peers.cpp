// The program as a process with peers that are alive but deaf, or gone: a
// studio that sends and never reads stays connected and served; a studio
// whose computer vanished, idle or with answers waiting for it, is ended and
// said in the error log with the reason; a run that cannot ping connects its
// devices and says why it pings nothing; SIGHUP closes the server as SIGTERM
// does; a run of crashes keeps its first dump, and each dump its time.
#include <QTest>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/mdump.h"
#include "engine/event_log.h"
#include "tests/support/file_text.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trap_receiver.h"
#include "tests/ui/server_process.h"
#include "tests/ui/widget_helpers.h"
#include "tools/peer/wire.h"

using namespace server_process;

namespace {

// A studio of the test's own on a raw socket: its receive buffer as small as
// the system allows, and it never reads, so its window is soon shut.
class DeafStudio {
public:
    explicit DeafStudio(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int smallest = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~DeafStudio() { ::close(m_fd); }
    DeafStudio(const DeafStudio&) = delete;
    DeafStudio& operator=(const DeafStudio&) = delete;

    bool Connected() const { return m_connected; }
    // A PS frame to address 0001 whose last character is c; false when the
    // connection has failed.
    bool Send(uint8_t c)
    {
        const peer::Bytes frame =
            peer::BuildUecp(0x0001, ++m_sequence, {0x02, 0x00, 0x01, 'D', 'E', 'A', 'F', ' ', 'S', 'T', c});
        return ::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    }
    // Bytes the server sent that it never read.
    int Unread() const
    {
        int n = -1;
        return ::ioctl(m_fd, FIONREAD, &n) == 0 ? n : -1;
    }
    // The connection has failed (reset or timed out), seen without reading.
    bool Failed() const
    {
        int error = 0;
        socklen_t length = sizeof error;
        return ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    uint8_t m_sequence = 0;
};

// The demo folder's server with the connection timers as short as the
// dead-peer tests make them (keepalive span 3 s; the old user time-out of a
// studio's connection 3 s): its studio port and its output to the encoder.
struct ShortTimersDemo {
    ShortTimersDemo()
    {
        if (encoder.WaitReady())
            DemoFolder(dir, studioPort, encoder.Port(0), 0);
        run = std::make_unique<ServerRun>(dir, std::string(), ZELK_BINARY_DIR "/ui/zelk_ip", true);
    }

    // The port listens and the output stands, so frames find their target.
    bool Ready()
    {
        return run->Started() && WaitUntil([&] { return Accepts(studioPort); }) &&
               WaitUntil([&] { return !encoder.Records("connect").empty(); });
    }

    TempDir dir;
    PeerProcess encoder{"sim_encoder", {"tcp:0"}};
    const int studioPort = FreePort();
    std::unique_ptr<ServerRun> run;

private:
    static bool WaitUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 600 && !done(); ++i)
            QTest::qWait(50);
        return done();
    }
};

// The lines of a QB17 input: one device at address:port, contact 0, the
// notification list, TA/TP kind, Log Data on.
std::string Qb17InputText(const std::string& address, int port, const std::string& list)
{
    return Join({"Relay", "", "QB17", "8000", "", "0", "0.0.0.0", "0", list, "1", "49154", "49153", "0.0.0.0", "1",
                 "1", "0", "", "0", "0", "1", "COM1", "9600", address, "0.0.0.0", std::to_string(port), "6669", "0",
                 "0", "", "0", "0", "0", "0", "1", "0"});
}

// "YYYY-MM-DD HH:MM:SS UTC" after "time " in a dump, as seconds since 1970; -1 when none.
std::time_t DumpTime(const std::string& dump)
{
    const std::size_t at = dump.find("\ntime ");
    std::tm t{};
    if (at == std::string::npos || std::sscanf(dump.c_str() + at + 6, "%d-%d-%d %d:%d:%d UTC", &t.tm_year, &t.tm_mon,
                                               &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec) != 6)
        return -1;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return ::timegm(&t);
}

} // namespace

class ProcessPeersTest : public QObject {
    Q_OBJECT
private slots:
    // A studio that writes 20 frames a second and never reads its answers,
    // with the connection's timers as short as the dead-peer tests make them
    // (where the old user time-out cut such a studio 3 s after its window
    // shut): its window stays shut for 15 s, every frame reaches the encoder
    // and the connection stands, with no line of a lost client.
    void aStudioThatSendsButNeverReadsStaysServed()
    {
        ShortTimersDemo demo;
        QVERIFY(demo.Ready());
        const TempDir& dir = demo.dir;
        PeerProcess& encoder = demo.encoder;
        ServerRun& server = *demo.run;
        const int studioPort = demo.studioPort;
        DeafStudio studio(studioPort);
        QVERIFY(studio.Connected());
        constexpr int kFramesPerSecond = 20;
        constexpr int kSeconds = 15;
        int sent = 0;
        int unreadAtShut = -1;
        std::chrono::steady_clock::time_point shutAt;
        const auto start = std::chrono::steady_clock::now();
        while (sent < kFramesPerSecond * kSeconds) {
            QVERIFY2(studio.Send(static_cast<uint8_t>('A' + sent % 26)), ("frame " + std::to_string(sent)).c_str());
            ++sent;
            const auto due = start + std::chrono::milliseconds(1000 * sent / kFramesPerSecond);
            QTest::qWait(static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now())
                       .count())));
            // The window is shut once the answers it holds stop growing.
            const int unread = studio.Unread();
            if (unread > 0 && unread == unreadAtShut)
                continue;
            unreadAtShut = unread;
            shutAt = std::chrono::steady_clock::now();
        }
        const auto shutFor = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  shutAt);
        qInfo("window shut for %lld ms of %d s, %d bytes unread; frames sent %d", static_cast<long long>(shutFor.count()),
              kSeconds, unreadAtShut, sent);
        QVERIFY2(unreadAtShut > 0, "the studio was answered");
        QVERIFY2(shutFor >= std::chrono::seconds(9), "the window stayed shut long past the old cut");
        QTRY_VERIFY_WITH_TIMEOUT(static_cast<int>(FramesOf(encoder, 0x02).size()) == sent, 20000);
        QVERIFY(!studio.Failed());
        QVERIFY(studio.Send('Z'));
        QTRY_VERIFY_WITH_TIMEOUT(static_cast<int>(FramesOf(encoder, 0x02).size()) == sent + 1, 10000);
        QVERIFY(InputLogLines(dir, " lost: ").empty());
        // Only the looks whether the port listened came and went.
        const std::size_t came = InputLogLines(dir, "connected to Port").size();
        QCOMPARE(InputLogLines(dir, "disconnected from Port").size() + 1, came);
        QVERIFY(server.Stop());
    }

    // A studio's computer vanishes (the loopback goes down: nothing of the
    // connection is answered). Idle, the keepalive ends its connection;
    // with answers waiting behind its shut window, which the keepalive does
    // not probe, the input ends it when it has said nothing for the
    // keepalive's span. Either way the error log says why, and the port is
    // served again.
    void aVanishedStudioIsEndedAndSaidWithTheReason()
    {
        if (!std::getenv(kOwnNetworkChild)) {
            if (!OwnNetworkPossible())
                QSKIP("no network of its own may be made here (unshare -rn)");
            QVERIFY(PassesInOwnNetwork("aVanishedStudioIsEndedAndSaidWithTheReason"));
            return;
        }
        QVERIFY(SetLoopback(true));
        ShortTimersDemo demo;
        QVERIFY(demo.Ready());
        const TempDir& dir = demo.dir;
        PeerProcess& encoder = demo.encoder;
        ServerRun& server = *demo.run;
        const int studioPort = demo.studioPort;
        const std::string lost = "Client ( 127.0.0.1 ) on port " + std::to_string(studioPort) + " lost: ";

        {
            auto idle = StudioOn(studioPort);
            QVERIFY(idle->WaitReady(30000));
            idle->WriteStdin("msg 02000141424344454647\n");
            QTRY_VERIFY_WITH_TIMEOUT(idle->Records("uecp").size() == 1, 10000); // its answer, read
            const auto down = std::chrono::steady_clock::now();
            QVERIFY(SetLoopback(false));
            QTRY_VERIFY_WITH_TIMEOUT(InputLogLines(dir, lost).size() == 1, 60000);
            qInfo("idle studio ended %lld ms after it vanished: %s",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - down)
                                             .count()),
                  InputLogLines(dir, lost)[0].c_str());
            QVERIFY(InputLogLines(dir, "while data waited").empty());
            QVERIFY(SetLoopback(true));
            idle->Stop();
        }
        QTRY_VERIFY_WITH_TIMEOUT(Accepts(studioPort), 30000);

        {
            DeafStudio deaf(studioPort);
            QVERIFY(deaf.Connected());
            // Its window shut, and answers waiting behind it: frames until
            // what it holds unread has not grown for 40 answers.
            int sent = 0;
            for (int same = 0, last = -1; same < 40 && sent < 1000; ++sent) {
                QVERIFY(deaf.Send(static_cast<uint8_t>('A' + sent % 26)));
                QTest::qWait(10);
                const int unread = deaf.Unread();
                same = unread > 0 && unread == last ? same + 1 : 0;
                last = unread;
            }
            QVERIFY(sent < 1000);
            QTRY_VERIFY_WITH_TIMEOUT(static_cast<int>(FramesOf(encoder, 0x02).size()) >= sent + 1, 20000);
            QTest::qWait(500); // the last answers reach the server's socket
            const auto down = std::chrono::steady_clock::now();
            QVERIFY(SetLoopback(false));
            QTRY_VERIFY_WITH_TIMEOUT(InputLogLines(dir, lost).size() == 2, 60000);
            const std::string line = InputLogLines(dir, lost)[1];
            qInfo("deaf studio ended %lld ms after it vanished: %s",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - down)
                                             .count()),
                  line.c_str());
            QVERIFY2(line.find("lost: nothing came from it, not even an acknowledgement, for 3 s while data waited "
                               "for it. Port reset.") != std::string::npos,
                     line.c_str());
            QVERIFY(SetLoopback(true));
        }
        QTRY_VERIFY_WITH_TIMEOUT(Accepts(studioPort), 30000);
        QVERIFY(server.Stop());
    }

    // A run whose ICMP sockets are all refused (as for a user without
    // CAP_NET_RAW where ping_group_range leaves its group out): the event
    // log says once why nothing is pinged and what is done instead; each
    // device's line says it was not pinged, none that it does not answer;
    // the GP I/O and the QB17 device are connected all the same and their
    // contacts reach the encoder.
    void aRunThatCannotPingConnectsItsDevices()
    {
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        PeerProcess webio("sim_webio", {"--password", "pw", "127.0.0.2"});
        QVERIFY(webio.WaitReady());
        PeerProcess qb17("sim_qb17", {"--quiet-polls", "127.0.0.3"});
        QVERIFY(qb17.WaitReady());
        DemoFolder(dir, FreePort(), encoder.Port(0), 0);
        dir.Write("config/ZELK_IP.ini", dir.Read("config/ZELK_IP.ini") +
                                            "\n[WebIO Connect]\nPassword=pw\nReadDelay=100\n[WebIO]\n" +
                                            webio.At(0).host + "," + std::to_string(webio.Port(0)) + "," +
                                            webio.At(0).extra.substr(5) + "\n");
        const std::string list = "127.0.0.1:" + std::to_string(encoder.Port(0)) + ",1,1;";
        dir.Write("config/in/contact.txt", GpioInputText(webio.At(0).host, webio.Port(0), "0.0.0.0", 0, list));
        dir.Write("config/in/relay.txt", Qb17InputText(qb17.At(0).host, qb17.Port(0), list));
        const pid_t pid = Spawn(ZELK_BINARY_DIR "/ui/zelk_ip", dir.path().string(),
                                {"QT_QPA_PLATFORM=offscreen", std::string("LD_PRELOAD=") + ZELK_NO_ICMP_LIB,
                                 "ASAN_OPTIONS=verify_asan_link_order=0"},
                                dir / "stderr.txt");
        QVERIFY(pid > 0);
        ChildGuard guard{pid};
        QTRY_VERIFY_WITH_TIMEOUT(webio.Records("read", 0).size() >= 2, 30000);
        webio.WriteStdin("bit 0 0 1\n");
        QTRY_VERIFY_WITH_TIMEOUT(FramesOf(encoder, 0x03).size() == 1, 10000);
        qb17.WriteStdin("set 0 0 1\n");
        QTRY_VERIFY_WITH_TIMEOUT(FramesOf(encoder, 0x03).size() == 2, 10000);

        const std::vector<std::string> said = EventLines(dir, "Ping: ");
        QCOMPARE(said.size(), std::size_t(1));
        QVERIFY2(said[0].find("Ping: cannot open an ICMP socket (Operation not permitted), so this run pings "
                              "nothing: QB17 and GP I/O devices are connected without a ping first") !=
                     std::string::npos,
                 said[0].c_str());
        QVERIFY2(said[0].find("CAP_NET_RAW") != std::string::npos, said[0].c_str());
        for (const std::string& address : {webio.At(0).host, qb17.At(0).host}) {
            const std::vector<std::string> lines =
                InputLogLines(dir, "TA(1) " + address + " is not pinged: the server cannot open an ICMP socket "
                                                        "(Operation not permitted); it is connected without the ping.");
            QVERIFY2(lines.size() == 1, address.c_str());
        }
        QVERIFY(InputLogLines(dir, "does not answer the ping").empty());
        QVERIFY(InputLogLines(dir, "not watched").empty());
        ::kill(pid, SIGTERM);
        const int status = WaitWithin(pid, 60);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // SIGHUP (the terminal or ssh session of a run by hand closing) and
    // SIGTERM both close the server through its close path: exit status 0,
    // the stop trap, the list layout saved, the rows left ticked.
    void aHangUpClosesTheServerAsATermDoes()
    {
        for (const int signal : {SIGTERM, SIGHUP}) {
            const std::string name = signal == SIGHUP ? "SIGHUP" : "SIGTERM";
            TempDir dir;
            PeerProcess encoder("sim_encoder", {"tcp:0"});
            QVERIFY(encoder.WaitReady());
            const int studioPort = FreePort();
            DemoFolder(dir, studioPort, encoder.Port(0), 0);
            std::filesystem::remove(dir.path() / "config/list_cfg.txt");
            TrapReceiver traps;
            QVERIFY(traps.Start());
            SetLine(dir, "config/gui.txt", 10, std::to_string(traps.Port()));
            SetLine(dir, "config/gui.txt", 11, "1");
            SetLine(dir, "config/gui.txt", 12, "");
            const pid_t pid =
                Spawn(ZELK_BINARY_DIR "/ui/zelk_ip", dir.path().string(), {"QT_QPA_PLATFORM=offscreen"}, dir / "err.txt");
            QVERIFY(pid > 0);
            ChildGuard guard{pid};
            QTRY_VERIFY_WITH_TIMEOUT(Accepts(studioPort), 30000);
            ::kill(pid, signal);
            const int status = WaitWithin(pid, 60);
            QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, name.c_str());
            const std::vector<ReceivedTrap> sent = traps.WaitForTraps(2);
            QVERIFY2(sent.size() == 2, name.c_str());
            QCOMPARE(sent[0].Value(kTrapOidText), std::string("ZELK START"));
            QCOMPARE(sent[1].Value(kTrapOidText), std::string("ZELK STOP"));
            QVERIFY2(std::filesystem::exists(dir.path() / "config/list_cfg.txt"), name.c_str());
            QCOMPARE(FileLines(dir / "config/in/demo_studio.txt").at(9), std::string("1")); // left ticked
        }
    }

    // Three crashes in the folder (SIGSEGV from outside, as systemd's
    // restart would meet them): the first one's dump stays as
    // zelk_ip.first.dmp, zelk_ip.dmp holds the latest, and each names its
    // process and the time it crashed.
    void aRunOfCrashesKeepsTheFirstDumpAndTheirTimes()
    {
        TempDir dir;
        dir.Write("config/gui.txt", "1\n");
        std::vector<pid_t> crashed;
        std::vector<std::pair<std::time_t, std::time_t>> spans;
        for (int run = 0; run < 3; ++run) {
            const pid_t pid = Spawn(ZELK_BINARY_DIR "/ui/zelk_ip", dir.path().string(), {"QT_QPA_PLATFORM=offscreen"},
                                    dir / "err.txt");
            QVERIFY(pid > 0);
            ChildGuard guard{pid};
            QTRY_VERIFY_WITH_TIMEOUT(dir.Read("err.txt").find("offscreen platform") != std::string::npos, 30000);
            const std::time_t before = std::time(nullptr);
            ::kill(pid, SIGSEGV);
            const int status = WaitWithin(pid, 60);
            spans.emplace_back(before, std::time(nullptr));
            QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
            crashed.push_back(pid);
            const std::string first = dir.Read(CMiniDumper::kFirstDumpFile);
            const std::string latest = dir.Read(CMiniDumper::kDumpFile);
            auto holds = [&](const std::string& dump, int which) {
                const std::time_t at = DumpTime(dump);
                return dump.find("\nprocess " + std::to_string(crashed[static_cast<std::size_t>(which)]) +
                                 ", started ") != std::string::npos &&
                       at >= spans[static_cast<std::size_t>(which)].first &&
                       at <= spans[static_cast<std::size_t>(which)].second &&
                       dump.find("signal 11 (SIGSEGV)") != std::string::npos;
            };
            QVERIFY2(holds(latest, run), latest.c_str());
            if (run == 0)
                QVERIFY(!std::filesystem::exists(dir.path() / CMiniDumper::kFirstDumpFile));
            else
                QVERIFY2(holds(first, 0), first.c_str());
        }
        std::vector<std::string> dumps;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().extension() == ".dmp")
                dumps.push_back(entry.path().filename().string());
        std::sort(dumps.begin(), dumps.end());
        QCOMPARE(dumps, (std::vector<std::string>{CMiniDumper::kDumpFile, CMiniDumper::kFirstDumpFile}));
    }
};

QTEST_GUILESS_MAIN(ProcessPeersTest)
#include "test_ui_process_peers.moc"
