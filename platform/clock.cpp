/*
 * Gives the server its wall clock and monotonic clock. Read takes the wall time from a test's
 * source when SetClockSource has installed one, else from system_clock, and Now, NowMs and
 * LocalNow all go through it. The monotonic clock is steady_clock plus an atomic offset that tests
 * set.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace platform {
namespace {

std::mutex s_mutex;
std::function<std::time_t(int&)> s_source;
std::atomic<int64_t> s_monotonicOffsetMs{0};

std::time_t Read(int& ms)
{
    {
        std::lock_guard lock(s_mutex);
        if (s_source)
            return s_source(ms);
    }
    using namespace std::chrono;
    auto now = system_clock::now();
    // The millisecond part of the same reading, so a reading of 12.345 s gives NowMs 12*1000+345.
    ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return system_clock::to_time_t(now);
}

} // namespace

void SetClockSource(std::function<std::time_t(int&)> source)
{
    std::lock_guard lock(s_mutex);
    s_source = std::move(source);
}

std::time_t Now()
{
    int ms;
    return Read(ms);
}

int64_t NowMs()
{
    int ms = 0;
    const std::time_t t = Read(ms);
    return static_cast<int64_t>(t) * 1000 + ms;
}

MonotonicClock::time_point MonotonicClock::now()
{
    using namespace std::chrono;
    return time_point(duration_cast<duration>(steady_clock::now().time_since_epoch()) +
                      milliseconds(s_monotonicOffsetMs.load()));
}

int64_t MonotonicMs()
{
    using namespace std::chrono;
    // The added 1,000 keeps the result above 0 even at a steady_clock reading of 0 with offset 0.
    return duration_cast<milliseconds>(MonotonicClock::now().time_since_epoch()).count() + 1000;
}

void SetMonotonicOffsetMs(int64_t ms)
{
    s_monotonicOffsetMs = ms;
}

LocalTime LocalNow()
{
    int ms = 0;
    LocalTime now = LocalTimeAt(Read(ms));
    now.millisecond = ms;
    return now;
}

LocalTime LocalTimeAt(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday, 0};
}

} // namespace platform
