#pragma once
// An unnamed mutex that its owner may take again (the queue and forwarding
// paths relock). Also usable with std::lock_guard / std::unique_lock.
#include <cstdint>
#include <mutex>

class CMutexLock {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    CMutexLock() = default;
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    // true when acquired within timeoutMs (kInfinite waits for ever).
    bool Lock(uint32_t timeoutMs = kInfinite);
    void Unlock() { m_mutex.unlock(); }

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    std::recursive_timed_mutex m_mutex;
};
