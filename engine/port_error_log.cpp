/*
 * Keeps one process-wide CPortErrorLog that holds a CFaultReporter per port file, created on first
 * use under m_mutex. Write asks that reporter whether a line is written now; a folded line returns
 * 0 without touching the file. Append stamps the local time and passes path and text to
 * g_logHealth, returning 0 on success and -1 on failure.
 */
#include "engine/port_error_log.h"

#include "engine/log_health.h"
#include "engine/util/text_format.h"
#include "platform/clock.h"

CPortErrorLog& CPortErrorLog::Instance()
{
    // Never destroyed: the fold clock may still say a count at exit.
    static CPortErrorLog* log = new CPortErrorLog;
    return *log;
}

std::string CPortErrorLog::PathNow(const PortErrorFile& file, std::string* timeText)
{
    const platform::LocalTime t = platform::LocalNow();
    if (timeText)
        *timeText = FormatText("%02d:%02d:%02d", t.hour, t.minute, t.second);
    return file.folder + FormatText("%02d.%02d.%04d_%02d_", t.day, t.month, t.year, t.hour) + file.portPart;
}

std::string CPortErrorLog::TextPhrase(std::string_view text)
{
    return "lines \"" + std::string(text) + "\"";
}

int CPortErrorLog::Append(const PortErrorFile& file, const std::string& rest)
{
    std::string time;
    const std::string path = PathNow(file, &time);
    return g_logHealth.Append(path, file.lead + time + rest) ? 0 : -1;
}

CFaultReporter& CPortErrorLog::ReporterOf(const PortErrorFile& file)
{
    // The key leaves out the hour, so one reporter, and its folds, carries on across a port's
    // hourly files.
    const std::string key = file.folder + file.portPart;
    // The lock covers only lookup and creation; the reporter is used after it is released, and
    // stays at the same address because map entries are never removed.
    std::lock_guard lock(m_mutex);
    auto it = m_reporters.find(key);
    if (it == m_reporters.end()) {
        // The lines said late (counts, a fold of one) go to the file of the hour they are said in.
        auto reporter = std::make_unique<CFaultReporter>(
            [file](std::string_view, const std::string& rest) { Append(file, rest); }, FaultFlush::Clock,
            [file](const std::string& text) { return file.textBefore + text + file.textAfter; });
        it = m_reporters.emplace(key, std::move(reporter)).first;
    }
    return *it->second;
}

int CPortErrorLog::Write(const PortErrorFile& file, std::string_view kind, std::string_view phrase,
                         const std::string& rest, uint64_t count)
{
    // A false result means the line was folded into the reporter's count.
    if (!ReporterOf(file).Line(kind, phrase, rest, platform::MonotonicMs(), count))
        return 0;
    return Append(file, rest);
}

int CPortErrorLog::WriteText(const PortErrorFile& file, const std::string& text, const std::string& rest)
{
    return Write(file, text, TextPhrase(text), rest);
}
