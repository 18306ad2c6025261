// The main frame around the view: the status bar panes and the window icon.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyleFactory>
#include <QTest>
#include <set>

#include "tests/support/temp_dir.h"
#include "tests/ui/fake_objects.h"
#include "ui/keyboard_locks.h"
#include "ui/main_frame.h"

namespace {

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
