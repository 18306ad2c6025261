/*
 * Adapts one COutput to the row interface of the main view. RowData and RowFigures read snapshots
 * of the output's configuration and live figures. SaveEnabled and ToggleLogging each copy the
 * configuration, change one field and pass it to Store. Store gives the output that copy at the
 * output's own table slot, then rewrites its file through Rewrite.
 */
#include "ui/output_row_object.h"

#include "engine/util/text_format.h"
#include "engine/util/utils.h"

OutputRowData OutputRowObject::RowData() const
{
    // One snapshot is held for every text field, so they all come from the same configuration copy
    // even if a new copy is installed meanwhile.
    const std::shared_ptr<const COutputConfig> cfg = m_object.GetConfig();
    OutputRowData d = RowFigures();
    d.host = cfg->GetAddressText();
    d.logData = cfg->logData != 0;
    d.uecpAddress = cfg->address;
    d.groups = cfg->groups;
    d.label = cfg->label;
    return d;
}

OutputRowData OutputRowObject::RowFigures() const
{
    const OutputCounters counters = m_object.GetCounters();
    OutputRowData d;
    d.queueDelayMs = m_object.GetAverageQueueDelay();
    d.answerMs = m_object.GetAverageAnswerTime();
    d.queued = m_object.GetQueueCount();
    d.outCount = counters.out;
    d.inCount = counters.in;
    d.dropCount = counters.dropped;
    d.reconnects = counters.reconnects;
    // TA counts as on only for state 1 exactly.
    d.taOn = m_object.GetTaState() == 1;
    d.pty = m_object.GetPtyState();
    d.redirected = m_object.IsSpareRedirect() != 0;
    return d;
}

SaveResult OutputRowObject::Store(const COutputConfig& config)
{
    // The output takes the copy before the file is written, so a failed write still leaves the
    // change in memory.
    m_object.SetConfig(config, m_object.GetTableIndex());
    return Rewrite(config.FilePath(), [&] { return config.Save(); });
}

void OutputRowObject::ApplyConfig(const COutputConfig& config)
{
    m_object.SetConfig(config, m_object.GetTableIndex());
}

SaveResult OutputRowObject::SaveEnabled(bool enabled)
{
    COutputConfig cfg = *m_object.GetConfig();
    // A start ticks the rows of enabled outputs: their files stay untouched.
    if (cfg.enabled == enabled)
        return {};
    cfg.enabled = enabled;
    return Store(cfg);
}

SaveResult OutputRowObject::ToggleLogging()
{
    COutputConfig cfg = *m_object.GetConfig();
    // Any value other than 1, such as 2, becomes 1; only 1 turns into 0.
    cfg.logData = cfg.logData == 1 ? 0 : 1;
    return Store(cfg);
}

std::string OutputRowObject::LogFileName(const COutputConfig& cfg, const std::string& prefix, LogKind kind)
{
    const char* extension = kind == LogKind::Data ? "log" : "err";
    // The same name the output's log writers use.
    if (cfg.medium == 1)
        return prefix + FormatText("%s_%d.%s", SafeFileComponent(cfg.host).c_str(), cfg.port, extension);
    return prefix + FormatText("%s.%s", SafeFileComponent(cfg.comPort).c_str(), extension);
}

std::string OutputRowObject::LogFileOfHour(LogKind kind) const
{
    const std::shared_ptr<const COutputConfig> cfg = m_object.GetConfig();
    return LogFileName(*cfg, cfg->GetLogFilePrefix(), kind);
}
