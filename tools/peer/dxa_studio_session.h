#pragma once
// What a simulated DXA studio does with its own frames and with what comes
// back, as a pure object: numbers the DXA frames it builds (BCD 01..99),
// builds time-stamped EON frames and EWS bursts, and cuts and records what
// the server sends back (EWS echoes). No I/O, no clock reads.
// One session per connection; not for concurrent use.
#include <cstdint>
#include <vector>

#include "tools/peer/frame_cutter.h"
#include "tools/peer/record.h"

namespace peer {

class DxaStudioSession {
public:
    // bcdAddress as on the line (address 1234 is 0x1234).
    DxaStudioSession(int index, uint16_t bcdAddress);

    // A DXA frame (stuffed, check sum set) with the next sequence number.
    Bytes Build(uint8_t command, const Bytes& data);
    // An EON frame (0x80) whose one item is a radiotext carrying a time
    // stamp of nowUs and this studio's sequence; its UECP conversion is the
    // radiotext that the simulated encoder records with stamp= and lat=.
    Bytes BuildStamped(int64_t nowUs);
    // An EWS burst, written as one piece: the content frame of the blocks
    // (byte 5 their length, 7 bytes a block) and then one valid trigger
    // (command 0x47, value 3) per whole block.
    Bytes BuildEwsBurst(const Bytes& blocks);

    void OnBytes(const uint8_t* bytes, std::size_t count, int64_t nowUs, std::vector<Record>& records);
    void OnEnd(int64_t nowUs, std::vector<Record>& records);
    uint32_t Stamped() const { return m_stamped; }

private:
    uint8_t NextSequence();

    int m_index;
    uint16_t m_address;
    int m_sequence = 0;
    uint32_t m_stamped = 0;
    FrameCutter m_cutter;
};

} // namespace peer
