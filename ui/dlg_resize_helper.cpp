#include "ui/dlg_resize_helper.h"

#include <cstring>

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
    m_controls.clear();
    if (!parent)
        return;
    m_parentSize = parent->size();
    for (QObject* child : parent->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow())
            Add(w);
}

void DlgResizeHelper::Add(QWidget* control)
{
    if (!m_parent || !control)
        return;
    // QRect's right() is inclusive; keep Windows' exclusive edges.
    const QRect g = control->geometry();
    m_controls.push_back({QRect(QPoint(g.left(), g.top()), QPoint(g.left() + g.width(), g.top() + g.height())),
                          control, 0, 0});
}

bool DlgResizeHelper::Fix(QWidget* control, int horizontal, int vertical)
{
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
    return Fix(m_parent->findChild<QWidget*>(objectName, Qt::FindDirectChildrenOnly), horizontal, vertical);
}

bool DlgResizeHelper::Fix(int horizontal, int vertical)
{
    for (CtrlSize& c : m_controls) {
        c.hFix = horizontal;
        c.vFix = vertical;
    }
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
        if (!c.window)
            continue;
        const ResizeEdges h = ResizeAxis(c.rect.left(), c.rect.right(), c.hFix, dW, xr);
        const ResizeEdges v = ResizeAxis(c.rect.top(), c.rect.bottom(), c.vFix, dH, yr);
        c.window->setGeometry(h.low, v.low, h.high - h.low, v.high - v.low);
    }
}
