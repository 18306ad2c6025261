#pragma once
// The TA time-out of one output, as pure logic: whether TA is on, since when,
// what the reset repeats (DSN, PSN, TP), when the reset is due, what goes to
// the TA state file and when the notification targets are told. The send
// cycle tells it what it wrote and what the encoder answered, and asks it
// what to send; it reads no clock and touches no link.
// Sender thread only (not for concurrent use).
#include <cstdint>
#include <optional>
#include <string>

#include "engine/ta_state_file.h"

// What became of a TA/TP message or of the reset.
enum class TaAnswer {
    Unjudged, // written where no answer is awaited or judged: it counts as taken
    Positive, // acknowledged, code 0
    Negative, // acknowledged with another code: refused
    Missing,  // no answer (late or none), or the write failed
};

// What the send cycle does after a step of the watch.
struct TaStep {
    bool notify = false; // tell every notification target the TA state now
    std::string info;    // a line for the output's info log ("" none)
    std::string error;   // a line for the output's error log ("" none)
};

class CTaWatch {
public:
    static constexpr int kRefusedRetrySeconds = 10; // a reset the encoder refused is tried again this calmly

    // A TA/TP message was written: DSN, PSN and TA/TP flags. A TA-on arms
    // the time-out (seconds of line 26, 0 off) from now, whatever its answer;
    // now: monotonic seconds, wall: seconds since 1970.
    void FrameWritten(int dsn, int psn, int flags, int timeout, int64_t now, int64_t wall);
    // The answer to the message last written (nothing when none waits).
    TaStep FrameAnswered(TaAnswer answer, int code);

    // A TA left on by an earlier run, on since start (monotonic seconds).
    void Restore(const TaStateEntry& entry, int64_t start);

    // The reset is due: TA is armed and on for more than timeout seconds,
    // and the pace since the last try allows it.
    bool ResetDue(int64_t now, int timeout) const;
    // The monotonic second at which it is due; -1 when never.
    int64_t ResetSecond(int timeout) const;
    // A reset is tried now: its text ("03,dsn,psn,flags" with TA off, TP as
    // before). sayLine: the first try since TA went on ("TA active
    // timeout. TA reset." is said once, not at every try).
    std::string BeginReset(int64_t now, bool& sayLine);
    // What became of the reset begun last.
    TaStep ResetDone(TaAnswer answer, int code, int64_t now);

    // The TA state as shown and notified (0/1).
    int State() const { return m_state; }
    // The TA start (monotonic seconds) while armed, else 0.
    int64_t Start() const { return m_armed ? m_start : 0; }
    bool Armed() const { return m_armed; }
    int Dsn() const { return m_now.dsn; }
    int Psn() const { return m_now.psn; }
    int Flags() const { return m_now.flags; }
    // The output's line of the TA state file: while armed.
    std::optional<TaStateEntry> Entry(const std::string& output) const;

private:
    struct Values {
        bool armed = false;
        int64_t start = 0;
        int64_t onWall = 0;
        int dsn = 0, psn = 0, flags = 0;
    };
    void Arm(int64_t start, int64_t wall);
    void Disarm();

    int m_state = 0;
    bool m_armed = false;
    int64_t m_start = 0;   // monotonic seconds
    int64_t m_onWall = 0;  // seconds since 1970, for the state file
    Values m_now;          // dsn, psn, flags of the last TA/TP message taken
    int m_pendingTa = -1;  // TA bit of a written message whose answer is awaited
    Values m_before;       // what a refused message leaves standing
    int64_t m_nextTry = 0; // monotonic second before which no reset is tried
    bool m_resetSaid = false;
    bool m_resetTroubleSaid = false;
    bool m_refusalSaid[2] = {false, false}; // a refused TA off / TA on, said once per run of refusals
};
