/*
 * Splits a byte stream into frame, short-frame and junk pieces with a state machine that Feed
 * advances one byte at a time. Bytes of the frame being cut collect in m_frame, and bytes outside
 * frames collect in m_junk. Held junk is emitted before the frame that follows it, so the sink
 * sees pieces in stream order. Flush hands over whatever is still held when a stream or datagram
 * ends.
 */
#include "tools/peer/frame_cutter.h"

namespace peer {

const char* CutKindName(CutKind kind)
{
    switch (kind) {
    case CutKind::Uecp: return "uecp";
    case CutKind::Dxa: return "dxa";
    case CutKind::Short: return "short";
    case CutKind::Junk: return "junk";
    }
    return "?";
}

// Moving the buffer out leaves it valid but unspecified, so clear() makes it empty again before
// more junk collects.
void FrameCutter::EmitJunk(const std::function<void(Cut&&)>& sink)
{
    if (m_junk.empty())
        return;
    Cut cut{CutKind::Junk, std::move(m_junk), false, false};
    m_junk.clear();
    sink(std::move(cut));
}

// The state goes back to Short or Hunt before the sink runs. Callers that met a start byte then
// push that byte and set the next state themselves.
void FrameCutter::EmitFrame(CutKind kind, bool complete, const std::function<void(Cut&&)>& sink)
{
    Cut cut{kind, std::move(m_frame), complete, false};
    m_frame.clear();
    m_state = m_short ? State::Short : State::Hunt;
    sink(std::move(cut));
}

void FrameCutter::Feed(uint8_t b, const std::function<void(Cut&&)>& sink)
{
    // Short frames have no markers. The fourth byte gives the count of bytes after the first four,
    // e.g. a fourth byte of 5 completes the frame at 9 bytes.
    if (m_short) {
        m_frame.push_back(b);
        if (m_frame.size() >= 4 && m_frame.size() == static_cast<std::size_t>(m_frame[3]) + 4)
            EmitFrame(CutKind::Short, true, sink);
        return;
    }
    if (m_dropping) {
        // Rest of an overflowed frame: its stop byte ends it, a start byte begins the next.
        if (b == kUecpStop || b == kUecpStart) {
            m_dropping = false;
            m_state = State::Hunt;
            if (b == kUecpStart) {
                m_state = State::Uecp;
                m_frame.push_back(b);
            }
        }
        return;
    }
    switch (m_state) {
    case State::Hunt:
    case State::Short:
        if (b == kUecpStart || b == kDxaFlag) {
            EmitJunk(sink);
            m_frame.push_back(b);
            m_state = b == kUecpStart ? State::Uecp : State::DxaOpen;
        } else {
            m_junk.push_back(b);
            // Junk goes out in pieces of kMaxFrame bytes, e.g. 5000 junk bytes give two 2048-byte
            // pieces while feeding and leave 904 held.
            if (m_junk.size() >= kMaxFrame)
                EmitJunk(sink);
        }
        return;
    case State::Uecp:
        if (b == kUecpStart) {
            // A start byte arrived before the stop byte: the open frame goes out incomplete and
            // the start byte opens a new one.
            EmitFrame(CutKind::Uecp, false, sink);
            m_frame.push_back(b);
            m_state = State::Uecp;
            return;
        }
        m_frame.push_back(b);
        if (b == kUecpStop)
            EmitFrame(CutKind::Uecp, true, sink);
        break;
    case State::DxaOpen:
        if (b == kDxaFlag)
            return; // doubled opening flag
        // The lone opening flag held in m_frame is reported as junk, and the start byte begins a
        // UECP frame.
        if (b == kUecpStart) {
            // A lone FF before a UECP frame: junk.
            m_junk = std::move(m_frame);
            m_frame.clear();
            EmitJunk(sink);
            m_frame.push_back(b);
            m_state = State::Uecp;
            return;
        }
        m_frame.push_back(b);
        m_state = State::Dxa;
        break;
    case State::Dxa:
        if (b == kUecpStart) {
            EmitFrame(CutKind::Dxa, false, sink);
            m_frame.push_back(b);
            m_state = State::Uecp;
            return;
        }
        m_frame.push_back(b);
        if (b == kDxaFlag)
            EmitFrame(CutKind::Dxa, true, sink);
        break;
    }
    // Reached after a push in the Uecp, DxaOpen or Dxa case: a frame longer than kMaxFrame goes
    // out with overflow set, and m_dropping skips the rest of it.
    if (m_frame.size() > kMaxFrame) {
        Cut cut{m_state == State::Uecp ? CutKind::Uecp : CutKind::Dxa, std::move(m_frame), false, true};
        m_frame.clear();
        m_state = State::Hunt;
        m_dropping = true;
        sink(std::move(cut));
    }
}

void FrameCutter::Feed(const uint8_t* bytes, std::size_t count, const std::function<void(Cut&&)>& sink)
{
    for (std::size_t i = 0; i < count; ++i)
        Feed(bytes[i], sink);
}

void FrameCutter::Flush(const std::function<void(Cut&&)>& sink)
{
    // A new stream never continues skipping an old overflowed frame, and held junk goes out first
    // to keep stream order.
    m_dropping = false;
    EmitJunk(sink);
    if (m_frame.empty()) {
        m_state = m_short ? State::Short : State::Hunt;
        return;
    }
    if (m_short) {
        EmitFrame(CutKind::Short, false, sink);
    } else if (m_state == State::DxaOpen) {
        m_junk = std::move(m_frame);
        m_frame.clear();
        m_state = State::Hunt;
        EmitJunk(sink);
    } else {
        EmitFrame(m_state == State::Uecp ? CutKind::Uecp : CutKind::Dxa, false, sink);
    }
}

} // namespace peer
