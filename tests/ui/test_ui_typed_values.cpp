// What an operator types or pastes into a dialog is stored as typed or
// refused at OK with a message naming the field, and the file on disk stays
// as it was: a text with a line break, a device path too long for the
// system, a MEC list longer than its line; a device path is kept whole; a
// character that is no hex digit never changes the address fields beside
// it; a trap port without a target is not checked as a port; a file that
// was changed on disk while its dialog was open is not replaced unasked.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QStyleFactory>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <memory>

#include "engine/output_config.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/dialog_prompt.h"
#include "tests/ui/widget_helpers.h"
#include "ui/config_loader.h"
#include "ui/dialogs/address_property.h"
#include "ui/dialogs/dialog_files.h"
#include "ui/dialogs/dxa_uecp_address_dlg.h"
#include "ui/dialogs/encoder_groups.h"
#include "ui/dialogs/field_rules.h"
#include "ui/dialogs/input_main_dlg.h"
#include "ui/dialogs/li_tracking_dlg.h"
#include "ui/dialogs/mec_filter_dlg.h"
#include "ui/dialogs/out_notify_dlg.h"
#include "ui/dialogs/output_property.h"
#include "ui/dialogs/psn_tp_dlg.h"
#include "ui/dialogs/settings_dlg.h"

namespace {

// The 43 lines of an output to a TCP encoder at address 41; changes by line number.
std::string OutputFile(const std::map<int, std::string>& changes = {})
{
    std::vector<std::string> lines = {
        "10.1.1.5", "8000", "Enc", "DEMO", "41", "0", "0", "127.0.0.1", "TA-Notify", "0", "127.0.0.1",
        "49154", "127.0.0.1", "49154", "0", "0", "127.0.0.1", "49154", "127.0.0.1", "49154", "0", "0",
        "0", "0", "0", "0", "", "1", "COM1", "9600", "0", "0", "", "0", "0", "0", "0",
        "0", "0", "1", "0", "0", ""};
    for (const auto& [line, text] : changes)
        lines.at(static_cast<std::size_t>(line - 1)) = text;
    return Join(lines);
}

// A whole config/li.cfg the LI Tracking dialog takes at OK.
std::string LiFile()
{
    LiDialogTexts t;
    for (int row = 0; row < kLiRows; ++row) {
        t.psn[row] = std::to_string(row + 1);
        t.regional[row] = t.national[row] = "0";
        t.pi[row] = "6302";
    }
    t.dsRegional = "6";
    t.dsNational = "1";
    t.groups = "PSN_10";
    return LiFileText(t).value();
}

const std::string kGuiFile = "1\n0\n100\n0\n0\n0\n0\n3\n127.0.0.1\n162\n1\n10.0.0.2\n1162\n";

// Pasted as an operator pastes: the clipboard, then Ctrl+V in the field.
void Paste(QLineEdit* edit, const QString& text)
{
    QApplication::clipboard()->setText(text);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
}

// A dialog of the test, opened on the files of its application folder.
using Opener = std::function<std::unique_ptr<QDialog>()>;

std::unique_ptr<QDialog> OpenOutput()
{
    auto dlg = std::make_unique<OutputProperty>();
    if (dlg->LoadOutput("enc") != 0)
        qFatal("enc.txt not read");
    dlg->InitDialog();
    return dlg;
}

std::unique_ptr<QDialog> OpenInput()
{
    auto dlg = std::make_unique<InputMainDlg>();
    if (dlg->LoadInput("st") != 0)
        qFatal("st.txt not read");
    dlg->InitDialog();
    return dlg;
}

std::string FullWidth(const char* latin)
{
    QString text;
    for (const char* c = latin; *c; ++c)
        text += QChar(0xFF10 + (*c - '0'));
    return text.toStdString();
}

} // namespace

class TypedValuesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    // A line break (or a tab, or another control character) pasted into a
    // text field is refused at OK naming the field; the file keeps every line.
    void textsThatCannotStandOnOneLineAreRefused()
    {
        COutputConfig notified;
        const struct {
            const char* what;
            const char* file; // written before, unchanged after
            std::string content;
            Opener open;
            const char* field;
            const char* button; // the one that takes the text
            const char* name;   // the field as the message names it
            QString pasted;
        } cases[] = {
            {"Output Properties", "config/out/enc.txt", OutputFile(), OpenOutput, "label", "okButton", "Label",
             QStringLiteral("Enc\n1")},
            {"Input Properties", "config/in/st.txt", InputText({{1, "Studio"}}), OpenInput, "label", "okButton",
             "Label", QStringLiteral("Studio\r\n8000")},
            {"Input Properties, MMQ", "config/in/st.txt", InputText({{3, "XML over MMQ"}, {7, "10.1.1.8"}}),
             OpenInput, "queueName", "okButton", "MMQ Name", QStringLiteral("queue\n")},
            {"Input Properties, tab", "config/in/st.txt", InputText({{1, "Studio"}}), OpenInput, "label",
             "okButton", "Label", QStringLiteral("Studio\t2")},
            {"PTY+TA Notification", "config/out/enc.txt", OutputFile(),
             [&notified] {
                 auto dlg = std::make_unique<OutNotifyDlg>();
                 dlg->SetOutput(&notified);
                 return dlg;
             },
             "mmqName", "okButton", "MMQ - Name", QStringLiteral("TA\nNotify")},
            {"Encoder Groups", "config/groups.txt", "A\nB\n",
             [] {
                 auto dlg = std::make_unique<EncoderGroups>();
                 dlg->LoadGroups();
                 return dlg;
             },
             "newGroup", "addButton", "New Group", QStringLiteral("C\nD")},
            {"Address Table entry", "config/dxa_uecp.txt", "",
             [] {
                 auto dlg = std::make_unique<AddressProperty>();
                 dlg->SetData("", "1", "0041", "", 0);
                 return dlg;
             },
             "comment", "okButton", "Comment", QStringLiteral("studio\none")},
            {"LI Tracking", "config/li.cfg", LiFile(), [] { return std::make_unique<LI_TrackingDlg>(); }, "dsGroups",
             "saveButton", "Send DS Switch to the Following Groups", QStringLiteral("PSN_10\nPSN_30")},
        };
        for (const auto& c : cases) {
            AppFolder app;
            DialogPrompt prompt;
            app.Write(c.file, c.content);
            notified.msmqQueue = "TA-Notify";
            notified.toMsmq = 1; // the name is in use
            const std::unique_ptr<QDialog> dlg = c.open();
            dlg->show();
            QLineEdit* edit = Child<QLineEdit>(*dlg, c.field);
            Paste(edit, c.pasted);
            QVERIFY2(edit->text() == c.pasted, c.what); // the field took it as pasted
            Click(*dlg, c.button);
            const std::string message = std::string(c.name) +
                                        ": the text cannot hold a line break, a tab or another control character; "
                                        "enter it on one line.";
            QVERIFY2(prompt.warnings == std::vector<std::string>{message},
                     (std::string(c.what) + ": " + (prompt.warnings.empty() ? "-" : prompt.warnings[0])).c_str());
            QVERIFY2(dlg->result() != QDialog::Accepted, c.what);
            QVERIFY2(app.Read(c.file) == c.content, c.what);
            QCOMPARE(notified.msmqQueue, std::string("TA-Notify"));
        }
    }

    // The writers of the dialogs' files refuse a line break whatever the
    // dialog let through: nothing is made to be written.
    void fileTextsRefuseALineBreak()
    {
        QVERIFY(!GroupsFileText({"A", "B\nC"}));
        QCOMPARE(GroupsFileText({"A", "B"}).value_or(""), std::string("A\nB\n"));
        LiDialogTexts li;
        li.groups = "PSN_10\nPSN_30";
        QVERIFY(!LiFileText(li));
        li.groups = "PSN_10;PSN_30";
        QVERIFY(LiFileText(li));
        GuiSettings gui;
        gui.trapHost2 = "nms\n1";
        QVERIFY(!GuiFileText(gui));
        gui.trapHost2 = "nms";
        QVERIFY(GuiFileText(gui));
    }

    // A serial device path of any length a path may have is kept whole
    // through the dialogs; a longer one is refused, never cut.
    void devicePathsAreKeptWhole()
    {
        const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
        const std::string longest = "/dev/" + std::string(kDevicePathChars - 5, 'p');
        const std::string tooLong = longest + "p";
        const struct {
            const char* what;
            const char* file;
            std::function<std::string(const std::string&)> content;
            Opener open;
            int line; // of the path
        } dialogs[] = {
            {"input", "config/in/st.txt", [](const std::string& p) { return InputText({{20, "0"}, {21, p}}); },
             OpenInput, 21},
            {"output", "config/out/enc.txt", [](const std::string& p) { return OutputFile({{28, "0"}, {29, p}}); },
             OpenOutput, 29},
        };
        for (const auto& d : dialogs) {
            for (const std::string& path : {std::string("/dev/ttyUSB0"), byId, longest}) {
                AppFolder app;
                DialogPrompt prompt;
                app.Write(d.file, d.content(path));
                const std::unique_ptr<QDialog> dlg = d.open();
                dlg->show();
                QVERIFY(dlg->findChild<QComboBox*>()); // the port combo shows it
                Click(*dlg, "okButton");
                QVERIFY2(prompt.warnings.empty(), prompt.warnings.empty() ? "" : prompt.warnings[0].c_str());
                QCOMPARE(dlg->result(), int(QDialog::Accepted));
                QVERIFY2(FileLines(app / d.file).at(static_cast<std::size_t>(d.line - 1)) == path, d.what);
            }
            AppFolder app;
            DialogPrompt prompt;
            app.Write(d.file, d.content(tooLong));
            const std::unique_ptr<QDialog> dlg = d.open();
            dlg->show();
            Click(*dlg, "okButton");
            QCOMPARE(prompt.warnings, std::vector<std::string>{"COM Port: the device path is 4096 characters long; "
                                                                "a path can have at most 4095."});
            QVERIFY(dlg->result() != QDialog::Accepted);
            QCOMPARE(app.Read(d.file), d.content(tooLong));
        }
    }

    // A MEC list longer than its line is refused at OK and shown whole;
    // the longest one is taken whole.
    void mecListsAreRefusedNotCut()
    {
        std::string list;
        for (int mec = 0; mec < 256; ++mec)
            list += FormatMec(mec, list.empty());
        QCOMPARE(list.size(), std::size_t(767));
        const std::string longest = list.substr(0, 764); // 255 MECs
        for (const std::string& text : {list, longest}) {
            DialogPrompt prompt;
            MEC_FilterDlg dlg;
            dlg.SetData("", 0);
            dlg.show();
            Paste(Child<QLineEdit>(dlg, "mecList"), QString::fromStdString(text));
            QCOMPARE(Text(dlg, "mecList").toStdString(), text);
            Click(dlg, "okButton");
            if (text.size() > 764) {
                QCOMPARE(prompt.warnings,
                         std::vector<std::string>{"MEC List: the list is 767 characters long; it can hold at most 764."});
                QVERIFY(dlg.result() != QDialog::Accepted);
                QCOMPARE(dlg.MecList(), std::string());
            } else {
                QVERIFY(prompt.warnings.empty());
                QCOMPARE(dlg.MecList(), text);
            }
        }
    }

    // Full-width digits typed or composed into the address fields are not
    // taken; one pasted into a field leaves the fields beside it as they
    // are, and OK names it.
    void addressFieldsTakeOnlyHexDigits()
    {
        AppFolder app;
        DialogPrompt prompt;
        app.Write("config/out/enc.txt", OutputFile({{23, "a0"}}));
        const std::unique_ptr<QDialog> dlg = OpenOutput();
        dlg->show();
        const char* fields[] = {"address", "site", "encoder", "spareAddress"};
        auto texts = [&] {
            QStringList t;
            for (const char* f : fields)
                t << Text(*dlg, f);
            return t;
        };
        const QStringList before = texts();
        QCOMPARE(before, (QStringList{"0041", "001", "01", "00A0"}));
        const QString digits = QString::fromStdString(FullWidth("3"));
        for (const char* f : fields) {
            QLineEdit* edit = Child<QLineEdit>(*dlg, f);
            edit->setFocus();
            edit->end(false);
            QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, digits);
            QApplication::sendEvent(edit, &key);
            QInputMethodEvent composed;
            composed.setCommitString(digits);
            QApplication::sendEvent(edit, &composed);
            QVERIFY2(texts() == before, f);
        }
        // Pasted, the digits stand in the field alone; OK refuses it.
        Paste(Child<QLineEdit>(*dlg, "address"), QString::fromStdString(FullWidth("3")) + "FF");
        QCOMPARE(Text(*dlg, "site"), QStringLiteral("001"));
        QCOMPARE(Text(*dlg, "encoder"), QStringLiteral("01"));
        Paste(Child<QLineEdit>(*dlg, "site"), QString::fromStdString(FullWidth("12")));
        QCOMPARE(Text(*dlg, "encoder"), QStringLiteral("01"));
        Click(*dlg, "okButton");
        QCOMPARE(prompt.warnings, std::vector<std::string>{"Site: enter a hexadecimal number from 0 to 3FF."});
        QCOMPARE(app.Read("config/out/enc.txt"), OutputFile({{23, "a0"}}));
    }

    // A trap port is checked as a port only while its target is set.
    void trapPortsWithoutATargetAreKept()
    {
        AppFolder app;
        DialogPrompt prompt;
        app.Write("config/gui.txt", kGuiFile);
        SettingsDlg dlg({});
        dlg.show();
        SetText(dlg, "trapHost2", QString());
        SetText(dlg, "trapPort2", QStringLiteral("0"));
        Click(dlg, "okButton");
        QVERIFY2(prompt.warnings.empty(), prompt.warnings.empty() ? "" : prompt.warnings[0].c_str());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(app.Read("config/gui.txt"), std::string("1\n0\n100\n0\n0\n0\n0\n3\n127.0.0.1\n162\n1\n\n0\n"));
        // With its target, the same port is refused.
        SettingsDlg again({});
        again.show();
        SetText(again, "trapHost2", QStringLiteral("10.0.0.2"));
        Click(again, "okButton");
        QCOMPARE(prompt.warnings, std::vector<std::string>{"Port 2: enter a number from 1 to 65535."});
    }

    // A file changed on disk while its dialog was open: OK says so and asks;
    // No keeps the file as it is now and the dialog open, Yes replaces it.
    void filesChangedOnDiskAreNotReplacedUnasked()
    {
        const struct {
            const char* what;
            const char* file;
            std::string content;
            std::string changed; // by another program while the dialog is open
            Opener open;
            std::function<void(QDialog&)> edit; // what the operator changes
            const char* button = "okButton";
        } cases[] = {
            {"Output Properties", "config/out/enc.txt", OutputFile(), OutputFile({{3, "Other"}}), OpenOutput,
             [](QDialog& d) { SetText(d, "label", QStringLiteral("Mine")); }},
            {"Input Properties", "config/in/st.txt", InputText({{1, "Studio"}}), InputText({{1, "Other"}}),
             OpenInput, [](QDialog& d) { SetText(d, "label", QStringLiteral("Mine")); }},
            // (An OK that changes nothing writes nothing and asks nothing: each
            // case changes a value.)
            {"Settings", "config/gui.txt", kGuiFile, kGuiFile + "\n", [] { return std::make_unique<SettingsDlg>(nullptr); },
             [](QDialog& d) { SetText(d, "maxQueue", QStringLiteral("99")); }},
            {"LI Tracking", "config/li.cfg", LiFile(), LiFile() + "\n", [] { return std::make_unique<LI_TrackingDlg>(); },
             [](QDialog& d) { SetText(d, "psn1", QStringLiteral("77")); }, "saveButton"},
            {"PSN-TP Table", "config/psn_tp.txt", "0\n", "1\n", [] { return std::make_unique<PSN_TP_Dlg>(); },
             [](QDialog& d) {
                 auto* list = Child<QTreeWidget>(d, "psnTpList");
                 list->setCurrentItem(list->topLevelItem(0));
                 static_cast<PSN_TP_Dlg&>(d).OnToggleTP();
             }},
            {"Address Table", "config/dxa_uecp.txt", "\"0\",\"c\",\"1\",\"1\",\"0041\",\"001\",\"01\",\"\"\n",
             "\"0\",\"d\",\"2\",\"1\",\"0042\",\"001\",\"02\",\"\"\n",
             [] { return std::make_unique<DXA_UECP_AddressDlg>(); },
             [](QDialog& d) {
                 auto* list = Child<QTreeWidget>(d, "addressList");
                 list->setCurrentItem(list->topLevelItem(0));
                 static_cast<DXA_UECP_AddressDlg&>(d).OnDeleteEntry();
             }},
            {"Encoder Groups", "config/groups.txt", "A\nB\n", "A\nB\nX\n",
             [] {
                 auto dlg = std::make_unique<EncoderGroups>();
                 dlg->LoadGroups();
                 return dlg;
             },
             [](QDialog& d) {
                 SetText(d, "newGroup", QStringLiteral("C"));
                 Click(d, "addButton");
             }},
        };
        for (const auto& c : cases) {
            // Unchanged: no question.
            {
                AppFolder app;
                DialogPrompt prompt;
                app.Write(c.file, c.content);
                const std::unique_ptr<QDialog> dlg = c.open();
                dlg->show();
                c.edit(*dlg);
                Click(*dlg, c.button);
                QVERIFY2(prompt.questions.empty(), c.what);
                QVERIFY2(dlg->result() == QDialog::Accepted, c.what);
            }
            AppFolder app;
            DialogPrompt prompt;
            app.Write(c.file, c.content);
            const std::unique_ptr<QDialog> dlg = c.open();
            dlg->show();
            c.edit(*dlg);
            app.Write(c.file, c.changed);
            prompt.answer = false;
            Click(*dlg, c.button);
            const std::string question = "The file '" + (app / c.file) +
                                         "' was changed on disk while this dialog was open.\n"
                                         "Replace it with the values shown here?\n"
                                         "(No keeps the file as it is now; Cancel then leaves the dialog without "
                                         "saving.)";
            QVERIFY2(prompt.questions == std::vector<std::string>{question},
                     (std::string(c.what) + ": " + (prompt.questions.empty() ? "-" : prompt.questions[0])).c_str());
            QVERIFY2(dlg->result() != QDialog::Accepted, c.what);
            QVERIFY2(app.Read(c.file) == c.changed, c.what);
            prompt.answer = true;
            Click(*dlg, c.button);
            QVERIFY2(prompt.questions.size() == 2, c.what);
            QVERIFY2(dlg->result() == QDialog::Accepted, c.what);
            QVERIFY2(app.Read(c.file) != c.changed, c.what);
        }
    }

private:
    static std::string FormatMec(int mec, bool first)
    {
        static const char kHex[] = "0123456789ABCDEF";
        std::string text = first ? "" : ",";
        text += kHex[mec >> 4];
        text += kHex[mec & 15];
        return text;
    }
};

QTEST_MAIN(TypedValuesTest)
#include "test_ui_typed_values.moc"
