/*
 * Supplies the default IcmpCalls, whose methods pass each call straight to the socket API, and a
 * process-wide atomic pointer that picks which IcmpCalls object Icmp() returns, starting at a
 * static system instance. SetIcmpCalls swaps that pointer, and null points it back at the system
 * instance, so Icmp() never dereferences null.
 */
#include "platform/icmp_ops.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace platform {

int IcmpCalls::Open(IcmpSocketKind kind)
{
    const int type = kind == IcmpSocketKind::Datagram ? SOCK_DGRAM : SOCK_RAW;
    // The flags are or-ed into the socket type, so the descriptor is non-blocking and
    // close-on-exec from the moment it exists.
    return ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
}

int IcmpCalls::SetTtl(int fd, int ttl)
{
    return ::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
}

ssize_t IcmpCalls::SendTo(int fd, const uint8_t* bytes, std::size_t n, uint32_t addressNet)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addressNet;
    // MSG_NOSIGNAL makes a send on a broken socket return an error instead of raising SIGPIPE.
    return ::sendto(fd, bytes, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

Status IcmpCalls::WaitReadable(int fd, int timeoutMs)
{
    return platform::WaitReadable(fd, -1, timeoutMs);
}

ssize_t IcmpCalls::ReceiveFrom(int fd, uint8_t* buffer, std::size_t size, uint32_t& fromNet)
{
    // Zeroed first, so a receive that fills no address reports sender 0.
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t r = ::recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &length);
    fromNet = from.sin_addr.s_addr;
    return r;
}

void IcmpCalls::Close(int fd)
{
    ::close(fd);
}

namespace {
IcmpCalls g_systemIcmp;
std::atomic<IcmpCalls*> g_icmp{&g_systemIcmp};
} // namespace

IcmpCalls& Icmp()
{
    // Acquire pairs with the release store in SetIcmpCalls, so a layer installed there is seen
    // fully built.
    return *g_icmp.load(std::memory_order_acquire);
}

void SetIcmpCalls(IcmpCalls* calls)
{
    g_icmp.store(calls ? calls : &g_systemIcmp, std::memory_order_release);
}

} // namespace platform
