/*
 * Replaces the clock source of platform/clock.h with an atomically held time_t that the test
 * moves. Advance also shifts the monotonic offset by the same amount, while Set and Step move only
 * the wall time. The destructor restores the default source and a zero offset.
 */
#include "tests/support/fake_clock.h"

#include "platform/clock.h"

std::time_t FakeClock::LocalToTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A tm_isdst of -1 lets mktime decide daylight saving for the local time zone.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

FakeClock::FakeClock(int year, int month, int day, int hour, int minute, int second)
    : m_now(LocalToTime(year, month, day, hour, minute, second))
{
    platform::SetClockSource([this](int& ms) {
        // The fake clock keeps whole seconds only, so the millisecond part is always 0.
        ms = 0;
        return m_now.load();
    });
}

FakeClock::~FakeClock()
{
    platform::SetClockSource({});
    platform::SetMonotonicOffsetMs(0);
}

void FakeClock::Advance(int seconds)
{
    m_now += seconds;
    // The offset accumulates, so Advance(2) then Advance(3) sets it to 5000.
    m_monotonicOffsetMs += int64_t{seconds} * 1000;
    platform::SetMonotonicOffsetMs(m_monotonicOffsetMs);
}

void FakeClock::Set(int year, int month, int day, int hour, int minute, int second)
{
    m_now = LocalToTime(year, month, day, hour, minute, second);
}
