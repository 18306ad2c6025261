// The table editors: encoder groups picker, address table with its entry
// dialog, and the PSN-TP table, on temporary application folders.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleFactory>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "tests/support/temp_dir.h"
#include "tests/ui/dialog_prompt.h"
#include "tests/ui/widget_helpers.h"
#include "ui/dialogs/address_property.h"
#include "ui/dialogs/dxa_uecp_address_dlg.h"
#include "ui/dialogs/encoder_groups.h"
#include "ui/dialogs/psn_tp_dlg.h"
#include "ui/dialogs/mask_edit.h"

namespace {

// Finds the row whose first column matches exactly; returns null when none does and the first row
// when several do.
QTreeWidgetItem* Row(QTreeWidget* list, const char* text)
{
    const auto found = list->findItems(QString::fromLatin1(text), Qt::MatchExactly, 0);
    return found.isEmpty() ? nullptr : found.first();
}

// Quotes every field as given and joins the fields with commas, ending in a newline: {"0", "a"}
// gives "0","a" followed by a line feed.
std::string Line(const std::vector<const char*>& fields)
{
    std::string line;
    for (const char* f : fields)
        line += std::string(line.empty() ? "" : ",") + "\"" + f + "\"";
    return line + "\n";
}

} // namespace

class TableEditorsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }
    // Decimal display is switched off after every test because addressTableDecimalDisplayStoresHex
    // leaves it on, and the setting is kept between openings of the table.
    void cleanup() { SetDecimalAddressDisplay(false); }

    void groupSelectionParsing()
    {
        // As the routing reads a list: empty fields skipped, names whole.
        QCOMPARE(ParseGroupSelection("A;;B"), (std::vector<std::string>{"A", "B"}));
        // An empty string gives no names at all.
        QCOMPARE(ParseGroupSelection(""), std::vector<std::string>{});
        // A 60-character name comes back whole as the first entry.
        QCOMPARE(ParseGroupSelection(std::string(60, 'x') + ";B")[0].size(), std::size_t(60));
        QCOMPARE(JoinGroups({"A", "B"}), std::string("A;B"));
        // A non-empty fault text means the name is refused: empty, containing the separator, or
        // containing a double quote; an ordinary name gives an empty text.
        QVERIFY(!GroupNameFault("").empty());
        QVERIFY(!GroupNameFault("x;y").empty());
        QVERIFY(!GroupNameFault("a\"b").empty());
        QVERIFY(GroupNameFault("PSN_10").empty());
    }

    void groupsPickerRoundTrip()
    {
        AppFolder app;
        DialogPrompt prompt;
        // CRLF lines: a rewrite would show as plain LF.
        app.Write("config/groups.txt", "A\r\nB\r\nC\r\n");
        // The handler acts on the picker opened by the next PickEncoderGroups call; the selection
        // B;C leaves A unchecked and B and C checked.
        prompt.handlers.push_back([](QDialog& d) {
            auto& picker = static_cast<EncoderGroups&>(d);
            QTreeWidget* list = picker.List();
            QCOMPARE(list->topLevelItemCount(), 3);
            QCOMPARE(Row(list, "A")->checkState(0), Qt::Unchecked);
            QCOMPARE(Row(list, "B")->checkState(0), Qt::Checked);
            QCOMPARE(Row(list, "C")->checkState(0), Qt::Checked);
            Row(list, "A")->setCheckState(0, Qt::Checked);
            Row(list, "C")->setCheckState(0, Qt::Unchecked);
            Click(d, "okButton");
        });
        // Checking A and unchecking C yields A;B, with the names in the list's order.
        QCOMPARE(PickEncoderGroups(nullptr, "B;C"), std::optional<std::string>("A;B"));
        // The file is byte for byte unchanged, CRLF included, so choosing groups alone does not
        // rewrite it.
        QCOMPARE(app.Read("config/groups.txt"), std::string("A\r\nB\r\nC\r\n"));

        // Cancel: no list.
        QCOMPARE(PickEncoderGroups(nullptr, "B"), std::nullopt);

        // Names refused with a message; a good one added, one removed after asking.
        prompt.handlers.push_back([&](QDialog& d) {
            auto* edit = Child<QLineEdit>(d, "newGroup");
            // Each of the three bad names is refused with one warning and is not added.
            for (const char* bad : {"", "x;y", "say \"hi\""}) {
                edit->setText(QString::fromLatin1(bad));
                Click(d, "addButton");
            }
            QCOMPARE(prompt.warnings.size(), std::size_t(3));
            edit->setText(QStringLiteral("D"));
            Click(d, "addButton");
            auto& picker = static_cast<EncoderGroups&>(d);
            picker.List()->setCurrentItem(Row(picker.List(), "A"));
            // With the question answered no the row stays; answered yes it goes, and both
            // questions are recorded below.
            prompt.answer = false;
            Click(d, "removeButton");
            QVERIFY(Row(picker.List(), "A"));
            prompt.answer = true;
            Click(d, "removeButton");
            QVERIFY(!Row(picker.List(), "A"));
            Click(d, "okButton");
        });
        // Only B was selected; the added D is not checked and A was removed, so the result is
        // still B.
        QCOMPARE(PickEncoderGroups(nullptr, "B"), std::optional<std::string>("B"));
        QCOMPARE(prompt.questions, (std::vector<std::string>{"Do you realy want to delete group 'A'?",
                                                              "Do you realy want to delete group 'A'?"}));
        // The changes rewrite the file with plain LF line ends, A gone and D after C.
        QCOMPARE(app.Read("config/groups.txt"), std::string("B\nC\nD\n"));

        // A result longer than the caller's field is refused; the picker stays open.
        prompt.warnings.clear();
        prompt.handlers.push_back([&](QDialog& d) {
            auto& picker = static_cast<EncoderGroups&>(d);
            for (const char* name : {"B", "C", "D"})
                Row(picker.List(), name)->setCheckState(0, Qt::Checked);
            // After clearing the warnings above, B, C and D are checked, giving B;C;D, five
            // characters, over the limit of 3 passed below; one warning follows and the picker
            // stays open with the result still Rejected. Unchecking D leaves B;C, exactly three
            // characters, which is accepted.
            Click(d, "okButton");
            QCOMPARE(prompt.warnings.size(), std::size_t(1));
            QCOMPARE(d.result(), int(QDialog::Rejected));
            Row(picker.List(), "D")->setCheckState(0, Qt::Unchecked);
            Click(d, "okButton");
        });
        QCOMPARE(PickEncoderGroups(nullptr, "", 3), std::optional<std::string>("B;C"));
    }

    void addressEntryKeepsAddressSiteEncoderInStep()
    {
        AppFolder app;
        DialogPrompt prompt;
        AddressProperty entry;
        auto* address = Child<CMaskEdit>(entry, "uecpAddress");
        auto* site = Child<CMaskEdit>(entry, "site");
        auto* encoder = Child<CMaskEdit>(entry, "encoder");
        QCOMPARE(Child<QLabel>(entry, "addressLabel")->text(), QStringLiteral("Address ( HEX ):"));
        QVERIFY(Child<QRadioButton>(entry, "useAddress")->isChecked());
        address->clear();
        QTest::keyClicks(address, "0g041"); // the 'g' is dropped
        QCOMPARE(address->text(), QStringLiteral("0041"));
        // Typing the address fills site and encoder; the expected values agree with address = site
        // × 64 + encoder, here 0x41 = 1 × 64 + 1.
        QCOMPARE(site->text(), QStringLiteral("001"));
        QCOMPARE(encoder->text(), QStringLiteral("01"));
        // selectAll makes the typed digit replace the field's content instead of being added to
        // it.
        site->selectAll();
        QTest::keyClicks(site, "2");
        encoder->selectAll();
        QTest::keyClicks(encoder, "3");
        // Site 2 and encoder 3 give 2 × 64 + 3 = 131, shown in hex as 0083.
        QCOMPARE(address->text(), QStringLiteral("0083"));

        // A double quote cannot be stored in the table's quoted fields.
        Child<QLineEdit>(entry, "comment")->setText(QStringLiteral("Studio \"A\""));
        Click(entry, "okButton");
        // The quote is refused with one warning and the dialog is not accepted, so the entry can
        // be corrected in place.
        QCOMPARE(prompt.warnings.size(), std::size_t(1));
        QCOMPARE(entry.result(), int(QDialog::Rejected));
        Child<QLineEdit>(entry, "comment")->setText(QStringLiteral("Studio A"));
        Child<QLineEdit>(entry, "dxaAddress")->setText(QStringLiteral("1234"));
        Child<QRadioButton>(entry, "useGroups")->setChecked(true);
        Click(entry, "okButton");
        QCOMPARE(entry.result(), int(QDialog::Accepted));
        // The stored address is the number 0x83, not its text.
        QCOMPARE(entry.Entry().uecpAddress, 0x83);
        QCOMPARE(entry.Entry().dxaAddress, 1234);
        QCOMPARE(entry.Entry().useGroups, 1);

        // The groups button: the picker's list replaces the entry's.
        app.Write("config/groups.txt", "PSN_10\nPSN_30\n");
        // The picker opened by the groups button is given PSN_30 checked, and its result becomes
        // the label's text.
        prompt.handlers.push_back([](QDialog& d) {
            Row(static_cast<EncoderGroups&>(d).List(), "PSN_30")->setCheckState(0, Qt::Checked);
            Click(d, "okButton");
        });
        Click(entry, "groupsButton");
        QCOMPARE(Child<QLabel>(entry, "groups")->text(), QStringLiteral("PSN_30"));
    }

    void addressTableDecimalDisplayStoresHex()
    {
        AppFolder app;
        DialogPrompt prompt;
        // The fields after the leading 0 are comment, DXA address, use, address in hex, site,
        // encoder and groups, as the saved rows below show.
        const std::string file = Line({"0", "Studio A", "1234", "Addr.", "0041", "001", "01", ""}) +
                                 Line({"0", "Group row", "0100", "Group", "0083", "002", "03", "A;B"});
        app.Write("config/dxa_uecp.txt", file);
        {
            DXA_UECP_AddressDlg table;
            QTreeWidget* list = table.List();
            QCOMPARE(list->topLevelItemCount(), 2);
            Child<QCheckBox>(table, "decimalDisplay")->setChecked(true);
            // In decimal the address 0x41 shows as 65, and site and encoder lose their leading
            // zeros.
            QCOMPARE(list->topLevelItem(0)->text(kColUecp), QStringLiteral("65"));
            QCOMPARE(list->topLevelItem(0)->text(kColSite), QStringLiteral("1"));
            QCOMPARE(list->topLevelItem(0)->text(kColEncoder), QStringLiteral("1"));
            Click(table, "okButton");
            QCOMPARE(table.result(), int(QDialog::Accepted));
        }
        // Saving while decimal is shown writes back the same bytes that were read, so the file
        // stays in hex.
        QCOMPARE(app.Read("config/dxa_uecp.txt"), file);
        QVERIFY(!std::filesystem::exists("config/dxa_uecp.txt")); // never the current folder
        QVERIFY(DecimalAddressDisplay()); // kept for the next opening

        // Opened again in decimal; an edit typed in decimal is stored in hex,
        // a new entry goes on top, a deleted one goes.
        DXA_UECP_AddressDlg table;
        QTreeWidget* list = table.List();
        QVERIFY(Child<QCheckBox>(table, "decimalDisplay")->isChecked());
        // The second row's 0x83 shows as 131.
        QCOMPARE(list->topLevelItem(1)->text(kColUecp), QStringLiteral("131"));
        prompt.handlers.push_back([](QDialog& d) {
            QCOMPARE(Child<QLabel>(d, "addressLabel")->text(), QStringLiteral("Address ( DEC ):"));
            QCOMPARE(Child<QLineEdit>(d, "uecpAddress")->text(), QStringLiteral("65"));
            QVERIFY(Child<QRadioButton>(d, "useAddress")->isChecked());
            // Typing 66 = 1 × 64 + 2 moves the encoder to 2 and leaves the site at 1.
            Child<QLineEdit>(d, "uecpAddress")->setText(QStringLiteral("66"));
            QCOMPARE(Child<QLineEdit>(d, "encoder")->text(), QStringLiteral("2"));
            Click(d, "okButton");
        });
        list->setCurrentItem(list->topLevelItem(0));
        // OnEditEntry is called directly on the selected first row; the handler above answers the
        // entry dialog it opens.
        table.OnEditEntry();
        QCOMPARE(list->topLevelItem(0)->text(kColUecp), QStringLiteral("66"));
        QCOMPARE(list->topLevelItem(0)->text(kColEncoder), QStringLiteral("2"));
        QCOMPARE(list->topLevelItem(0)->text(kColUse), QStringLiteral("Addr."));
        prompt.handlers.push_back([](QDialog& d) {
            Child<QLineEdit>(d, "comment")->setText(QStringLiteral("New, top"));
            Child<QLineEdit>(d, "uecpAddress")->setText(QStringLiteral("1"));
            Child<QLineEdit>(d, "dxaAddress")->setText(QStringLiteral("7"));
            Click(d, "okButton");
        });
        // The new entry is inserted at row 0, so the former rows 0 and 1 move to 1 and 2.
        Click(table, "newEntry");
        QCOMPARE(list->topLevelItem(0)->text(kColComment), QStringLiteral("New, top"));
        // Row 2 is now the group row, and that is the one deleted.
        list->setCurrentItem(list->topLevelItem(2));
        Click(table, "deleteEntry");
        Click(table, "okButton");
        // The new entry is saved with its DXA address padded to four digits, address 1 as 0001,
        // site 000 and encoder 01; the edited row keeps 0042 with encoder 02.
        QCOMPARE(app.Read("config/dxa_uecp.txt"),
                 Line({"0", "New, top", "0007", "Addr.", "0001", "000", "01", ""}) +
                     Line({"0", "Studio A", "1234", "Addr.", "0042", "001", "02", ""}));
    }

    void addressTableKeepsLongRows()
    {
        // The longest comment and group list an entry takes survive a load and a save.
        AppFolder app;
        DialogPrompt prompt;
        const std::string comment(254, 'c');
        std::string groups;
        // Appends PSN_10 while another ;PSN_10 still fits within 1023 characters, ending at 146
        // names and 6 + 145 × 7 = 1021 characters.
        while (groups.size() + 7 <= 1023)
            groups += groups.empty() ? "PSN_10" : ";PSN_10";
        const std::string file = Line({"0", comment.c_str(), "1234", "Group", "0041", "001", "01", groups.c_str()});
        app.Write("config/dxa_uecp.txt", file);
        DXA_UECP_AddressDlg table;
        // The groups column shows all 1021 characters, with nothing cut off at load.
        QCOMPARE(table.List()->topLevelItem(0)->text(kColGroups).size(), qsizetype(groups.size()));
        Click(table, "okButton");
        // Saving writes the long row back unchanged.
        QCOMPARE(app.Read("config/dxa_uecp.txt"), file);
    }

    void addressTableCancelWritesNothing()
    {
        AppFolder app;
        DialogPrompt prompt;
        DXA_UECP_AddressDlg table;
        Child<QPushButton>(table, "cancelButton")->click();
        // Cancelling writes no file, not even an empty one.
        QVERIFY(!std::filesystem::exists(app / "config/dxa_uecp.txt"));
    }

    void psnTpTableAlways256Lines()
    {
        AppFolder app;
        DialogPrompt prompt;
        // Three lines, and a file with lines past the 256th.
        app.Write("config/psn_tp.txt", "1\r\n0\n1\n");
        {
            PSN_TP_Dlg dlg;
            QTreeWidget* list = dlg.List();
            // The three lines fill the first rows, and the rest are filled with 0 up to 256 rows,
            // numbered in three digits.
            QCOMPARE(list->topLevelItemCount(), 256);
            QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("000"));
            // The first line's CR is not part of the value, which reads as 1.
            QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("1"));
            QCOMPARE(list->topLevelItem(255)->text(0), QStringLiteral("255"));
            QCOMPARE(list->topLevelItem(255)->text(1), QStringLiteral("0"));
            list->setCurrentItem(list->topLevelItem(10));
            // OnToggleTP flips the selected row, so toggling twice returns row 10 to 0.
            dlg.OnToggleTP();
            QCOMPARE(list->topLevelItem(10)->text(1), QStringLiteral("1"));
            dlg.OnToggleTP();
            QCOMPARE(list->topLevelItem(10)->text(1), QStringLiteral("0"));
            list->setCurrentItem(list->topLevelItem(255));
            dlg.OnToggleTP();
            Click(dlg, "okButton");
        }
        // Saved with LF only: rows 0 to 2 as read, 252 zeros for rows 3 to 254, and row 255
        // toggled to 1, 256 lines in all.
        std::string expected = "1\n0\n1\n";
        for (int psn = 3; psn < 255; ++psn)
            expected += "0\n";
        expected += "1\n";
        QCOMPARE(app.Read("config/psn_tp.txt"), expected);

        std::string longFile;
        for (int line = 0; line < 300; ++line)
            longFile += line < 256 ? "0\n" : "1\n";
        app.Write("config/psn_tp.txt", longFile);
        const std::vector<std::string> tp = ReadPsnTpFile(app / "config/psn_tp.txt");
        QCOMPARE(tp.size(), std::size_t(256));
        QCOMPARE(tp[255], std::string("0"));
        // The expectations agree with reading the leading number: 12 is set and toggles to 0,
        // while text with no number counts as 0 and toggles to 1.
        QCOMPARE(ToggledTp("12abc"), std::string("0"));
        QCOMPARE(ToggledTp("x"), std::string("1"));
    }
};

// QTEST_MAIN builds the application and runs every slot; unlike the small-screen test, it sets up
// no screen of its own.
QTEST_MAIN(TableEditorsTest)
#include "test_ui_table_editors.moc"
