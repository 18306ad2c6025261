#pragma once
// The main window: menus, status bar ("Ready" whenever no menu help is
// shown, or, in red, a configuration file that could not be written, until
// it is; and the lock key panes) and the main view. Closing it runs the
// view's close path once; a close that arrives while that path waits for the
// workers does nothing. GUI thread only.
#include <QMainWindow>
#include <QTimer>
#include <array>

#include "ui/keyboard_locks.h"
#include "ui/row_objects.h"

class CZELK_IPView;
class QLabel;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(IObjectFactory& factory, QWidget* parent = nullptr);
    ~CMainFrame() override;

    CZELK_IPView* View() const { return m_view; }
    // The view's start-up, then the frame fitted to the view.
    void InitialUpdate();

    void OnAppAbout();
    // Settings applied to the running server at OK.
    void OnSettings();
    // After Save the LI globals are read again from config/li.cfg.
    void OnLiTracking();
    // The table editors of the "DXA Protocol" menu.
    void OnPsnTpTable();
    void OnAddressTable();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenus();
    // CAP, NUM and SCRL follow the lock keys where the platform tells them.
    void UpdateLockPanes();
    void ShowLogHealth(bool failing);
    void ShowUnsavedFiles();

    CZELK_IPView* m_view;
    QLabel* m_readyPane = nullptr;
    KeyboardLocks m_locks;
    QTimer m_lockTimer;
    std::array<QLabel*, 3> m_lockPanes{};
    // Shown while the logs cannot be written, and for a while once they can again.
    QLabel* m_logPane = nullptr;
    QTimer m_logPaneTimer;
    bool m_closeStarted = false;
};
