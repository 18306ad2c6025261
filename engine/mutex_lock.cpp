/*
 * Lock waits unbounded for kInfinite, else tries for timeoutMs milliseconds.
 */
#include "engine/mutex_lock.h"

#include <chrono>

bool CMutexLock::Lock(uint32_t timeoutMs)
{
    if (timeoutMs == kInfinite) {
        m_mutex.lock();
        return true;
    }
    return m_mutex.try_lock_for(std::chrono::milliseconds(timeoutMs));
}
