#pragma once
// One line of what a peer saw or did, as the simulated peers write them and
// the tests and benchmarks read them back:
//   <index> <time_us> <kind> <hex|-> <verdict|-> [key=value ...]
// index: encoder, client or device number; time_us: CLOCK_REALTIME in
// microseconds; kind: uecp, dxa, short, junk, sent, connect, close, ...; keys
// such as addr, sqc, mec, ack=CODE:SQC, stamp=CLIENT:SEQ and lat (latency in
// microseconds). Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/peer/frame_cutter.h"
#include "tools/peer/wire.h"

namespace peer {

struct Record {
    int index = 0;
    int64_t timeUs = 0;
    std::string kind;
    Bytes bytes;               // as on the line
    std::string verdict = "-";
    std::string extra;         // "key=value key=value"

    // Value of key in extra, or "" when absent.
    std::string Extra(std::string_view key) const;
    bool Ok() const { return verdict == "ok"; }
};

// A record of something that happened now (connect, close, control ...).
Record EventRecord(int index, std::string kind, std::string extra = {}, std::string verdict = "-");

// Where a peer's records go.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual void Write(const Record& record) = 0;
    // Called once the records of one wake-up are written.
    virtual void Flush() {}
};

std::string FormatRecord(const Record& record);
std::optional<Record> ParseRecord(std::string_view line);

// CLOCK_REALTIME in microseconds.
int64_t RealtimeUs();
// CLOCK_MONOTONIC in microseconds (deadlines).
int64_t MonotonicUs();

// A record for one piece cut from a stream, checked and described.
Record RecordFromCut(int index, int64_t timeUs, const Cut& cut);

// The time stamp a studio embeds in generated frames: a radiotext (MEC 0x0A,
// DSN 0, PSN 0) whose text is "Z", the client as 4 digits, the sequence as
// 10 digits and the write time in microseconds as 16 digits.
struct Stamp {
    int client = 0;
    uint32_t sequence = 0;
    int64_t timeUs = 0;
};
Bytes StampMessage(const Stamp& stamp);
// Finds a stamp anywhere in the bytes (the server may rewrite header fields).
std::optional<Stamp> FindStamp(const Bytes& bytes);

} // namespace peer
