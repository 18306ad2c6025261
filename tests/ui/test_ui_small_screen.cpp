// Every dialog on a screen of 800x600: opened where the desktop puts it (in
// the middle of the screen) and then switched through its protocols and
// connection kinds, its frame and every button it shows stay on the screen
// (or in the view of pages that scroll).
// This program runs on an offscreen screen of that size of its own.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHelpEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStyleFactory>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "tests/support/temp_dir.h"
#include "tests/ui/dialog_prompt.h"
#include "tests/ui/widget_helpers.h"
#include "ui/about_dlg.h"
#include "ui/dialogs/address_property.h"
#include "ui/dialogs/choose_out_dialog.h"
#include "ui/dialogs/dxa_uecp_address_dlg.h"
#include "ui/dialogs/encoder_groups.h"
#include "ui/dialogs/input_main_dlg.h"
#include "ui/dialogs/input_property.h"
#include "ui/dialogs/li_tracking_dlg.h"
#include "ui/dialogs/mec_filter_dlg.h"
#include "ui/dialogs/out_notify_dlg.h"
#include "ui/dialogs/output_property.h"
#include "ui/dialogs/psn_tp_dlg.h"
#include "ui/dialogs/settings_dlg.h"
#include "ui/dialogs/special_output_settings.h"
#include "ui/dialogs/utc_options.h"
#include "ui/dlg_resize_helper.h"
#include "ui/engine_factory.h"
#include "ui/main_frame.h"
#include "ui/port_log.h"
#include "ui/zelk_ip_view.h"

namespace {

// The groups of a station with many of them: longer than any field shows.
std::string LongGroupList()
{
    // Seventy entries from GROUP_100; to GROUP_169;, ten characters each, make a 700-character
    // list that keeps its trailing semicolon.
    std::string list;
    for (int i = 0; i < 70; ++i)
        list += "GROUP_" + std::to_string(100 + i) + ";";
    return list;
}

// What lies off the screen: "" when the frame and every shown button are on it.
QString OffScreen(QDialog& d, const QString& step)
{
    // Pending events are handled first so that moves, resizes and relayouts from the last step are
    // reflected in the geometry read below.
    QApplication::processEvents();
    const QRect screen = d.screen()->availableGeometry();
    // The whole frame, title bar and borders included, must lie in the available area; a frame
    // fault is reported alone and the buttons are then not checked.
    if (!screen.contains(d.frameGeometry()))
        return QStringLiteral("%1: frame %2,%3 %4x%5")
            .arg(step)
            .arg(d.frameGeometry().x())
            .arg(d.frameGeometry().y())
            .arg(d.frameGeometry().width())
            .arg(d.frameGeometry().height());
    // Maps the widget's top-left corner to global coordinates and tests its full rectangle, so a
    // button cut off by the screen edge counts as off the screen.
    auto onScreen = [&screen](const QWidget* w) {
        return screen.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
    };
    for (QAbstractButton* button : d.findChildren<QAbstractButton*>()) {
        // Hidden buttons are skipped, so after a step that hides part of the dialog only the
        // buttons still shown are checked.
        if (!button->isVisible())
            continue;
        // A button in pages that scroll is reached by scrolling: their view is on the screen.
        const QWidget* shown = button;
        // The walk stops at the dialog and overwrites shown at each scroll area it meets, so with
        // nested scroll areas the outermost one's viewport is tested.
        for (QWidget* w = button->parentWidget(); w && w != &d; w = w->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(w))
                shown = area->viewport();
        // Only the first button found off the screen is named for each step.
        if (!onScreen(shown))
            return QStringLiteral("%1: button %2").arg(step, button->text());
    }
    return {};
}

// Shows the dialog in the middle of the screen, as the desktop places it
// over the main window, then takes each step; what went off the screen.
QStringList Drive(QDialog& d, const std::vector<std::pair<QString, std::function<void()>>>& steps)
{
    // The dialog is shown and exposed before its frame size is read, so the size used for centring
    // includes the window's decorations.
    d.show();
    if (!QTest::qWaitForWindowExposed(&d))
        return {QStringLiteral("not shown")};
    const QRect screen = d.screen()->availableGeometry();
    const QSize frame = d.frameGeometry().size();
    // Centres the frame and clamps each offset at zero: on the 800x600 screen a 500x400 frame goes
    // to 150,100, while a 900-wide frame goes to x 0 and is then reported as off the screen.
    d.move(screen.left() + std::max(0, (screen.width() - frame.width()) / 2),
           screen.top() + std::max(0, (screen.height() - frame.height()) / 2));
    // Faults from the opening and from every step are all gathered rather than stopping at the
    // first, so one run lists each position that fails.
    QStringList faults;
    if (QString f = OffScreen(d, QStringLiteral("open")); !f.isEmpty())
        faults << f;
    for (const auto& [name, step] : steps) {
        // Steps are not undone between checks, so each starts from the state the one before it
        // left.
        step();
        if (QString f = OffScreen(d, name); !f.isEmpty())
            faults << f;
    }
    d.hide();
    return faults;
}

// Every protocol of the combo in turn, then back to the first.
std::vector<std::pair<QString, std::function<void()>>> EachProtocol(QDialog& d)
{
    std::vector<std::pair<QString, std::function<void()>>> steps;
    auto* combo = Child<QComboBox>(d, "protocol");
    // Runs count + 1 times and wraps with the modulo, so three protocols give indices 0, 1, 2, 0
    // and the dialog is checked once more after coming back to its first protocol.
    for (int i = 0; i <= combo->count(); ++i) {
        const int index = i % combo->count();
        // The lambda captures the combo pointer and the index by value because the steps run after
        // this function returns; each step is named by its item text, so a fault names its
        // protocol.
        steps.emplace_back(combo->itemText(index), [combo, index] { combo->setCurrentIndex(index); });
    }
    return steps;
}

} // namespace

class SmallScreenTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A fixed style keeps widget sizes the same on every host, so the geometry checks do not
        // depend on the platform's default style.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // Confirms that the screen file written by main took effect; otherwise every check below
        // would measure against some other screen.
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 800, 600));
        FitDialogsToScreen();
    }

    void inputDialogsFollowTheirProtocol()
    {
        AppFolder app;
        DialogPrompt prompt;
        // Each protocol is set as the starting one before the dialog is shown, so the opening
        // layout is checked for each of them before EachProtocol cycles through all from there.
        const char* const protocols[] = {"UECP", "XML over MMQ", "GP I/O", "QB17", "DXA", "DXA_EWS"};
        for (const char* protocol : protocols) {
            // A new dialog for each protocol, so no layout is carried over from the previous one.
            InputMainDlg d;
            d.WorkingCopy().Config().protocol = protocol;
            // The long list gives any field that shows groups more text than it can fit.
            d.WorkingCopy().Config().groups = LongGroupList();
            const QStringList faults = Drive(d, EachProtocol(d));
            QVERIFY2(faults.isEmpty(), qPrintable(QString::fromLatin1(protocol) + ": " + faults.join("; ")));
        }
        // The property dialog is checked only with these three starting protocols.
        for (const char* protocol : {"UECP", "XML over MMQ", "GP I/O"}) {
            InputProperty d;
            d.WorkingCopy().Config().protocol = protocol;
            d.WorkingCopy().Config().groups = LongGroupList();
            const QStringList faults = Drive(d, EachProtocol(d));
            QVERIFY2(faults.isEmpty(), qPrintable(QString::fromLatin1(protocol) + ": " + faults.join("; ")));
        }
    }

    void outputDialogFollowsItsConnection()
    {
        AppFolder app;
        DialogPrompt prompt;
        OutputProperty d;
        d.Config().groups = LongGroupList();
        d.Config().loggingGroups = LongGroupList();
        // The configuration is filled in first and InitDialog called after it, the same order
        // groupListToolTipsWrap uses.
        d.InitDialog();
        // Each connection kind is clicked in turn, and the dialog is checked after each click.
        const QStringList faults = Drive(d, {{"serial", [&] { Click(d, "serial"); }},
                                             {"tcp", [&] { Click(d, "tcp"); }},
                                             {"udp", [&] { Click(d, "udp"); }}});
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
    }

    // The whole of a long group list shows in its tooltip, in lines that
    // stay on the screen.
    void groupListToolTipsWrap()
    {
        AppFolder app;
        DialogPrompt prompt;
        const std::string list = LongGroupList();
        OutputProperty output;
        output.Config().groups = list;
        output.InitDialog();
        SpecialOutputSettings special;
        special.SetData(0, 0, list);
        const std::pair<QDialog*, const char*> fields[] = {{&output, "groups"}, {&special, "regionalGroups"}};
        for (const auto& [dialog, name] : fields) {
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            QWidget* field = Child<QWidget>(*dialog, name);
            // A point two pixels inside the field's top-right corner; the help event carries it
            // both in field coordinates and mapped to the screen.
            const QPoint at(field->width() - 2, 2);
            QHelpEvent help(QEvent::ToolTip, at, field->mapToGlobal(at));
            // sendEvent delivers the help event synchronously, in the way hovering the mouse over
            // the field would trigger it.
            QApplication::sendEvent(field, &help);
            // QTRY_VERIFY keeps processing events until the tooltip is visible or its timeout
            // passes.
            QTRY_VERIFY(QToolTip::isVisible());
            QCOMPARE(PlainToolTip(QToolTip::text()), list);
            QWidget* tip = nullptr;
            // The tooltip window is found by the object name Qt gives its tooltip label; if
            // several match, the last visible one is kept.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible())
                    tip = w;
            QVERIFY(tip);
            QVERIFY2(dialog->screen()->availableGeometry().contains(tip->geometry()), name);
            // Being taller than three text lines shows that the 700-character list was wrapped
            // rather than drawn as one long line.
            QVERIFY2(tip->height() > 3 * tip->fontMetrics().height(), name);
            // The tooltip is hidden before the next dialog, so the search above cannot find this
            // one again.
            QToolTip::hideText();
            dialog->hide();
        }
    }

    void otherDialogsFit()
    {
        AppFolder app;
        DialogPrompt prompt;
        using Make = std::function<std::unique_ptr<QDialog>()>;
        // Factories build each dialog inside the loop, so only one exists at a time and each is
        // destroyed when its iteration ends.
        const std::pair<const char*, Make> dialogs[] = {
            {"notification", [] { return std::make_unique<OutNotifyDlg>(); }},
            {"MEC filter", [] { return std::make_unique<MEC_FilterDlg>(); }},
            {"send UTC", [] { return std::make_unique<UTC_Options>(); }},
            {"special",
             [] {
                 auto d = std::make_unique<SpecialOutputSettings>();
                 d->SetData(0, 0, LongGroupList());
                 return d;
             }},
            {"settings", [] { return std::make_unique<SettingsDlg>([] {}); }},
            {"LI tracking", [] { return std::make_unique<LI_TrackingDlg>(); }},
            {"PSN-TP", [] { return std::make_unique<PSN_TP_Dlg>(); }},
            {"address table", [] { return std::make_unique<DXA_UECP_AddressDlg>(); }},
            {"address entry",
             [] {
                 auto d = std::make_unique<AddressProperty>();
                 d->SetData("Regional", "0100", "0083", LongGroupList(), 1);
                 return d;
             }},
            {"encoder groups", [] { return std::make_unique<EncoderGroups>(); }},
            {"output picker", [] { return std::make_unique<ChooseOutDialog>(); }},
            {"about", [] { return std::make_unique<CAboutDlg>(); }},
            {"port log", [] { return std::make_unique<PortLog>(); }},
        };
        QStringList faults;
        for (const auto& [name, make] : dialogs) {
            const std::unique_ptr<QDialog> d = make();
            // With no steps only the opening position of each dialog is checked, and each fault is
            // prefixed with the dialog's name.
            for (const QString& f : Drive(*d, {}))
                faults << QString::fromLatin1(name) + ": " + f;
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
    }

    // The first start (no saved layout) opens the main window inside the
    // screen, not at the width of its form.
    void mainWindowFitsOnFirstStart()
    {
        AppFolder app;
        EngineObjectFactory factory;
        CMainFrame frame(factory);
        // InitialUpdate is called before show, so the window is checked as it first opens after
        // its setup.
        frame.InitialUpdate();
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        const QRect screen = frame.screen()->availableGeometry();
        const QRect shown = frame.frameGeometry();
        QVERIFY2(screen.contains(shown), qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                                         .arg(shown.x())
                                                         .arg(shown.y())
                                                         .arg(shown.width())
                                                         .arg(shown.height())));
        // Both lists stay within the window.
        for (QTreeWidget* list : {frame.View()->InputList(), frame.View()->OutputList()})
            QVERIFY(frame.rect().contains(QRect(list->mapTo(&frame, QPoint(0, 0)), list->size())));
        frame.hide();
    }
};

int main(int argc, char** argv)
{
    // The offscreen platform with one screen of 800x600.
    const std::string config =
        (std::filesystem::temp_directory_path() / ("zelk_small_screen_" + std::to_string(::getpid()) + ".json"))
            .string();
    // The file name carries the process id so that parallel runs do not overwrite each other's
    // file; the temporary stream is flushed and closed at the end of this statement, before the
    // variable below is set.
    std::ofstream(config) << R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 800, "height": 600,)"
                             R"( "logicalDpiX": 96, "logicalDpiY": 96}]})";
    // Set before QApplication is constructed, because the platform plugin and its configuration
    // file are read when the application starts.
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(config));
    // Declared outside the block so that the result survives the application's destruction at the
    // closing brace.
    int result;
    {
        QApplication app(argc, argv);
        // The file can go as soon as the application exists, since the platform has already read
        // it by then.
        std::filesystem::remove(config);
        SmallScreenTest test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
    return result;
}

#include "test_ui_small_screen.moc"
