/*
 * Set, Reset, IsSet and Wait all guard one flag with one mutex. Set wakes every waiter, and Wait
 * tests the flag through its predicate, so a Set made before the wait or a spurious wakeup is
 * handled.
 */
#include "platform/manual_event.h"

#include <chrono>

namespace platform {

void ManualEvent::Set()
{
    std::lock_guard lock(m_mutex);
    m_set = true;
    m_cv.notify_all();
}

void ManualEvent::Reset()
{
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool ManualEvent::IsSet() const
{
    std::lock_guard lock(m_mutex);
    return m_set;
}

bool ManualEvent::Wait(uint32_t timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    if (timeoutMs == kInfinite) {
        m_cv.wait(lock, [this] { return m_set; });
        return true;
    }
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_set; });
}

} // namespace platform
