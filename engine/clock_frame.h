#pragma once
// The pure pieces of an output's clock messages and TA time-out: the clock
// frame bytes, the local time offset byte, and when the next clock message
// or TA reset is due. No state; any thread (BuildClockFrame reads the
// process's time zone, TZ, as localtime_r does).
#include <cstdint>
#include <ctime>

constexpr int kClockFrameUecp = 17;
constexpr int kClockFrameDxa = 14;

// The UECP local time offset byte for a zone offset east of UTC in seconds
// (tm_gmtoff): half hours of |offset| in bits 0..4, 0x20 when west of UTC.
uint8_t LocalTimeOffsetByte(long secondsEastOfUtc);

// The clock frame for time now: UECP real-time clock (MEC 0x0D, 17 bytes)
// when uecp, else DXA clock (type 0x16, 14 bytes); fields in UTC with the
// offset byte when utc, else local time with offset 0. Sequence counter,
// CRC or check sum are left for the sender. The length, or -1 when the time
// cannot be broken down. out holds at least 17 bytes.
int BuildClockFrame(std::time_t now, bool utc, bool uecp, int address, uint8_t* out);

// The clock check of each cycle: a message is due at a second the interval
// divides, once per second.
bool ClockDue(int64_t nowSecond, int64_t lastSecond, int interval);
// The first second at or after nowSecond at which ClockDue holds (interval > 0).
int64_t NextClockSecond(int64_t nowSecond, int64_t lastSecond, int interval);

// The TA start on the monotonic clock (seconds) of a TA that went on at
// onWall (whole seconds since 1970) before this run: as long before
// nowMonoMs as onWall lies before nowWallMs. onWall drops the part of its
// second, so the start is rounded up: the reset never comes before the
// time-out has run from the real moment. A moment after nowWallMs (the wall
// clock was set back since) counts as now, so the full time-out runs. Never
// 0 (0 stands for "no TA start").
int64_t TaRestoredStart(int64_t onWall, int64_t nowWallMs, int64_t nowMonoMs);

// How long to sleep towards a deadline remainingMs away. The kernel lets a
// poll() time-out run late by 0.1 % of its length (up to 100 ms): a wait of
// more than a second ends a second early, and the last second is waited on
// its own, so the deadline is met within a millisecond or so.
int64_t WaitTowardsMs(int64_t remainingMs);
