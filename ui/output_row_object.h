#pragma once
// The row of one output channel: what the main view shows of a COutput and
// the operations its check box and menus drive. The output's configuration
// copy holds the enabled flag and "Log Data"; a change gives the output a new
// copy and rewrites its file in config/out.
//
// GUI thread only, except IsRunning, QueueDelayMs and AnswerMs (any thread).
#include "engine/output.h"
#include "ui/row_objects.h"

class OutputRowObject : public IOutputObject {
public:
    explicit OutputRowObject(COutput& output) : m_output(output) {}

    COutput& Output() const { return m_output; }

    void* PostKey() const override { return &m_output; }
    OutputRowData RowData() const override;
    int QueueDelayMs() const override { return m_output.GetAverageQueueDelay(); }
    int AnswerMs() const override { return m_output.GetAverageAnswerTime(); }

    bool IsEnabled() const override { return m_output.GetConfig()->enabled; }
    void Start() override { m_output.Start(); }
    void Stop() override { m_output.Stop(); }
    void RequestStop() override { m_output.RequestStop(); }
    bool IsRunning() const override { return m_output.IsRunning() != 0; }
    void SaveEnabled(bool enabled) override;
    void ToggleLogging() override;
    std::string LogFileOfHour(LogKind kind) const override;
    void ShowPortLog() override { m_output.ShowPortLog(); }
    void ResetCounters() override { m_output.ResetCounters(); }

    // The output's log file of the hour whose prefix is given ("err" or "log").
    static std::string LogFileName(const COutputConfig& config, const std::string& prefix, LogKind kind);

private:
    // Gives the output the changed copy and rewrites its file.
    void Store(const COutputConfig& config);

    COutput& m_output;
};
