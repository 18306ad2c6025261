#include "engine/event_log.h"

#include <cerrno>
#include <optional>

#include "engine/log_health.h"
#include "engine/util/app_path.h"
#include "engine/settings.h"
#include "engine/snmp_trap.h"
#include "engine/trap_sender.h"
#include "engine/util/text_format.h"
#include "platform/file_ops.h"
#include "platform/profile.h"

CEventLog g_eventLog;

namespace {

std::string CurrentFileName(const std::string& base)
{
    return base + "log/event/current_event.log";
}

std::string Community()
{
    return platform::ProfileString(CAppPath::Instance().GetBaseDir() + "config/ZELK_IP.ini", "SNMP", "Community",
                                   "orchid");
}

bool EarlierDay(const platform::LocalTime& a, const platform::LocalTime& b)
{
    return a.year != b.year ? a.year < b.year : a.month != b.month ? a.month < b.month : a.day < b.day;
}

// At start: a current file last written on an earlier day (a run before
// midnight, a crash and a restart after it) holds that day's lines, which
// carry no date. It goes under that day's name before the first line of
// today, added to the end of a file of that name when there is one.
void MoveEarlierDayAside(const std::string& base, const std::string& current, const platform::LocalTime& now)
{
    const std::optional<std::time_t> written = platform::ModifiedTime(current);
    if (!written)
        return;
    const platform::LocalTime day = platform::LocalTimeAt(*written);
    if (!EarlierDay(day, now))
        return;
    const std::string dayFile = EventDayFileName(base, day);
    if (platform::RenameNoReplace(current, dayFile))
        return;
    int error = errno;
    if (error == EEXIST) {
        error = platform::AppendFileTo(current, dayFile);
        if (error == 0)
            error = platform::RemoveFile(current);
    }
    // The lines stay in the current file; the failure is said once.
    if (error != 0)
        g_logHealth.Report(false, dayFile, error);
}

} // namespace

std::string EventDayFileName(const std::string& base, const platform::LocalTime& t)
{
    return base + FormatText("log/event/%02d.%02d.%04d.log", t.day, t.month, t.year);
}

std::string EventTimeText(const platform::LocalTime& t)
{
    return FormatText("%02d:%02d:%02d", t.hour, t.minute, t.second);
}

CEventLog::CEventLog()
    : m_traps(std::make_unique<CTrapSender>([this](const std::string& line) { LogLine(line); }, Community))
{
}

CEventLog::~CEventLog() = default;

std::string CEventLog::GetDatedFileName() const
{
    return EventDayFileName(CAppPath::Instance().GetBaseDir(), platform::LocalNow());
}

std::string CEventLog::GetTimeText() const
{
    return EventTimeText(platform::LocalNow());
}

void CEventLog::Open()
{
    m_lock.Lock();
    // One reading of the clock for the day and the stamp, so a line written
    // at midnight lands in the file of its own day.
    const platform::LocalTime now = platform::LocalNow();
    const std::string base = CAppPath::Instance().GetBaseDir();
    const std::string current = CurrentFileName(base);
    std::string day = EventDayFileName(base, now);
    m_timeText = EventTimeText(now);
    if (day != m_dayFileName) {
        if (!m_dayFileName.empty())
            (void)platform::RenameNoReplace(current, m_dayFileName);
        else
            MoveEarlierDayAside(base, current, now);
        m_dayFileName = std::move(day);
    }
    m_fd = platform::OpenForAppend(current);
    if (m_fd < 0 && errno == ENOENT) {
        // The folder is missing (a new application folder): make it.
        (void)CAppPath::Instance().MakePath("log/event/");
        m_fd = platform::OpenForAppend(current);
    }
}

void CEventLog::Close()
{
    platform::CloseFile(m_fd);
    m_fd = -1;
    m_lock.Unlock();
}

void CEventLog::Write(const std::string& text)
{
    const bool ok = m_fd >= 0 && platform::WriteAll(m_fd, CLogHealth::SafeLine(text));
    g_logHealth.Report(ok, CurrentFileName(CAppPath::Instance().GetBaseDir()));
}

// line and trap may be empty (the event has none).
void CEventLog::Event(const std::string& line, const std::string& trap, const char* oid)
{
    Open();
    bool dropsBegin = false;
    if (m_fd >= 0) {
        if (!line.empty())
            Write(m_timeText + "\t" + line);
        if (!trap.empty() && g_trapsEnabled.load())
            dropsBegin = QueueTrap(trap, oid);
    }
    Close();
    if (dropsBegin)
        ReportDrops();
}

void CEventLog::TrapOnly(const std::string& trap, const char* oid)
{
    bool dropsBegin = false;
    {
        std::lock_guard lock(m_lock);
        if (g_trapsEnabled.load())
            dropsBegin = QueueTrap(trap, oid);
    }
    if (dropsBegin)
        ReportDrops();
}

// Under the lock, so traps are queued in the order of their lines. true
// when this trap is the first one dropped after one that was queued.
bool CEventLog::QueueTrap(const std::string& text, const char* oid)
{
    TrapMessage trap{text, oid, {g_trapHost1.Get(), g_trapPort1.load()}, {g_trapHost2.Get(), g_trapPort2.load()}};
    if (m_traps->Post(std::move(trap))) {
        m_dropping = false;
        return false;
    }
    const bool first = !m_dropping;
    m_dropping = true;
    return first;
}

void CEventLog::ReportDrops()
{
    LogLine(FormatText("SNMP_TRAP\tThe trap queue is full (%zu traps wait to be sent): traps are dropped "
                       "until it has room.",
                       CTrapSender::kQueueLimit));
}

uint64_t CEventLog::DroppedTraps() const
{
    return m_traps->Dropped();
}

void CEventLog::StopTraps()
{
    const std::size_t left = m_traps->Stop();
    if (left > 0)
        LogLine(FormatText("SNMP_TRAP\t%zu trap(s) not sent by the stop are dropped: the manager's name "
                           "or the sending took too long.",
                           left));
}

void CEventLog::SetTrapResolver(std::function<bool(const std::string&, std::string&)> resolver)
{
    // The running thread keeps the resolver it started with.
    StopTraps();
    m_traps->SetResolver(std::move(resolver));
}

int CEventLog::SendTrap(const std::string& text, const std::string& notifyOid)
{
    const std::string community = Community();
    int status = SendSnmpTrap(g_trapHost1.Get(), g_trapPort1.load(), community, notifyOid,
                              kTrapOidText, text);
    const std::string host2 = g_trapHost2.Get();
    if (!host2.empty())
        status = SendSnmpTrap(host2, g_trapPort2.load(), community, notifyOid, kTrapOidText, text);
    return status;
}

void CEventLog::LogStartStop(int stop)
{
    if (stop)
        Event({}, "ZELK STOP", kTrapOidEvent);
    else
        Event("ZELK_START\n", "ZELK START", kTrapOidEvent);
}

void CEventLog::LogLine(const std::string& text)
{
    Event(text + "\n", {}, nullptr);
}

void CEventLog::LogLiState(int psn, int li, int regional)
{
    const char* line = regional ? "State Changed to 'Regional' for - PSN:%03d,LI:%04x\n"
                                : "State Changed to 'National' for - PSN:%03d,LI:%04x\n";
    const char* trap = regional ? "State Changed to *Regional* for - PSN:%03d,LI:%04x"
                                : "State Changed to *National* for - PSN:%03d,LI:%04x";
    Event(FormatText(line, psn, li), FormatText(trap, psn, li), kTrapOidLi);
}

void CEventLog::LogLiMode(int regional)
{
    if (regional)
        Event("Switched to 'Regional Mode'\n", "Switched to *Regional Mode*", kTrapOidLi);
    else
        Event("Switched to 'National Mode'\n", "Switched to *National Mode*", kTrapOidLi);
}

void CEventLog::TrapTaChange(const std::string& port, const std::string& label, int taTpFlags,
                             int dsn, int psn)
{
    TrapOnly(FormatText("TA_CHANGE: Input:%s (%s) TP:%d,TA:%d,DSN:%03d,PSN:%03d", port.c_str(), label.c_str(),
                        (taTpFlags >> 1) & 1, taTpFlags & 1, dsn, psn),
             kTrapOidTa);
}

void CEventLog::TrapPtyChange(const std::string& port, const std::string& label, int pty, int dsn,
                              int psn)
{
    TrapOnly(FormatText("PTY_CHANGE: Input:%s (%s) PTY:%02d,DSN:%03d,PSN:%03d", port.c_str(), label.c_str(), pty,
                        dsn, psn),
             kTrapOidPty);
}

void CEventLog::LogPtyChange(const std::string& address, const std::string& label, int pty, int dxa,
                             int uecpAddress, int dsn, int psn)
{
    const char* format = dxa ? "PTY_CHANGE\t%s (%s) DXA,%04X,PTY:%02d,DSN:%03d,PSN:%03d.\n"
                             : "PTY_CHANGE\t%s (%s) UECP,%04X,PTY:%02d,DSN:%03d,PSN:%03d.\n";
    Event(FormatText(format, address.c_str(), label.c_str(), uecpAddress, pty, dsn, psn), {},
          nullptr);
}

void CEventLog::LogPortSwitch(const std::string& port, const std::string& label,
                              const std::string& partnerPort, const std::string& partnerLabel)
{
    Event(FormatText("PORT_SWITCH\tSwitched input from %s ( %s ) to %s ( %s ).\n", port.c_str(),
                     label.c_str(), partnerPort.c_str(), partnerLabel.c_str()),
          {}, nullptr);
}

void CEventLog::LogQueueOverflow(const std::string& address, const std::string& label, int limit)
{
    Event(FormatText("QUEUE_OVERFLOW\tOutput %s (%s) reached queue limit (%d).\n", address.c_str(),
                     label.c_str(), limit),
          FormatText("QUEUE_OVERFLOW: Output %s (%s) reached queue limit (%d)", address.c_str(),
                     label.c_str(), limit),
          kTrapOidEvent);
}

void CEventLog::LogQueueOverflowRepeats(const std::string& address, const std::string& label,
                                        const std::string& countLine)
{
    Event(FormatText("QUEUE_OVERFLOW\tOutput %s (%s) %s.\n", address.c_str(), label.c_str(), countLine.c_str()),
          FormatText("QUEUE_OVERFLOW: Output %s (%s) %s", address.c_str(), label.c_str(), countLine.c_str()),
          kTrapOidEvent);
}

void CEventLog::LogInputTimeout(const std::string& port, const std::string& label, int seconds)
{
    Event(FormatText("INPUT_TIMEOUT\tInput %s (%s) reached timeout (%ds).\n", port.c_str(),
                     label.c_str(), seconds),
          FormatText("INPUT_TIMEOUT: Input %s (%s) reached timeout (%ds).", port.c_str(),
                     label.c_str(), seconds),
          kTrapOidEvent);
}

void CEventLog::LogInputHangUp(const std::string& port, const std::string& label)
{
    Event(FormatText("INPUT_HANGUP\tInput %s (%s) lost its line. Port reset.\n", port.c_str(), label.c_str()),
          FormatText("INPUT_HANGUP: Input %s (%s) lost its line", port.c_str(), label.c_str()), kTrapOidEvent);
}

void CEventLog::LogInputLineBack(const std::string& port, const std::string& label)
{
    Event(FormatText("INPUT_RECOVERED\tInput %s (%s) has its line again.\n", port.c_str(), label.c_str()),
          FormatText("INPUT_RECOVERED: Input %s (%s) has its line again", port.c_str(), label.c_str()),
          kTrapOidEvent);
}

void CEventLog::LogClockStep(int64_t stepMs)
{
    const long long size = stepMs < 0 ? -stepMs : stepMs;
    Event(FormatText("CLOCK_STEP\tSystem clock stepped %s by %lld.%03lld s. Time-outs and switch-overs keep "
                     "their time.\n",
                     stepMs < 0 ? "back" : "forward", size / 1000, size % 1000),
          {}, nullptr);
}
