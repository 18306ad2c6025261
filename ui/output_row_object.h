#pragma once
// The row of one output channel: what the main view shows of a COutput and
// the operations its check box and menus drive. The output's configuration
// copy holds the enabled flag and "Log Data"; a change gives the output a new
// copy and rewrites its file in config/out.
//
// GUI thread only, except IsRunning, QueueDelayMs and AnswerMs (any thread).
#include "engine/output.h"
#include "ui/engine_row_object.h"

class OutputRowObject : public EngineRowObject<IOutputObject, COutput> {
public:
    using EngineRowObject::EngineRowObject;

    COutput& Output() const { return m_object; }

    OutputRowData RowData() const override;
    OutputRowData RowFigures() const override;
    int QueueDelayMs() const override { return m_object.GetAverageQueueDelay(); }
    int AnswerMs() const override { return m_object.GetAverageAnswerTime(); }
    void ShowPortLog() override { m_object.ShowPortLog(); }
    std::string FileStem() const override { return m_object.GetConfig()->name; }
    void ApplyConfig(const COutputConfig& config) override;

    bool IsEnabled() const override { return m_object.GetConfig()->enabled; }
    SaveResult SaveEnabled(bool enabled) override;
    SaveResult ToggleLogging() override;
    std::string LogFileOfHour(LogKind kind) const override;

    // The output's log file of the hour whose prefix is given ("err" or "log").
    static std::string LogFileName(const COutputConfig& config, const std::string& prefix, LogKind kind);

private:
    // Gives the output the changed copy and rewrites its file.
    SaveResult Store(const COutputConfig& config);
};
