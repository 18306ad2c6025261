#pragma once
// Cuts UECP and DXA frames out of a byte stream, one byte at a time, without
// any I/O. Outside a frame FE starts a UECP frame and FF a DXA frame; inside a
// UECP frame FF ends it; inside a DXA frame FF ends it unless it follows the
// opening FF directly (a doubled opening FF is skipped). A start byte inside a
// frame cuts the broken frame off as truncated and starts the next one. Bytes
// outside frames are reported as junk. In short-frame mode the stream is
// address, SQC, MFL and MFL message bytes, without start, CRC or stop.
// One cutter per stream; not for concurrent use.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "tools/peer/wire.h"

namespace peer {

enum class CutKind { Uecp, Dxa, Short, Junk };
const char* CutKindName(CutKind kind);

struct Cut {
    CutKind kind;
    Bytes bytes;          // as on the line
    bool complete = true; // false: stream ended or a start byte came early, or overflow
    bool overflow = false;
};

class FrameCutter {
public:
    // Longest frame kept; longer ones are reported as overflow and dropped.
    static constexpr std::size_t kMaxFrame = 2048;

    explicit FrameCutter(bool shortFrames = false) : m_short(shortFrames) {}

    // Moves the state machine by one byte; complete pieces go to sink.
    void Feed(uint8_t byte, const std::function<void(Cut&&)>& sink);
    void Feed(const uint8_t* bytes, std::size_t count, const std::function<void(Cut&&)>& sink);
    // End of stream or datagram: whatever is held is reported (incomplete).
    void Flush(const std::function<void(Cut&&)>& sink);

private:
    enum class State {
        Hunt,     // outside a frame
        Uecp,     // after FE, until FF
        DxaOpen,  // directly after the opening FF
        Dxa,      // inside a DXA frame, until FF
        Short,    // collecting a short frame
    };
    void EmitJunk(const std::function<void(Cut&&)>& sink);
    void EmitFrame(CutKind kind, bool complete, const std::function<void(Cut&&)>& sink);

    bool m_short;
    State m_state = State::Hunt;
    Bytes m_frame;
    Bytes m_junk;
    bool m_dropping = false; // overflowed frame: skip to its stop byte
};

} // namespace peer
