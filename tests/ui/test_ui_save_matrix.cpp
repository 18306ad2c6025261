// What a dialog's OK does to its file, the rows and what runs, in the real
// window on the real engine: every configuration dialog against a folder that
// cannot be written, a full disk, and its file changed or deleted on disk
// while it was open; then the address table's lines the inputs skip, an OK
// that changes nothing, and an edit that is cancelled.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QTreeWidget>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/input.h"
#include "engine/output.h"
#include "engine/settings.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unwritable.h"
#include "tests/ui/dialog_prompt.h"
#include "tests/ui/widget_helpers.h"
#include "ui/dialogs/address_property.h"
#include "ui/dialogs/dialog_files.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/dialogs/dxa_uecp_address_dlg.h"
#include "ui/dialogs/psn_tp_dlg.h"
#include "ui/engine_factory.h"
#include "ui/main_frame.h"
#include "ui/save_failures.h"
#include "ui/zelk_ip.h"
#include "ui/zelk_ip_view.h"

namespace {

// A message or a question, and the window it was shown over.
struct Shown {
    std::string text;
    QWidget* over;
};

// The dialog tests' prompt, noting over which window each message and
// question came.
class SeenPrompt : public DialogPrompt {
public:
    void Warning(QWidget* over, const std::string& text) override
    {
        shown.push_back({text, over});
        DialogPrompt::Warning(over, text);
    }
    void WarningFirst(QWidget* over, const std::string& text) override { Warning(over, text); }
    bool AskYesNo(QWidget* over, const std::string& text) override
    {
        asked.push_back({text, over});
        return DialogPrompt::AskYesNo(over, text);
    }
    std::vector<Shown> shown, asked;
};

const std::string kGuiText = "0\n0\n0\n0\n0\n0\n0\n0\n127.0.0.1\n162\n0\n\n162\n";
const std::string kLiText = Join({"10", "6302", "6301", "20", "0", "0", "30", "0", "0", "40", "0", "0", "50", "0", "0",
                                  "6", "1", "PSN_10", "6302", "6302", "6302", "6302", "6302"});
const std::string kAddressText = "\"0\",\"studio\",\"1234\",\"Addr.\",\"0041\",\"001\",\"01\",\"\"\n"
                                 "\"0\",\"late\",\"2222\",\"Addr.\",\"0042\",\"001\",\"02\",\"\"\n";

// The window on an application folder holding a file for every dialog: the
// output demo_encoder (not running), the input Studio, the settings, the LI
// and PSN-TP tables, the group list and the address table.
struct Window {
    AppFolder app;
    CZELK_IP application; // the application folder's log/event
    SeenPrompt prompt;
    EngineObjectFactory factory;
    std::unique_ptr<CMainFrame> frame;
    const int port = FreePort();

    // files: texts by relative path that replace the usual ones.
    explicit Window(const std::map<std::string, std::string>& files = {})
    {
        app.Write("config/gui.txt", kGuiText);
        app.Write("config/li.cfg", kLiText);
        app.Write("config/psn_tp.txt", PsnTpFileText(std::vector<std::string>(kPsnCount, "0")));
        app.Write("config/groups.txt", "DEMO\nNAT\n");
        app.Write("config/dxa_uecp.txt", kAddressText);
        app.Write("config/out/demo_encoder.txt", OutputText(port, false, "demo_encoder"));
        app.Write("config/in/studio.txt", InputText({{1, "Studio"}, {4, std::to_string(FreePort())}}));
        for (const auto& [file, text] : files)
            app.Write(file, text);
        frame = std::make_unique<CMainFrame>(factory);
        frame->InitialUpdate();
    }
    ~Window() { frame->close(); }

    CZELK_IPView& View() { return *frame->View(); }
    void Trigger(const char* action) { Child<QAction>(*frame, action)->trigger(); }
    void Select(QTreeWidget* list, int row)
    {
        list->setCurrentItem(list->topLevelItem(row));
        list->topLevelItem(row)->setSelected(true);
    }
    std::string EventLog() { return app.Read("log/event/current_event.log"); }

    // What became of an OK made while folder could not be written.
    struct ReadOnlyOk {
        std::string failure; // why the folder could not be made read-only
        bool stayedOpen = false;
        QWidget* dialog = nullptr;
    };
    // Triggers action; in its dialog: edit, the folder read-only, OK, then
    // Cancel while the dialog stays open.
    ReadOnlyOk OkOnReadOnly(const char* action, const std::string& folder, const std::function<void(QDialog&)>& edit)
    {
        ReadOnlyOk result;
        prompt.handlers.push_back([&](QDialog& d) {
            result.dialog = &d;
            edit(d);
            ReadOnlyPath readOnly(folder);
            if (!(result.failure = readOnly.Failure()).empty())
                return Click(d, "cancelButton");
            Click(d, "okButton");
            result.stayedOpen = d.result() != QDialog::Accepted;
            if (result.stayedOpen)
                Click(d, "cancelButton");
        });
        Trigger(action);
        return result;
    }
};

std::string Line(const std::string& path, std::size_t number)
{
    const std::vector<std::string> lines = FileLines(path);
    return number <= lines.size() ? lines[number - 1] : std::string("(none)");
}

enum class Fault { ReadOnly, Full, Changed, Deleted };

const char* FaultName(Fault fault)
{
    switch (fault) {
    case Fault::ReadOnly: return "read-only folder";
    case Fault::Full: return "full disk";
    case Fault::Changed: return "changed on disk";
    case Fault::Deleted: return "deleted on disk";
    }
    return "";
}

// One dialog of the matrix: how it is opened, the change made in it, and
// how its file and what runs show that change.
struct DialogCase {
    const char* name;
    std::string file;   // its file under the application folder
    std::string change; // the subject of its messages
    // Opens the dialog; the handler given runs in it (with the dialog).
    std::function<void(Window&, std::function<void(QDialog&)>)> open;
    std::function<void(QDialog&)> edit;
    const char* ok;
    // The value in the file, and in memory (nullopt: the file is read only
    // when an input starts), before and after the change.
    std::function<std::string(Window&)> stored;
    std::function<std::optional<std::string>(Window&)> running;
    std::string before, after;
};

std::vector<DialogCase> DialogCases(int port)
{
    const std::string portText = std::to_string(port), otherPort = std::to_string(port + 1);
    auto plain = [](const char* action) {
        return [action](Window& w, std::function<void(QDialog&)> in) {
            w.prompt.handlers.push_back(std::move(in));
            w.Trigger(action);
        };
    };
    auto editOutput = [](Window& w, std::function<void(QDialog&)> in) {
        w.Select(w.View().OutputList(), 0);
        w.prompt.handlers.push_back(std::move(in));
        w.Trigger("outEdit");
    };
    std::vector<DialogCase> cases;
    cases.push_back({"Output Properties", "config/out/demo_encoder.txt", "The change of output 'demo_encoder'",
                     editOutput, [otherPort](QDialog& d) { SetText(d, "port", QString::fromStdString(otherPort)); },
                     "okButton", [](Window& w) { return Line(w.app / "config/out/demo_encoder.txt", 2); },
                     [](Window& w) -> std::optional<std::string> {
                         const std::string host = w.View().OutputAt(0)->RowData().host;
                         return host.substr(host.find(':') + 1);
                     },
                     portText, otherPort});
    // The picker from the properties dialog: a new group ticked; what the
    // properties dialog shows is what the output would take.
    auto picked = std::make_shared<std::string>();
    cases.push_back(
        {"Encoder Groups picker", "config/groups.txt", "The change of the encoder group list",
         [editOutput, picked](Window& w, std::function<void(QDialog&)> in) {
             editOutput(w, [&w, in, picked](QDialog& properties) {
                 w.prompt.handlers.push_back(in);
                 Click(properties, "groupsButton");
                 *picked = Child<QWidget>(properties, "groups")->property("text").toString().toStdString();
                 Click(properties, "cancelButton");
             });
         },
         [](QDialog& d) {
             SetText(d, "newGroup", QStringLiteral("SOUTH"));
             Click(d, "addButton");
             auto* list = Child<QTreeWidget>(d, "groupList");
             list->findItems(QStringLiteral("SOUTH"), Qt::MatchExactly).first()->setCheckState(0, Qt::Checked);
         },
         "okButton", [](Window& w) { return Occurrences(w.app.Read("config/groups.txt"), "SOUTH") ? "SOUTH" : "-"; },
         [picked](Window&) -> std::optional<std::string> {
             return picked->find("SOUTH") != std::string::npos ? "SOUTH" : "-";
         },
         "-", "SOUTH"});
    cases.push_back({"Input Properties", "config/in/studio.txt", "The change of input 'studio'",
                     [](Window& w, std::function<void(QDialog&)> in) {
                         w.Select(w.View().InputList(), 0);
                         w.prompt.handlers.push_back(std::move(in));
                         w.Trigger("inEdit");
                     },
                     [](QDialog& d) { SetText(d, "label", QStringLiteral("Studio 2")); }, "okButton",
                     [](Window& w) { return Line(w.app / "config/in/studio.txt", 1); },
                     [](Window& w) -> std::optional<std::string> { return w.View().InputAt(0)->RowData().label; },
                     "Studio", "Studio 2"});
    cases.push_back({"Settings", "config/gui.txt", "The change of the settings", plain("actionSettings"),
                     [](QDialog& d) { SetText(d, "maxQueue", QStringLiteral("9")); }, "okButton",
                     [](Window& w) { return Line(w.app / "config/gui.txt", 3); },
                     [](Window&) -> std::optional<std::string> { return std::to_string(g_maxQueue.load()); }, "0",
                     "9"});
    cases.push_back({"LI Tracking", "config/li.cfg", "The change of the LI tracking table", plain("actionLiTracking"),
                     [](QDialog& d) { SetText(d, "psn1", QStringLiteral("11")); }, "saveButton",
                     [](Window& w) { return Line(w.app / "config/li.cfg", 1); },
                     [](Window&) -> std::optional<std::string> { return std::to_string(g_liPsn[0].load()); }, "10",
                     "11"});
    cases.push_back({"PSN-TP Table", "config/psn_tp.txt", "The change of the PSN-TP table", plain("actionPsnTpTable"),
                     [](QDialog& d) {
                         auto* list = Child<QTreeWidget>(d, "psnTpList");
                         list->setCurrentItem(list->topLevelItem(5));
                         static_cast<PSN_TP_Dlg&>(d).OnToggleTP();
                     },
                     "okButton", [](Window& w) { return Line(w.app / "config/psn_tp.txt", 6); },
                     [](Window&) -> std::optional<std::string> { return std::nullopt; }, "0", "1"});
    cases.push_back({"Address Table", "config/dxa_uecp.txt", "The change of the address table",
                     plain("actionAddressTable"),
                     [](QDialog& d) {
                         auto* list = Child<QTreeWidget>(d, "addressList");
                         list->setCurrentItem(list->topLevelItem(0));
                         static_cast<DXA_UECP_AddressDlg&>(d).OnDeleteEntry();
                     },
                     "okButton",
                     [](Window& w) { return std::to_string(FileLines(w.app / "config/dxa_uecp.txt").size()); },
                     [](Window&) -> std::optional<std::string> { return std::nullopt; }, "2", "1"});
    return cases;
}

// The text a failed save says.
std::string SaidFor(const std::string& path, const std::string& reason, const std::string& change)
{
    return "Cannot write file '" + path + "': " + reason + ". " + change + " is not made.";
}

// A listening socket on 127.0.0.1 (any free port), to see which port an
// output connects to.
class Listener {
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 4) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~Listener()
    {
        for (int fd : m_accepted)
            ::close(fd);
        ::close(m_fd);
    }
    int Port() const { return m_port; }
    // Connections taken so far.
    int Connections()
    {
        for (int fd; (fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            m_accepted.push_back(fd);
        return static_cast<int>(m_accepted.size());
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_accepted;
};

ino_t InodeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

class SaveMatrixTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }
    void cleanup()
    {
        UnsavedFiles().Clear();
        SetDecimalAddressDisplay(false);
    }

    // Every dialog x every disk fault, the fault coming while the dialog is
    // open. A file that cannot be written: the dialog stays open with the
    // message over it, nothing in memory changes, the file stays, the event
    // log says it once. Changed on disk, "No": the dialog stays open and the
    // file keeps the other program's text. Deleted, "Yes": written again, and
    // what runs is what it holds. In every case the file and what runs agree.
    void everyDialogAgainstEveryFault()
    {
        const std::size_t dialogs = DialogCases(0).size();
        int skipped = 0;
        for (const Fault fault : {Fault::ReadOnly, Fault::Full, Fault::Changed, Fault::Deleted})
            for (std::size_t i = 0; i < dialogs; ++i) {
                Window w;
                const DialogCase c = DialogCases(w.port).at(i);
                const std::string label = std::string(c.name) + " / " + FaultName(fault);
                const QByteArray where = QByteArray::fromStdString(label);
                if (!RunCase(w, c, fault, where, skipped))
                    return;
            }
        if (skipped > 0)
            qInfo("%d cases skipped: the fault cannot be made here", skipped);
    }

    // The port of an output whose file cannot be written stays as it was:
    // the row shows it, the output connects there, and a later "Log Data"
    // toggle, with the folder writable again, does not write the dropped port.
    void outputPortStaysWhenTheFolderIsReadOnly()
    {
        Listener kept, dropped;
        QVERIFY(kept.Port() > 0 && dropped.Port() > 0);
        Window w({{"config/out/demo_encoder.txt", OutputText(kept.Port(), false, "demo_encoder")}});
        const std::string path = w.app / "config/out/demo_encoder.txt";
        const std::string original = w.app.Read("config/out/demo_encoder.txt");
        w.Select(w.View().OutputList(), 0);
        const Window::ReadOnlyOk ok = w.OkOnReadOnly("outEdit", w.app / "config", [&](QDialog& d) {
            SetText(d, "port", QString::number(dropped.Port()));
        });
        if (!ok.failure.empty())
            QSKIP(("no read-only folder: " + ok.failure).c_str());
        QVERIFY(ok.stayedOpen);
        QCOMPARE(w.prompt.shown.size(), std::size_t(1));
        QCOMPARE(w.prompt.shown[0].over, ok.dialog);
        QVERIFY2(w.prompt.shown[0].text.ends_with("The change of output 'demo_encoder' is not made."),
                 w.prompt.shown[0].text.c_str());
        const std::string keptHost = "127.0.0.1:" + std::to_string(kept.Port());
        QCOMPARE(w.View().OutputAt(0)->RowData().host, keptHost);
        bool shown = false;
        for (int column = 0; column < w.View().OutputList()->columnCount(); ++column)
            shown = shown || w.View().OutputList()->topLevelItem(0)->text(column).toStdString() == keptHost;
        QVERIFY(shown);
        QCOMPARE(w.app.Read("config/out/demo_encoder.txt"), original);
        // What runs: ticked, it connects to the port the file holds.
        w.View().OutputList()->topLevelItem(0)->setCheckState(0, Qt::Checked);
        QTRY_VERIFY_WITH_TIMEOUT(kept.Connections() > 0, 20000);
        QCOMPARE(dropped.Connections(), 0);
        // An unrelated save writes the port that runs, not the dropped one.
        w.Select(w.View().OutputList(), 0);
        w.Trigger("outToggleLogging");
        QCOMPARE(Line(path, 2), std::to_string(kept.Port()));
        QCOMPARE(Line(path, 22), std::string("0"));
        QCOMPARE(Line(path, 6), std::string("1"));
    }

    // A new output whose file cannot be written is not made: the dialog
    // stays open with the message over it, no row, no file.
    void newOutputOnAReadOnlyFolderIsNotMade()
    {
        Window w;
        const Window::ReadOnlyOk ok = w.OkOnReadOnly("outNew", w.app / "config/out", [](QDialog& d) {
            SetText(d, "label", QStringLiteral("Second"));
        });
        if (!ok.failure.empty())
            QSKIP(("no read-only folder: " + ok.failure).c_str());
        QVERIFY(ok.stayedOpen);
        QCOMPARE(w.prompt.shown.size(), std::size_t(1));
        QCOMPARE(w.prompt.shown[0].over, ok.dialog);
        QVERIFY2(w.prompt.shown[0].text.starts_with("Cannot write file '" + (w.app / "config/out/")) &&
                     w.prompt.shown[0].text.ends_with(". The new output is not made."),
                 w.prompt.shown[0].text.c_str());
        QCOMPARE(w.View().OutputList()->topLevelItemCount(), 1);
        int files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(w.app / "config/out"))
            ++files;
        QCOMPARE(files, 1);
    }

    // A line the inputs skip (a row cut short, a note written by hand) is
    // kept as it stands: an OK with no change writes nothing, and an OK
    // after a change (in the decimal display too) writes such lines back
    // unchanged, so the inputs take exactly the mappings they took before.
    void addressTableKeepsLinesTheInputsSkip()
    {
        const std::string half = "\"0\",\"half row\",\"1234\"";
        const std::string note = "# routes of the night shift, by hand";
        const std::string first = "\"0\",\"studio\",\"1234\",\"Addr.\",\"0041\",\"001\",\"01\",\"\"";
        const std::string last = "\"0\",\"late\",\"2222\",\"Addr.\",\"0042\",\"001\",\"02\",\"\"";
        Window w({{"config/dxa_uecp.txt", Join({first, half, note, last})}});
        const std::string path = w.app / "config/dxa_uecp.txt";
        auto mappings = [&] {
            std::vector<uint32_t> dxa;
            for (const std::string& line : FileLines(path))
                if (const auto row = AddressRowOfLine(line))
                    dxa.push_back(row->dxaAddress);
            return dxa;
        };
        QCOMPARE(mappings(), (std::vector<uint32_t>{0x1234, 0x2222}));
        const ino_t before = InodeOf(path);
        for (const bool decimal : {false, true}) {
            SetDecimalAddressDisplay(decimal);
            // OK with no change: nothing written (the file is not replaced).
            w.prompt.handlers.push_back([&](QDialog& d) {
                auto* list = Child<QTreeWidget>(d, "addressList");
                QCOMPARE(list->topLevelItemCount(), 4);
                // The skipped lines are shown for what they are.
                QVERIFY(!list->topLevelItem(1)->toolTip(1).isEmpty());
                QVERIFY(list->topLevelItem(2)->toolTip(0).toStdString().ends_with("\n" + note));
                Click(d, "okButton");
                QCOMPARE(d.result(), int(QDialog::Accepted));
            });
            w.Trigger("actionAddressTable");
            QCOMPARE(InodeOf(path), before);
            QCOMPARE(w.app.Read("config/dxa_uecp.txt"), Join({first, half, note, last}));
        }
        // A change: the last row deleted; the skipped lines stay as they stood.
        w.prompt.handlers.push_back([&](QDialog& d) {
            auto* list = Child<QTreeWidget>(d, "addressList");
            list->setCurrentItem(list->topLevelItem(3));
            static_cast<DXA_UECP_AddressDlg&>(d).OnDeleteEntry();
            Click(d, "okButton");
        });
        w.Trigger("actionAddressTable");
        QCOMPARE(FileLines(path), (std::vector<std::string>{first, half, note}));
        QCOMPARE(mappings(), (std::vector<uint32_t>{0x1234}));
        QVERIFY(w.prompt.shown.empty());
    }

    // An OK that changes nothing writes nothing: on a read-only folder it
    // closes without a message and the file stays byte for byte (the output
    // file's "0001" address included).
    void okWithoutChangeWritesNothing()
    {
        const std::size_t dialogs = DialogCases(0).size();
        for (std::size_t i = 0; i < dialogs; ++i) {
            Window w;
            const DialogCase c = DialogCases(w.port).at(i);
            if (std::string(c.name) == "Input Properties")
                continue; // its OK writes the file again (said when it cannot)
            const std::string path = w.app / c.file;
            const std::string original = w.app.Read(c.file);
            const QByteArray where = QByteArray(c.name);
            std::string failure;
            bool accepted = false;
            c.open(w, [&](QDialog& d) {
                ReadOnlyPath readOnly(std::filesystem::path(path).parent_path().string());
                if (!(failure = readOnly.Failure()).empty())
                    return Click(d, "cancelButton");
                Click(d, c.ok);
                accepted = d.result() == QDialog::Accepted;
                if (!accepted)
                    Click(d, "cancelButton");
            });
            if (!failure.empty())
                QSKIP(("no read-only folder: " + failure).c_str());
            QVERIFY2(accepted, where);
            QVERIFY2(w.prompt.shown.empty(), where);
            QVERIFY2(w.prompt.asked.empty(), where);
            QVERIFY2(w.app.Read(c.file) == original, where);
            QVERIFY2(UnsavedFiles().StatusText().empty(), where);
        }
    }

    // A number stored "0001" is written back so while its value stands: by
    // the dialog's OK after another change, and by a tick.
    void outputKeepsNumbersAsStored()
    {
        Window w;
        const std::string path = w.app / "config/out/demo_encoder.txt";
        std::vector<std::string> expected = FileLines(path);
        QCOMPARE(expected.at(4), std::string("0001"));
        w.Select(w.View().OutputList(), 0);
        w.prompt.handlers.push_back([](QDialog& d) {
            SetText(d, "label", QStringLiteral("Encoder 2"));
            Click(d, "okButton");
        });
        w.Trigger("outEdit");
        expected[2] = "Encoder 2";
        QCOMPARE(FileLines(path), expected);
        w.View().OutputList()->topLevelItem(0)->setCheckState(0, Qt::Checked);
        expected[5] = "1";
        QCOMPARE(FileLines(path), expected);
    }

    // "Stop ... now?" Yes, then Cancel: the output and the input run again,
    // ticked, and their files say enabled, as before the question.
    void cancelledEditPutsBackWhatRan()
    {
        Window w({{"config/out/demo_encoder.txt", OutputText(FreePort(), true, "demo_encoder")},
                  {"config/in/studio.txt", InputText({{1, "Studio"}, {4, std::to_string(FreePort())}, {10, "1"}})}});
        CZELK_IPView& view = w.View();
        QTRY_VERIFY_WITH_TIMEOUT(view.OutputAt(0)->IsRunning(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(view.InputAt(0)->IsRunning(), 10000);
        w.prompt.answer = true;
        struct Side {
            const char* edit;
            QTreeWidget* list;
            std::function<bool()> running;
            std::string file;
            std::size_t enabledLine;
        } sides[] = {
            {"outEdit", view.OutputList(), [&] { return view.OutputAt(0)->IsRunning(); }, "config/out/demo_encoder.txt",
             6},
            {"inEdit", view.InputList(), [&] { return view.InputAt(0)->IsRunning(); }, "config/in/studio.txt", 10},
        };
        for (const Side& side : sides) {
            const std::string original = w.app.Read(side.file);
            bool stoppedWhileOpen = false;
            w.Select(side.list, 0);
            w.prompt.handlers.push_back([&](QDialog& d) {
                stoppedWhileOpen = side.list->topLevelItem(0)->checkState(0) == Qt::Unchecked &&
                                   Line(w.app / side.file, side.enabledLine) == "0";
                Click(d, "cancelButton");
            });
            w.Trigger(side.edit);
            QVERIFY2(stoppedWhileOpen, side.edit);
            QCOMPARE(side.list->topLevelItem(0)->checkState(0), Qt::Checked);
            QTRY_VERIFY_WITH_TIMEOUT(side.running(), 10000);
            QCOMPARE(Line(w.app / side.file, side.enabledLine), std::string("1"));
            QCOMPARE(w.app.Read(side.file), original);
        }
    }

private:
    // One cell of the matrix; false when the test is to end.
    bool RunCase(Window& w, const DialogCase& c, Fault fault, const QByteArray& where, int& skipped)
    {
        const std::string path = w.app / c.file;
        const std::string folder = std::filesystem::path(path).parent_path().string();
        const std::string original = w.app.Read(c.file);
        const std::string handText = original + "\n"; // another program's edit
        const bool unwritable = fault == Fault::ReadOnly || fault == Fault::Full;
        [&] { QVERIFY2(c.stored(w) == c.before, where); }();
        std::string failure;
        bool ran = false, stayedOpen = false;
        QWidget* dialog = nullptr;
        w.prompt.answer = fault == Fault::Deleted;
        c.open(w, [&](QDialog& d) {
            ran = true;
            dialog = &d;
            c.edit(d);
            std::unique_ptr<ReadOnlyPath> readOnly;
            std::unique_ptr<FullFileSystem> full;
            switch (fault) {
            case Fault::ReadOnly:
                readOnly = std::make_unique<ReadOnlyPath>(folder);
                failure = readOnly->Failure();
                break;
            case Fault::Full:
                full = std::make_unique<FullFileSystem>(folder);
                failure = full->Failure();
                break;
            case Fault::Changed: w.app.Write(c.file, handText); break;
            case Fault::Deleted: std::filesystem::remove(path); break;
            }
            if (!failure.empty())
                return Click(d, "cancelButton");
            Click(d, c.ok);
            stayedOpen = d.result() != QDialog::Accepted;
            if (stayedOpen)
                Click(d, "cancelButton");
        });
        if (!failure.empty()) {
            ++skipped;
            qInfo("%s: skipped (%s)", where.constData(), failure.c_str());
            return true;
        }
        bool ok = false;
        [&] {
            QVERIFY2(ran, where);
            if (fault == Fault::Deleted) {
                QVERIFY2(!stayedOpen, where);
                QVERIFY2(w.prompt.asked.size() == 1 && w.prompt.asked[0].over == dialog, where);
                QVERIFY2(w.prompt.asked[0].text.find("was deleted while this dialog was open") != std::string::npos,
                         where);
                QVERIFY2(w.prompt.shown.empty(), where);
                QVERIFY2(c.stored(w) == c.after, where);
                if (const auto running = c.running(w))
                    QVERIFY2(*running == c.after, where);
            } else {
                QVERIFY2(stayedOpen, where);
                if (const auto running = c.running(w))
                    QVERIFY2(*running == c.before, where);
            }
            if (fault == Fault::Changed) {
                QVERIFY2(w.prompt.asked.size() == 1 && w.prompt.asked[0].over == dialog, where);
                QVERIFY2(w.prompt.asked[0].text.find("was changed on disk") != std::string::npos, where);
                QVERIFY2(w.prompt.shown.empty(), where);
                QVERIFY2(w.app.Read(c.file) == handText, where);
            }
            if (unwritable) {
                const std::string reason = fault == Fault::Full   ? "No space left on device"
                                           : ::geteuid() == 0     ? "Read-only file system"
                                                                  : "Permission denied";
                const std::string said = SaidFor(path, reason, c.change);
                QVERIFY2(w.prompt.shown.size() == 1, where);
                QVERIFY2(w.prompt.shown[0].text == said, (where + ": " + QByteArray::fromStdString(w.prompt.shown[0].text)).constData());
                QVERIFY2(w.prompt.shown[0].over == dialog, where);
                QVERIFY2(w.prompt.asked.empty(), where);
                QVERIFY2(w.app.Read(c.file) == original, where);
                QVERIFY2(Occurrences(w.EventLog(), "\tCONFIG\t" + said + "\n") == 1, where);
                QVERIFY2(UnsavedFiles().StatusText().starts_with(said), where);
            }
            // What runs is what the file holds.
            if (const auto running = c.running(w))
                QVERIFY2(*running == c.stored(w), where);
            ok = true;
        }();
        return ok;
    }
};

QTEST_MAIN(SaveMatrixTest)
#include "test_ui_save_matrix.moc"
