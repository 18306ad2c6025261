#pragma once
// Whether the logs can be written, kept by cause: a full disk, a quota, a
// read-only file system or a folder that refuses new files by the folder, as
// every file in it fails alike; a fault of one file (a root-owned file, a
// directory in its place) by the log the file belongs to, so the hourly file
// of the next hour that works ends it, and the working files beside it
// neither hide nor end it. Each cause remembers the logs whose writes failed
// under it and ends only when a write of one of those works again: a write
// to another file that still fits into its last block proves nothing.
//
// Every log writer reports each write; a cause that starts failing is said
// once, with the file and the reason (a line on stderr and a post to the
// main view, which shows it in the status bar), and so is its end. Nothing
// is said in between, so no failing file floods anything. A line cut short
// by a failed write is ended before the next line of that log is written.
//
// Concurrency: every call may be made from any thread.
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "engine/view_notifier.h"

// (1 something fails / 0 every log works, null): a cause's state changed.
constexpr unsigned kWmLogHealth = kWmUser + 60;

class CLogHealth {
public:
    // A log line as it may be written: every control character but the tab
    // between fields and the line's last line feed shown as "\n", "\r" or
    // "\xHH", so a name or text from outside (a file name, a label, a frame
    // shown as text) can neither break a line nor forge one. Every log line
    // passes here: Append and the event log use it.
    static std::string SafeLine(std::string_view text);
    // The log a file belongs to: an hourly file
    // ".../DD.MM.YYYY_HH_<name>" is the log ".../<name>" of every hour, any
    // other file its own log.
    static std::string LogOf(const std::string& path);
    // What a failed write of path with errno error is put down to: its folder
    // when the folder or its file system refuses (or, fileExists false, the
    // folder may not take a new file), else the file's log.
    static std::string CauseOf(const std::string& path, int error, bool fileExists);

    // Appends text (made SafeLine) to the log file path (platform::AppendToFile) and reports
    // it; a missing folder of the file is made first, and a line of the file
    // that an earlier failure cut short is ended first. false when it failed.
    bool Append(const std::string& path, std::string_view text);
    // After a write to path: ok false when it failed, error its errno (0: not known).
    void Report(bool ok, const std::string& path, int error = 0);
    // Whether any cause fails now.
    bool IsFailing() const;
    // The status line: every cause that fails, by the file and reason of its
    // first failure; else what worked again last.
    std::string StatusText() const;

private:
    struct Failure {
        std::string text;           // the file and reason of the first failure
        std::set<std::string> logs; // the logs that failed under this cause
    };
    // Under m_mutex: the lines to say for the write, one per cause that
    // starts failing or ends ("" for none).
    std::string Change(bool ok, const std::string& path, int error, bool fileExists);

    // Anything in m_failing or m_cut: the common case, none, takes no lock.
    std::atomic<bool> m_attention{false};
    mutable std::mutex m_mutex;
    std::map<std::string, Failure> m_failing; // cause -> its failure
    std::set<std::string> m_cut;              // logs whose last write failed: its file may end inside a line
    std::string m_recovered;                  // what worked again last
};

extern CLogHealth g_logHealth;
