#pragma once
// The one way workers report to the main view: they post (never send) a state
// code and the object. Post may be called from any thread.
#include <atomic>
#include <cstdint>

#include "platform/notify_sink.h"

// Private window messages of the main view.
constexpr unsigned kWmUser = 0x0400;
constexpr unsigned kWmInputState = kWmUser + 5;   // (state code, CInput*)
constexpr unsigned kWmOutputState = kWmUser + 50; // (state code, COutput*)

class CViewNotifier {
public:
    // The view's sink; set before any input or output starts.
    void SetSink(platform::INotifySink* sink) { m_sink.store(sink); }
    platform::INotifySink* GetSink() const { return m_sink.load(); }

    // The posting result, or 0 when not enabled or no view is there.
    int Post(unsigned message, intptr_t first, void* second);

private:
    std::atomic<int> m_enabled{1};
    std::atomic<platform::INotifySink*> m_sink{nullptr};
};

extern CViewNotifier* g_notifier;
