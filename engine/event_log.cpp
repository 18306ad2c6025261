#include "engine/event_log.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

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

// Moves the whole current file under a day's name: renamed when that file
// does not exist, else added to its end (a clock set back over midnight, a
// crash and a restart after it, bring a day back whose file exists). 0, or
// the errno of the failure (the lines then stay in the current file).
int MoveToDayFile(const std::string& current, const std::string& dayFile)
{
    if (platform::RenameNoReplace(current, dayFile))
        return 0;
    int error = errno;
    if (error == EEXIST) {
        error = platform::AppendFileTo(current, dayFile);
        if (error == 0)
            error = platform::RemoveFile(current);
    }
    return error;
}

// Moves the first end bytes of the current file (a day's lines, the next
// day's after them) to the end of the day's file and keeps the rest as the
// current file. copied: the day's part is in its file already (an earlier
// try got that far). 0, or the errno of the failure.
int SplitToDayFile(const std::string& current, const std::string& dayFile, std::uintmax_t end, bool& copied)
{
    std::ifstream in(current, std::ios::binary);
    if (!in)
        return errno != 0 ? errno : EIO;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    end = std::min<std::uintmax_t>(end, text.size());
    if (!copied) {
        if (!platform::AppendToFile(dayFile, std::string_view(text).substr(0, end)))
            return errno;
        copied = true;
    }
    return platform::ReplaceFileContent(current, std::string_view(text).substr(end)) ? 0 : errno;
}

// At start: the day a current file last written on an earlier day (a run
// before midnight, a crash and a restart after it) holds the lines of, as
// they carry no date; "" when it was written today or there is none.
std::string EarlierDayOf(const std::string& base, const std::string& current, const platform::LocalTime& now)
{
    const std::optional<std::time_t> written = platform::ModifiedTime(current);
    if (!written)
        return {};
    const platform::LocalTime day = platform::LocalTimeAt(*written);
    return EarlierDay(day, now) ? EventDayFileName(base, day) : std::string();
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
{
    for (auto& sender : m_traps)
        sender = std::make_unique<CTrapSender>([this](const std::string& line) { LogLine(line); });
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

std::string CEventLog::BeginEvent()
{
    // One reading of the clock for the day and the stamp, so a line written
    // at midnight lands in the file of its own day.
    const platform::LocalTime now = platform::LocalNow();
    const std::string base = CAppPath::Instance().GetBaseDir();
    const std::string current = CurrentFileName(base);
    std::string day = EventDayFileName(base, now);
    m_timeText = EventTimeText(now);
    if (day != m_dayFileName) {
        const std::string ended = m_dayFileName.empty() ? EarlierDayOf(base, current, now) : m_dayFileName;
        if (!ended.empty())
            EndDay(current, ended);
        m_dayFileName = std::move(day);
    }
    MovePendingDays(current);
    return current;
}

void CEventLog::EndDay(const std::string& current, const std::string& dayFile)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(current, error);
    const std::uintmax_t from = m_pendingDays.empty() ? 0 : m_pendingDays.back().end;
    if (error || size <= from)
        return; // no line of that day
    m_pendingDays.push_back({dayFile, size, false});
}

void CEventLog::MovePendingDays(const std::string& current)
{
    while (!m_pendingDays.empty()) {
        PendingDay& day = m_pendingDays.front();
        std::error_code sizeError;
        const std::uintmax_t size = std::filesystem::file_size(current, sizeError);
        if (sizeError) {
            // No current file (deleted meanwhile): nothing to move.
            m_pendingDays.clear();
            return;
        }
        // The whole file when it holds that day's lines only.
        const int error = day.end >= size && !day.copied ? MoveToDayFile(current, day.file)
                                                         : SplitToDayFile(current, day.file, day.end, day.copied);
        // Said once when it starts failing and once when it works again.
        g_logHealth.Report(error == 0, day.file, error);
        if (error != 0)
            return; // tried again at the next event
        const std::uintmax_t moved = day.end;
        m_pendingDays.erase(m_pendingDays.begin());
        for (PendingDay& later : m_pendingDays)
            later.end -= std::min(later.end, moved);
    }
}

// line and trap may be empty (the event has none).
void CEventLog::Event(const std::string& line, const std::string& trap, const char* oid)
{
    Said said;
    {
        std::lock_guard lock(m_lock);
        const std::string current = BeginEvent();
        if (!line.empty())
            (void)g_logHealth.Append(current, m_timeText + "\t" + line);
        // Sent whether or not the line could be written: a log disk in
        // trouble must not silence the managers as well.
        if (!trap.empty() && g_trapsEnabled.load())
            QueueTrap(trap, oid, said);
    }
    Say(said);
}

void CEventLog::TrapOnly(const std::string& trap, const char* oid)
{
    Said said;
    {
        std::lock_guard lock(m_lock);
        if (g_trapsEnabled.load())
            QueueTrap(trap, oid, said);
    }
    Say(said);
}

// Under the lock, so traps are queued in the order of their lines; each
// manager's to its own sender. Managers and community are those of the
// moment of the event, however late a sender gets to it.
void CEventLog::QueueTrap(const std::string& text, const char* oid, Said& said)
{
    const TrapManager managers[2] = {{g_trapHost1.Get(), g_trapPort1.load()}, {g_trapHost2.Get(), g_trapPort2.load()}};
    if (managers[0].host.empty() && managers[1].host.empty())
        return;
    const std::string community = Community();
    for (std::size_t i = 0; i < m_traps.size(); ++i) {
        if (managers[i].host.empty())
            continue;
        if (m_traps[i]->Post({text, oid, managers[i], community}) == CTrapSender::Posted::FirstDropped)
            said.push_back(FormatText("SNMP_TRAP\tThe trap queue is full for manager '%s' (%zu traps wait to be "
                                      "sent): traps to it are dropped until it has room.",
                                      TrapManagerText(managers[i]).c_str(), CTrapSender::kQueueLimit));
    }
}

void CEventLog::Say(const Said& said)
{
    for (const std::string& line : said)
        LogLine(line);
}

uint64_t CEventLog::DroppedTraps() const
{
    uint64_t n = 0;
    for (const auto& sender : m_traps)
        n += sender->Dropped();
    return n;
}

void CEventLog::StopTraps()
{
    // Both at once, so the stop takes a second at most, not one per manager.
    std::size_t second = 0;
    std::thread stopSecond([&] { second = m_traps[1]->Stop(); });
    std::size_t left = m_traps[0]->Stop();
    stopSecond.join();
    left += second;
    if (left > 0)
        LogLine(FormatText("SNMP_TRAP\t%zu trap(s) not sent by the stop are dropped: the manager's name "
                           "or the sending took too long.",
                           left));
}

void CEventLog::SetTrapResolver(std::function<bool(const std::string&, std::string&)> resolver)
{
    // The running thread keeps the resolver it started with.
    StopTraps();
    for (const auto& sender : m_traps)
        sender->SetResolver(resolver);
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
