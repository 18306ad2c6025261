#include "platform/tick.h"

#include <chrono>

namespace platform {

uint32_t TickMs()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

Deadline Deadline::In(int ms)
{
    Deadline d;
    d.m_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return d;
}

std::chrono::nanoseconds Deadline::Left() const
{
    const auto left = m_at - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return std::chrono::nanoseconds::zero();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(left);
}

int Deadline::LeftMs() const
{
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(Left()).count());
}

} // namespace platform
