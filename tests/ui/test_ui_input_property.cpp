// The one-page input form and the input property sheet, which no command
// opens: driven here as the operator would, on temporary application
// folders.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QStyleFactory>
#include <QTest>

#include "engine/input.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/dialog_prompt.h"
#include "tests/ui/widget_helpers.h"
#include "ui/dialogs/in_gp_io_dlg.h"
#include "ui/dialogs/in_mmq_dlg.h"
#include "ui/dialogs/in_uecp_dlg.h"
#include "ui/dialogs/input_property.h"
#include "ui/dialogs/input_property_sheet.h"

namespace {

// Picks the entry by its shown text, as an operator would. findText gives -1 for a text the list
// lacks, and index -1 leaves the combo with no current item, so the names passed in must match the
// list's entries exactly.
void SetProtocol(QDialog& dialog, const char* protocol)
{
    auto* combo = Child<QComboBox>(dialog, "protocol");
    combo->setCurrentIndex(combo->findText(QString::fromLatin1(protocol)));
}

// Which of the three pages are enabled, as "UECP MMQ GPIO" flags.
QString EnabledPages(InputProperty& d)
{
    // Each arg fills the next placeholder in turn, so a dialog with only the MMQ page enabled
    // gives "-M-".
    return QStringLiteral("%1%2%3")
        .arg(d.UecpPage()->isEnabled() ? 'U' : '-')
        .arg(d.MmqPage()->isEnabled() ? 'M' : '-')
        .arg(d.GpioPage()->isEnabled() ? 'G' : '-');
}

} // namespace

class InputPropertyTest : public QObject {
    Q_OBJECT
private slots:
    // One fixed style for every test slot, so the dialogs do not take their look from the
    // platform's default style.
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void newInputShowsEveryPage()
    {
        AppFolder app;
        DialogPrompt prompt;
        // No input is loaded, so the dialog starts as a new input: all three pages on screen at
        // once, only UECP enabled, a listen port of 8000, and a stem already chosen that names the
        // file OK will write.
        InputProperty d;
        d.show();
        QVERIFY(d.UecpPage()->isVisible() && d.MmqPage()->isVisible() && d.GpioPage()->isVisible());
        QCOMPARE(EnabledPages(d), QStringLiteral("U--"));
        QCOMPARE(Text(*d.UecpPage(), "listenPort"), QStringLiteral("8000"));
        QVERIFY(!d.Stem().empty());

        // The protocol decides which page is in effect.
        const struct {
            const char* protocol;
            const char* pages;
        } choices[] = {{"XML over MMQ", "-M-"}, {"GP I/O", "--G"}, {"UECP", "U--"}, {"XML over MMQ", "-M-"}};
        for (const auto& c : choices) {
            SetProtocol(d, c.protocol);
            QCOMPARE(EnabledPages(d), QString::fromLatin1(c.pages));
        }
        // The queue's host and the first GP I/O device are one line: one address.
        SetText(*d.MmqPage(), "queueName", QStringLiteral("ta_events"));
        // The queue host typed on the MMQ page shows up at once as the first address on the GP I/O
        // page, which is greyed at this point.
        SetText(*d.MmqPage(), "queueHost", QStringLiteral("10.0.0.30"));
        QCOMPARE(Text(*d.GpioPage(), "address1"), QStringLiteral("10.0.0.30"));
        SetText(d, "label", QStringLiteral("Traffic queue"));
        Child<QCheckBox>(d, "highPriority")->setChecked(true);
        Click(d, "okButton");
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(prompt.warnings.empty());

        // The saved file's indexes: 0 holds the label, 2 the protocol text, 3 the listen port, 4
        // the queue name and 6 the shared address. Index 17 reads "1" once the high-priority box
        // is checked.
        const std::vector<std::string> lines = FileLines(app / ("config/in/" + d.Stem() + ".txt"));
        QCOMPARE(lines.size(), std::size_t(35));
        QCOMPARE(lines[0], std::string("Traffic queue"));
        QCOMPARE(lines[2], std::string("XML over MMQ"));
        QCOMPARE(lines[3], std::string("8000"));
        QCOMPARE(lines[4], std::string("ta_events"));
        QCOMPARE(lines[6], std::string("10.0.0.30"));
        QCOMPARE(lines[17], std::string("1"));
    }

    void editKeepsTheGreyedPages()
    {
        AppFolder app;
        DialogPrompt prompt;
        // The stored input is written through CInput rather than the dialog, with values on all
        // three pages. The test can then see what an edit leaves on the greyed pages.
        CInput input;
        input.SetFileName("1700000001");
        input.Config().protocol = "UECP";
        input.Config().listenPort = 8001;
        input.Config().queueName = "kept_queue";
        input.Config().webIoPort1 = 49200;
        QCOMPARE(input.Save(), 0);

        InputProperty d;
        // LoadInput returns 0 on success and keeps the stem, so OK writes back to the same file
        // instead of a new one.
        QCOMPARE(d.LoadInput("1700000001"), 0);
        d.show();
        QCOMPARE(Text(*d.MmqPage(), "queueName"), QStringLiteral("kept_queue"));
        // Greyed pages cannot be typed into; the UECP page can.
        QVERIFY(!Child<QLineEdit>(*d.GpioPage(), "port1")->isEnabled());
        SetText(*d.UecpPage(), "listenPort", QStringLiteral("9000"));
        Click(d, "okButton");
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.Stem(), std::string("1700000001"));
        // A fresh CInput reads the file back. The listen port carries the edit, while the queue
        // and GP I/O port written before the dialog opened are unchanged.
        CInput back;
        QCOMPARE(back.Load("1700000001"), 0);
        QCOMPARE(back.Config().listenPort, 9000);
        QCOMPARE(back.Config().queueName, std::string("kept_queue"));
        QCOMPARE(back.Config().webIoPort1, 49200);

        // A protocol the form has no page for stays as it is.
        input.Config().protocol = "QB17";
        QCOMPARE(input.Save(), 0);
        InputProperty qb17;
        QCOMPARE(qb17.LoadInput("1700000001"), 0);
        qb17.show();
        QCOMPARE(Child<QComboBox>(qb17, "protocol")->currentText(), QStringLiteral("QB17"));
        QCOMPARE(EnabledPages(qb17), QStringLiteral("---"));
        Click(qb17, "okButton");
        QCOMPARE(back.Load("1700000001"), 0);
        QCOMPARE(back.Config().protocol, std::string("QB17"));
    }

    void sheetDropsItsFirstPageOnAModeChange()
    {
        AppFolder app;
        CInput input;
        InputPropertySheet sheet(0);
        auto* uecp = new InUECP_Dlg;
        auto* mmq = new InMMQ_Dlg;
        uecp->LoadFromInput(input);
        mmq->LoadFromInput(input);
        QCOMPARE(sheet.AddPage(uecp, QStringLiteral("UECP")), 0);
        QCOMPARE(sheet.AddPage(mmq, QStringLiteral("XML over MMQ")), 1);
        sheet.show();
        QVERIFY(uecp->isVisible());

        const struct {
            int mode;
            bool removed;
            int pages;
        } steps[] = {{0, false, 2}, {7, false, 2}, {-1, false, 2}, {2, true, 1}, {2, false, 1}, {1, true, 0}, {0, false, 0}};
        for (const auto& s : steps) {
            // 7 and -1 remove nothing. The first 2 drops one page and a second 2 drops none. 1
            // drops the last page, and 0 on an empty sheet removes nothing, after which Mode reads
            // 0.
            QCOMPARE(sheet.SetMode(s.mode), s.removed);
            QCOMPARE(sheet.PageCount(), s.pages);
        }
        QCOMPARE(sheet.Mode(), 0);
    }
};

QTEST_MAIN(InputPropertyTest)
#include "test_ui_input_property.moc"
