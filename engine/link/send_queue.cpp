#include "engine/link/send_queue.h"

#include <algorithm>

FrameSendQueue::FrameSendQueue(std::size_t maxFrames, std::size_t maxBytes)
    : m_maxFrames(std::max<std::size_t>(maxFrames, 1)), m_maxBytes(maxBytes)
{
}

bool FrameSendQueue::Push(std::span<const uint8_t> frame)
{
    if (frame.empty())
        return true;
    if (frame.size() > m_maxBytes) {
        CountOverrun();
        return false;
    }
    while (m_frames.size() >= m_maxFrames || m_bytes + frame.size() > m_maxBytes) {
        // The oldest frame not begun: a frame begun must be finished.
        const std::size_t oldest = m_offset > 0 ? 1 : 0;
        CountOverrun();
        if (oldest >= m_frames.size())
            return false;
        const auto victim = m_frames.begin() + static_cast<std::ptrdiff_t>(oldest);
        m_bytes -= victim->size();
        m_frames.erase(victim);
    }
    m_frames.emplace_back(frame.begin(), frame.end());
    m_bytes += frame.size();
    return true;
}

void FrameSendQueue::PushBegun(std::span<const uint8_t> frame, std::size_t written)
{
    if (!m_frames.empty() || written >= frame.size())
        return;
    m_frames.emplace_back(frame.begin(), frame.end());
    m_bytes = frame.size();
    m_offset = written;
}

std::span<const uint8_t> FrameSendQueue::Next() const
{
    if (m_frames.empty())
        return {};
    return std::span<const uint8_t>(m_frames.front()).subspan(m_offset);
}

void FrameSendQueue::Written(std::size_t n)
{
    if (m_frames.empty())
        return;
    m_offset += n;
    if (m_offset < m_frames.front().size())
        return;
    m_bytes -= m_frames.front().size();
    m_frames.pop_front();
    m_offset = 0;
    if (m_frames.empty())
        m_lost.overrunning = false;
}

void FrameSendQueue::Clear()
{
    m_lost.cleared += m_frames.size();
    m_frames.clear();
    m_offset = 0;
    m_bytes = 0;
    m_lost.overrunning = false;
}

void FrameSendQueue::CountOverrun()
{
    ++m_lost.overrun;
    if (!m_lost.overrunning) {
        m_lost.overrunning = true;
        ++m_lost.episodes;
    }
}
