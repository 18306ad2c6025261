#pragma once
// Keeps the direct children of a window in place when it is resized: each
// recorded control scales with the window, or by its fix flags keeps an edge
// or its size, or follows the right or bottom edge. GUI thread only.
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <vector>

// ---- windows that fit their screen ----

// A window's frame fitted into the available area: no wider or higher than
// it and moved inside it.
QRect FitFrameRect(const QRect& frame, const QRect& available);
// The largest size a window can have with its frame inside the available
// area of its screen (the frame a window manager adds is counted; before the
// first show it is estimated).
QSize ScreenRoom(const QWidget* window);
// Shrinks a window (down to its minimum size) so that its frame fits into
// available, and moves a shown one inside it. The frame a window manager
// adds is counted; before the first show it is estimated.
void FitToScreen(QWidget* window, const QRect& available);
// The same for the available area of the window's screen.
void FitToScreen(QWidget* window);
// From now on, every dialog of the application is fitted to its screen as it
// opens and again whenever it grows (modal or not, the application's and
// Qt's own).
void FitDialogsToScreen();

// Fix flags, one set per direction.
constexpr int kFixSize = 1;       // keep the width (height)
constexpr int kFixLeftTop = 2;    // keep the left (top) edge
constexpr int kFixRightBottom = 4; // follow the right (bottom) edge

struct ResizeEdges {
    int low;  // left or top
    int high; // right or bottom
};
// One direction of the resize: the recorded edges, the fix flags, the change
// of the parent's extent and its ratio to the recorded extent.
ResizeEdges ResizeAxis(int low, int high, int flags, int delta, double ratio);

class DlgResizeHelper {
public:
    // Records the parent and every direct child widget with its geometry.
    void Init(QWidget* parent);
    void Add(QWidget* control);
    // Flags of one recorded control; false when it is not recorded.
    bool Fix(QWidget* control, int horizontal, int vertical);
    // By the control's objectName.
    bool Fix(const QString& objectName, int horizontal, int vertical);
    // Every recorded control.
    bool Fix(int horizontal, int vertical);
    // Every recorded control whose class name is className; the count changed.
    int FixClass(const char* className, int horizontal, int vertical);
    // Moves all recorded controls for the parent's present size.
    void OnSize();

private:
    struct CtrlSize {
        QRect rect;
        QPointer<QWidget> window;
        int hFix = 0;
        int vFix = 0;
    };
    std::vector<CtrlSize> m_controls;
    QPointer<QWidget> m_parent;
    QSize m_parentSize;
};
