#pragma once
// The one writer of the TA state file ("ta_state.txt"): the outputs' sender
// threads hand their entry over and go on at once; a writer thread of its own
// writes the whole file when an entry changed, so no sender ever waits on the
// disk or on another output. A burst of changes (a studio's TA-on reaching
// sixty outputs) is gathered into one write once no change came for
// kQuietMs; a change is on disk at most kHoldMs after it however long the
// burst, and writes are at least kWriteGapMs apart. What goes wrong
// with the file is said here, once per fault in the event log with its
// reason, and once more when the file is written again.
// Concurrency: every call from any thread.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/ta_state_file.h"

class CTaStateKeeper {
public:
    static constexpr int kQuietMs = 100;     // a burst ends when no change came for this long
    static constexpr int kHoldMs = 500;      // no change waits longer for its write
    static constexpr int kWriteGapMs = 250;  // at most four writes a second
    static constexpr int kRetryGapMs = 5000; // after a failed write

    static CTaStateKeeper& Instance();

    // At start-up, before any output starts: reads the file of the
    // application folder. A line of an output that is none of outputs (the
    // file names of config/out) is said once in the event log, with its
    // moment, and dropped: nobody is left to reset its TA.
    void Load(const std::vector<std::string>& outputs);
    // The entry of the output (the file is read first when the application
    // folder changed since it was last read).
    std::optional<TaStateEntry> Find(const std::string& output);
    // The output's entry from now on (none: its line goes). Returns at once.
    void Hand(const std::string& output, const std::optional<TaStateEntry>& entry);

    CTaStateKeeper(const CTaStateKeeper&) = delete;
    CTaStateKeeper& operator=(const CTaStateKeeper&) = delete;

private:
    CTaStateKeeper();
    // Ends the writer, then writes what is pending; the end of the program
    // says nothing more.
    ~CTaStateKeeper();

    // Reads the file of the application folder when it is not the one read
    // (m_mutex held).
    void UseFolder(std::unique_lock<std::mutex>& lock);
    void Writer();
    // One write of what is pending (m_mutex held, released while writing;
    // only the writer thread, or the destructor once it ended, writes).
    bool WritePending(std::unique_lock<std::mutex>& lock, bool say);
    // Notes a change of the entries (m_mutex held).
    void Changed();

    std::mutex m_mutex;
    std::condition_variable m_news;
    std::string m_path; // the file the entries are of ("" none read yet)
    std::vector<TaStateEntry> m_entries;
    bool m_changed = false; // entries not yet written
    std::chrono::steady_clock::time_point m_firstChange; // the oldest change not yet written
    std::chrono::steady_clock::time_point m_lastChange;
    bool m_stop = false;
    std::string m_faultSaid; // the write fault said, until a write works again
    std::thread m_writer;
};
