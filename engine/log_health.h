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
#include <string_view>

#include "engine/view_notifier.h"

// (1 failing / 0 working again, null): the logs' state changed.
constexpr unsigned kWmLogHealth = kWmUser + 60;

class CLogHealth {
public:
    // Appends text to the log file path (platform::AppendToFile) and reports
    // it; a missing folder of the file is made first. false when it failed.
    bool Append(const std::string& path, std::string_view text);
    // After a write to path: ok false when it failed, error its errno (0: not known).
    void Report(bool ok, const std::string& path, int error = 0);
    bool IsFailing() const { return m_failing.load(); }
    // The file of the last change, with the reason of a failure, for the status line.
    std::string LastPath() const;
    // The status line of the current state.
    std::string StatusText() const;

private:
    std::atomic<bool> m_failing{false};
    mutable std::mutex m_mutex;
    std::string m_path;
};

extern CLogHealth g_logHealth;
