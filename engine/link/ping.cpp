/*
 * Sends one ICMP echo request and waits for the matching reply, within a time limit. On first use,
 * LoadIcmp probes once, under call_once, for a datagram or else a raw ICMP socket, and remembers
 * which kind works. If neither opens, it records a reason and passes a notice to the report hook.
 * Each Ping then resolves the host and opens a socket of the remembered kind. It builds the
 * request with this process's id and a fresh sequence number, and reads datagrams until
 * CheckEchoReply accepts one or the time runs out. Checksum and the build and check helpers are
 * pure and work on bytes alone.
 */
#include "engine/link/ping.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include "platform/icmp_ops.h"
#include "platform/socket_ops.h"
#include "platform/tick.h"

using platform::IcmpSocketKind;

namespace {

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;
constexpr std::size_t kIcmpHeaderSize = 8;

std::once_flag g_loadOnce;
bool g_icmpAvailable = false;
std::string g_unavailableReason; // set once, under g_loadOnce
IcmpSocketKind g_icmpKind = IcmpSocketKind::Datagram;

std::mutex g_hookMutex;
std::function<void(const std::string&)> g_reportHook;

// The diagnostic trace; the operator sees nothing of it.
void Trace(const char* text, const std::string& argument = {})
{
#ifndef NDEBUG
    // text is used as the format, with argument as its single string; this happens only in debug
    // builds.
    std::fprintf(stderr, text, argument.c_str());
#else
    (void)text;
    (void)argument;
#endif
}

void Report(const std::string& text)
{
    // The hook runs with g_hookMutex held, so a hook that calls SetReportHook would wait on
    // itself.
    std::lock_guard lock(g_hookMutex);
    if (g_reportHook)
        g_reportHook(text);
}

void FindIcmpSocket()
{
    auto& icmp = platform::Icmp();
    int error = 0;
    // The datagram kind is tried first. A socket that opens is closed at once, since this is only
    // a probe; the loop keeps the errno of the last failure for the message.
    for (IcmpSocketKind kind : {IcmpSocketKind::Datagram, IcmpSocketKind::Raw}) {
        const int fd = icmp.Open(kind);
        if (fd >= 0) {
            icmp.Close(fd);
            g_icmpKind = kind;
            g_icmpAvailable = true;
            return;
        }
        error = errno;
    }
    Trace("Could not open an ICMP socket\n");
    g_unavailableReason = std::string("the server cannot open an ICMP socket (") + std::strerror(error) + ")";
    Report(std::string("Ping: cannot open an ICMP socket (") + std::strerror(error) +
           "), so this run pings nothing: QB17 and GP I/O devices are connected without a ping first, and the "
           "output dialog's Ping cannot test an encoder. To ping, run the server with CAP_NET_RAW or with its group "
           "in net.ipv4.ping_group_range.");
}

// Each ping of the process gets its own sequence number, so a late reply to
// an earlier ping is never taken for the answer to this one.
std::atomic<uint16_t> g_sequence{0};

} // namespace

void CPing::SetReportHook(std::function<void(const std::string&)> hook)
{
    std::lock_guard lock(g_hookMutex);
    g_reportHook = std::move(hook);
}

int CPing::LoadIcmp()
{
    std::call_once(g_loadOnce, FindIcmpSocket);
    // After the first call this only reads the remembered result.
    return g_icmpAvailable ? 1 : 0;
}

std::string CPing::UnavailableReason()
{
    return LoadIcmp() ? std::string() : g_unavailableReason;
}

uint16_t CPing::Checksum(std::span<const uint8_t> bytes)
{
    uint32_t sum = 0;
    // Sums big-endian 16-bit words. For 08 00 00 00 12 34 00 01 the sum is 0x1A35 and the result
    // is 0xE5CA.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    // An odd last byte counts as the high half of a word, with a zero low half.
    if (bytes.size() % 2)
        sum += static_cast<uint32_t>(bytes.back() << 8);
    // Folds carries back in: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> CPing::BuildEchoRequest(uint16_t id, uint16_t sequence, int dataSize)
{
    // A negative dataSize becomes 0, giving a bare 8-byte header, and every data byte is
    // kDataByte.
    std::vector<uint8_t> message(kIcmpHeaderSize + static_cast<std::size_t>(std::max(dataSize, 0)), kDataByte);
    message[0] = kEchoRequest;
    message[1] = 0;
    // The checksum field must be zero while the sum is taken over the whole message.
    message[2] = message[3] = 0;
    message[4] = static_cast<uint8_t>(id >> 8);
    message[5] = static_cast<uint8_t>(id);
    message[6] = static_cast<uint8_t>(sequence >> 8);
    message[7] = static_cast<uint8_t>(sequence);
    const uint16_t sum = Checksum(message);
    message[2] = static_cast<uint8_t>(sum >> 8);
    message[3] = static_cast<uint8_t>(sum);
    return message;
}

CPing::ReplyCheck CPing::CheckEchoReply(std::span<const uint8_t> datagram, bool withIpHeader, uint16_t id,
                                        bool checkId, uint16_t sequence, int dataSize)
{
    std::span<const uint8_t> message = datagram;
    if (withIpHeader) {
        if (datagram.empty())
            return ReplyCheck::NotOurs;
        // The low nibble counts 32-bit words, so 0x45 gives a 20-byte header. Anything under 20 or
        // longer than the datagram is rejected.
        const std::size_t headerSize = static_cast<std::size_t>(datagram[0] & 0x0F) * 4;
        if (headerSize < 20 || datagram.size() < headerSize)
            return ReplyCheck::NotOurs;
        message = datagram.subspan(headerSize);
    }
    if (message.size() < kIcmpHeaderSize || message[0] != kEchoReply || message[1] != 0)
        return ReplyCheck::NotOurs;
    const uint16_t replyId = static_cast<uint16_t>(message[4] << 8 | message[5]);
    const uint16_t replySequence = static_cast<uint16_t>(message[6] << 8 | message[7]);
    // Sequence alone is enough to reject a late reply to an earlier ping. The id is compared only
    // when checkId is set.
    if ((checkId && replyId != id) || replySequence != sequence)
        return ReplyCheck::NotOurs;
    const auto data = message.subspan(kIcmpHeaderSize);
    // Right id and sequence but a different length or content is WrongData, which ends the wait
    // without success.
    if (data.size() != static_cast<std::size_t>(dataSize))
        return ReplyCheck::WrongData;
    for (uint8_t byte : data)
        if (byte != kDataByte)
            return ReplyCheck::WrongData;
    return ReplyCheck::Correct;
}

int CPing::Ping(const std::string& host, echo_reply& result, int ttl, int timeoutMs, int dataSize)
{
    if (!LoadIcmp())
        return 0;
    // Ping returns 0 for bad arguments, which callers cannot tell apart from no reply.
    if (dataSize < 0 || dataSize > kMaxDataSize || timeoutMs < 0)
        return 0;

    in_addr address{};
    // Dotted text is parsed first, and name resolution is used only when that fails.
    if (!platform::ParseDottedIpv4(host, address) && !platform::Sockets().ResolveName(host, address)) {
        Trace("Could not resolve the host name %s\n", host);
        return 0;
    }

    auto& icmp = platform::Icmp();
    const int fd = icmp.Open(g_icmpKind);
    if (fd < 0) {
        Trace("Could not get a valid ICMP handle\n");
        return 0;
    }
    icmp.SetTtl(fd, ttl);

    const bool raw = g_icmpKind == IcmpSocketKind::Raw;
    // The process id, truncated to 16 bits.
    const uint16_t id = static_cast<uint16_t>(::getpid());
    // The counter wraps after 65535 to 0.
    const uint16_t sequence = ++g_sequence;
    const std::vector<uint8_t> request = BuildEchoRequest(id, sequence, dataSize);
    // Room for the IP header, the ICMP header and more data than we sent, so
    // a longer reply shows as such.
    std::vector<uint8_t> reply(static_cast<std::size_t>(std::max(dataSize, 8)) + 28 + 60 + 1);

    const uint32_t start = platform::TickMs();
    int correct = 0;
    uint32_t from = 0;
    // A short or failed send skips the wait entirely and the result is 0.
    if (icmp.SendTo(fd, request.data(), request.size(), address.s_addr) == static_cast<ssize_t>(request.size())) {
        for (;;) {
            // The wait left is recomputed on every pass: with timeoutMs 1000 and 300 ms spent, the
            // next wait is 700 ms.
            const uint32_t spent = platform::TickDiff(platform::TickMs(), start);
            if (spent >= static_cast<uint32_t>(timeoutMs))
                break;
            const auto waited = icmp.WaitReadable(fd, timeoutMs - static_cast<int>(spent));
            if (waited != platform::Status::Ok)
                break;
            const ssize_t n = icmp.ReceiveFrom(fd, reply.data(), reply.size(), from);
            if (n < 0) {
                // Transient receive errors go back to the deadline check instead of ending the
                // ping.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    continue;
                break;
            }
            const auto check = CheckEchoReply(std::span<const uint8_t>(reply.data(), static_cast<std::size_t>(n)),
                                              raw, id, raw, sequence, dataSize);
            if (check == ReplyCheck::NotOurs)
                continue;
            correct = check == ReplyCheck::Correct ? 1 : 0;
            break;
        }
    }
    // Measured after the loop, so the round trip covers the send, any foreign datagrams read and
    // the matching reply.
    const uint32_t roundTrip = platform::TickDiff(platform::TickMs(), start);
    icmp.Close(fd);
    // On failure, result keeps whatever the caller put in it.
    if (correct) {
        result.address = from;
        result.roundTripTime = roundTrip;
    }
    return correct;
}
