/*
 * Compares how far the wall clock and the monotonic clock moved between consecutive looks; Check
 * logs any difference of a second or more.
 */
#include "engine/clock_step_watch.h"

#include "engine/event_log.h"
#include "platform/clock.h"

int64_t CClockStepWatch::Look(int64_t wallMs, int64_t monotonicMs)
{
    // Wall +5,000 ms against monotonic +2,000 ms gives a step of 3,000; anything from -999 to 999
    // returns 0.
    const int64_t step = (wallMs - m_wallMs) - (monotonicMs - m_monotonicMs);
    const bool started = m_started;
    m_started = true;
    m_wallMs = wallMs;
    m_monotonicMs = monotonicMs;
    if (!started || (step < kStepMs && step > -kStepMs))
        return 0;
    return step;
}

void CClockStepWatch::Check()
{
    if (const int64_t step = Look(platform::NowMs(), platform::MonotonicMs()); step != 0)
        g_eventLog.LogClockStep(step);
}
