/*
 * Cuts frames one byte at a time. Feed dispatches on the state: Hunt waits for the opening byte
 * and restarts the buffer, and Store appends bytes until the closing 0xFF or the length limit.
 * Because Hunt clears m_length, Frame() shows a completed frame only until the next Feed.
 */
#include "engine/link/frame_cutter.h"

#include <algorithm>

namespace {
constexpr uint8_t kStop = 0xFF;
} // namespace

FrameCutter::FrameCutter(const FramePolicy& policy) : m_policy(policy)
{
    // The floor of 2 leaves room for the opening byte plus the closing 0xFF; a policy maxLength of
    // 0 becomes 2.
    m_policy.maxLength = std::clamp<std::size_t>(policy.maxLength, 2, kFrameBufferSize);
}

void FrameCutter::Reset()
{
    m_state = State::Hunting;
    m_length = 0;
}

bool FrameCutter::Hunt(uint8_t byte)
{
    m_length = 0;
    if (byte != m_policy.opening) {
        m_state = State::Hunting;
        return false;
    }
    m_buffer[m_length++] = byte;
    m_state = m_policy.repeatedOpener == RepeatedOpener::Keep ? State::InFrame : State::JustOpened;
    return false;
}

bool FrameCutter::Store(uint8_t byte)
{
    if (m_length == m_policy.maxLength) {
        ++m_overflows;
        // The byte that finds the buffer full is not lost: if it is the opening byte, it starts
        // the next frame.
        return Hunt(byte);
    }
    m_buffer[m_length++] = byte;
    if (byte == kStop || (m_policy.overLong == OverLong::DeliverAsIs && m_length == m_policy.maxLength)) {
        m_state = State::Complete;
        return true;
    }
    m_state = State::InFrame;
    return false;
}

bool FrameCutter::Feed(uint8_t byte)
{
    switch (m_state) {
    case State::Hunting:
    case State::Complete:
        return Hunt(byte);
    case State::JustOpened:
        if (byte != m_policy.opening)
            return Store(byte);
        // With SkipRun the state stays JustOpened, so a whole run of opening bytes is skipped;
        // SkipOne moves on, so a second repeat is stored as data.
        if (m_policy.repeatedOpener == RepeatedOpener::SkipOne)
            m_state = State::InFrame;
        return false;
    case State::InFrame:
        return Store(byte);
    }
    return false;
}
