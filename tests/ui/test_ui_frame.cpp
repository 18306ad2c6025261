// The main frame around the view: the window icon.
#include <QApplication>
#include <QStyleFactory>
#include <QTest>
#include <set>

#include "tests/support/temp_dir.h"
#include "tests/ui/fake_objects.h"
#include "ui/main_frame.h"

class FrameTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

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
