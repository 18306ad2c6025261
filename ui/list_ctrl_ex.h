#pragma once
// A list whose cells ending in '%' are drawn as a bar of that percentage,
// with the text centred on it and a thin marker at the highest percentage the
// row has shown (kept in the row's item data). Other cells are plain text.
// The painting is a delegate, so any item view can take it. GUI thread only.
#include <QColor>
#include <QRect>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <optional>
#include <string>

// The item data role of column 0 that holds the row's peak percentage.
constexpr int kPeakRole = Qt::UserRole + 20;

// The percentage of a cell text that ends with '%': the decimal number at its
// start ("45 %" is 45, "%" alone 0), kept in 0..100. nullopt for other texts.
std::optional<int> CellPercent(const std::string& text);

struct PercentBarRects {
    QRect frame;     // the outline, drawn along the cell inside its margins
    QRect bar;       // the part filled for the percentage
    QRect remainder; // the rest
    QRect marker;    // 2 pixels wide at the peak
};
// The parts of a bar in a cell: margins of 2 pixels left and right and 1
// at top and bottom, then the 1-pixel outline; widths of percent and peak
// of the inner width, rounded.
PercentBarRects PercentBarGeometry(const QRect& cell, int percent, int peak);

class PercentBarDelegate : public QStyledItemDelegate {
public:
    explicit PercentBarDelegate(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Colours, read once from the palette at construction.
    QColor text, background, selectedText, selectedBackground;
    QColor bar{150, 150, 255};
    QColor barRemainder;
    QColor peakMarker{255, 100, 100};
    bool peakOnSelectedOnly = true;
};

class CListCtrlEx : public QTreeWidget {
    Q_OBJECT
public:
    explicit CListCtrlEx(QWidget* parent = nullptr);
    PercentBarDelegate* Painter() const { return m_delegate; }
    // The highest percentage painted for a row so far.
    int Peak(int row) const;

private:
    PercentBarDelegate* m_delegate;
};
