#pragma once
// A re-entrant mutex whose wait a wake-up descriptor (WakeFd) can end: a
// thread that waits for a device another thread is using gives up when it is
// asked to stop, instead of waiting out the other's exchange. The one token
// is an eventfd in semaphore mode; waiters block in poll() on it and on
// their wake descriptor (no spinning). Usable with std::lock_guard.
// Concurrency: any thread; Unlock only by the owner.
#include <atomic>
#include <thread>

namespace platform {

class WakeableMutex {
public:
    WakeableMutex();
    ~WakeableMutex();
    WakeableMutex(const WakeableMutex&) = delete;
    WakeableMutex& operator=(const WakeableMutex&) = delete;

    // Takes the mutex (again, when this thread holds it): true; false, not
    // holding it, when wakeFd (-1: none) was signalled first.
    bool Lock(int wakeFd);
    void Unlock();

    void lock() { Lock(-1); }
    void unlock() { Unlock(); }

private:
    int m_fd;
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0; // the owner's
};

} // namespace platform
