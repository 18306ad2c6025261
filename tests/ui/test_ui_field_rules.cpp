// The field rules of the dialogs: every refused value gives one message
// naming its field and leaves the file as it was; values the lists or the
// group file do not name are kept through an Edit then OK byte for byte;
// an input whose file cannot be read is said before its dialog opens.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QTreeWidget>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "engine/output_config.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/dialog_prompt.h"
#include "tests/ui/widget_helpers.h"
#include "ui/dialogs/address_property.h"
#include "ui/dialogs/choose_out_dialog.h"
#include "ui/dialogs/encoder_groups.h"
#include "ui/dialogs/field_rules.h"
#include "ui/dialogs/in_dxa_dlg.h"
#include "ui/dialogs/in_gp_io_dlg.h"
#include "ui/dialogs/in_mmq_dlg.h"
#include "ui/dialogs/in_qb17_dlg.h"
#include "ui/dialogs/in_uecp_dlg.h"
#include "ui/dialogs/input_main_dlg.h"
#include "ui/dialogs/li_tracking_dlg.h"
#include "ui/dialogs/out_notify_dlg.h"
#include "ui/dialogs/output_property.h"
#include "ui/dialogs/settings_dlg.h"
#include "ui/dialogs/special_output_settings.h"
#include "ui/dialogs/utc_options.h"

namespace {

// The 43 lines of an output to a TCP encoder; changes by line number.
std::string OutputFile(const std::map<int, std::string>& changes)
{
    // The 43 default lines that each test changes; changes use 1-based file line numbers, so {33,
    // "02,0A"} replaces lines[32], and the tests below read that entry back with
    // FileLines(...).at(32).
    std::vector<std::string> lines = {
        "10.1.1.5", "8000", "Enc", "DEMO", "41", "0", "0", "127.0.0.1", "TA-Notify", "1", "10.1.1.6",
        "49154", "0.0.0.0", "49154", "0", "0", "127.0.0.1", "49154", "127.0.0.1", "49154", "0", "0",
        "0", "0", "0", "0", "", "1", "COM1", "9600", "0", "0", "", "0", "0", "0", "0",
        "0", "0", "1", "0", "0", ""};
    // lines.at throws std::out_of_range for a number outside 1..43 (0 wraps to a huge index), so a
    // mistyped file line number fails the test instead of writing past the vector.
    for (const auto& [line, text] : changes)
        lines.at(static_cast<std::size_t>(line - 1)) = text;
    // The whole file text. Tests write it, then compare what the dialog left against it byte for
    // byte; OutputFile({}) is the untouched baseline.
    return Join(lines);
}

// One refused value: the field's object name, the text typed, the message.
struct Refusal {
    // Object name passed to Child, so it must match the widget's objectName exactly.
    const char* field;
    // Typed as Latin-1 through SetText; it is empty when the refused value is already in the file.
    const char* text;
    // Must equal the one warning the prompt records, character for character.
    const char* message;
};

// Output Properties opened on config/out/enc.txt of a temporary application
// folder holding file, with the test prompt.
struct OutputOnFile {
    // Members are built in declaration order and destroyed in reverse, so the dialog goes before
    // the prompt and the temporary folder it reads from.
    AppFolder app;
    DialogPrompt prompt;
    OutputProperty dlg;
    explicit OutputOnFile(const std::string& file)
    {
        // Written in the constructor body, after all members exist but before LoadOutput, so the
        // load reads this text.
        app.Write("config/out/enc.txt", file);
        // qFatal stops the whole run. Every later comparison assumes the file loaded, so going on
        // would only report unrelated failures.
        if (dlg.LoadOutput("enc") != 0)
            qFatal("enc.txt not read");
        // Load, then InitDialog, then show: the order every test here uses when it builds a dialog
        // from a file.
        dlg.InitDialog();
        dlg.show();
    }
};

// The dialog refused OK with exactly that message, its field (found in
// within, the dialog by default) has the focus.
void CheckRefused(QDialog& dlg, DialogPrompt& prompt, const Refusal& r, QWidget* within = nullptr)
{
    // The field name is the failure text, so a failing case in a loop names itself.
    QVERIFY2(dlg.result() != QDialog::Accepted, r.field);
    // Checks count and text together and prints the field with the first warning seen ("-" when
    // there is none). The QCOMPARE that follows then shows both vectors in full.
    QVERIFY2(prompt.warnings.size() == 1 && prompt.warnings[0] == r.message,
             (std::string(r.field) + ": " + (prompt.warnings.empty() ? "-" : prompt.warnings[0])).c_str());
    QCOMPARE(prompt.warnings, std::vector<std::string>{r.message});
    // The refused field must hold the focus. The cast gives both branches of the conditional the
    // type QWidget&. Passing within restricts the lookup to one page when names repeat.
    QCOMPARE(dlg.focusWidget(), Child<QWidget>(within ? *within : static_cast<QWidget&>(dlg), r.field));
}

} // namespace

// Each private slot is one test, run in declaration order by QTEST_MAIN; initTestCase runs once
// before them.
class FieldRulesTest : public QObject {
    Q_OBJECT
private slots:
    // Fixes the Fusion style so every run uses the same widget style, whatever the platform
    // default is.
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    // ---- the rules as texts ----

    void numberRules()
    {
        // Each case pairs a rule and a text with the exact message expected; an empty fault means
        // the text is taken. " 80 " is taken, so blanks around a number are ignored.
        // "99999999999999999999" is refused with the normal message, not read as an overflowed
        // value. Unused widens the port to 0..2147483647, so "0" passes and only non-numbers fail.
        // InBase with Decimal keeps the UECP range of 65535 (FFFF) but reads decimal, so "65535"
        // is taken and "99999" is refused with the decimal wording.
        const struct {
            FieldRule rule;
            const char* text;
            const char* fault; // "" taken
        } cases[] = {
            {Rule(FieldId::OutputPort), "1", ""},
            {Rule(FieldId::OutputPort), "65535", ""},
            {Rule(FieldId::OutputPort), " 80 ", ""},
            {Rule(FieldId::OutputPort), "0", "Port: enter a number from 1 to 65535."},
            {Rule(FieldId::OutputPort), "99999", "Port: enter a number from 1 to 65535."},
            {Rule(FieldId::OutputPort), "", "Port: enter a number from 1 to 65535."},
            {Rule(FieldId::OutputPort), "80x", "Port: enter a number from 1 to 65535."},
            {Rule(FieldId::OutputPort), "-1", "Port: enter a number from 1 to 65535."},
            {Rule(FieldId::OutputPort), "99999999999999999999", "Port: enter a number from 1 to 65535."},
            {Unused(Rule(FieldId::OutputPort)), "0", ""},
            {Unused(Rule(FieldId::OutputPort)), "abc", "Port: enter a number from 0 to 2147483647."},
            {Rule(FieldId::UecpAddress), "ffff", ""},
            {Rule(FieldId::UecpAddress), "XYZ", "UECP Address: enter a hexadecimal number from 0 to FFFF."},
            {Rule(FieldId::UecpAddress), "10000", "UECP Address: enter a hexadecimal number from 0 to FFFF."},
            {InBase(Rule(FieldId::UecpAddress), FieldBase::Decimal), "65535", ""},
            {InBase(Rule(FieldId::UecpAddress), FieldBase::Decimal), "99999",
             "UECP Address: enter a number from 0 to 65535."},
            {Rule(FieldId::Site), "3FF", ""},
            {Rule(FieldId::Site), "400", "Site: enter a hexadecimal number from 0 to 3FF."},
            {Rule(FieldId::Encoder), "40", "Encoder: enter a hexadecimal number from 0 to 3F."},
            {Rule(FieldId::PickerPsn), "255", ""},
            {Rule(FieldId::PickerPsn), "300", "PSN: enter a number from 0 to 255."},
            {Rule(FieldId::TrapPort1), "70000", "Port: enter a number from 1 to 65535."},
            {Rule(FieldId::FrameDelay), "2147483648", "Frame Delay: enter a number from 0 to 2147483647."},
        };
        // FieldFault returns the message, or an empty string when the text is taken.
        for (const auto& c : cases)
            QCOMPARE(FieldFault(c.rule, c.text), std::string(c.fault));
        // A third argument replaces the rule's label, so one rule serves every row of a table;
        // here it gives "PSN, row 3".
        QCOMPARE(FieldFault(Rule(FieldId::LiPsn), "300", "PSN, row 3"),
                 std::string("PSN, row 3: enter a number from 0 to 255."));
    }

    void addressRule()
    {
        const std::string refused =
            "IP Address: enter an address of four numbers from 0 to 255 separated by dots (such as 10.0.0.1).";
        const std::string refusedUnused =
            "IP Address: enter an address of four numbers from 0 to 255 separated by dots (such as 10.0.0.1), "
            "or leave it empty when it is not used.";
        // emptyIsUnused lets "" pass, and it also changes the wording of every refusal, whether or
        // not the text was empty.
        const struct {
            const char* text;
            bool emptyIsUnused;
            bool taken;
        } cases[] = {
            {"10.0.0.1", false, true},   {"010.001.001.005", false, true}, {"0.0.0.0", false, true},
            {"", true, true},            {"", false, false},               {"10.0.0", false, false},
            {"10.0.0", true, false},     {"not.an.ip", false, false},      {"256.1.1.1", false, false},
            {"1.2.3.4.5", false, false}, {"1..2.3", false, false},         {"1.2.3.4 ", false, false},
            {"1234.1.1.1", false, false},
        };
        // Worked case: {"10.0.0", true, false} expects refusedUnused, the message with the "leave
        // it empty" clause, although the text is not empty.
        for (const auto& c : cases)
            QCOMPARE(IpFieldFault("IP Address", c.text, c.emptyIsUnused),
                     c.taken ? std::string() : c.emptyIsUnused ? refusedUnused : refused);
    }

    void mecListRule()
    {
        // Every refusal ends with this same guidance, after a part that names the entry.
        const std::string rule =
            "enter MECs of two hexadecimal digits separated by commas (such as 0A,1D), or leave the list empty.";
        // Only the first bad entry is named: in "0A,zz,1D,100,\xc3\xbc" the message names "zz" and
        // says nothing of "100" or the non-ASCII entry. Empty entries are named by 1-based
        // position, so "0A," is entry 2 and "," is entry 1. Entries must be exactly two hex digits
        // in either case, so "A" and "0x1D" fail.
        const std::pair<const char*, std::string> cases[] = {
            {"", ""},
            {"0A", ""},
            {"0A,1d,FF", ""},
            {"0A, 1D ,02", ""}, // blanks around an entry read alike
            {"0A,zz,1D,100,\xc3\xbc", "MEC List: \"zz\" is not a MEC; " + rule},
            {"0A,1D,100", "MEC List: \"100\" is not a MEC; " + rule},
            {"A", "MEC List: \"A\" is not a MEC; " + rule},
            {"0x1D", "MEC List: \"0x1D\" is not a MEC; " + rule},
            {"\xc3\xbc", "MEC List: \"\xc3\xbc\" is not a MEC; " + rule},
            {"0A,,1D", "MEC List: entry 2 is empty; " + rule},
            {"0A,", "MEC List: entry 2 is empty; " + rule},
            {",", "MEC List: entry 1 is empty; " + rule},
        };
        // MecListFault returns "" for a list it takes, the empty list included.
        for (const auto& [text, fault] : cases)
            QCOMPARE(MecListFault(text), fault);
    }

    void trapTargetRule()
    {
        // One message serves every refused text: it does not say whether the text was read as an
        // address or as a name.
        const std::string fault = "Target IP: enter an address of four numbers from 0 to 255 separated by dots "
                                  "(such as 10.0.0.1) or a host name, or leave it empty when no trap goes to this "
                                  "manager.";
        const std::pair<const char*, bool> cases[] = {
            // taken: no manager, an address, a name
            {"", true},
            {"10.0.0.1", true},
            {"0.0.0.0", true},
            {"255.255.255.255", true},
            {"nms", true},
            {"nms-2.example.net", true},
            {"snmp_host.local", true},
            {"1host.example", true},
            // refused: digits and dots that are not a whole address, numbers
            // the resolver reads in another form, and what no name holds
            {"10.0.0", false},
            {"10", false},
            {"167772161", false},
            {"010.0.0.1", false},
            {"0x0a.0.0.1", false},
            {"10.0.0.256", false},
            {"1.2.3.4.5", false},
            {"10.0.0.1.", false},
            {"not an ip", false},
            {" 10.0.0.1", false},
            {"nms..example", false},
            {"n\xc3\xa4me", false},
        };
        // The text is the failure message, so a failing case names itself.
        for (const auto& [text, taken] : cases)
            QVERIFY2(TrapTargetFault("Target IP", text) == (taken ? std::string() : fault), text);
    }

    // ---- refused at OK, the file unchanged ----

    void outputPropertiesRefuse()
    {
        // Each row types one bad value into an otherwise valid output. The empty "ip" row shows
        // that this dialog does not take an empty address for a TCP output.
        const Refusal cases[] = {
            {"port", "0", "Port: enter a number from 1 to 65535."},
            {"port", "99999", "Port: enter a number from 1 to 65535."},
            {"address", "XYZ", "UECP Address: enter a hexadecimal number from 0 to FFFF."},
            {"site", "400", "Site: enter a hexadecimal number from 0 to 3FF."},
            {"encoder", "40", "Encoder: enter a hexadecimal number from 0 to 3F."},
            {"spareAddress", "12345", "UECP Address of Spare Encoder: enter a hexadecimal number from 0 to FFFF."},
            {"ip", "10.0.0",
             "IP Address: enter an address of four numbers from 0 to 255 separated by dots (such as 10.0.0.1)."},
            {"ip", "not.an.ip",
             "IP Address: enter an address of four numbers from 0 to 255 separated by dots (such as 10.0.0.1)."},
            {"ip", "", "IP Address: enter an address of four numbers from 0 to 255 separated by dots (such as 10.0.0.1)."},
            {"frameDelay", "-5", "Frame Delay: enter a number from 0 to 2147483647."},
            {"resetTa", "ten", "Reset active TA after: enter a number from 0 to 2147483647."},
        };
        // A fresh fixture per case, so no case sees the focus, warnings or typed text that an
        // earlier refusal left.
        for (const Refusal& r : cases) {
            OutputOnFile o(OutputFile({}));
            SetText(o.dlg, r.field, QString::fromLatin1(r.text));
            Click(o.dlg, "okButton");
            CheckRefused(o.dlg, o.prompt, r);
            // A refusal must not write at all: the file still equals the untouched baseline.
            QCOMPARE(o.app.Read("config/out/enc.txt"), OutputFile({}));
        }
    }

    // The MEC list is refused at the filter's OK, naming the first entry the
    // filter could not read; the output keeps the list it had.
    void mecFilterRefuses()
    {
        OutputOnFile o(OutputFile({{33, "02,0A"}, {34, "1"}}));
        // The handler receives the filter dialog that mecButton opens. It is queued before the
        // click that opens that dialog, and it performs both OK presses inside it.
        o.prompt.handlers.push_back([&](QDialog& d) {
            auto* list = Child<QLineEdit>(d, "mecList");
            list->clear();
            // The text ends in a comma so that the inserted non-ASCII character becomes a fifth
            // entry after "100".
            QTest::keyClicks(list, QStringLiteral("0A,zz,1D,100,"));
            list->insert(QString::fromUtf8("\xc3\xbc"));
            // Confirms that the whole text landed, so the refusal below is of exactly this list.
            QCOMPARE(list->text(), QString::fromUtf8("0A,zz,1D,100,\xc3\xbc"));
            Click(d, "okButton");
            QVERIFY(d.result() != QDialog::Accepted);
            // Only "zz" is named, the first of the three bad entries.
            QCOMPARE(o.prompt.warnings, std::vector<std::string>{
                                          "MEC List: \"zz\" is not a MEC; enter MECs of two hexadecimal digits "
                                          "separated by commas (such as 0A,1D), or leave the list empty."});
            // The focus returns to the list so the user can mend it in place.
            QCOMPARE(d.focusWidget(), list);
            // Mended, it is taken as typed.
            list->setText(QStringLiteral("0A, 1D"));
            // This second OK is taken and closes the filter.
            Click(d, "okButton");
        });
        Click(o.dlg, "mecButton");
        // The list is kept as typed, blank included, with no reformatting to "0A,1D".
        QCOMPARE(o.dlg.Config().mecList, std::string("0A, 1D"));
        Click(o.dlg, "okButton");
        QCOMPARE(o.dlg.result(), int(QDialog::Accepted));
        QCOMPARE(FileLines(o.app / "config/out/enc.txt").at(32), std::string("0A, 1D"));
    }

    // A list the file held before it was checked is refused at the output's
    // OK, naming where it is mended; the file stays as it was.
    void outputRefusesAStoredBadMecList()
    {
        // A bad list already in the file; the filter is never opened in this test.
        const std::string file = OutputFile({{33, "0A,zz,1D"}, {34, "1"}});
        OutputOnFile o(file);
        // OK alone checks the stored list, too.
        Click(o.dlg, "okButton");
        // The list has no field on this dialog, so the expected focus is the button that opens the
        // filter. The empty text means nothing was typed, and the message says where the list is
        // mended.
        CheckRefused(o.dlg, o.prompt,
                     {"mecButton", "",
                      "MEC List (MEC Output Filter...): \"zz\" is not a MEC; enter MECs of two hexadecimal digits "
                      "separated by commas (such as 0A,1D), or leave the list empty."});
        // The refused OK left the stored bad list as it was.
        QCOMPARE(o.app.Read("config/out/enc.txt"), file);
    }

    // What is typed into an address field stays as typed, a dot after four
    // parts included, and is refused at OK; characters that are neither
    // digits nor dots are not taken.
    void typedAddressIsKept()
    {
        OutputOnFile o(OutputFile({}));
        auto* ip = Child<QLineEdit>(o.dlg, "ip");
        // Each text passes the field's digits-and-dots filter as typed, yet is not a four-part
        // address, so it is refused only at OK.
        for (const char* typed : {"1.2.3.4.5", "10.0.0..1", "1234.1.1.1"}) {
            // Cleared each round, because CheckRefused expects exactly one warning.
            o.prompt.warnings.clear();
            ip->clear();
            QTest::keyClicks(ip, QString::fromLatin1(typed));
            QCOMPARE(ip->text(), QString::fromLatin1(typed));
            Click(o.dlg, "okButton");
            CheckRefused(o.dlg, o.prompt,
                         {"ip", typed,
                          "IP Address: enter an address of four numbers from 0 to 255 separated by dots (such as "
                          "10.0.0.1)."});
            // The refused text is left in the field, not cleared or reformatted.
            QCOMPARE(ip->text(), QString::fromLatin1(typed));
            QCOMPARE(o.app.Read("config/out/enc.txt"), OutputFile({}));
        }
        ip->clear();
        QTest::keyClicks(ip, QStringLiteral("10.x0.0 .7"));
        QCOMPARE(ip->text(), QStringLiteral("10.0.0.7"));
        Click(o.dlg, "okButton");
        QCOMPARE(o.dlg.result(), int(QDialog::Accepted));
        QCOMPARE(FileLines(o.app / "config/out/enc.txt").at(0), std::string("10.0.0.7"));
    }

    // A serial output's address and port are not used: a cleared address is
    // stored as "not used", the port as it stands.
    void serialOutputKeepsUnusedFields()
    {
        OutputOnFile o(OutputFile({{2, "0"}, {28, "0"}}));
        // An empty address is taken here, although the TCP case refuses it.
        SetText(o.dlg, "ip", QString());
        Click(o.dlg, "okButton");
        QVERIFY(o.prompt.warnings.empty());
        QCOMPARE(o.app.Read("config/out/enc.txt"), OutputFile({{1, "0.0.0.0"}, {2, "0"}, {28, "0"}}));
    }

    void notificationRefuses()
    {
        const Refusal cases[] = {
            {"mmqHost", "not.an.ip",
             "MMQ - IP: enter an address of four numbers from 0 to 255 separated by dots (such as 10.0.0.1)."},
            {"mmqHost", "", "MMQ - IP: enter an address of four numbers from 0 to 255 separated by dots (such as 10.0.0.1)."},
            {"taAddress1", "10.0.0",
             "TA GP I/O 1: enter an address of four numbers from 0 to 255 separated by dots (such as 10.0.0.1), "
             "or leave it empty when it is not used."},
            {"ptyAddress2", "1.2.3.256",
             "PTY GP I/O 2: enter an address of four numbers from 0 to 255 separated by dots (such as 10.0.0.1), "
             "or leave it empty when it is not used."},
            {"taPort1", "70000", "TA GP I/O 1 port: enter a number from 1 to 65535."},
            {"taPort1", "0", "TA GP I/O 1 port: enter a number from 1 to 65535."},
            {"ptyPort1", "x", "PTY GP I/O 1 port: enter a number from 1 to 65535."},
            // Device 2 of TA is not used: its port is kept as it stands, but a number.
            {"taPort2", "x", "TA GP I/O 2 port: enter a number from 0 to 2147483647."},
        };
        // A fresh prompt, config and dialog per case; the dialog writes through the pointer it is
        // given.
        for (const Refusal& r : cases) {
            DialogPrompt prompt;
            COutputConfig config;
            // MMQ, TA and PTY are switched on so that their fields are checked at OK.
            config.toMsmq = 1;
            config.taToQb17 = 1;
            config.ptyToQb17 = 1;
            config.taDeviceAddress1 = "10.1.1.6";
            config.taDeviceAddress2 = "0.0.0.0";
            // Copied before the dialog sees the config, so any write made by a refused OK shows up
            // below.
            const COutputConfig before = config;
            OutNotifyDlg dlg;
            dlg.SetOutput(&config);
            dlg.show();
            SetText(dlg, r.field, QString::fromLatin1(r.text));
            Click(dlg, "okButton");
            CheckRefused(dlg, prompt, r);
            // Only these four fields are compared after each refusal.
            QCOMPARE(config.taDeviceAddress1, before.taDeviceAddress1);
            QCOMPARE(config.taDevicePort1, before.taDevicePort1);
            QCOMPARE(config.msmqHost, before.msmqHost);
            QCOMPARE(config.ptyDeviceAddress2, before.ptyDeviceAddress2);
        }
    }

    // A cleared device field is a device not used: stored as 0.0.0.0; a
    // port of a device not used is kept as it stands.
    void notificationClearedDeviceIsNotUsed()
    {
        DialogPrompt prompt;
        COutputConfig config;
        config.taToQb17 = 1;
        config.taDeviceAddress1 = "10.1.1.6";
        config.taDeviceAddress2 = "10.1.1.7";
        // Port 0 would be refused for a device in use. Here it stays 0, because clearing the
        // address makes the device not used.
        config.taDevicePort2 = 0;
        OutNotifyDlg dlg;
        dlg.SetOutput(&config);
        // The dialog is never shown; the field is set and OK is clicked all the same.
        SetText(dlg, "taAddress2", QString());
        Click(dlg, "okButton");
        QVERIFY(prompt.warnings.empty());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(config.taDeviceAddress1, std::string("10.1.1.6"));
        QCOMPARE(config.taDeviceAddress2, std::string("0.0.0.0"));
        QCOMPARE(config.taDevicePort2, 0);
    }

    // The small option dialogs keep their caller's values when they refuse.
    void optionDialogsRefuse()
    {
        const struct {
            // A factory per case, so each case gets a dialog built and filled from scratch.
            std::function<QDialog*()> make;
            Refusal refusal;
        } cases[] = {
            {[] {
                 auto* d = new UTC_Options;
                 // The first and fourth values come back as Interval() 60 and Address() 0x41, as
                 // the check after the loop shows.
                 d->SetData(60, 0, 1, 0x41);
                 return d;
             },
             {"clockAddress", "XYZ", "Use address: enter a hexadecimal number from 0 to FFFF."}},
            {[] {
                 auto* d = new UTC_Options;
                 d->SetData(60, 0, 1, 0x41);
                 return d;
             },
             {"clockAddress", "10000", "Use address: enter a hexadecimal number from 0 to FFFF."}},
            {[] {
                 auto* d = new SpecialOutputSettings;
                 d->SetData(0, 10, "");
                 return d;
             },
             {"substitutePsn", "300", "Substitute PSN 21 - 25 with PSN: enter a number from 0 to 255."}},
            {[] { return new ChooseOutDialog; }, {"psn", "300", "PSN: enter a number from 0 to 255."}},
        };
        for (const auto& c : cases) {
            DialogPrompt prompt;
            // The unique_ptr owns the new dialog and deletes it at the end of each case.
            std::unique_ptr<QDialog> dlg(c.make());
            dlg->show();
            SetText(*dlg, c.refusal.field, QString::fromLatin1(c.refusal.text));
            Click(*dlg, "okButton");
            CheckRefused(*dlg, prompt, c.refusal);
        }
        // A separate UTC_Options, so its getters can be read after a refused OK.
        DialogPrompt prompt;
        UTC_Options utc;
        utc.SetData(60, 0, 1, 0x41);
        SetText(utc, "interval", QStringLiteral("1x"));
        Click(utc, "okButton");
        // A non-number interval gets the wide 0..2147483647 wording.
        QCOMPARE(prompt.warnings, std::vector<std::string>{"Send every: enter a number from 0 to 2147483647."});
        // The refusal left the values given to SetData: 60 and 0x41.
        QCOMPARE(utc.Interval(), 60);
        QCOMPARE(utc.Address(), 0x41);
    }

    void inputPropertiesRefuse()
    {
        const struct {
            const char* protocol;
            Refusal refusal;
        } cases[] = {
            {"UECP", {"listenPort", "0", "Listen on Port: enter a number from 1 to 65535."}},
            {"UECP", {"listenPort", "99999", "Listen on Port: enter a number from 1 to 65535."}},
            {"UECP", {"inputTimeout", "99999999999", "Input Timeout: enter a number from 0 to 2147483647."}},
            {"UECP", {"switchOver", "", "Input Timeout (Mirror Input): enter a number from 0 to 2147483647."}},
            {"UECP", {"portId", "70000", "Port ID: enter a number from 0 to 65535."}},
            {"DXA", {"listenPort", "", "Listen on Port: enter a number from 1 to 65535."}},
            {"GP I/O",
             {"address1", "10.0.0",
              "GP I/O 1: enter an address of four numbers from 0 to 255 separated by dots (such as 10.0.0.1), "
              "or leave it empty when it is not used."}},
            {"GP I/O", {"port1", "0", "GP I/O 1 port: enter a number from 1 to 65535."}},
            {"QB17", {"port1", "70000", "QB17 1 port: enter a number from 1 to 65535."}},
            {"XML over MMQ",
             {"queueHost", "",
              "IP-Address: enter an address of four numbers from 0 to 255 separated by dots (such as 10.0.0.1)."}},
        };
        // A fresh application folder per case, so each dialog reads only its own file.
        for (const auto& c : cases) {
            AppFolder app;
            DialogPrompt prompt;
            // Device 1 in use on the device pages.
            const std::string file =
                InputText({{3, c.protocol}, {7, "10.1.1.8"}, {23, "10.1.1.9"}, {5, "q"}});
            app.Write("config/in/u.txt", file);
            InputMainDlg dlg;
            // LoadInput returns 0 for a file it read and -1 for one it could not.
            QCOMPARE(dlg.LoadInput("u"), 0);
            dlg.InitDialog();
            dlg.show();
            // The pages share names: the field is looked up on the page shown.
            const std::string protocol = c.protocol;
            // The page is chosen from the protocol name; "XML over MMQ" falls through to the MMQ
            // page.
            QWidget* page = protocol == "UECP"   ? static_cast<QWidget*>(dlg.UecpPage())
                            : protocol == "DXA"  ? static_cast<QWidget*>(dlg.DxaPage())
                            : protocol == "QB17" ? static_cast<QWidget*>(dlg.Qb17Page())
                            : protocol == "GP I/O" ? static_cast<QWidget*>(dlg.GpioPage())
                                                   : static_cast<QWidget*>(dlg.MmqPage());
            // "portId" is looked up on the whole dialog; every other field is looked up on the
            // protocol page.
            QWidget* within = std::string(c.refusal.field) == "portId" ? static_cast<QWidget*>(&dlg) : page;
            SetText(*within, c.refusal.field, QString::fromLatin1(c.refusal.text));
            Click(dlg, "okButton");
            // The same within is passed so the focus check resolves the same widget that was typed
            // into.
            CheckRefused(dlg, prompt, c.refusal, within);
            QCOMPARE(app.Read("config/in/u.txt"), file);
        }
    }

    void settingsRefuse()
    {
        const Refusal cases[] = {
            {"trapPort1", "70000", "Port: enter a number from 1 to 65535."},
            {"trapPort2", "0", "Port 2: enter a number from 1 to 65535."},
            {"ptyBurstRepeat", "256", "PTY Burst Repetition: enter a number from 0 to 255."},
            {"maxQueue", "", "Maximum output queue length: enter a number from 0 to 2147483647."},
            {"trapHost1", "not an ip",
             "Target IP: enter an address of four numbers from 0 to 255 separated by dots (such as 10.0.0.1) or a "
             "host name, or leave it empty when no trap goes to this manager."},
            {"trapHost1", "10.0.0",
             "Target IP: enter an address of four numbers from 0 to 255 separated by dots (such as 10.0.0.1) or a "
             "host name, or leave it empty when no trap goes to this manager."},
            {"trapHost2", "1.2.3.4.5",
             "Target IP 2: enter an address of four numbers from 0 to 255 separated by dots (such as 10.0.0.1) or a "
             "host name, or leave it empty when no trap goes to this manager."},
        };
        const std::string file = "1\n0\n100\n0\n0\n0\n0\n3\n127.0.0.1\n162\n1\n10.0.0.2\n1162\n";
        for (const Refusal& r : cases) {
            AppFolder app;
            DialogPrompt prompt;
            // No load call follows, so the file is written before the dialog is built.
            app.Write("config/gui.txt", file);
            SettingsDlg dlg({});
            dlg.show();
            SetText(dlg, r.field, QString::fromLatin1(r.text));
            Click(dlg, "okButton");
            CheckRefused(dlg, prompt, r);
            // Every refusal leaves gui.txt byte for byte.
            QCOMPARE(app.Read("config/gui.txt"), file);
        }
    }

    // Trap targets are stored as typed: a name, an address, or nothing.
    void settingsKeepTrapTargets()
    {
        AppFolder app;
        DialogPrompt prompt;
        // The same thirteen lines as in settingsRefuse.
        app.Write("config/gui.txt", "1\n0\n100\n0\n0\n0\n0\n3\n127.0.0.1\n162\n1\n10.0.0.2\n1162\n");
        SettingsDlg dlg({});
        dlg.show();
        SetText(dlg, "trapHost1", QStringLiteral("nms-1.example.net"));
        SetText(dlg, "trapHost2", QString());
        Click(dlg, "okButton");
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(prompt.warnings.empty());
        QCOMPARE(app.Read("config/gui.txt"), std::string("1\n0\n100\n0\n0\n0\n0\n3\nnms-1.example.net\n162\n1\n\n1162\n"));
    }

    void liTrackingRefuses()
    {
        const Refusal cases[] = {
            {"psn3", "300", "PSN, row 3: enter a number from 0 to 255."},
            {"regional1", "XYZ", "Regional (hex), row 1: enter a hexadecimal number from 0 to FFFF."},
            {"national5", "", "National (hex), row 5: enter a hexadecimal number from 0 to FFFF."},
            {"pi2", "10000", "'National' PI (hex), row 2: enter a hexadecimal number from 0 to FFFF."},
            {"dsRegional", "256", "Regional Data Set: enter a number from 0 to 255."},
            {"dsNational", "", "National Data Set: enter a number from 0 to 255."},
        };
        std::vector<std::string> lines;
        // kLiRows rows of three lines each; each row starts with a distinct number, 10, 20, 30 and
        // so on.
        for (int row = 0; row < kLiRows; ++row)
            lines.insert(lines.end(), {std::to_string(10 * (row + 1)), "1", "2"});
        // The eight lines after the rows; the third is a group selection, which the groups test
        // below fills with several names.
        lines.insert(lines.end(), {"6", "1", "PSN_10", "6302", "6302", "6302", "6302", "6302"});
        for (const Refusal& r : cases) {
            AppFolder app;
            DialogPrompt prompt;
            app.Write("config/li.cfg", Join(lines));
            LI_TrackingDlg dlg;
            dlg.show();
            SetText(dlg, r.field, QString::fromLatin1(r.text));
            // This dialog saves with saveButton, not okButton.
            Click(dlg, "saveButton");
            CheckRefused(dlg, prompt, r);
            // Join(lines) is rebuilt from the same vector, so it is the exact text that was
            // written.
            QCOMPARE(app.Read("config/li.cfg"), Join(lines));
        }
    }

    void addressEntryRefuses()
    {
        const struct {
            bool decimal;
            Refusal refusal;
        } cases[] = {
            {false, {"uecpAddress", "XYZ", "Address ( HEX ): enter a hexadecimal number from 0 to FFFF."}},
            {true, {"uecpAddress", "99999", "Address ( DEC ): enter a number from 0 to 65535."}},
            {false, {"site", "400", "Site: enter a hexadecimal number from 0 to 3FF."}},
            {true, {"encoder", "64", "Encoder: enter a number from 0 to 63."}},
            {false, {"dxaAddress", "12ab", "DXA Address: enter a number from 0 to 9999."}},
        };
        for (const auto& c : cases) {
            DialogPrompt prompt;
            // A global display setting that switches the address fields and their messages between
            // hex and decimal; it is reset after the loop.
            SetDecimalAddressDisplay(c.decimal);
            AddressProperty dlg;
            // "0041" in hex and "65" in decimal are the same address, 65, so the check below
            // expects 0x41 in both display modes.
            dlg.SetData("Studio", "0012", c.decimal ? "65" : "0041", "", 0);
            dlg.show();
            SetText(dlg, c.refusal.field, QString::fromLatin1(c.refusal.text));
            Click(dlg, "okButton");
            CheckRefused(dlg, prompt, c.refusal);
            // After a refused OK the entry still holds the values from SetData: 0x41 and 12, from
            // "0012".
            QCOMPARE(dlg.Entry().uecpAddress, 0x41);
            QCOMPARE(dlg.Entry().dxaAddress, 12);
        }
        // Put back to hex so later tests do not inherit decimal display.
        SetDecimalAddressDisplay(false);
    }

    // ---- kept through an Edit then OK ----

    // A COM port, speed, data set, channel or watched input the lists lack,
    // on both dialogs and the notification dialog.
    void unlistedValuesAreKept()
    {
        // One folder for every input; each round overwrites s.txt.
        AppFolder app;
        DialogPrompt prompt;
        const std::map<int, std::string> inputs[] = {
            {{3, "UECP"}, {20, "0"}, {21, "COM40"}, {22, "57600"}},
            {{3, "DXA"}, {20, "0"}, {21, "COM40"}, {22, "57600"}},
            {{3, "GP I/O"}, {8, "20"}},
            {{3, "QB17"}, {27, "40"}},
        };
        // Each file is loaded and OK is clicked with nothing edited; the bytes must come back
        // unchanged.
        for (const auto& changes : inputs) {
            const std::string file = InputText(changes);
            app.Write("config/in/s.txt", file);
            InputMainDlg dlg;
            QCOMPARE(dlg.LoadInput("s"), 0);
            dlg.InitDialog();
            Click(dlg, "okButton");
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
            QCOMPARE(app.Read("config/in/s.txt"), file);
        }
        const std::string output = OutputFile({{15, "20"}, {21, "17"}, {24, "9"}, {28, "0"}, {29, "COM40"}, {30, "57600"}});
        app.Write("config/out/s.txt", output);
        OutputProperty dlg;
        QCOMPARE(dlg.LoadOutput("s"), 0);
        dlg.InitDialog();
        // Clicks OK in the notification dialog that notifyButton opens, so its values go through
        // its own OK as well.
        prompt.handlers.push_back([](QDialog& d) { Child<QPushButton>(d, "okButton")->click(); });
        Click(dlg, "notifyButton");
        Click(dlg, "okButton");
        // Both OKs together left the output file byte for byte.
        QCOMPARE(app.Read("config/out/s.txt"), output);
        QVERIFY(prompt.warnings.empty());
    }

    // Names the group file lacks are shown, marked, and kept while ticked.
    void unlistedGroupsAreKept()
    {
        AppFolder app;
        DialogPrompt prompt;
        // The group file lists two names; DEMO and LOCAL are absent from it.
        app.Write("config/groups.txt", "NEWS\nSPORT\n");
        EncoderGroups picker;
        // The selection is set before LoadGroups, so the load can add the names the file lacks.
        picker.SetSelection("DEMO;NEWS;LOCAL");
        picker.LoadGroups();
        QTreeWidget* list = picker.List();
        // Four rows: the file's names in file order, then the names only the selection holds, in
        // selection order, each marked. SPORT is shown unticked because it was not selected.
        QCOMPARE(list->topLevelItemCount(), 4);
        const char* texts[] = {"NEWS", "SPORT", "DEMO (not in the list)", "LOCAL (not in the list)"};
        const Qt::CheckState ticks[] = {Qt::Checked, Qt::Unchecked, Qt::Checked, Qt::Checked};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(list->topLevelItem(i)->text(0), QString::fromLatin1(texts[i]));
            QCOMPARE(list->topLevelItem(i)->checkState(0), ticks[i]);
        }
        // Adding a name rewrites the file with the listed names only.
        Child<QLineEdit>(picker, "newGroup")->setText(QStringLiteral("WEATHER"));
        Click(picker, "addButton");
        // Adding a name shown already keeps its one row: a marked one goes
        // into the file, ticked as it was; one of the file stays as it is.
        for (const char* name : {"DEMO", "SPORT", "WEATHER"}) {
            Child<QLineEdit>(picker, "newGroup")->setText(QString::fromLatin1(name));
            Click(picker, "addButton");
            QCOMPARE(list->currentItem()->data(0, Qt::UserRole).toString(), QString::fromLatin1(name));
        }
        // Five rows: WEATHER was added once, and the three re-adds added nothing.
        QCOMPARE(list->topLevelItemCount(), 5);
        const char* after[] = {"NEWS", "SPORT", "DEMO", "LOCAL (not in the list)", "WEATHER"};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(list->topLevelItem(i)->text(0), QString::fromLatin1(after[i]));
        // DEMO, now in the file, lost its mark, stays ticked and is not italic.
        QCOMPARE(list->topLevelItem(2)->checkState(0), Qt::Checked);
        QVERIFY(!list->topLevelItem(2)->font(0).italic());
        // Unticking LOCAL drops it from the result; being unlisted, it never enters the file
        // either.
        list->topLevelItem(3)->setCheckState(0, Qt::Unchecked); // LOCAL
        Click(picker, "okButton");
        // Ticked names in row order. SPORT and WEATHER were never ticked, so only NEWS and DEMO
        // remain.
        QCOMPARE(picker.Result(), std::string("NEWS;DEMO"));
        // The file holds the listed names in row order; LOCAL is absent.
        QCOMPARE(app.Read("config/groups.txt"), std::string("NEWS\nSPORT\nDEMO\nWEATHER\n"));

        // Untouched, the list comes back as it was, order and all.
        EncoderGroups again;
        // LOCAL comes first even though it is unlisted and NEWS is in the file: an untouched OK
        // returns the selection in its own order.
        again.SetSelection("LOCAL;NEWS;DEMO");
        again.LoadGroups();
        Click(again, "okButton");
        QCOMPARE(again.Result(), std::string("LOCAL;NEWS;DEMO"));
    }

    // Groups then OK without a change, on an output without groups.txt and
    // in LI tracking: the files come out byte for byte.
    void groupsThenOkChangesNothing()
    {
        AppFolder app;
        DialogPrompt prompt;
        // Presses OK in a group picker without changing anything.
        auto pickerOk = [](QDialog& d) { Child<QPushButton>(d, "okButton")->click(); };
        const std::string output = OutputFile({{4, "DEMO;NEWS"}, {27, "LOG"}});
        app.Write("config/out/o.txt", output);
        OutputProperty dlg;
        QCOMPARE(dlg.LoadOutput("o"), 0);
        dlg.InitDialog();
        // One handler for each of the two pickers that the next two clicks open.
        prompt.handlers = {pickerOk, pickerOk};
        Click(dlg, "groupsButton");
        Click(dlg, "loggingGroupsButton");
        Click(dlg, "okButton");
        // Both pickers closed with OK, yet the output file is unchanged.
        QCOMPARE(app.Read("config/out/o.txt"), output);

        std::vector<std::string> lines;
        for (int row = 0; row < kLiRows; ++row)
            lines.insert(lines.end(), {std::to_string(10 * (row + 1)), "1", "2"});
        // Four names in the group selection line; no groups.txt exists, so none of them is listed.
        lines.insert(lines.end(), {"6", "1", "PSN_10;PSN_30;PSN_40;PSN_50", "6302", "6302", "6302", "6302", "6302"});
        app.Write("config/li.cfg", Join(lines));
        LI_TrackingDlg li;
        prompt.handlers = {pickerOk};
        Click(li, "groupsButton");
        Click(li, "saveButton");
        // The picker's OK changed nothing in li.cfg.
        QCOMPARE(app.Read("config/li.cfg"), Join(lines));
        QVERIFY(prompt.warnings.empty());
        // A picker closed without a change creates no groups.txt.
        QVERIFY(!std::filesystem::exists(app.path() / "config/groups.txt"));
    }

    // The demo folder names every group its files use in its groups.txt.
    void demoGroupsAreListed()
    {
        // ZELK_SOURCE_DIR comes from the build, so the test reads the checked-in demo files rather
        // than a temporary folder.
        const std::string demo = std::string(ZELK_SOURCE_DIR) + "/examples/demo/config/";
        const std::vector<std::string> listed = FileLines(demo + "groups.txt");
        std::vector<std::string> used;
        for (const auto& entry : std::filesystem::directory_iterator(demo + "out")) {
            const std::vector<std::string> lines = FileLines(entry.path().string());
            for (int line : {4, 27, 43})
                for (const std::string& name : ParseGroupSelection(lines.at(static_cast<std::size_t>(line - 1))))
                    used.push_back(name);
        }
        for (const auto& entry : std::filesystem::directory_iterator(demo + "in"))
            for (const std::string& name : ParseGroupSelection(FileLines(entry.path().string()).at(16)))
                used.push_back(name);
        for (const std::string& name : ParseGroupSelection(FileLines(demo + "li.cfg").at(17)))
            used.push_back(name);
        // Without this check the test would pass if no selection line parsed to any name.
        QVERIFY(!used.empty());
        for (const std::string& name : used)
            QVERIFY2(std::find(listed.begin(), listed.end(), name) != listed.end(), name.c_str());
    }

    // An input file that cannot be read: said with the reason, and OK asks
    // before it replaces the file.
    void unreadableInputFileIsSaid()
    {
        AppFolder app;
        DialogPrompt prompt;
        const std::string path = app / "config/in/p.txt";
        std::filesystem::create_directories(app.path() / "config/in");
        // A FIFO gives the path an existing entry that is not a regular file; mkfifo returns 0 on
        // success.
        QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
        InputMainDlg dlg;
        // -1 marks a failed load; LoadFailure then gives the reason and what OK would do.
        QCOMPARE(dlg.LoadInput("p"), -1);
        QCOMPARE(dlg.LoadFailure(), "Cannot read file: '" + path +
                                        "' (not a regular file).\nThe dialog shows the values of a new input; "
                                        "OK would replace the file with them.");
        // The failed load is followed by SetStem, so OK writes to p.txt.
        dlg.SetStem("p");
        dlg.InitDialog();
        // Declining the question keeps the dialog open and leaves the FIFO in place.
        prompt.answer = false;
        Click(dlg, "okButton");
        QCOMPARE(prompt.questions, std::vector<std::string>{"The file '" + path +
                                                            "' could not be read when this dialog opened.\n"
                                                            "Replace it with the values shown?"});
        QVERIFY(dlg.result() != QDialog::Accepted);
        // Nothing was written, so the path is still not a regular file.
        QVERIFY(!std::filesystem::is_regular_file(path));
        // Accepting replaces the FIFO with a regular file that holds the new input's values.
        prompt.answer = true;
        Click(dlg, "okButton");
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // The first line of that file is the default value "new input".
        QCOMPARE(FileLines(path).at(0), std::string("new input"));
        QVERIFY(prompt.warnings.empty());
    }
};

// QTEST_MAIN supplies main, which builds the QApplication and runs the slots. The .moc include is
// needed because the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(FieldRulesTest)
#include "test_ui_field_rules.moc"
