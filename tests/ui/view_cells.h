#pragma once
// The colour of an input row's cell as the main view shows it on screen and
// as the row would be painted now, for tests of its background.
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QTreeWidget>

#include "ui/zelk_ip_view.h"

// A point near the right edge of a cell of the input list, clear of text.
inline QPoint InputCellPoint(CZELK_IPView& view, int row, int column)
{
    const QRect cell = view.InputList()->visualRect(view.InputList()->model()->index(row, column));
    return QPoint(cell.right() - 3, cell.top() + 3);
}

// The colour the screen shows there: what was painted last.
inline QColor ShownInputCell(CZELK_IPView& view, int row, int column)
{
    const QPoint at = view.InputList()->viewport()->mapTo(&view, InputCellPoint(view, row, column));
    return view.screen()->grabWindow(view.winId(), at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
}

// The colour there as the row is now: a widget's grab() paints it anew.
inline QColor RenderedInputCell(CZELK_IPView& view, int row, int column)
{
    const QPoint at = InputCellPoint(view, row, column);
    return view.InputList()->viewport()->grab().toImage().pixelColor(at);
}
