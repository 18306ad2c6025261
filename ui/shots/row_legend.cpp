// Renders the main view's two lists with one row per state an input or an
// output can show, for the documentation's legend of the row icons and
// colours. The rows are drawn by the view itself: the state codes go
// through the same handler the workers' posts reach, so the icons,
// backgrounds, timing bars and texts are the ones the server shows. Each
// row's label says what its state means.
// Usage: row_legend OUT.png
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "engine/util/app_path.h"
#include "ui/row_objects.h"
#include "ui/zelk_ip_view.h"

namespace {

// The states a row is given, in order, after it was made.
using Codes = std::vector<int>;

// What both legend rows share: a worker that "runs" from Start to Stop.
template <class Interface>
class LegendRow : public Interface {
public:
    // The row starts not running, and codes keeps the order given, which is the order main sends
    // them to the view.
    LegendRow(bool enabled, Codes states) : codes(std::move(states)), m_enabled(enabled) {}
    // The object's own address is the key. main passes this key with every state code, so each
    // code is tied to this row. const_cast is needed only because the key is a non-const void*.
    void* PostKey() const override { return const_cast<LegendRow*>(this); }
    platform::RowChange& Change() override { return m_change; }
    bool IsEnabled() const override { return m_enabled; }
    // Start and Stop only flip a flag, and RequestStop acts like Stop. No worker runs, and
    // IsRunning reports the flag.
    void Start() override { m_running = true; }
    void Stop() override { m_running = false; }
    void RequestStop() override { m_running = false; }
    bool IsRunning() const override { return m_running; }
    // Only the flag is stored, and a default-constructed SaveResult is returned. Nothing is
    // written to disk.
    SaveResult SaveEnabled(bool enabled) override
    {
        m_enabled = enabled;
        return {};
    }
    SaveResult ToggleLogging() override { return {}; }
    std::string LogFileOfHour(LogKind) const override { return {}; }
    void ResetCounters() override {}

    // The field is public so main can replay each row's codes after the view has loaded the rows.
    Codes codes;

private:
    bool m_enabled;
    bool m_running = false;
    platform::RowChange m_change;
};

class LegendInput : public LegendRow<IInputObject> {
public:
    LegendInput(InputRowData data, bool enabled, Codes states, bool green = false, bool keepsRunning = false)
        : LegendRow(enabled, std::move(states)), m_data(std::move(data)), m_green(green), m_keepsRunning(keepsRunning)
    {
    }
    InputRowData RowData() const override { return m_data; }
    // A green row is highlighted only while it is running, so the same row shows no highlight
    // before Start or after Stop.
    bool Highlighted() const override { return m_green && IsRunning(); }
    bool KeepsRunningOnError() const override { return m_keepsRunning; }

private:
    InputRowData m_data;
    bool m_green;
    bool m_keepsRunning;
};

class LegendOutput : public LegendRow<IOutputObject> {
public:
    LegendOutput(OutputRowData data, bool enabled, Codes states)
        : LegendRow(enabled, std::move(states)), m_data(std::move(data))
    {
    }
    OutputRowData RowData() const override { return m_data; }
    // Both timing values come straight from the row data. For example, a queue delay of 212 ms
    // lights the segments whose threshold 2.5 x (i + 1) is below 212, which is segments 0 to 83.
    int QueueDelayMs() const override { return m_data.queueDelayMs; }
    int AnswerMs() const override { return m_data.answerMs; }
    void ShowPortLog() override {}
    std::string FileStem() const override { return {}; }
    void ApplyConfig(const COutputConfig&) override {}

private:
    OutputRowData m_data;
};

InputRowData In(const char* port, const char* type, const char* counters, const char* label)
{
    // The third field is always false for legend inputs.
    return {port, type, false, counters, label};
}

// host, queue delay, answer time, UECP address, groups, queued, Out, In, Drop, label, TA, PTY, spare.
OutputRowData Out(const char* host, int delay, int answer, int address, const char* label, int queued = 0,
                  int out = 0, int in = 0, bool ta = false, int pty = 0, bool spare = false)
{
    // Every legend output gets the groups "PSN_10;NAT". The queue, counter, TA, PTY and spare
    // values keep the defaults unless a call passes them.
    OutputRowData d;
    d.host = host;
    d.queueDelayMs = delay;
    d.answerMs = answer;
    d.uecpAddress = address;
    d.groups = "PSN_10;NAT";
    d.queued = queued;
    d.outCount = out;
    d.inCount = in;
    d.label = label;
    d.taOn = ta;
    d.pty = pty;
    d.redirected = spare;
    return d;
}

// Hands out the legend rows in the order the loader asks for them.
class LegendFactory : public IObjectFactory {
public:
    // The position in each vector is the index the loader asks for, so the push order here is the
    // row order of the picture. There are eleven inputs and ten outputs.
    LegendFactory()
    {
        // The codes 1 then 2 are shared by every row shown as running normally.
        const Codes counted = {1, 2};
        inputs.push_back(std::make_unique<LegendInput>(In("47000", "UECP", "0/0/0", "listening: no studio yet"), true,
                                                       Codes{0, 2}));
        inputs.push_back(std::make_unique<LegendInput>(
            In("47001", "UECP", "1520/0/0", "connected: a studio is served (Out stays 0)"), true, counted));
        inputs.push_back(std::make_unique<LegendInput>(
            In("47010 -> 47011", "UECP", "880/0/0", "main of a pair, active: green"), true, counted, true));
        inputs.push_back(std::make_unique<LegendInput>(
            In("47011 <- 47010", "UECP", "0/0/875", "backup, not active: frames dropped"), true, counted));
        inputs.push_back(std::make_unique<LegendInput>(
            In("10.1.1.5 -> 4", "QB17", "6/6/0", "QB17 with TA on: green"), true, counted, true, true));
        inputs.push_back(std::make_unique<LegendInput>(In("10.1.1.6 -> 1", "QB17", "0/0/0", "one of two devices down"),
                                                       true, Codes{8, 2}, false, true));
        inputs.push_back(std::make_unique<LegendInput>(
            In("10.1.1.7 -> 2", "QB17", "0/0/0", "one device, the second not used"), true, Codes{16, 2}, false, true));
        inputs.push_back(std::make_unique<LegendInput>(
            In("47020", "UECP", "12/0/12", "blocked by a PTY 31 alarm"), true, Codes{1, 32, 2}));
        inputs.push_back(std::make_unique<LegendInput>(
            In("10.1.2.9 -> 3", "GP I/O", "0/0/0", "error, retrying: stays ticked"), true, Codes{4, 2}, false, true));
        inputs.push_back(std::make_unique<LegendInput>(
            In("47030", "UECP", "0/0/0", "error (cannot listen): unticked"), true, Codes{4, 2}));
        // This row is disabled and gets no codes, so it keeps whatever the view shows for a row
        // that was never started.
        inputs.push_back(std::make_unique<LegendInput>(In("47040", "UECP", "", "stopped"), false, Codes{}));

        outputs.push_back(std::make_unique<LegendOutput>(Out("127.0.0.1:47101", 0, 0, 0x0001, "connecting"), true,
                                                         Codes{0}));
        outputs.push_back(std::make_unique<LegendOutput>(
            Out("127.0.0.1:47102", 3, 2, 0x0002, "connected, answers at once", 0, 1520, 1520), true, Codes{1, 2}));
        outputs.push_back(std::make_unique<LegendOutput>(
            Out("127.0.0.1:47103", 48, 41, 0x0003, "answers after 40 ms", 0, 880, 880), true, Codes{1, 2}));
        outputs.push_back(std::make_unique<LegendOutput>(
            Out("127.0.0.1:47104", 212, 104, 0x0004, "answers after 100 ms, queue building", 37, 310, 310), true,
            Codes{1, 2}));
        outputs.push_back(std::make_unique<LegendOutput>(
            Out("127.0.0.1:47105", 4, 3, 0x0005, "TA on", 0, 96, 96, true), true, Codes{1, 2}));
        outputs.push_back(std::make_unique<LegendOutput>(
            Out("127.0.0.1:47106", 4, 3, 0x0006, "PTY 31 (alarm)", 0, 96, 96, false, 31), true, Codes{1, 2}));
        outputs.push_back(std::make_unique<LegendOutput>(
            Out("127.0.0.1:47107", 4, 3, 0x0007, "TA on and PTY 31", 0, 96, 96, true, 31), true, Codes{1, 2}));
        outputs.push_back(std::make_unique<LegendOutput>(
            Out("127.0.0.1:47108", 4, 3, 0x0008, "redirected to its spare", 0, 96, 96, false, 0, true), true,
            Codes{1, 2}));
        outputs.push_back(std::make_unique<LegendOutput>(
            Out("10.9.9.9:4001", 0, 0, 0x0009, "error: unreachable, retrying", 5), true, Codes{4, 2}));
        outputs.push_back(
            std::make_unique<LegendOutput>(Out("COM3", 0, 0, 0x000A, "stopped"), false, Codes{}));
    }
    IOutputObject* CreateOutput(const std::string&, int index) override
    {
        // The file stem is ignored, and the row at that position is returned. The factory keeps
        // ownership, and an index past the last row gives null.
        return index < static_cast<int>(outputs.size()) ? outputs[static_cast<std::size_t>(index)].get() : nullptr;
    }
    IInputObject* CreateInput(const std::string&, int index) override
    {
        return index < static_cast<int>(inputs.size()) ? inputs[static_cast<std::size_t>(index)].get() : nullptr;
    }
    void StartRecord() override {}
    void StopRecord() override {}

    std::vector<std::unique_ptr<LegendInput>> inputs;
    std::vector<std::unique_ptr<LegendOutput>> outputs;
};

// Creates or truncates the file. With the default content it leaves an empty file.
void Touch(const QString& folder, const std::string& relative, const std::string& content = {})
{
    std::ofstream(QDir(folder).filePath(QString::fromStdString(relative)).toStdString()) << content;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: row_legend OUT.png\n");
        return 2;
    }
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QTemporaryDir folder;
    QDir dir(folder.path());
    // The loader needs both list folders to exist. If the temporary folder or either subfolder
    // fails, the program exits with 1 before anything is drawn.
    if (!folder.isValid() || !dir.mkpath(QStringLiteral("config/in")) || !dir.mkpath(QStringLiteral("config/out")))
        return 1;
    CAppPath::Instance().SetBaseDir(folder.path().toStdString());
    // The loader makes one row per file; the timing bars are on.
    Touch(folder.path(), "config/gui.txt", "1\n");
    // The factory is built before the files are written because the number of files comes from its
    // vectors: inputs 10.txt to 20.txt and outputs 10.txt to 19.txt. Being declared before view,
    // it also outlives the view that uses its rows.
    LegendFactory factory;
    for (std::size_t i = 0; i < factory.inputs.size(); ++i)
        Touch(folder.path(), "config/in/" + std::to_string(10 + i) + ".txt");
    for (std::size_t i = 0; i < factory.outputs.size(); ++i)
        Touch(folder.path(), "config/out/" + std::to_string(10 + i) + ".txt");

    CZELK_IPView view(factory);
    // The rows must exist before any state code is sent, so the initial update runs first.
    view.OnInitialUpdate();
    // Each row's codes are sent in order under that row's key. For example, the PTY 31 input gets
    // 1, then 32, then 2.
    for (const auto& input : factory.inputs)
        for (int code : input->codes)
            view.OnRowState(ListSide::Input, code, input->PostKey());
    for (const auto& output : factory.outputs)
        for (int code : output->codes)
            view.OnRowState(ListSide::Output, code, output->PostKey());
    // The window is shown and pending events run, so the lists have their real geometry before
    // they are measured below.
    view.resize(1500, 330);
    view.show();
    QApplication::processEvents();
    // The two lists one above the other, each wide enough for its labels.
    const struct {
        QTreeWidget* list;
        int labelColumn;
        int labelWidth;
    } lists[] = {{view.InputList(), 4, 330}, {view.OutputList(), 7, 300}};
    std::vector<QPixmap> pictures;
    int width = 0, height = 0;
    for (const auto& l : lists) {
        l.list->header()->resizeSection(l.labelColumn, l.labelWidth);
        // No row is selected or current, so every row is drawn in its own state colours instead of
        // the selection colour.
        l.list->clearSelection();
        l.list->setCurrentIndex(QModelIndex());
        QHeaderView* header = l.list->header();
        const int rows = l.list->topLevelItemCount();
        // Row 0's height is used for every row, which needs the list to hold at least one row.
        const int rowHeight = l.list->visualItemRect(l.list->topLevelItem(0)).height();
        // The list is sized to exactly its header and rows, with a frame on both sides and 4 spare
        // pixels. For example, with a 24-pixel header, 11 rows of 20 pixels and a 1-pixel frame,
        // the height is 24 + 220 + 2 + 4 = 250.
        l.list->resize(header->length() + 2 * l.list->frameWidth(),
                       header->height() + rows * rowHeight + 2 * l.list->frameWidth() + 4);
        QApplication::processEvents();
        pictures.push_back(l.list->grab());
        width = std::max(width, pictures.back().width());
        // Each picture adds its own height plus an 8-pixel gap, the same gap the drawing loop
        // below leaves under each picture.
        height += pictures.back().height() + 8;
    }
    // The sheet is as wide as the wider list. The white fill shows in the gaps and beside the
    // narrower list.
    QPixmap sheet(width, height);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int top = 0;
    for (const QPixmap& picture : pictures) {
        painter.drawPixmap(0, top, picture);
        top += picture.height() + 8;
    }
    // The painter is ended before save, so the sheet is no longer being painted on when it is
    // written.
    painter.end();
    const bool saved = sheet.save(QString::fromLocal8Bit(argv[1]));
    std::printf("%s %s\n", saved ? "wrote" : "cannot write", argv[1]);
    // The view is closed before the temporary folder and the factory are destroyed.
    view.CloseView();
    return saved ? 0 : 1;
}
