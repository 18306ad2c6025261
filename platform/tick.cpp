/*
 * Turns MonotonicClock readings into a wrapping 32-bit millisecond tick and into deadlines.
 * Deadline::In fixes a moment ahead, and Left and LeftMs measure against it, clamping to zero once
 * it has passed.
 */
#include "platform/tick.h"

#include <chrono>

namespace platform {

uint32_t TickMs()
{
    return static_cast<uint32_t>(MonotonicMs());
}

Deadline Deadline::In(int ms)
{
    Deadline d;
    d.m_at = MonotonicClock::now() + std::chrono::milliseconds(ms);
    return d;
}

std::chrono::nanoseconds Deadline::Left() const
{
    const auto left = m_at - MonotonicClock::now();
    if (left <= MonotonicClock::duration::zero())
        return std::chrono::nanoseconds::zero();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(left);
}

int Deadline::LeftMs() const
{
    // Rounding up means 0.2 ms left gives 1, so a wait of LeftMs milliseconds never ends before
    // the deadline.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(Left()).count());
}

} // namespace platform
