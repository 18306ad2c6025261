/*
 * Keeps the TA state entries in memory and writes them to the state file from a thread of its own,
 * so callers only update the list and wake that thread. Load, Find and Hand each first call
 * UseFolder under m_mutex, which rereads the entries whenever the state file's path differs from
 * the one last read. Changed stamps a burst, Writer waits for it to go quiet or grow too old, and
 * WritePending writes a copy with the lock released. The destructor stops the writer first, then
 * writes whatever is still pending itself, without logging faults.
 */
#include "engine/ta_state_keeper.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "engine/event_log.h"
#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "platform/dir_watch.h"
#include "platform/thread_name.h"

namespace {

// Formats seconds since 1970 as local time, for example "2024-03-05 14:07:09".
std::string MomentText(int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    return FormatText("%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                      local.tm_hour, local.tm_min, local.tm_sec);
}

} // namespace

CTaStateKeeper& CTaStateKeeper::Instance()
{
    // Built on first use; C++ makes this initialisation thread-safe.
    static CTaStateKeeper keeper;
    return keeper;
}

CTaStateKeeper::CTaStateKeeper()
{
    (void)CAppPath::Instance(); // made first, so it outlives the keeper's last write
    m_writer = std::thread([this] { Writer(); });
}

CTaStateKeeper::~CTaStateKeeper()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_news.notify_all();
    m_writer.join();
    std::unique_lock lock(m_mutex);
    // Changes that came after the writer's last write, or during its gathering wait, are written
    // here; the writer never writes once it sees m_stop.
    if (m_changed)
        WritePending(lock, false);
}

void CTaStateKeeper::UseFolder(std::unique_lock<std::mutex>& lock)
{
    (void)lock;
    const std::string path = CTaStateFile::Path();
    if (path == m_path)
        return;
    m_path = path;
    // Pending entries of the previous path are dropped with it and never written there.
    m_changed = false;
    m_faultSaid.clear();
    TaStateRead read = CTaStateFile::Read(path);
    m_entries = std::move(read.entries);
    if (read.error != 0)
        g_eventLog.LogLine(FormatText("CONFIG\tTA state file '%s' cannot be read (%s): its entries are not taken over.",
                                      path.c_str(), platform::ErrorText(read.error).c_str()));
    if (read.Damaged()) {
        const std::string kept = !read.keptAs.empty() ? FormatText("the file is kept as '%s'", read.keptAs.c_str())
                                 : read.keepError ? FormatText("no copy of it could be kept (%s)",
                                                               platform::ErrorText(read.keepError).c_str())
                                                  : std::string("no copy of it could be kept (no free name)");
        if (read.tooLarge) {
            g_eventLog.LogLine(FormatText("CONFIG\tTA state file '%s' is larger than %zu bytes: it is not read, its entries "
                                          "are not taken over; %s.",
                                          path.c_str(), CTaStateFile::kMaxFileBytes, kept.c_str()));
        } else {
            const TaStateBadLine& first = read.badLines.front();
            g_eventLog.LogLine(FormatText("CONFIG\tTA state file '%s': line %d ('%s') is no TA state and is left out (%zu "
                                          "line(s)); %s.",
                                          path.c_str(), first.number, first.text.c_str(), read.badLines.size(),
                                          kept.c_str()));
        }
        // Marks the entries changed, so the writer rewrites the file without the damaged lines.
        Changed(); // the next write leaves the damaged lines out
    }
}

void CTaStateKeeper::Load(const std::vector<std::string>& outputs)
{
    std::unique_lock lock(m_mutex);
    m_path.clear(); // read anew
    UseFolder(lock);
    // Configured outputs stay in front in their old order; unconfigured ones move behind gone.
    const auto gone = std::stable_partition(m_entries.begin(), m_entries.end(), [&](const TaStateEntry& e) {
        return std::find(outputs.begin(), outputs.end(), e.output) != outputs.end();
    });
    for (auto it = gone; it != m_entries.end(); ++it)
        g_eventLog.LogLine(FormatText("CONFIG\tTA state file '%s': output '%s' (TA on since %s) is configured no more: "
                                      "its TA cannot be reset, its line is dropped.",
                                      m_path.c_str(), it->output.c_str(), MomentText(it->onTime).c_str()));
    if (gone != m_entries.end()) {
        m_entries.erase(gone, m_entries.end());
        Changed();
    }
    // Also wakes the writer for a rewrite that UseFolder asked for after finding the file damaged.
    if (m_changed)
        m_news.notify_all();
}

std::optional<TaStateEntry> CTaStateKeeper::Find(const std::string& output)
{
    std::unique_lock lock(m_mutex);
    UseFolder(lock);
    for (const TaStateEntry& e : m_entries)
        if (e.output == output)
            return e;
    return std::nullopt;
}

void CTaStateKeeper::Hand(const std::string& output, const std::optional<TaStateEntry>& entry)
{
    {
        std::unique_lock lock(m_mutex);
        UseFolder(lock);
        auto it = std::find_if(m_entries.begin(), m_entries.end(),
                               [&](const TaStateEntry& e) { return e.output == output; });
        // Four cases: a new entry is appended, no entry removes the line, an equal entry changes
        // nothing and wakes no one, and any other entry replaces the old one.
        if (it == m_entries.end()) {
            if (!entry)
                return;
            m_entries.push_back(*entry);
        } else if (!entry) {
            m_entries.erase(it);
        } else if (*it == *entry) {
            return;
        } else {
            *it = *entry;
        }
        Changed();
    }
    // Notified after the lock is released, so the writer can take the mutex at once.
    m_news.notify_all();
}

void CTaStateKeeper::Changed()
{
    const auto now = std::chrono::steady_clock::now();
    // Only the first change of a burst sets m_firstChange, which bounds how long that burst can
    // wait.
    if (!m_changed)
        m_firstChange = now;
    m_lastChange = now;
    m_changed = true;
}

bool CTaStateKeeper::WritePending(std::unique_lock<std::mutex>& lock, bool say)
{
    const std::string path = m_path;
    // Works on a copy and clears m_changed before unlocking, so any Hand during the write marks a
    // new change and gets its own write.
    const std::vector<TaStateEntry> entries = m_entries;
    m_changed = false;
    lock.unlock();
    const int error = CTaStateFile::Write(path, entries);
    lock.lock();
    if (error != 0) {
        // Re-marks the entries for another try only if the folder stayed the same and no newer
        // change already did; the fresh stamps delay that try by a full quiet period.
        if (path == m_path && !m_changed) {
            m_changed = true; // tried again, more calmly
            m_firstChange = m_lastChange = std::chrono::steady_clock::now();
        }
        const std::string fault = platform::ErrorText(error);
        // The same fault text is logged only once in a row.
        if (say && fault != m_faultSaid) {
            m_faultSaid = fault;
            g_eventLog.LogLine(FormatText("CONFIG\tCannot write file: '%s' (%s). A restart would not reset a TA that is on.",
                                          path.c_str(), fault.c_str()));
        }
        return false;
    }
    if (say && !m_faultSaid.empty() && path == m_path) {
        m_faultSaid.clear();
        g_eventLog.LogLine(FormatText("CONFIG\tTA state file '%s' is written again.", path.c_str()));
    }
    return true;
}

void CTaStateKeeper::Writer()
{
    platform::NameThisThread("ta-state");
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        m_news.wait(lock, [this] { return m_stop || m_changed; });
        // Gather the burst: until no change came for kQuietMs, or the oldest
        // change waited kHoldMs.
        while (!m_stop) {
            // Example: a single change at t gives until = t+100 ms; changes every 80 ms keep
            // pushing the quiet end back, but the write still comes by m_firstChange + 500 ms.
            const auto until = std::min(m_lastChange + std::chrono::milliseconds(kQuietMs),
                                        m_firstChange + std::chrono::milliseconds(kHoldMs));
            if (std::chrono::steady_clock::now() >= until)
                break;
            m_news.wait_until(lock, until, [this] { return m_stop; });
        }
        if (m_stop)
            break;
        const bool written = WritePending(lock, true);
        const auto gap = std::chrono::milliseconds(written ? kWriteGapMs : kRetryGapMs);
        // Only a stop cuts this pause short; changes arriving meanwhile wait, so writes stay at
        // least 250 ms apart, or 5 s after a failed write.
        m_news.wait_for(lock, gap, [this] { return m_stop; });
    }
}
