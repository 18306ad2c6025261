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
    m_start = 0;
    m_nextTry = 0;
}

void CTaWatch::FrameWritten(int dsn, int psn, int flags, int timeout, int64_t now, int64_t wall)
{
    m_before = m_now;
    m_before.armed = m_armed;
    m_before.start = m_start;
    m_before.onWall = m_onWall;
    m_now.dsn = dsn;
    m_now.psn = psn;
    m_now.flags = flags;
    m_pendingTa = flags & 1;
    // Armed at the write: an answer that comes late or never must not leave
    // TA on the air.
    if (m_pendingTa == 1 && timeout != 0)
        Arm(now, wall);
}

TaStep CTaWatch::FrameAnswered(TaAnswer answer, int code)
{
    TaStep step;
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
        if (answer == TaAnswer::Positive)
            m_refusalSaid[ta] = false;
        step.notify = true; // every TA/TP message is reported, changed or not
        break;
    case TaAnswer::Negative:
        // The encoder kept what it had: so does the watch.
        m_now.dsn = m_before.dsn;
        m_now.psn = m_before.psn;
        m_now.flags = m_before.flags;
        if (m_before.armed)
            Arm(m_before.start, m_before.onWall);
        else
            Disarm();
        if (!m_refusalSaid[ta]) {
            m_refusalSaid[ta] = true;
            step.error = ta ? FormatText("TA on refused by the encoder (code %d).", code)
                            : FormatText("TA off refused by the encoder (code %d): TA may still be on.", code);
        }
        break;
    case TaAnswer::Missing:
        // The message may have reached the encoder: a TA-on may be on the
        // air, and its reset stays armed; a TA-off changes nothing.
        if (ta == 1)
            m_state = 1;
        break;
    }
    return step;
}

void CTaWatch::Restore(const TaStateEntry& entry, int64_t start)
{
    m_now.dsn = entry.dsn;
    m_now.psn = entry.psn;
    m_now.flags = entry.flags;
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
        if (!m_resetTroubleSaid) {
            m_resetTroubleSaid = true;
            step.error = "TA reset not acknowledged: tried again every second.";
        }
        break;
    }
    return step;
}

std::optional<TaStateEntry> CTaWatch::Entry(const std::string& output) const
{
    if (!m_armed)
        return std::nullopt;
    return TaStateEntry{output, m_onWall, m_now.dsn, m_now.psn, m_now.flags};
}
