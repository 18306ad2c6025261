#include "engine/fault_reporter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/clock.h"
#include "platform/thread_name.h"

namespace {

// Set once the clock below is gone at the end of the process: a reporter
// that outlives it (one held by an object of static storage) forgets itself
// no more. Constant-initialised, so it outlives every static object.
std::atomic<bool> g_foldClockGone{false};

// The one thread that says the counts of folds whose incidents stopped. It
// runs from the first fold opened to the end of the process and sleeps while
// no fold is open. Its lock is a leaf: it is never held while a reporter's
// lock is taken or a sink runs.
class FoldClock {
public:
    static FoldClock& Instance()
    {
        static FoldClock clock;
        return clock;
    }

    void Add(CFaultReporter* reporter)
    {
        std::lock_guard lock(m_mutex);
        m_reporters.push_back(reporter);
    }

    // Waits until the thread is not flushing reporter, then forgets it.
    void Remove(CFaultReporter* reporter)
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [&] { return m_current != reporter; });
        std::erase(m_reporters, reporter);
    }

    // A fold was opened that falls due at dueMs.
    void Wake(int64_t dueMs)
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
        if (m_nextDue < 0 || dueMs < m_nextDue) {
            m_nextDue = dueMs;
            m_wake.notify_one();
        }
    }

    ~FoldClock()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_wake.notify_one();
        }
        if (m_thread.joinable())
            m_thread.join();
        g_foldClockGone = true;
    }

private:
    FoldClock() = default;

    void Run()
    {
        platform::NameThisThread("fault-folds");
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            if (m_nextDue < 0) {
                m_wake.wait(lock);
                continue;
            }
            const int64_t wait = m_nextDue - platform::MonotonicMs();
            if (wait > 0) {
                m_wake.wait_for(lock, std::chrono::milliseconds(wait));
                continue;
            }
            m_nextDue = -1;
            const std::vector<CFaultReporter*> reporters = m_reporters;
            for (CFaultReporter* reporter : reporters) {
                if (std::find(m_reporters.begin(), m_reporters.end(), reporter) == m_reporters.end())
                    continue; // gone meanwhile
                m_current = reporter;
                lock.unlock();
                const int64_t next = reporter->Flush(platform::MonotonicMs());
                lock.lock();
                m_current = nullptr;
                m_idle.notify_all();
                if (next >= 0 && (m_nextDue < 0 || next < m_nextDue))
                    m_nextDue = next;
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<CFaultReporter*> m_reporters;
    CFaultReporter* m_current = nullptr;
    int64_t m_nextDue = -1;
    bool m_stop = false;
    std::thread m_thread;
};

// The phrase for one: its first word that ends in "s" loses it ("frames
// with a wrong CRC" -> "frame with a wrong CRC"); a quoted text is left as
// it stands.
std::string Singular(std::string_view phrase)
{
    std::string one(phrase);
    std::size_t start = 0;
    while (start < one.size() && one[start] != '"') {
        std::size_t end = one.find(' ', start);
        if (end == std::string::npos)
            end = one.size();
        if (end > start + 1 && one[end - 1] == 's') {
            one.erase(end - 1, 1);
            break;
        }
        start = end + 1;
    }
    return one;
}

} // namespace

std::string CFaultReporter::GroupedNumber(uint64_t n)
{
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), ",");
    return digits;
}

std::string CFaultReporter::DurationText(int64_t ms)
{
    if (ms < 1000)
        return std::to_string(std::max<int64_t>(ms, 0)) + " ms";
    const int64_t s = ms / 1000;
    if (s < 60)
        return std::to_string(s) + " s";
    if (s < 3600)
        return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min";
}

CFaultReporter::CFaultReporter(Sink sink, FaultFlush flush, Wrap wrapCount)
    : m_sink(std::move(sink)), m_wrap(std::move(wrapCount)), m_clocked(flush == FaultFlush::Clock)
{
    if (m_clocked)
        FoldClock::Instance().Add(this);
}

CFaultReporter::~CFaultReporter()
{
    if (m_clocked && !g_foldClockGone)
        FoldClock::Instance().Remove(this);
}

std::string CFaultReporter::FoldLine(std::string_view what, uint64_t count, int64_t spanMs)
{
    std::string line = "... and " + GroupedNumber(count) + " more " + (count == 1 ? Singular(what) : std::string(what)) +
                       " in the last ";
    // Said on time, a fold is a second old; said later, the span says so.
    const int64_t seconds = (std::max<int64_t>(spanMs, 1) + 999) / 1000;
    if (spanMs <= kFoldMs * 3 / 2 || seconds <= 1)
        line += "second";
    else
        line += std::to_string(seconds) + " seconds";
    return line;
}

bool CFaultReporter::Incident(std::string_view what, int64_t nowMs, uint64_t count)
{
    return Line(what, what, {}, nowMs, count);
}

bool CFaultReporter::Line(std::string_view what, std::string_view phrase, std::string_view line, int64_t nowMs,
                          uint64_t count)
{
    std::vector<Due> due;
    bool sayInFull = false;
    bool opened = false;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_folds.find(what);
        if (it == m_folds.end()) {
            m_folds.emplace(std::string(what), Fold{nowMs, 0, 0, std::string(phrase), {}});
            sayInFull = opened = true;
        } else if (nowMs - it->second.startMs < kFoldMs) {
            Fold& fold = it->second;
            fold.count += count;
            ++fold.reports;
            fold.last.assign(line);
        } else if (it->second.reports == 0) {
            // A quiet second since the last line of this key: a new episode.
            it->second = Fold{nowMs, 0, 0, std::string(phrase), {}};
            sayInFull = true;
        } else {
            due.push_back(Said(it->first, it->second, nowMs));
            it->second = Fold{nowMs, count, 1, std::string(phrase), std::string(line)};
        }
    }
    Say(due);
    if (opened && m_clocked && !g_foldClockGone)
        FoldClock::Instance().Wake(nowMs + kFoldMs);
    return sayInFull;
}

CFaultReporter::Due CFaultReporter::Said(const std::string& what, const Fold& fold, int64_t nowMs) const
{
    // One line folded is said as it stands: a count would say less in as many bytes.
    if (fold.reports == 1 && !fold.last.empty())
        return {what, fold.last};
    std::string line = FoldLine(fold.phrase, fold.count, nowMs - fold.startMs);
    return {what, m_wrap ? m_wrap(line) : line};
}

bool CFaultReporter::Incident(std::string_view what)
{
    return Incident(what, platform::MonotonicMs());
}

bool CFaultReporter::Failing(std::string_view what, int64_t nowMs)
{
    std::lock_guard lock(m_mutex);
    auto it = m_failing.find(what);
    if (it == m_failing.end()) {
        m_failing.emplace(std::string(what), FaultSpell{nowMs, 0});
        return true;
    }
    ++it->second.repeats;
    return false;
}

bool CFaultReporter::Failing(std::string_view what)
{
    return Failing(what, platform::MonotonicMs());
}

bool CFaultReporter::Working(std::string_view what, int64_t nowMs, FaultSpell* spell)
{
    (void)nowMs; // the spell's end is now; kept for tables that give the time
    std::lock_guard lock(m_mutex);
    auto it = m_failing.find(what);
    if (it == m_failing.end())
        return false;
    if (spell)
        *spell = it->second;
    m_failing.erase(it);
    return true;
}

bool CFaultReporter::Working(std::string_view what)
{
    return Working(what, platform::MonotonicMs());
}

bool CFaultReporter::IsFailing(std::string_view what) const
{
    std::lock_guard lock(m_mutex);
    return m_failing.find(what) != m_failing.end();
}

void CFaultReporter::TakeDue(int64_t nowMs, std::vector<Due>& due, int64_t* next)
{
    for (auto it = m_folds.begin(); it != m_folds.end();) {
        Fold& fold = it->second;
        if (nowMs - fold.startMs < kFoldMs) {
            if (*next < 0 || fold.startMs + kFoldMs < *next)
                *next = fold.startMs + kFoldMs;
            ++it;
        } else if (fold.reports == 0) {
            it = m_folds.erase(it); // a quiet second: the fold is over
        } else {
            due.push_back(Said(it->first, fold, nowMs));
            fold = Fold{nowMs, 0, 0, fold.phrase, {}};
            if (*next < 0 || nowMs + kFoldMs < *next)
                *next = nowMs + kFoldMs;
            ++it;
        }
    }
}

int64_t CFaultReporter::Flush(int64_t nowMs)
{
    std::vector<Due> due;
    int64_t next = -1;
    {
        std::lock_guard lock(m_mutex);
        TakeDue(nowMs, due, &next);
    }
    Say(due);
    return next;
}

void CFaultReporter::Say(const std::vector<Due>& due)
{
    if (!m_sink)
        return;
    for (const Due& d : due)
        m_sink(d.what, d.line);
}
