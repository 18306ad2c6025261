// The main view on fixture folders with fake objects: start-up, worker state
// from other threads, timing bars, the list commands and the close path.
#include <QAction>
#include <QElapsedTimer>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTest>
#include <QTreeWidget>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/log_health.h"
#include "engine/util/app_path.h"
#include "engine/settings.h"
#include "engine/view_notifier.h"
#include "platform/clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unwritable.h"
#include "tests/ui/fake_objects.h"
#include "tests/ui/view_cells.h"
#include "ui/main_frame.h"
#include "ui/state_icons.h"
#include "ui/timing_bars.h"
#include "ui/ui_prompt.h"
#include "ui/zelk_ip_view.h"

namespace {

// Posts from a thread of its own, as a worker does.
void PostFromWorker(unsigned message, int code, void* object)
{
    // The lambda copies its arguments, so the thread never reads the caller's stack. join()
    // returns only once Post has returned on that other thread. Posts made one after another
    // through this helper therefore leave in the order the test wrote them. The view still handles
    // each post later, on the GUI thread's event loop, which is why the callers wait with QTRY_
    // before they check a result.
    std::thread([=] { g_notifier->Post(message, code, object); }).join();
}

// QTreeWidget::topLevelItem gives nullptr for a row past the end. A test that reads text() through
// Row on a missing row fails by crashing rather than by a comparison.
QTreeWidgetItem* Row(QTreeWidget* list, int row)
{
    return list->topLevelItem(row);
}

// Counts the cell changes of one column of a list (each a repaint of it).
class CellChanges {
public:
    // m_context is the connection's context object, so the connection ends when this CellChanges
    // is destroyed. The lambda captures this and can never run on a dead counter. One dataChanged
    // signal whose range spans the watched column counts once, whatever the number of columns it
    // covers.
    CellChanges(QTreeWidget* list, int column)
    {
        QObject::connect(list->model(), &QAbstractItemModel::dataChanged, &m_context,
                         [this, column](const QModelIndex& from, const QModelIndex& to) {
                             // The check is inclusive on both ends. A signal for columns 0 to 6
                             // counts for column 5, and a signal for column 5 alone counts as
                             // well.
                             if (from.column() <= column && column <= to.column())
                                 ++count;
                         });
    }
    // The number of dataChanged signals seen so far that covered the watched column. The tests
    // read it after waiting for refreshes, to count how many times the view rewrote that cell.
    int count = 0;

private:
    // It exists only to scope the connection made in the constructor. It lives exactly as long as
    // the counter.
    QObject m_context;
};

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    // Qt removes an event filter when its filter object is destroyed. A PaintCounter that goes out
    // of scope before the widget leaves nothing behind on it.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Paint ? 1 : 0;
        // Returning false lets every event, paints included, go on to the widget. The counter only
        // observes and never swallows a repaint.
        return false;
    }
    int count = 0;
};

// The view over fake objects on the files given (path in the application
// folder, text) in a fresh application folder, as it starts up.
struct FakeStation {
    // The files are written before the view is constructed and before OnInitialUpdate runs, so the
    // start-up reads them as a real run would. The members are built in the order app, factory,
    // view and destroyed in reverse. The view therefore always goes before the fake objects and
    // the application folder it uses.
    explicit FakeStation(std::initializer_list<std::pair<std::string, std::string>> files)
    {
        for (const auto& [path, text] : files)
            app.Write(path, text);
        // The view gets the fake factory, so every input and output row it creates is a fake
        // object that the test can reach through factory.inputs and factory.outputs.
        view = std::make_unique<CZELK_IPView>(factory);
        view->OnInitialUpdate();
    }

    // The fresh application folder whose config files the start-up reads. Being the first member,
    // it outlives the view.
    AppFolder app;
    FakeFactory factory;
    std::unique_ptr<CZELK_IPView> view;
};

// The calendar clock reads the test's variable now, which the test moves
// on; cleanup() gives the system clock back.
void ClockReads(const std::time_t& now)
{
    // The clock source holds a reference to the caller's variable. That variable must outlive the
    // source, which cleanup() replaces at the end of every test. Moving now by 86400 or 3600 is
    // then seen by the next read. ms is always 0, so the clock reports whole seconds only.
    platform::SetClockSource([&now](int& ms) {
        ms = 0;
        return now;
    });
}

} // namespace

class ViewTest : public QObject {
    Q_OBJECT
private slots:
    // Every test draws and measures with the Fusion style. The pixel colours, header margins and
    // size hints checked below then come from one style on every platform.
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }
    // init runs before each test. It clears the two globals and installs m_prompt as the prompt.
    // Assigning a fresh RecordingPrompt afterwards empties its records but keeps the address that
    // SetUiPrompt was given.
    void init()
    {
        g_showTiming = 0;
        g_dailyReset = 0;
        SetUiPrompt(&m_prompt);
        m_prompt = RecordingPrompt();
    }
    // cleanup runs after each test, also after a failed one. Restoring the system clock here drops
    // the reference that ClockReads took to a test's local now before that variable goes out of
    // scope.
    void cleanup()
    {
        SetUiPrompt(nullptr);
        platform::SetClockSource({});
    }

    // Without gui.txt, timing must be switched off by the start-up, not merely left alone.
    // g_showTiming is therefore set to 1 first, and the check proves it becomes 0.
    void missingVersusShortGuiFile()
    {
        {
            AppFolder app;
            FakeFactory factory;
            CZELK_IPView view(factory);
            g_showTiming = 1;
            view.OnInitialUpdate();
            QCOMPARE(g_showTiming.load(), 0); // no file: timing stays off
        }
        {
            // The first block left g_showTiming at 0. A gui.txt that is present but empty turns
            // timing on, so a missing file and a short one end differently.
            FakeStation station({{"config/gui.txt", ""}});
            QCOMPARE(g_showTiming.load(), 1); // file without line 1: on
        }
    }

    // Of the three output files, b holds "bad" and gives no row. The list has two rows, and c sits
    // at row 1 right after a, with no empty row for b.
    void startupRowsLeaveNoGapAndEnabledStart()
    {
        FakeStation station({{"config/out/a.txt", "disabled"},
                             {"config/out/b.txt", "bad"},
                             {"config/out/c.txt", "enabled"},
                             {"config/in/x.txt", "enabled"},
                             {"config/in/y.txt", "disabled"}});
        FakeFactory& factory = station.factory;
        CZELK_IPView& view = *station.view;
        // Row texts come from the fake objects' default data. "c:7000", "0000" and "[0] 0/0/0" are
        // what a freshly started row shows in columns 0, 3 and 5.
        QCOMPARE(view.OutputList()->topLevelItemCount(), 2);
        QCOMPARE(Row(view.OutputList(), 1)->text(0), QStringLiteral("c:7000"));
        QCOMPARE(Row(view.OutputList(), 1)->text(3), QStringLiteral("0000"));
        QCOMPARE(Row(view.OutputList(), 1)->text(5), QStringLiteral("[0] 0/0/0"));
        QCOMPARE(Row(view.OutputList(), 0)->checkState(0), Qt::Unchecked);
        QCOMPARE(Row(view.OutputList(), 1)->checkState(0), Qt::Checked);
        // Only the enabled output was started, and its enabled state was saved once, as true. The
        // disabled a was never started, and its row stays unticked with the stopped image.
        FakeOutput& c = *factory.outputs[1];
        QCOMPARE(c.worker.starts.load(), 1);
        QCOMPARE(c.saves, std::vector<bool>{true});
        QCOMPARE(factory.outputs[0]->worker.starts.load(), 0);
        QCOMPARE(view.InputList()->topLevelItemCount(), 2);
        QCOMPARE(Row(view.InputList(), 0)->text(0), QStringLiteral("TCP x"));
        QCOMPARE(Row(view.InputList(), 0)->text(2), QStringLiteral("Off"));
        QCOMPARE(Row(view.InputList(), 0)->checkState(0), Qt::Checked);
        QCOMPARE(factory.inputs[0]->worker.starts.load(), 1);
        // factory.calls records the calls made on the fakes in order. The first one the start-up
        // made is a start.
        QCOMPARE(factory.calls.front(), std::string("start"));
        QCOMPARE(view.OutputImage(0), int(kImageStopped));
        view.CloseView();
    }

    void stateCodesFromWorkerThreads()
    {
        // The files list uecp before qb17, yet qb17 is inputs[0] and row 0. Here the objects and
        // rows come in name order, not in the order of this list.
        FakeStation station(
            {{"config/out/o.txt", "disabled"}, {"config/in/uecp.txt", "enabled"}, {"config/in/qb17.txt", "enabled"}});
        FakeFactory& factory = station.factory;
        CZELK_IPView& view = *station.view;
        FakeOutput& out = *factory.outputs[0];
        FakeInput& qb17 = *factory.inputs[0];
        FakeInput& uecp = *factory.inputs[1];
        // With keepsRunning set, this fake goes on running after it reports an error. The error
        // checks further down rely on it to tell QB17 from UECP.
        qb17.keepsRunning = true;

        // Each input state code and the image the row must show after it. Codes 8 and 32 both give
        // the half-red image, and code 3 ends on stopped.
        struct Case {
            int code, image;
        } inputCases[] = {{0, kImageConnecting}, {1, kImageConnected}, {8, kImageHalfRed},
                          {16, kImageHalfBlue}, {32, kImageHalfRed}, {3, kImageStopped}};
        for (const Case& c : inputCases) {
            PostFromWorker(kWmInputState, c.code, &uecp);
            // The post is handled later on the GUI thread, so the image is polled until it
            // matches. The icon check that follows proves the row's shown icon is the very entry
            // of StateIcons for that image.
            QTRY_COMPARE(view.InputImage(1), c.image);
            QCOMPARE(Row(view.InputList(), 1)->icon(0).cacheKey(), StateIcons()[c.image].cacheKey());
        }
        {
            // The worker side of the fake's data is guarded by its mutex, so the counters text is
            // written under it, as a worker thread would.
            std::lock_guard lock(uecp.mutex);
            uecp.data.counters = "5/4/1";
        }
        // Code 2 does not change the image. It tells the view to read the figures again, and that
        // is what brings "5/4/1" into column 3.
        PostFromWorker(kWmInputState, 2, &uecp);
        QTRY_COMPARE(Row(view.InputList(), 1)->text(3), QStringLiteral("5/4/1"));

        // Unknown codes and objects change nothing.
        PostFromWorker(kWmInputState, 99, &uecp);
        // Neither a null object nor an input handed in with the output message may change any row.
        PostFromWorker(kWmInputState, 1, nullptr);
        PostFromWorker(kWmOutputState, 1, &uecp);
        // Posts are handled in the order they were made. Once qb17 shows connected, the three
        // posts before it have been handled, and the checks that follow see their effect, which
        // must be nothing.
        PostFromWorker(kWmInputState, 1, &qb17); // a marker that the above were handled
        QTRY_COMPARE(view.InputImage(0), int(kImageConnected));
        QCOMPARE(view.InputImage(1), int(kImageStopped));
        QCOMPARE(view.OutputImage(0), int(kImageStopped));

        // Error: a UECP input is unticked (stopped, saved disabled); QB17 keeps going.
        PostFromWorker(kWmInputState, 4, &qb17);
        PostFromWorker(kWmInputState, 4, &uecp);
        QTRY_COMPARE(view.InputImage(1), int(kImageError));
        QCOMPARE(view.InputImage(0), int(kImageError));
        QCOMPARE(Row(view.InputList(), 0)->checkState(0), Qt::Checked);
        QCOMPARE(Row(view.InputList(), 1)->checkState(0), Qt::Unchecked);
        QCOMPARE(uecp.saves.back(), false);
        QVERIFY(!uecp.IsRunning());
        QVERIFY(qb17.IsRunning());

        // Each output case sets the TA, PTY and redirect flags, and the image expected once the
        // output is connected. For example TA on with PTY 31 gives kImageTaPty, and adding the
        // redirect gives kImageRedirected instead.
        struct OutCase {
            bool ta;
            int pty;
            bool redirected;
            int image;
        } outCases[] = {{false, 0, false, kImageConnected}, {true, 0, false, kImageTa}, {false, 31, false, kImagePty},
                        {true, 31, false, kImageTaPty}, {true, 31, true, kImageRedirected}};
        // Each pass walks the row from connecting to connected. A code 2 while still connecting
        // must leave the connecting image. The code 2 after connected must keep the case's image,
        // which the 50 ms wait and the final compare check.
        for (const OutCase& c : outCases) {
            {
                std::lock_guard lock(out.mutex);
                out.data.taOn = c.ta;
                out.data.pty = c.pty;
                out.data.redirected = c.redirected;
                out.data.queueDelayMs = 12;
                out.data.answerMs = 34;
                out.data.queued = 2;
                out.data.outCount = 9;
                out.data.reconnects = 3;
            }
            PostFromWorker(kWmOutputState, 0, &out);
            QTRY_COMPARE(view.OutputImage(0), int(kImageConnecting));
            PostFromWorker(kWmOutputState, 2, &out); // still connecting
            PostFromWorker(kWmOutputState, 1, &out);
            QTRY_COMPARE(view.OutputImage(0), c.image);
            PostFromWorker(kWmOutputState, 2, &out);
            QTest::qWait(50);
            QCOMPARE(view.OutputImage(0), c.image);
        }
        // These texts come from the last case's figures. Queue delay 12 and answer 34 give
        // "12/34". Queued 2 and out count 9 give "[2] 9/0/0". Reconnects 3 give "3".
        QCOMPARE(Row(view.OutputList(), 0)->text(1), QStringLiteral("12/34"));
        QCOMPARE(Row(view.OutputList(), 0)->text(5), QStringLiteral("[2] 9/0/0"));
        QCOMPARE(Row(view.OutputList(), 0)->text(6), QStringLiteral("3"));
        // Code 4 on a connected output replaces the flag image with the error image.
        PostFromWorker(kWmOutputState, 4, &out);
        QTRY_COMPARE(view.OutputImage(0), int(kImageError));
        view.CloseView();
    }

    // Every state code paints its row whole: the light green of the active
    // pair member or of a QB17 input with TA on comes and goes with the code
    // that reports it, in the cells whose texts did not change too.
    void rowBackgroundFollowsEveryStateCode()
    {
        // Both inputs are disabled, so no worker ever starts. Every image and highlight change in
        // this test comes from the posts the steps make.
        FakeStation station({{"config/in/a_main.txt", "disabled"}, {"config/in/b_backup.txt", "disabled"}});
        FakeFactory& factory = station.factory;
        CZELK_IPView& view = *station.view;
        // At 1600 pixels wide every input column is in view, which the scroll bar maximum of 0
        // confirms. The shown and the rendered colour of each checked cell can then both be read.
        view.resize(1600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.InputList()->horizontalScrollBar()->maximum(), 0); // every cell in view
        // The test waits until what the screen shows for row 0 matches a fresh render before the
        // first step. Any start-up repaint is then out of the way.
        QTRY_COMPARE(ShownInputCell(view, 0, 4), RenderedInputCell(view, 0, 4));
        FakeInput& main = *factory.inputs[0];
        FakeInput& backup = *factory.inputs[1];
        // kFigures picks PostChanged, which only marks the figures, instead of PostState with a
        // state code.
        constexpr int kFigures = -1; // a changed-figures mark, as a switch-over or a TA change posts
        struct Step {
            const char* legend;
            FakeInput* input;
            bool highlighted;
            int code;
            const char* counters; // new counters text, or nullptr
        } steps[] = {
            {"main connected and active", &main, true, 1, nullptr},
            {"switch-over: main no longer active", &main, false, kFigures, nullptr},
            {"switch-over: backup active", &backup, true, kFigures, nullptr},
            {"backup connected", &backup, true, 1, nullptr},
            {"backup stopped", &backup, false, 3, nullptr},
            {"QB17 TA on", &main, true, kFigures, "1/1/0"},
            {"QB17 TA off", &main, false, kFigures, "2/2/0"},
        };
        // Each step sets the fake's highlight before posting, as a worker would flip it just
        // before reporting. The row is 0 for main and 1 for backup.
        for (const Step& s : steps) {
            const int row = s.input == &main ? 0 : 1;
            s.input->highlighted = s.highlighted;
            if (s.counters) {
                std::lock_guard lock(s.input->mutex);
                s.input->data.counters = s.counters;
            }
            // The thread captures s by reference. join() returns before the loop moves on, so s is
            // never read after the iteration ends.
            std::thread([&] {
                if (s.code == kFigures)
                    g_notifier->PostChanged(kWmInputState, s.input, s.input->change);
                else
                    g_notifier->PostState(kWmInputState, s.code, s.input, s.input->change);
            }).join();
            // Column 1 and column 4 are checked. Per the test's comment, these cells' texts do not
            // change on a step, so only a whole-row repaint brings the new background to them.
            for (int column : {1, 4}) {
                // The row as it is now: light green or not.
                const QColor want = RenderedInputCell(view, row, column);
                // A colour counts as light green when its green channel exceeds both red and blue
                // by more than 60. The step's highlighted flag must match that.
                const bool green = want.green() > want.red() + 60 && want.green() > want.blue() + 60;
                QVERIFY2(green == s.highlighted,
                         qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(s.legend), want.name())));
                // What the screen shows follows the code at once.
                QTRY_VERIFY2(ShownInputCell(view, row, column) == want,
                             qPrintable(QStringLiteral("%1: column %2 shows %3, not %4")
                                            .arg(QString::fromLatin1(s.legend))
                                            .arg(column)
                                            .arg(ShownInputCell(view, row, column).name(), want.name())));
            }
        }
        view.CloseView();
    }

    // A burst of frames while the GUI thread is busy: one refresh shows the
    // last figures of both rows, however many frames there were.
    void burstOfFramesRefreshesRowsOnce()
    {
        // One output and one input, both disabled. The test drives every figure change from a
        // thread of its own.
        FakeStation station({{"config/out/o.txt", "disabled"}, {"config/in/i.txt", "disabled"}});
        FakeFactory& factory = station.factory;
        CZELK_IPView& view = *station.view;
        FakeOutput& out = *factory.outputs[0];
        FakeInput& in = *factory.inputs[0];
        // Pending start-up events are handled before the counters are attached, so they count only
        // the refreshes caused by the burst.
        QCoreApplication::processEvents();
        CellChanges outCells(view.OutputList(), 5);
        CellChanges inCells(view.InputList(), 3);
        // The thread posts all 1000 frames and is joined before the GUI thread handles any of
        // them. Every post is therefore waiting at once, as when the GUI thread is busy.
        constexpr int kFrames = 1000;
        std::thread([&] {
            for (int n = 1; n <= kFrames; ++n) {
                {
                    std::lock_guard lock(in.mutex);
                    in.data.counters = std::to_string(n) + "/0/0";
                }
                g_notifier->PostChanged(kWmInputState, &in, in.change);
                {
                    std::lock_guard lock(out.mutex);
                    out.data.outCount = out.data.inCount = n;
                    // The last frame has n = 1000, so the queue delay is 1000 % 7 = 6. Combined
                    // with an answer time of 0, that gives the "6/0" checked below.
                    out.data.queueDelayMs = n % 7;
                }
                g_notifier->PostChanged(kWmOutputState, &out, out.change);
            }
        }).join();
        QTRY_COMPARE(Row(view.InputList(), 0)->text(3), QStringLiteral("1000/0/0"));
        QTRY_COMPARE(Row(view.OutputList(), 0)->text(5), QStringLiteral("[0] 1000/1000/0"));
        QCOMPARE(Row(view.OutputList(), 0)->text(1), QStringLiteral("6/0"));
        // Only figure marks were posted, never a state code. The output's image stays stopped.
        QCOMPARE(view.OutputImage(0), int(kImageStopped)); // figures alone never connect it
        // After waiting three refresh periods, each watched column changed exactly once. The 1000
        // marks were merged into a single refresh.
        QTest::qWait(3 * CZELK_IPView::kRowRefreshMs);
        QCOMPARE(outCells.count, 1);
        QCOMPARE(inCells.count, 1);
        view.CloseView();
    }

    // Frames that keep coming while the GUI thread runs: the rows follow at
    // most ten times a second and end on the last figures.
    void steadyFramesRefreshAtMostTenTimesASecond()
    {
        // The view is shown so real paint events reach the output list's viewport and can be
        // counted.
        FakeStation station({{"config/out/o.txt", "disabled"}});
        FakeFactory& factory = station.factory;
        CZELK_IPView& view = *station.view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        FakeOutput& out = *factory.outputs[0];
        // The 100 ms wait lets the first paints after showing pass before the counters start.
        QTest::qWait(100);
        CellChanges cells(view.OutputList(), 5);
        PaintCounter paints(view.OutputList()->viewport());
        constexpr int kFrames = 400;
        std::atomic<bool> done{false};
        QElapsedTimer clock;
        clock.start();
        // The worker sleeps 2 ms between its 400 frames, so posting lasts at least 800 ms. The GUI
        // thread keeps handling events throughout, because QTRY_ processes them while it polls.
        std::thread worker([&] {
            for (int n = 1; n <= kFrames; ++n) {
                {
                    std::lock_guard lock(out.mutex);
                    out.data.outCount = n;
                }
                g_notifier->PostChanged(kWmOutputState, &out, out.change);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 60000);
        worker.join();
        // The worker has finished, so the row must end on the last frame's figures, "[0] 400/0/0".
        QTRY_COMPARE(Row(view.OutputList(), 0)->text(5), QStringLiteral("[0] 400/0/0"));
        // After two more refresh periods no refresh is left pending, so elapsed covers every
        // refresh the counters saw.
        QTest::qWait(2 * CZELK_IPView::kRowRefreshMs);
        const qint64 elapsed = clock.elapsed();
        // Refreshes are at least a refresh period apart (less a coarse
        // timer's slack); the first and the last may each add one.
        const int most = int(elapsed / (CZELK_IPView::kRowRefreshMs * 9 / 10)) + 2;
        QVERIFY2(cells.count >= 1 && cells.count <= most,
                 qPrintable(QStringLiteral("%1 refreshes in %2 ms").arg(cells.count).arg(elapsed)));
        // Paints may exceed refreshes by two, to leave room for repaints the toolkit makes on its
        // own.
        QVERIFY2(paints.count <= most + 2, qPrintable(QStringLiteral("%1 paints in %2 ms").arg(paints.count).arg(elapsed)));
        view.CloseView();
    }

    // Figures marked by a worker and its state posts reach the row in the
    // order the worker made them, also when a refresh comes between a post
    // and its handling: the icon is the one of the last step.
    void marksAndStatePostsKeepTheirOrder()
    {
        // One disabled output. Its state comes only from the posts in each case.
        FakeStation station({{"config/out/o.txt", "disabled"}});
        FakeFactory& factory = station.factory;
        CZELK_IPView& view = *station.view;
        FakeOutput& out = *factory.outputs[0];
        {
            std::lock_guard lock(out.mutex);
            // With TA on, a connected row shows kImageTa. A case whose last connection step is
            // "connected" must end on that image even when a mark comes after it.
            out.data.taOn = true;
        }
        constexpr int kMark = -1; // the figures changed (TA on: image kImageTa)
        // Each case lists the steps a worker makes in order, where kMark is a figures mark and any
        // other value is a state code, followed by the image the last state decides.
        struct Case {
            const char* name;
            std::vector<int> steps;
            int image;
        } cases[] = {
            {"mark, then stopped", {kMark, 3}, kImageStopped},
            {"connected, then mark", {1, kMark}, kImageTa},
            {"mark, error, mark", {kMark, 4, kMark}, kImageError},
            {"connecting, mark, connected", {0, kMark, 1}, kImageTa},
            {"connecting, error, mark", {0, 4, kMark}, kImageError},
            {"connected, mark, error", {1, kMark, 4}, kImageError},
        };
        int count = 0;
        // count rises by one per case, so the row's column 5 must show this case's out count and
        // not an older one.
        for (const Case& c : cases) {
            // A known starting point: stopped, nothing marked or on its way.
            PostFromWorker(kWmOutputState, 3, &out);
            QTRY_COMPARE(view.OutputImage(0), int(kImageStopped));
            QTest::qWait(2 * CZELK_IPView::kRowRefreshMs);
            {
                std::lock_guard lock(out.mutex);
                out.data.outCount = ++count;
            }
            // All of a case's posts leave from one thread and in order before the GUI thread
            // handles any of them.
            std::thread([&] {
                for (int step : c.steps)
                    if (step == kMark)
                        g_notifier->PostChanged(kWmOutputState, &out, out.change);
                    else
                        g_notifier->PostState(kWmOutputState, step, &out, out.change);
            }).join();
            // The refresh at the worst moment: before any post is handled.
            view.RefreshChangedRows();
            QTRY_COMPARE(view.OutputImage(0), c.image);
            // Three more refresh periods pass before the image is checked again, so a late refresh
            // cannot undo the last step's image.
            QTest::qWait(3 * CZELK_IPView::kRowRefreshMs);
            QVERIFY2(view.OutputImage(0) == c.image, c.name);
            QCOMPARE(Row(view.OutputList(), 0)->text(5), QStringLiteral("[0] %1/0/0").arg(count));
        }
        view.CloseView();
    }

    void timingBarPixels()
    {
        // At 100 ms segment 38 is the last lit one. Segment 99 lights only from 251 ms on, not at
        // 250 ms.
        QCOMPARE(TimingSegmentLit(38, 100), true);
        QCOMPARE(TimingSegmentLit(39, 100), false);
        QCOMPARE(TimingSegmentLit(99, 250), false);
        QCOMPARE(TimingSegmentLit(99, 251), true);

        AppFolder app;
        // A gui.txt whose first line is 1 switches timing on, so the bars are drawn.
        app.Write("config/gui.txt", "1\n");
        for (const char* name : {"a", "b", "c"})
            app.Write(std::string("config/out/") + name + ".txt", "disabled");
        FakeFactory factory;
        CZELK_IPView view(factory);
        view.OnInitialUpdate();
        // Per row, the queue delay (bar 0) and the answer time (bar 1) in ms: 0 and 0, 100 and 0,
        // then 300 and 100.
        const int values[3][2] = {{0, 0}, {100, 0}, {300, 100}};
        for (int r = 0; r < 3; ++r) {
            std::lock_guard lock(factory.outputs[r]->mutex);
            factory.outputs[r]->data.queueDelayMs = values[r][0];
            factory.outputs[r]->data.answerMs = values[r][1];
        }
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTreeWidget* list = view.OutputList();
        const QImage image = list->viewport()->grab().toImage();
        // Segment i is one pixel wide and starts 2 pixels into column 1, so x0 + i is its pixel.
        const int x0 = list->header()->sectionViewportPosition(1) + 2;
        for (int r = 0; r < 3; ++r) {
            const QRect rowRect = list->visualItemRect(Row(list, r));
            // The two bars lie at row offsets 1 to 6 and 9 to 14, so a row must be at least 15
            // pixels high to hold both.
            QVERIFY(rowRect.height() >= 15);
            for (int bar = 0; bar < 2; ++bar) {
                // The pixel 3 below each bar's top edge falls inside that bar.
                const int y = rowRect.top() + (bar == 0 ? 1 : 9) + 3;
                for (int i = 0; i < kTimingSegments; ++i) {
                    const bool lit = TimingSegmentLit(i, values[r][bar]);
                    // Every segment's pixel must have exactly the colour TimingSegmentColor gives
                    // for its index and its lit state, which TimingSegmentLit decides from the
                    // row's value.
                    const QColor got = image.pixelColor(x0 + i, y);
                    if (got != TimingSegmentColor(i, lit))
                        QFAIL(qPrintable(QStringLiteral("row %1 bar %2 segment %3: %4").arg(r).arg(bar).arg(i).arg(got.name())));
                }
            }
        }
        // Spot checks of the colours at 0, 100 and 300 ms.
        const int top1 = list->visualItemRect(Row(list, 1)).top() + 2;
        const int top2 = list->visualItemRect(Row(list, 2)).top() + 2;
        QCOMPARE(image.pixelColor(x0 + 0, list->visualItemRect(Row(list, 0)).top() + 2), QColor(0, 0x50, 0));
        QCOMPARE(image.pixelColor(x0 + 38, top1), QColor(0, 0xFF, 0));
        QCOMPARE(image.pixelColor(x0 + 39, top1), QColor(0, 0x50, 0));
        QCOMPARE(image.pixelColor(x0 + 80, top2), QColor(0xFF, 0x64, 0));
        QCOMPARE(image.pixelColor(x0 + 99, top2), QColor(0xFA, 0, 0));

        // Timing off: only the text.
        g_showTiming = 0;
        // grab() renders the viewport anew, so the picture reflects g_showTiming being 0. The lit
        // segment 99 of row 2 must be gone.
        const QImage plain = list->viewport()->grab().toImage();
        QVERIFY(plain.pixelColor(x0 + 99, top2) != QColor(0xFA, 0, 0));
        view.CloseView();
    }

    // Without a saved layout every heading and every figure up to its field's
    // largest shows whole in the application's font.
    void defaultLayoutShowsFiguresWhole()
    {
        FakeStation station(
            {{"config/gui.txt", "1\n"}, {"config/out/o.txt", "disabled"}, {"config/in/i.txt", "disabled"}});
        FakeFactory& factory = station.factory;
        CZELK_IPView& view = *station.view;
        // Every numeric figure is set to its field's largest value. The default column widths must
        // hold the widest possible text.
        const int big = std::numeric_limits<int>::max();
        FakeOutput& out = *factory.outputs[0];
        FakeInput& in = *factory.inputs[0];
        {
            std::lock_guard lock(out.mutex);
            out.data.host = "255.255.255.255:65535";
            out.data.queueDelayMs = out.data.answerMs = big;
            out.data.uecpAddress = 0xFFFF;
            out.data.groups = "PSN_10;PSN_30";
            // At the queue ceiling the queued figure shows as [12000], as the compare on column 5
            // confirms.
            out.data.queued = kOutputQueueCeiling;
            out.data.outCount = out.data.inCount = out.data.dropCount = out.data.reconnects = big;
            out.data.label = "Encoder 12";
        }
        {
            std::lock_guard lock(in.mutex);
            in.data.port = "65535 -> 65535";
            in.data.type = "DXA EWS";
            in.data.counters = "2147483647/2147483647/2147483647";
            in.data.label = "Studio 3";
        }
        // UpdateRow puts the new figures into the rows. The input counters come only with a code 2
        // post, so that post follows and the test waits for its text.
        view.UpdateRow(ListSide::Output, 0);
        view.UpdateRow(ListSide::Input, 0);
        PostFromWorker(kWmInputState, 2, &in);
        QTRY_COMPARE(Row(view.InputList(), 0)->text(3), QStringLiteral("2147483647/2147483647/2147483647"));
        QCOMPARE(Row(view.OutputList(), 0)->text(5),
                 QStringLiteral("[12000] 2147483647/2147483647/2147483647"));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (ListSide side : {ListSide::Input, ListSide::Output}) {
            QTreeWidget* list = view.List(side);
            QHeaderView* header = list->header();
            // A heading fits when its text plus the header margin on both sides is no wider than
            // its section.
            const int margin = list->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
            for (int c = 0; c < header->count(); ++c) {
                const QString heading = list->headerItem()->text(c);
                const int width = header->sectionSize(c);
                QVERIFY2(header->fontMetrics().horizontalAdvance(heading) + 2 * margin <= width, qPrintable(heading));
                // Group lists and labels are free texts without a largest.
                if (heading == QStringLiteral("Program") || heading == QStringLiteral("Label"))
                    continue;
                // What the list's own delegate needs for the cell, tick box,
                // icon and (for "Timing") bars included.
                QStyleOptionViewItem opt;
                // The option is set up from the list itself, so the size hint is computed with the
                // list's font and style.
                opt.initFrom(list);
                opt.widget = list;
                const QModelIndex index = list->model()->index(0, c);
                // The delegate's size hint includes everything drawn in the cell. A value can fit
                // as text and still fail here.
                const int needed = list->itemDelegateForIndex(index)->sizeHint(opt, index).width();
                QVERIFY2(needed <= width, qPrintable(QStringLiteral("%1: '%2' needs %3, has %4")
                                                         .arg(heading, index.data().toString())
                                                         .arg(needed)
                                                         .arg(width)));
                // Beyond the delegate's hint, the plain text width of the value must also fit the
                // section.
                QVERIFY(list->fontMetrics().horizontalAdvance(index.data().toString()) <= width);
            }
        }
        view.CloseView();
    }

    // On a screen 1600 pixels wide both lists show every column without
    // scrolling sideways while the counters have up to seven digits, also
    // with rows enough for a vertical scroll bar; the input list, with fewer
    // and narrower columns, takes the smaller share.
    void bothListsFitAt1600WithSevenDigitCounters()
    {
        // Sixty rows per list are more than a 920 pixel high view shows, so each list gets a
        // vertical scroll bar. The names run from 100 to 159, so their name order matches their
        // numbers, and row 59 is the last.
        AppFolder app;
        for (int i = 0; i < 60; ++i) {
            app.Write("config/out/o" + std::to_string(100 + i) + ".txt", "disabled");
            app.Write("config/in/i" + std::to_string(100 + i) + ".txt", "disabled");
        }
        FakeFactory factory;
        CZELK_IPView view(factory);
        view.OnInitialUpdate();
        const int most = 9999999;
        for (int row = 0; row < 60; ++row) {
            FakeOutput& out = *factory.outputs[row];
            {
                std::lock_guard lock(out.mutex);
                out.data.host = "255.255.255.255:65535";
                out.data.queueDelayMs = out.data.answerMs = 9999; // ms: 10 s on average
                out.data.uecpAddress = 0xFFFF;
                out.data.groups = "PSN_10;NAT";
                out.data.queued = kOutputQueueCeiling;
                out.data.outCount = out.data.inCount = out.data.dropCount = out.data.reconnects = most;
                out.data.label = "Hamburg 90.3";
            }
            FakeInput& in = *factory.inputs[row];
            {
                std::lock_guard lock(in.mutex);
                in.data.port = "65535 -> 65535";
                in.data.type = "DXA EWS";
                in.data.counters = "9999999/9999999/9999999";
                in.data.label = "Studio A main";
            }
            view.UpdateRow(ListSide::Output, row);
            view.UpdateRow(ListSide::Input, row);
            // Like a code 2 post, OnRowState with code 2 reads the counters into the input row.
            // Here it is called directly, without a worker thread.
            view.OnRowState(ListSide::Input, 2, &in);
        }
        QCOMPARE(Row(view.OutputList(), 59)->text(5), QStringLiteral("[12000] 9999999/9999999/9999999"));
        QCOMPARE(Row(view.InputList(), 59)->text(3), QStringLiteral("9999999/9999999/9999999"));
        // The main window's view on a 1600 x 1000 screen.
        view.resize(1600, 920);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (ListSide side : {ListSide::Input, ListSide::Output}) {
            QTreeWidget* list = view.List(side);
            // The vertical scroll bar takes width from the viewport, so the column check runs only
            // once the bar is shown.
            QTRY_VERIFY(list->verticalScrollBar()->isVisible());
            // The total width of all sections must fit the viewport, and the horizontal scroll bar
            // must have nothing to scroll.
            QVERIFY2(list->header()->length() <= list->viewport()->width(),
                     qPrintable(QStringLiteral("%1: columns %2, room %3")
                                    .arg(list->objectName())
                                    .arg(list->header()->length())
                                    .arg(list->viewport()->width())));
            QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
        }
        // The input list, with fewer and narrower columns, gets less of the width than the output
        // list.
        QVERIFY(view.InputList()->width() < view.OutputList()->width());
        view.CloseView();
    }

    // A figure longer than the lists were laid out for widens its column
    // when it comes, so that nothing of it is cut, and the split follows;
    // a shorter one narrows nothing. Saved widths stand where their values
    // fit.
    void longerFigureWidensItsColumn()
    {
        FakeStation station({{"config/out/o.txt", "disabled"}, {"config/in/i.txt", "disabled"}});
        CZELK_IPView& view = *station.view;
        FakeOutput& out = *station.factory.outputs[0];
        FakeInput& in = *station.factory.inputs[0];
        view.resize(1600, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QHeaderView* outHeader = view.OutputList()->header();
        QHeaderView* inHeader = view.InputList()->header();
        // The widths before any long figure arrives. They are the start-up layout for empty
        // figures.
        const int queueBefore = outHeader->sectionSize(5), countersBefore = inHeader->sectionSize(3);
        const int inListBefore = view.InputList()->width();
        // What the list's delegate needs for the cell of row 0.
        auto needs = [](QTreeWidget* list, int column) {
            QStyleOptionViewItem opt;
            opt.initFrom(list);
            opt.widget = list;
            const QModelIndex index = list->model()->index(0, column);
            return list->itemDelegateForIndex(index)->sizeHint(opt, index).width();
        };
        // Sets both rows' figures, marks them, and waits until both rows show the new texts. The
        // column checks after each call then see the handled marks.
        auto post = [&](int outCount, const char* counters) {
            {
                std::lock_guard lock(out.mutex);
                out.data.outCount = out.data.inCount = out.data.dropCount = outCount;
            }
            {
                std::lock_guard lock(in.mutex);
                in.data.counters = counters;
            }
            g_notifier->PostChanged(kWmOutputState, &out, out.change);
            g_notifier->PostChanged(kWmInputState, &in, in.change);
            QTRY_COMPARE(Row(view.InputList(), 0)->text(3), QString::fromLatin1(counters));
            QTRY_COMPARE(Row(view.OutputList(), 0)->text(5), QStringLiteral("[0] %1/%1/%1").arg(outCount));
        };
        // The largest figures widen output column 5 and input column 3 until the delegate's width
        // fits. The wider input column also makes the input list itself wider.
        post(2147483647, "2147483647/2147483647/2147483647");
        QVERIFY(outHeader->sectionSize(5) > queueBefore);
        QVERIFY(inHeader->sectionSize(3) > countersBefore);
        QVERIFY(needs(view.OutputList(), 5) <= outHeader->sectionSize(5));
        QVERIFY(needs(view.InputList(), 3) <= inHeader->sectionSize(3));
        QTRY_VERIFY(view.InputList()->width() > inListBefore);
        const int queueWide = outHeader->sectionSize(5), countersWide = inHeader->sectionSize(3);
        // Short figures after long ones leave both widths as they were. Columns only grow.
        post(5, "5/5/0");
        QCOMPARE(outHeader->sectionSize(5), queueWide);
        QCOMPARE(inHeader->sectionSize(3), countersWide);
        view.CloseView();

        // A saved layout: a wide column stays wide, a narrow one grows only
        // for a value that does not fit it.
        std::string text;
        // The saved layout holds one index line and one width line per column: 5 input columns, of
        // which column 3 is 40 wide and the rest 300, then 8 output columns, of which column 5 is
        // 400 wide and the rest 90.
        for (int i = 0; i < 5; ++i)
            text += std::to_string(i) + "\n" + (i == 3 ? "40" : "300") + "\n";
        for (int i = 0; i < 8; ++i)
            text += std::to_string(i) + "\n" + (i == 5 ? "400" : "90") + "\n";
        station.app.Write("config/list_cfg.txt", text);
        FakeFactory factory;
        // A second view over a new factory reads the same application folder, and with it the
        // layout just written.
        CZELK_IPView saved(factory);
        saved.OnInitialUpdate();
        QCOMPARE(saved.OutputList()->header()->sectionSize(5), 400);
        QCOMPARE(saved.InputList()->header()->sectionSize(0), 300);
        FakeInput& input = *factory.inputs[0];
        {
            std::lock_guard lock(input.mutex);
            input.data.counters = "1234567/1234567/0";
        }
        // A counters text of seven digits does not fit 40 pixels. Input column 3 grows until the
        // delegate's width fits, while output column 5 keeps its saved 400.
        saved.OnRowState(ListSide::Input, 2, &input);
        QVERIFY(saved.InputList()->header()->sectionSize(3) > 40);
        QVERIFY(needs(saved.InputList(), 3) <= saved.InputList()->header()->sectionSize(3));
        QCOMPARE(saved.OutputList()->header()->sectionSize(5), 400);
        saved.CloseView();
    }

    // The "Timing" value is drawn right of the bars, never over them, also
    // when a saved layout makes the column narrow; the bars keep to their cell.
    void timingValueBesideTheBars()
    {
        FakeStation station({{"config/gui.txt", "1\n"}, {"config/out/o.txt", "disabled"}});
        FakeFactory& factory = station.factory;
        CZELK_IPView& view = *station.view;
        {
            std::lock_guard lock(factory.outputs[0]->mutex);
            // Both values at their largest light every segment, so every bar pixel must have the
            // lit colour.
            factory.outputs[0]->data.queueDelayMs = factory.outputs[0]->data.answerMs = 2147483647;
        }
        view.UpdateRow(ListSide::Output, 0);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTreeWidget* list = view.OutputList();
        const int builtIn = list->header()->sectionSize(1);
        // The column is tried at its built-in width, then at 150 and 90 pixels, the narrower
        // widths as a saved layout could set them.
        for (int width : {builtIn, 150, 90}) {
            list->header()->resizeSection(1, width);
            const QImage image = list->viewport()->grab().toImage();
            const QRect cell = list->visualRect(list->model()->index(0, 1));
            QCOMPARE(cell.width(), width);
            // The bars start 2 pixels into the cell and stop at whichever comes first, their last
            // segment or the cell's right edge.
            const int barsRight = std::min(cell.left() + 2 + kTimingSegments, cell.right() + 1);
            for (int y = cell.top(); y <= cell.bottom(); ++y) {
                // Bar pixels lie at row offsets 1 to 6 and 9 to 14. Every other pixel left of
                // barsRight must equal the background, sampled at the cell's second column.
                const bool barRow = (y >= cell.top() + 1 && y <= cell.top() + 6) ||
                                    (y >= cell.top() + 9 && y <= cell.top() + 14);
                const QColor background = image.pixelColor(cell.left() + 1, y);
                for (int x = cell.left() + 2; x < barsRight; ++x) {
                    const QColor want = barRow ? TimingSegmentColor(x - cell.left() - 2, true) : background;
                    if (image.pixelColor(x, y) != want)
                        QFAIL(qPrintable(QStringLiteral("width %1: pixel %2,%3 is %4, not %5")
                                             .arg(width)
                                             .arg(x - cell.left())
                                             .arg(y - cell.top())
                                             .arg(image.pixelColor(x, y).name(), want.name())));
                }
            }
            // The value is there, right of the bars, where there is room.
            bool text = false;
            // Any pixel from kTimingTextLeft to the right edge that differs from that row's
            // background is taken as drawn text.
            for (int x = cell.left() + kTimingTextLeft; x <= cell.right(); ++x)
                for (int y = cell.top(); y <= cell.bottom(); ++y)
                    text = text || image.pixelColor(x, y) != image.pixelColor(cell.left() + 1, y);
            // The value must be drawn exactly when the cell has more than 20 pixels to the right
            // of kTimingTextLeft.
            QCOMPARE(text, width > kTimingTextLeft + 20);
            // Nothing of the bars beyond the cell.
            const int outside = cell.right() + 3;
            QCOMPARE(image.pixelColor(outside, cell.top() + 3), image.pixelColor(outside, cell.top() + 7));
        }
        view.CloseView();
    }

    void tickingTwiceStartsOnce()
    {
        FakeStation station({{"config/out/a.txt", "disabled"}, {"config/out/b.txt", "enabled"}});
        FakeFactory& factory = station.factory;
        CZELK_IPView& view = *station.view;
        // b was started at start-up. Starting all twice starts a once, saves it enabled once, and
        // never starts b again.
        view.OnStartAll(ListSide::Output);
        view.OnStartAll(ListSide::Output);
        QCOMPARE(factory.outputs[0]->worker.starts.load(), 1);
        QCOMPARE(factory.outputs[1]->worker.starts.load(), 1);
        QCOMPARE(factory.outputs[0]->saves, std::vector<bool>{true});
        // The busy dialog is hidden again when the command returns.
        QVERIFY(!view.Busy().isVisible());
        view.CloseView();
    }

    void stopAllWaitsForSlowWorkers()
    {
        AppFolder app;
        for (const char* name : {"1", "2", "3"})
            app.Write(std::string("config/in/") + name + ".txt", "enabled");
        FakeFactory factory;
        // Each input takes 600 ms to stop, so the stop-all command has to wait for them, counting
        // down from 3 to 0.
        factory.inputStopDelayMs = 600;
        CZELK_IPView view(factory);
        view.OnInitialUpdate();
        QStringList shown;
        // BusyDlg::TextShown reports every text the dialog shows, in order, so the whole sequence
        // of the command's texts can be checked.
        connect(&view.Busy(), &BusyDlg::TextShown, this, [&](const QString& t) { shown << t; });
        view.OnStopAll(ListSide::Input);
        QCOMPARE(shown.first(), QStringLiteral("Stopping inputs..."));
        QVERIFY(shown.contains(QStringLiteral("Waiting for 3 Input(s) to stop...")));
        QCOMPARE(shown.last(), QStringLiteral("Waiting for 0 Input(s) to stop..."));
        QVERIFY(!view.Busy().isVisible());
        // After stop-all, every row is unticked and shows stopped, every worker has ended, and
        // each object was last saved as disabled.
        for (int r = 0; r < 3; ++r) {
            QCOMPARE(Row(view.InputList(), r)->checkState(0), Qt::Unchecked);
            QCOMPARE(view.InputImage(r), int(kImageStopped));
            QVERIFY(!factory.inputs[r]->IsRunning());
            QCOMPARE(factory.inputs[r]->saves.back(), false);
        }
    }

    // The commands that work alike on both lists act on their own list only
    // and say so in that list's words.
    void listCommandsKeepToTheirSide()
    {
        // Each case names one side: the busy texts of its start, stop and wait, the text of a
        // single untick (none for inputs), the object names of its context menu actions, and its
        // error log file.
        struct Case {
            ListSide side;
            const char* starting;
            const char* stopping;
            const char* waiting;
            const char* untick; // busy text while one unticked row stops
            const char* toggle; // context menu actions
            const char* errorLog;
            const char* errorFile;
        } cases[] = {
            {ListSide::Input, "Starting inputs...", "Stopping inputs...", "Waiting for 0 Input(s) to stop...",
             nullptr, "inToggleLogging", "inOpenErrorLog", "log/input/i.err"},
            {ListSide::Output, "Starting outputs...", "Stopping outputs...", "Waiting for 0 Output(s) to stop...",
             "Stopping request...", "outToggleLogging", "outOpenErrorLog", "log/output/o.err"},
        };
        for (const Case& c : cases) {
            AppFolder app;
            app.Write("config/out/o.txt", "disabled");
            app.Write("config/in/i.txt", "disabled");
            // The error log file exists, so opening it must succeed with no warning.
            app.Write(c.errorFile, "x");
            m_prompt = RecordingPrompt();
            FakeFactory factory;
            CZELK_IPView view(factory);
            view.OnInitialUpdate();
            // other is the list the commands must not touch.
            const ListSide other = c.side == ListSide::Input ? ListSide::Output : ListSide::Input;
            // Returns the single fake object of a side as an IRowObject, so the run state of
            // either side can be checked alike.
            auto object = [&](ListSide side) -> IRowObject* {
                return side == ListSide::Input ? static_cast<IRowObject*>(factory.inputs[0].get())
                                               : static_cast<IRowObject*>(factory.outputs[0].get());
            };
            QStringList shown;
            connect(&view.Busy(), &BusyDlg::TextShown, this, [&](const QString& t) { shown << t; });

            view.OnStartAll(c.side);
            // Starting one side shows only that side's start text, runs that side's object, and
            // leaves the other side's row unticked and its object stopped.
            QCOMPARE(shown, QStringList{QString::fromLatin1(c.starting)});
            QVERIFY(object(c.side)->IsRunning());
            QCOMPARE(Row(view.List(other), 0)->checkState(0), Qt::Unchecked);
            QVERIFY(!object(other)->IsRunning());

            shown.clear();
            view.OnStopAll(c.side);
            // Stopping shows the side's stop text first and its wait text with 0 left.
            QCOMPARE(shown.first(), QString::fromLatin1(c.stopping));
            QVERIFY(shown.contains(QString::fromLatin1(c.waiting)));
            QCOMPARE(Row(view.List(c.side), 0)->checkState(0), Qt::Unchecked);
            QVERIFY(!object(c.side)->IsRunning());

            // A row unticked on its own.
            Row(view.List(c.side), 0)->setCheckState(0, Qt::Checked);
            shown.clear();
            Row(view.List(c.side), 0)->setCheckState(0, Qt::Unchecked);
            QCOMPARE(shown, c.untick ? QStringList{QString::fromLatin1(c.untick)} : QStringList{});
            QVERIFY(!object(c.side)->IsRunning());

            // The context menu acts on the selected row of its own list.
            view.List(c.side)->setCurrentItem(Row(view.List(c.side), 0));
            // Toggling logging turns this side's column 2 to "On" and leaves the other side's
            // "Off".
            view.findChild<QAction*>(QString::fromLatin1(c.toggle))->trigger();
            QCOMPARE(Row(view.List(c.side), 0)->text(2), QStringLiteral("On"));
            QCOMPARE(Row(view.List(other), 0)->text(2), QStringLiteral("Off"));
            view.findChild<QAction*>(QString::fromLatin1(c.errorLog))->trigger();
            // The prompt records the path it was asked to open, which is the side's error log
            // inside the application folder.
            QCOMPARE(m_prompt.opened, std::vector<std::string>{app / c.errorFile});
            QVERIFY(m_prompt.warnings.empty());
            view.CloseView();
        }
    }

    void closeKeepsTicksAndEnabledFiles()
    {
        AppFolder app;
        app.Write("config/out/o.txt", "enabled");
        app.Write("config/in/i.txt", "enabled");
        FakeFactory factory;
        // Both workers take 300 ms to stop, so the close waits long enough for a second close to
        // come in while the first one waits.
        factory.outputStopDelayMs = 300;
        factory.inputStopDelayMs = 300;
        {
            CMainFrame frame(factory);
            frame.InitialUpdate();
            frame.show();
            CZELK_IPView* view = frame.View();
            QStringList shown;
            connect(&view->Busy(), &BusyDlg::TextShown, this, [&](const QString& t) { shown << t; });
            // A second close while the first waits for the workers does nothing.
            QTimer::singleShot(100, &frame, [&] { frame.close(); });
            QVERIFY(frame.close());
            QCOMPARE(shown.count(QStringLiteral("Stopping inputs...")), 1);
            QCOMPARE(shown.count(QStringLiteral("Stopping outputs...")), 1);
            QVERIFY(view->IsClosing());
            // The close stops the workers but keeps both rows ticked.
            QCOMPARE(Row(view->InputList(), 0)->checkState(0), Qt::Checked);
            QCOMPARE(Row(view->OutputList(), 0)->checkState(0), Qt::Checked);
        }
        QVERIFY(!factory.outputs[0]->IsRunning());
        QVERIFY(!factory.inputs[0]->IsRunning());
        // Both objects were saved once, as enabled. The close never saved them disabled, so the
        // next start runs them again.
        QCOMPARE(factory.outputs[0]->saves, std::vector<bool>{true});
        QCOMPARE(factory.inputs[0]->saves, std::vector<bool>{true});
        const std::string layout = app.Read("config/list_cfg.txt");
        // 13 columns give one index and one width line each, so 26 lines, and the window placement
        // adds 10 more: 36 in all.
        QCOMPARE(std::count(layout.begin(), layout.end(), '\n'), 36L);
        // Once the frame is destroyed, the notifier has no sink, so later posts reach no view.
        QCOMPARE(g_notifier->GetSink(), nullptr);
    }

    void listLayoutRoundTrip()
    {
        AppFolder app;
        FakeFactory factory;
        // Kept for the non-permutation case below, where the output list has no saved widths and
        // must fall back to this width.
        int builtInTiming = 0; // the output list's "Timing" width without a saved layout
        {
            CMainFrame frame(factory);
            frame.InitialUpdate();
            builtInTiming = frame.View()->OutputList()->header()->sectionSize(1);
            frame.setGeometry(40, 50, 700, 450);
            QHeaderView* in = frame.View()->InputList()->header();
            QHeaderView* out = frame.View()->OutputList()->header();
            // moveSection works on visual places and resizeSection on logical columns. Input
            // column 4 goes first and column 1 becomes 77 wide.
            in->moveSection(4, 0);
            in->resizeSection(1, 77);
            out->moveSection(0, 7);
            out->resizeSection(7, 123);
            // SaveListLayout returns whether the file was written. The second frame reads it back.
            QVERIFY(frame.View()->SaveListLayout());
        }
        {
            CMainFrame frame(factory);
            frame.InitialUpdate();
            QHeaderView* in = frame.View()->InputList()->header();
            QHeaderView* out = frame.View()->OutputList()->header();
            // logicalIndex gives the column now at a visual place. Column 4 must be back at place
            // 0, and output column 0 at place 7.
            QCOMPARE(in->logicalIndex(0), 4);
            QCOMPARE(in->sectionSize(1), 77);
            QCOMPARE(out->logicalIndex(7), 0);
            QCOMPARE(out->sectionSize(7), 123);
            QCOMPARE(frame.geometry().size(), QSize(700, 450));
        }
        // An order that is not a permutation: widths apply, the order does not.
        app.Write("config/list_cfg.txt", "0\n90\n0\n91\n2\n92\n3\n93\n4\n94\n");
        {
            CMainFrame frame(factory);
            frame.InitialUpdate();
            QHeaderView* in = frame.View()->InputList()->header();
            QCOMPARE(in->sectionSize(0), 90);
            QCOMPARE(in->sectionSize(4), 94);
            for (int i = 0; i < 5; ++i)
                QCOMPARE(in->logicalIndex(i), i);
            // The file holds input pairs only, so output column 1 keeps the width the list has
            // without a saved layout.
            QCOMPARE(frame.View()->OutputList()->header()->sectionSize(1), builtInTiming);
        }
        // A placement of zero size far off the screen comes back on it.
        std::string text = "0\n160\n1\n50\n2\n30\n3\n70\n4\n100\n";
        for (int i = 0; i < 8; ++i)
            text += std::to_string(i) + "\n80\n";
        // The last ten lines are the placement. Its last four, all 9000, describe a rectangle of
        // zero size far off any screen. The frame must open with a real width inside the screen's
        // available area.
        text += "0\n1\n-1\n-1\n-1\n-1\n9000\n9000\n9000\n9000\n";
        app.Write("config/list_cfg.txt", text);
        {
            CMainFrame frame(factory);
            frame.InitialUpdate();
            const QRect screen = frame.screen()->availableGeometry();
            QVERIFY(frame.geometry().width() > 0);
            QVERIFY(screen.contains(frame.geometry()));
        }
        // A run without real windows saves the columns and writes back the
        // placement it read, whatever its own window's geometry; without a
        // placement read it writes none.
        for (bool placed : {true, false}) {
            std::string columns;
            for (int i = 0; i < 13; ++i)
                columns += std::to_string(i < 5 ? i : i - 5) + "\n70\n";
            app.Write("config/list_cfg.txt", columns + (placed ? "0\n1\n-1\n-1\n-1\n-1\n0\n0\n1000\n1600\n" : ""));
            {
                CMainFrame frame(factory);
                // KeepSavedPlacement is set before InitialUpdate. The 800 by 800 geometry set
                // afterwards must not replace the placement that was read.
                frame.View()->KeepSavedPlacement(true);
                frame.InitialUpdate();
                frame.setGeometry(2, 2, 800, 800);
                frame.View()->InputList()->header()->resizeSection(1, 66);
                QVERIFY(frame.View()->SaveListLayout());
            }
            const std::optional<ListLayout> saved = ReadListLayout(app / "config/list_cfg.txt");
            QVERIFY(saved);
            // The column change still reaches the file, so input column 1 reads back as 66.
            QCOMPARE(saved->inputWidths.at(1), 66);
            QCOMPARE(saved->placement.has_value(), placed);
            if (placed) {
                // The placement read, 0 0 1000 1600 in its last four lines, comes back as top and
                // left 0, bottom 1000 and right 1600.
                QCOMPARE(saved->placement->top, 0);
                QCOMPARE(saved->placement->left, 0);
                QCOMPARE(saved->placement->bottom, 1000);
                QCOMPARE(saved->placement->right, 1600);
            }
        }
    }

    // On a full disk the close keeps the layout of the last close (never an
    // empty or cut file) and says why in the event log.
    void layoutOnAFullDiskKeepsTheLastOne()
    {
        AppFolder app;
        // The event log folder is made first, so the failure can be logged while the config folder
        // is full.
        CAppPath::Instance().MakePath("log/event/");
        FakeFactory factory;
        std::string saved;
        for (int i = 0; i < 13; ++i)
            saved += std::to_string(i < 5 ? i : i - 5) + "\n70\n";
        saved += "0\n1\n-1\n-1\n-1\n-1\n0\n0\n600\n900\n";
        app.Write("config/list_cfg.txt", saved);
        // FullFileSystem makes the config folder report a full disk. Where it cannot, the test is
        // skipped, with the reason given in the skip message.
        FullFileSystem full(app / "config");
        if (!full.Failure().empty())
            QSKIP(("no full file system: " + full.Failure()).c_str());
        {
            CMainFrame frame(factory);
            frame.InitialUpdate();
            frame.View()->InputList()->header()->resizeSection(1, 66);
            frame.View()->CloseView();
        }
        // The earlier file is left exactly as it was, byte for byte, even though this run changed
        // a column.
        QCOMPARE(app.Read("config/list_cfg.txt"), saved);
        // The event line names the file's whole path and the system's text for ENOSPC.
        const std::string line = "\tCONFIG\tCannot write file '" + (app / "config/list_cfg.txt") +
                                 "': No space left on device. The window layout of this run is lost.\n";
        const std::string events = app.Read("log/event/current_event.log");
        QVERIFY2(events.find(line) != std::string::npos, events.c_str());
    }

    void toggleLoggingAndOpenLogs()
    {
        FakeStation station({{"config/out/o.txt", "disabled"}, {"config/in/i.txt", "disabled"}});
        AppFolder& app = station.app;
        FakeFactory& factory = station.factory;
        CZELK_IPView& view = *station.view;
        auto trigger = [&](const char* name) {
            QAction* action = view.findChild<QAction*>(QString::fromLatin1(name));
            QVERIFY2(action, name);
            action->trigger();
        };
        // The commands that act on a row are greyed while none is selected;
        // New is not. Triggered anyway, they do nothing.
        const char* const rowCommands[] = {"inEdit",        "inToggleLogging", "inOpenDataLog",   "inOpenErrorLog",
                                           "outEdit",       "outToggleLogging", "outOpenDataLog", "outOpenErrorLog",
                                           "outPortLog"};
        auto enabled = [&](const char* name) { return view.findChild<QAction*>(QString::fromLatin1(name))->isEnabled(); };
        for (const char* name : rowCommands)
            QVERIFY2(!enabled(name), name);
        QVERIFY(enabled("inNew") && enabled("outNew"));
        // Triggered while greyed, the commands change nothing and warn about nothing.
        trigger("outToggleLogging");
        trigger("inOpenDataLog");
        QCOMPARE(Row(view.OutputList(), 0)->text(2), QStringLiteral("Off"));
        QVERIFY(m_prompt.warnings.empty());

        view.OutputList()->setCurrentItem(Row(view.OutputList(), 0));
        // With only an output row selected, exactly the commands whose names start with 'o' are
        // enabled.
        for (const char* name : rowCommands)
            QVERIFY2(enabled(name) == (name[0] == 'o'), name);
        // Selecting the input row leaves the output selection in place, so now all nine are
        // enabled.
        view.InputList()->setCurrentItem(Row(view.InputList(), 0));
        for (const char* name : rowCommands)
            QVERIFY2(enabled(name), name);
        trigger("outToggleLogging");
        QCOMPARE(Row(view.OutputList(), 0)->text(2), QStringLiteral("On"));
        trigger("inToggleLogging");
        QCOMPARE(Row(view.InputList(), 0)->text(2), QStringLiteral("On"));

        // No data log exists yet. The warning names the current hour as two digits followed by
        // ":00 ...".
        trigger("inOpenDataLog");
        QCOMPARE(m_prompt.warnings.size(), std::size_t(1));
        QVERIFY(QString::fromStdString(m_prompt.warnings[0])
                    .contains(QRegularExpression(
                        R"(^No data log file found for this hour \(\d\d:00 \.\.\.\) !$)")));
        trigger("outOpenErrorLog");
        QVERIFY(QString::fromStdString(m_prompt.warnings.back())
                    .contains(QRegularExpression(R"(^No error log file found for this hour \(\d\d:00 \.\.\.\) !$)")));
        // Once the error file exists, the command opens it instead of warning.
        app.Write("log/output/o.err", "x");
        trigger("outOpenErrorLog");
        QCOMPARE(m_prompt.opened, std::vector<std::string>{app / "log/output/o.err"});
        trigger("outPortLog");
        // The port log command goes to the fake output, which counts how often it was shown.
        QCOMPARE(factory.outputs[0]->portLogShown, 1);
        // Clearing the output selection greys the output commands again, while the input commands
        // still have their row.
        view.OutputList()->clearSelection();
        QVERIFY(!enabled("outPortLog") && !enabled("outEdit"));
        QVERIFY(enabled("inEdit"));
    }

    // The log is there but does not open: the message says why in plain
    // words and gives the whole path; only a missing log gets "not found".
    void logThatDoesNotOpenIsNamed()
    {
        FakeStation station({{"config/in/i.txt", "disabled"}});
        AppFolder& app = station.app;
        CZELK_IPView& view = *station.view;
        view.InputList()->setCurrentItem(Row(view.InputList(), 0));
        // The messages end in the whole path of the log, inside this test's application folder.
        const std::string data = app / "log/input/i.log";
        const std::string error = app / "log/input/i.err";
        const std::string noProgram = "cannot be opened: no program is registered to open log files; open it with a "
                                      "text viewer.\n";
        // Each case writes the log, or makes a folder in its place, sets whether the desktop opens
        // files, and gives the whole warning expected, where an empty string means none.
        struct Case {
            const char* legend;
            LogKind kind;
            const char* file; // written (or made a folder) before the command
            bool folder;
            bool desktopOpens;
            std::string expected; // whole message; "" for none
        } cases[] = {
            {"opens", LogKind::Data, "log/input/i.log", false, true, ""},
            {"no program", LogKind::Data, "log/input/i.log", false, false,
             "The data log of this hour " + noProgram + data},
            {"no program, error log", LogKind::Error, "log/input/i.err", false, false,
             "The error log of this hour " + noProgram + error},
            {"a folder", LogKind::Error, "log/input/i.err", true, true,
             "The error log of this hour cannot be opened: it is not a regular file.\n" + error},
        };
        for (const Case& c : cases) {
            // The log folder is removed before each case, so nothing from an earlier case is left
            // over.
            std::filesystem::remove_all(app.path() / "log");
            if (c.folder)
                std::filesystem::create_directories(app.path() / c.file);
            else
                app.Write(c.file, "x");
            m_prompt = RecordingPrompt();
            m_prompt.desktopOpens = c.desktopOpens;
            view.OnOpenLog(ListSide::Input, c.kind);
            QVERIFY2(c.expected.empty() ? m_prompt.warnings.empty()
                                        : m_prompt.warnings == std::vector<std::string>{c.expected},
                     c.legend);
            // The prompt is asked to open a file in every case except the folder one, even when no
            // program opens it.
            QCOMPARE(m_prompt.opened.size(), std::size_t(c.folder ? 0 : 1));
        }

        // The application's own prompt on a platform without desktop
        // services says the same, whatever the toolkit writes to stderr.
        SetUiPrompt(nullptr);
        app.Write("log/input/i.log", "x");
        view.OnOpenLog(ListSide::Input, LogKind::Data);
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                box = b;
        QVERIFY(box);
        QCOMPARE(box->text(), QString::fromStdString("The data log of this hour " + noProgram + data));
        box->close();
        view.CloseView();
    }

    void logHealthShowsInTheStatusBar()
    {
        AppFolder app;
        FakeFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        auto* pane = frame.findChild<QLabel*>(QStringLiteral("logHealth"));
        QVERIFY(pane);
        // The status pane is hidden while every log writes.
        QVERIFY(!pane->isVisibleTo(&frame));
        // A log writer on a worker thread finds a file unwritable, then writable again.
        std::thread([] { g_logHealth.Report(false, "/nowhere/log/input/x.log"); }).join();
        QTRY_VERIFY(pane->isVisibleTo(&frame));
        QCOMPARE(pane->text(), QStringLiteral("Logs cannot be written: /nowhere/log/input/x.log"));
        // Another folder works all along and fails later: the pane names both
        // while both fail, the one left while it fails.
        std::thread([] { g_logHealth.Report(true, "/nowhere/log/output/y.log"); }).join();
        // y first reports success, then fails with ENOSPC. Its entry carries the system's text for
        // that error, and x keeps its place ahead of it.
        std::thread([] { g_logHealth.Report(false, "/nowhere/log/output/y.log", ENOSPC); }).join();
        QTRY_COMPARE(pane->text(), QStringLiteral("Logs cannot be written: /nowhere/log/input/x.log; "
                                                  "/nowhere/log/output/y.log (No space left on device)"));
        // Another file of the failing one's folder works: the failing file still fails.
        std::thread([] { g_logHealth.Report(true, "/nowhere/log/input/z.log"); }).join();
        QTest::qWait(50);
        QCOMPARE(pane->text(), QStringLiteral("Logs cannot be written: /nowhere/log/input/x.log; "
                                              "/nowhere/log/output/y.log (No space left on device)"));
        std::thread([] { g_logHealth.Report(true, "/nowhere/log/input/x.log"); }).join();
        QTRY_COMPARE(pane->text(),
                     QStringLiteral("Logs cannot be written: /nowhere/log/output/y.log (No space left on device)"));
        // While any log fails, the pane's text is red.
        QCOMPARE(pane->styleSheet(), QStringLiteral("color: #c00000;"));
        std::thread([] { g_logHealth.Report(true, "/nowhere/log/output/y.log"); }).join();
        // When the last failing file writes again, the pane says so, names that file's folder, and
        // drops the red.
        QTRY_COMPARE(pane->text(), QStringLiteral("Logs are written again: /nowhere/log/output/"));
        QCOMPARE(pane->styleSheet(), QString());
    }

    // "Reset Now" and the day change refresh every row's figures: each
    // output keeps the icon of its connection, and only a connected one
    // shows its TA, PTY 31 or spare redirect.
    void counterResetKeepsEachOutputsConnectionIcon()
    {
        // Each case gives the last connection code posted, the TA, PTY and redirect flags, and the
        // icon that must survive a counter reset. Only a connected output shows a flag icon.
        struct Case {
            const char* name;
            int code; // the last connection code the worker posted
            bool ta;
            int pty;
            bool redirected;
            int image;
        } cases[] = {
            {"stopped, TA on", 3, true, 0, false, kImageStopped},
            {"stopped, redirected", 3, false, 0, true, kImageStopped},
            {"unreachable, retrying", 4, false, 0, false, kImageError},
            {"unreachable, TA and PTY 31", 4, true, 31, false, kImageError},
            {"connecting, PTY 31", 0, false, 31, false, kImageConnecting},
            {"connected", 1, false, 0, false, kImageConnected},
            {"connected, TA on", 1, true, 0, false, kImageTa},
            {"connected, PTY 31", 1, false, 31, false, kImagePty},
            {"connected, TA and PTY 31", 1, true, 31, false, kImageTaPty},
            {"connected, redirected", 1, true, 0, true, kImageRedirected},
        };
        constexpr int kCount = int(std::size(cases));
        AppFolder app;
        // Ten outputs with two-digit names, so name order matches the order of the cases.
        for (int i = 0; i < kCount; ++i)
            app.Write("config/out/o" + std::to_string(10 + i) + ".txt", "disabled");
        FakeFactory factory;
        std::time_t now = 1700000000;
        // The view's calendar clock now reads the local now, which the day change below moves on
        // by a day.
        ClockReads(now);
        CZELK_IPView view(factory);
        view.OnInitialUpdate();
        QCOMPARE(int(factory.outputs.size()), kCount);
        const auto expectIcons = [&](const char* after) {
            for (int i = 0; i < kCount; ++i)
                QVERIFY2(view.OutputImage(i) == cases[i].image,
                         qPrintable(QStringLiteral("%1, after %2: image %3")
                                        .arg(QString::fromLatin1(cases[i].name), QString::fromLatin1(after))
                                        .arg(view.OutputImage(i))));
        };
        for (int i = 0; i < kCount; ++i) {
            FakeOutput& out = *factory.outputs[i];
            {
                std::lock_guard lock(out.mutex);
                out.data.taOn = cases[i].ta;
                out.data.pty = cases[i].pty;
                out.data.redirected = cases[i].redirected;
                out.data.outCount = 5;
            }
            // Each output first connects, then reports its case's code. A stopped or failing
            // output has been connected before and must still lose its flag icon.
            PostFromWorker(kWmOutputState, 1, &out);
            PostFromWorker(kWmOutputState, cases[i].code, &out);
        }
        // The posts are handled in order, so once the last output shows its image, the others have
        // theirs too.
        QTRY_COMPARE(view.OutputImage(kCount - 1), cases[kCount - 1].image);
        QTest::qWait(2 * CZELK_IPView::kRowRefreshMs);
        expectIcons("its connection code");

        // After the reset every row shows zero figures and keeps the icon its connection code gave
        // it.
        view.ResetAllCounters(); // "Reset Now"
        QTRY_COMPARE(Row(view.OutputList(), kCount - 1)->text(5), QStringLiteral("[0] 0/0/0"));
        QTest::qWait(2 * CZELK_IPView::kRowRefreshMs);
        expectIcons("Reset Now");

        // The out counts go back to 5, so the day change's reset can be seen in the row text.
        for (int i = 0; i < kCount; ++i) {
            std::lock_guard lock(factory.outputs[i]->mutex);
            factory.outputs[i]->data.outCount = 5;
        }
        g_dailyReset = 1;
        // The first timer call finds the day. The second, a day later, finds a new one and resets
        // the counters, as g_dailyReset is on.
        view.OnDayTimer();
        now += 86400;
        view.OnDayTimer();
        QTRY_COMPARE(Row(view.OutputList(), kCount - 1)->text(5), QStringLiteral("[0] 0/0/0"));
        QTest::qWait(2 * CZELK_IPView::kRowRefreshMs);
        expectIcons("the day change");

        // A failing output that connects again shows its TA at once.
        FakeOutput& failing = *factory.outputs[3];
        PostFromWorker(kWmOutputState, 1, &failing);
        QTRY_COMPARE(view.OutputImage(3), int(kImageTaPty));
        view.CloseView();
    }

    void dayChangeResetsCounters()
    {
        DayChangeWatch watch;
        // Check returns true when it resets. With the reset off, day 15 is not taken on, so
        // turning the reset on later still sees a change from day 14. Once taken on, day 15 brings
        // no second reset.
        watch.Start(14);
        QVERIFY(!watch.Check(15, false)); // reset off: remembered day stays
        QCOMPARE(watch.Day(), 14);
        QVERIFY(watch.Check(15, true)); // turned on later: resets at once
        QVERIFY(!watch.Check(15, true));

        AppFolder app;
        app.Write("config/out/o.txt", "disabled");
        app.Write("config/in/i.txt", "disabled");
        FakeFactory factory;
        std::time_t now = 1700000000;
        ClockReads(now);
        CZELK_IPView view(factory);
        view.OnInitialUpdate();
        {
            std::lock_guard lock(factory.outputs[0]->mutex);
            factory.outputs[0]->data.outCount = 7;
        }
        g_dailyReset = 1;
        view.OnDayTimer();
        now += 86400;
        view.OnDayTimer();
        QTRY_COMPARE(Row(view.InputList(), 0)->text(3), QStringLiteral("0/0/0"));
        QTRY_COMPARE(Row(view.OutputList(), 0)->text(5), QStringLiteral("[0] 0/0/0"));
        // The reset reached the fake object's own figures, not only the row's text.
        QCOMPARE(factory.outputs[0]->RowData().outCount, 0);
    }

    // The once-a-second check says each step of the wall clock in one
    // event line, and nothing while the clock runs on.
    void clockStepIsSaidOnce()
    {
        AppFolder app;
        FakeFactory factory;
        std::time_t now = 1700000000;
        ClockReads(now);
        // Collects each CLOCK_STEP entry of the event log, from its name to the end of its line.
        auto steps = [&] {
            const std::string log = app.Read("log/event/current_event.log");
            std::vector<std::string> lines;
            for (std::size_t at = log.find("CLOCK_STEP"); at != std::string::npos; at = log.find("CLOCK_STEP", at + 1))
                lines.push_back(log.substr(at, log.find('\n', at) - at));
            return lines;
        };
        {
            // The first timer call sets the base. Going back an hour, then forward two, logs one
            // line per step. The call after each step sees the clock running on and logs nothing,
            // so there are two lines.
            CZELK_IPView view(factory);
            view.OnInitialUpdate();
            view.OnDayTimer();
            now -= 3600;
            view.OnDayTimer();
            view.OnDayTimer();
            now += 7200;
            view.OnDayTimer();
            view.OnDayTimer();
        }
        // The log is read once the view's block has ended.
        const std::vector<std::string> lines = steps();
        QCOMPARE(lines.size(), std::size_t(2));
        // The size as measured: the monotonic clock ran on a little between the looks.
        const std::pair<const char*, double> said[] = {{"CLOCK_STEP\tSystem clock stepped back by ", 3600},
                                                       {"CLOCK_STEP\tSystem clock stepped forward by ", 7200}};
        for (std::size_t i = 0; i < 2; ++i) {
            QVERIFY2(lines[i].starts_with(said[i].first), lines[i].c_str());
            const double seconds = std::strtod(lines[i].c_str() + std::strlen(said[i].first), nullptr);
            // The step is measured against a monotonic clock that ran on a little between the
            // calls, so the size given may differ from 3600 or 7200 by under half a second.
            QVERIFY2(std::abs(seconds - said[i].second) < 0.5, lines[i].c_str());
        }
    }

private:
    // init gives SetUiPrompt this member's address. Tests reset it by assignment, so the installed
    // pointer stays valid for the whole test object.
    RecordingPrompt m_prompt;
};

// QTEST_MAIN builds the application object and runs every private slot, calling init before each
// test and cleanup after it. The .moc include is needed because ViewTest, a Q_OBJECT class, is
// declared in this .cpp.
QTEST_MAIN(ViewTest)
#include "test_ui_view.moc"
