#include "ui/main_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

#include "engine/log_health.h"
#include "ui/about_dlg.h"
#include "engine/util/app_path.h"
#include "ui/config_loader.h"
#include "ui/dialogs/dxa_uecp_address_dlg.h"
#include "ui/dialogs/li_tracking_dlg.h"
#include "ui/dialogs/settings_dlg.h"
#include "ui/dialogs/psn_tp_dlg.h"
#include "ui/dlg_resize_helper.h"
#include "ui/save_failures.h"
#include "ui/state_icons.h"
#include "ui/ui_prompt.h"
#include "ui/zelk_ip_view.h"

CMainFrame::CMainFrame(IObjectFactory& factory, QWidget* parent)
    : QMainWindow(parent), m_view(new CZELK_IPView(factory, this))
{
    setObjectName(QStringLiteral("mainFrame"));
    setWindowTitle(QStringLiteral("Untitled - ZELK_IP"));
    setWindowIcon(AppIcon());
    setCentralWidget(m_view);
    BuildMenus();
    QStatusBar* bar = statusBar();
    // A normal pane, not a message: the bar hides it while a menu's help is
    // shown and shows it again when the help is cleared.
    m_readyPane = new QLabel(QStringLiteral("Ready"), bar);
    m_readyPane->setObjectName(QStringLiteral("readyPane"));
    // A long text is cut at the window's edge rather than widening it.
    m_readyPane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(m_readyPane, 1);
    // A configuration file not written stays in view until it is written.
    // The window comes before its objects are read from their files: none
    // holds an unsaved change yet.
    UnsavedFiles().Clear();
    UnsavedFiles().SetListener([this] { ShowUnsavedFiles(); });
    ShowUnsavedFiles();
    m_logPane = new QLabel(bar);
    m_logPane->setObjectName(QStringLiteral("logHealth"));
    m_logPane->hide();
    bar->addPermanentWidget(m_logPane);
    m_logPaneTimer.setSingleShot(true);
    connect(&m_logPaneTimer, &QTimer::timeout, m_logPane, &QLabel::hide);
    connect(m_view, &CZELK_IPView::LogHealthChanged, this, &CMainFrame::ShowLogHealth);
    const struct {
        const char* text;
        const char* name;
    } panes[] = {{"CAP", "capPane"}, {"NUM", "numPane"}, {"SCRL", "scrlPane"}};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(QString::fromLatin1(panes[i].text), bar);
        label->setObjectName(QString::fromLatin1(panes[i].name));
        label->setEnabled(false); // an indicator that is off is greyed
        bar->addPermanentWidget(label);
        m_lockPanes[i] = label;
    }
    if (m_locks.Available()) {
        connect(&m_lockTimer, &QTimer::timeout, this, &CMainFrame::UpdateLockPanes);
        m_lockTimer.start(250);
        UpdateLockPanes();
    }
}

CMainFrame::~CMainFrame()
{
    UnsavedFiles().SetListener(nullptr);
}

void CMainFrame::ShowUnsavedFiles()
{
    const std::string unsaved = UnsavedFiles().StatusText();
    m_readyPane->setText(unsaved.empty() ? QStringLiteral("Ready") : QString::fromStdString(unsaved));
    m_readyPane->setStyleSheet(unsaved.empty() ? QString() : QStringLiteral("color: #c00000;"));
    m_readyPane->setToolTip(unsaved.empty() ? QString() : QString::fromStdString(unsaved));
}

void CMainFrame::ShowLogHealth(bool)
{
    // The state as it is now: posts of two threads may arrive in either order.
    const bool failing = g_logHealth.IsFailing();
    m_logPane->setText(QString::fromStdString(g_logHealth.StatusText()));
    m_logPane->setStyleSheet(failing ? QStringLiteral("color: #c00000;") : QString());
    m_logPane->show();
    // The failure stays in view; the good news goes after a while.
    if (failing)
        m_logPaneTimer.stop();
    else
        m_logPaneTimer.start(10000);
}

void CMainFrame::UpdateLockPanes()
{
    if (const std::optional<LockStates> locks = m_locks.Read()) {
        m_lockPanes[0]->setEnabled(locks->caps);
        m_lockPanes[1]->setEnabled(locks->num);
        m_lockPanes[2]->setEnabled(locks->scroll);
    }
}

void CMainFrame::BuildMenus()
{
    QMenuBar* bar = menuBar();
    auto named = [](QAction* action, const char* name) {
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    // The document menus of the framework are there but cannot be opened.
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&New\tCtrl+N"))->setEnabled(false);
    file->addAction(QStringLiteral("&Open...\tCtrl+O"));
    file->addAction(QStringLiteral("&Save\tCtrl+S"));
    file->addAction(QStringLiteral("Save &As..."));
    file->addSeparator();
    file->addAction(QStringLiteral("Recent File"))->setEnabled(false);
    file->addSeparator();
    connect(named(file->addAction(QStringLiteral("E&xit")), "actionExit"), &QAction::triggered, this,
            &QWidget::close);
    file->menuAction()->setEnabled(false);
    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    edit->addAction(QStringLiteral("&Undo\tCtrl+Z"));
    edit->addSeparator();
    edit->addAction(QStringLiteral("Cu&t\tCtrl+X"));
    edit->addAction(QStringLiteral("&Copy\tCtrl+C"));
    edit->addAction(QStringLiteral("&Paste\tCtrl+V"));
    edit->menuAction()->setEnabled(false);
    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    view->addAction(QStringLiteral("&Toolbar"));
    view->addAction(QStringLiteral("&Status Bar"));
    view->menuAction()->setEnabled(false);

    QMenu* action = bar->addMenu(QStringLiteral("Action"));
    QMenu* input = action->addMenu(QStringLiteral("Input"));
    connect(named(input->addAction(QStringLiteral("Start all Inputs")), "actionStartAllInputs"),
            &QAction::triggered, m_view, [this] { m_view->OnStartAll(ListSide::Input); });
    connect(named(input->addAction(QStringLiteral("Stop all Inputs")), "actionStopAllInputs"),
            &QAction::triggered, m_view, [this] { m_view->OnStopAll(ListSide::Input); });
    QMenu* output = action->addMenu(QStringLiteral("Output"));
    connect(named(output->addAction(QStringLiteral("Start all Outputs")), "actionStartAllOutputs"),
            &QAction::triggered, m_view, [this] { m_view->OnStartAll(ListSide::Output); });
    connect(named(output->addAction(QStringLiteral("Stop all Outputs")), "actionStopAllOutputs"),
            &QAction::triggered, m_view, [this] { m_view->OnStopAll(ListSide::Output); });

    auto command = [&](QMenu* menu, const char* text, const char* name, void (CMainFrame::*handler)()) {
        connect(named(menu->addAction(QString::fromLatin1(text)), name), &QAction::triggered, this, handler);
    };
    QMenu* config = bar->addMenu(QStringLiteral("Config"));
    command(config, "Settings", "actionSettings", &CMainFrame::OnSettings);
    command(config, "LI Tracking", "actionLiTracking", &CMainFrame::OnLiTracking);
    QMenu* dxa = config->addMenu(QStringLiteral("DXA Protocol"));
    command(dxa, "PSN-TP Table", "actionPsnTpTable", &CMainFrame::OnPsnTpTable);
    command(dxa, "Address Table", "actionAddressTable", &CMainFrame::OnAddressTable);
    QMenu* debug = config->addMenu(QStringLiteral("Debug"));
    connect(named(debug->addAction(QStringLiteral("Crash")), "actionCrash"), &QAction::triggered, m_view,
            &CZELK_IPView::OnDebugCrash);
    debug->menuAction()->setEnabled(false);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    connect(named(help->addAction(QStringLiteral("&About ZELK_IP...")), "actionAbout"), &QAction::triggered,
            this, &CMainFrame::OnAppAbout);
}

void CMainFrame::InitialUpdate()
{
    const QSize viewSize = m_view->size();
    m_view->OnInitialUpdate();
    // Fit the frame around the view's form, unless the saved layout placed
    // it; on a screen smaller than the form (800x600) the frame takes the
    // screen and the lists share what there is.
    if (!testAttribute(Qt::WA_Resized)) {
        resize(viewSize + QSize(0, menuBar()->sizeHint().height() + statusBar()->sizeHint().height()));
        FitToScreen(this);
    }
}

void CMainFrame::OnAppAbout()
{
    CAboutDlg about(this);
    about.exec();
}

void CMainFrame::OnSettings()
{
    SettingsDlg dlg([this] { m_view->ResetAllCounters(); }, this);
    if (UiPrompt().RunDialog(dlg) != QDialog::Accepted)
        return;
    // The workers take the settings from the globals at their next use: the
    // queue limit at the next frame queued, the trap targets at the next trap.
    ApplyGuiSettings(dlg.Values());
    m_view->OnSettingsApplied();
}

void CMainFrame::OnLiTracking()
{
    LI_TrackingDlg dlg(this);
    if (UiPrompt().RunDialog(dlg) != QDialog::Accepted)
        return;
    ReadLiConfig(CAppPath::Instance().GetBaseDir() + "config/li.cfg");
}

void CMainFrame::OnPsnTpTable()
{
    PSN_TP_Dlg dlg(this);
    UiPrompt().RunDialog(dlg);
}

void CMainFrame::OnAddressTable()
{
    DXA_UECP_AddressDlg dlg(this);
    UiPrompt().RunDialog(dlg);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (m_closeStarted) {
        event->ignore();
        return;
    }
    if (m_view->IsWaiting()) {
        // An operator's stop-all is waiting: close once it has finished.
        event->ignore();
        QTimer::singleShot(250, this, &QWidget::close);
        return;
    }
    m_closeStarted = true;
    m_view->CloseView();
    event->accept();
    QApplication::quit();
}
