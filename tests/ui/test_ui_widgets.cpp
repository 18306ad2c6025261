// The port-log and busy windows and the resize helper.
#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QStyleFactory>
#include <QTest>
#include <QTreeWidget>
#include <thread>

#include "tests/support/temp_dir.h"
#include "ui/busy_dlg.h"
#include "ui/dlg_resize_helper.h"
#include "ui/port_log.h"
#include "ui/ui_prompt.h"

namespace {

// Scripted prompt for these tests: it records every warning and the suffix the save dialog asks
// for, answers every yes/no question and desktop open with false, and answers the save dialog with
// saveTo.
class SavePrompt : public IUiPrompt {
public:
    void Warning(QWidget*, const std::string& text) override { warnings.push_back(text); }
    void WarningFirst(QWidget*, const std::string& text) override { warnings.push_back(text); }
    bool AskYesNo(QWidget*, const std::string&) override { return false; }
    std::string SaveFileName(QWidget*, const std::string& suffix, const std::string&) override
    {
        askedSuffix = suffix;
        return saveTo;
    }
    bool OpenWithDesktop(const std::string&) override { return false; }
    std::string saveTo;
    std::string askedSuffix;
    std::vector<std::string> warnings;
};

} // namespace

class WidgetsTest : public QObject {
    Q_OBJECT
private slots:
    // One fixed style for the whole run keeps the geometry and pixel checks independent of the
    // machine's default style.
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void resizeAxisTable()
    {
        // Recorded edges 100..200 in a parent that grew from 400 by 100 (ratio 1.25).
        struct Case {
            // The table shows flags read as bits: 1 keeps the width, 2 keeps the low edge, 4 moves
            // the high edge by the growth; with 2 and 4 both set, as in 6 and 7, bit 1 changes
            // nothing.
            int flags, low, high;
        } cases[] = {
            {0, 125, 250}, // scales
            {1, 125, 225}, // moves in proportion, keeps its width
            {2, 100, 250}, // left kept, right scaled
            {3, 100, 200}, // neither moves nor grows
            {4, 125, 300}, // right follows the edge
            {5, 200, 300}, // keeps width and distance to the edge
            {6, 100, 300}, // stretches
            {7, 100, 300},
        };
        for (const Case& c : cases) {
            const ResizeEdges e = ResizeAxis(100, 200, c.flags, 100, 1.25);
            QCOMPARE(e.low, c.low);
            QCOMPARE(e.high, c.high);
        }
        // Products are cut toward zero.
        QCOMPARE(ResizeAxis(3, 7, 0, 1, 1.5).low, 4);
    }

    void resizeHelperOnTwoLists()
    {
        QWidget view;
        view.resize(773, 460);
        auto* in = new QTreeWidget(&view);
        in->setObjectName(QStringLiteral("inputList"));
        in->setGeometry(10, 11, 363, 437);
        auto* out = new QTreeWidget(&view);
        out->setObjectName(QStringLiteral("outputList"));
        out->setGeometry(399, 11, 363, 437);
        auto* loose = new QPushButton(&view);
        loose->setGeometry(100, 100, 40, 20);
        QWidget stranger;

        // Init records the geometry of the view's direct children at the view's current size.
        DlgResizeHelper helper;
        helper.Init(&view);
        // Fix returns false for a widget that was never recorded, here one that is not a child of
        // the view at all.
        QVERIFY(!helper.Fix(&stranger, 3, 3));
        // FixClass sets the flags on every recorded child of that class and returns how many
        // matched, here both trees; the calls by object name below then replace those flags.
        QCOMPARE(helper.FixClass("QTreeWidget", 2, 6), 2);
        // Children of children (the list's header, viewport) are not recorded.
        QVERIFY(!helper.Fix(in->viewport(), 1, 1));
        QVERIFY(helper.Fix(QStringLiteral("inputList"), 2, 6));
        QVERIFY(helper.Fix(QStringLiteral("outputList"), 4, 6));

        // The view grows by 100 pixels each way: scaled edges use 873/773 and 560/460, and edges
        // that follow the border add the plain 100.
        view.resize(873, 560);
        helper.OnSize();
        const double xr = 873.0 / 773.0;
        QCOMPARE(in->geometry().left(), 10);
        // Horizontal flags 2: the left edge stays at 10, and the right edge 373 scales to 421.25,
        // cut to 421.
        QCOMPARE(in->geometry().left() + in->width(), int(373 * xr));
        QCOMPARE(in->geometry().top(), 11);
        // Vertical flags 6: the top stays at 11, and the bottom 448 (11 + 437) moves with the
        // border to 548.
        QCOMPARE(in->geometry().top() + in->height(), 448 + 100);
        // Horizontal flags 4: the left edge 399 scales to 450.6, cut to 450, while the right edge
        // 762 follows the border to 862.
        QCOMPARE(out->geometry().left(), int(399 * xr));
        QCOMPARE(out->geometry().left() + out->width(), 762 + 100);
        // Never fixed: scales both ways.
        QCOMPARE(loose->geometry().left(), int(100 * xr));
        QCOMPARE(loose->geometry().top(), int(100 * 560.0 / 460.0));

        // Each resize starts again from the recorded state.
        view.resize(773, 460);
        // Back at the recorded size every ratio is 1 and the growth is 0, so the recorded geometry
        // comes back exactly.
        helper.OnSize();
        QCOMPARE(out->geometry(), QRect(399, 11, 363, 437));
    }

    // A line is a three-character direction mark, then three characters per byte: two uppercase
    // hex digits and a space. A 1000-byte frame is cut to 681 whole bytes, 3 + 681 * 3 = 2046
    // characters.
    void portLogLineFormat()
    {
        const uint8_t frame[10] = {0xFE, 0x00, 0x01, 0x0a, 0x02, 0x18, 0xAB, 0xCD, 0x12, 0xFF};
        QCOMPARE(FormatPortLogLine(frame, 10, kPortLogSent), std::string("-> FE 00 01 0A 02 18 AB CD 12 FF "));
        QCOMPARE(FormatPortLogLine(frame, 2, kPortLogReceived), std::string("<- FE 00 "));
        std::vector<uint8_t> big(1000, 0x55);
        const std::string line = FormatPortLogLine(big.data(), big.size(), kPortLogSent);
        QVERIFY(line.size() <= kPortLogMaxLineChars);
        QCOMPARE(line.size(), std::size_t(3 + 681 * 3));
    }

    void portLogKeepsNewest1001Lines()
    {
        PortLog log;
        auto* list = log.findChild<QListWidget*>(QStringLiteral("lineList"));
        QVERIFY(list);
        for (int i = 0; i < 1005; ++i)
            log.AddLine(std::to_string(i));
        QCOMPARE(list->count(), kPortLogMaxLines);
        QCOMPARE(list->item(0)->text(), QStringLiteral("4"));
        QCOMPARE(list->item(1000)->text(), QStringLiteral("1004"));
        QCOMPARE(list->currentRow(), 1000);
        log.findChild<QPushButton*>(QStringLiteral("clearButton"))->click();
        QCOMPARE(list->count(), 0);
    }

    // AddFrame is called from another thread. Its lines reach the list only when the GUI thread
    // handles events, so the count is still 0 after join. QTRY_COMPARE then runs the event loop
    // until all 50 have arrived.
    void portLogFedFromSenderThread()
    {
        PortLog log;
        log.ShowLog();
        QVERIFY(log.IsVisible());
        auto* list = log.findChild<QListWidget*>(QStringLiteral("lineList"));
        // The sender never waits for the GUI thread: it finishes before any
        // line has arrived.
        std::thread sender([&] {
            for (uint8_t i = 0; i < 50; ++i) {
                uint8_t frame[3] = {0xFE, i, 0xFF};
                log.AddFrame(frame, 3, i % 2 ? kPortLogReceived : kPortLogSent);
            }
        });
        sender.join();
        QCOMPARE(list->count(), 0);
        QTRY_COMPARE(list->count(), 50);
        // i = 1 is odd, so the second frame is logged as received.
        QCOMPARE(list->item(1)->text(), QStringLiteral("<- FE 01 FF "));

        // Closing hides it and stops logging; the lines stay for the next show.
        log.close();
        QVERIFY(!log.IsVisible());
        log.ShowLog();
        QCOMPARE(list->count(), 50);
    }

    // A long frame between short ones shows whole: the list scrolls sideways
    // to its end and nothing of it is cut; a new line keeps the view where
    // the operator scrolled it. The title names the output.
    void portLogScrollsLongLinesSideways()
    {
        PortLog log;
        // The title shows the name, then the address in parentheses; with an empty name, only the
        // address follows the dash.
        log.SetTitleSource([] { return PortLogTitle("Berlin 87.9", "127.0.0.1:24101"); });
        log.resize(400, 230);
        log.ShowLog();
        QVERIFY(QTest::qWaitForWindowExposed(&log));
        QCOMPARE(log.windowTitle(), QStringLiteral("Port Log - Berlin 87.9 (127.0.0.1:24101)"));
        QCOMPARE(PortLogTitle("", "COM3"), std::string("Port Log - COM3"));
        auto* list = log.findChild<QListWidget*>(QStringLiteral("lineList"));
        const uint8_t shortFrame[2] = {0xFE, 0xFF};
        const std::vector<uint8_t> longFrame(200, 0xAB);
        const QString longLine =
            QString::fromStdString(FormatPortLogLine(longFrame.data(), longFrame.size(), kPortLogSent));
        log.AddLine(FormatPortLogLine(shortFrame, 2, kPortLogSent));
        log.AddLine(longLine.toStdString());
        log.AddLine(FormatPortLogLine(shortFrame, 2, kPortLogReceived));
        // A 200-byte frame makes a 603-character line, far wider than the 400-pixel window, so a
        // horizontal scroll range has to appear.
        const int textWidth = list->fontMetrics().horizontalAdvance(longLine);
        QScrollBar* across = list->horizontalScrollBar();
        QTRY_VERIFY(across->maximum() > 0);
        // The scroll range plus the visible width must reach the text's full width, or the tail of
        // the line could never come into view.
        QVERIFY2(across->maximum() + list->viewport()->width() >= textWidth,
                 qPrintable(QStringLiteral("%1 + %2 < %3").arg(across->maximum()).arg(list->viewport()->width()).arg(textWidth)));
        QVERIFY(list->visualItemRect(list->item(1)).width() >= textWidth);
        // Scrolled to the end: the last byte of the long line is painted there.
        across->setValue(across->maximum());
        QCoreApplication::processEvents();
        const QRect row = list->visualItemRect(list->item(1));
        const QImage image = list->viewport()->grab().toImage();
        // The background is sampled from the row below, at the right edge, where the short
        // received line has no text at this scroll position.
        const QColor background = image.pixelColor(image.width() - 2, row.bottom() + 1 + row.height() / 2);
        // The last byte's digits start where the text without its final 'AB ' ends, measured from
        // the row's left edge, which the scrolling has moved left of the viewport.
        const int lastByteLeft = row.left() + list->fontMetrics().horizontalAdvance(longLine.left(longLine.size() - 3));
        bool ink = false;
        // Any pixel in the two-digit cell that differs from the background counts as ink; columns
        // outside the image are skipped.
        for (int x = lastByteLeft; x < lastByteLeft + list->fontMetrics().horizontalAdvance(QStringLiteral("AB")); ++x)
            for (int y = row.top(); y <= row.bottom(); ++y)
                ink = ink || (x >= 0 && x < image.width() && image.pixelColor(x, y) != background);
        QVERIFY2(ink, "the end of the long line is not painted");
        // A new line comes into view below; the view stays at the right.
        const int scrolled = across->value();
        log.AddLine(FormatPortLogLine(shortFrame, 2, kPortLogSent));
        QCoreApplication::processEvents();
        QCOMPARE(across->value(), scrolled);
        QCOMPARE(list->currentRow(), 3);
    }

    // A line as long in characters as an earlier one but wider in pixels
    // (0xDD bytes after 0x11 bytes) scrolls fully into view: in the window's
    // fixed-pitch font and in a proportional one.
    void portLogShowsEveryLineWhole()
    {
        QFont proportional = QApplication::font();
        proportional.setFixedPitch(false);
        // The first pass sets a proportional font on the list; the second keeps the font the log
        // gives its list.
        for (const bool fixedPitch : {false, true}) {
            PortLog log;
            log.resize(400, 230);
            auto* list = log.findChild<QListWidget*>(QStringLiteral("lineList"));
            if (fixedPitch) {
                // Whatever the machine's monospace font: every character of
                // every line has one width (not the font's fixed-pitch flag,
                // which some monospace fonts lack).
                QSet<QChar> used;
                // This gathers every character a one-byte line can hold in either direction, so
                // the width check covers just the direction marks, the hex digits and the space.
                for (int byte = 0; byte < 256; ++byte) {
                    const uint8_t b = static_cast<uint8_t>(byte);
                    for (const int direction : {kPortLogSent, kPortLogReceived})
                        for (const QChar c : QString::fromStdString(FormatPortLogLine(&b, 1, direction)))
                            used.insert(c);
                }
                const QFontMetricsF metrics(list->font());
                // Each of those characters must have the same advance as '0', so a line's pixel
                // width depends only on its length.
                const qreal advance = metrics.horizontalAdvance(QLatin1Char('0'));
                for (const QChar c : used)
                    QVERIFY2(metrics.horizontalAdvance(c) == advance,
                             qPrintable(QStringLiteral("'%1' is %2 wide, '0' %3 in %4")
                                            .arg(c)
                                            .arg(metrics.horizontalAdvance(c))
                                            .arg(advance)
                                            .arg(QFontInfo(list->font()).family())));
            } else
                list->setFont(proportional);
            log.ShowLog();
            QVERIFY(QTest::qWaitForWindowExposed(&log));
            const std::vector<uint8_t> narrow(150, 0x11);
            const std::vector<uint8_t> wide(150, 0xDD);
            const QString wideLine =
                QString::fromStdString(FormatPortLogLine(wide.data(), wide.size(), kPortLogSent));
            const QString narrowLine =
                QString::fromStdString(FormatPortLogLine(narrow.data(), narrow.size(), kPortLogSent));
            // Both lines are 3 + 150 * 3 = 453 characters long; only their pixel widths may
            // differ.
            QCOMPARE(wideLine.size(), narrowLine.size());
            // In the proportional pass the check means nothing unless the 0xDD line really is
            // wider, so the test is skipped otherwise.
            if (!fixedPitch && list->fontMetrics().horizontalAdvance(wideLine) <=
                                   list->fontMetrics().horizontalAdvance(narrowLine))
                QSKIP("no proportional font here in which D is wider than 1");
            log.AddLine(narrowLine.toStdString());
            log.AddLine(wideLine.toStdString());
            log.AddLine("<- 18 ");
            QCoreApplication::processEvents();
            const int textWidth = list->fontMetrics().horizontalAdvance(wideLine);
            QScrollBar* across = list->horizontalScrollBar();
            // The scroll range must cover the wide line even though an earlier line of the same
            // length is narrower.
            QTRY_VERIFY(across->maximum() + list->viewport()->width() >= textWidth);
            QVERIFY2(list->visualItemRect(list->item(1)).width() >= textWidth,
                     qPrintable(QStringLiteral("fixed pitch %1: row %2 < text %3")
                                    .arg(fixedPitch)
                                    .arg(list->visualItemRect(list->item(1)).width())
                                    .arg(textWidth)));
        }
    }

    // Save asks the prompt for a txt name. An empty log still creates an empty file, and each line
    // is written followed by a newline.
    void portLogSave()
    {
        TempDir dir;
        SavePrompt prompt;
        // The prompt is installed for the whole program, so it is cleared at the end, before
        // prompt goes out of scope.
        SetUiPrompt(&prompt);
        PortLog log;
        prompt.saveTo = dir / "empty.txt";
        log.findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
        QCOMPARE(prompt.askedSuffix, std::string("txt"));
        QVERIFY(std::filesystem::exists(dir.path() / "empty.txt"));
        QCOMPARE(dir.Read("empty.txt"), std::string());

        log.AddLine("-> FE FF ");
        log.AddLine("<- 18 ");
        prompt.saveTo = dir / "two.txt";
        log.OnSave();
        QCOMPARE(dir.Read("two.txt"), std::string("-> FE FF \n<- 18 \n"));

        prompt.saveTo.clear(); // cancel
        log.OnSave();
        // SaveTo returns false when the target folder does not exist.
        QVERIFY(!log.SaveTo(dir / "no/such/folder.txt"));
        SetUiPrompt(nullptr);
    }

    // After a resize the list keeps 15-pixel side margins, starts at y 34 and leaves 50 pixels
    // below it. Both buttons' bottoms sit 14 pixels above the window's bottom edge.
    void portLogLayoutOnResize()
    {
        PortLog log;
        log.show();
        log.resize(500, 300);
        auto* list = log.findChild<QListWidget*>(QStringLiteral("lineList"));
        auto* clear = log.findChild<QPushButton*>(QStringLiteral("clearButton"));
        auto* save = log.findChild<QPushButton*>(QStringLiteral("saveButton"));
        // QTRY_COMPARE runs the event loop until the resize has reached the layout.
        QTRY_COMPARE(list->geometry(), QRect(15, 34, 500 - 30, 300 - 50 - 34));
        QCOMPARE(clear->geometry().left(), 15);
        QCOMPARE(clear->geometry().top() + clear->height(), 300 - 14);
        QCOMPARE(save->geometry().left(), 22 + save->width());
        QCOMPARE(save->geometry().top() + save->height(), 300 - 14);
    }

    // Show displays the text and leaves main enabled. ShowAndDisableMain also disables main and
    // cuts the text to 254 characters. Hide restores main. TextShown fired once for each of the
    // two shows.
    void busyWindowShowsAndRestoresMain()
    {
        QWidget main;
        main.show();
        BusyDlg busy(&main);
        QStringList shown;
        connect(&busy, &BusyDlg::TextShown, this, [&](const QString& t) { shown << t; });
        busy.Show("Starting inputs...");
        QVERIFY(busy.isVisible());
        QVERIFY(main.isEnabled());
        QCOMPARE(busy.Text(), QStringLiteral("Starting inputs..."));
        busy.ShowAndDisableMain(std::string(300, 'x'));
        QVERIFY(!main.isEnabled());
        QCOMPARE(busy.Text().size(), 254);
        busy.Hide();
        QVERIFY(!busy.isVisible());
        QVERIFY(main.isEnabled());
        QCOMPARE(shown.size(), 2);
    }
};

// QTEST_MAIN creates the QApplication and runs every private slot, initTestCase first.
QTEST_MAIN(WidgetsTest)
#include "test_ui_widgets.moc"
