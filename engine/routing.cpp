#include "engine/routing.h"

#include <algorithm>
#include <cstring>

#include "engine/codec/uecp.h"
#include "engine/input.h"
#include "engine/output.h"
#include "engine/settings.h"

namespace {

constexpr int kMecPty = 0x07;

} // namespace

bool CRouter::MatchAddress(int outputAddress, int frameAddress)
{
    if (outputAddress == frameAddress)
        return true;
    if (frameAddress == 0 && g_addrZeroToAll.load() == 0)
        return false;
    const int frameSite = (frameAddress >> 6) & 0x3FF;
    const int frameEncoder = frameAddress & 0x3F;
    const int site = (outputAddress >> 6) & 0x3FF;
    const int encoder = outputAddress & 0x3F;
    return (frameSite == 0 || frameSite == site) && (frameEncoder == 0 || frameEncoder == encoder);
}

std::vector<std::string> CRouter::SplitNames(const std::string& list)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(';', start), list.size());
        if (end > start)
            names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::unique_ptr<out_data> CRouter::MakeCopy(const COutput* target, const RouteFrame& frame) const
{
    auto record = std::make_unique<out_data>();
    record->sourceInput = m_input.GetIndex();
    record->address = frame.address;
    record->length = std::clamp(frame.length, 0, kOutDataFrameSize);
    record->sourceSequence = frame.sequence;
    record->kind = frame.kind;
    record->converted = frame.converted;
    record->creationTick = frame.tick;
    std::memcpy(record->frame.data(), frame.bytes, static_cast<std::size_t>(record->length));
    std::shared_ptr<const COutputConfig> cfg = target ? target->GetConfig() : nullptr;
    m_input.LogForward(*record, cfg.get(), kInputLogData);
    return record;
}

bool CRouter::MayQueue() const
{
    return m_input.m_mayForward.load() == 1 && m_input.m_blocked.load() == 0;
}

void CRouter::Forward(COutput& target, std::unique_ptr<out_data> record, int priority) const
{
    if (MayQueue())
        target.Enqueue(record.release(), priority, 0);
}

void CRouter::ForwardBurst(COutput& target, std::unique_ptr<out_data> record, int priority) const
{
    const int repeat = g_ptyBurstRepeat.load();
    const uint8_t* f = record->frame.data();
    const int n = record->length;
    const bool urgent = UecpMessageByte(f, n, 5) == kMecPty && UecpMessageByte(f, n, 7) == 10 &&
                        UecpMessageByte(f, n, 8) == 1;
    if (!urgent || repeat <= 0) {
        Forward(target, std::move(record), priority);
        return;
    }
    if (!MayQueue())
        return;
    for (int i = 0; i < repeat; ++i)
        target.Enqueue(new out_data(*record), 1, 0);
    target.Enqueue(record.release(), 1, 0);
}

int CRouter::ToAddress(const RouteFrame& frame, int priority) const
{
    int copies = 0;
    const bool toAll = frame.address == 0 && g_addrZeroToAll.load();
    ForEachOutput([&](COutput& out) {
        if (!out.IsConnected())
            return;
        if (MatchAddress(out.GetAddress(), frame.address) || toAll) {
            ForwardBurst(out, MakeCopy(&out, frame), priority);
            ++copies;
        }
    });
    return copies;
}

int CRouter::ToExactAddress(const RouteFrame& frame, int address, int priority) const
{
    int copies = 0;
    ForEachOutput([&](COutput& out) {
        if (!out.IsConnected() || out.GetAddress() != address)
            return true;
        Forward(out, MakeCopy(&out, frame), priority);
        ++copies;
        return false;
    });
    return copies;
}

int CRouter::ToGroups(const RouteFrame& frame, const std::vector<std::string>& groups, int priority) const
{
    int copies = 0;
    ForEachOutput([&](COutput& out) {
        if (!out.IsConnected())
            return;
        for (const std::string& name : groups) {
            if (!out.IsInGroup(name))
                continue;
            Forward(out, MakeCopy(&out, frame), priority);
            ++copies;
        }
    });
    return copies;
}
