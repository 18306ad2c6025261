/*
 * Implements the simulated DXA studio. Every frame it builds goes through Build, which takes the
 * next BCD sequence number, so EON stamps and EWS bursts share one counter per session. Bytes the
 * server sends back go into one FrameCutter, and every piece it cuts becomes a record tagged with
 * the studio index and the arrival time; OnEnd does the same for a piece it still holds.
 */
#include "tools/peer/dxa_studio_session.h"

namespace peer {

namespace {
constexpr uint8_t kCommandEon = 0x80;
constexpr uint8_t kItemRt = 0x09;
constexpr uint8_t kCommandEwsContent = 0x46;
constexpr uint8_t kCommandEwsTrigger = 0x47;
constexpr uint8_t kTriggerValue = 3;
constexpr std::size_t kEwsBlock = 7;
} // namespace

DxaStudioSession::DxaStudioSession(int index, uint16_t bcdAddress) : m_index(index), m_address(bcdAddress) {}

uint8_t DxaStudioSession::NextSequence()
{
    // Cycles 1..99 and never gives 0: from the initial 0 the first call yields 1, and 99 % 99 + 1
    // wraps back to 1. ToBcd then turns, for example, 42 into the byte 0x42.
    m_sequence = m_sequence % 99 + 1;
    return ToBcd(m_sequence);
}

Bytes DxaStudioSession::Build(uint8_t command, const Bytes& data)
{
    return BuildDxa(m_address, NextSequence(), command, data);
}

Bytes DxaStudioSession::BuildStamped(int64_t nowUs)
{
    // The stamp message is a UECP radiotext: MEC, DSN, PSN, MEL, flags, text.
    const Bytes message = StampMessage(Stamp{m_index, m_stamped++, nowUs});
    // Drops the five leading message bytes (MEC, DSN, PSN, MEL, flags), keeping only the
    // radiotext.
    const Bytes text(message.begin() + 5, message.end());
    // Item list length counted from its own byte; one RT item: type, DSN, PSN, t, text.
    Bytes data{static_cast<uint8_t>(text.size() + 5), kItemRt, 0x00, 0x00, static_cast<uint8_t>(text.size())};
    data.insert(data.end(), text.begin(), text.end());
    return Build(kCommandEon, data);
}

Bytes DxaStudioSession::BuildEwsBurst(const Bytes& blocks)
{
    // The count byte keeps only the low eight bits, so 300 bytes of blocks would be announced as
    // 44.
    Bytes data{static_cast<uint8_t>(blocks.size() & 0xFF)};
    data.insert(data.end(), blocks.begin(), blocks.end());
    Bytes burst = Build(kCommandEwsContent, data);
    // Sends one trigger per whole 7-byte block, so 15 bytes give two triggers and a trailing
    // partial block gets none. Each trigger takes its own sequence number after the content
    // frame's.
    for (std::size_t i = 0; i < blocks.size() / kEwsBlock; ++i) {
        const Bytes trigger = Build(kCommandEwsTrigger, {0x00, kTriggerValue});
        burst.insert(burst.end(), trigger.begin(), trigger.end());
    }
    return burst;
}

void DxaStudioSession::OnBytes(const uint8_t* bytes, std::size_t count, int64_t nowUs, std::vector<Record>& records)
{
    m_cutter.Feed(bytes, count, [&](Cut&& cut) { records.push_back(RecordFromCut(m_index, nowUs, cut)); });
}

void DxaStudioSession::OnEnd(int64_t nowUs, std::vector<Record>& records)
{
    m_cutter.Flush([&](Cut&& cut) { records.push_back(RecordFromCut(m_index, nowUs, cut)); });
}

} // namespace peer
