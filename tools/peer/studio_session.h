#pragma once
// What a simulated studio client does with its own frames and with what comes
// back, as a pure object: numbers the frames it builds, embeds time stamps,
// cuts and records the answers. No I/O, no clock reads.
// One session per client; not for concurrent use.
#include <cstdint>
#include <vector>

#include "tools/peer/frame_cutter.h"
#include "tools/peer/record.h"

namespace peer {

class StudioSession {
public:
    StudioSession(int index, std::vector<uint16_t> addresses, uint8_t firstSqc, bool shortFrames);

    // A UECP frame for the message (MEC and data) to the next address of the
    // list, with the next SQC; stuffed, or short (address, SQC, MFL, message).
    Bytes Build(const Bytes& message);
    // A generated frame carrying a time stamp of nowUs and this client's sequence.
    Bytes BuildStamped(int64_t nowUs);
    // Cuts what came back; one record per piece.
    void OnBytes(const uint8_t* bytes, std::size_t count, int64_t nowUs, std::vector<Record>& records);
    void OnEnd(int64_t nowUs, std::vector<Record>& records);
    uint32_t Stamped() const { return m_stamped; }

private:
    int m_index;
    std::vector<uint16_t> m_addresses;
    std::size_t m_nextAddress = 0;
    uint8_t m_sqc;
    bool m_short;
    uint32_t m_stamped = 0;
    FrameCutter m_cutter;
};

} // namespace peer
