#pragma once
// The routing every input type shares: which connected outputs a frame goes
// to (by UECP address with site and encoder wildcards, by encoder group
// names, or to the one output of an exact address), and the steps of one
// copy: the out_data record, its line in the input's data log, and the
// queueing, which waits for nothing and is skipped while the input may not
// forward (backup of a main/backup pair) or is blocked (PTY 31 alarm).
//
// Concurrency: a router belongs to one input's worker thread. It reads the
// output table and each output's lookups, which any thread may do, and
// hands records to COutput::Enqueue. The static functions are pure.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/out_data.h"

class CInput;
class COutput;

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
    // written to the input's data log.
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
