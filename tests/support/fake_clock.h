#pragma once
// Sets the local clock of platform/clock.h to a given local date and time
// for one test, and moves it on demand: Advance lets time pass (the wall and
// the monotonic clock move alike), Step makes the wall clock jump alone, as
// a time server's correction does. Restores both clocks at the end.
#include <atomic>
#include <cstdint>
#include <ctime>

class FakeClock {
public:
    FakeClock(int year, int month, int day, int hour, int minute, int second);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void Set(int year, int month, int day, int hour, int minute, int second);
    void Advance(int seconds);
    void Step(int seconds) { m_now += seconds; }

    // Seconds since 1970 of a local date and time.
    static std::time_t LocalToTime(int year, int month, int day, int hour, int minute, int second);

private:
    std::atomic<std::time_t> m_now;
    int64_t m_monotonicOffsetMs = 0;
};
