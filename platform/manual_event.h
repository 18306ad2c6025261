#pragma once
// A manual-reset event: stays set until Reset(); waiters wake on Set().
// All calls may run concurrently.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class ManualEvent {
public:
    explicit ManualEvent(bool initiallySet = false) : m_set(initiallySet) {}
    ManualEvent(const ManualEvent&) = delete;
    ManualEvent& operator=(const ManualEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // true when the event was set within timeoutMs (kInfinite waits for ever).
    bool Wait(uint32_t timeoutMs) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    bool m_set;
};

} // namespace platform
