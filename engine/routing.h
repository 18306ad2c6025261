#pragma once
// The routing every input type shares: which connected outputs a frame goes
// to (by UECP address with wildcards, by encoder groups, or to one exact
// address), and the steps of one copy: its record, its data-log line and its
// queueing, which waits for nothing.
// A router belongs to one input's worker thread; the static functions are pure.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/out_data.h"
#include "engine/output.h"

class CInput;

// What routing asks of every output for every frame (connected, address,
// group names), kept in one compact entry per slot of g_outputs: a scan
// then reads a few contiguous cache lines instead of far-apart members of
// every output object. Each output publishes its entry when its
// configuration or connection changes. The group filter is a superset test
// (two bits per name): a name it lets through is still checked exactly.
//
// Concurrency: Publish and Withdraw from any thread (serialised here);
// Facts from any thread.
class COutputRoutes {
public:
    struct Facts {
        bool connected = false;
        int address = 0;
        uint64_t groupFilter = ~uint64_t{0}; // every name may match
    };

    // The filter bits of one group name; an output's filter is the OR over
    // its names.
    static uint64_t GroupBits(std::string_view name);
    static uint64_t GroupFilter(const std::vector<std::string>& names);

    // Copies out's connection, address and group filter into the entry of
    // slot, which becomes out's. A slot outside the table is ignored.
    void Publish(int slot, const COutput& out);
    // The entry of slot stops being out's (it is being freed).
    void Withdraw(int slot, const COutput& out);
    // The facts of out, the output in slot: from the entry when it is out's,
    // else from out itself.
    Facts Get(std::size_t slot, const COutput& out) const;

private:
    struct alignas(32) Entry {
        std::atomic<const COutput*> owner{nullptr};
        std::atomic<int> address{0};
        std::atomic<int> connected{0};
        std::atomic<uint64_t> groupFilter{0};
    };
    std::mutex m_writeMutex;
    std::array<Entry, kMaxOutputs> m_entries;
};

extern COutputRoutes g_outputRoutes;

// Calls fn(COutput&, const COutputRoutes::Facts&) for each connected output
// in table order; a fn that returns bool ends the scan by returning false.
template <class Fn>
void ForEachConnectedOutput(Fn&& fn)
{
    for (std::size_t i = 0; i < g_outputs.size(); ++i) {
        COutput* out = g_outputs[i].load();
        if (!out)
            return;
        const COutputRoutes::Facts facts = g_outputRoutes.Get(i, *out);
        if (!facts.connected)
            continue;
        if constexpr (std::is_same_v<std::invoke_result_t<Fn&, COutput&, const COutputRoutes::Facts&>, bool>) {
            if (!fn(*out, facts))
                return;
        } else {
            fn(*out, facts);
        }
    }
}

// One frame as it leaves an input: the bytes queued for each target and
// what the records carry with them.
struct RouteFrame {
    const uint8_t* bytes = nullptr;
    int length = 0;
    int address = 0;   // the record's target address
    int sequence = 0;  // SQC of the source frame
    int kind = 0;      // 0 UECP, 1 DXA
    int converted = 0; // 1 when converted between UECP and DXA
    uint32_t tick = 0; // creation tick
};

class CRouter {
public:
    explicit CRouter(CInput& input) : m_input(input) {}

    // Output address o against frame address f, with site and encoder 0 as
    // wildcards; f = 0 matches only an output of address 0 unless "Send UECP
    // Address '0000' to All Outputs" is on.
    static bool MatchAddress(int outputAddress, int frameAddress);
    // The non-empty names of a ';'-separated list, in order.
    static std::vector<std::string> SplitNames(const std::string& list);

    // The record of one copy for target (null: logged as "NoOutput"),
    // written to the input's data log; a copy for a target is not written
    // while the input may not forward (the inactive one of a main/backup
    // pair): nothing goes to that output.
    std::unique_ptr<out_data> MakeCopy(const COutput* target, const RouteFrame& frame) const;
    // 1 when the input may queue now: it may forward and is not blocked.
    bool MayQueue() const;
    // Queues the record when MayQueue, else frees it.
    void Forward(COutput& target, std::unique_ptr<out_data> record, int priority) const;
    // Forward with the PTY burst rule: an urgent PTY frame (PTY 10, flag 1)
    // goes N + 1 times as priority data, N from the settings.
    void ForwardBurst(COutput& target, std::unique_ptr<out_data> record, int priority) const;

    // The scans over the connected outputs; each returns the copies made.
    // Every output whose address matches frame.address (MatchAddress, or
    // any output for address 0 when that goes to all), with the burst rule.
    int ToAddress(const RouteFrame& frame, int priority) const;
    // The first connected output whose address is exactly address.
    int ToExactAddress(const RouteFrame& frame, int address, int priority) const;
    // One copy per listed group an output belongs to.
    int ToGroups(const RouteFrame& frame, const std::vector<std::string>& groups, int priority) const;

private:
    CInput& m_input;
};
