#pragma once
// An unnamed mutex that its owner may take again (the queue and forwarding
// paths relock), with a timed lock. Also usable with std::lock_guard /
// std::unique_lock. Built on a plain mutex and a condition variable so the
// timed wait is understood by the race checker.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class CMutexLock {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    CMutexLock() = default;
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    // true when acquired within timeoutMs (kInfinite waits for ever).
    bool Lock(uint32_t timeoutMs = kInfinite);
    // Releases one level; a thread that does not own the mutex changes nothing.
    void Unlock();

    void lock() { Lock(kInfinite); }
    void unlock() { Unlock(); }
    bool try_lock() { return Lock(0); }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::thread::id m_owner;
    unsigned m_depth = 0;
};
