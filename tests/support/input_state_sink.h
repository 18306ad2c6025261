#pragma once
// Collects the state codes inputs post to the main view, per input.
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/notify_sink.h"

class InputStateSink : public platform::INotifySink {
public:
    int Post(unsigned message, intptr_t first, void* second) override;
    // How often code was posted for object.
    int Count(int code, const void* object) const;
    // true once code was posted count times for object; false after timeoutMs.
    bool WaitCount(int code, const void* object, int count, int timeoutMs = 10000) const;
    // The codes posted for object, in order, without the counter updates.
    std::vector<int> Codes(const void* object) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, const void*>> m_posts;
};
