// The operator interface on the real input ports and output channels:
// start-up on fixture folders, the close path with a real snmptrapd, the
// port-log window fed by a running output, live rows with simulated peers,
// and zelk_ip itself as a child process carrying a frame from a simulated
// studio to a simulated encoder.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QStyleFactory>
#include <QTest>
#include <QTreeWidget>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>

#include "engine/event_log.h"
#include "engine/input.h"
#include "engine/message_box.h"
#include "engine/output.h"
#include "engine/port_log_sink.h"
#include "engine/settings.h"
#include "platform/tick.h"
#include "tests/support/peer_process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trap_receiver.h"
#include "tests/support/unwritable.h"
#include "tools/peer/wire.h"
#include "ui/engine_factory.h"
#include "ui/main_frame.h"
#include "ui/port_log.h"
#include "ui/state_icons.h"
#include "ui/ui_message_box_sink.h"
#include "tests/ui/fake_objects.h"
#include "tests/ui/widget_helpers.h"
#include "ui/ui_prompt.h"
#include "ui/zelk_ip.h"
#include "ui/zelk_ip_view.h"

extern char** environ;

namespace {

// gui.txt: timing bars on, traps to 127.0.0.1:trapPort when trapPort > 0,
// no second trap manager.
std::string GuiText(int trapPort = 0)
{
    return Join({"1", "0", "0", "0", "0", "0", "0", "0", "127.0.0.1", std::to_string(trapPort > 0 ? trapPort : 162),
                 trapPort > 0 ? "1" : "0", "", "162"});
}

// The 35 lines of a UECP TCP input routing by address.
std::string InputText(int port, bool enabled, const std::string& label)
{
    return Join({label, "", "UECP", std::to_string(port), "", "0", "0.0.0.0", "0", "", enabled ? "1" : "0", "49154",
                 "49153", "0.0.0.0", "0", "1", "0", "", "0", "0", "1", "COM1", "9600", "127.0.0.1", "127.0.0.1",
                 "6668", "6669", "0", "0", "", "0", "0", "0", "0", "0", "0"});
}

out_data* UecpRecord(int address, const peer::Bytes& message)
{
    auto* r = new out_data;
    const peer::Bytes frame = peer::BuildUecpUnstuffed(static_cast<uint16_t>(address), 0x11, message);
    std::copy(frame.begin(), frame.end(), r->frame.begin());
    r->length = static_cast<int>(frame.size());
    r->address = address;
    r->creationTick = platform::TickMs();
    return r;
}

PortLog* ShownPortLog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* log = qobject_cast<PortLog*>(w); log && log->isVisible())
            return log;
    return nullptr;
}

int PortLogWindows()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<PortLog*>(w) ? 1 : 0;
    return n;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A demo station in a fresh application folder: a simulated encoder, the
// enabled output to it and an enabled UECP input on a free port, and the
// main frame started over them.
struct DemoStation {
    // false when the encoder did not come up.
    bool Start()
    {
        if (!encoder.WaitReady())
            return false;
        app.Write("config/gui.txt", GuiText());
        app.Write("config/out/demo_encoder.txt", OutputText(encoder.Port(0), true, "Demo encoder"));
        app.Write("config/in/demo_studio.txt", InputText(inputPort, true, "Demo studio"));
        frame = std::make_unique<CMainFrame>(factory);
        frame->InitialUpdate();
        return true;
    }

    AppFolder app;
    PeerProcess encoder{"sim_encoder", {"tcp:0"}};
    const int inputPort = FreePort();
    EngineObjectFactory factory;
    std::unique_ptr<CMainFrame> frame;
};

void SelectRow(QTreeWidget* list, int row)
{
    list->setCurrentItem(list->topLevelItem(row));
    list->topLevelItem(row)->setSelected(true);
}

} // namespace

class EngineUiTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        SetUiPrompt(&m_prompt);
        SetMessageBoxSink(&m_messageBoxes);
        SetPortLogFactory(&m_portLogs);
    }
    void cleanupTestCase()
    {
        SetPortLogFactory(nullptr);
        SetMessageBoxSink(nullptr);
        SetUiPrompt(nullptr);
    }
    void init()
    {
        m_prompt.warnings.clear();
        m_prompt.opened.clear();
        g_trapsEnabled = 0;
    }

    // Enabled files start; a file that cannot be read mid-folder takes no
    // table slot; an unreadable input keeps its name for later saves.
    void startupOnFixtureFolder()
    {
        AppFolder app;
        CZELK_IP application; // the application folder's log/event
        peer::EncoderSpec spec;
        InProcessEncoders enc({spec, spec});
        QVERIFY2(enc.ok(), enc.error().c_str());
        app.Write("config/gui.txt", GuiText());
        app.Write("config/out/a_first.txt", OutputText(enc.Port(0), true, "First"));
        std::filesystem::create_symlink("gone.txt", app.path() / "config/out/b_bad.txt");
        app.Write("config/out/c_third.txt", OutputText(enc.Port(1), false, "Third"));
        app.Write("config/in/a_studio.txt", InputText(FreePort(), true, "Studio"));
        std::filesystem::create_symlink("lost.txt", app.path() / "config/in/b_lost.txt");

        EngineObjectFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        CZELK_IPView* view = frame.View();

        QCOMPARE(view->OutputList()->topLevelItemCount(), 2);
        QVERIFY(g_outputs[0].load() && g_outputs[1].load());
        QCOMPARE(g_outputs[0].load()->GetConfig()->name, std::string("a_first"));
        QCOMPARE(g_outputs[1].load()->GetConfig()->name, std::string("c_third"));
        QCOMPARE(g_outputs[1].load()->GetTableIndex(), 1);
        QVERIFY(g_outputs[2].load() == nullptr);
        QCOMPARE(view->OutputList()->topLevelItem(1)->text(7), QStringLiteral("Third"));
        QCOMPARE(view->OutputList()->topLevelItem(1)->text(0),
                 QString::fromStdString("127.0.0.1:" + std::to_string(enc.Port(1))));
        const std::string message = "Cannot load config file: '" + (app / "config/out/b_bad.txt") + "'";
        QTRY_VERIFY(std::find(m_prompt.warnings.begin(), m_prompt.warnings.end(), message) !=
                    m_prompt.warnings.end());

        // The enabled output connects, the disabled one stays stopped.
        QCOMPARE(view->OutputList()->topLevelItem(0)->checkState(0), Qt::Checked);
        QCOMPARE(view->OutputList()->topLevelItem(1)->checkState(0), Qt::Unchecked);
        QTRY_COMPARE_WITH_TIMEOUT(view->OutputImage(0), int(kImageConnected), 15000);
        QVERIFY(!g_outputs[1].load()->IsRunning());
        QCOMPARE(FileLines(app / "config/out/a_first.txt").at(5), std::string("1"));

        // Both inputs have rows; the enabled one listens.
        QCOMPARE(view->InputList()->topLevelItemCount(), 2);
        CInput* studio = g_inputs[0].load();
        CInput* lost = g_inputs[1].load();
        QVERIFY(studio && lost);
        QCOMPARE(view->InputList()->topLevelItem(0)->text(1), QStringLiteral("UECP"));
        QCOMPARE(view->InputList()->topLevelItem(0)->text(4), QStringLiteral("Studio"));
        QTRY_VERIFY_WITH_TIMEOUT(studio->IsRunning(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(view->InputImage(0), int(kImageConnecting), 15000);
        QCOMPARE(lost->GetFileName(), std::string("b_lost"));
        QVERIFY(!lost->IsRunning());

        // Toggle Logging on the unreadable input writes its own file, never
        // config/in/.txt.
        SelectRow(view->InputList(), 1);
        view->OnToggleLogging(ListSide::Input);
        QVERIFY(!std::filesystem::exists(app.path() / "config/in/.txt"));
        const std::vector<std::string> saved = FileLines(app / "config/in/b_lost.txt");
        QCOMPARE(saved.size(), std::size_t(35));
        QCOMPARE(view->InputList()->topLevelItem(1)->text(2), QStringLiteral("On"));

        QVERIFY(Contains(app.Read("log/event/current_event.log"), "\tZELK_START\n"));
        frame.close();
        QVERIFY(!g_outputs[0].load()->IsRunning());
        QVERIFY(!studio->IsRunning());
    }

    // Files the loader cannot read whole are kept beside themselves before
    // their rows rewrite them, each with its event-log line; a FIFO in place
    // of a file is never written (the writer would block).
    void unreadableFilesKeptBeforeRewrite()
    {
        AppFolder app;
        CZELK_IP application; // the application folder's log/event
        app.Write("config/gui.txt", GuiText());
        std::string garbage("\x7F" "ELF\x02\x01\x01", 7);
        for (int i = 0; i < 200; ++i)
            garbage.push_back(static_cast<char>(i * 37 + 11));
        std::string odd = InputText(0, true, "Odd");
        odd.replace(odd.find("UECP"), 4, "Telepathy");
        app.Write("config/in/a_junk.txt", garbage);
        app.Write("config/in/b_odd.txt", odd);
        QCOMPARE(::mkfifo((app / "config/in/c_pipe.txt").c_str(), 0644), 0);
        app.Write("config/in/d_fine.txt", InputText(0, false, "Fine"));
        app.Write("config/out/junk.txt", garbage);

        EngineObjectFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        CZELK_IPView* view = frame.View();
        QCOMPARE(view->InputList()->topLevelItemCount(), 4);
        QCOMPARE(view->OutputList()->topLevelItemCount(), 1);
        // The enabled input of no known type was ticked, and so rewritten.
        QCOMPARE(view->InputList()->topLevelItem(1)->checkState(0), Qt::Checked);
        QCOMPARE(FileLines(app / "config/in/b_odd.txt").size(), std::size_t(35));
        QCOMPARE(app.Read("config/in/b_odd.txt.bad"), odd);

        SelectRow(view->InputList(), 0);
        view->OnToggleLogging(ListSide::Input);
        SelectRow(view->InputList(), 2);
        view->OnToggleLogging(ListSide::Input);
        SelectRow(view->InputList(), 3);
        view->OnToggleLogging(ListSide::Input);
        SelectRow(view->OutputList(), 0);
        view->OnToggleLogging(ListSide::Output);

        QCOMPARE(FileLines(app / "config/in/a_junk.txt").size(), std::size_t(35));
        QCOMPARE(app.Read("config/in/a_junk.txt.bad"), garbage);
        QCOMPARE(FileLines(app / "config/out/junk.txt").size(), std::size_t(43));
        QCOMPARE(app.Read("config/out/junk.txt.bad"), garbage);
        QVERIFY(std::filesystem::is_fifo(app.path() / "config/in/c_pipe.txt"));
        QCOMPARE(FileLines(app / "config/in/d_fine.txt").at(14), std::string("0")); // "Log Data" toggled
        for (const char* clean : {"config/in/c_pipe.txt.bad", "config/in/d_fine.txt.bad"})
            QVERIFY2(!std::filesystem::exists(app.path() / clean), clean);

        const std::string log = app.Read("log/event/current_event.log");
        const std::string lines[] = {
            "CONFIG\tConfig file '" + (app / "config/in/a_junk.txt") + "' cannot be read whole (byte 0x7F at offset 0 is "
                "not text); the original is kept as '" + (app / "config/in/a_junk.txt.bad") + "'",
            "CONFIG\tConfig file '" + (app / "config/in/b_odd.txt") + "' cannot be read whole (its protocol 'Telepathy' "
                "names no input type); the original is kept as '" + (app / "config/in/b_odd.txt.bad") + "'",
            "CONFIG\tConfig file '" + (app / "config/out/junk.txt") + "' cannot be read whole (byte 0x7F at offset 0 is "
                "not text); the original is kept as '" + (app / "config/out/junk.txt.bad") + "'",
            "CONFIG\tCannot write file '" + (app / "config/in/c_pipe.txt") + "': it is kept as it is (it is not a "
                "regular file). Switching \"Log Data\" of input",
        };
        for (const std::string& line : lines)
            QVERIFY2(Contains(log, line), (line + "\n--- in ---\n" + log).c_str());
        frame.close();
    }

    // A typo in the protocol line: the start fails as other start failures
    // do (error icon, unticked, saved disabled) and its line goes to an
    // error log of its own, the one "Open Error Log" opens.
    void inputOfUnknownProtocolShowsTheStartFailure()
    {
        AppFolder app;
        CZELK_IP application;
        app.Write("config/gui.txt", GuiText());
        std::string typo = InputText(FreePort(), true, "Typo");
        typo.replace(typo.find("UECP"), 4, "UECPP");
        app.Write("config/in/a_typo.txt", typo);
        app.Write("config/in/b_studio.txt", InputText(FreePort(), true, "Studio"));

        EngineObjectFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        CZELK_IPView* view = frame.View();
        QTRY_COMPARE_WITH_TIMEOUT(view->InputImage(0), int(kImageError), 15000);
        QTRY_COMPARE(view->InputList()->topLevelItem(0)->checkState(0), Qt::Unchecked);
        QCOMPARE(FileLines(app / "config/in/a_typo.txt").at(9), std::string("0"));
        QCOMPARE(FileLines(app / "config/in/a_typo.txt").at(2), std::string("UECPP"));
        // The other input is not touched by it.
        QTRY_COMPARE_WITH_TIMEOUT(view->InputImage(1), int(kImageConnecting), 15000);
        QCOMPARE(view->InputList()->topLevelItem(1)->checkState(0), Qt::Checked);

        const std::string errorLog = g_inputs[0].load()->GetLogFileName(kInputLogError);
        QVERIFY2(errorLog.ends_with("_No-Type_a_typo.err.log"), errorLog.c_str());
        QVERIFY2(Contains(Join(FileLines(errorLog)), "'Cannot start: unknown protocol 'UECPP'.'"), errorLog.c_str());
        SelectRow(view->InputList(), 0);
        m_prompt.opened.clear();
        view->OnOpenLog(ListSide::Input, LogKind::Error);
        QCOMPARE(m_prompt.opened, std::vector<std::string>{errorLog});
        frame.close();
    }

    // A configuration folder that cannot be written, as for a service user:
    // each change is said at once where the operator acted (the status bar;
    // a command's message, one for a command over many rows) and in the
    // event log with the file and the system's reason; it holds for this
    // run. Once the folder can be written the next change of each file saves
    // it and "Ready" is back.
    void failedSavesAreSaidWhereTheOperatorActed()
    {
        AppFolder app;
        CZELK_IP application; // the application folder's log/event
        app.Write("config/gui.txt", GuiText());
        const int portA = FreePort(), portB = FreePort();
        app.Write("config/in/a_studio.txt", InputText(portA, true, "Studio A"));
        app.Write("config/in/b_studio.txt", InputText(portB, true, "Studio B"));
        EngineObjectFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        CZELK_IPView* view = frame.View();
        QTreeWidget* list = view->InputList();
        QLabel* status = Child<QLabel>(frame, "readyPane");
        QCOMPARE(status->text(), QStringLiteral("Ready"));
        QTRY_VERIFY_WITH_TIMEOUT(g_inputs[0].load()->IsRunning() && g_inputs[1].load()->IsRunning(), 15000);
        const std::string fileA = app / "config/in/a_studio.txt", fileB = app / "config/in/b_studio.txt";
        const std::string textA = app.Read("config/in/a_studio.txt"), textB = app.Read("config/in/b_studio.txt");
        auto event = [&] { return app.Read("log/event/current_event.log"); };
        {
            ReadOnlyPath readOnly(app / "config/in");
            if (!readOnly.Failure().empty())
                QSKIP(("no read-only folder: " + readOnly.Failure()).c_str());
            const std::string reason = ::geteuid() == 0 ? "Read-only file system" : "Permission denied";

            // Unticked: stopped for this run; the file still says enabled.
            list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
            QVERIFY(!g_inputs[0].load()->IsRunning());
            QCOMPARE(app.Read("config/in/a_studio.txt"), textA);
            const std::string untick = "Cannot write file '" + fileA + "': " + reason + ". Switching input 'Studio A' (" +
                                       std::to_string(portA) + ") off holds only until the server stops.";
            QCOMPARE(status->text().toStdString(), untick);
            QVERIFY2(Contains(event(), "\tCONFIG\t" + untick + "\n"), event().c_str());
            QVERIFY(m_prompt.warnings.empty()); // a tick is no command: the status bar says it

            // A command says it in a message too.
            SelectRow(list, 1);
            view->OnToggleLogging(ListSide::Input);
            QCOMPARE(list->topLevelItem(1)->text(2), QStringLiteral("Off"));
            const std::string logging = "Cannot write file '" + fileB + "': " + reason +
                                        ". Switching \"Log Data\" of input 'Studio B' (" + std::to_string(portB) +
                                        ") off holds only until the server stops.";
            QCOMPARE(m_prompt.warnings, std::vector<std::string>{logging});
            QCOMPARE(status->text().toStdString(), logging + " (2 files not saved)");
            QCOMPARE(app.Read("config/in/b_studio.txt"), textB);

            // Stop all: one message for the rows it could not save.
            m_prompt.warnings.clear();
            view->OnStopAll(ListSide::Input);
            QCOMPARE(m_prompt.warnings.size(), std::size_t(1));
            QVERIFY2(Contains(m_prompt.warnings[0], "Switching input 'Studio B' (" + std::to_string(portB) + ") off"),
                     m_prompt.warnings[0].c_str());
            QCOMPARE(Occurrences(event(), "\tCONFIG\tCannot write file '"), std::size_t(3));
        }
        // Writable again: each file is saved at its next change.
        list->topLevelItem(0)->setCheckState(0, Qt::Checked);
        QCOMPARE(FileLines(fileA).at(9), std::string("1"));
        QVERIFY(status->text().toStdString().starts_with("Cannot write file '" + fileB + "'"));
        list->topLevelItem(1)->setCheckState(0, Qt::Checked);
        QCOMPARE(FileLines(fileB).at(9), std::string("1"));
        QCOMPARE(FileLines(fileB).at(14), std::string("0")); // "Log Data" as switched while unsaved
        QCOMPARE(status->text(), QStringLiteral("Ready"));
        frame.close();
    }

    // A serial input whose adapter is away at the start stays ticked with
    // the error icon and enabled in its file, says so once with the device
    // tried, and serves as soon as the device is there.
    void serialInputWaitsForItsDevice()
    {
        AppFolder app;
        CZELK_IP application; // the application folder's log/event
        PtyPair pty;
        const std::string device = app / "ttyAdapter"; // not there yet
        app.Write("config/gui.txt", GuiText());
        app.Write("config/ZELK_IP.ini", "[Serial Ports]\nCOM5=" + device + "\n");
        std::string serial = InputText(0, true, "Serial studio");
        const std::string network = "\n1\nCOM1\n"; // lines 20 and 21
        serial.replace(serial.find(network), network.size(), "\n0\nCOM5\n");
        app.Write("config/in/a_serial.txt", serial);
        const auto mtime = std::filesystem::last_write_time(app.path() / "config/in/a_serial.txt");
        EngineObjectFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        CZELK_IPView* view = frame.View();
        CInput& input = *g_inputs[0].load();
        QTRY_COMPARE_WITH_TIMEOUT(view->InputImage(0), int(kImageError), 15000);
        QTest::qWait(2500); // retried meanwhile
        QCOMPARE(view->InputList()->topLevelItem(0)->checkState(0), Qt::Checked);
        QVERIFY(input.IsRunning());
        QCOMPARE(FileLines(app / "config/in/a_serial.txt").at(9), std::string("1"));
        QVERIFY(std::filesystem::last_write_time(app.path() / "config/in/a_serial.txt") == mtime);
        const std::string failure = "INPUT_ERROR\tInput COM5 (Serial studio) cannot open serial port COM5: " + device +
                                    ": No such file or directory. Tried again every second.\n";
        QCOMPARE(Occurrences(app.Read("log/event/current_event.log"), failure), std::size_t(1));

        std::filesystem::create_symlink(pty.slavePath(), device);
        QTRY_COMPARE_WITH_TIMEOUT(view->InputImage(0), int(kImageConnected), 15000);
        QTRY_VERIFY(Contains(app.Read("log/event/current_event.log"),
                             "INPUT_RECOVERED\tInput COM5 (Serial studio) has opened serial port COM5 now.\n"));
        QCOMPARE(Occurrences(app.Read("log/event/current_event.log"), failure), std::size_t(1));
        frame.close();
    }

    // The close path stops every worker, leaves rows ticked and files
    // enabled, and the stop trap goes out after the workers have ended.
    void closeKeepsTicksAndSendsStopTrap()
    {
        AppFolder app;
        TrapReceiver traps;
        QVERIFY(traps.Start());
        peer::EncoderSpec spec;
        InProcessEncoders enc({spec});
        QVERIFY2(enc.ok(), enc.error().c_str());
        app.Write("config/gui.txt", GuiText(traps.Port()));
        app.Write("config/out/enc.txt", OutputText(enc.Port(0), true, "Encoder"));
        app.Write("config/in/studio.txt", InputText(FreePort(), true, "Studio"));

        CZELK_IP application;
        EngineObjectFactory factory;
        {
            CMainFrame frame(factory);
            frame.InitialUpdate();
            QTRY_COMPARE_WITH_TIMEOUT(frame.View()->OutputImage(0), int(kImageConnected), 15000);
            QTRY_VERIFY_WITH_TIMEOUT(g_inputs[0].load()->IsRunning(), 15000);
            std::vector<ReceivedTrap> received = traps.WaitForTraps(1);
            QCOMPARE(received.size(), std::size_t(1));
            QCOMPARE(received[0].Value(kTrapOidText), std::string("ZELK START"));

            QVERIFY(frame.close());
            QVERIFY(!g_outputs[0].load()->IsRunning());
            QVERIFY(!g_inputs[0].load()->IsRunning());
            QCOMPARE(frame.View()->OutputList()->topLevelItem(0)->checkState(0), Qt::Checked);
            QCOMPARE(frame.View()->InputList()->topLevelItem(0)->checkState(0), Qt::Checked);
        }
        QCOMPARE(traps.WaitForTraps(2, 1000).size(), std::size_t(1)); // nothing before the exit
        QCOMPARE(application.ExitInstance(factory), 0);
        std::vector<ReceivedTrap> received = traps.WaitForTraps(2);
        QCOMPARE(received.size(), std::size_t(2));
        QCOMPARE(received[1].Value(kTrapOidText), std::string("ZELK STOP"));
        QCOMPARE(received[1].notifyOid, std::string(kTrapOidEvent));

        QCOMPARE(FileLines(app / "config/out/enc.txt").at(5), std::string("1"));
        QCOMPARE(FileLines(app / "config/in/studio.txt").at(9), std::string("1"));
        QCOMPARE(FileLines(app / "config/list_cfg.txt").size(), std::size_t(36));
        // Shutdown writes no event line of its own.
        QVERIFY(!Contains(app.Read("log/event/current_event.log"), "STOP"));
    }

    // "Port Log..." shows the output's window; the sender feeds it every
    // frame and answer by queued calls; stopping the output removes it.
    void portLogFedFromRunningOutput()
    {
        AppFolder app;
        peer::EncoderSpec spec;
        InProcessEncoders enc({spec});
        QVERIFY2(enc.ok(), enc.error().c_str());
        app.Write("config/gui.txt", GuiText());
        app.Write("config/out/enc.txt", OutputText(enc.Port(0), true, "Encoder"));

        EngineObjectFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        CZELK_IPView* view = frame.View();
        QTRY_COMPARE_WITH_TIMEOUT(view->OutputImage(0), int(kImageConnected), 15000);
        COutput* output = g_outputs[0].load();

        // A frame sent while the window is hidden is not in it.
        output->Enqueue(UecpRecord(1, {0x02, 0x00, 0x00, 0x41}), 0, 0);
        QVERIFY(enc.WaitForCount("uecp", 1));
        // The row shows the answer once the sender is done with the frame.
        QTRY_COMPARE_WITH_TIMEOUT(view->OutputList()->topLevelItem(0)->text(5), QStringLiteral("[0] 1/1/0"), 10000);
        QVERIFY(ShownPortLog() == nullptr);

        SelectRow(view->OutputList(), 0);
        view->OnPortLog();
        PortLog* log = ShownPortLog();
        QVERIFY(log);
        QVERIFY(log->IsVisible());
        QCOMPARE(log->windowTitle(), QStringLiteral("Port Log - Encoder (127.0.0.1:%1)").arg(enc.Port(0)));
        auto* lines = log->findChild<QListWidget*>(QStringLiteral("lineList"));
        QVERIFY(lines);
        QTest::qWait(100);
        QCOMPARE(lines->count(), 0);

        output->Enqueue(UecpRecord(1, {0x0A, 0x00, 0x41, 0x42}), 0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(lines->count(), 2, 10000);
        const peer::Bytes sent = enc.Records("uecp").at(1).bytes;
        std::string expected = "-> ";
        for (uint8_t b : sent) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", b);
            expected += hex;
        }
        QCOMPARE(lines->item(0)->text().toStdString(), expected);
        QVERIFY(lines->item(1)->text().startsWith(QStringLiteral("<- FE ")));

        // Unticking stops the output, which lets its window go.
        view->OutputList()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        QVERIFY(!output->IsRunning());
        QTRY_COMPARE(PortLogWindows(), 0);
        QCOMPARE(FileLines(app / "config/out/enc.txt").at(5), std::string("0"));
    }

    // A frame from a simulated studio through the input and the output to a
    // simulated encoder, with the rows following live. Saves the picture of
    // the window (also to $ZELK_UI_SCREENSHOT when set).
    void liveRowsCarryAFrame()
    {
        DemoStation station;
        QVERIFY(station.Start());
        CMainFrame& frame = *station.frame;
        frame.show();
        CZELK_IPView* view = frame.View();
        QTRY_COMPARE_WITH_TIMEOUT(view->OutputImage(0), int(kImageConnected), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(view->InputImage(0), int(kImageConnecting), 15000);

        PeerProcess studio("sim_studio", {"--addr", "0001", "--message", "0200005A454C4B20495020",
                                          "--connect-timeout", "20000", "tcp:" + std::to_string(station.inputPort)});
        QVERIFY(studio.WaitReady(30000));
        QVERIFY(station.encoder.WaitForCount("uecp", 1, -1, 15000));
        const peer::Record got = station.encoder.Records("uecp").at(0);
        QVERIFY(got.Ok());
        // The encoder's acknowledgement goes back to the studio.
        QVERIFY(studio.WaitForCount("uecp", 1, -1, 15000));
        // One frame in at the input; one out and its answer in at the output.
        QTRY_VERIFY_WITH_TIMEOUT(view->InputList()->topLevelItem(0)->text(3).startsWith(QStringLiteral("1/")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(view->OutputList()->topLevelItem(0)->text(5), QStringLiteral("[0] 1/1/0"), 10000);
        QCOMPARE(view->InputImage(0), int(kImageConnected));

        const QPixmap shot = frame.grab();
        QVERIFY(!shot.isNull());
        QVERIFY(shot.save(QString::fromStdString(station.app / "main-window.png")));
        if (const char* path = std::getenv("ZELK_UI_SCREENSHOT"))
            QVERIFY(shot.save(QString::fromUtf8(path)));
        frame.close();
        studio.Stop();
    }

    // The output's row shows TA while TA is on and the PTY alarm while PTY
    // 31 is set, as the encoder acknowledges the messages.
    void taAndPtyIconsFollowTheEncoder()
    {
        DemoStation station;
        QVERIFY(station.Start());
        CMainFrame& frame = *station.frame;
        CZELK_IPView* view = frame.View();
        QTRY_COMPARE_WITH_TIMEOUT(view->OutputImage(0), int(kImageConnected), 15000);
        PeerProcess studio("sim_studio", {"--addr", "0001", "--stdin", "--connect-timeout", "20000",
                                          "tcp:" + std::to_string(station.inputPort)});
        QVERIFY(studio.WaitReady(30000));
        struct Step {
            const char* message;
            int image;
        } steps[] = {
            {"03000003", kImageTa},    // TA on
            {"0700001F", kImageTaPty}, // PTY 31
            {"03000002", kImagePty},   // TA off
            {"07000005", kImageConnected},
        };
        for (const Step& step : steps) {
            studio.WriteStdin(std::string("msg ") + step.message + "\n");
            QTRY_COMPARE_WITH_TIMEOUT(view->OutputImage(0), step.image, 15000);
        }
        frame.close();
        studio.Stop();
    }

    // Many frames through a real input and output: both rows end on the last
    // counters, and the output's row was refreshed at most ten times a second
    // rather than once per frame.
    void rowsFollowABurstOfFrames()
    {
        DemoStation station;
        QVERIFY(station.Start());
        CMainFrame& frame = *station.frame;
        frame.show();
        CZELK_IPView* view = frame.View();
        QTRY_COMPARE_WITH_TIMEOUT(view->OutputImage(0), int(kImageConnected), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(view->InputImage(0), int(kImageConnecting), 15000);

        int outCells = 0;
        QObject context;
        connect(view->OutputList()->model(), &QAbstractItemModel::dataChanged, &context,
                [&outCells](const QModelIndex& from, const QModelIndex& to) {
                    outCells += from.column() <= 5 && 5 <= to.column() ? 1 : 0;
                });
        constexpr int kFrames = 300;
        QElapsedTimer clock;
        clock.start();
        PeerProcess studio("sim_studio", {"--addr", "0001", "--rate", "1000", "--count", std::to_string(kFrames),
                                          "--connect-timeout", "20000", "tcp:" + std::to_string(station.inputPort)});
        QVERIFY(studio.WaitReady(30000));
        QVERIFY(station.encoder.WaitForCount("uecp", kFrames, -1, 60000));
        QTRY_VERIFY_WITH_TIMEOUT(view->InputList()->topLevelItem(0)->text(3).startsWith(QStringLiteral("300/")), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(view->OutputList()->topLevelItem(0)->text(5), QStringLiteral("[0] 300/300/0"),
                                  15000);
        QCOMPARE(view->InputImage(0), int(kImageConnected));
        QCOMPARE(view->OutputImage(0), int(kImageConnected));
        const qint64 elapsed = clock.elapsed();
        // Refreshes are a refresh period apart at least (less a coarse
        // timer's slack); the first and the last may each add one.
        const int most = int(elapsed / (CZELK_IPView::kRowRefreshMs * 9 / 10)) + 2;
        QVERIFY2(outCells <= most, qPrintable(QStringLiteral("%1 refreshes in %2 ms").arg(outCells).arg(elapsed)));
        QVERIFY(outCells < kFrames / 2);
        frame.close();
        studio.Stop();
    }

    // A serial UECP or DXA input whose adapter is pulled: the view keeps it
    // ticked with the error icon while the port is tried again every second,
    // its file keeps line 10 = 1, and frames flow again once the device is
    // back under the same name.
    void serialLineThatHangsUpStaysEnabled()
    {
        struct Case {
            const char* protocol;
            peer::Bytes frame;
        } cases[] = {
            {"UECP", peer::BuildUecp(0x0001, 1, {0x0A, 0x00, 0x03, 0x02, 0x00, 0x61})},
            {"DXA", peer::BuildDxa(0x1234, 0x03, 0x80, {0x05, 0x06, 0x01, 0x02, 0x0A})},
        };
        for (const Case& c : cases) {
            AppFolder app;
            CZELK_IP application; // the application folder's log/event
            TempDir profile;      // the line settings come from the user profile: keep the test's own
            ScopedEnv xdg("XDG_CONFIG_HOME", profile.path().string());
            // The port is named by a link that goes with the device and comes back with it.
            const std::string line = app / "ttyStudio";
            auto device = std::make_unique<PtyPair>();
            std::filesystem::create_symlink(device->slavePath(), line);
            app.Write("config/ZELK_IP.ini", "[Serial Ports]\nCOM5=" + line + "\n");
            app.Write("config/gui.txt", GuiText());
            app.Write("config/in/studio.txt", InputText({{1, "Studio"}, {3, c.protocol}, {10, "1"}, {20, "0"},
                                                        {21, "COM5"}}));
            EngineObjectFactory factory;
            CMainFrame frame(factory);
            frame.InitialUpdate();
            CZELK_IPView* view = frame.View();
            QTreeWidgetItem* row = view->InputList()->topLevelItem(0);
            QTRY_COMPARE_WITH_TIMEOUT(view->InputImage(0), int(kImageConnected), 15000);
            // Each frame read shows in the row's counters (In, or Drop with no encoder).
            auto carries = [&](const peer::Bytes& frame) {
                const QString before = row->text(3);
                device->Send(frame);
                return QTest::qWaitFor([&] { return row->text(3) != before; }, 10000);
            };
            QVERIFY(carries(c.frame));

            // Pulled: said once in the error log and the event log; the
            // row shows the error through several failed reopens.
            device.reset();
            // The name goes with it: the pty's number is free for another
            // process's pty, which a reopen through the name would find.
            std::filesystem::remove(line);
            const std::string errors = g_inputs[0].load()->GetLogFileName(kInputLogError);
            QTRY_VERIFY_WITH_TIMEOUT(Contains(FileText(errors), "Serial port COM5 hung up. Port reset."), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(
                Contains(app.Read("log/event/current_event.log"), "INPUT_HANGUP\tInput COM5 (Studio) lost its line."),
                10000);
            QTRY_COMPARE_WITH_TIMEOUT(view->InputImage(0), int(kImageError), 10000);
            QTest::qWait(2500);
            QCOMPARE(view->InputImage(0), int(kImageError));
            QCOMPARE(row->checkState(0), Qt::Checked);
            QVERIFY(g_inputs[0].load()->IsRunning());
            QCOMPARE(FileLines(app / "config/in/studio.txt").at(9), std::string("1"));
            QCOMPARE(Occurrences(FileText(errors), "hung up"), std::size_t(1));

            // Back under the same name: open again, and the next frame is read.
            device = std::make_unique<PtyPair>();
            std::filesystem::remove(line);
            std::filesystem::create_symlink(device->slavePath(), line);
            QTRY_COMPARE_WITH_TIMEOUT(view->InputImage(0), int(kImageConnected), 10000);
            QVERIFY(carries(c.frame));
            QCOMPARE(row->checkState(0), Qt::Checked);
            QCOMPARE(FileLines(app / "config/in/studio.txt").at(9), std::string("1"));
            frame.close();
            QVERIFY(!g_inputs[0].load()->IsRunning());
        }
    }

    // zelk_ip as a child process on the offscreen platform: a frame from the
    // simulated studio reaches the simulated encoder through it, and SIGTERM
    // closes it through the close path.
    // zelk_ip as a child process on the offscreen platform: a frame from the
    // simulated studio reaches the simulated encoder through it, and SIGTERM
    // closes it through the close path.
    void endToEndThroughTheProgram()
    {
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        const int inputPort = FreePort();
        dir.Write("config/gui.txt", GuiText());
        dir.Write("config/out/demo_encoder.txt", OutputText(encoder.Port(0), true, "Demo encoder"));
        dir.Write("config/in/demo_studio.txt", InputText(inputPort, true, "Demo studio"));

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
        const std::string err = dir / "stderr.txt";
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen"};
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string program = ZELK_BINARY_DIR "/ui/zelk_ip";
        char* args[] = {program.data(), nullptr};
        pid_t pid = -1;
        QCOMPARE(posix_spawn(&pid, program.c_str(), &actions, nullptr, args, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);

        PeerProcess studio("sim_studio", {"--addr", "0001", "--message", "0200005A454C4B20495020",
                                          "--connect-timeout", "30000", "tcp:" + std::to_string(inputPort)});
        const bool ready = studio.WaitReady(40000);
        const bool arrived = ready && encoder.WaitForCount("uecp", 1, -1, 15000);
        const bool answered = arrived && studio.WaitForCount("uecp", 1, -1, 15000);
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        QVERIFY2(ready, dir.Read("stderr.txt").c_str());
        QVERIFY(arrived);
        QVERIFY(encoder.Records("uecp").at(0).Ok());
        QVERIFY(answered);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY(Contains(dir.Read("log/event/current_event.log"), "\tZELK_START\n"));
        QCOMPARE(FileLines(dir / "config/out/demo_encoder.txt").at(5), std::string("1"));
        studio.Stop();
    }

private:
    RecordingPrompt m_prompt;
    UiMessageBoxSink m_messageBoxes;
    PortLogFactory m_portLogs;
};

QTEST_MAIN(EngineUiTest)
#include "test_ui_engine.moc"
