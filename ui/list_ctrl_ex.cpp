/*
 * Parses percentage cell texts and works out a bar's rectangles, which the delegate that
 * CListCtrlEx installs on itself paints. Cells without a percentage get plain text. For a
 * percentage cell, paint first raises the row's peak, stored under kPeakRole in column 0, and Peak
 * reads that same value back.
 */
#include "ui/list_ctrl_ex.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <algorithm>

#include "engine/util/utils.h"

namespace {

// Windows' MulDiv for the small non-negative values here: rounded.
int MulDiv(int a, int b, int c)
{
    // Rounds by adding half the divisor before dividing: MulDiv(50, 101, 100) is (5050 + 50) / 100
    // = 51.
    return (a * b + c / 2) / c;
}

} // namespace

std::optional<int> CellPercent(const std::string& text)
{
    if (text.empty() || text.back() != '%')
        return std::nullopt;
    // Clamped so that a text such as 150% still gives a bar inside its cell.
    return std::clamp(DecimalTextToInt(text), 0, 100);
}

PercentBarRects PercentBarGeometry(const QRect& cell, int percent, int peak)
{
    PercentBarRects r;
    const QRect inside = cell.adjusted(2, 1, -2, -1);
    r.frame = inside;
    const QRect rc = inside.adjusted(1, 1, -1, -1);
    const int w = std::max(rc.width(), 0);
    // For a cell 104 pixels wide, the margins leave 100 and the outline 98; at 50% the bar is
    // MulDiv(50, 98, 100) = 49 pixels and the remainder 49.
    const int barWidth = MulDiv(std::clamp(percent, 0, 100), w, 100);
    r.bar = QRect(rc.left(), rc.top(), barWidth, rc.height());
    r.remainder = QRect(rc.left() + barWidth, rc.top(), w - barWidth, rc.height());
    r.marker = QRect(rc.left() + MulDiv(std::clamp(peak, 0, 100), w, 100), rc.top(), 2, rc.height());
    return r;
}

PercentBarDelegate::PercentBarDelegate(QObject* parent) : QStyledItemDelegate(parent)
{
    const QPalette palette = QApplication::palette();
    text = palette.color(QPalette::Text);
    background = palette.color(QPalette::Base);
    selectedText = palette.color(QPalette::HighlightedText);
    selectedBackground = palette.color(QPalette::Highlight);
    barRemainder = palette.color(QPalette::Button);
}

void PercentBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    const QString cellText = index.data(Qt::DisplayRole).toString();
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->setClipRect(option.rect);
    painter->fillRect(option.rect, selected ? selectedBackground : background);
    const std::optional<int> percent = CellPercent(cellText.toStdString());
    if (!percent) {
        painter->setPen(selected ? selectedText : text);
        painter->drawText(option.rect.adjusted(2, 1, -2, -1), Qt::AlignLeft | Qt::AlignVCenter, cellText);
        painter->restore();
        return;
    }
    // The row's peak lives in its item data.
    const QModelIndex first = index.siblingAtColumn(0);
    // The peak only rises, and the write goes through const_cast because index.model() is const.
    int peak = std::clamp(first.data(kPeakRole).toInt(), 0, 100);
    if (*percent > peak) {
        peak = *percent;
        const_cast<QAbstractItemModel*>(index.model())->setData(first, peak, kPeakRole);
    }
    const PercentBarRects r = PercentBarGeometry(option.rect, *percent, peak);
    painter->setPen(Qt::black);
    painter->setBrush(Qt::white);
    // Shrunk by one because drawRect with a pen covers one pixel more than the rect's width and
    // height.
    painter->drawRect(r.frame.adjusted(0, 0, -1, -1));
    const QRect inner = r.bar.united(r.remainder);
    if (selected) {
        painter->fillRect(r.bar, barRemainder);
        painter->fillRect(r.remainder, background);
        if (peak > 0)
            painter->fillRect(r.marker, peakMarker);
        painter->setPen(text);
        painter->drawText(inner, Qt::AlignCenter, cellText);
    } else {
        painter->fillRect(r.bar, bar);
        painter->fillRect(r.remainder, barRemainder);
        // The unselected marker is hidden while peakOnSelectedOnly is set, which is its default.
        if (peak > 0 && !peakOnSelectedOnly)
            painter->fillRect(r.marker, peakMarker);
        // The text white over the bar and dark over the rest.
        painter->setClipRect(r.bar);
        // Drawing the text twice, clipped to each part in turn, gives one text two colours.
        painter->setPen(background);
        painter->drawText(inner, Qt::AlignCenter, cellText);
        painter->setClipRect(r.remainder);
        painter->setPen(text);
        painter->drawText(inner, Qt::AlignCenter, cellText);
    }
    painter->restore();
}

CListCtrlEx::CListCtrlEx(QWidget* parent) : QTreeWidget(parent), m_delegate(new PercentBarDelegate(this))
{
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    // The delegate paints every pixel of a cell: no focus frame over the row.
    setAllColumnsShowFocus(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setItemDelegate(m_delegate);
}

int CListCtrlEx::Peak(int row) const
{
    // A row out of range gives 0, as does a row never painted with a percentage.
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->data(0, kPeakRole).toInt() : 0;
}
