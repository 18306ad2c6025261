#pragma once
// Our layer over ICMP echo sockets. A datagram ICMP socket is used where
// net.ipv4.ping_group_range allows it, a raw one otherwise (root or
// CAP_NET_RAW). Tests replace IcmpCalls with a layer that answers as they
// choose, so no echo ever leaves this machine.
//
// Concurrency: calls on different descriptors may run in parallel.
// SetIcmpCalls is for test set-up only, before any thread pings.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/wake_fd.h"

namespace platform {

enum class IcmpSocketKind { Datagram, Raw };

class IcmpCalls {
public:
    virtual ~IcmpCalls() = default;
    // A non-blocking, close-on-exec ICMP socket of that kind; -1 (errno set) when refused.
    virtual int Open(IcmpSocketKind kind);
    virtual int SetTtl(int fd, int ttl);
    // addressNet in network byte order.
    virtual ssize_t SendTo(int fd, const uint8_t* bytes, std::size_t n, uint32_t addressNet);
    virtual Status WaitReadable(int fd, int timeoutMs);
    // One datagram; the sender's address in network byte order. A raw socket
    // delivers the IP header first, a datagram socket the ICMP message only.
    virtual ssize_t ReceiveFrom(int fd, uint8_t* buffer, std::size_t size, uint32_t& fromNet);
    virtual void Close(int fd);
};

IcmpCalls& Icmp();
// nullptr restores the system's calls.
void SetIcmpCalls(IcmpCalls* calls);

} // namespace platform
