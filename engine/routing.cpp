/*
 * Carries each frame from an input to the outputs it should reach. Outputs copy their connection,
 * address and group filter into per-slot entries with Publish and Withdraw, which are serialised
 * by a mutex. Scans read those entries through Get without locking, and ask the output itself when
 * the entry is not its own. CRouter walks the connected outputs with ForEachConnectedOutput and
 * picks targets by wildcard address, exact address or group. For each target, MakeCopy builds the
 * record and writes the data-log line, then Forward or ForwardBurst queues it; both drop the
 * record while the input may not queue.
 */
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

COutputRoutes g_outputRoutes;

// Two bits come from the 64-bit hash: one from its low six bits and one from the next six, and the
// two may fall on the same bit; a filter holding both bits only says the name may be present.
uint64_t COutputRoutes::GroupBits(std::string_view name)
{
    uint64_t hash = 0xcbf29ce484222325ULL; // FNV-1a
    for (const char c : name) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001b3ULL;
    }
    return uint64_t{1} << (hash & 63) | uint64_t{1} << ((hash >> 6) & 63);
}

uint64_t COutputRoutes::GroupFilter(const std::vector<std::string>& names)
{
    uint64_t filter = 0;
    for (const std::string& name : names)
        filter |= GroupBits(name);
    return filter;
}

void COutputRoutes::Publish(int slot, const COutput& out)
{
    if (slot < 0 || slot >= kMaxOutputs)
        return;
    Entry& e = m_entries[static_cast<std::size_t>(slot)];
    std::lock_guard lock(m_writeMutex);
    // Read under the lock: the last publisher sees the latest state, whichever
    // thread changed it.
    const bool claim = e.owner.load() != &out;
    // A new owner first clears owner so that readers fall back to the output itself while the
    // three fields are half-written; an owner that republishes updates its fields in place and
    // stays the owner.
    if (claim)
        e.owner = nullptr; // readers ask the output itself meanwhile
    e.address = out.GetAddress();
    e.connected = out.IsConnected();
    e.groupFilter = out.GetGroupFilter();
    if (claim)
        e.owner = &out;
}

void COutputRoutes::Withdraw(int slot, const COutput& out)
{
    if (slot < 0 || slot >= kMaxOutputs)
        return;
    Entry& e = m_entries[static_cast<std::size_t>(slot)];
    std::lock_guard lock(m_writeMutex);
    if (e.owner.load() == &out)
        e.owner = nullptr;
}

COutputRoutes::Facts COutputRoutes::Get(std::size_t slot, const COutput& out) const
{
    Facts facts;
    const Entry& e = m_entries[slot];
    if (e.owner.load() != &out) {
        facts.connected = out.IsConnected() != 0;
        facts.address = out.GetAddress();
        // Facts.groupFilter keeps its all-ones default here, so ToGroups lets every name through
        // to out.IsInGroup.
        return facts; // the filter lets every name through to the exact test
    }
    facts.connected = e.connected.load() != 0;
    facts.address = e.address.load();
    facts.groupFilter = e.groupFilter.load();
    return facts;
}

bool CRouter::MatchAddress(int outputAddress, int frameAddress)
{
    if (outputAddress == frameAddress)
        return true;
    if (frameAddress == 0 && g_addrZeroToAll.load() == 0)
        return false;
    // Sixteen-bit layout as read here: bits 6 to 15 are the site and bits 0 to 5 the encoder.
    // Example: output 323 is site 5, encoder 3; frame 320 (site 5, encoder 0) matches it, and
    // frame 64 (site 1) does not.
    const int frameSite = (frameAddress >> 6) & 0x3FF;
    const int frameEncoder = frameAddress & 0x3F;
    const int site = (outputAddress >> 6) & 0x3FF;
    const int encoder = outputAddress & 0x3F;
    return (frameSite == 0 || frameSite == site) && (frameEncoder == 0 || frameEncoder == encoder);
}

// Example: "a;;b;" gives {"a","b"} because empty pieces are skipped; "" gives none. The loop runs
// while start <= size so that a last piece without a trailing ';' is still taken.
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
    // The length is clamped to 0..kOutDataFrameSize before the memcpy, so a longer frame is cut to
    // the record's buffer.
    record->length = std::clamp(frame.length, 0, kOutDataFrameSize);
    record->sourceSequence = frame.sequence;
    record->kind = frame.kind;
    record->converted = frame.converted;
    record->creationTick = frame.tick;
    std::memcpy(record->frame.data(), frame.bytes, static_cast<std::size_t>(record->length));
    // A record for a real target is logged only while the input may forward; a null target is
    // always logged, with no configuration.
    if (target && m_input.m_mayForward.load() != 1)
        return record;
    std::shared_ptr<const COutputConfig> cfg = target ? target->GetConfig() : nullptr;
    m_input.LogForward(*record, cfg.get(), kInputLogData);
    return record;
}

bool CRouter::MayQueue() const
{
    return m_input.m_mayForward.load() == 1 && m_input.m_blocked.load() == 0;
}

// When MayQueue is false, record goes out of scope here and is freed; otherwise ownership passes
// to the target's queue.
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
    // All three message bytes must match, so a frame too short to hold them is forwarded normally.
    const bool urgent = UecpMessageByte(f, n, 5) == kMecPty && UecpMessageByte(f, n, 7) == 10 &&
                        UecpMessageByte(f, n, 8) == 1;
    if (!urgent || repeat <= 0) {
        Forward(target, std::move(record), priority);
        return;
    }
    if (!MayQueue())
        return;
    // MayQueue is checked once before the burst, so either every copy is queued or none is.
    // Example: a repeat of 2 queues three records, all at priority 1, whatever priority was
    // passed.
    for (int i = 0; i < repeat; ++i)
        target.Enqueue(new out_data(*record), 1, 0);
    target.Enqueue(record.release(), 1, 0);
}

int CRouter::ToAddress(const RouteFrame& frame, int priority) const
{
    int copies = 0;
    // With address 0 sent to all, every connected output gets a copy whatever its own address.
    const bool toAll = frame.address == 0 && g_addrZeroToAll.load();
    ForEachConnectedOutput([&](COutput& out, const COutputRoutes::Facts& facts) {
        if (toAll || MatchAddress(facts.address, frame.address)) {
            ForwardBurst(out, MakeCopy(&out, frame), priority);
            // Counts copies made, including ones Forward drops when the input may not queue.
            ++copies;
        }
    });
    return copies;
}

int CRouter::ToExactAddress(const RouteFrame& frame, int address, int priority) const
{
    int copies = 0;
    ForEachConnectedOutput([&](COutput& out, const COutputRoutes::Facts& facts) {
        // Returning true moves on to the next output; returning false after the first exact match
        // ends the scan, so at most one copy is made.
        if (facts.address != address)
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
    std::vector<uint64_t> bits(groups.size());
    uint64_t any = 0;
    for (std::size_t i = 0; i < groups.size(); ++i)
        any |= bits[i] = COutputRoutes::GroupBits(groups[i]);
    ForEachConnectedOutput([&](COutput& out, const COutputRoutes::Facts& facts) {
        if ((facts.groupFilter & any) == 0)
            return;
        for (std::size_t i = 0; i < groups.size(); ++i) {
            // An output that belongs to two listed groups gets two copies; the exact IsInGroup
            // call rejects the names that the bit filter wrongly lets through.
            if ((facts.groupFilter & bits[i]) != bits[i] || !out.IsInGroup(groups[i]))
                continue;
            Forward(out, MakeCopy(&out, frame), priority);
            ++copies;
        }
    });
    return copies;
}
