#pragma once
// The TA time-out of one output, as pure logic: whether TA is on, since when,
// what the reset repeats (DSN, PSN, TP), when the reset is due, what goes to
// the TA state file and when the notification targets are told; and the PTY
// alarm (PTY 31) as shown and notified. The send cycle tells it what it
// wrote and what the encoder answered, and asks it what to send; it reads no
// clock and touches no link. What the row shows and what the targets were
// last told are the same: a step that changes what is shown tells them.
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
    bool notify = false;    // tell every TA notification target the TA state now
    bool notifyPty = false; // tell every PTY notification target the PTY state now
    std::string info;       // a line for the output's info log ("" none)
    std::string error;      // a line for the output's error log ("" none)
};

// What the output shows of its TA and PTY, taken as one (any thread reads
// a copy).
struct TaShown {
    int state = 0; // TA on (1)
    int dsn = 0, psn = 0, flags = 0;
    int64_t start = 0; // the TA start (monotonic seconds) while armed, else 0
    int pty = 0;       // the PTY state (31: alarm)
    bool operator==(const TaShown&) const = default;
};

class CTaWatch {
public:
    static constexpr int kRefusedRetrySeconds = 10; // a reset the encoder refused is tried again this calmly

    // A TA/TP message was written: DSN, PSN and TA/TP flags. A TA-on arms
    // the time-out (seconds of line 26, 0 off) from now, whatever its answer;
    // now: monotonic seconds, wall: seconds since 1970.
    void FrameWritten(int dsn, int psn, int flags, int timeout, int64_t now, int64_t wall);
    // A PTY message (MEC 0x07) was written with this PTY.
    void PtyWritten(int pty);
    // A DXA frame's PTY, which has no answer and tells no target.
    void PtyOfDxa(int pty);
    // The answer to the message last written (nothing when none waits): it
    // judges a TA/TP or PTY message alike.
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
    // An acknowledgement that came after the reset's wait, before anything
    // else was written: the answer to that reset after all. Nothing when no
    // reset waits for one.
    TaStep LateResetAnswer(TaAnswer answer, int code, int64_t now);
    // A reset's answer is still to come (LateResetAnswer would take it).
    bool AwaitsLateResetAnswer() const { return m_resetUnanswered && m_armed; }

    // The TA state as shown and notified (0/1).
    int State() const { return m_state; }
    // The TA start (monotonic seconds) while armed, else 0.
    int64_t Start() const { return m_armed ? m_start : 0; }
    bool Armed() const { return m_armed; }
    int Dsn() const { return m_now.dsn; }
    int Psn() const { return m_now.psn; }
    int Flags() const { return m_now.flags; }
    int Pty() const { return m_pty; }
    TaShown Shown() const;
    // The output's line of the TA state file: while armed.
    std::optional<TaStateEntry> Entry(const std::string& output) const;

private:
    // The values a TA/TP message carries.
    struct Message {
        int dsn = 0, psn = 0, flags = 0;
    };
    // What stands before a message is written: a refusal puts it back.
    struct Standing {
        Message message;
        bool armed = false;
        int64_t start = 0;
        int64_t onWall = 0;
    };
    void Arm(int64_t start, int64_t wall);
    void Disarm();
    // The PTY rule: PTY 31 raises the alarm, another PTY ends it; true when
    // the state changed.
    bool TakePty(int pty);

    int m_state = 0;
    bool m_armed = false;
    int64_t m_start = 0;   // monotonic seconds
    int64_t m_onWall = 0;  // seconds since 1970, for the state file
    Message m_now;         // the last TA/TP message taken
    int m_pendingTa = -1;  // TA bit of a written message whose answer is awaited
    int m_pendingPty = -1; // PTY of a written message whose answer is awaited
    Standing m_before;     // what a refused message leaves standing
    int m_pty = 0;
    int64_t m_nextTry = 0; // monotonic second before which no reset is tried
    bool m_resetUnanswered = false; // the last reset's answer did not come in its wait
    bool m_resetSaid = false;
    bool m_resetTroubleSaid = false;
    // Refusals of TA off / TA on, and of PTY changes, in the current run of
    // them: the first is said, the count when the encoder takes one again.
    int m_refusals[2] = {0, 0};
    int m_ptyRefusals = 0;
};
