// What every configuration dialog does for the keyboard and the screen: Tab
// follows the screen from the top left and the first field has the focus;
// a long group list is cut in its field (whole in the tooltip) and no
// dialog opens larger than the screen; masked digit fields take Ctrl+A and
// Tab selects; a disabled masked field looks disabled.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHelpEvent>
#include <QLineEdit>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <QToolTip>
#include <functional>
#include <memory>

#include "engine/output_config.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/dialog_prompt.h"
#include "tests/ui/widget_helpers.h"
#include "ui/dialogs/address_property.h"
#include "ui/dialogs/choose_out_dialog.h"
#include "ui/dialogs/dxa_uecp_address_dlg.h"
#include "ui/dialogs/encoder_groups.h"
#include "ui/dialogs/group_list_label.h"
#include "ui/dialogs/input_main_dlg.h"
#include "ui/dialogs/input_property.h"
#include "ui/dialogs/li_tracking_dlg.h"
#include "ui/dialogs/mask_edit.h"
#include "ui/dialogs/mec_filter_dlg.h"
#include "ui/dialogs/out_notify_dlg.h"
#include "ui/dialogs/output_property.h"
#include "ui/dialogs/psn_tp_dlg.h"
#include "ui/dialogs/settings_dlg.h"
#include "ui/dialogs/special_output_settings.h"
#include "ui/dialogs/utc_options.h"
#include "ui/dlg_resize_helper.h"

namespace {

using Make = std::function<std::unique_ptr<QDialog>()>;

// Builds a dialog of type D with its default constructor, for the cases that need no setup before
// showing.
template <class D>
std::unique_ptr<QDialog> Plain()
{
    return std::make_unique<D>();
}

// The tab-order cases differ by protocol, so the protocol goes into the working copy before the
// dialog is ever shown.
std::unique_ptr<QDialog> InputDialog(const char* protocol)
{
    auto d = std::make_unique<InputMainDlg>();
    d->WorkingCopy().Config().protocol = protocol;
    return d;
}

// The names of the controls Tab reaches, from the one that has the focus
// when the dialog opens, once round.
QStringList TabOrder(QDialog& dialog)
{
    // Focus only exists in an active window. If activation fails, a single marker name comes back,
    // so the comparison fails and the warning shows why.
    dialog.show();
    if (!QTest::qWaitForWindowActive(&dialog))
        return {QStringLiteral("<not active>")};
    QStringList names;
    // The widget focused on opening is both the first name and the stop: the loop ends when Tab
    // brings the focus back to it. It also ends when no widget has the focus, or after 100 names
    // if the cycle never returns to it.
    QWidget* first = QApplication::focusWidget();
    for (QWidget* w = first; w && names.size() < 100;) {
        names << w->objectName();
        QTest::keyClick(w, Qt::Key_Tab);
        w = QApplication::focusWidget();
        if (w == first)
            break;
    }
    // Hidden so that the next dialog of the loop can become the active window.
    dialog.hide();
    return names;
}

// A list of 700 characters: 70 names of nine letters.
std::string LongGroupList()
{
    // Each entry, such as "GROUP_100;", is ten characters: 70 of them make 700. The substr keeps
    // the length at exactly 700 either way.
    std::string list;
    for (int i = 0; i < 70; ++i)
        list += "GROUP_" + std::to_string(100 + i) + ";";
    return list.substr(0, 700);
}

} // namespace

// Each private slot is one test that Qt runs in turn: tab order, group-list fitting, screen
// fitting, masked digit entry and disabled colours.
class DialogHabitsTest : public QObject {
    Q_OBJECT
private slots:
    // The Fusion style is set for the whole run, so focus chains and widget sizes come from one
    // style wherever the test runs.
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void tabFollowsTheScreen()
    {
        AppFolder app;
        // One row per dialog: a label for the warning, a factory giving a fresh dialog, and the
        // expected object names in Tab order.
        const struct {
            const char* name;
            Make make;
            QStringList order;
        } cases[] = {
            // The first name has the focus when the dialog opens. Radio
            // buttons: Tab stops at the checked one of a group, the arrow
            // keys move within it; greyed controls are passed over.
            {"input UECP", [] { return InputDialog("UECP"); },
             {"protocol", "highPriority", "label", "logData", "portId", "tcpInput", "useUdp", "listenPort",
              "inputTimeout", "noAck", "noSendBack", "routeAddress", "useAddressTable", "groupsButton",
              "mirrorPartner", "switchOver", "mainInput", "okButton", "cancelButton"}},
            {"input DXA", [] { return InputDialog("DXA"); },
             {"protocol", "highPriority", "label", "logData", "portId", "tcpInput", "listenPort", "inputTimeout",
              "noSendBack", "routeAddress", "useAddressTable", "groupsButton", "mirrorPartner", "switchOver",
              "mainInput", "okButton", "cancelButton"}},
            {"input XML over MMQ", [] { return InputDialog("XML over MMQ"); },
             {"protocol", "highPriority", "label", "logData", "portId", "queueName", "queueHost", "transactional",
              "testQueue", "okButton", "cancelButton"}},
            {"input QB17", [] { return InputDialog("QB17"); },
             {"protocol", "highPriority", "label", "logData", "portId", "address1", "port1", "address2", "port2",
              "inputNumber", "checkButton", "kindTp", "notifyList", "addButton", "deleteButton", "okButton",
              "cancelButton"}},
            {"input GP I/O", [] { return InputDialog("GP I/O"); },
             {"protocol", "highPriority", "label", "logData", "portId", "address1", "port1", "address2", "port2",
              "inputNumber", "checkButton", "kindTp", "notifyList", "addButton", "deleteButton", "okButton",
              "cancelButton"}},
            {"output", Plain<OutputProperty>,
             {"label", "logData", "groupsButton", "loggingGroupsButton", "address", "site", "encoder",
              "spareAddress", "ds", "tcp", "ip", "com", "port", "speed", "udp", "unidirectional", "frameDelay",
              "readIgnoreAck", "ping", "requestPi", "resetTa", "notifyButton", "mecButton", "utcButton",
              "specialButton", "okButton", "cancelButton"}},
            {"notification", Plain<OutNotifyDlg>,
             {"sendMmq", "transactional", "mmqHost", "mmqName", "checkMmq", "taSend", "taAddress1", "taPort1",
              "taAddress2", "taPort2", "taChannel", "taCheck", "ptySend", "ptyAddress1", "ptyPort1", "ptyAddress2",
              "ptyPort2", "ptyChannel", "ptyCheck", "okButton", "cancelButton"}},
            {"MEC filter", Plain<MEC_FilterDlg>,
             {"mecList", "blockMecs", "okButton", "cancelButton"}},
            {"send UTC", Plain<UTC_Options>,
             {"interval", "includeUtc", "sendAsUecp", "clockAddress", "okButton", "cancelButton"}},
            {"special", Plain<SpecialOutputSettings>,
             {"shortFrame", "substitutePsn", "regionalGroups", "groupsButton", "okButton", "cancelButton"}},
            {"settings", [] { return std::unique_ptr<QDialog>(new SettingsDlg([] {})); },
             {"addrZeroToAll", "keepOriginalAddr", "substZeroAddr", "dailyReset", "resetNow", "liTracing",
              "ptyBurstRepeat", "showTiming", "trapHost1", "trapPort1", "trapHost2", "trapPort2", "trapsEnabled",
              "maxQueue", "okButton", "cancelButton"}},
            {"LI tracking", Plain<LI_TrackingDlg>,
             {"psn1", "pi1", "regional1", "national1", "psn2", "pi2", "regional2", "national2", "psn3", "pi3",
              "regional3", "national3", "psn4", "pi4", "regional4", "national4", "psn5", "pi5", "regional5",
              "national5", "dsRegional", "dsNational", "dsGroups", "groupsButton", "saveButton", "cancelButton"}},
            {"PSN-TP", Plain<PSN_TP_Dlg>,
             {"psnTpList", "okButton", "cancelButton"}},
            {"address table", Plain<DXA_UECP_AddressDlg>,
             {"addressList", "newEntry", "deleteEntry", "decimalDisplay", "okButton", "cancelButton"}},
            {"address entry", Plain<AddressProperty>,
             {"comment", "dxaAddress", "useAddress", "uecpAddress", "site", "encoder", "groupsButton", "okButton",
              "cancelButton"}},
            {"encoder groups", Plain<EncoderGroups>,
             {"groupList", "newGroup", "addButton", "removeButton", "okButton", "cancelButton"}},
            {"output picker", Plain<ChooseOutDialog>,
             {"output", "psn", "tp", "okButton", "cancelButton"}},
            {"input property", Plain<InputProperty>,
             {"label", "protocol", "highPriority", "logData", "tcpInput", "useUdp", "listenPort", "inputTimeout",
              "noAck", "noSendBack", "routeAddress", "useAddressTable", "groupsButton", "mirrorPartner",
              "switchOver", "mainInput", "okButton", "cancelButton"}},
        };
        // Mismatches are collected rather than failing at the first one. Every dialog is checked
        // in one run, and each wrong one prints its actual order.
        QStringList wrong;
        for (const auto& c : cases) {
            // A new dialog per case, destroyed at the end of the iteration, so no focus or
            // visibility carries over.
            const std::unique_ptr<QDialog> dialog = c.make();
            const QStringList order = TabOrder(*dialog);
            if (order != c.order) {
                qWarning("%s: %s", c.name, qPrintable(order.join(QStringLiteral(", "))));
                wrong << QString::fromLatin1(c.name);
            }
        }
        // The failure message names the dialogs whose order differed; their actual orders are in
        // the warnings above.
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
    }

    void longGroupListsFitTheScreen()
    {
        AppFolder app;
        DialogPrompt prompt;
        // The check below ties the test to the 700-character length that LongGroupList promises.
        const std::string list = LongGroupList();
        QCOMPARE(list.size(), std::size_t(700));
        app.Write("config/li.cfg", "10\n1\n2\n30\n1\n2\n40\n1\n2\n50\n1\n2\n0\n0\n0\n6\n1\n" + list +
                                       "\n6302\nd3c3\n6302\n6302\n6302\n");
        // Gives one factory per protocol. The inner lambda holds list by reference, which outlives
        // the cases array, and holds the protocol pointer by value.
        auto input = [&](const char* protocol) {
            return [&list, protocol] {
                auto d = std::make_unique<InputMainDlg>();
                d->WorkingCopy().Config().protocol = protocol;
                d->WorkingCopy().Config().groups = list;
                return std::unique_ptr<QDialog>(std::move(d));
            };
        };
        // Both group fields of the output get the long list before InitDialog is called.
        auto output = [&list] {
            auto d = std::make_unique<OutputProperty>();
            d->Config().groups = list;
            d->Config().loggingGroups = list;
            d->InitDialog();
            return std::unique_ptr<QDialog>(std::move(d));
        };
        const struct {
            const char* name;
            Make make;
            std::vector<const char*> fields;
        } cases[] = {
            {"input UECP", input("UECP"), {"groupList"}},
            {"input DXA", input("DXA"), {"groupList"}},
            {"output", output, {"groups", "loggingGroups"}},
            {"address entry",
             [&list] {
                 // The long list is passed as the entry's groups; the other arguments are ordinary
                 // values.
                 auto d = std::make_unique<AddressProperty>();
                 d->SetData("Regional", "0100", "0083", list, 1);
                 return std::unique_ptr<QDialog>(std::move(d));
             },
             {"groups"}},
            {"special",
             [&list] {
                 auto d = std::make_unique<SpecialOutputSettings>();
                 d->SetData(0, 0, list);
                 return std::unique_ptr<QDialog>(std::move(d));
             },
             {"regionalGroups"}},
            {"LI tracking", Plain<LI_TrackingDlg>, {"dsGroups"}},
            {"input property",
             [&list] {
                 // Same shape as the input dialog, with the groups set in its working copy.
                 auto d = std::make_unique<InputProperty>();
                 d->WorkingCopy().Config().groups = list;
                 return std::unique_ptr<QDialog>(std::move(d));
             },
             {"groupList"}},
        };
        // A 1280x800 screen less a window frame.
        const QRect screen(0, 0, 1280, 800);
        // The room left for a dialog: 1280 - 12 = 1268 wide and 800 - 38 = 762 high.
        const QSize room(1280 - 12, 800 - 38);
        for (const auto& c : cases) {
            // The dialog is shown and its events processed before fitting, so the fit works on a
            // laid-out window.
            const std::unique_ptr<QDialog> d = c.make();
            d->show();
            QApplication::processEvents();
            FitToScreen(d.get(), screen);
            // Both the minimum size hint and the actual size must fit. A dialog merely resized
            // down, with a larger minimum, would fail the first check.
            const QSize least = d->minimumSizeHint();
            qInfo("%s: %dx%d, at least %dx%d", c.name, d->width(), d->height(), least.width(), least.height());
            QVERIFY2(least.width() <= room.width() && least.height() <= room.height(), c.name);
            QVERIFY2(d->width() <= room.width() && d->height() <= room.height(), c.name);
            for (const char* name : c.fields) {
                // Of all children with the name, the last visible one is kept.
                QWidget* field = nullptr; // the shown one: the input dialog has one per page
                for (QWidget* w : d->findChildren<QWidget*>(QString::fromLatin1(name)))
                    if (w->isVisible())
                        field = w;
                QVERIFY2(field && field->isVisible(), name);
                // A group label stores the whole list and shows a shortened text ending in U+2026.
                // A ToolTip help event sent at (2, 2) makes it show its tooltip, which must hold
                // the whole list.
                if (auto* label = qobject_cast<GroupListLabel*>(field)) {
                    // Stored whole, shown cut, whole in the tooltip.
                    QCOMPARE(label->text().toStdString(), list);
                    QVERIFY(label->ShownText().size() < label->text().size());
                    QVERIFY(label->ShownText().endsWith(QChar(0x2026)));
                    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), label->mapToGlobal(QPoint(2, 2)));
                    QApplication::sendEvent(label, &help);
                    QCOMPARE(PlainToolTip(QToolTip::text()), list);
                    QToolTip::hideText();
                } else {
                    // Any other group field must be a line edit. Its text wider than the field
                    // proves the text is cut, and its tooltip must repeat the text.
                    auto* edit = qobject_cast<QLineEdit*>(field);
                    QVERIFY2(edit, name);
                    QVERIFY(edit->width() < edit->fontMetrics().horizontalAdvance(edit->text()));
                    QCOMPARE(PlainToolTip(edit->toolTip()), edit->text().toStdString());
                    QVERIFY(list.rfind(edit->text().toStdString(), 0) == 0); // the list, or its start where the field holds less
                }
            }
        }
    }

    void dialogsOpenWithinTheScreen()
    {
        // The frame fitted into an area: shrunk to it, moved inside.
        const QRect area(0, 0, 1280, 800);
        // Worked cases in a 1280x800 area. A frame at x 1000 of width 400 would end at 1400, so it
        // moves to 1280 - 400 = 880. A frame at y 700 of height 300 moves to 800 - 300 = 500. A
        // negative origin moves to 0. A 2168x900 frame shrinks to the whole area at 0,0.
        const struct {
            QRect frame;
            QRect fitted;
        } rects[] = {
            {{100, 100, 400, 300}, {100, 100, 400, 300}},
            {{-50, -20, 400, 300}, {0, 0, 400, 300}},
            {{1000, 700, 400, 300}, {880, 500, 400, 300}},
            {{10, 10, 2168, 900}, {0, 0, 1280, 800}},
        };
        for (const auto& r : rects)
            QCOMPARE(FitFrameRect(r.frame, area), r.fitted);

        // Once switched on, every dialog that opens is fitted to its screen.
        FitDialogsToScreen();
        // Asked for 5000x4000 with a minimum of only 100x100, so the fit can shrink it. It must
        // end strictly smaller than the available area and lie inside it.
        QDialog big;
        big.setMinimumSize(100, 100);
        big.resize(5000, 4000);
        big.show();
        const QRect available = big.screen()->availableGeometry();
        QVERIFY(big.width() < available.width() && big.height() < available.height());
        QVERIFY(available.contains(big.geometry()));
    }

    void digitFieldsTakeWhatIsTyped()
    {
        // Tab into the queue limit selects it: 0 replaces 500.
        AppFolder app;
        // The third line, 500, is the queue limit that the maxQueue field shows below.
        app.Write("config/gui.txt", "1\n1\n500\n0\n0\n1\n1\n3\n127.0.0.1\n162\n1\n10.0.0.20\n162\n");
        SettingsDlg settings([] {});
        settings.show();
        QVERIFY(QTest::qWaitForWindowActive(&settings));
        auto* queue = Child<CMaskEdit>(settings, "maxQueue");
        QCOMPARE(queue->text(), QStringLiteral("500"));
        // Tabs from field to field until the queue has the focus. Each step must move the focus,
        // so a field that keeps the focus fails the check instead of looping forever.
        while (QApplication::focusWidget() != queue) {
            QWidget* before = QApplication::focusWidget();
            QTest::keyClick(before, Qt::Key_Tab);
            QVERIFY(QApplication::focusWidget() != before);
        }
        // Entering by Tab must select the whole text, which is why the single '0' replaces 500
        // rather than being added to it.
        QCOMPARE(queue->selectedText(), QStringLiteral("500"));
        QTest::keyClick(queue, '0');
        QCOMPARE(queue->text(), QStringLiteral("0"));
        // Ctrl+A does the same after a click put the caret at the end.
        queue->setText(QStringLiteral("123"));
        // end(false) puts the caret after the text with nothing selected, as a click at the end
        // would. Ctrl+A must then select all for the '0' to replace "123".
        queue->end(false);
        QTest::keyClick(queue, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(queue, '0');
        QCOMPARE(queue->text(), QStringLiteral("0"));
    }

    void disabledFieldsLookDisabled()
    {
        AppFolder app;
        DialogPrompt prompt;
        OutputProperty d;
        // InitDialog runs before show. Clicking "serial" must disable the port field.
        d.InitDialog();
        d.show();
        auto* port = Child<CMaskEdit>(d, "port");
        Click(d, "serial");
        QVERIFY(!port->isEnabled());
        // The disabled colour must not be the field's own text colour, and must be the application
        // palette's disabled text colour for that widget.
        const QColor shown = port->palette().color(QPalette::Disabled, QPalette::Text);
        QVERIFY(shown != CMaskEdit::kTextColour);
        QCOMPARE(shown, QApplication::palette(port).color(QPalette::Disabled, QPalette::Text));
        // Back on TCP, the field is enabled again and its active text is the mask edit's own
        // colour.
        Click(d, "tcp");
        QVERIFY(port->isEnabled());
        QCOMPARE(port->palette().color(QPalette::Active, QPalette::Text), CMaskEdit::kTextColour);
    }
};

// QTEST_MAIN supplies main with a QApplication and runs the slots. The moc include is needed
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(DialogHabitsTest)
#include "test_ui_dialog_habits.moc"
