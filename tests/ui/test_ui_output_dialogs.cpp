// The output dialogs: the properties dialog with its address and connection
// rules, the four option dialogs on its working copy, Ping and Request PI
// against simulated encoders, and New/Edit Output from the view, ending with
// an output made through the dialog carrying a frame from a simulated studio.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "engine/link/ping.h"
#include "engine/output_config.h"
#include "engine/util/app_path.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/dialog_prompt.h"
#include "tests/ui/fake_objects.h"
#include "tests/ui/widget_helpers.h"
#include "ui/dialogs/encoder_groups.h"
#include "ui/dialogs/field_rules.h"
#include "ui/dialogs/mec_filter_dlg.h"
#include "ui/dialogs/out_notify_dlg.h"
#include "ui/dialogs/output_property.h"
#include "ui/dialogs/special_output_settings.h"
#include "ui/dialogs/utc_options.h"
#include "ui/engine_factory.h"
#include "ui/main_frame.h"
#include "ui/state_icons.h"
#include "ui/zelk_ip_view.h"

namespace {

// The file of a new output saved without changes.
const std::vector<std::string> kNewOutputFile = {
    "127.0.0.1", "6666", "New Output", "", "0", "0", "0", "127.0.0.1", "TA-Notify", "0", "127.0.0.1",
    "49154", "127.0.0.1", "49154", "0", "0", "127.0.0.1", "49154", "127.0.0.1", "49154", "0", "0",
    "0", "0", "0", "0", "", "1", "COM1", "9600", "0", "0", "", "0", "0", "0", "0",
    "0", "0", "1", "0", "0", ""};

// An output file with a few lines changed from the new one.
std::string OutputFile(std::initializer_list<std::pair<int, std::string>> changes)
{
    // The changes use 1-based line numbers, so each is stored at index line - 1; a number outside
    // the vector makes .at throw std::out_of_range and fails the test instead of writing past the
    // end.
    std::vector<std::string> lines = kNewOutputFile;
    for (const auto& [line, value] : changes)
        lines.at(static_cast<std::size_t>(line - 1)) = value;
    return Join(lines);
}

// The 35 lines of a UECP TCP input routing by address.
std::string InputText(int port)
{
    // Only the port varies: the studio input listens on it, and newOutputCarriesAFrame points the
    // simulated studio at that same port.
    return Join({"Studio", "", "UECP", std::to_string(port), "", "0", "0.0.0.0", "0", "", "1", "49154", "49153",
                  "0.0.0.0", "0", "1", "0", "", "0", "0", "1", "COM1", "9600", "127.0.0.1", "127.0.0.1", "6668",
                  "6669", "0", "0", "", "0", "0", "0", "0", "0", "0"});
}

} // namespace

// A Qt Test object. Each private slot is one test case, run in declaration order after
// initTestCase, and each case builds its own app folder, prompts and dialogs, so no state carries
// from one case to the next.
class OutputDialogsTest : public QObject {
    Q_OBJECT
private slots:
    // Setting the Fusion style once means every widget-driven case below uses the same style,
    // whatever the host's default style is.
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    // ---- pure ----

    void addressTextsAndParts()
    {
        // The expected texts fit site = address >> 6 and encoder = the low six bits: 0x1234 >> 6
        // is 0x48, shown as "048", and 0x1234 & 0x3F is 0x34. Likewise 0x41 gives site 1 ("001")
        // and encoder 1 ("01"), and site 1 with encoder 5 gives (1 << 6) | 5 = 0x45.
        const AddressTexts a = AddressTextsOf(0x1234);
        QCOMPARE(a.address, std::string("1234"));
        QCOMPARE(a.site, std::string("048"));
        QCOMPARE(a.encoder, std::string("34"));
        QCOMPARE(PartsOfAddressText("0041").site, std::string("001"));
        QCOMPARE(PartsOfAddressText("0041").encoder, std::string("01"));
        QCOMPARE(AddressTextOfParts("1", "5"), std::string("45"));
        // No range: an encoder above 3F runs into the site's bits.
        QCOMPARE(AddressTextOfParts("1", "41"), std::string("41"));
        // Empty parts count as zero. The address text built from parts is not padded to four
        // digits, unlike the one from AddressTextsOf.
        QCOMPARE(AddressTextOfParts("", ""), std::string("00"));
    }

    // The rule functions work on a plain ConnectionControls value. Each call updates its enable
    // flags from the ticks already in it, so the order of calls below follows the order of clicks
    // in the dialog.
    void connectionRules()
    {
        // Opening: UDP makes it unidirectional and greys that tick and Request PI.
        COutputConfig udp;
        udp.udp = 1;
        udp.unidirectional = 1;
        // The config is UDP but left on its default medium, which opens as TCP: the network
        // controls are live and the serial ones are grey.
        ConnectionControls c = ConnectionOnOpening(udp);
        QVERIFY(c.unidirectional && !c.unidirectionalEnabled && !c.requestPiEnabled);
        QVERIFY(!c.comEnabled && !c.speedEnabled && c.ipEnabled && c.pingEnabled && c.udpEnabled);
        // Serial: the network controls grey, the unidirectional tick is free.
        SerialRule(c);
        QVERIFY(c.comEnabled && c.speedEnabled && c.unidirectionalEnabled);
        QVERIFY(!c.ipEnabled && !c.portEnabled && !c.udpEnabled && !c.pingEnabled);
        // Back to TCP with UDP still ticked: greyed again.
        TcpRule(c);
        QVERIFY(!c.unidirectionalEnabled && c.unidirectional);
        // Unticking UDP frees the tick but leaves it ticked.
        c.udp = false;
        // Clearing udp frees the unidirectional tick but does not untick it. Request PI stays grey
        // until UnidirectionalRule sees the tick cleared.
        UdpRule(c);
        QVERIFY(c.unidirectional && c.unidirectionalEnabled && !c.requestPiEnabled);
        c.unidirectional = false;
        UnidirectionalRule(c);
        QVERIFY(c.requestPiEnabled);
        // A serial output opens with the network controls greyed.
        COutputConfig serial;
        serial.medium = 0;
        // Medium 0 is serial, so the network controls open grey. Request PI is enabled because
        // this config has no UDP or unidirectional tick.
        c = ConnectionOnOpening(serial);
        QVERIFY(!c.tcp && c.comEnabled && !c.ipEnabled && !c.pingEnabled && c.requestPiEnabled);
    }

    void newStemsDiffer()
    {
        // Each stem found is added to the taken set, so the next call sees it as taken. A repeated
        // time thus gets _2, then _3, instead of the same name again.
        std::set<std::string> taken;
        auto isTaken = [&](const std::string& s) { return taken.count(s) > 0; };
        for (const char* expected : {"1700000000", "1700000000_2", "1700000000_3"}) {
            const std::string stem = NewOutputStem(1700000000, isTaken);
            QCOMPARE(stem, std::string(expected));
            taken.insert(stem);
        }
    }

    void formStoresTheDialogsLines()
    {
        COutputConfig c;
        c.mecList = "02,0A";
        c.clockAddress = 0x41;
        c.enabled = true;
        // The form is taken from the config and then overwritten with bad and edge-case texts, to
        // show what StoreOutputForm does with each one.
        OutputForm f = OutputFormOf(c);
        f.port = "7000x";
        f.address = "zz";
        f.label = std::string(150, 'l');
        f.speed = "19200";
        f.dsIndex = 3;
        f.tcp = false;
        StoreOutputForm(f, c);
        // Only the leading digits of "7000x" are used. The unreadable address "zz" becomes -1, not
        // a refusal.
        QCOMPARE(c.port, 7000);
        QCOMPARE(c.address, -1); // as the dialog has always read it
        // As it stands, never cut: OK has refused a label past its field before.
        QCOMPARE(c.label, std::string(150, 'l'));
        QCOMPARE(c.baudRate, 19200);
        QCOMPARE(c.dsIndex, 3);
        // Setting tcp to false stores medium 0, the serial medium.
        QCOMPARE(c.medium, 0);
        // Lines of the option dialogs and the enabled flag are not the form's.
        QCOMPARE(c.mecList, std::string("02,0A"));
        QCOMPARE(c.clockAddress, 0x41);
        QVERIFY(c.enabled);
        // FieldFault returns an empty text for a valid value. An empty field or a non-hex text
        // gives a message.
        QVERIFY(FieldFault(Rule(FieldId::ClockAddress), "0041").empty());
        QVERIFY(!FieldFault(Rule(FieldId::ClockAddress), "").empty());
        QVERIFY(!FieldFault(Rule(FieldId::ClockAddress), "xyz").empty());
    }

    // ---- the properties dialog ----

    void newOutputDefaultsAndFile()
    {
        // Every file read or written below is relative to this folder.
        AppFolder app;
        // The prompt records every warning and question shown while it lives. Handlers pushed onto
        // it drive the next modal dialogs in turn, and runs counts those dialogs.
        DialogPrompt prompt;
        OutputProperty dlg;
        dlg.InitDialog();
        QCOMPARE(Text(dlg, "ip"), QStringLiteral("127.0.0.1"));
        QCOMPARE(Text(dlg, "port"), QStringLiteral("6666"));
        QCOMPARE(Text(dlg, "label"), QStringLiteral("New Output"));
        QCOMPARE(Text(dlg, "address"), QStringLiteral("0000"));
        QVERIFY(Child<QRadioButton>(dlg, "tcp")->isChecked());
        QCOMPARE(Child<QComboBox>(dlg, "com")->currentText(), QStringLiteral("COM1"));
        QCOMPARE(Child<QComboBox>(dlg, "speed")->currentText(), QStringLiteral("9600"));
        QCOMPARE(Child<QLabel>(dlg, "pingResult")->text(), QStringLiteral("Not Tested"));
        QCOMPARE(Child<QLabel>(dlg, "piResult")->text(), QStringLiteral("Not Read"));
        QVERIFY(!Enabled(dlg, "com") && Enabled(dlg, "ip") && Enabled(dlg, "requestPi"));
        const std::string stem = dlg.Config().name;
        // A new output's stem is all digits: a time value from NewOutputStem, with no suffix
        // because nothing is taken yet.
        QVERIFY(!stem.empty() && stem.find_first_not_of("0123456789") == std::string::npos);
        Click(dlg, "okButton");
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // OK with no edits writes exactly the default lines.
        QCOMPARE(app.Read("config/out/" + stem + ".txt"), Join(kNewOutputFile));

        // A second new output in the same second gets a file of its own.
        OutputProperty second;
        second.InitDialog();
        // Both dialogs start within the same second, so the second stem must come from the
        // collision suffix.
        QVERIFY(second.Config().name != stem);
        SetText(second, "label", QStringLiteral("Second"));
        Click(second, "okButton");
        // Saving the second output leaves the first file unchanged. The second file differs only
        // in its label line.
        QCOMPARE(app.Read("config/out/" + stem + ".txt"), Join(kNewOutputFile));
        QCOMPARE(app.Read("config/out/" + second.Config().name + ".txt"), OutputFile({{3, "Second"}}));
        QVERIFY(prompt.warnings.empty());
    }

    void addressFollowsSiteAndEncoder()
    {
        AppFolder app;
        DialogPrompt prompt;
        // The file holds address "1234" and spare address "a0". The dialog shows the spare address
        // padded to four upper-case digits.
        app.Write("config/out/enc.txt", OutputFile({{5, "1234"}, {23, "a0"}}));
        OutputProperty dlg;
        QCOMPARE(dlg.LoadOutput("enc"), 0);
        dlg.InitDialog();
        QCOMPARE(Text(dlg, "address"), QStringLiteral("1234"));
        QCOMPARE(Text(dlg, "site"), QStringLiteral("048"));
        QCOMPARE(Text(dlg, "encoder"), QStringLiteral("34"));
        QCOMPARE(Text(dlg, "spareAddress"), QStringLiteral("00A0"));
        SetText(dlg, "site", QStringLiteral("1"));
        SetText(dlg, "encoder", QStringLiteral("5"));
        // Editing site or encoder rebuilds the address as (site << 6) | encoder, unpadded: site 1
        // with encoder 5 gives "45".
        QCOMPARE(Text(dlg, "address"), QStringLiteral("45"));
        // And the other way.
        SetText(dlg, "address", QStringLiteral("0083"));
        // Going the other way, 0x83 splits into site 0x83 >> 6 = 2 and encoder 0x83 & 0x3F = 3.
        QCOMPARE(Text(dlg, "site"), QStringLiteral("002"));
        QCOMPARE(Text(dlg, "encoder"), QStringLiteral("03"));
        SetText(dlg, "encoder", QStringLiteral("5"));
        Click(dlg, "okButton");
        // With site 2 kept and encoder 5 typed, the stored address is (2 << 6) | 5 = 0x85. The
        // spare line is written back as read, not as the padded "00A0" shown in the dialog.
        QCOMPARE(app.Read("config/out/enc.txt"), OutputFile({{5, "85"}, {23, "a0"}}));
    }

    void udpAndSerialRules()
    {
        AppFolder app;
        DialogPrompt prompt;
        OutputProperty dlg;
        dlg.InitDialog();
        // These clicks repeat the rule sequence of connectionRules on the real widgets, to show
        // the dialog wires its controls to the same rules.
        Click(dlg, "udp");
        QVERIFY(Child<QCheckBox>(dlg, "unidirectional")->isChecked());
        QVERIFY(!Enabled(dlg, "unidirectional"));
        QVERIFY(!Enabled(dlg, "requestPi"));
        Click(dlg, "udp");
        QVERIFY(Child<QCheckBox>(dlg, "unidirectional")->isChecked());
        QVERIFY(Enabled(dlg, "unidirectional"));
        Click(dlg, "unidirectional");
        QVERIFY(Enabled(dlg, "requestPi"));
        Click(dlg, "serial");
        for (const char* name : {"ip", "port", "udp", "ping"})
            QVERIFY2(!Enabled(dlg, name), name);
        for (const char* name : {"com", "speed", "unidirectional"})
            QVERIFY2(Enabled(dlg, name), name);
        // Index 2 of the port list is COM3. The saved file then differs from a new one only in the
        // medium line and the port line.
        Child<QComboBox>(dlg, "com")->setCurrentIndex(2);
        Click(dlg, "okButton");
        QCOMPARE(app.Read("config/out/" + dlg.Config().name + ".txt"), OutputFile({{28, "0"}, {29, "COM3"}}));
    }

    // Request PI with the values shown, against encoders that answer in
    // different ways; nothing of it reaches the file.
    void requestPi()
    {
        // One folder serves every case. The last check proves Request PI never writes an output
        // file.
        AppFolder app;
        // Each case pairs a simulated encoder's command line with the one warning expected, or
        // nullptr when the PI should appear.
        struct Case {
            const char* encoder;
            const char* warning; // nullptr: the PI is shown
        } cases[] = {
            {"tcp:0,mode=ack-answer", nullptr},
            // The first frame read is taken for the acknowledgement and passed over.
            {"tcp:0,mode=answer-ack", "No answer from Device!"},
            {"tcp:0", "No answer from Device!"},  // acknowledges only
            {"tcp:0,mode=ack-answer,answer=0100", "No answer from Device!"}, // too short for a PI
            {"tcp:0,mode=silent", "No answer from Device!"},
        };
        for (const Case& c : cases) {
            // Each case gets a fresh encoder, so the records of one case cannot satisfy the next.
            // Port 0 lets the encoder bind any free port, read back after WaitReady.
            PeerProcess encoder("sim_encoder", {c.encoder});
            QVERIFY(encoder.WaitReady());
            DialogPrompt prompt;
            OutputProperty dlg;
            dlg.InitDialog();
            SetText(dlg, "port", QString::number(encoder.Port(0)));
            SetText(dlg, "address", QStringLiteral("0041"));
            QStringList busy;
            // Every text the busy dialog shows is collected. The request must show "Requesting
            // Data..." exactly once and hide the dialog when it ends.
            connect(dlg.findChild<BusyDlg*>(), &BusyDlg::TextShown, this, [&](const QString& t) { busy << t; });
            // The GUI thread keeps serving its timers while it waits for the encoder.
            QTimer ticker;
            int ticks = 0;
            // The counter only rises if the GUI thread serves its event loop during the request. A
            // blocking wait would leave it at zero.
            connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
            ticker.start(5);
            Click(dlg, "requestPi");
            ticker.stop();
            // Only the silent encoder makes the request wait long enough for a 5 ms tick to be
            // certain. The faster cases may finish before any tick.
            if (std::string(c.encoder).find("silent") != std::string::npos)
                QVERIFY(ticks > 0); // at least one answer wait of 120 ms passed
            QCOMPARE(busy, QStringList{QStringLiteral("Requesting Data...")});
            QVERIFY(!dlg.findChild<BusyDlg*>()->isVisible());
            if (c.warning) {
                QCOMPARE(prompt.warnings, std::vector<std::string>{c.warning});
                QCOMPARE(Child<QLabel>(dlg, "piResult")->text(), QStringLiteral("Not Read"));
            } else {
                QVERIFY2(prompt.warnings.empty(), c.encoder);
                QCOMPARE(Child<QLabel>(dlg, "piResult")->text(), QStringLiteral("PI: 1234"));
            }
            // The request went to the address shown: a PI request (MEC 17 01).
            QVERIFY(encoder.WaitForCount("uecp", 1));
            const peer::Record got = encoder.Records("uecp").at(0);
            QVERIFY(got.Ok());
            // Cancel is used so no case saves a file, which the final folder check relies on.
            Click(dlg, "cancelButton");
        }
        // Over a serial line (a pseudo-terminal named by its path).
        {
            PeerProcess encoder("sim_encoder", {"pty,mode=ack-answer"});
            QVERIFY(encoder.WaitReady());
            DialogPrompt prompt;
            OutputProperty dlg;
            dlg.InitDialog();
            Click(dlg, "serial");
            auto* com = Child<QComboBox>(dlg, "com");
            // The pseudo-terminal's path is not among the listed ports, so it is added and
            // selected as the last item.
            com->addItem(QString::fromStdString(encoder.Path(0)));
            com->setCurrentIndex(com->count() - 1);
            Click(dlg, "requestPi");
            // The failure message shows the first warning. The ternary keeps it from indexing an
            // empty vector when there are no warnings.
            QVERIFY2(prompt.warnings.empty(), prompt.warnings.empty() ? "" : prompt.warnings[0].c_str());
            QCOMPARE(Child<QLabel>(dlg, "piResult")->text(), QStringLiteral("PI: 1234"));
        }
        // Nobody listening.
        DialogPrompt prompt;
        OutputProperty dlg;
        dlg.InitDialog();
        // FreePort gives a port with no listener, so the connect itself fails. That gives "Cannot
        // connect to Device!", not the "No answer" warning of the earlier cases.
        SetText(dlg, "port", QString::number(FreePort()));
        Click(dlg, "requestPi");
        QCOMPARE(prompt.warnings, std::vector<std::string>{"Cannot connect to Device!"});
        // No dialog here was accepted, so the output folder must not exist at all.
        QVERIFY(!std::filesystem::exists(app / "config/out"));
    }

    void pingLoopback()
    {
        AppFolder app;
        DialogPrompt prompt;
        OutputProperty dlg;
        dlg.InitDialog();
        Click(dlg, "ping");
        const QString result = Child<QLabel>(dlg, "pingResult")->text();
        // The expected text depends on whether ICMP can be used in this run. Either way, the ping
        // button must be enabled again afterwards.
        if (CPing::LoadIcmp())
            QVERIFY2(result.startsWith(QStringLiteral("Answer in ")) && result.endsWith(QStringLiteral("ms")),
                     qPrintable(result));
        else
            QCOMPARE(result, QStringLiteral("Cannot ping")); // a run that cannot ping blames no encoder
        QVERIFY(Enabled(dlg, "ping"));
    }

    // ---- the option dialogs on the working copy ----

    void mecFilterCancelLeavesTheFile()
    {
        AppFolder app;
        DialogPrompt prompt;
        const std::string file = OutputFile({{33, "02,0A"}, {34, "1"}});
        app.Write("config/out/enc.txt", file);
        // Cancel runs first on purpose. If it saved the working copy, the OK pass would load the
        // changed file, and its handler's check for "02,0A" would fail.
        for (bool ok : {false, true}) {
            OutputProperty dlg;
            QCOMPARE(dlg.LoadOutput("enc"), 0);
            dlg.InitDialog();
            // The handler runs inside the MEC filter dialog. It empties the list and switches from
            // blocking to passing before pressing OK.
            prompt.handlers.push_back([](QDialog& d) {
                QCOMPARE(Text(d, "mecList"), QStringLiteral("02,0A"));
                QVERIFY(Child<QRadioButton>(d, "blockMecs")->isChecked());
                SetText(d, "mecList", QString());
                Click(d, "passMecs");
                Click(d, "okButton");
            });
            Click(dlg, "mecButton");
            // The filter dialog's OK updates the working copy at once, before the properties
            // dialog is closed.
            QCOMPARE(dlg.Config().mecList, std::string());
            QCOMPARE(dlg.Config().mecMode, 0);
            Click(dlg, ok ? "okButton" : "cancelButton");
            // Only the properties dialog's OK writes the file: the emptied list and mode 0. Cancel
            // leaves the original bytes.
            QCOMPARE(app.Read("config/out/enc.txt"), ok ? OutputFile({{33, ""}, {34, "0"}}) : file);
        }
    }

    void notificationStoresGreyedValues()
    {
        AppFolder app;
        DialogPrompt prompt;
        // The stored channel value 3 shows as the combo text "4".
        app.Write("config/out/enc.txt", OutputFile({{10, "1"}, {15, "3"}}));
        OutputProperty dlg;
        QCOMPARE(dlg.LoadOutput("enc"), 0);
        dlg.InitDialog();
        prompt.handlers.push_back([](QDialog& d) {
            QVERIFY(Enabled(d, "taAddress1") && !Enabled(d, "ptyAddress1") && !Enabled(d, "mmqHost"));
            QCOMPARE(Child<QComboBox>(d, "taChannel")->currentText(), QStringLiteral("4"));
            // Values typed into greyed or unticked groups are still kept. The expected file
            // carries the TA address and port text even though their group is grey.
            Click(d, "taSend"); // greys the TA group, whose values still count
            QVERIFY(!Enabled(d, "taAddress1") && !Enabled(d, "taCheck") && !Enabled(d, "taChannel"));
            SetText(d, "taAddress2", QStringLiteral("10.0.0.7"));
            SetText(d, "ptyPort2", QStringLiteral("5000"));
            SetText(d, "mmqName", QStringLiteral("rds"));
            Click(d, "sendMmq");
            Click(d, "transactional");
            Click(d, "okButton");
        });
        Click(dlg, "notifyButton");
        Click(dlg, "okButton");
        // The lines not listed here keep their new-output values.
        QCOMPARE(app.Read("config/out/enc.txt"), OutputFile({{7, "1"},
                                                              {9, "rds"},
                                                              {10, "0"},
                                                              {13, "10.0.0.7"},
                                                              {15, "3"},
                                                              {20, "5000"},
                                                              {25, "1"}}));
    }

    void checkMmqAndDevices()
    {
        AppFolder app;
        DialogPrompt prompt;
        // The queue is an existing folder under the app folder, where each message becomes a file.
        const std::string queue = app / "mq/127.0.0.1/private$/tests";
        std::filesystem::create_directories(queue);
        COutputConfig config;
        config.msmqQueue = "tests";
        config.taDeviceAddress1 = config.taDeviceAddress2 = "0.0.0.0";
        OutNotifyDlg dlg;
        dlg.SetOutput(&config);
        Click(dlg, "sendMmq");
        Click(dlg, "checkMmq");
        QCOMPARE(prompt.warnings, std::vector<std::string>{"Message sent to MMQ!"});
        int messages = 0;
        for (const auto& e : std::filesystem::directory_iterator(queue))
            messages += e.path().filename().string().front() != '.';
        QCOMPARE(messages, 2);
        // A queue name with no folder behind it makes the check fail with the second warning.
        SetText(dlg, "mmqName", QStringLiteral("missing"));
        Click(dlg, "checkMmq");
        QCOMPARE(prompt.warnings.back(), std::string("Cannot send to MMQ!"));
        // Both devices off: nothing is tried.
        Click(dlg, "taSend");
        Click(dlg, "taCheck");
        QCOMPARE(prompt.warnings.back(), std::string("QB17 1: disabled\nQB17 2: disabled"));
        // A device nobody serves.
        SetText(dlg, "taAddress1", QStringLiteral("127.0.0.1"));
        SetText(dlg, "taPort1", QString::number(FreePort()));
        Click(dlg, "taCheck");
        QCOMPARE(prompt.warnings.back(), std::string("QB17 1: No Connection\nQB17 2: disabled"));
        // A device that takes the commands: its channel on, then off, then released.
        PeerProcess device("sim_qb17", {"127.0.0.1"});
        QVERIFY(device.WaitReady());
        SetText(dlg, "taPort1", QString::number(device.Port(0)));
        Child<QComboBox>(dlg, "taChannel")->setCurrentIndex(4);
        Click(dlg, "taCheck");
        QCOMPARE(prompt.warnings.back(), std::string("QB17 1: OK!\nQB17 2: disabled"));
        // The simulated device must see two frames and then the connection closed, before the
        // check counts as finished.
        QVERIFY(device.WaitForCount("uecp", 2));
        QVERIFY(device.WaitForCount("close", 1));
        // The working copy is not touched by the tests, nor by Cancel.
        Click(dlg, "cancelButton");
        // The ticks clicked in the dialog never reach the config passed to SetOutput, because the
        // dialog was cancelled.
        QCOMPARE(config.toMsmq, 0);
        QCOMPARE(config.taToQb17, 0);
    }

    void utcOptions()
    {
        DialogPrompt prompt;
        UTC_Options dlg;
        dlg.SetData(60, 1, 1, 0x10);
        // The clock address 0x10 shows as four hex digits.
        QCOMPARE(Text(dlg, "clockAddress"), QStringLiteral("0010"));
        QCOMPARE(Text(dlg, "interval"), QStringLiteral("60"));
        QVERIFY(Child<QRadioButton>(dlg, "sendAsUecp")->isChecked());
        Click(dlg, "sendAsDxa");
        SetText(dlg, "clockAddress", QStringLiteral("x1"));
        // "x1" is not hex, so OK gives one warning and leaves the dialog open.
        Click(dlg, "okButton");
        // Refused: the dialog stays open and keeps the old values.
        QCOMPARE(prompt.warnings.size(), std::size_t(1));
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        // The refused text does not replace the address given to SetData.
        QCOMPARE(dlg.Address(), 0x10);
        SetText(dlg, "clockAddress", QStringLiteral("41"));
        Click(dlg, "okButton");
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.Uecp(), 0);
        // "41" is read as hex, 0x41. The DXA choice clicked earlier gives Uecp() 0.
        QCOMPARE(dlg.Address(), 0x41);
        QCOMPARE(dlg.IncludeUtc(), 1);
    }

    void specialSettingsGroups()
    {
        AppFolder app;
        DialogPrompt prompt;
        // The 200- and 60-character names make the list of all four groups longer than the
        // regional-groups line can hold.
        app.Write("config/groups.txt", "NAT\nREG\n" + std::string(200, 'a') + "\n" + std::string(60, 'b') + "\n");
        SpecialOutputSettings dlg;
        dlg.SetData(1, 22, "NAT");
        std::vector<bool> natTicked;
        // pick builds one handler per expected picker run. The handler records whether NAT arrived
        // ticked, ticks the named group and presses OK.
        auto pick = [&](const char* name) {
            // name is captured by value because it is a parameter of pick, and the handler runs
            // after pick has returned.
            return [&, name](QDialog& d) {
                auto& groups = static_cast<EncoderGroups&>(d);
                natTicked.push_back(groups.IsSelected("NAT"));
                for (QTreeWidgetItem* item : groups.List()->findItems(QString::fromLatin1(name), Qt::MatchExactly))
                    item->setCheckState(0, Qt::Checked);
                Click(d, "okButton");
            };
        };
        prompt.handlers.push_back(pick("REG"));
        prompt.handlers.push_back(pick("REG"));
        Click(dlg, "groupsButton");
        // Chosen groups are joined with semicolons, in list order.
        QCOMPARE(Text(dlg, "regionalGroups"), QStringLiteral("NAT;REG"));
        Click(dlg, "groupsButton");
        // Both runs start from the groups of the opening.
        QCOMPARE(natTicked, (std::vector<bool>{true, true}));
        // A list longer than the line holds is refused in the picker.
        prompt.handlers.push_back([&](QDialog& d) {
            auto& groups = static_cast<EncoderGroups&>(d);
            for (int i = 0; i < groups.List()->topLevelItemCount(); ++i)
                groups.List()->topLevelItem(i)->setCheckState(0, Qt::Checked);
            Click(d, "okButton");
            // After the refused OK, the picker is still open and its result stays Rejected.
            QCOMPARE(d.result(), int(QDialog::Rejected));
        });
        Click(dlg, "groupsButton");
        QCOMPARE(prompt.warnings.size(), std::size_t(1));
        // The refused pick leaves the line as it was.
        QCOMPARE(Text(dlg, "regionalGroups"), QStringLiteral("NAT;REG"));
        SetText(dlg, "substitutePsn", QStringLiteral("30"));
        Click(dlg, "shortFrame");
        Click(dlg, "okButton");
        // The tick set by SetData's first argument is cleared by the one click, and 30 replaces
        // the 22 given at opening.
        QCOMPARE(dlg.ShortFrame(), 0);
        QCOMPARE(dlg.SubstitutePsn(), 30);
        QCOMPARE(dlg.RegionalGroups(), std::string("NAT;REG"));
    }

    // ---- from the view ----

    void editAsksForARunningOutput()
    {
        AppFolder app;
        // The fake output is built from this file and is running after InitialUpdate.
        app.Write("config/out/o.txt", "enabled");
        FakeFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        CZELK_IPView* view = frame.View();
        FakeOutput& fake = *factory.outputs.at(0);
        QVERIFY(fake.worker.running);
        // The fake's file is no output file: the dialog works on the real one.
        app.Write("config/out/o.txt", OutputFile({{3, "Old"}, {6, "1"}}));
        // The edit action needs a selected row before it is enabled.
        view->OutputList()->setCurrentItem(view->OutputList()->topLevelItem(0));
        auto* edit = frame.findChild<QAction*>(QStringLiteral("outEdit"));
        QVERIFY(edit->isEnabled());

        DialogPrompt prompt;
        // Declining the stop question leaves the output running and opens no dialog.
        prompt.answer = false;
        edit->trigger();
        QCOMPARE(prompt.questions,
                 std::vector<std::string>{"To change the configuration the output has to be stopped!\nStop output now?"});
        QCOMPARE(prompt.runs, 0);
        QVERIFY(fake.worker.running);

        // Accepting stops the output, unticks its row and runs the dialog. The edited config is
        // handed to the output exactly once, and the label column shows the new label.
        prompt.answer = true;
        prompt.handlers.push_back([](QDialog& d) {
            SetText(d, "label", QStringLiteral("Edited"));
            Click(d, "okButton");
        });
        edit->trigger();
        QCOMPARE(prompt.runs, 1);
        QVERIFY(!fake.worker.running);
        QCOMPARE(view->OutputList()->topLevelItem(0)->checkState(0), Qt::Unchecked);
        QCOMPARE(fake.applied.size(), std::size_t(1));
        QCOMPARE(fake.applied[0].label, std::string("Edited"));
        QCOMPARE(view->OutputList()->topLevelItem(0)->text(7), QStringLiteral("Edited"));
        // The fake saved nothing itself; the dialog's file holds the edit.
        QCOMPARE(app.Read("config/out/o.txt"), OutputFile({{3, "Edited"}, {6, "1"}}));

        // A stopped output is edited without a question; Cancel applies nothing.
        prompt.questions.clear();
        // A double click opens the same edit. The output is already stopped, so no question is
        // asked. With no handler queued, the run adds to the count but applies nothing.
        emit view->OutputList()->itemDoubleClicked(view->OutputList()->topLevelItem(0), 1);
        QCOMPARE(prompt.runs, 2);
        QVERIFY(prompt.questions.empty());
        QCOMPARE(fake.applied.size(), std::size_t(1));
    }

    // An output made through the dialog appears stopped, is started by its
    // tick and carries a frame from a simulated studio to a simulated encoder.
    void newOutputCarriesAFrame()
    {
        AppFolder app;
        // The encoder binds any free TCP port. The studio input gets another free port, written
        // into its input file before the frame starts.
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        const int inputPort = FreePort();
        app.Write("config/in/studio.txt", InputText(inputPort));

        // The real engine factory is used here, unlike the fake one in the case above, so the
        // output really connects and carries frames.
        EngineObjectFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        CZELK_IPView* view = frame.View();
        // No output files exist yet, so the list starts empty.
        QCOMPARE(view->OutputList()->topLevelItemCount(), 0);
        DialogPrompt prompt;
        prompt.handlers.push_back([&](QDialog& d) {
            SetText(d, "port", QString::number(encoder.Port(0)));
            // The address 0001 matches the --addr given to the studio below, so the studio's frame
            // is routed to this output.
            SetText(d, "address", QStringLiteral("0001"));
            SetText(d, "label", QStringLiteral("Made here"));
            Click(d, "okButton");
        });
        frame.findChild<QAction*>(QStringLiteral("outNew"))->trigger();
        QCOMPARE(prompt.runs, 1);
        QCOMPARE(view->OutputList()->topLevelItemCount(), 1);
        QTreeWidgetItem* row = view->OutputList()->topLevelItem(0);
        QCOMPARE(row->text(7), QStringLiteral("Made here"));
        // A new output is added stopped. Ticking its row starts it, and the image must reach
        // connected before the studio sends anything.
        QCOMPARE(row->checkState(0), Qt::Unchecked);
        row->setCheckState(0, Qt::Checked);
        QTRY_COMPARE_WITH_TIMEOUT(view->OutputImage(0), int(kImageConnected), 15000);

        // The long connect timeout lets the studio keep retrying its connection to the input port.
        PeerProcess studio("sim_studio", {"--addr", "0001", "--message", "0200005A454C4B20495020",
                                          "--connect-timeout", "20000", "tcp:" + std::to_string(inputPort)});
        QVERIFY(studio.WaitReady(30000));
        QVERIFY(encoder.WaitForCount("uecp", 1, -1, 15000));
        QVERIFY(encoder.Records("uecp").at(0).Ok());
        // The wait ends once column 5 of the row shows the expected counter text, within ten
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(row->text(5), QStringLiteral("[0] 1/1/0"), 10000);
        // The frame is closed before the studio is stopped.
        frame.close();
        studio.Stop();
    }
};

// QTEST_MAIN supplies main, which creates the application object and runs every slot. The moc
// include is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(OutputDialogsTest)
#include "test_ui_output_dialogs.moc"
