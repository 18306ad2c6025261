#pragma once
// Whether the logs can be written, kept by what fails: a file that cannot be
// written (a root-owned hourly file, a directory in its place) by its own
// name, so the working files beside it neither hide nor end its failure; a
// full disk, a quota or a read-only file system by the folder, as every file
// in it fails alike. Every log writer reports each write; what starts
// failing is said once, with the file and the reason (a line on stderr and a
// post to the main view, which shows it in the status bar), and so is the
// first write that works again for that same thing. Nothing is said in
// between, so no failing file floods anything.
//
// Concurrency: Report and the getters may be called from any thread.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/fault_reporter.h"
#include "engine/view_notifier.h"

// (1 something fails / 0 every log works, null): a file's or folder's state changed.
constexpr unsigned kWmLogHealth = kWmUser + 60;

class CLogHealth {
public:
    // A log line as it may be written: every control character but the tab
    // between fields and the line's last line feed shown as "\n", "\r" or
    // "\xHH", so a name or text from outside (a file name, a label, a frame
    // shown as text) can neither break a line nor forge one. Every log line
    // passes here: Append and the event log use it.
    static std::string SafeLine(std::string_view text);
    // Appends text (made SafeLine) to the log file path (platform::AppendToFile) and reports
    // it; a missing folder of the file is made first. false when it failed.
    bool Append(const std::string& path, std::string_view text);
    // After a write to path: ok false when it failed, error its errno (0: not known).
    void Report(bool ok, const std::string& path, int error = 0);
    // Whether any file or folder fails now.
    bool IsFailing() const { return m_failingCount.load() != 0; }
    // The status line: everything that fails, by the file and reason of its
    // first failure; else what worked again last.
    std::string StatusText() const;

private:
    std::atomic<std::size_t> m_failingCount{0};
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_failing; // what fails -> file and reason
    std::string m_recovered;                      // what worked again last
    CFaultReporter m_faults{nullptr};             // the keys of m_failing, as states
};

extern CLogHealth g_logHealth;
