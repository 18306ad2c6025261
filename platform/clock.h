#pragma once
// The two clocks of the server. The wall clock (local calendar time) is for
// what is shown or written as a time of day: file names, log lines, the day
// change, clock messages. It may step (a time server's correction, a resumed
// virtual machine, an operator): every duration inside a run is measured on
// the monotonic clock instead, which never steps. Tests replace the source
// of "now" to cross hours and midnight, and step the wall clock alone.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>

namespace platform {

// The monotonic clock: every duration inside a run (waits, deadlines, the
// millisecond tick, ages and retry times) is measured on it and on nothing
// else, so SetMonotonicOffsetMs moves them all at once.
struct MonotonicClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<MonotonicClock>;
    static constexpr bool is_steady = true; // but for a test's offset
    static time_point now();
};

struct LocalTime {
    int year;   // e.g. 2026
    int month;  // 1..12
    int day;    // 1..31
    int hour;   // 0..23
    int minute;
    int second;
    int weekday; // 0 = Sunday
    int millisecond;
};

// Now, in local time (localtime_r).
LocalTime LocalNow();
// A moment (seconds since 1970) in local time; millisecond 0.
LocalTime LocalTimeAt(std::time_t t);
// Seconds since 1970 of "now".
std::time_t Now();
// Milliseconds since 1970 of "now" (the same source as Now).
int64_t NowMs();

// Milliseconds on MonotonicClock, counted from 1,000 so that neither
// this nor MonotonicSeconds is ever 0 (0 may stand for "never").
int64_t MonotonicMs();
// Whole seconds of MonotonicMs.
inline int64_t MonotonicSeconds() { return MonotonicMs() / 1000; }

// Replaces "now" (seconds since 1970, milliseconds); an empty function
// restores the system clock. For tests only; not for concurrent use with LocalNow.
void SetClockSource(std::function<std::time_t(int& millisecond)> source);
// Moves MonotonicClock (and so MonotonicMs, TickMs and every Deadline) on by
// ms on top of the time that really passes (0 restores it). For tests only.
void SetMonotonicOffsetMs(int64_t ms);

} // namespace platform
