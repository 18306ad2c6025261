#pragma once
// One ICMP echo request to a host, to test a device or encoder before
// connecting. A datagram ICMP socket is used where the system allows it, a
// raw one otherwise (platform/icmp_ops.h). Which one works is found once per
// process; when neither opens, every ping of the run fails without trying
// again, and that is reported once through the report hook, with what the
// callers do instead: devices are connected without a ping first.
//
// Concurrency: Ping may run on several threads at once; each call has its own
// socket and buffers. Set the report hook before the first ping.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// The caller's record of a correct echo.
struct echo_reply {
    uint32_t address = 0;       // replying IPv4 address, network byte order
    uint32_t roundTripTime = 0; // milliseconds
};

class CPing {
public:
    // What callers in the system pass.
    static constexpr int kDefaultTtl = 50;
    static constexpr int kDefaultTimeoutMs = 1000;
    static constexpr int kDefaultDataSize = 32;
    static constexpr int kMaxDataSize = 65500;
    static constexpr uint8_t kDataByte = 'E';

    // 1 when a correct echo came back (result filled), else 0. The host is a
    // dotted IPv4 address or a name to resolve.
    int Ping(const std::string& host, echo_reply& result, int ttl = kDefaultTtl,
             int timeoutMs = kDefaultTimeoutMs, int dataSize = kDefaultDataSize);

    // 1 when an ICMP echo socket can be opened (found out once per process).
    static int LoadIcmp();
    // Why no ping can be made in this run, as an operator is told it ("the
    // server cannot open an ICMP socket (Operation not permitted)"); "" when
    // one can. Finds out as LoadIcmp does.
    static std::string UnavailableReason();

    // Receives the message of a failure the operator must hear about once
    // (no ICMP socket); the application points it at the event log.
    static void SetReportHook(std::function<void(const std::string&)> hook);

    // ICMP echo messages (header and data), the pure part of Ping.
    static std::vector<uint8_t> BuildEchoRequest(uint16_t id, uint16_t sequence, int dataSize);
    // What one received datagram is to the ping waiting for (id, sequence).
    enum class ReplyCheck {
        NotOurs,  // another message (our own request on a raw socket, other pings)
        Correct,  // our echo, with the data sent
        WrongData // our echo, of another size or with a byte that is not 'E'
    };
    // withIpHeader: a raw socket delivers the IP header first. checkId: a
    // datagram socket's id is the kernel's, so only the sequence is matched.
    static ReplyCheck CheckEchoReply(std::span<const uint8_t> datagram, bool withIpHeader, uint16_t id,
                                     bool checkId, uint16_t sequence, int dataSize);
    static uint16_t Checksum(std::span<const uint8_t> bytes);
};
