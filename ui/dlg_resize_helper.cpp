/*
 * Holds two separate tools. DlgResizeHelper records a parent's size and each control's rectangle
 * once (Init, then Add) and lets callers set fix flags per axis. On every OnSize it recomputes
 * each control from those recorded values, so repeated resizes do not pile up rounding. The
 * screen-fit functions shrink a window to its screen's available area, less a measured or guessed
 * frame, and move a shown one inside it. FitDialogsToScreen installs one application-wide filter
 * that does this for each dialog when it is shown and when it is resized.
 */
#include "ui/dlg_resize_helper.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QScreen>
#include <cstring>

// Example with edges 10 and 50 and a parent growing from 200 to 300 (delta 100, ratio 1.5): no
// flags gives 15 to 75; kFixLeftTop with kFixSize gives 10 to 50; kFixRightBottom alone gives 15
// to 150. The casts truncate, so 11 × 1.5 gives 16.
ResizeEdges ResizeAxis(int low, int high, int flags, int delta, double ratio)
{
    ResizeEdges n{};
    if (flags & kFixLeftTop)
        n.low = low;
    else if ((flags & kFixSize) && (flags & kFixRightBottom))
        n.low = low + delta;
    else
        n.low = static_cast<int>(low * ratio);

    if (flags & kFixRightBottom)
        n.high = high + delta;
    else if (flags & kFixSize)
        n.high = n.low + (high - low);
    else
        n.high = static_cast<int>(high * ratio);
    return n;
}

void DlgResizeHelper::Init(QWidget* parent)
{
    m_parent = parent;
    // Clearing first lets Init re-record after the layout changes; with a null parent the list
    // stays empty and OnSize returns at once.
    m_controls.clear();
    if (!parent)
        return;
    // Every later ratio and delta is taken against this size, so Init belongs after the dialog has
    // its starting size.
    m_parentSize = parent->size();
    for (QObject* child : parent->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow())
            Add(w);
}

void DlgResizeHelper::Add(QWidget* control)
{
    // Without a prior Init there is no parent, and nothing is recorded.
    if (!m_parent || !control)
        return;
    // QRect's right() is inclusive; keep Windows' exclusive edges.
    const QRect g = control->geometry();
    // A control at x 10 with width 40 is stored with right 50, where geometry().right() gives 49;
    // OnSize's high minus low then gives back 40.
    m_controls.push_back({QRect(QPoint(g.left(), g.top()), QPoint(g.left() + g.width(), g.top() + g.height())),
                          control, 0, 0});
}

bool DlgResizeHelper::Fix(QWidget* control, int horizontal, int vertical)
{
    // Only the first record of the control changes; a null control matches nothing.
    for (CtrlSize& c : m_controls)
        if (c.window == control && control) {
            c.hFix = horizontal;
            c.vFix = vertical;
            return true;
        }
    return false;
}

bool DlgResizeHelper::Fix(const QString& objectName, int horizontal, int vertical)
{
    if (!m_parent)
        return false;
    // Only direct children are searched, as Init records them; a name not found gives null and so
    // false.
    return Fix(m_parent->findChild<QWidget*>(objectName, Qt::FindDirectChildrenOnly), horizontal, vertical);
}

bool DlgResizeHelper::Fix(int horizontal, int vertical)
{
    for (CtrlSize& c : m_controls) {
        c.hFix = horizontal;
        c.vFix = vertical;
    }
    // True even when nothing is recorded.
    return true;
}

int DlgResizeHelper::FixClass(const char* className, int horizontal, int vertical)
{
    int count = 0;
    for (CtrlSize& c : m_controls)
        if (c.window && std::strcmp(c.window->metaObject()->className(), className) == 0) {
            c.hFix = horizontal;
            c.vFix = vertical;
            ++count;
        }
    return count;
}

void DlgResizeHelper::OnSize()
{
    if (!m_parent)
        return;
    const QSize now = m_parent->size();
    // A parent recorded without extent cannot give a ratio: keep the scale.
    const double xr = m_parentSize.width() > 0 ? double(now.width()) / m_parentSize.width() : 1.0;
    const double yr = m_parentSize.height() > 0 ? double(now.height()) / m_parentSize.height() : 1.0;
    const int dW = now.width() - m_parentSize.width();
    const int dH = now.height() - m_parentSize.height();
    for (const CtrlSize& c : m_controls) {
        // A control destroyed since it was recorded has a null QPointer and is left out.
        if (!c.window)
            continue;
        const ResizeEdges h = ResizeAxis(c.rect.left(), c.rect.right(), c.hFix, dW, xr);
        const ResizeEdges v = ResizeAxis(c.rect.top(), c.rect.bottom(), c.vFix, dH, yr);
        // Built from the recorded rectangle each time, never from the control's present geometry.
        c.window->setGeometry(h.low, v.low, h.high - h.low, v.high - v.low);
    }
}

// ---- windows that fit their screen ----

namespace {

// The frame around a window not shown yet is unknown: a title bar and a thin
// border on each side as most window managers draw them.
constexpr int kGuessedTitleBar = 32;
constexpr int kGuessedBorder = 6;

// Once the window is shown and has a frame, this is the measured frame; otherwise 12 wide and 38
// high from the guessed constants.
QSize FrameExtra(const QWidget* window)
{
    const QSize extra = window->frameGeometry().size() - window->geometry().size();
    if (window->isVisible() && (extra.width() > 0 || extra.height() > 0))
        return extra;
    return {2 * kGuessedBorder, kGuessedTitleBar + kGuessedBorder};
}

// Fits each dialog as it is shown: before the dialog places itself, so its
// own centring keeps it on the screen. A shown dialog that grows (a page
// wider than the one before) is fitted again, so it cannot push its
// buttons off the screen.
class DialogScreenFit : public QObject {
public:
    using QObject::QObject;
    // Returns false so the dialog still gets the event. A resize made by FitToScreen raises
    // another Resize, which finds the window already fitting and changes nothing.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool shown = event->type() == QEvent::Show;
        if (shown || event->type() == QEvent::Resize)
            if (auto* dialog = qobject_cast<QDialog*>(watched);
                dialog && dialog->isWindow() && (shown || dialog->isVisible()))
                FitToScreen(dialog);
        return false;
    }
};

} // namespace

QRect FitFrameRect(const QRect& frame, const QRect& available)
{
    // Bounding the size first means the moves below cannot push the opposite edge out. Example: a
    // frame at 100,100 of 800×600 in an area at 0,0 of 640×480 becomes 640×480 and is moved to
    // 0,0.
    QRect r(frame.topLeft(), frame.size().boundedTo(available.size()));
    if (r.right() > available.right())
        r.moveRight(available.right());
    if (r.bottom() > available.bottom())
        r.moveBottom(available.bottom());
    if (r.left() < available.left())
        r.moveLeft(available.left());
    if (r.top() < available.top())
        r.moveTop(available.top());
    return r;
}

void FitToScreen(QWidget* window, const QRect& available)
{
    if (!window || available.isEmpty())
        return;
    const QSize extra = FrameExtra(window);
    // At most the available size less the frame, but never below 1×1; for example, 1024×768 less a
    // guessed 12×38 gives 1012×730.
    const QSize inner = (available.size() - extra).expandedTo(QSize(1, 1));
    if (window->width() > inner.width() || window->height() > inner.height())
        window->resize(window->size().boundedTo(inner));
    if (!window->isVisible())
        return; // a dialog centres itself inside the screen when it is shown
    // The frame is built from the client size just set plus the extra rather than read back.
    const QRect frame(window->frameGeometry().topLeft(), window->size() + extra);
    const QRect fitted = FitFrameRect(frame, available);
    // Moves only when fitting changed the corner.
    if (fitted.topLeft() != frame.topLeft())
        window->move(fitted.topLeft());
}

void FitToScreen(QWidget* window)
{
    if (!window)
        return;
    // A window with no screen yet falls back to the primary screen; with no screen at all nothing
    // happens.
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen)
        FitToScreen(window, screen->availableGeometry());
}

QSize ScreenRoom(const QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // With no screen, an unbounded size, so callers limit nothing.
    if (!screen)
        return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    return (screen->availableGeometry().size() - FrameExtra(window)).expandedTo(QSize(1, 1));
}

void FitDialogsToScreen()
{
    // While the filter lives, repeated calls install nothing; before a QApplication exists, the
    // call does nothing.
    static QPointer<DialogScreenFit> fit; // gone with the application
    if (fit || !qApp)
        return;
    fit = new DialogScreenFit(qApp);
    // As an application-wide filter it sees every object's events; eventFilter narrows these to
    // dialog windows.
    qApp->installEventFilter(fit);
}
