// The main frame around the view: its menus and the context menus with the
// commands whose dialogs are still to come, the status bar panes and the
// window icon.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyleFactory>
#include <QTest>
#include <QTreeWidget>
#include <set>

#include "tests/support/temp_dir.h"
#include "tests/ui/fake_objects.h"
#include "ui/keyboard_locks.h"
#include "ui/main_frame.h"
#include "tests/ui/dialog_prompt.h"
#include "ui/zelk_ip_view.h"

namespace {

QStringList Texts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

QMenu* SubMenu(const QWidget* parent, const QString& title)
{
    const QList<QAction*> actions =
        qobject_cast<const QMenuBar*>(parent) ? parent->actions() : qobject_cast<const QMenu*>(parent)->actions();
    for (QAction* a : actions)
        if (a->menu() && a->text() == title)
            return a->menu();
    return nullptr;
}

} // namespace

class FrameTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    // Every command has its place; the configuration and input commands open
    // their dialogs.
    void menusShowEveryCommand()
    {
        AppFolder app;
        app.Write("config/out/o.txt", "disabled");
        app.Write("config/in/i.txt", "disabled");
        FakeFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        CZELK_IPView* view = frame.View();

        QMenu* config = SubMenu(frame.menuBar(), QStringLiteral("Config"));
        QVERIFY(config);
        QCOMPARE(Texts(config), (QStringList{"Settings", "LI Tracking", "DXA Protocol", "Debug"}));
        QMenu* dxa = SubMenu(config, QStringLiteral("DXA Protocol"));
        QVERIFY(dxa);
        QCOMPARE(Texts(dxa), (QStringList{"PSN-TP Table", "Address Table"}));
        QVERIFY(dxa->menuAction()->isEnabled());
        QVERIFY(!SubMenu(config, QStringLiteral("Debug"))->menuAction()->isEnabled());
        QCOMPARE(Texts(view->ContextMenu(ListSide::Output)),
                 (QStringList{"Edit Output...", "&New Output...", "-", "Logfile...", "-", "Port Log..."}));
        QCOMPARE(Texts(view->ContextMenu(ListSide::Input)),
                 (QStringList{"Edit Input...", "New Input...", "-", "Logfile..."}));

        // The configuration commands open their dialogs.
        DialogPrompt prompt;
        // New Input opens the input dialog (cancelled: no row); Edit Input
        // needs a selected row and is greyed without one.
        QVERIFY(frame.findChild<QAction*>(QStringLiteral("inNew"))->isEnabled());
        QVERIFY(!frame.findChild<QAction*>(QStringLiteral("inEdit"))->isEnabled());
        frame.findChild<QAction*>(QStringLiteral("inEdit"))->trigger();
        QCOMPARE(prompt.runs, 0);
        frame.findChild<QAction*>(QStringLiteral("inNew"))->trigger();
        QCOMPARE(prompt.runs, 1);
        QCOMPARE(view->InputList()->topLevelItemCount(), 1);
        prompt.runs = 0;
        const struct {
            const char* action;
            const char* text;
            const char* dialog;
        } editors[] = {
            {"actionSettings", "Settings", "settingsDlg"},
            {"actionLiTracking", "LI Tracking", "liTrackingDlg"},
            {"actionPsnTpTable", "PSN-TP Table", "psnTpTable"},
            {"actionAddressTable", "Address Table", "addressTable"},
        };
        for (const auto& e : editors) {
            auto* action = frame.findChild<QAction*>(QString::fromLatin1(e.action));
            QVERIFY2(action && action->isEnabled(), e.action);
            QCOMPARE(action->text(), QString::fromLatin1(e.text));
            QString opened;
            prompt.handlers.push_back([&](QDialog& d) { opened = d.objectName(); });
            action->trigger();
            QCOMPARE(opened, QString::fromLatin1(e.dialog));
        }
        // Edit is what a double click runs; the fake input names no file,
        // so no dialog opens.
        int edits = 0;
        connect(frame.findChild<QAction*>(QStringLiteral("inEdit")), &QAction::triggered, this, [&] { ++edits; });
        const int runs = prompt.runs;
        QTreeWidgetItem* row = view->InputList()->topLevelItem(0);
        row->setSelected(true);
        emit view->InputList()->itemDoubleClicked(row, 1);
        QCOMPARE(edits, 1);
        QCOMPARE(row->checkState(0), Qt::Unchecked);
        QCOMPARE(prompt.runs, runs); // the fake input names no file
    }

    // "Ready" is a pane of its own: menu help hides it, and it is back as soon
    // as the help is cleared, however often.
    void readyReturnsAfterMenuHelp()
    {
        AppFolder app;
        FakeFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        auto* ready = frame.statusBar()->findChild<QLabel*>(QStringLiteral("readyPane"));
        QVERIFY(ready);
        QCOMPARE(ready->text(), QStringLiteral("Ready"));
        QVERIFY(ready->isVisible());
        for (int round = 0; round < 2; ++round) {
            QStatusTipEvent help(QStringLiteral("Starts every input"));
            QApplication::sendEvent(&frame, &help);
            QCOMPARE(frame.statusBar()->currentMessage(), QStringLiteral("Starts every input"));
            QVERIFY(!ready->isVisible());
            QStatusTipEvent cleared{QString()};
            QApplication::sendEvent(&frame, &cleared);
            QVERIFY(frame.statusBar()->currentMessage().isEmpty());
            QVERIFY(ready->isVisible());
        }
        // A real walk through a menu: its entries have no help text of their own.
        QMenu* action = SubMenu(frame.menuBar(), QStringLiteral("Action"));
        action->popup(frame.mapToGlobal(QPoint(10, 10)));
        QVERIFY(QTest::qWaitForWindowExposed(action));
        action->setActiveAction(action->actions().first());
        action->hide();
        QVERIFY(ready->isVisible());
    }

    // CAP, NUM and SCRL follow the lock keys only where the platform tells
    // them; offscreen it does not, and they stay greyed.
    void lockPanesWithoutPlatformSupport()
    {
        AppFolder app;
        FakeFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        frame.show();
        QVERIFY(!KeyboardLocks().Available());
        QVERIFY(!KeyboardLocks().Read().has_value());
        QStringList panes;
        for (QLabel* label : frame.statusBar()->findChildren<QLabel*>())
            if (label->objectName().endsWith(QStringLiteral("Pane")) && label->objectName() != "readyPane")
                panes << label->text();
        QCOMPARE(panes, (QStringList{"CAP", "NUM", "SCRL"}));
        QTest::qWait(300);
        for (const char* name : {"capPane", "numPane", "scrlPane"})
            QVERIFY(!frame.statusBar()->findChild<QLabel*>(QString::fromLatin1(name))->isEnabled());
    }

    void windowHasAnIcon()
    {
        AppFolder app;
        FakeFactory factory;
        CMainFrame frame(factory);
        QVERIFY(!frame.windowIcon().isNull());
        for (int size : {16, 32}) {
            const QImage image = frame.windowIcon().pixmap(size, size).toImage();
            QCOMPARE(image.size(), QSize(size, size));
            std::set<QRgb> colours;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    if (qAlpha(image.pixel(x, y)) == 255)
                        colours.insert(image.pixel(x, y));
            // A picture, not a blank or a single colour.
            QVERIFY(colours.size() >= 3);
        }
    }
};

QTEST_MAIN(FrameTest)
#include "test_ui_frame.moc"
