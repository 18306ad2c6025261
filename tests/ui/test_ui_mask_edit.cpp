// The masked edit control and the dialog-control helpers with the list CSV binding.
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyleFactory>
#include <QTest>
#include <QTreeWidget>

#include "tests/support/temp_dir.h"
#include "ui/dialogs/date_edit.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/dialogs/mask_edit.h"
#include "ui/dialogs/time_edit.h"

namespace {

// One key as the operator types it: a character, Backspace ('\b') or
// Ctrl+letter (given as the control character).
void Type(QWidget* w, const std::string& keys)
{
    for (char c : keys) {
        if (c == '\b')
            QTest::keyClick(w, Qt::Key_Backspace);
        else if (c > 0 && c < 27)
            QTest::keyClick(w, static_cast<Qt::Key>(Qt::Key_A + c - 1), Qt::ControlModifier);
        else
            QTest::keyClick(w, c);
    }
}

} // namespace

class MaskEditTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void validCharsTable()
    {
        // The address edits: hexadecimal digits only.
        const struct {
            const char* keys;
            const char* text;
        } cases[] = {
            {"g", ""}, {"x", ""}, {" ", ""},       {"F", "F"},  {"a", "a"},   {"7", "7"},
            {"Fa7", "Fa7"}, {"Fa7\b", "Fa"},     {"Fg0", "F0"}, {"\x03", ""}, // Ctrl+C is dropped
        };
        for (const auto& c : cases) {
            CMaskEdit edit;
            edit.SetValidChars("0123456789abcdefABCDEF");
            Type(&edit, c.keys);
            QCOMPARE(edit.text(), QString::fromLatin1(c.text));
            QCOMPARE(edit.Beeps(), 0); // the filter drops without a sound
        }
        // Ctrl+X and Ctrl+V pass the filter: cut and paste work.
        CMaskEdit edit;
        edit.SetValidChars("0123456789abcdefABCDEF");
        Type(&edit, "0041");
        edit.selectAll();
        Type(&edit, "\x18");
        QCOMPARE(edit.text(), QString());
        Type(&edit, "\x16\x16");
        QCOMPARE(edit.text(), QStringLiteral("00410041"));
    }

    // Full-width digits and letters look like hexadecimal ones but are not:
    // refused however they come, one key, a key typing several characters
    // or an input method; the plain digit fields refuse them too.
    void wideDigitsAreRefused()
    {
        auto key = [](QWidget* w, const QString& text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
            QApplication::sendEvent(w, &press);
        };
        auto inputMethod = [](QWidget* w, const QString& text) {
            QInputMethodEvent commit;
            commit.setCommitString(text);
            QApplication::sendEvent(w, &commit);
        };
        const QString wide = QString::fromUtf8("\xef\xbc\x91\xef\xbd\x86"); // full-width 1 and f
        CMaskEdit hex;
        hex.SetValidChars("0123456789abcdefABCDEF");
        key(&hex, wide.left(1));
        key(&hex, QStringLiteral("1") + wide + QStringLiteral("A"));
        inputMethod(&hex, wide + QStringLiteral("2g"));
        QCOMPARE(hex.text(), QStringLiteral("1A2"));

        QWidget parent;
        QLineEdit* digits = DigitsEdit(&parent, "digits");
        inputMethod(digits, QStringLiteral("4") + wide.left(1) + QStringLiteral("5"));
        QCOMPARE(digits->text(), QString());
        inputMethod(digits, QStringLiteral("45"));
        QCOMPARE(digits->text(), QStringLiteral("45"));
    }

    void maskCharacterTable()
    {
        MaskRules rules;
        rules.mask = "#&09?AHILXa*";
        const struct {
            int p;
            char ch;
            MaskAnswer answer;
        } cases[] = {
            {0, '5', MaskAnswer::Accept}, {0, 'k', MaskAnswer::Accept},  {0, 'x', MaskAnswer::Refuse},
            {1, '~', MaskAnswer::Accept}, {2, 'a', MaskAnswer::Refuse},  {3, 'x', MaskAnswer::Accept},
            {3, ' ', MaskAnswer::Refuse}, {4, ' ', MaskAnswer::Accept},  {4, '1', MaskAnswer::Refuse},
            {5, '1', MaskAnswer::Accept}, {5, ' ', MaskAnswer::Refuse},  {6, 'F', MaskAnswer::Accept},
            {6, 'g', MaskAnswer::Refuse}, {7, ',', MaskAnswer::Accept},  {8, '1', MaskAnswer::Refuse},
            {9, ' ', MaskAnswer::Accept}, {10, '_', MaskAnswer::Refuse}, {11, 'a', MaskAnswer::Refuse},
            {12, '1', MaskAnswer::Refuse}, // past the mask
        };
        for (const auto& c : cases)
            QVERIFY2(MaskCharAnswer(rules, c.ch, c.p, "") == c.answer,
                     qPrintable(QStringLiteral("position %1 char %2").arg(c.p).arg(QChar(c.ch))));
        rules.alwaysValid = "_";
        QVERIFY(MaskCharAnswer(rules, '_', 10, "") == MaskAnswer::Accept);
    }

    void dateMaskTypesSeparatorsAndLimits()
    {
        CMaskEdit edit;
        edit.SetMask("00/00/0000", "__/__/____");
        edit.SetDateStyle(true);
        edit.SetMaskedText("01/01/2000");
        edit.setCursorPosition(0);
        Type(&edit, "3");
        Type(&edit, "2"); // day 32: refused without a beep
        QCOMPARE(edit.text(), QStringLiteral("31/01/2000").replace(1, 1, QLatin1Char('1')));
        QCOMPARE(edit.Beeps(), 0);
        QCOMPARE(edit.cursorPosition(), 1);
        Type(&edit, "1"); // taken, and the '/' after it typed too
        QCOMPARE(edit.text(), QStringLiteral("31/01/2000"));
        QCOMPARE(edit.cursorPosition(), 3);
        Type(&edit, "x"); // not a digit: refused with a beep
        QCOMPARE(edit.Beeps(), 1);
        Type(&edit, "2"); // month 2x: refused silently
        QCOMPARE(edit.Beeps(), 1);
        Type(&edit, "1");
        QCOMPARE(edit.text(), QStringLiteral("31/11/2000"));
        // Backspace puts the template's character back and stands before it.
        Type(&edit, "\b");
        QCOMPARE(edit.text(), QStringLiteral("31/01/2000"));
        QCOMPARE(edit.cursorPosition(), 3);
        // Insert and Delete do nothing with a mask.
        QTest::keyClick(&edit, Qt::Key_Delete);
        QCOMPARE(edit.text(), QStringLiteral("31/01/2000"));
        // At the end of the mask every printable character is refused with a beep.
        edit.setCursorPosition(10);
        const int beeps = edit.Beeps();
        Type(&edit, "1");
        QCOMPARE(edit.Beeps(), beeps + 1);
        QCOMPARE(edit.text(), QStringLiteral("31/01/2000"));
    }

    void shortTemplateIsDropped()
    {
        CMaskEdit edit;
        edit.SetMask("HHHH", "__");
        QVERIFY(edit.MaskOn());
        edit.SetMask("");
        QVERIFY(!edit.MaskOn());
    }

    void rangeColoursAndHint()
    {
        QWidget form;
        auto* edit = new CMaskEdit(&form);
        auto* hint = new QLabel(&form);
        // Without a range the background stays white, even disabled.
        edit->setEnabled(false);
        QCOMPARE(edit->BackgroundColor(), CMaskEdit::kNormalBackground);
        edit->setEnabled(true);
        edit->SetRange(1, 10);
        edit->SetHint(hint, "Range %d..%d", "Range %g..%g");
        Type(edit, "11");
        QVERIFY(!edit->InRange());
        QCOMPARE(edit->BackgroundColor(), CMaskEdit::kOutOfRangeBackground);
        QCOMPARE(hint->text(), QStringLiteral("Range 1..10"));
        // The pixels follow.
        form.resize(200, 60);
        edit->setGeometry(0, 0, 120, 24);
        QImage shot = edit->grab().toImage();
        QCOMPARE(QColor(shot.pixel(shot.width() - 6, shot.height() / 2)), CMaskEdit::kOutOfRangeBackground);
        Type(edit, "\b\b5");
        QVERIFY(edit->InRange());
        QCOMPARE(edit->BackgroundColor(), CMaskEdit::kNormalBackground);
        QCOMPARE(hint->text(), QString());
        edit->setEnabled(false);
        QCOMPARE(edit->BackgroundColor(), CMaskEdit::kDisabledBackground);
        shot = edit->grab().toImage();
        QCOMPARE(QColor(shot.pixel(shot.width() - 6, shot.height() / 2)), CMaskEdit::kDisabledBackground);
    }

    void controlHelpers()
    {
        QCOMPARE(CtrlTextToInt("12abc"), 12);
        QCOMPARE(CtrlTextToInt("abc"), 0);
        QCOMPARE(CtrlTextToHex(""), 0);
        QCOMPARE(CtrlTextToHex("2a"), 0x2a);
        QCOMPARE(CtrlTextToHex("xyz"), -1);
        QLineEdit edit;
        SetCtrlHexFormat(&edit, "%04X", 0x41);
        QCOMPARE(edit.text(), QStringLiteral("0041"));
        QCOMPARE(GetCtrlHex(&edit), 0x41);
        SetCtrlIntFormat(&edit, "%04d", 7);
        QCOMPARE(GetCtrlInt(&edit), 7);
        edit.setText(QString(300, QLatin1Char('a')));
        QCOMPARE(GetCtrlText(&edit).size(), std::size_t(300)); // whole: a field's limit is refused at OK, never cut
        QWidget box;
        auto* a = new QRadioButton(&box);
        auto* b = new QRadioButton(&box);
        auto* c = new QRadioButton(&box);
        SetRadioPair(5, a, b);
        QVERIFY(a->isChecked() && !b->isChecked());
        SetRadioPair(0, a, b);
        QVERIFY(!a->isChecked() && b->isChecked());
        SetRadioGroup3(7, a, b, c);
        QVERIFY(c->isChecked());
    }

    void ctrlASelectsAll()
    {
        // A digit field holding 123: Ctrl+A and 0 leave 0, not 1230.
        CMaskEdit edit;
        edit.SetValidChars("0123456789");
        edit.setText(QStringLiteral("123"));
        Type(&edit, "\x01" "0");
        QCOMPARE(edit.text(), QStringLiteral("0"));
        // In a date field too: what is typed overwrites from the start.
        CDateEdit date;
        date.SetDate(QDateTime(QDate(2026, 12, 15), QTime(0, 0)));
        Type(&date, "\x01" "01");
        QCOMPARE(date.text(), QStringLiteral("01/12/2026"));
    }

    void dateAndTimeEdits()
    {
        // Typed key by key into empty controls: separators come by themselves,
        // digits over the day, month, hour or minute limits are refused.
        const struct {
            bool date;
            const char* keys;
            const char* text;
        } typed[] = {
            {true, "31122026", "31/12/2026"}, {true, "3", "3"},  {true, "32", "3"},        {true, "4", ""},
            {true, "0113", "01/1"},           {true, "x1", "1"}, {false, "2359", "23:59"}, {false, "4759", "47:59"},
            {false, "48", "4"},               {false, "1260", "12:0"},
        };
        for (const auto& c : typed) {
            std::unique_ptr<CMaskEdit> edit;
            if (c.date)
                edit = std::make_unique<CDateEdit>();
            else
                edit = std::make_unique<CTimeEdit>();
            Type(edit.get(), c.keys);
            QVERIFY2(edit->text() == QString::fromLatin1(c.text), c.keys);
        }

        CDateEdit date;
        const QDateTime day(QDate(2026, 12, 15), QTime(0, 0));
        date.SetDate(day);
        QCOMPARE(date.text(), QStringLiteral("15/12/2026"));
        QCOMPARE(date.GetDate(), day);
        date.SetDate(QDateTime());
        QCOMPARE(date.text(), QString());
        QVERIFY(!date.GetDate().isValid());
        date.setText(QStringLiteral("31/02/2026")); // no such day
        QVERIFY(!date.GetDate().isValid());

        CTimeEdit time;
        time.SetTime(QDateTime(QDate(2026, 12, 15), QTime(7, 5)));
        QCOMPARE(time.GetTimeString(), std::string("07:05"));
        QCOMPARE(time.GetTime(), QDateTime(QDate(1899, 12, 30), QTime(7, 5)));
        // Backspace puts back the character of the text set last.
        time.SetTime(std::string("12:30"));
        time.setCursorPosition(5);
        Type(&time, "\b");
        QCOMPARE(time.text(), QStringLiteral("12:30"));
        QCOMPARE(time.cursorPosition(), 4);
        time.SetHours(23);
        time.setText(QString());
        Type(&time, "24");
        QCOMPARE(time.text(), QStringLiteral("2"));
        time.SetTime(std::string("25:00")); // within the mask's 47 hours, but no time of day
        QVERIFY(!time.GetTime().isValid());

        // The text rule of both, and the reading back.
        const QDateTime value(QDate(2027, 1, 2), QTime(3, 4));
        QCOMPARE(DateValueText(value, 8), std::string("02/01/27"));
        QCOMPARE(DateValueText(value, 5), std::string("03:04"));
        QCOMPARE(DateValueText(value, 10), std::string("02/01/2027"));
        QCOMPARE(ParseDateValue("02/01/27"), QDateTime(QDate(2027, 1, 2), QTime(0, 0)));
        QCOMPARE(ParseDateValue("02/01/95"), QDateTime(QDate(1995, 1, 2), QTime(0, 0)));
        QCOMPARE(ParseDateValue("02/01/2027 03:04"), value);
        QVERIFY(!ParseDateValue("02/01").isValid());
    }

    void listCsvBinding()
    {
        TempDir dir;
        QTreeWidget list;
        list.setColumnCount(3);
        auto* row = new QTreeWidgetItem(&list, QStringList{"Studio A", "1234", "a,b"});
        row->setData(0, kListImageRole, 2);
        new QTreeWidgetItem(&list, QStringList{"", "", ""});
        QCOMPARE(SaveListCtrlCsv(&list, dir / "t.txt"), 2);
        QCOMPARE(dir.Read("t.txt"), std::string("\"2\",\"Studio A\",\"1234\",\"a,b\"\n\"0\",\"\",\"\",\"\"\n"));
        QTreeWidget back;
        back.setColumnCount(3);
        QCOMPARE(LoadListCtrlCsv(&back, dir / "t.txt"), 0);
        QCOMPARE(back.topLevelItemCount(), 2);
        QCOMPARE(back.topLevelItem(0)->text(2), QStringLiteral("a,b"));
        QCOMPARE(back.topLevelItem(0)->data(0, kListImageRole).toInt(), 2);
        QCOMPARE(LoadListCtrlCsv(&back, dir / "missing.txt"), -1);
        QTreeWidget none;
        none.setColumnCount(0);
        QCOMPARE(SaveListCtrlCsv(&none, dir / "u.txt"), -1);
    }
};

QTEST_MAIN(MaskEditTest)
#include "test_ui_mask_edit.moc"
