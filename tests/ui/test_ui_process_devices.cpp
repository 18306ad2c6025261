// The contact devices through the program: a Web-IO device that is slow or
// silent costs the other device of its input nothing, an outage of a device
// that takes log-ins but fails its reads is said once with a true return
// (zelk_ip as a process); an untick under a silent shared device never holds
// the window, and a QB17 device that is down or silent shows on its row and
// in the error log (the real view over the real inputs).
#include <QApplication>
#include <QStyleFactory>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/input.h"
#include "engine/link/ping.h"
#include "tests/support/file_text.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/fake_objects.h"
#include "tests/ui/server_process.h"
#include "tests/ui/widget_helpers.h"
#include "tools/peer/wire.h"
#include "ui/engine_factory.h"
#include "ui/main_frame.h"
#include "ui/state_icons.h"
#include "ui/zelk_ip.h"
#include "ui/zelk_ip_view.h"

using namespace server_process;

namespace {

// The control lines of a simulator, each waited for.
class Controls {
public:
    explicit Controls(PeerProcess& peer) : m_peer(peer) {}
    bool operator()(const std::string& line)
    {
        m_peer.WriteStdin(line + "\n");
        ++m_count;
        return m_peer.WaitForCount("control", m_count) && m_peer.Records("control").back().verdict == "ok";
    }
    // When the simulator took the last line (its clock).
    int64_t LastUs() const { return m_peer.Records("control").back().timeUs; }

private:
    PeerProcess& m_peer;
    std::size_t m_count = 0;
};

// config/ZELK_IP.ini lines listing the simulated Web-IO devices.
std::string WebIoSection(const PeerProcess& devices, int count, int readDelayMs)
{
    std::string ini = "[WebIO Connect]\nPassword=pw\nReadDelay=" + std::to_string(readDelayMs) + "\n[WebIO]\n";
    for (int k = 0; k < count; ++k)
        ini += devices.At(k).host + "," + std::to_string(devices.Port(k)) + "," + devices.At(k).extra.substr(5) + "\n";
    return ini;
}

// A server folder from the demo with a GP I/O input (Log Data on) whose
// notifications go to the encoder, on the first device, or the first two,
// of devices.
void GpioFolder(const TempDir& dir, const PeerProcess& encoder, const PeerProcess& devices, int count,
                int readDelayMs)
{
    DemoFolder(dir, FreePort(), encoder.Port(0), 0);
    dir.Write("config/ZELK_IP.ini", dir.Read("config/ZELK_IP.ini") + "\n" + WebIoSection(devices, count, readDelayMs));
    dir.Write("config/in/contact.txt",
              GpioInputText(devices.At(0).host, devices.Port(0), count > 1 ? devices.At(1).host : "0.0.0.0",
                            count > 1 ? devices.Port(1) : 49153,
                            "127.0.0.1:" + std::to_string(encoder.Port(0)) + ",1,1;"));
}

// The 35 lines of a QB17 input watching opto input 0 of one device (TA(2)
// unused), TA/TP kind, Log Data off.
std::string Qb17InputText(const std::string& label, const std::string& address, int port, const std::string& list)
{
    return InputText({{1, label},
                      {3, "QB17"},
                      {9, list},
                      {10, "1"},
                      {14, "1"},
                      {15, "0"},
                      {23, address},
                      {24, "0.0.0.0"},
                      {25, std::to_string(port)},
                      {27, "0"}});
}

// gui.txt: no traps, no timing bars.
std::string QuietGui()
{
    return Join({"0", "0", "0", "0", "0", "0", "0", "0", "127.0.0.1", "162", "0", "", "162"});
}

// Error log lines of the inputs (written as 'text' between tabs) holding text.
std::vector<std::string> ErrorLines(const TempDir& dir, const std::string& text)
{
    std::vector<std::string> lines;
    for (const std::string& line : InputLogLines(dir, text))
        if (line.find("'") != std::string::npos)
            lines.push_back(line);
    return lines;
}

} // namespace

class DevicesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        if (!CPing::LoadIcmp())
            QSKIP("no ICMP socket may be opened here: devices are pinged before they are connected");
    }

    // Two Web-IO devices on one GP I/O input; device 2 first silent on reads
    // (it takes log-ins), then answering 2.9 s late. A 1 s contact on device
    // 1 reaches the encoder within one read interval (two ReadDelay pauses)
    // each time, on and off.
    void slowOrSilentSecondWebIoDeviceCostsTheFirstNothing()
    {
        constexpr int kReadDelayMs = 250;
        constexpr int64_t kIntervalUs = 2 * kReadDelayMs * 1000;
        // The interval, the wait for the reads of a pass, and room for a busy machine.
        constexpr int64_t kLimitUs = kIntervalUs + 200'000 + 500'000;
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        PeerProcess devices("sim_webio", {"--password", "pw", "127.0.0.2/2"});
        QVERIFY(devices.WaitReady());
        Controls control(devices);
        GpioFolder(dir, encoder, devices, 2, kReadDelayMs);
        ServerRun server(dir);
        QVERIFY(server.Started());
        QTRY_VERIFY_WITH_TIMEOUT(devices.Records("read", 0).size() >= 2 && devices.Records("read", 1).size() >= 2,
                                 30000);

        struct Phase {
            const char* name;
            std::vector<std::string> lines;
        };
        const Phase phases[] = {{"device 2 silent on reads", {"silent 1 1"}},
                                {"device 2 answering 2.9 s late", {"silent 1 0", "lag 1 2900"}}};
        int value = 0;
        std::vector<int64_t> delays;
        for (const Phase& phase : phases) {
            for (const std::string& line : phase.lines)
                QVERIFY(control(line));
            QTest::qWait(3500); // a read of device 2 waits already
            for (int contact = 0; contact < 2; ++contact) {
                for (const int on : {1, 0}) {
                    const std::size_t frames = FramesOf(encoder, 0x03).size();
                    QVERIFY(control("bit 0 0 " + std::to_string(on)));
                    const int64_t changedUs = control.LastUs();
                    value = on;
                    QTRY_VERIFY_WITH_TIMEOUT(FramesOf(encoder, 0x03).size() == frames + 1, 10000);
                    const peer::Record frame = FramesOf(encoder, 0x03).back();
                    QCOMPARE(peer::ParseUecp(frame.bytes).message,
                             (peer::Bytes{0x03, 0x00, 0x01, static_cast<uint8_t>(0x02 | value)}));
                    const int64_t delay = frame.timeUs - changedUs;
                    delays.push_back(delay);
                    std::printf("%s: contact %d %s reached the encoder after %lld ms\n", phase.name, contact + 1,
                                on ? "on" : "off", static_cast<long long>(delay / 1000));
                    QVERIFY2(delay < kLimitUs, (std::string(phase.name) + ": " + std::to_string(delay / 1000) +
                                                " ms")
                                                   .c_str());
                    if (on)
                        QTest::qWait(1000); // a 1 s contact
                    else
                        QTest::qWait(500);
                }
            }
        }
        std::printf("slowest contact edge: %lld ms (read interval %lld ms)\n",
                    static_cast<long long>(*std::max_element(delays.begin(), delays.end()) / 1000),
                    static_cast<long long>(kIntervalUs / 1000));
        QVERIFY(control("lag 1 0"));
        QVERIFY(server.Stop());
    }

    // A Web-IO device that takes every log-in but fails every read: one line
    // for the outage, however many log-ins it takes, and "connected again"
    // only once a read works again.
    void webIoDeviceThatTakesLogInsButFailsReadsIsSaidOnceWithATrueReturn()
    {
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        PeerProcess devices("sim_webio", {"--password", "pw", "127.0.0.4"});
        QVERIFY(devices.WaitReady());
        Controls control(devices);
        GpioFolder(dir, encoder, devices, 1, 100);
        SetLine(dir, "config/in/contact.txt", 15, "0"); // Log Data off, the default
        ServerRun server(dir);
        QVERIFY(server.Started());
        QTRY_VERIFY_WITH_TIMEOUT(devices.Records("read", 0).size() >= 2, 30000);

        const std::string device = devices.At(0).host + ":" + std::to_string(devices.Port(0));
        QVERIFY(control("hangup 0 1")); // new binary connections are closed at once
        QVERIFY(control("drop 0"));     // and so is the one it has
        const std::size_t logins = devices.Records("login", 0).size();
        QTRY_VERIFY2_WITH_TIMEOUT(devices.Records("login", 0).size() >= logins + 4,
                                  (std::to_string(devices.Records("login", 0).size()) + " log-ins, " +
                                   std::to_string(devices.Records("connect", 0).size()) + " connections\n" +
                                   FileText((dir / "stderr.txt")) + Join(InputLogLines(dir, "")))
                                      .c_str(),
                                  20000);
        QCOMPARE(ErrorLines(dir, "TA(1) " + device + ": read: the device closed the connection. TA(1) is not watched.")
                     .size(),
                 std::size_t(1));
        QCOMPARE(ErrorLines(dir, "GetInputStatus Fail!").size(), std::size_t(1));
        QVERIFY2(ErrorLines(dir, "connected again").empty(), "said at a log-in while reads still fail");

        std::printf("log-in but failing reads: %zu log-ins, %zu outage line, 0 return lines\n",
                    devices.Records("login", 0).size() - logins,
                    ErrorLines(dir, "is not watched.").size());
        QVERIFY(control("hangup 0 0"));
        const int64_t mendedUs = control.LastUs();
        QTRY_VERIFY_WITH_TIMEOUT(ErrorLines(dir, "TA(1) " + device + " connected again.").size() == 1, 20000);
        bool readAfterMend = false;
        for (const peer::Record& r : devices.Records("read", 0))
            readAfterMend = readAfterMend || (r.timeUs > mendedUs && r.verdict == "ok");
        QVERIFY2(readAfterMend, "the return follows a read that worked");
        QVERIFY(control("bit 0 0 1"));
        QTRY_VERIFY_WITH_TIMEOUT(FramesOf(encoder, 0x03).size() == 1, 10000);
        QCOMPARE(ErrorLines(dir, "is not watched.").size(), std::size_t(1));
        QVERIFY(server.Stop());
    }

    // Two GP I/O inputs watch one Web-IO device, which stops answering
    // reads: unticking (and ticking again) either input returns at once,
    // though the other's read holds the device for up to 3 s.
    void untickUnderASilentSharedDeviceNeverHoldsTheWindow()
    {
        AppFolder app;
        CZELK_IP application;
        PeerProcess devices("sim_webio", {"--password", "pw", "127.0.0.6"});
        QVERIFY(devices.WaitReady());
        Controls control(devices);
        app.Write("config/gui.txt", QuietGui());
        app.Write("config/ZELK_IP.ini", WebIoSection(devices, 1, 100));
        for (const char* name : {"a_contact", "b_contact"})
            app.Write(std::string("config/in/") + name + ".txt",
                      GpioInputText(devices.At(0).host, devices.Port(0), "0.0.0.0", 49153, ""));
        EngineObjectFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        CZELK_IPView* view = frame.View();
        QTreeWidget* list = view->InputList();
        QTRY_VERIFY_WITH_TIMEOUT(view->InputImage(0) == kImageConnected && view->InputImage(1) == kImageConnected,
                                 15000);
        QVERIFY(control("silent 0 1"));
        const auto silentSince = std::chrono::steady_clock::now();
        std::vector<double> waits;
        for (const int atMs : {300, 800, 1300, 1800, 2300}) {
            QTest::qWait(std::max<int>(
                0, atMs - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - silentSince)
                                               .count())));
            const int row = (atMs / 500) % 2;
            for (const Qt::CheckState state : {Qt::Unchecked, Qt::Checked}) {
                const auto start = std::chrono::steady_clock::now();
                list->topLevelItem(row)->setCheckState(0, state);
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                waits.push_back(ms);
                std::printf("%s input %d at %d ms into the silence: the window waited %.1f ms\n",
                            state == Qt::Unchecked ? "untick" : "tick", row + 1, atMs, ms);
                QCOMPARE(g_inputs[row].load()->IsRunning() != 0, state == Qt::Checked);
                // An untick waits for nothing but the input's own threads; a
                // tick saves the file first (a busy disk may take a while),
                // but never waits out another input's 3 s read either.
                QVERIFY2(ms < (state == Qt::Unchecked ? 100 : 1000), std::to_string(ms).c_str());
            }
        }
        std::printf("longest wait of the window: %.1f ms\n", *std::max_element(waits.begin(), waits.end()));
        QVERIFY(control("silent 0 0"));
        QTRY_VERIFY_WITH_TIMEOUT(view->InputImage(0) == kImageConnected && view->InputImage(1) == kImageConnected,
                                 20000);
        frame.close();
    }

    // QB17 inputs, one on a device that goes down, one on a device that
    // stays connected but falls silent: each row shows its device lost for
    // the whole outage (not connected half green, half blue), the error log
    // names the device and the reason and says that TA(1) is not watched,
    // once, and says its return. Log Data is off, as by default.
    void qb17DeviceDownOrSilentShowsOnItsRowAndInTheErrorLog()
    {
        AppFolder app;
        CZELK_IP application;
        PeerProcess devices("sim_qb17", {"--quiet-polls", "127.0.0.8/2"});
        QVERIFY(devices.WaitReady());
        Controls control(devices);
        app.Write("config/gui.txt", QuietGui());
        app.Write("config/in/a_down.txt", Qb17InputText("Down", devices.At(0).host, devices.Port(0), ""));
        app.Write("config/in/b_silent.txt", Qb17InputText("Silent", devices.At(1).host, devices.Port(1), ""));
        EngineObjectFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        CZELK_IPView* view = frame.View();
        QTRY_VERIFY_WITH_TIMEOUT(view->InputImage(0) == kImageHalfBlue && view->InputImage(1) == kImageHalfBlue,
                                 15000);

        struct Case {
            int row;
            const char* fault;
            const char* mend;
            std::string reason;
        };
        const std::vector<Case> cases = {
            {0, "down 0", "up 0", "the device closed the connection"},
            {1, "silent 1 1", "silent 1 0", "no status report within 3000 ms"},
        };
        for (const Case& c : cases)
            QVERIFY(control(c.fault));
        for (const Case& c : cases)
            QTRY_COMPARE_WITH_TIMEOUT(view->InputImage(c.row), int(kImageError), 15000);
        // Lost for the whole outage: the silent device is connected again
        // every few seconds, the other refuses; the rows stay red.
        for (int second = 0; second < 6; ++second) {
            QTest::qWait(1000);
            for (const Case& c : cases) {
                QCOMPARE(view->InputImage(c.row), int(kImageError));
                QCOMPARE(view->InputList()->topLevelItem(c.row)->checkState(0), Qt::Checked);
            }
        }
        for (const Case& c : cases) {
            const std::string device = devices.At(c.row).host + ":" + std::to_string(devices.Port(c.row));
            // One line for the device, with its reason.
            const auto lines = ErrorLines(app, "TA(1) " + device);
            QVERIFY2(lines.size() == 1, (device + ": " + std::to_string(lines.size()) + " lines").c_str());
            std::printf("%s\n", lines[0].c_str());
            QVERIFY2(lines[0].find("TA(1) " + device + ": " + c.reason + ". TA(1) is not watched.") !=
                         std::string::npos,
                     lines[0].c_str());
        }
        QCOMPARE(ErrorLines(app, "GetInputStatus Fail!").size(), std::size_t(2));
        for (const Case& c : cases)
            QVERIFY(control(c.mend));
        for (const Case& c : cases) {
            const std::string device = devices.At(c.row).host + ":" + std::to_string(devices.Port(c.row));
            QTRY_COMPARE_WITH_TIMEOUT(view->InputImage(c.row), int(kImageHalfBlue), 15000);
            QTRY_COMPARE_WITH_TIMEOUT(ErrorLines(app, "TA(1) " + device + " connected again.").size(), std::size_t(1),
                                      10000);
        }
        frame.close();
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    DevicesTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_ui_process_devices.moc"
