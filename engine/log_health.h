#pragma once
// Whether the logs can be written, kept per log folder (log/input,
// log/output, log/event). Every log writer reports each write; a folder that
// starts failing is said once, with the file and the reason (a line on
// stderr and a post to the main view, which shows it in the status bar),
// and so is the first write that works again in that same folder. Nothing is
// said in between, so a full disk or one unwritable folder beside working
// ones does not flood anything.
//
// Concurrency: Report and the getters may be called from any thread.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/view_notifier.h"

// (1 some folder fails / 0 every folder works, null): a folder's state changed.
constexpr unsigned kWmLogHealth = kWmUser + 60;

class CLogHealth {
public:
    // Appends text to the log file path (platform::AppendToFile) and reports
    // it; a missing folder of the file is made first. false when it failed.
    bool Append(const std::string& path, std::string_view text);
    // After a write to path: ok false when it failed, error its errno (0: not known).
    void Report(bool ok, const std::string& path, int error = 0);
    // Whether any folder fails now.
    bool IsFailing() const { return m_failingCount.load() != 0; }
    // The status line: every folder that fails, by the file and reason of its
    // first failure; else the folder that worked again last.
    std::string StatusText() const;

private:
    std::atomic<std::size_t> m_failingCount{0};
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_failing; // folder -> file and reason
    std::string m_recovered;                      // folder that worked again last
};

extern CLogHealth g_logHealth;
