#include "engine/link/frame_cutter.h"

namespace {
constexpr uint8_t kUecpStart = 0xFE;
constexpr uint8_t kStop = 0xFF;
} // namespace

void FrameCutter::Reset()
{
    m_state = State::Hunting;
    m_length = 0;
}

bool FrameCutter::Hunt(uint8_t byte)
{
    const uint8_t opening = m_kind == FrameKind::Uecp ? kUecpStart : kStop;
    m_length = 0;
    if (byte != opening) {
        m_state = State::Hunting;
        return false;
    }
    m_buffer[m_length++] = byte;
    m_state = m_kind == FrameKind::Dxa ? State::JustOpened : State::InFrame;
    return false;
}

bool FrameCutter::Store(uint8_t byte)
{
    if (m_length == m_buffer.size()) {
        ++m_overflows;
        return Hunt(byte);
    }
    m_buffer[m_length++] = byte;
    if (byte == kStop) {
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
        if (byte == kStop)
            return false; // doubled opening byte
        return Store(byte);
    case State::InFrame:
        return Store(byte);
    }
    return false;
}
