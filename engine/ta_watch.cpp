#include "engine/ta_watch.h"

#include <algorithm>

#include "engine/util/text_format.h"

void CTaWatch::Arm(int64_t start, int64_t wall)
{
    if (!m_armed) {
        // A new TA: its reset is said anew and tried at the plain pace.
        m_resetSaid = false;
        m_resetTroubleSaid = false;
        m_nextTry = 0;
    }
    m_armed = true;
    m_start = start;
    m_onWall = wall;
}

void CTaWatch::Disarm()
{
    m_armed = false;
    m_resetUnanswered = false;
    m_start = 0;
    m_nextTry = 0;
}

void CTaWatch::FrameWritten(int dsn, int psn, int flags, int timeout, int64_t now, int64_t wall)
{
    m_before = Standing{m_now, m_armed, m_start, m_onWall};
    m_resetUnanswered = false;
    m_now.dsn = dsn;
    m_now.psn = psn;
    m_now.flags = flags;
    m_pendingTa = flags & 1;
    // Armed at the write: an answer that comes late or never must not leave
    // TA on the air.
    if (m_pendingTa == 1 && timeout != 0)
        Arm(now, wall);
}

void CTaWatch::PtyWritten(int pty)
{
    m_pendingPty = pty;
    m_resetUnanswered = false;
}

void CTaWatch::PtyOfDxa(int pty)
{
    m_pty = pty;
}

bool CTaWatch::TakePty(int pty)
{
    if (pty == 31 && m_pty != 31) {
        m_pty = 31;
        return true;
    }
    if (pty != -1 && pty != 31 && m_pty == 31) {
        m_pty = pty;
        return true;
    }
    return false;
}

TaStep CTaWatch::FrameAnswered(TaAnswer answer, int code)
{
    TaStep step;
    const int pty = m_pendingPty;
    m_pendingPty = -1;
    if (pty != -1) {
        switch (answer) {
        case TaAnswer::Unjudged:
        case TaAnswer::Positive:
            step.notifyPty = TakePty(pty);
            if (answer == TaAnswer::Positive && m_ptyRefusals > 0) {
                step.error = FormatText("PTY accepted by the encoder again after %d refusal%s.", m_ptyRefusals,
                                        m_ptyRefusals == 1 ? "" : "s");
                m_ptyRefusals = 0;
            }
            break;
        case TaAnswer::Negative: {
            // The encoder kept its PTY: the alarm as shown and notified stays.
            const bool wouldChange = (pty == 31) != (m_pty == 31);
            if (wouldChange && m_ptyRefusals++ == 0) {
                step.error = pty == 31
                                 ? FormatText("PTY 31 refused by the encoder (code %d): no PTY alarm.", code)
                                 : FormatText("PTY %d refused by the encoder (code %d): the PTY alarm stays on.",
                                              pty, code);
            }
            break;
        }
        case TaAnswer::Missing:
            // An alarm may be on the air: shown and told; an end that may
            // not have arrived changes nothing.
            if (pty == 31)
                step.notifyPty = TakePty(pty);
            break;
        }
    }
    const int ta = m_pendingTa;
    if (ta == -1)
        return step;
    m_pendingTa = -1;
    switch (answer) {
    case TaAnswer::Unjudged:
    case TaAnswer::Positive:
        m_state = ta;
        if (ta == 0)
            Disarm();
        if (answer == TaAnswer::Positive && m_refusals[ta] > 0) {
            const std::string taken = FormatText("TA %s accepted by the encoder again after %d refusal%s.",
                                                 ta ? "on" : "off", m_refusals[ta], m_refusals[ta] == 1 ? "" : "s");
            step.error = step.error.empty() ? taken : step.error + " " + taken;
            m_refusals[ta] = 0;
        }
        step.notify = true; // every TA/TP message is reported, changed or not
        break;
    case TaAnswer::Negative:
        // The encoder kept what it had: so does the watch.
        m_now = m_before.message;
        if (m_before.armed)
            Arm(m_before.start, m_before.onWall);
        else
            Disarm();
        if (m_refusals[ta]++ == 0) {
            const std::string refused =
                ta ? FormatText("TA on refused by the encoder (code %d).", code)
                   : FormatText("TA off refused by the encoder (code %d): TA may still be on.", code);
            step.error = step.error.empty() ? refused : step.error + " " + refused;
        }
        break;
    case TaAnswer::Missing:
        // The message may have reached the encoder: a TA-on may be on the
        // air, so it is shown and told, and its reset stays armed; a TA-off
        // changes nothing.
        if (ta == 1) {
            step.notify = m_state != 1;
            m_state = 1;
        }
        break;
    }
    return step;
}

void CTaWatch::Restore(const TaStateEntry& entry, int64_t start)
{
    m_now = Message{entry.dsn, entry.psn, entry.flags};
    Arm(start, entry.onTime);
    m_state = 1;
}

bool CTaWatch::ResetDue(int64_t now, int timeout) const
{
    const int64_t due = ResetSecond(timeout);
    return due >= 0 && now >= due;
}

int64_t CTaWatch::ResetSecond(int timeout) const
{
    if (!m_armed || timeout == 0)
        return -1;
    return std::max(m_start + timeout + 1, m_nextTry);
}

std::string CTaWatch::BeginReset(int64_t now, bool& sayLine)
{
    // Tried at most once a second, whether or not it gets through.
    m_nextTry = now + 1;
    m_resetUnanswered = false;
    sayLine = !m_resetSaid;
    m_resetSaid = true;
    // TA off, TP as it was.
    return FormatText("03,%x,%x,%x", m_now.dsn & 0xFF, m_now.psn & 0xFF, m_now.flags & 2);
}

TaStep CTaWatch::ResetDone(TaAnswer answer, int code, int64_t now)
{
    TaStep step;
    switch (answer) {
    case TaAnswer::Unjudged:
    case TaAnswer::Positive:
        // As a TA-off message would: TA off everywhere.
        m_now.flags &= 2;
        m_state = 0;
        Disarm();
        step.notify = true;
        if (m_resetTroubleSaid) {
            m_resetTroubleSaid = false;
            step.info = "TA reset acknowledged: TA is off.";
        }
        break;
    case TaAnswer::Negative:
        m_nextTry = now + kRefusedRetrySeconds;
        if (!m_resetTroubleSaid) {
            m_resetTroubleSaid = true;
            step.error = FormatText("TA reset refused by the encoder (code %d): tried again every %d s.", code,
                                    kRefusedRetrySeconds);
        }
        break;
    case TaAnswer::Missing:
        m_resetUnanswered = true;
        if (!m_resetTroubleSaid) {
            m_resetTroubleSaid = true;
            step.error = "TA reset not acknowledged: tried again every second.";
        }
        break;
    }
    return step;
}

TaStep CTaWatch::LateResetAnswer(TaAnswer answer, int code, int64_t now)
{
    if (!m_resetUnanswered || !m_armed || answer == TaAnswer::Missing)
        return {};
    m_resetUnanswered = false;
    return ResetDone(answer, code, now);
}

TaShown CTaWatch::Shown() const
{
    return TaShown{m_state, m_now.dsn, m_now.psn, m_now.flags, Start(), m_pty};
}

std::optional<TaStateEntry> CTaWatch::Entry(const std::string& output) const
{
    if (!m_armed)
        return std::nullopt;
    return TaStateEntry{output, m_onWall, m_now.dsn, m_now.psn, m_now.flags};
}
