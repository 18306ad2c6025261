#pragma once
// Local calendar time for file names, log lines and clock messages. Tests
// replace the source of "now" to cross hours and midnight.
#include <cstdint>
#include <ctime>
#include <functional>

namespace platform {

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

// Replaces "now" (seconds since 1970, milliseconds); an empty function
// restores the system clock. For tests only; not for concurrent use with LocalNow.
void SetClockSource(std::function<std::time_t(int& millisecond)> source);

} // namespace platform
