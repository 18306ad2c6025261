/*
 * A QLabel that always keeps the whole group list in text() but paints it on a single line, cut at
 * the right to the width it is given. Its size hints aim for about 32 average characters, so a
 * long list does not widen the dialog. When no tooltip has been set, the full list is shown
 * through GroupListToolTip.
 */
#include "ui/dialogs/group_list_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include "ui/dialogs/dlg_controls.h"

namespace {

// The width a field asks for: room for a few group names.
constexpr int kWantedChars = 32;

} // namespace

GroupListLabel::GroupListLabel(QWidget* parent) : QLabel(parent)
{
    setWordWrap(false);
    setTextFormat(Qt::PlainText);
}

QString GroupListLabel::ShownText() const
{
    // The available width is the contents width minus the margin on both sides, clamped at 0 so a
    // collapsed label elides to nothing instead of a negative width.
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, contentsRect().width() - 2 * margin()));
}

QSize GroupListLabel::sizeHint() const
{
    const QSize whole = QLabel::sizeHint();
    const QMargins m = contentsMargins();
    const int wanted = fontMetrics().averageCharWidth() * kWantedChars + m.left() + m.right();
    // Takes the smaller of the whole text's width and the wanted width, but never less than
    // minimumWidth. For example, with an average character of 7px and 2px margins, wanted is 228;
    // a 500px list then asks for 228, or 200 if minimumWidth is higher. The height comes from
    // minimumSizeHint, which keeps the label to one line.
    return {std::max(minimumWidth(), std::min(whole.width(), wanted)), minimumSizeHint().height()};
}

QSize GroupListLabel::minimumSizeHint() const
{
    // One line as high as a label shows it, also while the list is empty.
    const QMargins m = contentsMargins();
    const int line = fontMetrics().height() + m.top() + m.bottom() + 2 * margin();
    // The minimum is about eight characters wide and at least one line high, even for an empty
    // list.
    return {std::max(minimumWidth(), fontMetrics().averageCharWidth() * 8 + m.left() + m.right()),
            std::max(line, QLabel::sizeHint().height())};
}

bool GroupListLabel::event(QEvent* event)
{
    // Only acts when no explicit tooltip has been set. Returning true consumes the event so QLabel
    // shows nothing of its own, and an empty list hides any tooltip already showing.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (text().isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), GroupListToolTip(text()), this);
        return true;
    }
    return QLabel::event(event);
}

void GroupListLabel::paintEvent(QPaintEvent* event)
{
    // QFrame::paintEvent draws only the frame. Bypassing QLabel::paintEvent keeps the full text
    // from being drawn, and the rectangle inset by the margin matches the width that ShownText
    // elides to.
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, r, static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())),
                          palette(), isEnabled(), ShownText(), foregroundRole());
}
