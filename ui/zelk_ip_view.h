#pragma once
// The main view: the input list on the left and the output list on the
// right, one row per object, live state from the workers, the timing bars,
// the day-change reset, the commands of the lists and the close path.
//
// Workers reach it only through Post (platform::INotifySink), which queues
// the state to the GUI thread and returns at once. Everything else runs on
// the GUI thread.
#include <QTimer>
#include <QWidget>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/notify_sink.h"
#include "ui/busy_dlg.h"
#include "ui/config_loader.h"
#include "ui/dlg_resize_helper.h"
#include "ui/row_objects.h"

class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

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

    // ILoaderSink
    void OutputCreated(IOutputObject* output) override;
    void InputCreated(IInputObject* input) override;
    void InputsLoaded() override;
    void ApplyListLayout(const ListLayout& layout) override;

    void OnInputState(int code, void* object);
    void OnOutputState(int code, void* object);
    void UpdateOutputRow(int row);
    void UpdateInputRow(int row);
    void UpdateInputPorts();
    void ResetAllCounters();
    // The day-change check the timer runs every second.
    void OnDayTimer();

    // Commands.
    void OnStartAllInputs();
    void OnStopAllInputs();
    void OnStartAllOutputs();
    void OnStopAllOutputs();
    void OnOutputToggleLogging();
    void OnInputToggleLogging();
    void OnOutputOpenDataLog();
    void OnOutputOpenErrorLog();
    void OnInputOpenDataLog();
    void OnInputOpenErrorLog();
    void OnPortLog();
    [[noreturn]] void OnDebugCrash();

    // The close path: saves the list layout, stops all inputs then all
    // outputs leaving their rows ticked, ends the day-change timer. Later
    // calls do nothing.
    void CloseView();
    bool IsClosing() const { return m_bClosing; }
    // A stop-all is waiting for workers.
    bool IsWaiting() const { return m_waiting; }
    bool SaveListLayout() const;

    QTreeWidget* InputList() const { return m_listInputs; }
    QTreeWidget* OutputList() const { return m_listOutputs; }
    BusyDlg& Busy() { return *m_busy; }
    QMenu* OutputContextMenu() const { return m_outContext; }
    QMenu* InputContextMenu() const { return m_inContext; }
    // The state image a row shows.
    int InputImage(int row) const;
    int OutputImage(int row) const;
    DayChangeWatch& DayWatch() { return m_dayWatch; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct OutputRow {
        QTreeWidgetItem* item;
        IOutputObject* object;
        bool checked;
    };
    struct InputRow {
        QTreeWidgetItem* item;
        IInputObject* object;
        bool checked;
    };

    void SetupLists();
    void BuildContextMenus();
    void OnOutputItemChanged(QTreeWidgetItem* item, int column);
    void OnInputItemChanged(QTreeWidgetItem* item, int column);
    int SelectedRow(QTreeWidget* list) const;
    void SetImage(QTreeWidgetItem* item, int image);
    void OpenLogOfHour(const std::string& path, LogKind kind);
    // Keeps the GUI thread's queued calls and timers running, but no user
    // input, for about ms milliseconds.
    void PumpEvents(int ms);

    IObjectFactory& m_factory;
    QTreeWidget* m_listInputs;
    QTreeWidget* m_listOutputs;
    BusyDlg* m_busy;
    DlgResizeHelper m_resizer;
    QTimer m_dayTimer;
    DayChangeWatch m_dayWatch;
    QMenu* m_outContext = nullptr;
    QMenu* m_inContext = nullptr;
    bool m_bClosing = false;
    bool m_waiting = false; // a stop-all wait is in progress
    bool m_initialised = false;
    std::vector<OutputRow> m_outputs;
    std::vector<InputRow> m_inputs;
    std::unordered_map<void*, int> m_outputByKey;
    std::unordered_map<void*, int> m_inputByKey;
};
