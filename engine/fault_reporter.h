#pragma once
// When a failure is said, for everything that reports failures: inputs,
// outputs, device clients, log writers and folder watchers. One reporter per
// owner (an input, an output, a device), keyed by what fails (a reason, a
// file, a device), so one key's trouble never silences another's.
//
// Two kinds of keys:
// - Incidents (a frame with a wrong CRC, a frame over a full queue): the
//   first of a key is said in full; the repeats are folded, and the reporter
//   says their count at most once a second through its sink ("... and 5,312
//   more frames with a wrong CRC in the last second"). A key quiet for a
//   whole second is said in full again at its next incident. Given by Line,
//   the reporter keeps the last line folded: a fold of one line is said as
//   that line, not as a count.
// - States (a device that cannot be reached, a file that cannot be written):
//   Failing is true at the first failure only, Working only at the first
//   success after a failure; the repeats in between are counted, never said.
//
// The decisions are pure (time given in, milliseconds of one monotonic
// clock); only the sink writes. The sink is called without the reporter's
// lock, from the thread that reports or, for counts due when the incidents
// stopped, from one flushing thread shared by every reporter made with
// FaultFlush::Clock. A reporter made with FaultFlush::Manual is flushed only
// by calls of Flush (tests).
//
// Concurrency: every call may run on any thread. A reporter must outlive
// nothing its sink uses: make it the last member of its owner.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

enum class FaultFlush { Clock, Manual };

// A state key's spell of failure, as Working ends it.
struct FaultSpell {
    int64_t sinceMs = 0;  // when Failing first said it
    uint64_t repeats = 0; // failures after the first, not said
};

class CFaultReporter {
public:
    // what: the key as the incident was reported; line: the count to say.
    using Sink = std::function<void(std::string_view what, const std::string& line)>;

    // How long folded incidents are gathered before their count is said.
    static constexpr int64_t kFoldMs = 1000;

    // Turns a count line into what the sink takes (a log's line without a
    // frame); none: the count line as it stands.
    using Wrap = std::function<std::string(const std::string& text)>;

    explicit CFaultReporter(Sink sink, FaultFlush flush = FaultFlush::Clock, Wrap wrapCount = {});
    ~CFaultReporter();
    CFaultReporter(const CFaultReporter&) = delete;
    CFaultReporter& operator=(const CFaultReporter&) = delete;

    // One incident of the key what, a plural phrase that reads in the count
    // line ("frames with a wrong CRC"). true: say it in full now; false: it
    // is folded (counted). A count that fell due is said first, by the sink.
    // count: how many the one report stands for (a link that dropped 3
    // frames at once), added to the fold when it is folded.
    bool Incident(std::string_view what, int64_t nowMs, uint64_t count = 1);
    bool Incident(std::string_view what);
    // The same with the line that says it: true, the caller says line now;
    // false, it is folded, and kept to be said as it stands (through the
    // sink) when no other line of the key follows it within the fold.
    // phrase: what the count line calls the folded lines (a plural phrase).
    bool Line(std::string_view what, std::string_view phrase, std::string_view line, int64_t nowMs,
              uint64_t count = 1);

    // A failure of the state key what. true: it starts failing, say it.
    bool Failing(std::string_view what, int64_t nowMs);
    bool Failing(std::string_view what);
    // A success of the state key what. true: it failed until now, say that it
    // works again; spell (when given) tells since when and how often.
    bool Working(std::string_view what, int64_t nowMs, FaultSpell* spell = nullptr);
    bool Working(std::string_view what);
    bool IsFailing(std::string_view what) const;

    // Says, through the sink, the counts due at nowMs (a fold a second old).
    // Returns the earliest time a fold still open falls due, or -1.
    int64_t Flush(int64_t nowMs);

    // "... and 5,312 more frames with a wrong CRC in the last second" (or
    // "in the last N seconds" when said late; "1 more frame" for one);
    // spanMs: how long ago the fold began.
    static std::string FoldLine(std::string_view what, uint64_t count, int64_t spanMs);
    // How long a spell lasted, for the line that says its end: "850 ms",
    // "12 s", "3 min 20 s", "2 h 5 min".
    static std::string DurationText(int64_t ms);
    // 5312 -> "5,312".
    static std::string GroupedNumber(uint64_t n);

private:
    struct Fold {
        int64_t startMs = 0;
        uint64_t count = 0;   // what the folded reports stand for
        uint64_t reports = 0; // folded reports
        std::string phrase;   // names them in the count line
        std::string last;     // the last folded line ("": none given)
    };
    struct Due {
        std::string what;
        std::string line;
    };
    // Under m_mutex: the counts due at nowMs, the folds ended by a quiet second dropped.
    void TakeDue(int64_t nowMs, std::vector<Due>& due, int64_t* next);
    // Under m_mutex: what a fold says when it ends or falls due.
    Due Said(const std::string& what, const Fold& fold, int64_t nowMs) const;
    void Say(const std::vector<Due>& due);

    Sink m_sink;
    Wrap m_wrap;
    bool m_clocked;
    mutable std::mutex m_mutex;
    std::map<std::string, Fold, std::less<>> m_folds;
    std::map<std::string, FaultSpell, std::less<>> m_failing;
};

