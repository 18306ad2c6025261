// Renders each configuration dialog on the offscreen platform into PNG files,
// over a sample application folder, for the documentation.
// Usage: dialog_shots OUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>
#include <fstream>

#include "engine/li_state.h"
#include "engine/util/app_path.h"
#include "engine/input.h"
#include "engine/output.h"
#include "engine/output_config.h"
#include "ui/dialogs/address_property.h"
#include "ui/dialogs/choose_out_dialog.h"
#include "ui/dialogs/input_main_dlg.h"
#include "ui/dialogs/input_property.h"
#include "ui/dialogs/dxa_uecp_address_dlg.h"
#include "ui/dialogs/encoder_groups.h"
#include "ui/dialogs/li_tracking_dlg.h"
#include "ui/dialogs/mec_filter_dlg.h"
#include "ui/dialogs/out_notify_dlg.h"
#include "ui/dialogs/output_property.h"
#include "ui/dialogs/psn_tp_dlg.h"
#include "ui/dialogs/settings_dlg.h"
#include "ui/dialogs/special_output_settings.h"
#include "ui/dialogs/utc_options.h"
#include "ui/list_ctrl_ex.h"

namespace {

// Writes content to folder/relative and replaces any earlier file. The temporary stream closes at
// the end of the statement, so the file is complete before any dialog built afterwards reads it.
void Write(const QString& folder, const char* relative, const std::string& content)
{
    std::ofstream(QDir(folder).filePath(QString::fromLatin1(relative)).toStdString()) << content;
}

// Fits the shown widget to its size hint, then lets pending events run so layout and painting are
// done before grab renders it. It prints whether the PNG was saved and hides the widget again, so
// each shot starts from a hidden widget.
bool Shoot(QWidget& widget, const QString& path)
{
    widget.show();
    widget.adjustSize();
    QApplication::processEvents();
    const bool saved = widget.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "cannot write", qPrintable(path));
    widget.hide();
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    // QApplication takes argc by reference and removes the options Qt recognises, so the count
    // checked below counts only this program's own arguments.
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: dialog_shots OUT_FOLDER\n");
        return 2;
    }
    // The folder is made absolute, so each PNG path, built by appending a file name, does not
    // depend on the working directory.
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The temporary folder and all the sample files in it are removed when folder is destroyed at
    // the end of main.
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir(folder.path()).mkpath(QStringLiteral("config/out")))
        return 1;
    // The base directory is set before the first dialog is constructed, so dialogs that resolve
    // files through CAppPath find the sample files written here.
    CAppPath::Instance().SetBaseDir(folder.path().toStdString());
    Write(folder.path(), "config/groups.txt", "PSN_10\nPSN_30\nPSN_40\nPSN_50\nNAT\nXML_File\n");
    Write(folder.path(), "config/dxa_uecp.txt",
          "\"0\",\"Studio A\",\"1234\",\"Addr.\",\"0041\",\"001\",\"01\",\"\"\n"
          "\"0\",\"Regional north\",\"0100\",\"Group\",\"0083\",\"002\",\"03\",\"PSN_10;PSN_30\"\n"
          "\"0\",\"Traffic\",\"0200\",\"Addr.\",\"0105\",\"004\",\"05\",\"\"\n");
    // The file gets one line per PSN, kPsnCount lines in all, with "1" on every tenth line. For
    // example, PSN 0, 10 and 20 get "1" and PSN 1 gets "0".
    std::string tp;
    for (int psn = 0; psn < kPsnCount; ++psn)
        tp += psn % 10 == 0 ? "1\n" : "0\n";
    Write(folder.path(), "config/psn_tp.txt", tp);
    Write(folder.path(), "config/gui.txt", "1\n1\n500\n0\n0\n1\n1\n3\n127.0.0.1\n162\n1\n10.0.0.20\n162\n");
    Write(folder.path(), "config/li.cfg",
          "10\n1\n2\n30\n1\n2\n40\n1\n2\n50\n1\n2\n0\n0\n0\n6\n1\nPSN_10;PSN_30;PSN_40;PSN_50\n"
          "6302\nd3c3\n6302\n6302\n6302\n");
    // Each shot is ANDed into ok, so every dialog is still shot after a failure, and main returns
    // 1 if any save failed.
    bool ok = true;

    SettingsDlg settings(nullptr);
    ok &= Shoot(settings, out + QStringLiteral("/dialog-settings.png"));

    g_liState.entry[1] = kLiRegional;
    LI_TrackingDlg li;
    // OnTimer is called once by hand, so the dialog already shows the regional entry set just
    // above when it is grabbed.
    li.OnTimer();
    ok &= Shoot(li, out + QStringLiteral("/dialog-li-tracking.png"));

    DXA_UECP_AddressDlg table;
    // Row 1 is the second line of dxa_uecp.txt, the "Regional north" group entry, and the address
    // entry dialog below is filled with the same values.
    table.List()->setCurrentItem(table.List()->topLevelItem(1));
    ok &= Shoot(table, out + QStringLiteral("/dialog-address-table.png"));

    AddressProperty entry;
    entry.SetData("Regional north", "0100", "0083", "PSN_10;PSN_30", 1);
    ok &= Shoot(entry, out + QStringLiteral("/dialog-address-entry.png"));

    EncoderGroups groups;
    groups.SetSelection("PSN_10;PSN_30");
    groups.LoadGroups();
    ok &= Shoot(groups, out + QStringLiteral("/dialog-encoder-groups.png"));

    PSN_TP_Dlg psnTp;
    ok &= Shoot(psnTp, out + QStringLiteral("/dialog-psn-tp.png"));

    // The input dialog's pages, over a main/backup pair and two outputs.
    auto inputFile = [](const std::string& label, const std::string& protocol, const std::string& port,
                        const std::string& partner, const std::string& isMain, const std::string& notify) {
        // Each value sits on its own line in a fixed order. The flag after the second address is
        // "1" only when notify has no '/'. For example, the QB17 list "…,31/0;…" gives "0", while
        // an empty list or the GP I/O list gives "1". The two pair files name each other's stem as
        // partner.
        const std::vector<std::string> lines = {
            label, "", protocol, port, "ta_events", "0", "10.0.0.30", "3", notify, "0", "49154", "49153",
            "10.0.0.31", notify.find('/') == std::string::npos ? "1" : "0", "1", "0", "PSN_10;PSN_30", "0", "30", "1", "COM1", "9600", "10.0.0.40", "0.0.0.0",
            "6668", "6669", "4", "1", partner, "10", isMain, "5", "0", "0", "0"};
        std::string text;
        for (const std::string& l : lines)
            text += l + "\n";
        return text;
    };
    // config/in is made only here. The dialogs shot above run without any input files.
    QDir(folder.path()).mkpath(QStringLiteral("config/in"));
    Write(folder.path(), "config/in/1700000001.txt", inputFile("Studio A", "UECP", "8000", "1700000002", "1", ""));
    Write(folder.path(), "config/in/1700000002.txt", inputFile("Studio A backup", "UECP", "8001", "1700000001", "0", ""));
    Write(folder.path(), "config/in/1700000003.txt", inputFile("Traffic", "DXA", "7000", "", "1", ""));
    Write(folder.path(), "config/in/1700000004.txt", inputFile("TA queue", "XML over MMQ", "0", "", "1", ""));
    Write(folder.path(), "config/in/1700000005.txt",
          inputFile("Studio TA switch", "GP I/O", "0", "", "1", "10.0.0.5:0080,3,1;COM2,3,0;"));
    Write(folder.path(), "config/in/1700000006.txt",
          inputFile("Alarm contact", "QB17", "0", "", "1", "10.0.0.5:0080,3,31/0;COM2,3,30/0;"));
    // The global slots hold the addresses of these locals. They are set back to null further down,
    // once the input dialogs and the output picker have been shot.
    CInput pairA, pairB;
    pairA.Load("1700000001");
    pairB.Load("1700000002");
    g_inputs[0].store(&pairA);
    g_inputs[1].store(&pairB);
    COutputConfig berlin, spare;
    berlin.host = "10.0.0.5";
    berlin.port = 80;
    berlin.label = "Berlin 87.9";
    spare.medium = 0;
    spare.comPort = "COM2";
    spare.label = "Spare encoder";
    COutput out1, out2;
    out1.SetConfig(berlin, 0);
    out2.SetConfig(spare, 1);
    g_outputs[0].store(&out1);
    g_outputs[1].store(&out2);
    // Each entry maps an input file stem to the suffix of its PNG. For example, {"1700000003",
    // "dxa"} gives dialog-input-dxa.png.
    const std::pair<const char*, const char*> pages[] = {
        {"1700000001", "uecp"}, {"1700000003", "dxa"}, {"1700000004", "mmq"},
        {"1700000005", "gp-io"}, {"1700000006", "qb17"},
    };
    for (const auto& [stem, name] : pages) {
        // A new dialog is built for each page and destroyed at the end of each pass. LoadInput
        // runs before InitDialog on every pass.
        InputMainDlg input;
        input.LoadInput(stem);
        input.InitDialog();
        ok &= Shoot(input, out + QStringLiteral("/dialog-input-%1.png").arg(QString::fromLatin1(name)));
    }
    InputProperty form;
    form.LoadInput("1700000004");
    form.InitDialog();
    ok &= Shoot(form, out + QStringLiteral("/dialog-input-property.png"));
    ChooseOutDialog picker;
    picker.SetMode(0);
    ok &= Shoot(picker, out + QStringLiteral("/dialog-choose-output.png"));
    g_inputs[0].store(nullptr);
    g_inputs[1].store(nullptr);
    g_outputs[0].store(nullptr);
    g_outputs[1].store(nullptr);

    // This file is written after the global inputs and outputs were cleared. Its fields "02,0A",
    // 1, 60, 1, 1, 41, 0, 30 and PSN_30 are the same values passed by hand to the MEC filter,
    // special settings and UTC dialogs below.
    Write(folder.path(), "config/out/berlin.txt",
          "10.0.0.5\n7000\nBerlin 87.9\nPSN_10;NAT\n41\n1\n1\n10.0.0.30\nTA-Notify\n1\n10.0.0.40\n49154\n"
          "0.0.0.0\n49154\n2\n0\n127.0.0.1\n49154\n127.0.0.1\n49154\n0\n1\n42\n1\n0\n120\n"
          // A logging group list longer than its field: cut there, whole in the tooltip.
          "NAT;PSN_10;PSN_30;PSN_40;PSN_50;REGIONAL_NORTH;REGIONAL_SOUTH;TRAFFIC_WEST;TRAFFIC_EAST;XML_File\n"
          "1\nCOM1\n"
          "9600\n0\n0\n02,0A\n1\n60\n1\n1\n41\n20\n1\n0\n30\nPSN_30\n");
    OutputProperty output;
    output.LoadOutput("berlin");
    output.InitDialog();
    ok &= Shoot(output, out + QStringLiteral("/dialog-output-properties.png"));

    OutNotifyDlg notify;
    // output is declared before notify, so it is destroyed after notify and the configuration that
    // notify points to stays alive for notify's whole life.
    notify.SetOutput(&output.Config());
    ok &= Shoot(notify, out + QStringLiteral("/dialog-output-notification.png"));

    MEC_FilterDlg mec;
    mec.SetData("02,0A", 1);
    ok &= Shoot(mec, out + QStringLiteral("/dialog-mec-filter.png"));

    SpecialOutputSettings special;
    special.SetData(0, 30, "PSN_30");
    ok &= Shoot(special, out + QStringLiteral("/dialog-special-settings.png"));

    UTC_Options utc;
    utc.SetData(60, 1, 1, 0x41);
    ok &= Shoot(utc, out + QStringLiteral("/dialog-send-utc.png"));

    CListCtrlEx bars;
    bars.setColumnCount(3);
    bars.setHeaderLabels({QStringLiteral("Output"), QStringLiteral("Queue"), QStringLiteral("State")});
    // Stretch is turned off so the last column keeps the 120 pixels given below instead of filling
    // the 370-pixel width.
    bars.header()->setStretchLastSection(false);
    for (int c = 0; c < 3; ++c)
        bars.header()->resizeSection(c, 120);
    const char* rows[][3] = {{"Berlin 87.9", "80%", "connected"}, {"Hamburg 90.3", "45%", "connected"},
                             {"Munich 96.3", "12%", "connecting"}, {"Spare", "0%", "stopped"}};
    for (const auto& r : rows)
        new QTreeWidgetItem(&bars, QStringList{r[0], r[1], r[2]});
    bars.resize(370, 130);
    bars.show();
    // The first grab paints the rows while the first row still reads 80%. The value is then
    // lowered to 35% before the shot.
    bars.grab(); // the peaks are taken as the rows are painted
    bars.topLevelItem(0)->setText(1, QStringLiteral("35%"));
    bars.setCurrentItem(bars.topLevelItem(0));
    // The minimum size keeps the adjustSize call in Shoot from shrinking the list below the 370 by
    // 130 given above.
    bars.setMinimumSize(370, 130);
    ok &= Shoot(bars, out + QStringLiteral("/list-percentage-bars.png"));
    return ok ? 0 : 1;
}
