#include "ui/zelk_ip_view.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "engine/util/app_path.h"
#include "engine/settings.h"
#include "engine/view_notifier.h"
#include "platform/clock.h"
#include "ui/state_icons.h"
#include "ui/timing_bars.h"
#include "ui/ui_prompt.h"

namespace {

constexpr int kImageRole = Qt::UserRole + 1;

struct ColumnSpec {
    const char* heading;
    Qt::Alignment align;
    int width;
};

const ColumnSpec kOutputColumnSpecs[kOutputColumns] = {
    {"Host", Qt::AlignLeft, 160},          {"Timing", Qt::AlignRight, 140},
    {"Log", Qt::AlignRight, 30},           {"UECP", Qt::AlignRight, 50},
    {"Program", Qt::AlignLeft, 70},        {"[Queue] Out/In/Drop", Qt::AlignHCenter, 80},
    {"Recon.", Qt::AlignHCenter, 50},      {"Label", Qt::AlignLeft, 100},
};
const ColumnSpec kInputColumnSpecs[kInputColumns] = {
    {"Port", Qt::AlignRight, 160}, {"Type", Qt::AlignLeft, 50},   {"Log", Qt::AlignLeft, 30},
    {"In/Out/Drop", Qt::AlignHCenter, 70}, {"Label", Qt::AlignLeft, 100},
};

std::string Format(const char* fmt, auto... args)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Paints the two timing bars after the "Timing" cell.
class TimingDelegate : public QStyledItemDelegate {
public:
    TimingDelegate(std::function<IOutputObject*(int)> rowObject, QObject* parent)
        : QStyledItemDelegate(parent), m_rowObject(std::move(rowObject))
    {
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        if (index.column() != 1 || !g_showTiming)
            return;
        if (IOutputObject* output = m_rowObject(index.row())) {
            painter->save();
            PaintTimingBars(*painter, option.rect.left() + 2, option.rect.top(), output->QueueDelayMs(),
                            output->AnswerMs());
            painter->restore();
        }
    }

private:
    std::function<IOutputObject*(int)> m_rowObject;
};

// Gives an input row the light green background of an active pair member or
// a QB17 input with TA on.
class InputDelegate : public QStyledItemDelegate {
public:
    InputDelegate(std::function<IInputObject*(int)> rowObject, QObject* parent)
        : QStyledItemDelegate(parent), m_rowObject(std::move(rowObject))
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        IInputObject* input = m_rowObject(index.row());
        if (input && input->Highlighted())
            option->backgroundBrush = QColor(0x80, 0xFF, 0x80);
    }

private:
    std::function<IInputObject*(int)> m_rowObject;
};

QTreeWidget* MakeList(QWidget* parent, const char* name, const ColumnSpec* specs, int count)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setIconSize(QSize(16, 16));
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->setColumnCount(count);
    QStringList headings;
    for (int i = 0; i < count; ++i)
        headings << QString::fromLatin1(specs[i].heading);
    list->setHeaderLabels(headings);
    QHeaderView* header = list->header();
    header->setSectionsMovable(true);
    header->setFirstSectionMovable(true);
    header->setStretchLastSection(false);
    for (int i = 0; i < count; ++i) {
        header->resizeSection(i, specs[i].width);
        list->headerItem()->setTextAlignment(i, specs[i].align | Qt::AlignVCenter);
    }
    return list;
}

} // namespace

bool DayChangeWatch::Check(int dayOfMonth, bool dailyReset)
{
    if (!dailyReset || dayOfMonth == m_day)
        return false;
    m_day = dayOfMonth;
    return true;
}

CZELK_IPView::CZELK_IPView(IObjectFactory& factory, QWidget* parent)
    : QWidget(parent), m_factory(factory),
      m_listInputs(MakeList(this, "inputList", kInputColumnSpecs, kInputColumns)),
      m_listOutputs(MakeList(this, "outputList", kOutputColumnSpecs, kOutputColumns)),
      m_busy(new BusyDlg(this))
{
    setObjectName(QStringLiteral("mainView"));
    // The form: 515 x 283 dialog units, two lists of 242 x 269 units.
    resize(773, 460);
    m_listInputs->setGeometry(10, 11, 363, 437);
    m_listOutputs->setGeometry(399, 11, 363, 437);
    m_listOutputs->setItemDelegate(new TimingDelegate(
        [this](int row) { return row >= 0 && row < int(m_outputs.size()) ? m_outputs[row].object : nullptr; },
        this));
    m_listInputs->setItemDelegate(new InputDelegate(
        [this](int row) { return row >= 0 && row < int(m_inputs.size()) ? m_inputs[row].object : nullptr; },
        this));
    connect(m_listOutputs, &QTreeWidget::itemChanged, this, &CZELK_IPView::OnOutputItemChanged);
    connect(m_listInputs, &QTreeWidget::itemChanged, this, &CZELK_IPView::OnInputItemChanged);
    BuildContextMenus();
    m_dayTimer.setInterval(1000);
    connect(&m_dayTimer, &QTimer::timeout, this, &CZELK_IPView::OnDayTimer);
    ReadIniSettings(CAppPath::Instance().GetBaseDir() + "config/ZELK_IP.ini");
}

CZELK_IPView::~CZELK_IPView()
{
    if (g_notifier->GetSink() == this)
        g_notifier->SetSink(nullptr);
}

void CZELK_IPView::OnInitialUpdate()
{
    if (m_initialised)
        return;
    m_initialised = true;
    g_showTiming = 0;
    m_bClosing = false;
    // Workers started by the loader post at once.
    g_notifier->SetSink(this);
    m_resizer.Init(this);
    m_resizer.Fix(QStringLiteral("inputList"), kFixLeftTop, kFixLeftTop | kFixRightBottom);
    m_resizer.Fix(QStringLiteral("outputList"), kFixRightBottom, kFixLeftTop | kFixRightBottom);
    ReadIniSettings(CAppPath::Instance().GetBaseDir() + "config/ZELK_IP.ini");
    SetupLists();
    m_dayWatch.Start(platform::LocalNow().day);
    m_dayTimer.start();
}

void CZELK_IPView::SetupLists()
{
    LoadConfiguration(m_factory, *this);
}

void CZELK_IPView::BuildContextMenus()
{
    auto add = [this](QMenu* menu, const char* text, const char* name, void (CZELK_IPView::*slot)()) {
        QAction* action = menu->addAction(QString::fromLatin1(text));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
    };
    m_outContext = new QMenu(QStringLiteral("OutContext"), this);
    m_outContext->setObjectName(QStringLiteral("outContext"));
    QMenu* outLog = m_outContext->addMenu(QStringLiteral("Logfile..."));
    add(outLog, "Toggle Logging", "outToggleLogging", &CZELK_IPView::OnOutputToggleLogging);
    outLog->addSeparator();
    add(outLog, "Open Data Log", "outOpenDataLog", &CZELK_IPView::OnOutputOpenDataLog);
    add(outLog, "Open Error Log", "outOpenErrorLog", &CZELK_IPView::OnOutputOpenErrorLog);
    m_outContext->addSeparator();
    add(m_outContext, "Port Log...", "outPortLog", &CZELK_IPView::OnPortLog);

    m_inContext = new QMenu(QStringLiteral("InContext"), this);
    m_inContext->setObjectName(QStringLiteral("inContext"));
    QMenu* inLog = m_inContext->addMenu(QStringLiteral("Logfile..."));
    add(inLog, "Toggle Logging", "inToggleLogging", &CZELK_IPView::OnInputToggleLogging);
    inLog->addSeparator();
    add(inLog, "Open Data Log", "inOpenDataLog", &CZELK_IPView::OnInputOpenDataLog);
    add(inLog, "Open Error Log", "inOpenErrorLog", &CZELK_IPView::OnInputOpenErrorLog);

    connect(m_listOutputs, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { m_outContext->popup(m_listOutputs->viewport()->mapToGlobal(pos)); });
    connect(m_listInputs, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { m_inContext->popup(m_listInputs->viewport()->mapToGlobal(pos)); });
}

int CZELK_IPView::Post(unsigned message, intptr_t first, void* second)
{
    const int code = static_cast<int>(first);
    bool queued = false;
    if (message == kWmInputState)
        queued = QMetaObject::invokeMethod(this, [this, code, second] { OnInputState(code, second); },
                                           Qt::QueuedConnection);
    else if (message == kWmOutputState)
        queued = QMetaObject::invokeMethod(this, [this, code, second] { OnOutputState(code, second); },
                                           Qt::QueuedConnection);
    return queued ? 1 : 0;
}

void CZELK_IPView::SetImage(QTreeWidgetItem* item, int image)
{
    item->setIcon(0, StateIcons()[image]);
    item->setData(0, kImageRole, image);
}

int CZELK_IPView::InputImage(int row) const
{
    return m_inputs.at(row).item->data(0, kImageRole).toInt();
}

int CZELK_IPView::OutputImage(int row) const
{
    return m_outputs.at(row).item->data(0, kImageRole).toInt();
}

void CZELK_IPView::OutputCreated(IOutputObject* output)
{
    const int row = static_cast<int>(m_outputs.size());
    auto* item = new QTreeWidgetItem;
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    for (int c = 0; c < kOutputColumns; ++c)
        item->setTextAlignment(c, kOutputColumnSpecs[c].align | Qt::AlignVCenter);
    SetImage(item, kImageStopped);
    m_outputs.push_back({item, output, false});
    m_outputByKey[output->PostKey()] = row;
    m_listOutputs->addTopLevelItem(item);
    UpdateOutputRow(row);
    if (output->IsEnabled())
        item->setCheckState(0, Qt::Checked); // starts it through the check-box handler
}

void CZELK_IPView::InputCreated(IInputObject* input)
{
    const int row = static_cast<int>(m_inputs.size());
    auto* item = new QTreeWidgetItem;
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    for (int c = 0; c < kInputColumns; ++c)
        item->setTextAlignment(c, kInputColumnSpecs[c].align | Qt::AlignVCenter);
    SetImage(item, kImageStopped);
    m_inputs.push_back({item, input, false});
    m_inputByKey[input->PostKey()] = row;
    m_listInputs->addTopLevelItem(item);
    UpdateInputRow(row);
    if (input->IsEnabled())
        item->setCheckState(0, Qt::Checked);
}

void CZELK_IPView::InputsLoaded()
{
    UpdateInputPorts();
}

void CZELK_IPView::UpdateOutputRow(int row)
{
    const OutputRow& r = m_outputs.at(row);
    const OutputRowData d = r.object->RowData();
    r.item->setText(0, Q(d.host));
    r.item->setText(1, Q(Format("%d/%d", d.queueDelayMs, d.answerMs)));
    r.item->setText(2, d.logData ? "On" : "Off");
    r.item->setText(3, Q(Format("%04X", d.uecpAddress)));
    r.item->setText(4, Q(d.groups));
    r.item->setText(5, Q(Format("[%d] %d/%d/%d", d.queued, d.outCount, d.inCount, d.dropCount)));
    r.item->setText(6, Q(Format("%d", d.reconnects)));
    r.item->setText(7, Q(d.label));
}

void CZELK_IPView::UpdateInputRow(int row)
{
    const InputRow& r = m_inputs.at(row);
    const InputRowData d = r.object->RowData();
    r.item->setText(0, Q(d.port));
    r.item->setText(1, Q(d.type));
    r.item->setText(2, d.logData ? "On" : "Off");
    r.item->setText(4, Q(d.label));
}

void CZELK_IPView::UpdateInputPorts()
{
    for (const InputRow& r : m_inputs)
        r.item->setText(0, Q(r.object->RowData().port));
}

void CZELK_IPView::OnInputState(int code, void* object)
{
    auto found = object ? m_inputByKey.find(object) : m_inputByKey.end();
    if (found == m_inputByKey.end())
        return;
    InputRow& r = m_inputs[found->second];
    switch (code) {
    case 0: SetImage(r.item, kImageConnecting); break;
    case 1: SetImage(r.item, kImageConnected); break;
    case 2: r.item->setText(3, Q(r.object->RowData().counters)); break;
    case 3: SetImage(r.item, kImageStopped); break;
    case 4:
        SetImage(r.item, kImageError);
        if (!r.object->KeepsRunningOnError())
            r.item->setCheckState(0, Qt::Unchecked); // stops it and saves it disabled
        break;
    case 8: SetImage(r.item, kImageHalfRed); break;
    case 16: SetImage(r.item, kImageHalfBlue); break;
    case 32: SetImage(r.item, kImageHalfRed); break;
    default: break;
    }
}

void CZELK_IPView::OnOutputState(int code, void* object)
{
    auto found = object ? m_outputByKey.find(object) : m_outputByKey.end();
    if (found == m_outputByKey.end())
        return;
    OutputRow& r = m_outputs[found->second];
    switch (code) {
    case 0: SetImage(r.item, kImageConnecting); break;
    case 1: SetImage(r.item, kImageConnected); break;
    case 2: {
        const OutputRowData d = r.object->RowData();
        r.item->setText(1, Q(Format("%d/%d", d.queueDelayMs, d.answerMs)));
        r.item->setText(5, Q(Format("[%d] %d/%d/%d", d.queued, d.outCount, d.inCount, d.dropCount)));
        r.item->setText(6, Q(Format("%d", d.reconnects)));
        SetImage(r.item, OutputImageFor(d.taOn, d.pty, d.redirected));
        break;
    }
    case 3: SetImage(r.item, kImageStopped); break;
    case 4: SetImage(r.item, kImageError); break;
    default: break;
    }
}

void CZELK_IPView::ResetAllCounters()
{
    for (const InputRow& r : m_inputs) {
        r.object->ResetCounters();
        g_notifier->Post(kWmInputState, 2, r.object->PostKey());
    }
    for (const OutputRow& r : m_outputs) {
        r.object->ResetCounters();
        g_notifier->Post(kWmOutputState, 2, r.object->PostKey());
    }
}

void CZELK_IPView::OnDayTimer()
{
    if (m_dayWatch.Check(platform::LocalNow().day, g_dailyReset != 0))
        ResetAllCounters();
}

void CZELK_IPView::OnOutputItemChanged(QTreeWidgetItem* item, int column)
{
    if (column != 0)
        return;
    const int row = m_listOutputs->indexOfTopLevelItem(item);
    if (row < 0 || row >= int(m_outputs.size()))
        return;
    OutputRow& r = m_outputs[row];
    const bool checked = item->checkState(0) == Qt::Checked;
    if (checked == r.checked)
        return;
    r.checked = checked;
    if (!checked) {
        m_busy->Show("Stopping request...");
        r.object->Stop();
        m_busy->Hide();
    } else {
        r.object->Start();
    }
    r.object->SaveEnabled(checked);
}

void CZELK_IPView::OnInputItemChanged(QTreeWidgetItem* item, int column)
{
    if (column != 0)
        return;
    const int row = m_listInputs->indexOfTopLevelItem(item);
    if (row < 0 || row >= int(m_inputs.size()))
        return;
    InputRow& r = m_inputs[row];
    const bool checked = item->checkState(0) == Qt::Checked;
    if (checked == r.checked)
        return;
    r.checked = checked;
    if (checked)
        r.object->Start();
    else
        r.object->Stop();
    r.object->SaveEnabled(checked);
}

int CZELK_IPView::SelectedRow(QTreeWidget* list) const
{
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->indexOfTopLevelItem(selected.first());
}

void CZELK_IPView::PumpEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void CZELK_IPView::OnStartAllInputs()
{
    if (m_waiting)
        return;
    m_busy->Show("Starting inputs...");
    for (const InputRow& r : m_inputs)
        r.item->setCheckState(0, Qt::Checked);
    m_busy->Hide();
}

void CZELK_IPView::OnStartAllOutputs()
{
    if (m_waiting)
        return;
    m_busy->Show("Starting outputs...");
    for (const OutputRow& r : m_outputs)
        r.item->setCheckState(0, Qt::Checked);
    m_busy->Hide();
}

void CZELK_IPView::OnStopAllInputs()
{
    if (m_waiting)
        return;
    m_waiting = true;
    m_busy->Show("Stopping inputs...");
    for (const InputRow& r : m_inputs)
        r.object->RequestStop();
    int running;
    do {
        running = 0;
        for (const InputRow& r : m_inputs)
            running += r.object->IsRunning() ? 1 : 0;
        PumpEvents(250);
        m_busy->Show(Format("Waiting for %d Input(s) to stop...", running));
    } while (running != 0);
    if (!m_bClosing)
        for (const InputRow& r : m_inputs) {
            r.item->setCheckState(0, Qt::Unchecked);
            SetImage(r.item, kImageStopped);
        }
    m_busy->Hide();
    m_waiting = false;
}

void CZELK_IPView::OnStopAllOutputs()
{
    if (m_waiting)
        return;
    m_waiting = true;
    m_busy->Show("Stopping outputs...");
    for (const OutputRow& r : m_outputs)
        r.object->RequestStop();
    int running;
    do {
        running = 0;
        for (const OutputRow& r : m_outputs)
            running += r.object->IsRunning() ? 1 : 0;
        PumpEvents(250);
        m_busy->Show(Format("Waiting for %d Output(s) to stop...", running));
    } while (running != 0);
    if (!m_bClosing)
        for (const OutputRow& r : m_outputs) {
            r.item->setCheckState(0, Qt::Unchecked);
            SetImage(r.item, kImageStopped);
        }
    m_busy->Hide();
    m_waiting = false;
}

void CZELK_IPView::OnOutputToggleLogging()
{
    const int row = SelectedRow(m_listOutputs);
    if (row < 0)
        return;
    m_outputs[row].object->ToggleLogging();
    UpdateOutputRow(row);
}

void CZELK_IPView::OnInputToggleLogging()
{
    const int row = SelectedRow(m_listInputs);
    if (row < 0)
        return;
    m_inputs[row].object->ToggleLogging();
    UpdateInputRow(row);
}

void CZELK_IPView::OpenLogOfHour(const std::string& path, LogKind kind)
{
    std::error_code ec;
    if (!path.empty() && path.size() <= 259 && std::filesystem::is_regular_file(path, ec) &&
        UiPrompt().OpenWithDesktop(path))
        return;
    const platform::LocalTime now = platform::LocalNow();
    const std::string time = Format("%02d:%02d:%02d", now.hour, now.minute, now.second);
    UiPrompt().Warning(this, Format(kind == LogKind::Data ? "No data log lile found for this hour (%s:00 ...) !"
                                                          : "No error log lile found for this hour (%s:00 ...) !",
                                    time.c_str()));
}

void CZELK_IPView::OnOutputOpenDataLog()
{
    if (const int row = SelectedRow(m_listOutputs); row >= 0)
        OpenLogOfHour(m_outputs[row].object->LogFileOfHour(LogKind::Data), LogKind::Data);
}

void CZELK_IPView::OnOutputOpenErrorLog()
{
    if (const int row = SelectedRow(m_listOutputs); row >= 0)
        OpenLogOfHour(m_outputs[row].object->LogFileOfHour(LogKind::Error), LogKind::Error);
}

void CZELK_IPView::OnInputOpenDataLog()
{
    if (const int row = SelectedRow(m_listInputs); row >= 0)
        OpenLogOfHour(m_inputs[row].object->LogFileOfHour(LogKind::Data), LogKind::Data);
}

void CZELK_IPView::OnInputOpenErrorLog()
{
    if (const int row = SelectedRow(m_listInputs); row >= 0)
        OpenLogOfHour(m_inputs[row].object->LogFileOfHour(LogKind::Error), LogKind::Error);
}

void CZELK_IPView::OnPortLog()
{
    if (const int row = SelectedRow(m_listOutputs); row >= 0)
        m_outputs[row].object->ShowPortLog();
}

void CZELK_IPView::OnDebugCrash()
{
    // A store through a pointer the compiler cannot see is null.
    static int* volatile s_nowhere = nullptr;
    *s_nowhere = 0;
    __builtin_trap();
}

bool CZELK_IPView::SaveListLayout() const
{
    auto collect = [](QTreeWidget* list, std::vector<int>& order, std::vector<int>& widths) {
        QHeaderView* header = list->header();
        for (int i = 0; i < header->count(); ++i) {
            order.push_back(header->logicalIndex(i));
            widths.push_back(header->sectionSize(i));
        }
    };
    std::vector<int> inOrder, inWidths, outOrder, outWidths;
    collect(m_listInputs, inOrder, inWidths);
    collect(m_listOutputs, outOrder, outWidths);
    const QWidget* top = window();
    const QRect normal = top->isWindow() ? top->normalGeometry() : top->geometry();
    const QRect g = normal.isValid() ? normal : top->geometry();
    WindowPlacement p;
    p.showCmd = top->isMaximized() ? 3 : 1;
    p.top = g.top();
    p.left = g.left();
    p.bottom = g.top() + g.height();
    p.right = g.left() + g.width();
    return WriteListLayout(CAppPath::Instance().MakePath("config/list_cfg.txt"), inOrder, inWidths, outOrder,
                           outWidths, p);
}

void CZELK_IPView::ApplyListLayout(const ListLayout& layout)
{
    auto apply = [](QTreeWidget* list, const std::vector<int>& widths,
                    const std::optional<std::vector<int>>& order) {
        QHeaderView* header = list->header();
        for (int i = 0; i < int(widths.size()) && i < header->count(); ++i)
            header->resizeSection(i, widths[i]);
        // An order that is not a permutation would hide or double columns.
        if (order && IsColumnPermutation(*order, header->count()))
            for (int visual = 0; visual < header->count(); ++visual)
                header->moveSection(header->visualIndex((*order)[visual]), visual);
    };
    apply(m_listInputs, layout.inputWidths, layout.inputOrder);
    apply(m_listOutputs, layout.outputWidths, layout.outputOrder);
    if (!layout.placement)
        return;
    QWidget* top = window();
    const QScreen* screen = top->screen() ? top->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect avail = screen->availableGeometry();
    const WindowPlacement& p = *layout.placement;
    const Rect r = ClampToScreen(Rect{p.left, p.top, p.right, p.bottom},
                                 Rect{avail.left(), avail.top(), avail.left() + avail.width(),
                                      avail.top() + avail.height()},
                                 top->width(), top->height());
    top->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    if (p.showCmd == 3)
        top->setWindowState(top->windowState() | Qt::WindowMaximized);
}

void CZELK_IPView::CloseView()
{
    if (m_bClosing)
        return;
    SaveListLayout();
    m_bClosing = true;
    OnStopAllInputs();
    OnStopAllOutputs();
    m_dayTimer.stop();
}

void CZELK_IPView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_resizer.OnSize();
}
