#include "ui/zelk_ip_view.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <unistd.h>

#include "engine/util/app_path.h"
#include "engine/event_log.h"
#include "engine/log_health.h"
#include "engine/pair_edit.h"
#include "engine/settings.h"
#include "engine/view_notifier.h"
#include "platform/clock.h"
#include "engine/output.h"
#include "ui/dialogs/output_property.h"
#include "ui/state_icons.h"
#include "ui/dialogs/input_main_dlg.h"
#include "ui/row_item.h"
#include "ui/timing_bars.h"
#include "ui/ui_prompt.h"

namespace {

std::string Format(const char* fmt, auto... args)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// The texts of the live figures, shared by the rows and by the widest texts
// the columns are sized for.
std::string TimingText(int queueDelayMs, int answerMs)
{
    return Format("%d/%d", queueDelayMs, answerMs);
}
std::string QueueText(int queued, int out, int in, int dropped)
{
    return Format("[%d] %d/%d/%d", queued, out, in, dropped);
}

// What a column shows, for the widest text it must show whole. Free texts
// (labels, group lists) have no widest; they keep their drawn width.
enum class Content { FreeText, Host, Timing, OnOff, Address, Queue, Count, InputPort, TypeName, Counters };

struct ColumnSpec {
    const char* heading;
    Qt::Alignment align;
    int width; // in pixels of the dialog font the layout was drawn for
    Content content;
};

const ColumnSpec kOutputColumnSpecs[kOutputColumns] = {
    {"Host", Qt::AlignLeft, 160, Content::Host},
    {"Timing", Qt::AlignRight, 140, Content::Timing},
    {"Log", Qt::AlignRight, 30, Content::OnOff},
    {"UECP", Qt::AlignRight, 50, Content::Address},
    {"Program", Qt::AlignLeft, 70, Content::FreeText},
    {"[Queue] Out/In/Drop", Qt::AlignHCenter, 80, Content::Queue},
    {"Recon.", Qt::AlignHCenter, 50, Content::Count},
    {"Label", Qt::AlignLeft, 100, Content::FreeText},
};
const ColumnSpec kInputColumnSpecs[kInputColumns] = {
    {"Port", Qt::AlignRight, 160, Content::InputPort},
    {"Type", Qt::AlignLeft, 50, Content::TypeName},
    {"Log", Qt::AlignLeft, 30, Content::OnOff},
    {"In/Out/Drop", Qt::AlignHCenter, 70, Content::Counters},
    {"Label", Qt::AlignLeft, 100, Content::FreeText},
};

// The dialog font the widths and the form were drawn for: its average
// character (over A-Z and a-z) is 6 pixels wide and its lines 13 pixels
// high; a dialog unit is a quarter of the one and an eighth of the other.
constexpr double kDialogCharWidth = 6.0;
constexpr double kDialogLineHeight = 13.0;

double AverageCharWidth(const QFontMetricsF& fm)
{
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return fm.horizontalAdvance(letters) / letters.size();
}

// Every text with each of alphabet's characters in place of all of them:
// the widest of these is at least as wide as any text of that shape.
std::vector<std::string> WithEachOf(const std::vector<std::string>& texts, const char* alphabet)
{
    std::vector<std::string> variants;
    for (const std::string& text : texts)
        for (const char* c = alphabet; *c; ++c) {
            std::string v = text;
            for (char& ch : v)
                if (std::strchr(alphabet, ch))
                    ch = *c;
            variants.push_back(v);
        }
    return variants;
}

constexpr const char* kDigits = "0123456789";

// Figures: digits between separators that every text of the column has
// alike, so a text with no more characters than one that fits fits too
// (when measured with every digit in every place).
bool IsFigure(Content content)
{
    return content == Content::Timing || content == Content::Queue || content == Content::Count ||
           content == Content::Counters;
}

// The texts of a column's field at their largest, or with counters of
// seven digits and average times of four (up to 10 s): what the lists are
// laid out for. A longer figure widens its column when it comes.
std::vector<std::string> WidestTexts(Content content)
{
    const int count = 9999999;
    const int ms = 9999;
    const char* digits = kDigits;
    switch (content) {
    case Content::FreeText: return {};
    case Content::Host: return WithEachOf({"255.255.255.255:65535", "COM255"}, digits);
    case Content::Timing: return WithEachOf({TimingText(ms, ms)}, digits);
    case Content::OnOff: return {"On", "Off"};
    case Content::Address: return WithEachOf({Format("%04X", 0xFFFF)}, "0123456789ABCDEF");
    case Content::Queue: return WithEachOf({QueueText(kOutputQueueCeiling, count, count, count)}, digits);
    case Content::Count: return WithEachOf({Format("%d", count)}, digits);
    case Content::InputPort:
        // A port with its partner's, or a device address with its input.
        return WithEachOf({"65535 -> 65535", "COM255 <- COM255", "255.255.255.255 -> 99"}, digits);
    case Content::TypeName: {
        std::vector<std::string> names{InputTypeName(kInputNoType)};
        for (int type = 0; type < kInputTypeCount; ++type)
            names.push_back(InputTypeName(type));
        return names;
    }
    case Content::Counters: return WithEachOf({Format("%d/%d/%d", count, count, count)}, digits);
    }
    return {};
}

// What differs between the two lists where the view treats them alike.
struct SideTraits {
    const char* listName;
    const ColumnSpec* columns;
    int columnCount;
    const char* menuTitle;
    const char* menuName;
    const char* actionPrefix; // of the context menu actions' object names
    unsigned stateMessage;    // what the workers post
    const char* starting;
    const char* stopping;
    const char* waiting; // "%d" running
    // Shown while a row whose tick is taken away stops; nullptr: nothing.
    const char* stoppingOne;
    const char* editText;
    const char* newText;
};

const SideTraits kSideTraits[] = {
    {"inputList", kInputColumnSpecs, kInputColumns, "InContext", "inContext", "in", kWmInputState,
     "Starting inputs...", "Stopping inputs...", "Waiting for %d Input(s) to stop...", nullptr, "Edit Input...",
     "New Input..."},
    {"outputList", kOutputColumnSpecs, kOutputColumns, "OutContext", "outContext", "out", kWmOutputState,
     "Starting outputs...", "Stopping outputs...", "Waiting for %d Output(s) to stop...", "Stopping request...",
     "Edit Output...", "&New Output..."},
};

const SideTraits& Traits(ListSide side)
{
    return kSideTraits[static_cast<int>(side)];
}

constexpr ListSide kSides[] = {ListSide::Input, ListSide::Output};

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// The "Timing" cell: its text right of the two timing bars, never over them.
class TimingDelegate : public QStyledItemDelegate {
public:
    TimingDelegate(std::function<IOutputObject*(int)> rowObject, QObject* parent)
        : QStyledItemDelegate(parent), m_rowObject(std::move(rowObject))
    {
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.column() != 1 || !g_showTiming) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        // Background, selection and focus over the whole cell...
        QStyleOptionViewItem cell = opt;
        cell.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        // ...the text in what is left right of the bars (cut short there when
        // the column is narrow), the bars in the cell only.
        QStyleOptionViewItem text = opt;
        text.rect.setLeft(opt.rect.left() + kTimingTextLeft);
        text.state &= ~QStyle::State_HasFocus;
        if (text.rect.width() > 0)
            style->drawControl(QStyle::CE_ItemViewItem, &text, painter, widget);
        if (IOutputObject* output = m_rowObject(index.row())) {
            painter->save();
            painter->setClipRect(opt.rect);
            PaintTimingBars(*painter, opt.rect.left() + kTimingBarsLeft, opt.rect.top(), output->QueueDelayMs(),
                            output->AnswerMs());
            painter->restore();
        }
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (index.column() == 1)
            size.rwidth() += kTimingTextLeft;
        return size;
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

// The width a cell of the column needs to show each of texts whole: with
// the tick box and the state icon in the first column, right of the bars
// in "Timing".
int CellWidth(QTreeWidget* list, int column, const ColumnSpec& spec, const std::vector<std::string>& texts)
{
    int width = 0;
    QStyleOptionViewItem opt;
    opt.initFrom(list);
    opt.widget = list;
    opt.font = list->font();
    opt.features = QStyleOptionViewItem::HasDisplay;
    opt.displayAlignment = spec.align | Qt::AlignVCenter;
    if (column == 0) {
        // The tick box and the state icon share the first column.
        opt.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration;
        opt.checkState = Qt::Checked;
        opt.icon = StateIcons()[kImageStopped];
        opt.decorationSize = list->iconSize();
    }
    const int extra = spec.content == Content::Timing ? kTimingTextLeft : 0;
    for (const std::string& text : texts) {
        opt.text = Q(text);
        const QSize size = list->style()->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), list);
        width = std::max(width, size.width() + extra);
    }
    return width;
}

// A column's width before any saved layout: what its heading and the
// widest text of its field need; a free text (labels, group lists), which
// has no widest, keeps its drawn width scaled from the dialog font to the
// list's. So the lists are no wider than what they show.
int DefaultColumnWidth(QTreeWidget* list, int column, const ColumnSpec& spec)
{
    int width = list->header()->sectionSizeHint(column);
    if (spec.content == Content::FreeText)
        return std::max(width, qRound(spec.width * AverageCharWidth(QFontMetricsF(list->font())) / kDialogCharWidth));
    return std::max(width, CellWidth(list, column, spec, WidestTexts(spec.content)));
}

// The characters of the longest text the column's built-in width was made
// for: a figure no longer than that fits it.
int BuiltInFit(const ColumnSpec& spec)
{
    if (!IsFigure(spec.content))
        return 0;
    std::size_t chars = 0;
    for (const std::string& text : WidestTexts(spec.content))
        chars = std::max(chars, text.size());
    return static_cast<int>(chars);
}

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
        list->headerItem()->setTextAlignment(i, specs[i].align | Qt::AlignVCenter);
        header->resizeSection(i, DefaultColumnWidth(list, i, specs[i]));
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
    : QWidget(parent), m_factory(factory)
{
    setObjectName(QStringLiteral("mainView"));
    for (ListSide side : kSides) {
        const SideTraits& traits = Traits(side);
        QTreeWidget* list = MakeList(this, traits.listName, traits.columns, traits.columnCount);
        Rows(side).list = list;
        connect(list, &QTreeWidget::itemChanged, this,
                [this, side](QTreeWidgetItem* item, int column) { OnItemChanged(side, item, column); });
    }
    m_busy = new BusyDlg(this);
    // The form: 515 x 283 dialog units, two lists of 242 x 269 units; the
    // units follow the view's font as the column widths do. The lists share
    // the width between the form's margins by what they need (LayoutLists),
    // with a gap between them as wide as a margin.
    const QFontMetrics fm(font());
    const double unitX = AverageCharWidth(QFontMetricsF(font())) / 4, unitY = fm.height() / 8.0;
    auto units = [&](int x, int y, int w, int h) {
        return QRect(qRound(x * unitX), qRound(y * unitY), qRound(w * unitX), qRound(h * unitY));
    };
    resize(units(0, 0, 515, 283).size());
    InputList()->setGeometry(units(7, 7, 242, 269));
    OutputList()->setGeometry(units(266, 7, 242, 269));
    m_formMargin = units(7, 0, 0, 0).x();
    m_formGap = m_formMargin;
    for (ListSide side : kSides) {
        const SideTraits& traits = Traits(side);
        RowList& rows = Rows(side);
        for (int c = 0; c < traits.columnCount; ++c)
            rows.fittedChars.push_back(BuiltInFit(traits.columns[c]));
        // A column that grows, by a figure or by the operator, moves the split.
        connect(rows.list->header(), &QHeaderView::sectionResized, this, [this] { LayoutLists(); });
    }
    LayoutLists();
    OutputList()->setItemDelegate(new TimingDelegate([this](int row) { return OutputAt(row); }, this));
    InputList()->setItemDelegate(new InputDelegate([this](int row) { return InputAt(row); }, this));
    BuildContextMenus();
    m_dayTimer.setInterval(1000);
    connect(&m_dayTimer, &QTimer::timeout, this, &CZELK_IPView::OnDayTimer);
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(kRowRefreshMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &CZELK_IPView::RefreshChangedRows);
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
    LoadConfiguration(m_factory, *this);
    m_dayWatch.Start(platform::LocalNow().day);
    m_clockStepWatch.Check(); // the first look starts the watch
    m_dayTimer.start();
}

void CZELK_IPView::BuildContextMenus()
{
    auto add = [this](QMenu* menu, const char* text, const std::string& name, auto slot) {
        QAction* action = menu->addAction(QString::fromLatin1(text));
        action->setObjectName(Q(name));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    for (ListSide side : kSides) {
        const SideTraits& traits = Traits(side);
        RowList& rows = Rows(side);
        rows.menu = new QMenu(QString::fromLatin1(traits.menuTitle), this);
        rows.menu->setObjectName(QString::fromLatin1(traits.menuName));
        const std::string prefix = traits.actionPrefix;
        // A double click on a row is Edit.
        QAction* edit = rows.menu->addAction(QString::fromLatin1(traits.editText));
        edit->setObjectName(Q(prefix + "Edit"));
        QAction* create = rows.menu->addAction(QString::fromLatin1(traits.newText));
        create->setObjectName(Q(prefix + "New"));
        if (side == ListSide::Input) {
            connect(edit, &QAction::triggered, this, &CZELK_IPView::OnEditInput);
            connect(create, &QAction::triggered, this, &CZELK_IPView::OnNewInput);
        } else {
            connect(edit, &QAction::triggered, this, &CZELK_IPView::OnEditOutput);
            connect(create, &QAction::triggered, this, &CZELK_IPView::OnNewOutput);
        }
        connect(rows.list, &QTreeWidget::itemDoubleClicked, edit, [edit] { edit->trigger(); });
        rows.menu->addSeparator();
        QMenu* log = rows.menu->addMenu(QStringLiteral("Logfile..."));
        QAction* toggle =
            add(log, "Toggle Logging", prefix + "ToggleLogging", [this, side] { OnToggleLogging(side); });
        log->addSeparator();
        QAction* data =
            add(log, "Open Data Log", prefix + "OpenDataLog", [this, side] { OnOpenLog(side, LogKind::Data); });
        QAction* error =
            add(log, "Open Error Log", prefix + "OpenErrorLog", [this, side] { OnOpenLog(side, LogKind::Error); });
        rows.rowCommands = {edit, toggle, data, error};
        connect(rows.list, &QTreeWidget::itemSelectionChanged, this, [this, side] { UpdateRowCommands(side); });
        connect(rows.list, &QWidget::customContextMenuRequested, this, [this, side](const QPoint& pos) {
            Rows(side).menu->popup(Rows(side).list->viewport()->mapToGlobal(pos));
        });
    }
    QMenu* outputs = ContextMenu(ListSide::Output);
    outputs->addSeparator();
    Rows(ListSide::Output).rowCommands.push_back(add(outputs, "Port Log...", "outPortLog", [this] { OnPortLog(); }));
    for (ListSide side : kSides)
        UpdateRowCommands(side);
}

void CZELK_IPView::UpdateRowCommands(ListSide side)
{
    // A command that would act on no row is greyed rather than doing nothing.
    const bool selected = SelectedRow(side) >= 0;
    for (QAction* action : Rows(side).rowCommands)
        action->setEnabled(selected);
}

int CZELK_IPView::Post(unsigned message, intptr_t first, void* second)
{
    const int code = static_cast<int>(first);
    if (message == kWmLogHealth) {
        const bool failing = code != 0;
        return QMetaObject::invokeMethod(this, [this, failing] { OnLogHealth(failing); }, Qt::QueuedConnection)
                   ? 1
                   : 0;
    }
    for (ListSide side : kSides)
        if (message == Traits(side).stateMessage) {
            const bool queued = QMetaObject::invokeMethod(
                this, [this, side, code, second] { OnRowState(side, code, second); }, Qt::QueuedConnection);
            return queued ? 1 : 0;
        }
    return 0;
}

int CZELK_IPView::PostRowChanged(unsigned message, void* key, platform::RowChange& change)
{
    if (message != kWmInputState && message != kWmOutputState)
        return Post(message, 2, key);
    // Only the first mark since the last refresh wakes the GUI thread.
    if (!change.Mark() || m_refreshPosted.exchange(true))
        return 1;
    if (QMetaObject::invokeMethod(this, [this] { OnRowsChanged(); }, Qt::QueuedConnection))
        return 1;
    m_refreshPosted = false;
    return 0;
}

int CZELK_IPView::PostRowState(unsigned message, int code, void* key, platform::RowChange& change)
{
    for (ListSide side : kSides)
        if (message == Traits(side).stateMessage) {
            const platform::RowChange::StatePost post = change.BeginStatePost();
            const bool queued = QMetaObject::invokeMethod(
                this, [this, side, code, key, post] { OnCountedState(side, code, key, post); },
                Qt::QueuedConnection);
            return queued ? 1 : 0;
        }
    return Post(message, code, key);
}

void CZELK_IPView::OnRowsChanged()
{
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

void CZELK_IPView::RefreshChangedRows()
{
    // Marks made from here on wake the GUI thread again.
    m_refreshPosted = false;
    for (ListSide side : kSides) {
        std::vector<Row>& rows = Rows(side).rows;
        // Nothing scrolls while the rows are refreshed.
        m_sight = RowsInSight(side);
        for (int row = 0; row < int(rows.size()); ++row)
            if (rows[row].change->TakeMark(rows[row].postsHandled))
                ApplyState(side, row, 2);
        m_sight.reset();
    }
}

std::pair<int, int> CZELK_IPView::RowsInSight(ListSide side) const
{
    // The rows have one height: the rows at the top and the bottom edge of
    // the list's area and those between them.
    const QTreeWidget* list = List(side);
    const QRect area = list->viewport()->rect();
    const QModelIndex top = list->indexAt(area.topLeft());
    if (!top.isValid())
        return {0, -1};
    const QModelIndex bottom = list->indexAt(area.bottomLeft());
    return {top.row(), bottom.isValid() ? bottom.row() : list->topLevelItemCount() - 1};
}

int CZELK_IPView::RowImage(ListSide side, int row) const
{
    return Rows(side).rows.at(row).item->Image();
}

IInputObject* CZELK_IPView::InputAt(int row) const
{
    const std::vector<Row>& rows = Rows(ListSide::Input).rows;
    // The input list holds input objects only.
    return row >= 0 && row < int(rows.size()) ? static_cast<IInputObject*>(rows[row].object) : nullptr;
}

IOutputObject* CZELK_IPView::OutputAt(int row) const
{
    const std::vector<Row>& rows = Rows(ListSide::Output).rows;
    // The output list holds output objects only.
    return row >= 0 && row < int(rows.size()) ? static_cast<IOutputObject*>(rows[row].object) : nullptr;
}

void CZELK_IPView::AddRow(ListSide side, IRowObject* object)
{
    const SideTraits& traits = Traits(side);
    RowList& rows = Rows(side);
    const int row = static_cast<int>(rows.rows.size());
    auto* item = new RowItem(traits.columnCount);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    for (int c = 0; c < traits.columnCount; ++c)
        item->setTextAlignment(c, traits.columns[c].align | Qt::AlignVCenter);
    item->SetImage(kImageStopped);
    platform::RowChange& change = object->Change();
    rows.rows.push_back({item, object, false, &change, change.PostsMade()});
    rows.byKey[object->PostKey()] = row;
    rows.list->addTopLevelItem(item);
    UpdateRow(side, row);
    // A mark left from before the row existed wakes nobody any more.
    if (change.IsMarked())
        OnRowsChanged();
    if (object->IsEnabled())
        item->setCheckState(0, Qt::Checked); // starts it through the check-box handler
}

void CZELK_IPView::OutputCreated(IOutputObject* output)
{
    AddRow(ListSide::Output, output);
}

void CZELK_IPView::InputCreated(IInputObject* input)
{
    AddRow(ListSide::Input, input);
}

void CZELK_IPView::InputsLoaded()
{
    UpdateInputPorts();
}

void CZELK_IPView::UpdateRow(ListSide side, int row)
{
    if (side == ListSide::Input)
        UpdateInputRow(row);
    else
        UpdateOutputRow(row);
    RepaintRow(side, row);
}

void CZELK_IPView::SetCell(ListSide side, RowItem* item, int column, const std::string& text)
{
    if (item->SetText(column, text))
        FitColumn(side, column, text);
}

void CZELK_IPView::FitColumn(ListSide side, int column, const std::string& text)
{
    const ColumnSpec& spec = Traits(side).columns[column];
    if (spec.content == Content::FreeText)
        return;
    // A figure is measured only when it has more characters than any that
    // fitted before: the refresh of a busy row costs no text measuring.
    int& fitted = Rows(side).fittedChars[column];
    const bool figure = IsFigure(spec.content);
    if (figure && static_cast<int>(text.size()) <= fitted)
        return;
    QTreeWidget* list = List(side);
    const int needed = CellWidth(list, column, spec, figure ? WithEachOf({text}, kDigits) : std::vector{text});
    // Wider, never narrower: the operator's and the saved widths stand
    // while what they show fits.
    if (needed > list->header()->sectionSize(column))
        list->header()->resizeSection(column, needed);
    if (figure)
        fitted = static_cast<int>(text.size());
}

int CZELK_IPView::ListNeed(ListSide side) const
{
    // Every column, the frame, and room for the vertical scroll bar that a
    // long list shows, so that it never needs a horizontal one.
    const QTreeWidget* list = List(side);
    return list->header()->length() + 2 * list->frameWidth() +
           list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
}

void CZELK_IPView::LayoutLists()
{
    // The width between the form's margins goes to the two lists in
    // proportion to what each needs; the resize helper keeps their height.
    const int available = width() - 2 * m_formMargin - m_formGap;
    const int needIn = ListNeed(ListSide::Input), needOut = ListNeed(ListSide::Output);
    if (available <= 0 || needIn + needOut <= 0)
        return;
    const int inWidth = static_cast<int>(static_cast<long long>(available) * needIn / (needIn + needOut));
    QTreeWidget* in = InputList();
    QTreeWidget* out = OutputList();
    in->setGeometry(m_formMargin, in->y(), inWidth, in->height());
    out->setGeometry(m_formMargin + inWidth + m_formGap, out->y(), available - inWidth, out->height());
}

void CZELK_IPView::UpdateOutputRow(int row)
{
    RowItem* item = Rows(ListSide::Output).rows.at(row).item;
    const OutputRowData d = OutputAt(row)->RowData();
    constexpr ListSide side = ListSide::Output;
    SetCell(side, item, 0, d.host);
    SetCell(side, item, 1, TimingText(d.queueDelayMs, d.answerMs));
    SetCell(side, item, 2, d.logData ? "On" : "Off");
    SetCell(side, item, 3, Format("%04X", d.uecpAddress));
    SetCell(side, item, 4, d.groups);
    SetCell(side, item, 5, QueueText(d.queued, d.outCount, d.inCount, d.dropCount));
    SetCell(side, item, 6, Format("%d", d.reconnects));
    SetCell(side, item, 7, d.label);
}

void CZELK_IPView::UpdateInputRow(int row)
{
    RowItem* item = Rows(ListSide::Input).rows.at(row).item;
    const InputRowData d = InputAt(row)->RowData();
    constexpr ListSide side = ListSide::Input;
    SetCell(side, item, 0, d.port);
    SetCell(side, item, 1, d.type);
    SetCell(side, item, 2, d.logData ? "On" : "Off");
    SetCell(side, item, 4, d.label);
}

void CZELK_IPView::UpdateInputPorts()
{
    const std::vector<Row>& rows = Rows(ListSide::Input).rows;
    for (int row = 0; row < int(rows.size()); ++row) {
        SetCell(ListSide::Input, rows[row].item, 0, InputAt(row)->RowData().port);
        RepaintRow(ListSide::Input, row);
    }
}

int CZELK_IPView::RowOf(ListSide side, void* object) const
{
    const RowList& rows = Rows(side);
    const auto found = object ? rows.byKey.find(object) : rows.byKey.end();
    return found == rows.byKey.end() ? -1 : found->second;
}

void CZELK_IPView::OnRowState(ListSide side, int code, void* object)
{
    if (const int row = RowOf(side, object); row >= 0)
        ApplyState(side, row, code);
}

void CZELK_IPView::OnCountedState(ListSide side, int code, void* object, platform::RowChange::StatePost post)
{
    const int row = RowOf(side, object);
    if (row < 0)
        return;
    // The row shows what its workers reported in the order they reported
    // it: figures marked before this post first, then the post, then figures
    // marked after it (unless a later post is still on its way: they wait
    // for that one).
    if (post.markedBefore)
        ApplyState(side, row, 2);
    ApplyState(side, row, code);
    Row& r = Rows(side).rows[row];
    r.postsHandled = post.number;
    if (r.change->TakeMark(r.postsHandled))
        ApplyState(side, row, 2);
}

void CZELK_IPView::ApplyState(ListSide side, int row, int code)
{
    RowItem* item = Rows(side).rows[row].item;
    if (side == ListSide::Output) {
        OnOutputState(row, code);
    } else {
        switch (code) {
        case 0: item->SetImage(kImageConnecting); break;
        case 1: item->SetImage(kImageConnected); break;
        case 3: item->SetImage(kImageStopped); break;
        default: OnInputState(row, code); break;
        }
    }
    // A stop that the code started (a busy window runs events) may have
    // told the list of this row already: what is left is told now.
    RepaintRow(side, row);
}

void CZELK_IPView::RepaintRow(ListSide side, int row)
{
    Row& r = Rows(side).rows[row];
    const uint32_t columns = r.item->TakeChanged();
    QTreeWidget* list = List(side);
    // One notice from the first to the last changed column: the cells
    // between them repaint too, so that the rows of a refresh make one band
    // of the list to paint, in which only those columns are painted. A row
    // out of sight needs none: it is painted from its item when it comes
    // into view.
    const auto [firstInSight, lastInSight] = m_sight ? *m_sight : RowsInSight(side);
    const bool inSight = row >= firstInSight && row <= lastInSight;
    if (columns && inSight) {
        const int first = std::countr_zero(columns);
        const int last = std::bit_width(columns) - 1;
        QAbstractItemModel* model = list->model(); // its rows are the list's rows
        emit model->dataChanged(model->index(row, first), model->index(row, last));
    }
    // What a code reports may show outside the changed cells: the
    // background of an input that became or stopped being the active member
    // of its pair, or whose QB17 TA went on or off, is painted from the
    // input's state, not from a text. Then the whole row is painted again.
    const bool highlighted = side == ListSide::Input && InputAt(row)->Highlighted();
    if (highlighted == r.highlighted)
        return;
    r.highlighted = highlighted;
    if (!inSight)
        return;
    const QRect cells = list->visualItemRect(r.item);
    list->viewport()->update(QRect(0, cells.top(), list->viewport()->width(), cells.height()));
}

void CZELK_IPView::OnInputState(int row, int code)
{
    RowItem* item = Rows(ListSide::Input).rows[row].item;
    switch (code) {
    case 2: SetCell(ListSide::Input, item, 3, InputAt(row)->CountersText()); break;
    case 4:
        item->SetImage(kImageError);
        if (!InputAt(row)->KeepsRunningOnError())
            item->setCheckState(0, Qt::Unchecked); // stops it and saves it disabled
        break;
    case 8: item->SetImage(kImageHalfRed); break;
    case 16: item->SetImage(kImageHalfBlue); break;
    case 32: item->SetImage(kImageHalfRed); break;
    default: break;
    }
}

void CZELK_IPView::OnOutputState(int row, int code)
{
    RowItem* item = Rows(ListSide::Output).rows[row].item;
    // The icon follows the last connection code; a refresh of the figures
    // (code 2) keeps it and only picks the TA, PTY 31 or spare variant of a
    // connected output, so a stopped or failing output is never shown green.
    int link = OutputLinkOf(RowImage(ListSide::Output, row));
    switch (code) {
    case 0: link = kImageConnecting; break;
    case 1: link = kImageConnected; break;
    case 2: break;
    case 3: link = kImageStopped; break;
    case 4: link = kImageError; break;
    default: return;
    }
    if (code == 2 || link == kImageConnected) {
        const OutputRowData d = OutputAt(row)->RowFigures();
        if (code == 2) {
            SetCell(ListSide::Output, item, 1, TimingText(d.queueDelayMs, d.answerMs));
            SetCell(ListSide::Output, item, 5, QueueText(d.queued, d.outCount, d.inCount, d.dropCount));
            SetCell(ListSide::Output, item, 6, Format("%d", d.reconnects));
        }
        item->SetImage(OutputImageFor(link, d.taOn, d.pty, d.redirected));
    } else {
        item->SetImage(link);
    }
}

void CZELK_IPView::ResetAllCounters()
{
    for (ListSide side : kSides)
        for (const Row& r : Rows(side).rows) {
            r.object->ResetCounters();
            g_notifier->Post(Traits(side).stateMessage, 2, r.object->PostKey());
        }
}

void CZELK_IPView::OnSettingsApplied()
{
    QTreeWidget* list = OutputList();
    list->header()->resizeSection(1, DefaultColumnWidth(list, 1, kOutputColumnSpecs[1]));
    // Back to its built-in width, then wider again for a value that needs it.
    Rows(ListSide::Output).fittedChars[1] = BuiltInFit(kOutputColumnSpecs[1]);
    for (const Row& r : Rows(ListSide::Output).rows)
        FitColumn(ListSide::Output, 1, r.item->text(1).toStdString());
    list->viewport()->update();
}

void CZELK_IPView::OnDayTimer()
{
    // Once a second: a step of the wall clock is said in the event log.
    m_clockStepWatch.Check();
    if (m_dayWatch.Check(platform::LocalNow().day, g_dailyReset != 0))
        ResetAllCounters();
}

void CZELK_IPView::OnItemChanged(ListSide side, QTreeWidgetItem* item, int column)
{
    if (column != 0)
        return;
    RowList& rows = Rows(side);
    const int row = rows.list->indexOfTopLevelItem(item);
    if (row < 0 || row >= int(rows.rows.size()))
        return;
    Row& r = rows.rows[row];
    const bool checked = item->checkState(0) == Qt::Checked;
    if (checked == r.checked)
        return;
    r.checked = checked;
    if (checked) {
        r.object->Start();
    } else if (const char* text = Traits(side).stoppingOne) {
        m_busy->Show(text);
        r.object->Stop();
        m_busy->Hide();
    } else {
        r.object->Stop();
    }
    // A tick is said in the status bar; the commands that tick rows add a message.
    ReportSave(r.object->SaveEnabled(checked),
               Format("Switching %s %s", RowName(side, row).c_str(), checked ? "on" : "off"), false);
}

std::string CZELK_IPView::RowName(ListSide side, int row) const
{
    if (side == ListSide::Input) {
        const InputRowData d = InputAt(row)->RowData();
        return "input '" + d.label + "' (" + d.port + ")";
    }
    const OutputRowData d = OutputAt(row)->RowData();
    return "output '" + d.label + "' (" + d.host + ")";
}

void CZELK_IPView::ReportSave(const SaveResult& result, const std::string& change, bool command)
{
    const std::string text = UnsavedFiles().Report(result, change);
    if (text.empty())
        return;
    if (m_commandFailures)
        m_commandFailures->push_back(text);
    else if (command)
        UiPrompt().Warning(this, text);
}

void CZELK_IPView::SayCommandFailures(std::vector<std::string> failures)
{
    // One message for a command over many rows.
    constexpr std::size_t kShown = 10;
    if (failures.empty())
        return;
    std::string text;
    for (std::size_t i = 0; i < failures.size() && i < kShown; ++i)
        text += (i ? "\n" : "") + failures[i];
    if (failures.size() > kShown)
        text += Format("\n... and %zu more files not saved (see the event log).", failures.size() - kShown);
    UiPrompt().Warning(this, text);
}

int CZELK_IPView::SelectedRow(ListSide side) const
{
    const QList<QTreeWidgetItem*> selected = List(side)->selectedItems();
    return selected.isEmpty() ? -1 : List(side)->indexOfTopLevelItem(selected.first());
}

void CZELK_IPView::PumpEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void CZELK_IPView::OnStartAll(ListSide side)
{
    if (m_waiting)
        return;
    m_busy->Show(Traits(side).starting);
    std::vector<std::string> failures;
    m_commandFailures = &failures;
    for (const Row& r : Rows(side).rows)
        r.item->setCheckState(0, Qt::Checked);
    m_commandFailures = nullptr;
    m_busy->Hide();
    SayCommandFailures(std::move(failures));
}

void CZELK_IPView::OnStopAll(ListSide side)
{
    if (m_waiting)
        return;
    m_waiting = true;
    const SideTraits& traits = Traits(side);
    const std::vector<Row>& rows = Rows(side).rows;
    m_busy->Show(traits.stopping);
    for (const Row& r : rows)
        r.object->RequestStop();
    int running;
    do {
        running = 0;
        for (const Row& r : rows)
            running += r.object->IsRunning() ? 1 : 0;
        PumpEvents(250);
        m_busy->Show(Format(traits.waiting, running));
    } while (running != 0);
    std::vector<std::string> failures;
    m_commandFailures = &failures;
    if (!m_bClosing)
        for (int row = 0; row < int(rows.size()); ++row) {
            rows[row].item->setCheckState(0, Qt::Unchecked);
            rows[row].item->SetImage(kImageStopped);
            RepaintRow(side, row);
        }
    m_commandFailures = nullptr;
    m_busy->Hide();
    m_waiting = false;
    SayCommandFailures(std::move(failures));
}

void CZELK_IPView::OnToggleLogging(ListSide side)
{
    const int row = SelectedRow(side);
    if (row < 0)
        return;
    IRowObject* object = Rows(side).rows[row].object;
    const SaveResult saved = object->ToggleLogging();
    UpdateRow(side, row);
    const bool on = side == ListSide::Input ? InputAt(row)->RowData().logData : OutputAt(row)->RowData().logData;
    ReportSave(saved, Format("Switching \"Log Data\" of %s %s", RowName(side, row).c_str(), on ? "on" : "off"),
               true);
}

void CZELK_IPView::OpenLogOfHour(const std::string& path, LogKind kind)
{
    const char* which = kind == LogKind::Data ? "data" : "error";
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (path.empty() || !std::filesystem::exists(status)) {
        // The hour the log belongs to: "(14:00 ...)".
        const std::string time = Format("%02d", platform::LocalNow().hour);
        UiPrompt().Warning(this, Format(kind == LogKind::Data ? "No data log file found for this hour (%s:00 ...) !"
                                                              : "No error log file found for this hour (%s:00 ...) !",
                                        time.c_str()));
        return;
    }
    // The log is there: whatever else keeps it from opening is said in
    // plain words, with the file, so the operator can open it another way.
    std::string why;
    if (!std::filesystem::is_regular_file(status))
        why = "it is not a regular file";
    else if (::access(path.c_str(), R_OK) != 0)
        why = std::string("it cannot be read (") + std::strerror(errno) + ")";
    else if (UiPrompt().OpenWithDesktop(path))
        return;
    else
        why = "no program is registered to open log files; open it with a text viewer";
    UiPrompt().Warning(this, "The " + std::string(which) + " log of this hour cannot be opened: " + why + ".\n" + path);
}

void CZELK_IPView::OnOpenLog(ListSide side, LogKind kind)
{
    if (const int row = SelectedRow(side); row >= 0)
        OpenLogOfHour(Rows(side).rows[row].object->LogFileOfHour(kind), kind);
}

void CZELK_IPView::OnPortLog()
{
    if (IOutputObject* output = OutputAt(SelectedRow(ListSide::Output)))
        output->ShowPortLog();
}

void CZELK_IPView::OnNewOutput()
{
    const int index = static_cast<int>(Rows(ListSide::Output).rows.size());
    if (index >= kMaxOutputs) {
        UiPrompt().Warning(this, Format("No output can be added: the server takes at most %d outputs.", kMaxOutputs));
        return;
    }
    OutputProperty dlg(this);
    dlg.InitDialog();
    if (UiPrompt().RunDialog(dlg) != QDialog::Accepted)
        return;
    // A file that did not load has been said by the loader's message.
    if (IOutputObject* output = m_factory.CreateOutput(dlg.Config().name, index))
        AddRow(ListSide::Output, output);
}

void CZELK_IPView::OnEditOutput()
{
    const int row = SelectedRow(ListSide::Output);
    IOutputObject* output = OutputAt(row);
    if (!output)
        return;
    Row& r = Rows(ListSide::Output).rows[row];
    const bool wasTicked = r.checked;
    if (r.checked || output->IsRunning()) {
        if (!UiPrompt().AskYesNo(this, "To change the configuration the output has to be stopped!\nStop output now?"))
            return;
        r.item->setCheckState(0, Qt::Unchecked); // stops it and saves it disabled
        if (output->IsRunning())
            output->Stop();
    }
    OutputProperty dlg(this);
    // Nothing edited (a file that cannot be read, Cancel): what ran runs
    // again, and its file says enabled again.
    if (dlg.LoadOutput(output->FileStem()) != 0) {
        PutBackTick(ListSide::Output, row, wasTicked);
        return;
    }
    dlg.InitDialog();
    if (UiPrompt().RunDialog(dlg) != QDialog::Accepted) {
        PutBackTick(ListSide::Output, row, wasTicked);
        return;
    }
    // The dialog closes only once the file holds the change.
    output->ApplyConfig(dlg.Config());
    UpdateRow(ListSide::Output, row);
}

void CZELK_IPView::PutBackTick(ListSide side, int row, bool ticked)
{
    RowList& rows = Rows(side);
    if (ticked && row >= 0 && row < int(rows.rows.size()) && !rows.rows[row].checked)
        rows.rows[row].item->setCheckState(0, Qt::Checked); // starts it and saves it enabled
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
    collect(InputList(), inOrder, inWidths);
    collect(OutputList(), outOrder, outWidths);
    std::optional<WindowPlacement> p = m_savedPlacement;
    if (!m_keepSavedPlacement) {
        const QWidget* top = window();
        const QRect normal = top->isWindow() ? top->normalGeometry() : top->geometry();
        const QRect g = normal.isValid() ? normal : top->geometry();
        p = WindowPlacement{};
        p->showCmd = top->isMaximized() ? 3 : 1;
        p->top = g.top();
        p->left = g.left();
        p->bottom = g.top() + g.height();
        p->right = g.left() + g.width();
    }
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
    apply(InputList(), layout.inputWidths, layout.inputOrder);
    apply(OutputList(), layout.outputWidths, layout.outputOrder);
    // Saved widths stand where what the rows show fits them; a column too
    // narrow for a value grows as it would for a new one.
    for (ListSide side : kSides) {
        RowList& rows = Rows(side);
        std::fill(rows.fittedChars.begin(), rows.fittedChars.end(), 0);
        for (const Row& r : rows.rows)
            for (int c = 0; c < int(rows.fittedChars.size()); ++c)
                FitColumn(side, c, r.item->text(c).toStdString());
    }
    m_savedPlacement = layout.placement;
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
    const bool saved = SaveListLayout();
    const int error = errno;
    UnsavedFiles().Saved(SaveResultOf(CAppPath::Instance().MakePath("config/list_cfg.txt"), saved, error),
                         "The window layout of this run", UnsavedChange::Lost);
    m_bClosing = true;
    OnStopAll(ListSide::Input);
    OnStopAll(ListSide::Output);
    m_dayTimer.stop();
}

void CZELK_IPView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_resizer.OnSize();
    LayoutLists();
}

void CZELK_IPView::RepairPartners(const std::string& stem, const MirrorSettings& before, const MirrorSettings& after,
                                  const MirrorSettings& undo)
{
    std::vector<IPairMember*> members;
    for (int row = 0; row < int(Rows(ListSide::Input).rows.size()); ++row)
        members.push_back(InputAt(row));
    const PairEditResult result = CPairEdit(std::move(members)).Apply(stem, before, after, undo);
    if (!result.concerned)
        return;
    for (const std::string& path : result.written)
        UnsavedFiles().Written(path);
    if (result.failed.Failed()) {
        const std::string change = Format("The main/backup pair of input '%s'", stem.c_str());
        UnsavedFiles().Failed(result.failed, change, UnsavedChange::Undone);
        std::string message = SaveFailures::MessageText(result.failed, change, UnsavedChange::Undone);
        for (const std::string& line : result.NotSetBackLines()) {
            g_eventLog.LogLine("CONFIG\t" + line);
            message += "\n" + line;
        }
        UiPrompt().Warning(this, message);
    }
    UpdateInputPorts();
}

void CZELK_IPView::OnNewInput()
{
    const int index = static_cast<int>(Rows(ListSide::Input).rows.size());
    if (index >= kMaxInputs) {
        UiPrompt().Warning(this, Format("No more inputs: the table holds %d.", kMaxInputs));
        return;
    }
    InputMainDlg dialog(this);
    dialog.InitDialog();
    if (UiPrompt().RunDialog(dialog) != QDialog::Accepted)
        return;
    IInputObject* input = m_factory.CreateInput(dialog.Stem(), index);
    if (!input)
        return;
    AddRow(ListSide::Input, input);
    // A partner chosen for the new input names it in return.
    const MirrorSettings chosen = input->Mirror();
    RepairPartners(dialog.Stem(), MirrorSettings{}, chosen, {"", chosen.switchOverSeconds, chosen.isMain});
    UpdateInputPorts();
}

void CZELK_IPView::OnEditInput()
{
    const int row = SelectedRow(ListSide::Input);
    IInputObject* input = InputAt(row);
    if (!input || input->Stem().empty())
        return;
    const bool wasTicked = Rows(ListSide::Input).rows[row].checked;
    if (input->IsRunning()) {
        if (!UiPrompt().AskYesNo(this, "To change the configuration the input has to be stopped!\nStop input now?"))
            return;
        Rows(ListSide::Input).rows[row].item->setCheckState(0, Qt::Unchecked); // stops it, saves it disabled
    }
    InputMainDlg dialog(this);
    // A file that cannot be read is said, and the dialog shows a new input's
    // values; OK asks, then writes the input's own file, not a second one.
    // The dialog opens once the warning is answered, so that neither hides
    // the other nor takes the keys meant for it.
    if (dialog.LoadInput(input->Stem()) != 0) {
        UiPrompt().WarningFirst(this, dialog.LoadFailure());
        dialog.SetStem(input->Stem());
    }
    dialog.InitDialog();
    const MirrorSettings before = input->Mirror();
    if (UiPrompt().RunDialog(dialog) != QDialog::Accepted) {
        // Cancelled: what ran runs again.
        PutBackTick(ListSide::Input, row, wasTicked);
        return;
    }
    input->Reload();
    UpdateRow(ListSide::Input, row);
    RepairPartners(input->Stem(), before, input->Mirror(), before);
}
