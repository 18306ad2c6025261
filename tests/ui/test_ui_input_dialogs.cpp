// The input properties dialog with its pages, the output picker and the
// New / Edit Input commands of the input list, on temporary application
// folders; the last case carries a frame through an input made with the
// dialog.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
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
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <fstream>
#include <sstream>

#include "engine/input.h"
#include "engine/output.h"
#include "engine/output_config.h"
#include "engine/pair_edit.h"
#include "tests/support/peer_process.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unwritable.h"
#include "tests/ui/dialog_prompt.h"
#include "tests/ui/view_cells.h"
#include "tests/ui/widget_helpers.h"
#include "ui/dialogs/choose_out_dialog.h"
#include "ui/dialogs/in_dxa_dlg.h"
#include "ui/dialogs/in_gp_io_dlg.h"
#include "ui/dialogs/in_mmq_dlg.h"
#include "ui/dialogs/in_qb17_dlg.h"
#include "ui/dialogs/in_uecp_dlg.h"
#include "ui/dialogs/input_dlg_logic.h"
#include "ui/dialogs/input_main_dlg.h"
#include "ui/dialogs/ip_address_edit.h"
#include "ui/engine_factory.h"
#include "ui/main_frame.h"
#include "ui/state_icons.h"
#include "ui/zelk_ip.h"
#include "ui/zelk_ip_view.h"

namespace {

// Reads one reference file from the source tree's tests/data/input_files folder into a string. A
// file that cannot be opened yields empty text, so a comparison against a written input file then
// fails instead of crashing the test.
std::string Fixture(const std::string& name)
{
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/tests/data/input_files/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Picks the protocol by its visible text, as the operator would. A text missing from the list
// makes findText return -1, which leaves the combo with no current item, so a misspelt protocol
// shows up as a failed check later.
void SetProtocol(InputMainDlg& dialog, const char* protocol)
{
    auto* combo = Child<QComboBox>(dialog, "protocol");
    combo->setCurrentIndex(combo->findText(QString::fromLatin1(protocol)));
}

// Makes the row current and selected, as a mouse click does. The view's commands then act on it,
// for instance OnEditInput below. The row must exist in the list.
void SelectRow(QTreeWidget* list, int row)
{
    list->setCurrentItem(list->topLevelItem(row));
    list->topLevelItem(row)->setSelected(true);
}

// Inputs and outputs put into the global tables for one test, taken out again.
struct Tables {
    // Owns the objects whose raw pointers go into g_inputs and g_outputs. The vectors must outlive
    // every use of those slots, which holds because the destructor clears the slots before the
    // members are freed.
    std::vector<std::unique_ptr<CInput>> inputs;
    std::vector<std::unique_ptr<COutput>> outputs;
    CInput& AddInput(const std::string& stem)
    {
        // Each call appends one input, so the Nth call fills global slot N-1: the first input
        // lands in slot 0, the second in slot 1.
        inputs.push_back(std::make_unique<CInput>());
        CInput& input = *inputs.back();
        // A non-zero result from Load means the file could not be read. The stem is then set by
        // hand, so the input still carries its name and the dialogs can list it.
        if (input.Load(stem) != 0)
            input.SetFileName(stem);
        // The slot index matches the vector position, so g_inputs[i] and inputs[i] are always the
        // same object.
        g_inputs[inputs.size() - 1].store(&input);
        return input;
    }
    void AddOutput(const COutputConfig& config)
    {
        outputs.push_back(std::make_unique<COutput>());
        // The output's own index is passed with its settings and matches the global slot it is
        // stored into next.
        outputs.back()->SetConfig(config, static_cast<int>(outputs.size() - 1));
        g_outputs[outputs.size() - 1].store(outputs.back().get());
    }
    // The destructor body runs before the vectors free their objects, so no global slot ever
    // points at a freed input or output. Every slot of both tables is cleared, not only those this
    // object filled, so the next test starts with empty tables.
    ~Tables()
    {
        for (auto& slot : g_inputs)
            slot.store(nullptr);
        for (auto& slot : g_outputs)
            slot.store(nullptr);
    }
};

// How many of the inputs hold the active flag.
int ActiveMembers(std::initializer_list<const CInput*> inputs)
{
    // Counts the inputs whose IsActive is non-zero. With a active and b not, {&a, &b} gives 1,
    // which is what the pair tests expect at every step.
    int n = 0;
    for (const CInput* input : inputs)
        n += input->IsActive() != 0 ? 1 : 0;
    return n;
}

// True when green stands more than 60 above both red and blue. For example (144, 238, 144) gives
// 238 > 204 twice and passes, while white (255, 255, 255) or grey fails, so a row that has lost
// its colour reads as false.
bool LightGreen(const QColor& c)
{
    return c.green() > c.red() + 60 && c.green() > c.blue() + 60;
}

// Builds an output setting for the picker and notification tests. Medium 1 gives the "host:port (
// label )" form in the checks below, and medium 0 the "COM port ( label )" form.
COutputConfig TcpOutput(const std::string& host, int port, const std::string& label)
{
    COutputConfig c;
    c.host = host;
    c.port = port;
    c.label = label;
    c.medium = 1;
    return c;
}

// The main window with one input, x, whose file went away after the list
// was read; its row is selected.
struct LostInputFile {
    // Members are built in declaration order. The application folder therefore exists before the
    // factory and the frame, and path is taken from it afterwards.
    AppFolder app;
    EngineObjectFactory factory;
    CMainFrame frame{factory};
    CZELK_IPView* view = frame.View();
    // The full path of x's file, kept so tests can check the file is still missing or has been
    // rewritten.
    const std::string path = app / "config/in/x.txt";
    LostInputFile()
    {
        // Writes the same GUI settings file the frame tests here use before a frame reads its
        // configuration.
        app.Write("config/gui.txt", "0\n0\n0\n0\n0\n0\n0\n0\n127.0.0.1\n162\n0\n\n162\n");
        app.Write("config/in/x.txt", InputText({{1, "X"}}));
        // The frame reads the input list while the file is still there, so x gets a row and a
        // global slot.
        frame.InitialUpdate();
        // Removing the file only after the list is read leaves a listed input whose file is gone.
        // This is the state the two tests that use this fixture start from.
        std::filesystem::remove(path);
        // Row 0 is x; selecting it lets OnEditInput act on it without further setup.
        SelectRow(view->InputList(), 0);
    }
    // Closes the frame before the members are destroyed in reverse order, so the frame is shut
    // down while its factory and folder still exist.
    ~LostInputFile() { frame.close(); }
};

} // namespace

class InputDialogsTest : public QObject {
    Q_OBJECT
private slots:
    // One fixed widget style for every case, so widget behaviour does not depend on the platform's
    // default style.
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    // ---- without widgets ----

    void notifyListText()
    {
        // The third row is never reached. The empty segment between ";;" ends the parse, so only
        // the first two rows come back, each split on commas into three fields.
        const std::vector<NotifyRow> rows = ParseNotifyRows("192.168.1.20:0080,3,1;COM2,3,0;;10.0.0.1,1,1;");
        QCOMPARE(rows, (std::vector<NotifyRow>{{"192.168.1.20:0080", "3", "1"}, {"COM2", "3", "0"}}));
        // Writing rows back puts commas between fields and a ";" after each row, so parsing and
        // rewriting a clean line gives the same text.
        QCOMPARE(NotifyRowsText(rows), std::string("192.168.1.20:0080,3,1;COM2,3,0;"));
        // A third field in PTY form, such as 31/0, passes through parse and rewrite unchanged.
        QCOMPARE(NotifyRowsText(ParseNotifyRows("192.168.1.20:0080,3,31/0;")), std::string("192.168.1.20:0080,3,31/0;"));
        QVERIFY(ParseNotifyRows("").empty());

        // A row that would push the line past what the input reads back is refused.
        std::vector<NotifyRow> full;
        // Each such row writes as 20 x's plus ",3,31/0;", so 28 characters in all.
        const NotifyRow big{std::string(20, 'x'), "3", "31/0"};
        // An empty fault text means the row is accepted. The loop therefore stops at the first row
        // NotifyRowFault refuses, and full holds as many rows as the line allows.
        while (NotifyRowFault(full, big).empty())
            full.push_back(big);
        // Everything added so far still fits, so the refusal did not come too late.
        QVERIFY(NotifyRowsFit(full));
        // The refusal did not come too early either: one more 28-character row on top of the
        // current text would pass kInputNotifyChars.
        QVERIFY(NotifyRowsText(full).size() + 27 > kInputNotifyChars);
        // A comma or semicolon inside a field, or an empty output name, would break the line's
        // layout and is reported as a fault. An empty second field is allowed.
        QVERIFY(NotifyRowFault({}, {"a,b", "1", "1"}) != "");
        QVERIFY(NotifyRowFault({}, {"COM1", "1;", "1"}) != "");
        QVERIFY(NotifyRowFault({}, {"", "3", "1"}) != "");
        QVERIFY(NotifyRowFault({}, {"COM1", "", "1"}).empty());
    }

    void addressAndPickerTexts()
    {
        // Each pair is raw text and its normal form. Leading zeros go ("010" becomes "10"), an
        // octet over 255 becomes 255, an empty or missing octet becomes 0, and empty text becomes
        // 0.0.0.0.
        const std::pair<const char*, const char*> ips[] = {
            {"", "0.0.0.0"},          {"010.001.001.005", "10.1.1.5"}, {"192.168.1.20", "192.168.1.20"},
            {"300.1..7", "255.1.0.7"}, {"10.2", "10.2.0.0"},
        };
        for (const auto& [text, want] : ips)
            QCOMPARE(NormalIpText(text), std::string(want));
        CIpAddressEdit edit;
        QCOMPARE(edit.IpText(), std::string("0.0.0.0"));
        edit.SetIpText("010.001.001.005");
        QCOMPARE(edit.text(), QStringLiteral("10.1.1.5"));

        // The port is padded to four digits, so 80 shows as "0080", and the label follows in
        // parentheses with a space on each side.
        COutputConfig tcp = TcpOutput("10.1.1.5", 80, "Berlin");
        QCOMPARE(PickerEntryText(tcp), std::string("10.1.1.5:0080 ( Berlin )"));
        COutputConfig serial;
        serial.medium = 0;
        serial.comPort = "COM2";
        serial.label = "Spare";
        QCOMPARE(PickerEntryText(serial), std::string("COM2 ( Spare )"));
        // PickerOutputText keeps only the output part in front of the label, which is what a
        // notification row stores. Empty text stays empty.
        QCOMPARE(PickerOutputText("10.1.1.5:0080 ( Berlin )"), std::string("10.1.1.5:0080"));
        QCOMPARE(PickerOutputText(""), std::string(""));
        // A PTY pair is written as its two numbers joined by a slash.
        QCOMPARE(PtyPairText(31, 0), std::string("31/0"));
    }

    void newStemsNeverClash()
    {
        // NewInputStem is checked against the files in the config/in folder of this temporary
        // application folder.
        AppFolder app;
        // With 1000 and 1001 taken, the search from 1000 steps on to the first free number, 1002.
        // A free starting number such as 999 is kept as it is.
        app.Write("config/in/1000.txt", "x\n");
        app.Write("config/in/1001.txt", "x\n");
        QCOMPARE(NewInputStem(1000), std::string("1002"));
        QCOMPARE(NewInputStem(999), std::string("999"));
    }

    // Input `stem` goes from before to after; the pairs are made consistent.
    void partnerRepairTable()
    {
        using M = MirrorSettings;
        // Each case gives input A's settings before and after an edit, the other inputs as they
        // were, and the other inputs as PartnerRepairs must leave them.
        struct Case {
            const char* name;
            M before, after;
            std::map<std::string, M> others;
            std::map<std::string, M> want; // the others afterwards
        };
        // For example, in "new partner" A becomes main with B and 10 s, so B must name A with A's
        // time and the other role, {"A", 10, 0}. A partner let go keeps its time and role but
        // names no one. An input naming a third party, or a partner missing from the lookup, is
        // left alone.
        const Case cases[] = {
            {"unchanged", {"B", 10, 1}, {"B", 10, 1}, {{"B", {"A", 10, 0}}}, {{"B", {"A", 10, 0}}}},
            {"new partner", {"", 0, 0}, {"B", 10, 1}, {{"B", {"", 0, 1}}}, {{"B", {"A", 10, 0}}}},
            {"backup gets main partner", {"", 0, 0}, {"B", 5, 0}, {{"B", {"", 0, 0}}}, {{"B", {"A", 5, 1}}}},
            {"former partner let go", {"C", 10, 1}, {"B", 10, 1},
             {{"B", {"", 0, 0}}, {"C", {"A", 10, 0}}},
             {{"B", {"A", 10, 0}}, {"C", {"", 10, 0}}}},
            {"partner's former partner let go", {"", 0, 0}, {"B", 7, 1},
             {{"B", {"D", 3, 1}}, {"D", {"B", 3, 0}}},
             {{"B", {"A", 7, 0}}, {"D", {"", 3, 0}}}},
            {"one naming someone else is kept", {"", 0, 0}, {"B", 7, 1},
             {{"B", {"D", 3, 1}}, {"D", {"E", 3, 0}}},
             {{"B", {"A", 7, 0}}, {"D", {"E", 3, 0}}}},
            {"switch time only", {"B", 10, 1}, {"B", 20, 1}, {{"B", {"A", 10, 0}}}, {{"B", {"A", 20, 0}}}},
            {"partner removed", {"B", 10, 1}, {"", 10, 1}, {{"B", {"A", 10, 0}}}, {{"B", {"", 10, 0}}}},
            {"partner gone from the list", {"", 0, 0}, {"X", 10, 1}, {{"B", {"", 0, 0}}}, {{"B", {"", 0, 0}}}},
        };
        for (const Case& c : cases) {
            // A working copy per case, so repairs from one case cannot leak into the next.
            std::map<std::string, M> inputs = c.others;
            // The lookup sees only the stems in the working copy. An unknown partner such as X
            // gets std::nullopt, which is why "partner gone from the list" changes nothing.
            const MirrorLookup find = [&](const std::string& stem) -> std::optional<M> {
                const auto it = inputs.find(stem);
                return it == inputs.end() ? std::nullopt : std::optional<M>(it->second);
            };
            // Each repair overwrites or adds the named input's settings, as saving the files
            // would.
            for (const PairingChange& change : PartnerRepairs("A", c.before, c.after, find))
                inputs[change.stem] = change.settings;
            // The whole map is compared, so a repair made to an input that should stay untouched
            // also fails the case.
            QVERIFY2(inputs == c.want, c.name);
        }
    }

    // ---- the dialog ----

    // A new input shows a new input's values; OK writes the 35 lines of its
    // type's fixture to a file named after the time, for every protocol.
    void newInputFilesForEveryType()
    {
        // Each protocol name in the combo and the reference file a new input of that type must
        // produce.
        const std::pair<const char*, const char*> types[] = {
            {"UECP", "new_uecp.txt"}, {"XML over MMQ", "new_xml_mmq.txt"}, {"GP I/O", "new_gp_io.txt"},
            {"QB17", "new_qb17.txt"}, {"DXA", "new_dxa.txt"},         {"DXA_EWS", "new_dxa_ews.txt"},
        };
        AppFolder app;
        DialogPrompt prompt;
        // Collects every stem handed out, to catch two new inputs that got the same name.
        std::set<std::string> stems;
        for (const auto& [protocol, fixture] : types) {
            // The stem of a new input is a count of seconds, so it is bounded by the clock taken
            // before and after.
            const long before = static_cast<long>(std::time(nullptr));
            InputMainDlg dialog;
            dialog.InitDialog();
            // Before the protocol changes, the dialog must show a new input's defaults: label,
            // UECP, listen port 8000, TCP and 9600 baud.
            QCOMPARE(Child<QLineEdit>(dialog, "label")->text(), QStringLiteral("new input"));
            QCOMPARE(Child<QComboBox>(dialog, "protocol")->currentText(), QStringLiteral("UECP"));
            QCOMPARE(Child<QLineEdit>(*dialog.UecpPage(), "listenPort")->text(), QStringLiteral("8000"));
            QVERIFY(Child<QRadioButton>(*dialog.UecpPage(), "tcpInput")->isChecked());
            QCOMPARE(Child<QComboBox>(*dialog.UecpPage(), "speed")->currentText(), QStringLiteral("9600"));
            const long stem = std::stol(dialog.Stem());
            // The upper bound allows 10 numbers of slack. A second input made within the same
            // second finds its time's stem already taken by the file just written, and
            // NewInputStem moves on to the next free number.
            QVERIFY(stem >= before && stem <= static_cast<long>(std::time(nullptr)) + 10);
            // Only the protocol changes, so the written file must equal that protocol's reference
            // file in full.
            SetProtocol(dialog, protocol);
            Child<QPushButton>(dialog, "okButton")->click();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            // insert returns false in .second when the stem is already in the set.
            QVERIFY2(stems.insert(dialog.Stem()).second, "two new inputs got one stem");
            QCOMPARE(app.Read("config/in/" + dialog.Stem() + ".txt"), Fixture(fixture));
        }
        // None of the six saves raised a warning.
        QVERIFY(prompt.warnings.empty());
    }

    void dxaEwsShowsTheDxaPage()
    {
        AppFolder app;
        app.Write("config/in/ews.txt", InputText({{3, "DXA_EWS"}, {6, "2"}, {33, "1"}, {35, "1"}, {4, "7000"}}));
        InputMainDlg dialog;
        // LoadInput returns 0 when the file was read. It must come before InitDialog, so the
        // widgets show the loaded values and not a new input's.
        QCOMPARE(dialog.LoadInput("ews"), 0);
        dialog.InitDialog();
        QCOMPARE(Child<QComboBox>(dialog, "protocol")->currentText(), QStringLiteral("DXA_EWS"));
        // DXA_EWS is served by the DXA page, so that page is shown and the UECP page hidden.
        QVERIFY(!dialog.DxaPage()->isHidden());
        QVERIFY(dialog.UecpPage()->isHidden());
        // Routing by PSN is not a DXA choice: shown as Groups, stored as 1.
        QVERIFY(Child<QRadioButton>(*dialog.DxaPage(), "routeGroups")->isChecked());
        // The address table choice is greyed with this routing.
        QVERIFY(!Child<QCheckBox>(*dialog.DxaPage(), "useAddressTable")->isEnabled());
        Child<QLineEdit>(*dialog.DxaPage(), "listenPort")->setText(QStringLiteral("7001"));
        dialog.accept();
        const std::vector<std::string> lines = FileLines(app / "config/in/ews.txt");
        QCOMPARE(lines.size(), std::size_t(35));
        QCOMPARE(lines[2], std::string("DXA_EWS"));
        QCOMPARE(lines[3], std::string("7001"));
        QCOMPARE(lines[5], std::string("1"));
        // Lines the DXA page does not show keep their values.
        QCOMPARE(lines[32], std::string("1"));
        QCOMPARE(lines[34], std::string("1"));
    }

    void udpGreysTheReplySwitchesButKeepsTheirTicks()
    {
        AppFolder app;
        app.Write("config/in/u.txt", InputText({{33, "1"}, {34, "1"}}));
        InputMainDlg dialog;
        dialog.LoadInput("u");
        dialog.InitDialog();
        InUECP_Dlg& page = *dialog.UecpPage();
        auto* noAck = Child<QCheckBox>(page, "noAck");
        auto* noSendBack = Child<QCheckBox>(page, "noSendBack");
        QVERIFY(noAck->isEnabled() && noSendBack->isEnabled());
        Child<QCheckBox>(page, "useUdp")->click();
        QVERIFY(!noAck->isEnabled() && !noSendBack->isEnabled());
        QVERIFY(noAck->isChecked() && noSendBack->isChecked());
        // Serial: listen port and time-out greyed, COM port and speed not.
        Child<QRadioButton>(page, "serialInput")->click();
        QVERIFY(!Child<QLineEdit>(page, "listenPort")->isEnabled());
        QVERIFY(!Child<QLineEdit>(page, "inputTimeout")->isEnabled());
        QVERIFY(Child<QComboBox>(page, "comPort")->isEnabled());
        // Index 2 of the COM port list is written back as "COM3".
        Child<QComboBox>(page, "comPort")->setCurrentIndex(2);
        Child<QRadioButton>(page, "routePsn")->click();
        // PSN routing greys the address table choice on this page as well.
        QVERIFY(!Child<QCheckBox>(page, "useAddressTable")->isEnabled());
        dialog.accept();
        const std::vector<std::string> lines = FileLines(app / "config/in/u.txt");
        QCOMPARE(lines[5], std::string("2"));
        QCOMPARE(lines[19], std::string("0"));
        QCOMPARE(lines[20], std::string("COM3"));
        QCOMPARE(lines[32], std::string("1"));
        QCOMPARE(lines[33], std::string("1"));
        QCOMPARE(lines[34], std::string("1"));
    }

    // Leaving a page for another protocol and coming back shows the working
    // copy again, not what was typed.
    void pagesReloadFromTheWorkingCopy()
    {
        AppFolder app;
        app.Write("config/in/q.txt", InputText({{3, "QB17"}, {9, "10.0.0.1:0080,3,1;COM2,3,0;10.0.0.2,4,1;"}, {14, "1"}}));
        InputMainDlg dialog;
        dialog.LoadInput("q");
        dialog.InitDialog();
        QTreeWidget* list = dialog.Qb17Page()->List();
        // The QB17 page is built from the working copy while the dialog opens.
        QCOMPARE(list->topLevelItemCount(), 3);
        SetProtocol(dialog, "UECP");
        // Typed only into the widget; leaving the page must drop it.
        Child<QLineEdit>(*dialog.UecpPage(), "listenPort")->setText(QStringLiteral("9999"));
        SetProtocol(dialog, "DXA");
        SetProtocol(dialog, "UECP");
        // Back on UECP the page shows 8000 from the working copy, not the 9999 typed before.
        QCOMPARE(Child<QLineEdit>(*dialog.UecpPage(), "listenPort")->text(), QStringLiteral("8000"));
        SetProtocol(dialog, "QB17");
        // The QB17 page also reloads, with its three rows and its TP header, after two other pages
        // were shown.
        QCOMPARE(list->topLevelItemCount(), 3);
        QCOMPARE(list->headerItem()->text(3), QStringLiteral("TP"));
    }

    // The notification list: rows shown with the outputs' labels, the kind
    // fixed while rows are there, Add through the picker, Delete of the
    // selected row, line 9 rebuilt at OK.
    void notificationListRoundTrip()
    {
        AppFolder app;
        DialogPrompt prompt;
        // Two outputs in the global table, so notification rows can be matched to outputs and the
        // picker can list them.
        Tables tables;
        tables.AddOutput(TcpOutput("10.1.1.5", 80, "Berlin"));
        COutputConfig serial;
        serial.medium = 0;
        serial.comPort = "COM2";
        serial.label = "Spare";
        tables.AddOutput(serial);
        app.Write("config/in/g.txt", InputText({{3, "GP I/O"}, {9, "10.1.1.5:0080,3,1;COM2,4,0;"}, {14, "1"}}));
        InputMainDlg dialog;
        dialog.LoadInput("g");
        dialog.InitDialog();
        InGP_IO_Dlg& page = *dialog.GpioPage();
        QTreeWidget* list = page.List();
        QCOMPARE(list->topLevelItemCount(), 2);
        // The label column comes from the matching output, not from the file.
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("Berlin"));
        QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("Spare"));
        // The kind cannot change while rows exist.
        QVERIFY(!Child<QRadioButton>(page, "kindTp")->isEnabled());

        // Delete with no row held does nothing; the held row goes.
        Child<QPushButton>(page, "deleteButton")->click();
        QCOMPARE(list->topLevelItemCount(), 2);
        // Delete acts on the current item, so making row 0 current removes the Berlin row.
        list->setCurrentItem(list->topLevelItem(0));
        Child<QPushButton>(page, "deleteButton")->click();
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("COM2"));
        // After the removal no row is current, so this click again does nothing; only the next
        // setCurrentItem lets the last row go.
        Child<QPushButton>(page, "deleteButton")->click();
        QCOMPARE(list->topLevelItemCount(), 1);
        list->setCurrentItem(list->topLevelItem(0));
        Child<QPushButton>(page, "deleteButton")->click();
        QCOMPARE(list->topLevelItemCount(), 0);
        // An empty list frees the kind choice again.
        QVERIFY(Child<QRadioButton>(page, "kindPty")->isEnabled());

        // PTY now; the picker opens in PTY mode and gives 31/0 untouched.
        Child<QRadioButton>(page, "kindPty")->click();
        QCOMPARE(list->headerItem()->text(3), QStringLiteral("PTY"));
        // Runs when the picker opens. In PTY mode it shows the PTY choice and hides the TP box,
        // and lists both outputs. Only the PSN is set to 5; the PTY pair is left at its default.
        prompt.handlers.push_back([](QDialog& d) {
            QVERIFY(Child<QComboBox>(d, "ptyOn")->isVisibleTo(&d));
            QVERIFY(!Child<QCheckBox>(d, "tp")->isVisibleTo(&d));
            QCOMPARE(Child<QComboBox>(d, "output")->count(), 2);
            Child<QLineEdit>(d, "psn")->setText(QStringLiteral("5"));
            Child<QPushButton>(d, "okButton")->click();
        });
        // The picker defaults to the first output, so the new row is Berlin's, with the untouched
        // pair 31/0.
        Child<QPushButton>(page, "addButton")->click();
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("10.1.1.5:0080"));
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("Berlin"));
        QCOMPARE(list->topLevelItem(0)->text(3), QStringLiteral("31/0"));
        // With a row present again the kind is locked.
        QVERIFY(!Child<QRadioButton>(page, "kindTp")->isEnabled());
        // A cancelled picker adds nothing.
        Child<QPushButton>(page, "addButton")->click();
        QCOMPARE(list->topLevelItemCount(), 1);
        dialog.accept();
        const std::vector<std::string> lines = FileLines(app / "config/in/g.txt");
        QCOMPARE(lines[8], std::string("10.1.1.5:0080,5,31/0;"));
        QCOMPARE(lines[13], std::string("0"));
        QVERIFY(prompt.warnings.empty());
    }

    void addRefusedWhenLineNineIsFull()
    {
        AppFolder app;
        DialogPrompt prompt;
        Tables tables;
        tables.AddOutput(TcpOutput("10.1.1.5", 80, "Berlin"));
        std::string full;
        while (full.size() + 17 <= kInputNotifyChars)
            full += "10.1.1.5:0080,3,1;";
        app.Write("config/in/f.txt", InputText({{3, "QB17"}, {9, full}, {14, "1"}}));
        InputMainDlg dialog;
        dialog.LoadInput("f");
        dialog.InitDialog();
        QTreeWidget* list = dialog.Qb17Page()->List();
        const int rows = list->topLevelItemCount();
        // The picker is confirmed, so it is the notification line's limit, not a cancel, that
        // keeps the row out.
        prompt.handlers.push_back([](QDialog& d) { Child<QPushButton>(d, "okButton")->click(); });
        Child<QPushButton>(*dialog.Qb17Page(), "addButton")->click();
        // The row count is unchanged and exactly one warning was shown.
        QCOMPARE(list->topLevelItemCount(), rows);
        QCOMPARE(prompt.warnings.size(), std::size_t(1));
        dialog.accept();
        QCOMPARE(FileLines(app / "config/in/f.txt")[8], full);
    }

    void mirrorPartnerChoice()
    {
        AppFolder app;
        app.Write("config/in/a.txt", InputText({{1, "A"}, {29, "b"}, {31, "1"}}));
        app.Write("config/in/b.txt", InputText({{1, "B"}, {4, "8001"}, {29, "a"}}));
        Tables tables;
        // Both inputs are placed in the global table, which the partner choice is filled from.
        tables.AddInput("a");
        tables.AddInput("b");
        InputMainDlg dialog;
        dialog.LoadInput("a");
        dialog.InitDialog();
        auto* partner = Child<QComboBox>(*dialog.UecpPage(), "mirrorPartner");
        // The first entry is "-----" for no partner. The edited input never lists itself, so only
        // b follows.
        QCOMPARE(partner->count(), 2); // "-----" and b, never a itself
        QCOMPARE(partner->itemText(0), QStringLiteral("-----"));
        QCOMPARE(partner->currentIndex(), 1);
        // b's entry reads "8001 <- 8000 - B": b's port, an arrow from a's port, and b's label.
        QCOMPARE(partner->itemText(1), QStringLiteral("8001 <- 8000 - B"));
        QVERIFY(Child<QRadioButton>(*dialog.UecpPage(), "mainInput")->isChecked());
        partner->setCurrentIndex(0);
        dialog.accept();
        QCOMPARE(FileLines(app / "config/in/a.txt")[28], std::string(""));
    }

    // OK refuses a listen port another input listens on with the same
    // transport, names that input and writes nothing; the same number over
    // the other transport, or for the edited input itself, is taken.
    void listenPortOfAnotherInputIsRefused()
    {
        AppFolder app;
        // a and b are UECP inputs on 8000 and 8001. c is a DXA input on 8002, also listening over
        // TCP.
        app.Write("config/in/a.txt", InputText({{1, "Studio A"}, {4, "8000"}}));
        app.Write("config/in/b.txt", InputText({{1, "Studio B"}, {4, "8001"}}));
        app.Write("config/in/c.txt", InputText({{1, "Traffic"}, {3, "DXA"}, {4, "8002"}, {35, "1"}}));
        Tables tables;
        tables.AddInput("a");
        tables.AddInput("b");
        tables.AddInput("c");
        // Each case edits b. An empty refusal string means OK must be taken; otherwise the text is
        // the single warning expected.
        struct Case {
            const char* name;
            const char* protocol;
            const char* port;
            bool udp;
            const char* refusal; // empty: taken
        } cases[] = {
            {"tcp of a", "UECP", "8000", false, "Listen port 8000 (TCP) is used by the input 'Studio A' (a) already."},
            {"udp of a's number", "UECP", "8000", true, ""},
            {"its own port", "UECP", "8001", false, ""},
            {"dxa listens over tcp", "UECP", "8002", false,
             "Listen port 8002 (TCP) is used by the input 'Traffic' (c) already."},
            {"dxa page on a's port", "DXA", "8000", false,
             "Listen port 8000 (TCP) is used by the input 'Studio A' (a) already."},
            {"free", "DXA", "8003", false, ""},
        };
        for (const Case& c : cases) {
            // b's file is kept before each attempt, to prove a refused OK writes nothing.
            const std::string before = app.Read("config/in/b.txt");
            // A new prompt per case, so the warnings start empty each time.
            DialogPrompt prompt;
            InputMainDlg dialog;
            dialog.LoadInput("b");
            dialog.InitDialog();
            SetProtocol(dialog, c.protocol);
            // The listen port field is looked up on the page of the chosen protocol.
            QWidget& page = std::string(c.protocol) == "UECP" ? static_cast<QWidget&>(*dialog.UecpPage())
                                                               : static_cast<QWidget&>(*dialog.DxaPage());
            Child<QLineEdit>(page, "listenPort")->setText(QString::fromLatin1(c.port));
            // The DXA page has no useUdp box, so findChild returns null and the step is skipped.
            // The box is only clicked when its state differs from the case's.
            if (auto* udp = page.findChild<QCheckBox*>(QStringLiteral("useUdp")); udp && udp->isChecked() != c.udp)
                udp->click();
            // accept runs the same checks the OK button does.
            dialog.accept();
            if (*c.refusal) {
                QVERIFY2(dialog.result() == int(QDialog::Rejected), c.name);
                QCOMPARE(prompt.warnings, std::vector<std::string>{c.refusal});
                QCOMPARE(app.Read("config/in/b.txt"), before);
            } else {
                QVERIFY2(dialog.result() == int(QDialog::Accepted), c.name);
                QVERIFY2(prompt.warnings.empty(), c.name);
                QCOMPARE(FileLines(app / "config/in/b.txt")[3], std::string(c.port));
            }
        }
    }

    // A file that cannot be written is said, and the dialog stays open.
    void failedSaveKeepsTheDialogOpen()
    {
        AppFolder app;
        DialogPrompt prompt;
        // A plain file where the config/in folder should be makes creating the new input's file
        // fail.
        app.Write("config/in", "not a folder");
        InputMainDlg dialog;
        dialog.InitDialog();
        dialog.accept();
        // The dialog stays open: its result is still Rejected after accept.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(prompt.warnings.size(), std::size_t(1));
        // The warning names the file under config/in and ends with the system's reason for the
        // failure.
        QVERIFY2(prompt.warnings[0].starts_with("Cannot write file '" + (app / "config/in/")), prompt.warnings[0].c_str());
        QVERIFY2(prompt.warnings[0].ends_with("': Not a directory. The new input is not made."), prompt.warnings[0].c_str());
    }

    void checkQb17AndTestQueue()
    {
        AppFolder app;
        DialogPrompt prompt;
        app.Write("config/in/q.txt", InputText({{3, "QB17"}, {23, "127.0.0.1"}, {25, std::to_string(FreePort())}}));
        InputMainDlg dialog;
        dialog.LoadInput("q");
        dialog.InitDialog();
        InQB17Dlg& page = *dialog.Qb17Page();
        // Before any check both QB17 sides read "Not tested".
        QCOMPARE(page.Status()->text(), QStringLiteral("QB17 1: Not tested - QB17 2: Not tested"));
        Child<QPushButton>(page, "checkButton")->click();
        // The check reports no connection for the first side and "disabled" for the second.
        QCOMPARE(page.Status()->text(), QStringLiteral("QB17 1: No Connection\nQB17 2: disabled"));

        // "Test Queue": nothing reaches a queue that is not there; a TA-on
        // and a TA-off message reach one that is.
        SetProtocol(dialog, "XML over MMQ");
        InMMQ_Dlg& mmq = *dialog.MmqPage();
        // The queue name and host determine the folder the test message goes to.
        Child<QLineEdit>(mmq, "queueName")->setText(QStringLiteral("ta_test"));
        Child<CIpAddressEdit>(mmq, "queueHost")->SetIpText("127.0.0.1");
        Child<QPushButton>(mmq, "testQueue")->click();
        // With no queue folder the send fails and a warning says so.
        QCOMPARE(prompt.warnings, std::vector<std::string>{"Cannot send to MMQ!"});
        // The queue lives as a folder under the application folder's mq path, named by host and
        // queue.
        const std::filesystem::path queue = app.path() / "mq/127.0.0.1/private$/ta_test";
        std::filesystem::create_directories(queue);
        Child<QPushButton>(mmq, "testQueue")->click();
        QCOMPARE(prompt.warnings.back(), std::string("Message sent to MMQ!"));
        int messages = 0;
        for (const auto& entry : std::filesystem::directory_iterator(queue))
            messages += entry.path().filename().string()[0] != '.' ? 1 : 0;
        // Two messages arrive, the TA-on and the TA-off one.
        QCOMPARE(messages, 2);
    }

    // ---- the commands of the input list ----

    // Editing A to name B as its partner: B names A back with A's time and
    // the other role, A's former partner and B's former partner let go.
    void editRepairsThePairs()
    {
        AppFolder app;
        DialogPrompt prompt;
        app.Write("config/gui.txt", "0\n0\n0\n0\n0\n0\n0\n0\n127.0.0.1\n162\n0\n\n162\n");
        // a and d name each other, and b and c name each other, with b the main. Editing a to pair
        // with b must break both pairs.
        app.Write("config/in/a.txt", InputText({{1, "A"}, {29, "d"}, {4, "8100"}}));
        app.Write("config/in/b.txt", InputText({{1, "B"}, {29, "c"}, {31, "1"}, {4, "8101"}}));
        app.Write("config/in/c.txt", InputText({{1, "C"}, {29, "b"}, {4, "8102"}}));
        app.Write("config/in/d.txt", InputText({{1, "D"}, {29, "a"}, {4, "8103"}}));
        {
            EngineObjectFactory factory;
            CMainFrame frame(factory);
            frame.InitialUpdate();
            CZELK_IPView* view = frame.View();
            QCOMPARE(view->InputList()->topLevelItemCount(), 4);
            SelectRow(view->InputList(), 0);
            // Picks the entry ending in B, sets 12 s and makes a the main, then confirms.
            prompt.handlers.push_back([](QDialog& d) {
                auto& dialog = static_cast<InputMainDlg&>(d);
                auto* partner = Child<QComboBox>(*dialog.UecpPage(), "mirrorPartner");
                partner->setCurrentIndex(partner->findText(QStringLiteral("B"), Qt::MatchEndsWith));
                Child<QLineEdit>(*dialog.UecpPage(), "switchOver")->setText(QStringLiteral("12"));
                Child<QRadioButton>(*dialog.UecpPage(), "mainInput")->click();
                Child<QPushButton>(d, "okButton")->click();
            });
            // OnEditInput opens the dialog for the selected row through the prompt.
            view->OnEditInput();
            QVERIFY(prompt.questions.empty()); // it was not running
            // n is a 1-based file line number, so line("a", 29) is the partner line.
            auto line = [&](const char* stem, int n) { return FileLines(app / ("config/in/" + std::string(stem) + ".txt")).at(n - 1); };
            // a names b, with 12 s, as main.
            QCOMPARE(line("a", 29), std::string("b"));
            QCOMPARE(line("a", 30), std::string("12"));
            QCOMPARE(line("a", 31), std::string("1"));
            // b names a back, with a's time and the backup role.
            QCOMPARE(line("b", 29), std::string("a"));
            QCOMPARE(line("b", 30), std::string("12"));
            QCOMPARE(line("b", 31), std::string("0"));
            // c and d, the former partners, now name no one.
            QCOMPARE(line("c", 29), std::string(""));
            QCOMPARE(line("d", 29), std::string(""));
            // In memory too, and the port column says so.
            QCOMPARE(g_inputs[1].load()->Config().partner, std::string("a"));
            // The port column shows a main as "own -> partner" and a backup as "own <- partner".
            // c, now alone, shows only its port.
            QCOMPARE(view->InputList()->topLevelItem(0)->text(0), QStringLiteral("8100 -> 8101"));
            QCOMPARE(view->InputList()->topLevelItem(1)->text(0), QStringLiteral("8101 <- 8100"));
            QCOMPARE(view->InputList()->topLevelItem(2)->text(0), QStringLiteral("8102"));
            frame.close();
        }
    }

    // Ordinary Edit Input steps on a pair leave exactly one active member:
    // making the backup the main while both are stopped (the active member
    // changes: PORT_SWITCH), making the running backup the main and ticking
    // it again (the running member keeps the role), and pairing a third
    // input with a member of the pair (the member left alone forwards and
    // loses its light green at once).
    void editKeepsOneActiveMemberPerPair()
    {
        AppFolder app;
        // Set up so the event log is written into the application folder.
        CZELK_IP application; // the application folder's log/event
        DialogPrompt prompt;
        app.Write("config/gui.txt", "0\n0\n0\n0\n0\n0\n0\n0\n127.0.0.1\n162\n0\n\n162\n");
        // Ports from FreePort, so the inputs can really listen when ticked.
        const std::string portA = std::to_string(FreePort()), portB = std::to_string(FreePort());
        // a is main and b backup, with 30 s between them; c stands alone.
        app.Write("config/in/a.txt", InputText({{1, "A"}, {4, portA}, {29, "b"}, {30, "30"}, {31, "1"}}));
        app.Write("config/in/b.txt", InputText({{1, "B"}, {4, portB}, {29, "a"}, {30, "30"}, {31, "0"}}));
        app.Write("config/in/c.txt", InputText({{1, "C"}, {4, std::to_string(FreePort())}}));
        EngineObjectFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        // The window is shown and wide enough that the cell colours checked below are really
        // drawn.
        frame.resize(1600, 400);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        CZELK_IPView* view = frame.View();
        QTreeWidget* list = view->InputList();
        // Slots 0, 1 and 2 follow the list order a, b, c.
        CInput& a = *g_inputs[0].load();
        CInput& b = *g_inputs[1].load();
        CInput& c = *g_inputs[2].load();
        // Edits a row through the real command. It selects the row, answers yes to the stop
        // question, and queues a handler that applies the change and presses OK.
        auto edit = [&](int row, const std::function<void(InputMainDlg&)>& change) {
            SelectRow(list, row);
            prompt.answer = true; // a running input is stopped first
            prompt.handlers.push_back([change](QDialog& d) {
                change(static_cast<InputMainDlg&>(d));
                Child<QPushButton>(d, "okButton")->click();
            });
            view->OnEditInput();
            // Clearing the selection keeps the selection highlight from covering the cell colours
            // that are checked.
            list->clearSelection(); // the rows show their own colours
        };
        auto makeMain = [](InputMainDlg& d) { Child<QRadioButton>(*d.UecpPage(), "mainInput")->click(); };
        // Ticking a row starts its input; the check waits until it runs.
        auto tick = [&](int row, CInput& input) {
            list->topLevelItem(row)->setCheckState(0, Qt::Checked);
            QTRY_VERIFY(input.IsRunning());
        };
        // The exact event line expected when the active member changes from a to b.
        const std::string switchLine = "PORT_SWITCH\tSwitched input from " + portA + " ( A ) to " + portB + " ( B ).";
        QCOMPARE(ActiveMembers({&a, &b}), 1);

        // Both stopped, B made the main: B is active, and it is said.
        edit(1, makeMain);
        QCOMPARE(FileLines(app / "config/in/a.txt").at(30), std::string("0"));
        QCOMPARE(FileLines(app / "config/in/b.txt").at(30), std::string("1"));
        QCOMPARE(b.IsActive(), 1);
        QCOMPARE(ActiveMembers({&a, &b}), 1);
        QCOMPARE(Occurrences(app.Read("log/event/current_event.log"), switchLine), std::size_t(1));
        // The main first: a backup running while its main is stopped takes
        // the role at its first switch-over check, which on a busy machine
        // may come before the main's start.
        tick(1, b);
        tick(0, a);
        // B, active and running, shows light green in column 4 of its row.
        QTRY_VERIFY(LightGreen(ShownInputCell(*view, 1, 4)));

        // The running backup A made the main, then ticked again: B runs on
        // and keeps the role, as it would after any restart of A.
        edit(0, makeMain);
        QCOMPARE(prompt.questions.size(), std::size_t(1));
        QCOMPARE(ActiveMembers({&a, &b}), 1);
        tick(0, a);
        // Waits long enough for several switch-over checks, then checks that b is still the single
        // active member.
        QTest::qWait(500); // several switch-over checks of both
        QCOMPARE(ActiveMembers({&a, &b}), 1);
        QCOMPARE(b.IsActive(), 1);

        // C paired with A: B is left alone; its row loses its colour at once.
        edit(2, [](InputMainDlg& d) {
            auto* partner = Child<QComboBox>(*d.UecpPage(), "mirrorPartner");
            partner->setCurrentIndex(partner->findText(QStringLiteral("- A"), Qt::MatchEndsWith));
            // Long enough that C's start does not count as newer data than A's.
            Child<QLineEdit>(*d.UecpPage(), "switchOver")->setText(QStringLiteral("30"));
            Child<QRadioButton>(*d.UecpPage(), "mainInput")->click();
        });
        // b's partner line is cleared and a now names c.
        QCOMPARE(FileLines(app / "config/in/b.txt").at(28), std::string(""));
        QCOMPARE(FileLines(app / "config/in/a.txt").at(28), std::string("c"));
        // B's row must lose its colour within two seconds, without a restart.
        QTRY_VERIFY_WITH_TIMEOUT(!LightGreen(ShownInputCell(*view, 1, 4)), 2000);
        QCOMPARE(ActiveMembers({&a, &c}), 1);
        tick(2, c);
        QTest::qWait(500);
        QCOMPARE(ActiveMembers({&a, &c}), 1);
        // b, now alone, may forward.
        QCOMPARE(b.m_mayForward.load(), 1);
        // Still only the one switch logged in the first step; pairing c did not add another.
        QCOMPARE(Occurrences(app.Read("log/event/current_event.log"), "PORT_SWITCH"), std::size_t(1));
        frame.close();
    }

    // A pair member's switch-over time is at least 1 s: picking a partner
    // while the field holds 0 proposes 10 s, OK refuses less than 1 naming
    // the field; without a partner 0 stands.
    void switchOverOfAPairIsAtLeastASecond()
    {
        AppFolder app;
        DialogPrompt prompt;
        app.Write("config/gui.txt", "0\n0\n0\n0\n0\n0\n0\n0\n127.0.0.1\n162\n0\n\n162\n");
        app.Write("config/in/a.txt", InputText({{1, "A"}, {4, "8400"}}));
        app.Write("config/in/b.txt", InputText({{1, "B"}, {4, "8401"}}));
        EngineObjectFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        CZELK_IPView* view = frame.View();
        // a is the edited input; both inputs start with no partner and 0 s.
        SelectRow(view->InputList(), 0);
        QString proposed, refused;
        prompt.handlers.push_back([&](QDialog& d) {
            auto& dialog = static_cast<InputMainDlg&>(d);
            auto* partner = Child<QComboBox>(*dialog.UecpPage(), "mirrorPartner");
            auto* seconds = Child<QLineEdit>(*dialog.UecpPage(), "switchOver");
            QCOMPARE(seconds->text(), QStringLiteral("0"));
            // The operator picks B with the keyboard, as with the mouse.
            partner->setFocus();
            QTest::keyClick(partner, Qt::Key_Down);
            QVERIFY(partner->currentText().endsWith(QStringLiteral("- B")));
            // Picking a partner while the field holds 0 changes it to 10.
            proposed = seconds->text();
            seconds->setText(QStringLiteral("0"));
            Child<QPushButton>(d, "okButton")->click();
            // The refusal text is taken from the last warning, if any, before the dialog is
            // checked.
            refused = QString::fromStdString(prompt.warnings.empty() ? std::string() : prompt.warnings.back());
            QVERIFY(d.result() != QDialog::Accepted);
            // 3 s is accepted, and the second OK closes the dialog.
            seconds->setText(QStringLiteral("3"));
            Child<QPushButton>(d, "okButton")->click();
        });
        view->OnEditInput();
        QCOMPARE(proposed, QStringLiteral("10"));
        QCOMPARE(refused, QStringLiteral("Input Timeout (Mirror Input): enter a number from 1 to 2147483647."));
        // a gets 3 s, and b names a with the same 3 s.
        QCOMPARE(FileLines(app / "config/in/a.txt").at(29), std::string("3"));
        QCOMPARE(FileLines(app / "config/in/b.txt").at(28), std::string("a"));
        QCOMPARE(FileLines(app / "config/in/b.txt").at(29), std::string("3"));

        // Alone again ("-----"), 0 is taken: it is no switch-over time then.
        prompt.warnings.clear();
        prompt.handlers.push_back([&](QDialog& d) {
            auto& dialog = static_cast<InputMainDlg&>(d);
            // Index 0 is "-----"; with no partner 0 s is written without a warning.
            Child<QComboBox>(*dialog.UecpPage(), "mirrorPartner")->setCurrentIndex(0);
            Child<QLineEdit>(*dialog.UecpPage(), "switchOver")->setText(QStringLiteral("0"));
            Child<QPushButton>(d, "okButton")->click();
        });
        view->OnEditInput();
        QVERIFY(prompt.warnings.empty());
        QCOMPARE(FileLines(app / "config/in/a.txt").at(28), std::string(""));
        QCOMPARE(FileLines(app / "config/in/a.txt").at(29), std::string("0"));
        frame.close();
    }

    // A pair change whose new partner's file cannot be written is made
    // nowhere: the file already written gets its old lines back, the edited
    // input keeps its former partner (its other changes stay), and the
    // operator is told which file and why.
    void pairChangeIsMadeOnlyWhenEveryFileIsWritten()
    {
        AppFolder app;
        CZELK_IP application; // the application folder's log/event
        DialogPrompt prompt;
        app.Write("config/gui.txt", "0\n0\n0\n0\n0\n0\n0\n0\n127.0.0.1\n162\n0\n\n162\n");
        // a and b are a matching pair with 10 s, and c stands alone. The edit tries to pair a with
        // c.
        app.Write("config/in/a.txt", InputText({{1, "A"}, {4, "8500"}, {29, "b"}, {30, "10"}, {31, "1"}}));
        app.Write("config/in/b.txt", InputText({{1, "B"}, {4, "8501"}, {29, "a"}, {30, "10"}, {31, "0"}}));
        app.Write("config/in/c.txt", InputText({{1, "C"}, {4, "8502"}}));
        EngineObjectFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        CZELK_IPView* view = frame.View();
        const std::string fileC = app / "config/in/c.txt";
        // Makes c's file unwritable. The test is skipped when that cannot be set up here.
        ReadOnlyPath readOnly(fileC);
        if (!readOnly.Failure().empty())
            QSKIP(("no read-only file: " + readOnly.Failure()).c_str());
        // b's and c's files are kept to prove both end up byte for byte as before.
        const std::string textB = app.Read("config/in/b.txt"), textC = app.Read("config/in/c.txt");
        SelectRow(view->InputList(), 0);
        // Changes a's label as well as its pair, so the test can show that the label change
        // survives while the pair change is undone.
        prompt.handlers.push_back([](QDialog& d) {
            auto& dialog = static_cast<InputMainDlg&>(d);
            Child<QLineEdit>(d, "label")->setText(QStringLiteral("A2"));
            auto* partner = Child<QComboBox>(*dialog.UecpPage(), "mirrorPartner");
            partner->setCurrentIndex(partner->findText(QStringLiteral("- C"), Qt::MatchEndsWith));
            Child<QLineEdit>(*dialog.UecpPage(), "switchOver")->setText(QStringLiteral("12"));
            Child<QPushButton>(d, "okButton")->click();
        });
        view->OnEditInput();
        QCOMPARE(prompt.warnings.size(), std::size_t(1));
        // The warning names c's file, the system's reason, and the input whose pair change was
        // undone.
        const std::string said = "Cannot write file '" + fileC +
                                 "': Device or resource busy. The main/backup pair of input 'a' is undone.";
        QCOMPARE(prompt.warnings[0], said);
        // The same text goes to the event log once, as a tab-separated CONFIG entry.
        QCOMPARE(Occurrences(app.Read("log/event/current_event.log"), "\tCONFIG\t" + said + "\n"), std::size_t(1));
        // On disk: B named A all along, C untouched, A's pair lines as before.
        QCOMPARE(app.Read("config/in/b.txt"), textB);
        QCOMPARE(app.Read("config/in/c.txt"), textC);
        const std::vector<std::string> a = FileLines(app / "config/in/a.txt");
        QCOMPARE(a.at(0), std::string("A2"));
        QCOMPARE(a.at(28), std::string("b"));
        QCOMPARE(a.at(29), std::string("10"));
        QCOMPARE(a.at(30), std::string("1"));
        // In memory the same.
        QCOMPARE(g_inputs[0].load()->Config().partner, std::string("b"));
        QCOMPARE(g_inputs[0].load()->Config().switchOverSeconds, 10);
        QCOMPARE(g_inputs[1].load()->Config().partner, std::string("a"));
        QCOMPARE(g_inputs[2].load()->Config().partner, std::string(""));
        // The row still shows the old pair with the new label.
        QCOMPARE(view->InputList()->topLevelItem(0)->text(0), QStringLiteral("8500 -> 8501"));
        QCOMPARE(view->InputList()->topLevelItem(0)->text(4), QStringLiteral("A2"));
        frame.close();
    }

    // Pair files written by hand that do not match: each is said once at
    // load, in the input's error log and the event log, and the input works
    // alone; of two mains, the one read first is taken as main.
    void pairFilesThatDoNotMatchAreSaid()
    {
        AppFolder app;
        CZELK_IP application;
        DialogPrompt prompt;
        app.Write("config/gui.txt", "0\n0\n0\n0\n0\n0\n0\n0\n127.0.0.1\n162\n0\n\n162\n");
        // switchOver defaults to 10, so only t and u give it, as 0.
        struct File {
            const char* stem;
            const char* label;
            const char* port;
            const char* partner;
            const char* isMain;
            const char* switchOver = "10";
        } files[] = {
            {"m1", "M1", "8301", "m2", "1"}, {"m2", "M2", "8302", "m1", "1"}, {"n1", "N1", "8309", "n2", "0"},
            {"n2", "N2", "8310", "n1", "0"}, {"p", "P", "8303", "q", "1"},
            {"q", "Q", "8304", "p", "0"},    {"s", "S", "8305", "s", "0"},    {"x", "X", "8306", "y", "0"},
            {"y", "Y", "8307", "z", "0"},    {"z", "Z", "8308", "x", "0"},    {"t", "T", "8311", "u", "1", "0"},
            {"u", "U", "8312", "t", "0", "0"},
        };
        // Each file sets the label, the listen port, the partner, the switch-over time and the
        // main flag.
        for (const File& f : files)
            app.Write(std::string("config/in/") + f.stem + ".txt",
                      InputText({{1, f.label}, {4, f.port}, {29, f.partner}, {30, f.switchOver}, {31, f.isMain}}));
        EngineObjectFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        // Every message is written while InitialUpdate reads the list, so the event log is read
        // once afterwards.
        const std::string events = app.Read("log/event/current_event.log");
        // Slots follow the stems in sorted order (m1 0, m2 1, n1 2, n2 3, p 4, q 5, s 6, t 7, u 8,
        // x 9, y 10, z 11), which is where 6, 9, 10 and 11 come from.
        struct Said {
            int slot;
            std::string line;
        } said[] = {
            {6, "CONFIG\tInput 's' 8305 (S): it names itself as its partner: it works alone."},
            {9, "CONFIG\tInput 'x' 8306 (X): its partner 'y' 8307 (Y) does not name it back: it works alone."},
            {10, "CONFIG\tInput 'y' 8307 (Y): its partner 'z' 8308 (Z) does not name it back: it works alone."},
            {11, "CONFIG\tInput 'z' 8308 (Z): its partner 'x' 8306 (X) does not name it back: it works alone."},
        };
        // A pair with a switch-over time of 0: each file said once.
        for (const char* line :
             {"CONFIG\tInput 't' 8311 (T): switch-over time 0 s with partner 'u' is below 1 s: the pair may switch to "
              "and fro while both studios send; set it in Input Properties (10 s is usual).",
              "CONFIG\tInput 'u' 8312 (U): switch-over time 0 s with partner 't' is below 1 s: the pair may switch to "
              "and fro while both studios send; set it in Input Properties (10 s is usual)."})
            QVERIFY2(Occurrences(events, line) == 1, events.c_str());
        for (const Said& s : said) {
            QVERIFY2(Occurrences(events, s.line) == 1, events.c_str());
            // The input named by the message, checked for its own log entry and its behaviour.
            CInput& input = *g_inputs[static_cast<std::size_t>(s.slot)].load();
            // The error log's file name comes from the input and is looked up under log/input in
            // the application folder.
            const std::string errors = app.Read("log/input/" + std::filesystem::path(
                input.GetLogFileName(kInputLogError)).filename().string());
            QCOMPARE(Occurrences(errors, "this input works alone."), std::size_t(1));
            // A value of 1 means it forwards on its own.
            QCOMPARE(input.CheckSwitchOver(), 1); // forwards, whatever its role
        }
        // Of two mains, m1, read first, stays main. Of two backups, n1, read first, is taken as
        // main.
        QCOMPARE(Occurrences(events, "CONFIG\tInputs 'm1' 8301 (M1) and 'm2' 8302 (M2) both say main: 'm1' 8301 "
                                     "(M1) is taken as main."),
                 std::size_t(1));
        QCOMPARE(Occurrences(events, "CONFIG\tInputs 'n1' 8309 (N1) and 'n2' 8310 (N2) both say backup: 'n1' 8309 "
                                     "(N1) is taken as main."),
                 std::size_t(1));
        // Eight CONFIG lines in all: two for the 0 s pair, four for inputs working alone, and two
        // for the role clashes. The matching pair p and q adds none.
        QCOMPARE(Occurrences(events, "CONFIG\t"), std::size_t(8)); // nothing about the pairs that match
        // Slots 0 to 5 are m1, m2, n1, n2, p and q: one active member in each pair, the one read
        // first.
        const std::vector<int> active = {1, 0, 1, 0, 1, 0};
        for (std::size_t slot = 0; slot < active.size(); ++slot)
            QCOMPARE(g_inputs[slot].load()->IsActive(), active[slot]);
        frame.close();
    }

    // An input whose file went away is said before the dialog opens, edited
    // from a new input's values and, after a question, written back under
    // its own name, not as a second input.
    void editOfAnUnreadableFileKeepsItsName()
    {
        // Made before the fixture, so it is destroyed after the frame.
        DialogPrompt prompt;
        LostInputFile lost;
        const std::string& path = lost.path;
        CZELK_IPView* view = lost.view;
        // Answers yes to the replace question asked after OK.
        prompt.answer = true;
        prompt.handlers.push_back([&](QDialog& d) {
            // Runs when the dialog opens, by which time the warning about the missing file must
            // already have been given.
            QCOMPARE(prompt.warnings,
                     std::vector<std::string>{"Cannot read file: '" + path +
                                              "' (No such file or directory).\nThe dialog shows the values of a "
                                              "new input; OK would replace the file with them."});
            QCOMPARE(Child<QLineEdit>(d, "label")->text(), QStringLiteral("new input"));
            // The dialog shows a new input's values but keeps the stem x, so OK rewrites x's file.
            QCOMPARE(static_cast<InputMainDlg&>(d).Stem(), std::string("x"));
            Child<QLineEdit>(d, "label")->setText(QStringLiteral("X again"));
            Child<QPushButton>(d, "okButton")->click();
        });
        view->OnEditInput();
        QCOMPARE(prompt.runs, 1);
        // After OK, one question asks whether to replace the file that could not be read.
        QCOMPARE(prompt.questions, std::vector<std::string>{"The file '" + path +
                                                            "' could not be read when this dialog opened.\n"
                                                            "Replace it with the values shown?"});
        int files = 0;
        // Exactly one file in config/in shows that no second input was made.
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(lost.app.path() / "config/in"))
            ++files;
        QCOMPARE(files, 1);
        // The file is back under its own name with the new label, and the row shows the same
        // label.
        QCOMPARE(FileLines(path).at(0), std::string("X again"));
        QCOMPARE(view->InputList()->topLevelItem(0)->text(4), QStringLiteral("X again"));
    }

    // With the application's own prompt: the warning about the unreadable
    // file is the only window until it is answered (Return goes to it), and
    // the input dialog opens after that.
    void unreadableFileWarningComesFirst()
    {
        // No DialogPrompt here, so the application's real message boxes and dialog appear.
        LostInputFile lost;
        lost.frame.show();
        // True while a visible input dialog is among the top-level widgets.
        auto dialogShown = [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<InputMainDlg*>(w) && w->isVisible())
                    return true;
            return false;
        };
        QStringList seen;
        // Runs in the modal loop of the window open at that time: answers
        // the warning with Return, closes the dialog.
        std::function<void()> step = [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                // Records the box seen and whether the input dialog was already open at that time.
                seen << (box->text().startsWith(QStringLiteral("Cannot read file: '")) ? "warning" : "other box")
                     << (dialogShown() ? "dialog open" : "no dialog");
                // Queued before Return closes the box. The timer then fires in the next modal
                // loop, which is the input dialog's.
                QTimer::singleShot(0, step);
                QTest::keyClick(box, Qt::Key_Return);
            } else if (auto* dialog = qobject_cast<InputMainDlg*>(modal)) {
                seen << "dialog";
                dialog->reject();
            } else {
                // Nothing modal yet, so try again after 10 ms.
                QTimer::singleShot(10, step);
            }
        };
        // Queued before OnEditInput, which blocks in modal loops until they close.
        QTimer::singleShot(0, step);
        lost.view->OnEditInput();
        // The warning came with no dialog open, and the dialog followed.
        QCOMPARE(seen, (QStringList{"warning", "no dialog", "dialog"}));
        // The rejected dialog wrote nothing, so the file is still missing.
        QVERIFY(!std::filesystem::exists(lost.path));
    }

    // A new input made through the dialog is listed, starts when ticked
    // and carries a frame from a simulated studio to a simulated encoder;
    // editing it while it runs asks first, and it stays stopped.
    void newInputCarriesAFrame()
    {
        AppFolder app;
        DialogPrompt prompt;
        // The encoder listens on a port the system chooses; Port(0) reads it back.
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        app.Write("config/gui.txt", "0\n0\n0\n0\n0\n0\n0\n0\n127.0.0.1\n162\n0\n\n162\n");
        // An output aimed at the encoder, so the new input has somewhere to forward to.
        app.Write("config/out/enc.txt", OutputText(encoder.Port(0), true, "Encoder"));
        const int inputPort = FreePort();
        {
            EngineObjectFactory factory;
            CMainFrame frame(factory);
            frame.InitialUpdate();
            CZELK_IPView* view = frame.View();
            // Waits until the output has connected to the encoder before any input exists.
            QTRY_COMPARE_WITH_TIMEOUT(view->OutputImage(0), int(kImageConnected), 15000);
            // The New Input action is reached through the input list's context menu, as the
            // operator would.
            QAction* create = view->ContextMenu(ListSide::Input)->findChild<QAction*>(QStringLiteral("inNew"));
            QVERIFY(create && create->isEnabled());
            std::string stem;
            // Fills the label and a free listen port, and keeps the stem the dialog chose.
            prompt.handlers.push_back([&](QDialog& d) {
                auto& dialog = static_cast<InputMainDlg&>(d);
                Child<QLineEdit>(d, "label")->setText(QStringLiteral("Studio"));
                Child<QLineEdit>(*dialog.UecpPage(), "listenPort")->setText(QString::number(inputPort));
                stem = dialog.Stem();
                Child<QPushButton>(d, "okButton")->click();
            });
            create->trigger();
            QCOMPARE(view->InputList()->topLevelItemCount(), 1);
            QCOMPARE(view->InputList()->topLevelItem(0)->text(4), QStringLiteral("Studio"));
            // A new input is listed unticked, so it does not start on its own.
            QCOMPARE(view->InputList()->topLevelItem(0)->checkState(0), Qt::Unchecked);
            CInput* input = g_inputs[0].load();
            // The input in slot 0 carries the stem the dialog showed.
            QVERIFY(input && input->GetFileName() == stem);

            // Ticking starts it; the connecting image means it runs but nothing has arrived yet.
            view->InputList()->topLevelItem(0)->setCheckState(0, Qt::Checked);
            QTRY_COMPARE_WITH_TIMEOUT(view->InputImage(0), int(kImageConnecting), 15000);
            // The studio connects to the input's port and sends one message. The encoder must then
            // record one UECP frame that parses as Ok.
            PeerProcess studio("sim_studio", {"--addr", "0001", "--message", "0200005A454C4B20495020",
                                              "--connect-timeout", "20000", "tcp:" + std::to_string(inputPort)});
            QVERIFY(studio.WaitReady(30000));
            QVERIFY(encoder.WaitForCount("uecp", 1, -1, 15000));
            QVERIFY(encoder.Records("uecp").at(0).Ok());
            studio.Stop();

            // Edit while running: "No" leaves it running and unedited.
            SelectRow(view->InputList(), 0);
            // Answering no to the stop question leaves the dialog unopened: runs stays 1 and the
            // input keeps running.
            prompt.answer = false;
            view->OnEditInput();
            QCOMPARE(prompt.questions.size(), std::size_t(1));
            QCOMPARE(prompt.questions[0],
                     std::string("To change the configuration the input has to be stopped!\nStop input now?"));
            QCOMPARE(prompt.runs, 1);
            QVERIFY(input->IsRunning());
            // "Yes": stopped, edited, left stopped and unticked.
            prompt.answer = true;
            prompt.handlers.push_back([](QDialog& d) {
                Child<QLineEdit>(d, "label")->setText(QStringLiteral("Studio 2"));
                Child<QPushButton>(d, "okButton")->click();
            });
            view->OnEditInput();
            // After OK the input stays stopped and its row unticked, with the new label in memory
            // and in the row.
            QVERIFY(!input->IsRunning());
            QCOMPARE(view->InputList()->topLevelItem(0)->checkState(0), Qt::Unchecked);
            QCOMPARE(view->InputList()->topLevelItem(0)->text(4), QStringLiteral("Studio 2"));
            QCOMPARE(input->Config().label, std::string("Studio 2"));
            QCOMPARE(FileLines(app / ("config/in/" + stem + ".txt")).at(9), std::string("0"));
            frame.close();
        }
    }
};

// Builds the application object and runs each private slot of the class as one test case.
QTEST_MAIN(InputDialogsTest)
#include "test_ui_input_dialogs.moc"
