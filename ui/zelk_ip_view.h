#pragma once
// The main view: the input list on the left and the output list on the right,
// one row per object, with the workers' live state, the timing bars, the
// day-change reset, the lists' commands and the close path.
// Workers reach it only through platform::INotifySink, which queues to the GUI
// thread and returns at once; changed figures only mark their row, and marked
// rows are refreshed together kRowRefreshMs after the first mark. Everything
// else runs on the GUI thread.
#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/clock_step_watch.h"
#include "platform/notify_sink.h"
#include "ui/busy_dlg.h"
#include "ui/config_loader.h"
#include "ui/dlg_resize_helper.h"
#include "ui/row_objects.h"

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class RowItem;

// The two lists of the view. The commands that work the same on both take
// the list they act on.
enum class ListSide { Input, Output };

// Reset at the day change: the remembered day of the month and the check run
// once a second.
class DayChangeWatch {
public:
    void Start(int dayOfMonth) { m_day = dayOfMonth; }
    // True when the counters are to be reset now.
    bool Check(int dayOfMonth, bool dailyReset);
    int Day() const { return m_day; }

private:
    int m_day = 0;
};

class CZELK_IPView : public QWidget, public platform::INotifySink, public ILoaderSink {
    Q_OBJECT
public:
    explicit CZELK_IPView(IObjectFactory& factory, QWidget* parent = nullptr);
    ~CZELK_IPView() override;

    // The real start-up: INI, lists, loader, day-change timer. Once.
    void OnInitialUpdate();

    // platform::INotifySink: any thread.
    int Post(unsigned message, intptr_t first, void* second) override;
    int PostRowChanged(unsigned message, void* key, platform::RowChange& change) override;
    int PostRowState(unsigned message, int code, void* key, platform::RowChange& change) override;

    // How long marked rows wait for their refresh: at most ten a second.
    static constexpr int kRowRefreshMs = 100;

    // ILoaderSink
    void OutputCreated(IOutputObject* output) override;
    void InputCreated(IInputObject* input) override;
    void InputsLoaded() override;
    void ApplyListLayout(const ListLayout& layout) override;

    // A state code a worker posted for the row whose post key is object.
    void OnRowState(ListSide side, int code, void* object);
    // Refreshes the figures of every marked row (the refresh timer).
    void RefreshChangedRows();
    // A log-health post (engine/log_health.h) reached the GUI thread.
    void OnLogHealth(bool failing) { emit LogHealthChanged(failing); }

signals:
    void LogHealthChanged(bool failing);

public:
    // Rewrites the texts of a row from its object.
    void UpdateRow(ListSide side, int row);
    void UpdateInputPorts();
    void ResetAllCounters();
    // After the Settings dialog: the "Timing" column back to its width and
    // the output list redrawn, so the timing bars appear or go at once.
    void OnSettingsApplied();
    // The day-change check the timer runs every second.
    void OnDayTimer();

    // Commands. Those of the context menus act on the selected row; their
    // menu entries are greyed while no row is selected.
    void OnStartAll(ListSide side);
    void OnStopAll(ListSide side);
    void OnToggleLogging(ListSide side);
    void OnOpenLog(ListSide side, LogKind kind);
    void OnPortLog();
    // "New Input...": the input dialog for a new input; on OK the input is
    // created from its file in the next row (stopped).
    void OnNewInput();
    // "Edit Input..." and a double click: a running input is stopped first
    // (after asking); on OK it is read again from its file and stays
    // stopped, and its main/backup partners are made to match it; on
    // Cancel a ticked row is ticked again.
    void OnEditInput();
    // "New Output...": the properties dialog on a new record; on OK the
    // output is made from its saved file as the next row, stopped unless
    // its file says enabled.
    void OnNewOutput();
    // "Edit Output..." and a double click: a running output is stopped
    // first (after asking); on OK it takes the edited configuration and
    // stays stopped; on Cancel a ticked row is ticked again (started, and
    // saved enabled).
    void OnEditOutput();
    [[noreturn]] void OnDebugCrash();

    // The close path: saves the list layout, stops all inputs then all
    // outputs leaving their rows ticked, ends the day-change timer. Later
    // calls do nothing.
    void CloseView();
    bool IsClosing() const { return m_bClosing; }
    // A stop-all is waiting for workers.
    bool IsWaiting() const { return m_waiting; }
    bool SaveListLayout() const;
    // On a platform without real windows (offscreen) the window's geometry
    // is no operator's choice: the close path then writes back the
    // placement read at start-up (none when there was none), and only the
    // columns as they are.
    void KeepSavedPlacement(bool keep) { m_keepSavedPlacement = keep; }

    QTreeWidget* List(ListSide side) const { return Rows(side).list; }
    QTreeWidget* InputList() const { return List(ListSide::Input); }
    QTreeWidget* OutputList() const { return List(ListSide::Output); }
    QMenu* ContextMenu(ListSide side) const { return Rows(side).menu; }
    BusyDlg& Busy() { return *m_busy; }
    // The state image a row shows.
    int RowImage(ListSide side, int row) const;
    int InputImage(int row) const { return RowImage(ListSide::Input, row); }
    int OutputImage(int row) const { return RowImage(ListSide::Output, row); }
    // The object of a row; nullptr for a row that is not there.
    IInputObject* InputAt(int row) const;
    IOutputObject* OutputAt(int row) const;
    DayChangeWatch& DayWatch() { return m_dayWatch; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Row {
        RowItem* item;      // the one home of the row's cells
        IRowObject* object; // of the list's side
        bool checked;
        platform::RowChange* change; // the object's
        uint32_t postsHandled;       // the number of the last state post shown
        bool highlighted = false;    // the background of the row as last told
    };
    struct RowList {
        QTreeWidget* list = nullptr;
        QMenu* menu = nullptr;
        // The menu commands that act on the selected row.
        std::vector<QAction*> rowCommands;
        // Per column: the characters of the longest figure known to fit.
        std::vector<int> fittedChars;
        std::vector<Row> rows;
        std::unordered_map<void*, int> byKey;
    };

    RowList& Rows(ListSide side) { return m_lists[static_cast<int>(side)]; }
    const RowList& Rows(ListSide side) const { return m_lists[static_cast<int>(side)]; }
    void AddRow(ListSide side, IRowObject* object);
    void BuildContextMenus();
    // Greys the commands that need a selected row while none is selected.
    void UpdateRowCommands(ListSide side);
    void OnItemChanged(ListSide side, QTreeWidgetItem* item, int column);
    void UpdateOutputRow(int row);
    void UpdateInputRow(int row);
    // Every state code of an output row (its icon follows the connection).
    void OnOutputState(int row, int code);
    // The state codes of an input row beyond connecting, connected, stopped.
    void OnInputState(int row, int code);
    // What a state code does to a row; the row is then told to the list once.
    void ApplyState(ListSide side, int row, int code);
    // Tells the list of a row once: one notice for the cells that changed
    // since it was last told (RowItem::TakeChanged), one repaint of them;
    // the whole row when its background changed. Whatever changes cells
    // (SetCell, RowItem::SetImage) ends with it.
    void RepaintRow(ListSide side, int row);
    // The first and last row of the list in sight (first > last: none).
    std::pair<int, int> RowsInSight(ListSide side) const;
    // The row whose post key is object, or -1.
    int RowOf(ListSide side, void* object) const;
    // A state post that the row's marks count.
    void OnCountedState(ListSide side, int code, void* object, platform::RowChange::StatePost post);
    // The first mark since the last refresh reached the GUI thread.
    void OnRowsChanged();
    int SelectedRow(ListSide side) const;
    // After a cancelled edit: a row that was ticked is ticked again.
    void PutBackTick(ListSide side, int row, bool ticked);
    // After input stem went from before to after: every input of the pair,
    // and any left behind, made to match by CPairEdit; says what became of
    // it (the files written, a failed write and the files not set back).
    void RepairPartners(const std::string& stem, const MirrorSettings& before, const MirrorSettings& after,
                        const MirrorSettings& undo);
    // "input 'label' (port)" or "output 'label' (host:port)".
    std::string RowName(ListSide side, int row) const;
    // Says what became of a save of a row's file (UnsavedFiles); a failed
    // one of a command also in a message, or in the one message of a
    // command over many rows while that collects them.
    void ReportSave(const SaveResult& result, const std::string& change, bool command);
    void SayCommandFailures(std::vector<std::string> failures);
    // Sets a cell's text; a column too narrow for it grows (FitColumn). The
    // list is told by the RepaintRow that follows.
    void SetCell(ListSide side, RowItem* item, int column, const std::string& text);
    void FitColumn(ListSide side, int column, const std::string& text);
    // The width a list needs to show every column without scrolling sideways.
    int ListNeed(ListSide side) const;
    // Shares the view's width between the lists by what each needs.
    void LayoutLists();
    void OpenLogOfHour(const std::string& path, LogKind kind);
    // Keeps the GUI thread's queued calls and timers running, but no user
    // input, for about ms milliseconds.
    void PumpEvents(int ms);

    IObjectFactory& m_factory;
    std::array<RowList, 2> m_lists; // by ListSide
    BusyDlg* m_busy = nullptr;
    DlgResizeHelper m_resizer;
    QTimer m_dayTimer;
    QTimer m_refreshTimer; // single shot, running only while rows are marked
    // While RefreshChangedRows runs through a list: its rows in sight.
    std::optional<std::pair<int, int>> m_sight;
    // A wake for marked rows is on its way or the refresh is due (any thread).
    std::atomic<bool> m_refreshPosted{false};
    DayChangeWatch m_dayWatch;
    CClockStepWatch m_clockStepWatch;
    bool m_bClosing = false;
    bool m_waiting = false; // a stop-all wait is in progress
    // While a command over many rows runs: the failed saves for its message.
    std::vector<std::string>* m_commandFailures = nullptr;
    bool m_initialised = false;
    bool m_keepSavedPlacement = false;
    int m_formMargin = 0; // left of the input list and right of the output list
    int m_formGap = 0;    // between the lists
    std::optional<WindowPlacement> m_savedPlacement; // read from config/list_cfg.txt
};
