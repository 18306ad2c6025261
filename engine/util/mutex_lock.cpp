/*
 * Re-entrant lock state: m_mutex guards owner and depth, and a waiter sleeps on m_released until
 * the depth falls to zero.
 */
#include "engine/util/mutex_lock.h"

#include <chrono>

bool CMutexLock::Lock(uint32_t timeoutMs)
{
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(m_mutex);
    if (m_depth > 0 && m_owner == me) {
        ++m_depth;
        return true;
    }
    auto free = [this] { return m_depth == 0; };
    // With timeoutMs 0, wait_for tests free once, so try_lock returns at once.
    if (timeoutMs == kInfinite)
        m_released.wait(lock, free);
    else if (!m_released.wait_for(lock, std::chrono::milliseconds(timeoutMs), free))
        return false;
    m_owner = me;
    m_depth = 1;
    return true;
}

void CMutexLock::Unlock()
{
    std::unique_lock lock(m_mutex);
    if (m_depth == 0 || m_owner != std::this_thread::get_id())
        return;
    if (--m_depth == 0) {
        m_owner = {};
        // Unlocking before notifying lets the woken waiter take m_mutex without blocking again.
        lock.unlock();
        m_released.notify_one();
    }
}
