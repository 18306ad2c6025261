// The Settings and LI tracking dialogs, on their own and from the main
// frame's menu against the running server's settings, and the list with
// percentage bars.
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "engine/event_log.h"
#include "engine/li_state.h"
#include "engine/output.h"
#include "engine/settings.h"
#include "engine/util/app_path.h"
#include "platform/tick.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trap_receiver.h"
#include "tests/support/unwritable.h"
#include "tests/ui/dialog_prompt.h"
#include "tests/ui/fake_objects.h"
#include "tests/ui/widget_helpers.h"
#include "ui/config_loader.h"
#include "ui/dialogs/encoder_groups.h"
#include "ui/dialogs/li_tracking_dlg.h"
#include "ui/dialogs/settings_dlg.h"
#include "ui/list_ctrl_ex.h"
#include "ui/main_frame.h"
#include "ui/save_failures.h"
#include "ui/zelk_ip_view.h"

namespace {

out_data* Record()
{
    auto* r = new out_data;
    const uint8_t frame[] = {0x00, 0x41, 0x00, 0x03, 0x02, 0x00, 0x00};
    std::copy(std::begin(frame), std::end(frame), r->frame.begin());
    r->length = sizeof frame;
    r->address = 0x41;
    r->creationTick = platform::TickMs();
    return r;
}

} // namespace

class SettingsDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }
    void cleanup()
    {
        ApplyGuiSettings(GuiSettings{});
        ResetLiState();
    }

    void settingsShowFileWithMissingLines()
    {
        AppFolder app;
        DialogPrompt prompt;
        app.Write("config/gui.txt", "1\r\n1\r\n");
        SettingsDlg dlg(nullptr);
        QVERIFY(Child<QCheckBox>(dlg, "showTiming")->isChecked());
        QVERIFY(Child<QCheckBox>(dlg, "dailyReset")->isChecked());
        QCOMPARE(Text(dlg, "maxQueue"), QStringLiteral("0"));
        for (const char* box : {"addrZeroToAll", "keepOriginalAddr", "substZeroAddr", "liTracing", "trapsEnabled"})
            QVERIFY2(!Child<QCheckBox>(dlg, box)->isChecked(), box);
        QCOMPARE(Text(dlg, "ptyBurstRepeat"), QStringLiteral("0"));
        QCOMPARE(Text(dlg, "trapHost1"), QStringLiteral("127.0.0.1"));
        QCOMPARE(Text(dlg, "trapPort1"), QStringLiteral("162"));
        QCOMPARE(Text(dlg, "trapHost2"), QStringLiteral("127.0.0.1"));
        QCOMPARE(Text(dlg, "trapPort2"), QStringLiteral("162"));
        // OK without changes: nothing written, the values as shown.
        Click(dlg, "okButton");
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(app.Read("config/gui.txt"), std::string("1\r\n1\r\n"));
        QCOMPARE(dlg.Values().showTiming, 1);
        // OK after a change: all 13 lines.
        SettingsDlg changed(nullptr);
        SetText(changed, "ptyBurstRepeat", QStringLiteral("3"));
        Click(changed, "okButton");
        QCOMPARE(changed.result(), int(QDialog::Accepted));
        QCOMPARE(app.Read("config/gui.txt"),
                 Join({"1", "1", "0", "0", "0", "0", "0", "3", "127.0.0.1", "162", "0", "127.0.0.1", "162"}));

        // No file: the timing display is off, and the rest as above.
        std::filesystem::remove(app / "config/gui.txt");
        SettingsDlg fresh(nullptr);
        QVERIFY(!Child<QCheckBox>(fresh, "showTiming")->isChecked());
        // A number that is not one is refused, one field at a time; the
        // target fields take no more than the 254 characters a line keeps.
        SetText(fresh, "trapPort1", QStringLiteral("16abc"));
        SetText(fresh, "ptyBurstRepeat", QStringLiteral("x"));
        SetText(fresh, "trapHost2", QString(300, QLatin1Char('h')));
        Click(fresh, "okButton");
        SetText(fresh, "ptyBurstRepeat", QStringLiteral("0"));
        Click(fresh, "okButton");
        QCOMPARE(prompt.warnings, (std::vector<std::string>{"PTY Burst Repetition: enter a number from 0 to 255.",
                                                            "Port: enter a number from 1 to 65535."}));
        QVERIFY(!std::filesystem::exists(app / "config/gui.txt"));
        SetText(fresh, "trapPort1", QStringLiteral("16"));
        // 254 characters are more than a host name has.
        QCOMPARE(Text(fresh, "trapHost2").size(), 254);
        Click(fresh, "okButton");
        QVERIFY(fresh.result() != QDialog::Accepted);
        QVERIFY(prompt.warnings.back().starts_with("Target IP 2: enter an address"));
        // The longest name a resolver takes is stored whole.
        const QString label(63, QLatin1Char('h'));
        const QString longest = label + '.' + label + '.' + label + '.' + QString(61, QLatin1Char('h'));
        SetText(fresh, "trapHost2", longest);
        Click(fresh, "okButton");
        QCOMPARE(fresh.result(), int(QDialog::Accepted));
        QCOMPARE(fresh.Values().trapPort1, 16);
        QCOMPARE(fresh.Values().ptyBurstRepeat, 0);
        QCOMPARE(fresh.Values().trapHost2, longest.toStdString());
        QCOMPARE(longest.size(), 253);
    }

    // A gui.txt that cannot be written (a folder in its place; a read-only
    // folder, as for a service user): said with the file and the reason,
    // the values hold for this run, nothing half-written is left.
    void settingsWriteFailureIsReported()
    {
        for (const bool readOnlyFolder : {false, true}) {
            AppFolder app;
            DialogPrompt prompt;
            UnsavedFiles().Clear();
            app.Write("config/gui.txt", "1\n0\n7\n");
            const std::string path = app / "config/gui.txt";
            std::unique_ptr<ReadOnlyPath> readOnly;
            std::string reason = "Is a directory";
            if (readOnlyFolder) {
                readOnly = std::make_unique<ReadOnlyPath>(app / "config");
                if (!readOnly->Failure().empty())
                    QSKIP(("no read-only folder: " + readOnly->Failure()).c_str());
                reason = ::geteuid() == 0 ? "Read-only file system" : "Permission denied";
            } else {
                std::filesystem::remove(path);
                std::filesystem::create_directory(path);
            }
            SettingsDlg dlg(nullptr);
            const int shown = dlg.Values().maxQueue;
            SetText(dlg, "maxQueue", QStringLiteral("9"));
            Click(dlg, "okButton");
            // The dialog stays open and gives the caller nothing to apply.
            QCOMPARE(dlg.result(), int(QDialog::Rejected));
            QCOMPARE(dlg.Values().maxQueue, shown);
            const std::string said = "Cannot write file '" + path + "': " + reason +
                                     ". The change of the settings is not made.";
            QCOMPARE(prompt.warnings, std::vector<std::string>{said});
            QVERIFY(UnsavedFiles().StatusText().starts_with(said));
            // Nothing half-written is left beside it.
            int entries = 0;
            for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(app / "config"))
                ++entries;
            QCOMPARE(entries, 1);
            readOnly.reset();
            // Written at the next OK: nothing unsaved any more.
            if (readOnlyFolder) {
                SettingsDlg again(nullptr);
                SetText(again, "maxQueue", QStringLiteral("9"));
                Click(again, "okButton");
                QCOMPARE(FileLines(path).at(2), std::string("9"));
                QCOMPARE(UnsavedFiles().StatusText(), std::string());
            }
        }
    }

    void settingsApplyToTheRunningServer()
    {
        AppFolder app;
        CAppPath::Instance().MakePath("log/event/");
        TrapReceiver traps;
        QVERIFY(traps.Start());
        app.Write("config/out/o.txt", "disabled");
        FakeFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        QTreeWidget* outputs = frame.View()->OutputList();
        const int timingWidth = outputs->header()->sectionSize(1);
        outputs->header()->resizeSection(1, 20);
        factory.outputs[0]->data.outCount = 5;

        DialogPrompt prompt;
        prompt.handlers.push_back([&](QDialog& d) {
            Child<QCheckBox>(d, "showTiming")->setChecked(true);
            SetText(d, "maxQueue", QStringLiteral("3"));
            Child<QCheckBox>(d, "trapsEnabled")->setChecked(true);
            SetText(d, "trapPort1", QString::number(traps.Port()));
            SetText(d, "trapHost2", QString());
            SetText(d, "ptyBurstRepeat", QStringLiteral("2"));
            Click(d, "resetNow"); // at once, the dialog stays open
            QCOMPARE(factory.outputs[0]->RowData().outCount, 0);
            Click(d, "okButton");
        });
        frame.findChild<QAction*>(QStringLiteral("actionSettings"))->trigger();
        QCOMPARE(prompt.runs, 1);
        QCOMPARE(app.Read("config/gui.txt"),
                 Join({"1", "0", "3", "0", "0", "0", "0", "2", "127.0.0.1", std::to_string(traps.Port()), "1", "",
                        "162"}));
        QCOMPARE(g_showTiming.load(), 1);
        QCOMPARE(g_ptyBurstRepeat.load(), 2);
        QCOMPARE(outputs->header()->sectionSize(1), timingWidth);

        // The queue limit holds for the next frame queued on a live output.
        COutput output;
        COutputConfig cfg;
        cfg.host = "127.0.0.1";
        cfg.port = 1;
        output.SetConfig(cfg, 0);
        for (int i = 0; i < 4; ++i)
            output.Enqueue(Record(), 0, 0);
        QCOMPARE(output.GetQueueLength(), 3);
        output.FlushQueue();
        // Events send their traps to the new manager at once: the overflow
        // above, and the next one.
        g_eventLog.LogStartStop(0);
        const std::vector<ReceivedTrap> received = traps.WaitForTraps(2);
        QCOMPARE(received.size(), std::size_t(2));
        auto text = [](const ReceivedTrap& t) {
            std::string all;
            for (const auto& b : t.bindings)
                all += b.second + "\n";
            return all;
        };
        QVERIFY(text(received[0]).find("reached queue limit (3)") != std::string::npos);
        QVERIFY(text(received[1]).find("ZELK START") != std::string::npos);

        // Cancel changes nothing.
        frame.findChild<QAction*>(QStringLiteral("actionSettings"))->trigger();
        QCOMPARE(g_maxQueue.load(), 3);
    }

    void liDialogShowsFileAndLiveStates()
    {
        AppFolder app;
        DialogPrompt prompt;
        // 15 lines: rows only.
        std::vector<std::string> lines;
        for (int row = 0; row < kLiRows; ++row) {
            lines.push_back(std::to_string(10 * (row + 1)));
            lines.push_back(row == 0 ? "2a" : "1");
            lines.push_back(row == 0 ? "zz" : "2");
        }
        app.Write("config/li.cfg", Join(lines));
        g_liState.entry[0] = kLiRegional;
        g_liState.entry[1] = 0;
        LI_TrackingDlg dlg;
        dlg.show();
        QCOMPARE(Text(dlg, "psn1"), QStringLiteral("10"));
        QCOMPARE(Text(dlg, "regional1"), QStringLiteral("002a"));
        QCOMPARE(Text(dlg, "national1"), QStringLiteral("ffffffff"));
        QCOMPARE(Text(dlg, "dsRegional"), QStringLiteral("6"));
        QCOMPARE(Text(dlg, "dsNational"), QStringLiteral("1"));
        QCOMPARE(Text(dlg, "dsGroups"), QStringLiteral("PSN_10;PSN_30;PSN_40;PSN_50"));
        for (const char* pi : {"pi1", "pi3", "pi5"})
            QCOMPARE(Text(dlg, pi), QStringLiteral("6302"));
        // The states come with the first tick, a second after opening.
        QCOMPARE(dlg.StateText(0)->text(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(dlg.StateText(0)->text(), QStringLiteral("Regional"), 10000);
        QCOMPARE(dlg.StateText(1)->text(), QStringLiteral("Unknown"));
        QCOMPARE(dlg.StateText(2)->text(), QStringLiteral("National"));
        g_liState.entry[2] = kLiRegional;
        QTRY_COMPARE_WITH_TIMEOUT(dlg.StateText(2)->text(), QStringLiteral("Regional"), 10000);

        SetText(dlg, "pi1", QStringLiteral("06302"));
        SetText(dlg, "pi2", QStringLiteral("2A"));
        SetText(dlg, "psn2", QStringLiteral("12abc"));
        SetText(dlg, "dsGroups", QString());
        // What cannot be stored is refused, one field at a time, and nothing is written.
        const std::string before = app.Read("config/li.cfg");
        Click(dlg, "saveButton");
        SetText(dlg, "national1", QStringLiteral("2"));
        Click(dlg, "saveButton");
        QCOMPARE(prompt.warnings,
                 (std::vector<std::string>{"National (hex), row 1: enter a hexadecimal number from 0 to FFFF.",
                                           "PSN, row 2: enter a number from 0 to 255."}));
        QCOMPARE(app.Read("config/li.cfg"), before);
        SetText(dlg, "psn2", QStringLiteral("12"));
        Click(dlg, "saveButton");
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        lines[3] = "12";
        lines[2] = "2";
        lines.insert(lines.end(), {"6", "1", "", "6302", "2a", "6302", "6302", "6302"});
        QCOMPARE(app.Read("config/li.cfg"), Join(lines));
    }

    // Without a file the dialog shows the table the server runs with (its
    // built-in one at a start without li.cfg), and Save stores just that:
    // read back, it gives the same table.
    void liDialogWithoutFileShowsWhatRuns()
    {
        AppFolder app;
        DialogPrompt prompt;
        for (int row = 0; row < kLiRows; ++row) {
            g_liPsn[row] = 0;
            g_liRegional[row] = 0;
            g_liNational[row] = 0;
            g_nationalPi[row] = 0x6302;
        }
        g_dsRegional = 6;
        g_dsNational = 1;
        g_dsSwitchGroups.Set("PSN_10;PSN_30;PSN_40;PSN_50");
        g_liPsn[4] = 50; // what runs, not what a new table would hold
        LI_TrackingDlg dlg;
        QCOMPARE(Text(dlg, "psn1"), QStringLiteral("0"));
        QCOMPARE(Text(dlg, "psn5"), QStringLiteral("50"));
        QCOMPARE(Text(dlg, "regional1"), QStringLiteral("0000"));
        QCOMPARE(Text(dlg, "national3"), QStringLiteral("0000"));
        QCOMPARE(Text(dlg, "pi1"), QStringLiteral("6302"));
        QCOMPARE(Text(dlg, "dsRegional"), QStringLiteral("6"));
        QCOMPARE(Text(dlg, "dsNational"), QStringLiteral("1"));
        QCOMPARE(Text(dlg, "dsGroups"), QStringLiteral("PSN_10;PSN_30;PSN_40;PSN_50"));
        // Saved unchanged, what runs is what the dialog showed: nothing to write.
        Click(dlg, "saveButton");
        QCOMPARE(prompt.warnings, std::vector<std::string>{});
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(!std::filesystem::exists(app / "config/li.cfg"));
        // Saved with a change, the table that ran is written with it.
        LI_TrackingDlg changed;
        SetText(changed, "dsRegional", QStringLiteral("7"));
        Click(changed, "saveButton");
        QCOMPARE(prompt.warnings, std::vector<std::string>{});
        QCOMPARE(changed.result(), int(QDialog::Accepted));
        QCOMPARE(app.Read("config/li.cfg"), std::string("0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n50\n0\n0\n7\n1\n"
                                                       "PSN_10;PSN_30;PSN_40;PSN_50\n6302\n6302\n6302\n6302\n6302\n"));
        g_liPsn[4] = 7;
        QVERIFY(ReadLiConfig(app / "config/li.cfg"));
        QCOMPARE(g_liPsn[4].load(), 50);
        QCOMPARE(g_dsSwitchGroups.Get(), std::string("PSN_10;PSN_30;PSN_40;PSN_50"));
    }

    void liTrackingFromTheMenu()
    {
        AppFolder app;
        FakeFactory factory;
        CMainFrame frame(factory);
        frame.InitialUpdate();
        app.Write("config/groups.txt", "PSN_10\nPSN_20\n");
        app.Write("config/li.cfg", "0\n1\n2\n0\n1\n2\n0\n1\n2\n0\n1\n2\n0\n1\n2\n6\n1\n\n");
        DialogPrompt prompt;
        prompt.handlers.push_back([&](QDialog& d) {
            SetText(d, "psn1", QStringLiteral("10"));
            SetText(d, "regional1", QStringLiteral("a1"));
            SetText(d, "pi1", QStringLiteral("d3c3"));
            // The picker's list goes into the group edit.
            prompt.handlers.push_back([](QDialog& picker) {
                static_cast<EncoderGroups&>(picker).List()->topLevelItem(1)->setCheckState(0, Qt::Checked);
                Child<QPushButton>(picker, "okButton")->click();
            });
            Click(d, "groupsButton");
            QCOMPARE(Text(d, "dsGroups"), QStringLiteral("PSN_20"));
            Click(d, "saveButton");
        });
        frame.findChild<QAction*>(QStringLiteral("actionLiTracking"))->trigger();
        // Read back into the server's LI table at once.
        QCOMPARE(g_liPsn[0].load(), 10);
        QCOMPARE(g_liRegional[0].load(), 0xa1);
        QCOMPARE(g_nationalPi[0].load(), 0xd3c3);
        QCOMPARE(g_dsSwitchGroups.Get(), std::string("PSN_20"));

        // A file that cannot be written: said, and the table stays as it was.
        std::filesystem::remove(app / "config/li.cfg");
        std::filesystem::create_directory(app / "config/li.cfg");
        prompt.handlers.push_back([&](QDialog& d) {
            // The file cannot be read either: every value is typed.
            for (int row = 1; row <= kLiRows; ++row)
                for (const char* field : {"psn", "regional", "national", "pi"})
                    SetText(d, (field + std::to_string(row)).c_str(), QStringLiteral("99"));
            SetText(d, "dsRegional", QStringLiteral("6"));
            SetText(d, "dsNational", QStringLiteral("1"));
            Click(d, "saveButton");
        });
        frame.findChild<QAction*>(QStringLiteral("actionLiTracking"))->trigger();
        QCOMPARE(prompt.warnings, std::vector<std::string>{"Cannot write file '" + (app / "config/li.cfg") +
                                                           "': Is a directory. The change of the LI tracking table "
                                                           "is not made."});
        QCOMPARE(g_liPsn[0].load(), 10);
    }

    void percentTexts()
    {
        QCOMPARE(CellPercent("45%"), std::optional<int>(45));
        QCOMPARE(CellPercent("45 %"), std::optional<int>(45));
        QCOMPARE(CellPercent("%"), std::optional<int>(0));
        QCOMPARE(CellPercent("45"), std::nullopt);
        QCOMPARE(CellPercent("250%"), std::optional<int>(100));
        QCOMPARE(CellPercent("-5%"), std::optional<int>(0));
        const PercentBarRects r = PercentBarGeometry(QRect(0, 0, 106, 20), 45, 80);
        QCOMPARE(r.bar, QRect(3, 2, 45, 16));
        QCOMPARE(r.remainder, QRect(48, 2, 55, 16));
        QCOMPARE(r.marker, QRect(83, 2, 2, 16));
    }

    void percentBarPixels()
    {
        CListCtrlEx list;
        list.setColumnCount(2);
        list.setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Load")});
        list.header()->setStretchLastSection(false);
        list.header()->resizeSection(0, 80);
        list.header()->resizeSection(1, 106);
        list.resize(260, 120);
        auto* row = new QTreeWidgetItem(&list, QStringList{QStringLiteral("enc"), QStringLiteral("80%")});
        new QTreeWidgetItem(&list, QStringList{QStringLiteral("other"), QStringLiteral("plain")});
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        auto cellPixel = [&](int x) {
            const QRect cell = list.visualItemRect(row);
            const QImage shot = list.viewport()->grab().toImage();
            const int left = list.header()->sectionViewportPosition(1);
            return QColor(shot.pixel(left + x, cell.center().y()));
        };
        PercentBarDelegate* p = list.Painter();
        list.viewport()->grab();
        QCOMPARE(list.Peak(0), 80);
        row->setText(1, QStringLiteral("30%"));
        // Not selected: the bar over 30 % of the inner width, the rest grey, no marker.
        QCOMPARE(cellPixel(3 + 5), p->bar);
        QCOMPARE(cellPixel(3 + 95), p->barRemainder);
        QCOMPARE(cellPixel(3 + 80), p->barRemainder);
        QCOMPARE(list.Peak(0), 80); // the peak stays
        // Selected: grey bar, white remainder, the light-red marker at the peak.
        list.setCurrentItem(row);
        QCOMPARE(cellPixel(3 + 5), p->barRemainder);
        QCOMPARE(cellPixel(3 + 95), p->background);
        QCOMPARE(cellPixel(3 + 80), p->peakMarker);
    }
};

QTEST_MAIN(SettingsDialogsTest)
#include "test_ui_settings_dialogs.moc"
