#pragma once
// The one way workers report to the main view: they post (never send) a state
// code and the object. Every call may come from any thread.
//
// Objects with a row keep a platform::RowChange and report through
// PostChanged and PostState: a change of figures (code 2), which comes with
// every frame, then only marks the row, and the view takes the marks a few
// times a second; state codes still reach the view at once and in order.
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
    // Code 2 (figures changed) of the row of key.
    int PostChanged(unsigned message, void* key, platform::RowChange& change);
    // Any other code of the row of key.
    int PostState(unsigned message, int code, void* key, platform::RowChange& change);

private:
    std::atomic<int> m_enabled{1};
    std::atomic<platform::INotifySink*> m_sink{nullptr};
};

extern CViewNotifier* g_notifier;
