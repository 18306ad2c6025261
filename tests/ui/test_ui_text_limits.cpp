// Every text field of the dialogs against its limit, in bytes of UTF-8 (the
// size of its field in the file): a text of ASCII, of two-byte and of
// three-byte characters at the limit is stored as typed and reads back the
// same through the reader the server uses at start; one over it is refused
// at OK, naming the field and the limit, and the file stays as it was.
// Nothing is cut, and never inside a character. The readers cut a line
// longer than its field on a character boundary and say it at start; a MEC
// list longer than the MEC Filter dialog takes is used and kept whole.
#include <QApplication>
#include <QRadioButton>
#include <QStyleFactory>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <memory>

#include "engine/event_log.h"
#include "engine/input.h"
#include "engine/output_config.h"
#include "engine/settings.h"
#include "engine/util/text_format.h"
#include "platform/line_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/dialog_prompt.h"
#include "tests/ui/fake_objects.h"
#include "tests/ui/widget_helpers.h"
#include "ui/config_loader.h"
#include "ui/dialogs/address_property.h"
#include "ui/dialogs/ctrl_text.h"
#include "ui/dialogs/dialog_files.h"
#include "ui/dialogs/encoder_groups.h"
#include "ui/dialogs/input_main_dlg.h"
#include "ui/dialogs/li_tracking_dlg.h"
#include "ui/dialogs/mec_filter_dlg.h"
#include "ui/dialogs/out_notify_dlg.h"
#include "ui/dialogs/output_property.h"
#include "ui/engine_factory.h"

namespace {

const std::string kU = "\xC3\xBC";     // ü, two bytes
const std::string kEuro = "\xE2\x82\xAC"; // €, three bytes

// A text of exactly bytes bytes: as many characters c as fit, then ASCII.
std::string Filled(const std::string& c, std::size_t bytes)
{
    std::string text;
    while (text.size() + c.size() <= bytes)
        text += c;
    return text + std::string(bytes - text.size(), 'a');
}

std::size_t Characters(const std::string& text)
{
    std::size_t n = 0;
    for (char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The refusal as the operator reads it: the field, what the text takes and
// the field's limit.
std::string Refusal(const std::string& name, const std::string& text, std::size_t limit)
{
    if (Characters(text) == text.size())
        return FormatText("%s: the text is %zu characters long; the field holds at most %zu.", name.c_str(),
                          text.size(), limit);
    return FormatText("%s: the text takes %zu bytes (%zu characters); the field holds at most %zu bytes, and a "
                      "character such as \"\xC3\xBC\" takes 2, \"\xE2\x82\xAC\" 3.",
                      name.c_str(), text.size(), Characters(text), limit);
}

// The 43 lines of an output with the given label and MEC list.
std::string OutputFile(const std::string& label, const std::string& mecList = {})
{
    std::vector<std::string> lines = {
        "10.1.1.5", "8000", label, "DEMO", "41", "0", "0", "127.0.0.1", "TA-Notify", "0", "127.0.0.1",
        "49154", "127.0.0.1", "49154", "0", "0", "127.0.0.1", "49154", "127.0.0.1", "49154", "0", "0",
        "0", "0", "0", "0", "", "1", "COM1", "9600", "0", "0", mecList, "1", "0", "0", "0",
        "0", "0", "1", "0", "0", ""};
    return Join(lines);
}

std::string LiFile(const std::string& groups)
{
    LiDialogTexts t;
    for (int row = 0; row < kLiRows; ++row) {
        t.psn[row] = std::to_string(row + 1);
        t.regional[row] = t.national[row] = "0";
        t.pi[row] = "6302";
    }
    t.dsRegional = "6";
    t.dsNational = "1";
    t.groups = groups;
    return LiFileText(t).value();
}

// One text field: the dialog that takes it, its file, and how the server
// reads back what was stored.
struct Field {
    const char* what;
    const char* name; // as the refusal names it
    std::size_t limit;
    const char* file;
    std::string content;
    std::function<std::unique_ptr<QDialog>()> open;
    const char* edit;
    const char* button;
    // After the button took the text: what the server's reader gets back.
    std::function<std::string(QDialog&)> stored;
};

} // namespace

class TextLimitsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void everyTextFieldIsStoredWholeOrRefused()
    {
        COutputConfig notified;
        const Field fields[] = {
            {"Output Properties", "Label", kOutputLabelChars, "config/out/enc.txt", OutputFile("Enc"),
             [] {
                 auto dlg = std::make_unique<OutputProperty>();
                 if (dlg->LoadOutput("enc") != 0)
                     qFatal("enc.txt not read");
                 dlg->InitDialog();
                 return dlg;
             },
             "label", "okButton",
             [](QDialog&) {
                 COutputConfig c;
                 c.Load("enc");
                 return c.label;
             }},
            {"Input Properties", "Label", kInputTextChars, "config/in/st.txt", InputText({{1, "Studio"}}),
             [] {
                 auto dlg = std::make_unique<InputMainDlg>();
                 if (dlg->LoadInput("st") != 0)
                     qFatal("st.txt not read");
                 dlg->InitDialog();
                 return dlg;
             },
             "label", "okButton",
             [](QDialog&) {
                 CInput input;
                 input.Load("st");
                 return input.Config().label;
             }},
            {"Input Properties, MMQ", "MMQ Name", kInputTextChars, "config/in/st.txt",
             InputText({{3, "XML over MMQ"}, {7, "10.1.1.8"}}),
             [] {
                 auto dlg = std::make_unique<InputMainDlg>();
                 if (dlg->LoadInput("st") != 0)
                     qFatal("st.txt not read");
                 dlg->InitDialog();
                 return dlg;
             },
             "queueName", "okButton",
             [](QDialog&) {
                 CInput input;
                 input.Load("st");
                 return input.Config().queueName;
             }},
            {"PTY+TA Notification", "MMQ - Name", kOutputTextChars, "config/out/enc.txt", OutputFile("Enc"),
             [&notified] {
                 notified = COutputConfig();
                 notified.Load("enc");
                 auto dlg = std::make_unique<OutNotifyDlg>();
                 dlg->SetOutput(&notified);
                 return dlg;
             },
             "mmqName", "okButton",
             [&notified](QDialog&) {
                 // Output Properties' OK writes the record the dialog edited.
                 if (notified.Save() != 0)
                     return std::string("(not written)");
                 COutputConfig c;
                 c.Load("enc");
                 return c.msmqQueue;
             }},
            {"LI Tracking", "Send DS Switch to the Following Groups", kCtrlTextChars, "config/li.cfg",
             LiFile("PSN_10"), [] { return std::make_unique<LI_TrackingDlg>(); }, "dsGroups", "saveButton",
             [](QDialog&) {
                 g_dsSwitchGroups.Set("");
                 ReadLiConfig(CAppPath::Instance().GetBaseDir() + "config/li.cfg");
                 return g_dsSwitchGroups.Get();
             }},
            {"Encoder Groups", "New Group", kGroupNameChars, "config/groups.txt", "A\n",
             [] {
                 auto dlg = std::make_unique<EncoderGroups>();
                 dlg->LoadGroups();
                 return dlg;
             },
             "newGroup", "addButton",
             [](QDialog& d) {
                 Click(d, "okButton"); // the list with the new name is written
                 const std::vector<std::string> names =
                     ReadGroupsFile(CAppPath::Instance().GetBaseDir() + "config/groups.txt");
                 return names.size() == 2 ? names[1] : std::string("(not added)");
             }},
            {"Address Table entry", "Comment", kAddressCommentChars, "config/dxa_uecp.txt", "",
             [] {
                 auto dlg = std::make_unique<AddressProperty>();
                 dlg->SetData("", "1", "0041", "", 0);
                 return dlg;
             },
             "comment", "okButton",
             [](QDialog& d) { return static_cast<AddressProperty&>(d).Entry().comment; }},
        };
        for (const Field& f : fields) {
            const std::string texts[] = {
                std::string(f.limit, 'a'), Filled(kU, f.limit), Filled(kEuro, f.limit),
                std::string(f.limit + 1, 'a'), Filled(kU, f.limit) + kU, Filled(kEuro, f.limit) + kEuro,
            };
            for (const std::string& text : texts) {
                AppFolder app;
                DialogPrompt prompt;
                app.Write(f.file, f.content);
                const std::unique_ptr<QDialog> dlg = f.open();
                dlg->show();
                SetText(*dlg, f.edit, QString::fromStdString(text));
                QVERIFY2(Text(*dlg, f.edit).toStdString() == text, f.what); // the field holds all of it
                Click(*dlg, f.button);
                const std::string what = std::string(f.what) + ", " + std::to_string(text.size()) + " bytes";
                if (text.size() <= f.limit) {
                    QVERIFY2(prompt.warnings.empty(),
                             (what + ": " + (prompt.warnings.empty() ? "" : prompt.warnings[0])).c_str());
                    QVERIFY2(f.stored(*dlg) == text, what.c_str());
                } else {
                    const std::vector<std::string> expected{Refusal(f.name, text, f.limit)};
                    QVERIFY2(prompt.warnings == expected,
                             (what + ": " + (prompt.warnings.empty() ? "-" : prompt.warnings[0])).c_str());
                    QVERIFY2(dlg->result() != QDialog::Accepted, what.c_str());
                    QVERIFY2(app.Read(f.file) == f.content, what.c_str());
                }
            }
        }
    }

    // The faults as they were met: an output label of 99 x "ü", an input
    // label of 252 x "ü", and the LI group list SÜD_00;...;SÜD_34 (244
    // characters, 279 bytes) are refused, never stored cut; the longest
    // list of these names that fits is stored whole and runs whole.
    void theReportedTextsAreRefusedNotCut()
    {
        std::string groups;
        for (int n = 0; n < 35; ++n)
            groups += FormatText("%sS\xC3\x9C" "D_%02d", n ? ";" : "", n);
        QCOMPARE(Characters(groups), std::size_t(244));
        QCOMPARE(groups.size(), std::size_t(279));
        {
            AppFolder app;
            DialogPrompt prompt;
            app.Write("config/li.cfg", LiFile("PSN_10"));
            LI_TrackingDlg dlg;
            SetText(dlg, "dsGroups", QString::fromStdString(groups));
            Click(dlg, "saveButton");
            QCOMPARE(prompt.warnings,
                     std::vector<std::string>{Refusal("Send DS Switch to the Following Groups", groups, 254)});
            QCOMPARE(app.Read("config/li.cfg"), LiFile("PSN_10"));
            // 31 names take 247 bytes: stored and run whole.
            const std::string fits = groups.substr(0, 31 * 8 - 1);
            SetText(dlg, "dsGroups", QString::fromStdString(fits));
            Click(dlg, "saveButton");
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
            QVERIFY(ReadLiConfig(app / "config/li.cfg"));
            QCOMPARE(g_dsSwitchGroups.Get(), fits);
        }
        {
            AppFolder app;
            DialogPrompt prompt;
            app.Write("config/out/enc.txt", OutputFile("Enc"));
            OutputProperty dlg;
            QCOMPARE(dlg.LoadOutput("enc"), 0);
            dlg.InitDialog();
            std::string label;
            for (int i = 0; i < 99; ++i)
                label += kU;
            SetText(dlg, "label", QString::fromStdString(label));
            Click(dlg, "okButton");
            QCOMPARE(prompt.warnings, std::vector<std::string>{"Label: the text takes 198 bytes (99 characters); the "
                                                               "field holds at most 99 bytes, and a character such as "
                                                               "\"\xC3\xBC\" takes 2, \"\xE2\x82\xAC\" 3."});
            QCOMPARE(app.Read("config/out/enc.txt"), OutputFile("Enc"));
        }
    }

    // A line longer than its field (an editor wrote it) is cut on a
    // character boundary, so the kept text stays UTF-8 and reads back the
    // same; at start the file is kept as .bad and one line names the file
    // and the field.
    void aLineLongerThanItsFieldIsCutOnACharacterAndSaid()
    {
        AppFolder app;
        std::filesystem::create_directories(app / "log/event");
        const std::string label = Filled(kU, 120); // byte 99 falls inside a "ü"
        app.Write("config/out/enc.txt", OutputFile(label));
        COutputConfig c;
        std::vector<ConfigLineCut> cuts;
        QCOMPARE(c.Load("enc", nullptr, &cuts), 0);
        QCOMPARE(c.label, label.substr(0, 98));
        QCOMPARE(cuts.size(), std::size_t(1));
        QCOMPARE(ConfigLineCutText(cuts[0]), std::string("line 3 (label) is 120 bytes long; its field keeps 98"));
        // Saved and read again: the same text.
        QCOMPARE(c.Save(), 0);
        COutputConfig again;
        cuts.clear();
        QCOMPARE(again.Load("enc", nullptr, &cuts), 0);
        QCOMPARE(again.label, c.label);
        QVERIFY(cuts.empty());

        // At start: the original is kept and said once, naming the field.
        app.Write("config/out/enc.txt", OutputFile(label));
        const std::string path = app / "config/out/enc.txt";
        {
            EngineObjectFactory factory;
            QVERIFY(factory.CreateOutput("enc", 0));
        }
        QCOMPARE(app.Read("config/out/enc.txt.bad"), OutputFile(label));
        const std::string events = app.Read("log/event/current_event.log");
        QVERIFY2(events.find("Config file '" + path + "' cannot be read whole (line 3 (label) is 120 bytes long; its "
                             "field keeps 98); the original is kept as '" + path + ".bad'") != std::string::npos,
                 events.c_str());
    }

    // A MEC list longer than the MEC Filter dialog takes, in the file: said
    // at start, used whole, and an Output Properties OK (of another change)
    // and a MEC Filter OK without a change to it keep it whole.
    void aLongMecListInTheFileIsKeptWhole()
    {
        std::string list;
        for (int mec = 0; mec < 256; ++mec)
            list += FormatText(mec ? ",%02X" : "%02X", mec);
        QCOMPARE(list.size(), std::size_t(767));
        AppFolder app;
        std::filesystem::create_directories(app / "log/event");
        app.Write("config/out/enc.txt", OutputFile("Enc", list));
        COutputConfig read;
        QCOMPARE(read.Load("enc"), 0);
        QCOMPARE(read.mecList, list);
        {
            EngineObjectFactory factory;
            QVERIFY(factory.CreateOutput("enc", 0));
        }
        const std::string events = app.Read("log/event/current_event.log");
        QVERIFY2(events.find("config/out/enc.txt': line 33 (mecList) is 767 characters long, longer than the 764 the "
                             "MEC Filter dialog takes; the output uses the list whole.") != std::string::npos,
                 events.c_str());
        QVERIFY(!std::filesystem::exists(app / "config/out/enc.txt.bad")); // nothing of it is lost

        DialogPrompt prompt;
        // MEC Filter opened and left as it was (its mode changed): taken.
        prompt.handlers.push_back([&](QDialog& d) {
            QCOMPARE(Text(d, "mecList").toStdString(), list);
            Child<QRadioButton>(d, "passMecs")->setChecked(true);
            Click(d, "okButton");
        });
        OutputProperty dlg;
        QCOMPARE(dlg.LoadOutput("enc"), 0);
        dlg.InitDialog();
        dlg.show();
        Click(dlg, "mecButton");
        SetText(dlg, "label", QStringLiteral("Enc 2"));
        Click(dlg, "okButton");
        QVERIFY2(prompt.warnings.empty(), prompt.warnings.empty() ? "" : prompt.warnings[0].c_str());
        COutputConfig after;
        QCOMPARE(after.Load("enc"), 0);
        QCOMPARE(after.label, std::string("Enc 2"));
        QCOMPARE(after.mecList, list);
        QCOMPARE(after.mecMode, 0);

        // Typed, the same list is refused, never cut.
        MEC_FilterDlg typed;
        typed.SetData(list, 1);
        SetText(typed, "mecList", QString::fromStdString(list + ",00"));
        Click(typed, "okButton");
        QCOMPARE(prompt.warnings.back(),
                 std::string("MEC List: the list is 770 characters long; it can hold at most 764."));
        QCOMPARE(typed.MecList(), list);
    }
};

QTEST_MAIN(TextLimitsTest)
#include "test_ui_text_limits.moc"
