#pragma once
// Whether the logs can be written. Every log writer reports each write; the
// first failure says so once (a line on stderr and a post to the main view,
// which shows it in the status bar), and so does the first write that works
// again. Nothing is said in between, so a full disk does not flood anything.
//
// Concurrency: Report and the getters may be called from any thread.
#include <atomic>
#include <mutex>
#include <string>

#include "engine/view_notifier.h"

// (1 failing / 0 working again, null): the logs' state changed.
constexpr unsigned kWmLogHealth = kWmUser + 60;

class CLogHealth {
public:
    // After a write to path: ok false when it failed.
    void Report(bool ok, const std::string& path);
    bool IsFailing() const { return m_failing.load(); }
    // The file of the last change, for the status line.
    std::string LastPath() const;
    // The status line of the current state.
    std::string StatusText() const;

private:
    std::atomic<bool> m_failing{false};
    mutable std::mutex m_mutex;
    std::string m_path;
};

extern CLogHealth g_logHealth;
