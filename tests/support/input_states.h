#pragma once
// The input state posts (kWmInputState) of a test, in the order they came:
// set as the notifier's sink, it keeps each code with the input it names.
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/view_notifier.h"

class InputStateSink : public platform::INotifySink {
public:
    int Post(unsigned message, intptr_t first, void* second) override;

    // Posts of code, of any input or of one.
    int Count(int code) const;
    int Count(int code, const void* object) const;
    // true once object has had count posts of code; false after timeoutMs.
    bool WaitCount(int code, const void* object, int count, int timeoutMs = 10000) const;
    // Every code posted, counter updates included.
    std::vector<int> Codes() const;
    // The codes posted for object, counter updates left out.
    std::vector<int> Codes(const void* object) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, const void*>> m_posts;
};

class CInput;

// An input's counters as its counters text shows them ("in/out/dropped").
struct InputCounters {
    int in = 0, out = 0, dropped = 0;
};
InputCounters CountersOf(CInput& input);
