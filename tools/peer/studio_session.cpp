/*
 * Builds a studio's outgoing frames, either full UECP or short, and records what comes back
 * through a frame cutter.
 */
#include "tools/peer/studio_session.h"

namespace peer {

StudioSession::StudioSession(int index, std::vector<uint16_t> addresses, uint8_t firstSqc, bool shortFrames)
    : m_index(index), m_addresses(std::move(addresses)), m_sqc(firstSqc), m_short(shortFrames)
{
    // An empty address list becomes address 0, so Build always has an address to pick.
    if (m_addresses.empty())
        m_addresses.push_back(0);
}

Bytes StudioSession::Build(const Bytes& message)
{
    uint16_t address = m_addresses[m_nextAddress];
    // Addresses are used in turn, e.g. {1, 2} gives 1, 2, 1; sqc is one byte and wraps from 255 to
    // 0.
    m_nextAddress = (m_nextAddress + 1) % m_addresses.size();
    uint8_t sqc = m_sqc++;
    if (!m_short)
        return BuildUecp(address, sqc, message);
    // A short frame is the address high byte, its low byte, sqc and message length, then the
    // message.
    Bytes frame{static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address & 0xFF), sqc,
                static_cast<uint8_t>(message.size())};
    frame.insert(frame.end(), message.begin(), message.end());
    return frame;
}

Bytes StudioSession::BuildStamped(int64_t nowUs)
{
    return Build(StampMessage(Stamp{m_index, m_stamped++, nowUs}));
}

void StudioSession::OnBytes(const uint8_t* bytes, std::size_t count, int64_t nowUs, std::vector<Record>& records)
{
    m_cutter.Feed(bytes, count, [&](Cut&& cut) { records.push_back(RecordFromCut(m_index, nowUs, cut)); });
}

void StudioSession::OnEnd(int64_t nowUs, std::vector<Record>& records)
{
    m_cutter.Flush([&](Cut&& cut) { records.push_back(RecordFromCut(m_index, nowUs, cut)); });
}

} // namespace peer
