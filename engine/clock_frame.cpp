/*
 * Turns a time into the bytes of a UECP or DXA clock frame, and works out from plain second and
 * millisecond counts when the next clock message, TA reset or wake-up falls. Each function works
 * on its arguments alone; only BuildClockFrame reads the time zone. ClockDue and NextClockSecond
 * keep one rule, so the second the latter returns is one the former accepts.
 */
#include "engine/clock_frame.h"

#include <algorithm>
#include <cstdlib>

#include "engine/codec/dxa.h"

uint8_t LocalTimeOffsetByte(long secondsEastOfUtc)
{
    // For example, UTC+5:30 (19800 s) gives 11 half hours, 0x0B; UTC-5 (-18000 s) gives 10 | 0x20
    // = 0x2A.
    const long halfHours = std::labs(secondsEastOfUtc) / 1800;
    return static_cast<uint8_t>((halfHours & 0x1F) | (secondsEastOfUtc < 0 ? 0x20 : 0));
}

int BuildClockFrame(std::time_t now, bool utc, bool uecp, int address, uint8_t* out)
{
    // localtime_r need not read TZ itself, so tzset runs first to pick up a changed TZ.
    tzset();
    std::tm fields{};
    if (!(utc ? gmtime_r(&now, &fields) : localtime_r(&now, &fields)))
        return -1;
    uint8_t offset = 0;
    if (utc) {
        std::tm local{};
        if (!localtime_r(&now, &local))
            return -1;
        offset = LocalTimeOffsetByte(local.tm_gmtoff);
    }
    // Two digits: tm_year 125 (2025) becomes 25.
    int year = fields.tm_year; // since 1900
    if (year > 99)
        year -= 100;
    const auto high = static_cast<uint8_t>((address >> 8) & 0xFF);
    const auto low = static_cast<uint8_t>(address & 0xFF);
    if (uecp) {
        const uint8_t frame[kClockFrameUecp] = {0xFE, high, low, 0, 0x09, 0x0D,
                                                static_cast<uint8_t>(year),
                                                static_cast<uint8_t>(fields.tm_mon + 1),
                                                static_cast<uint8_t>(fields.tm_mday),
                                                static_cast<uint8_t>(fields.tm_hour),
                                                static_cast<uint8_t>(fields.tm_min),
                                                static_cast<uint8_t>(fields.tm_sec),
                                                0, offset, 0, 0, 0xFF};
        std::copy(frame, frame + kClockFrameUecp, out);
        return kClockFrameUecp;
    }
    // DXA carries the date and time fields in BCD where UECP carries them in binary.
    const uint8_t frame[kClockFrameDxa] = {0xFF, high, low, 0, 0x16, ToBCD(year), ToBCD(fields.tm_mon + 1),
                                           ToBCD(fields.tm_mday), ToBCD(fields.tm_hour), ToBCD(fields.tm_min),
                                           ToBCD(fields.tm_sec), 0, 0, 0xFF};
    std::copy(frame, frame + kClockFrameDxa, out);
    return kClockFrameDxa;
}

bool ClockDue(int64_t nowSecond, int64_t lastSecond, int interval)
{
    // The lastSecond check keeps a cycle that runs several times in one second from sending twice.
    return interval > 0 && nowSecond != lastSecond && nowSecond % interval == 0;
}

int64_t NextClockSecond(int64_t nowSecond, int64_t lastSecond, int interval)
{
    // For example, now 125 with interval 60 gives 125 + 55 = 180; now 120 gives 120, or 180 when
    // 120 was the last.
    int64_t s = nowSecond + (interval - nowSecond % interval) % interval;
    if (s == lastSecond)
        s += interval;
    return s;
}

int64_t TaRestoredStart(int64_t onWall, int64_t nowWallMs, int64_t nowMonoMs)
{
    const int64_t startMs = nowMonoMs - std::max<int64_t>(nowWallMs - onWall * 1000, 0);
    // Ceiling division for either sign: 3000 ms gives 3 s, -1500 ms gives -1 s.
    const int64_t start = startMs >= 0 ? (startMs + 999) / 1000 : -(-startMs / 1000);
    return start == 0 ? -1 : start;
}

int64_t WaitTowardsMs(int64_t remainingMs)
{
    if (remainingMs <= 0)
        return 0;
    // For example, 3500 ms sleeps 2500, then the last 1000 on its own.
    return remainingMs > 1000 ? remainingMs - 1000 : remainingMs;
}
