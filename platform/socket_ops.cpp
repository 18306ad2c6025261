/*
 * Implements the socket layer: SocketCalls forwards each thin call to the system, and the free
 * functions loop over those calls and turn errno into a Status through MapErrno. Every loop
 * reaches the system through Sockets(), so a replacement installed with SetSocketCalls sees all of
 * their calls. Sockets are IPv4, non-blocking and close-on-exec, and sends use MSG_NOSIGNAL so
 * that a closed peer gives EPIPE rather than SIGPIPE. Deadlines are measured with TickMs from the
 * start of each call.
 */
#include "platform/socket_ops.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/tick.h"

namespace platform {

int SocketCalls::Socket(int type)
{
    return ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

int SocketCalls::SetReuseAddr(int fd)
{
    int on = 1;
    // SO_REUSEADDR lets the address be bound again while earlier connections on it still linger in
    // TIME_WAIT.
    return ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

int SocketCalls::SetKeepAlive(int fd, bool peerMustRead)
{
    const int on = 1;
    const KeepAliveTimes& t = kKeepAlive;
    const int userTimeout = t.userTimeoutMs;
    // The && chain stops at the first failing setsockopt, leaving that call's errno;
    // TCP_USER_TIMEOUT is set only with peerMustRead.
    const bool set = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
                     ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &t.idleS, sizeof t.idleS) == 0 &&
                     ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &t.intervalS, sizeof t.intervalS) == 0 &&
                     ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &t.count, sizeof t.count) == 0 &&
                     (!peerMustRead ||
                      ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout) == 0);
    return set ? 0 : -1;
}

bool SocketCalls::PeerState(int fd, TcpPeerState& state)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return false;
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0)
        return false;
    // The keepalive times as the socket holds them (not as this program meant them).
    int idle = 0, interval = 0, count = 0;
    // One size variable serves all three reads, since each option is an int.
    socklen_t size = sizeof idle;
    const bool times = ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size) == 0 &&
                       ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &size) == 0 &&
                       ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, &size) == 0;
    // Takes the more recent of the peer's last data and last ACK; for example, 3000 ms and 800 ms
    // give 800.
    state.heardMsAgo = std::min(info.tcpi_last_data_recv, info.tcpi_last_ack_recv);
    state.unacknowledged = info.tcpi_unacked;
    state.probes = info.tcpi_probes;
    state.queuedBytes = queued > 0 ? static_cast<uint32_t>(queued) : 0;
    // Idle time plus every probe interval, in ms: with the defaults of 20 s, 5 s and 4 probes this
    // is (20 + 5*4)*1000 = 40000; it is 0 when any of the reads failed.
    state.keepAliveSpanMs = times ? (idle + interval * count) * 1000 : 0;
    return true;
}

int SocketCalls::Bind(int fd, const sockaddr_in& address)
{
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

int SocketCalls::Listen(int fd, int backlog)
{
    return ::listen(fd, backlog);
}

int SocketCalls::Connect(int fd, const sockaddr_in& address)
{
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

int SocketCalls::ConnectError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR gives the outcome of the pending connect (0 on success) and clears it; a failing
    // getsockopt returns its own errno instead.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

int SocketCalls::Accept(int fd, sockaddr_in& peer)
{
    socklen_t length = sizeof peer;
    // accept4 makes the new descriptor non-blocking and close-on-exec in the same call, leaving no
    // gap before an fcntl.
    return ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

ssize_t SocketCalls::Send(int fd, const void* bytes, std::size_t n, const sockaddr_in* to)
{
    // With a target address the datagram goes there; otherwise the data goes to the connected
    // peer.
    if (to)
        return ::sendto(fd, bytes, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to), sizeof *to);
    return ::send(fd, bytes, n, MSG_NOSIGNAL);
}

ssize_t SocketCalls::Receive(int fd, void* buffer, std::size_t size)
{
    return ::recv(fd, buffer, size, 0);
}

int SocketCalls::LocalAddress(int fd, sockaddr_in& address)
{
    socklen_t length = sizeof address;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
}

int SocketCalls::Shutdown(int fd)
{
    return ::shutdown(fd, SHUT_RDWR);
}

int SocketCalls::ShutdownSending(int fd)
{
    return ::shutdown(fd, SHUT_WR);
}

int SocketCalls::Close(int fd)
{
    return ::close(fd);
}

Status SocketCalls::WaitReadable(int fd, int wake, int timeoutMs)
{
    return platform::WaitReadable(fd, wake, timeoutMs);
}

Status SocketCalls::WaitWritable(int fd, int wake, int timeoutMs)
{
    return platform::WaitWritable(fd, wake, timeoutMs);
}

Status SocketCalls::WaitAnyReadable(std::span<const int> fds, int wake, int timeoutMs, uint32_t& ready)
{
    return platform::WaitAnyReadable(fds, wake, timeoutMs, ready);
}

Status SocketCalls::WaitAnyReady(std::span<const int> fds, uint32_t watchWritable, int wake, int timeoutMs,
                                 uint32_t& readable, uint32_t& writable)
{
    return platform::WaitAnyReady(fds, watchWritable, wake, timeoutMs, readable, writable);
}

bool SocketCalls::PeerHasClosed(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    // A zero timeout only samples the state; POLLRDHUP marks the peer's shutdown of its sending
    // side, while POLLHUP and POLLERR are reported even when not requested.
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

Status SocketCalls::WaitReadableOrWritable(int fd, bool watchWritable, int wake, int timeoutMs, Readiness& ready)
{
    return platform::WaitReadableOrWritable(fd, watchWritable, wake, timeoutMs, ready);
}

bool SocketCalls::ResolveName(const std::string& name, in_addr& address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // Only the first result is used; a failure or an empty list gives false and leaves address
    // untouched.
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || !result)
        return false;
    address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
    ::freeaddrinfo(result);
    return true;
}

namespace {
SocketCalls g_systemCalls;
// An atomic pointer, so a test swap is published with release and read with acquire; it starts at
// the system calls, so Sockets() never dereferences null.
std::atomic<SocketCalls*> g_calls{&g_systemCalls};
} // namespace

SocketCalls& Sockets()
{
    return *g_calls.load(std::memory_order_acquire);
}

void SetSocketCalls(SocketCalls* calls)
{
    g_calls.store(calls ? calls : &g_systemCalls, std::memory_order_release);
}

Status MapErrno(int error)
{
    switch (error) {
    case 0:
        return Status::Ok;
    // EINTR and EINPROGRESS count as WouldBlock because the call may be retried or is still under
    // way.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case EINPROGRESS:
        return Status::WouldBlock;
    case ECONNREFUSED:
        return Status::Refused;
    case ETIMEDOUT:
        return Status::TimedOut;
    case ECONNRESET:
    case EPIPE:
    case ENOTCONN:
    case ESHUTDOWN:
        return Status::Closed;
    default:
        return Status::Failed;
    }
}

bool ParseDottedIpv4(const std::string& text, in_addr& address)
{
    // inet_pton with AF_INET accepts only the four-part dotted decimal form, so a host name or a
    // shortened form such as "10.1" gives false.
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

namespace {

// Milliseconds left of a deadline of timeoutMs from start (never negative).
int Remaining(uint32_t start, int timeoutMs)
{
    const uint32_t spent = TickDiff(TickMs(), start);
    // For example, timeoutMs 1000 with 300 spent gives 700; once spent reaches timeoutMs the
    // result stays 0.
    return spent >= static_cast<uint32_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(spent);
}

} // namespace

Status ConnectWithin(int fd, const sockaddr_in& address, int timeoutMs, int wake, int* error)
{
    SocketCalls& calls = Sockets();
    int reason = 0;
    // Every failure passes through failed, so error, when given, holds the reason that matches the
    // returned Status.
    auto failed = [&](Status status) {
        if (error)
            *error = reason;
        return status;
    };
    // A connect that completes at once returns Ok and leaves error untouched.
    if (calls.Connect(fd, address) == 0)
        return Status::Ok;
    reason = errno;
    // EINTR leaves the connect running in the background, so it is waited on like EINPROGRESS; any
    // other error that maps to WouldBlock, such as EAGAIN, counts as Failed.
    if (reason != EINPROGRESS && reason != EINTR)
        return failed(MapErrno(reason) == Status::WouldBlock ? Status::Failed : MapErrno(reason));
    const Status waited = calls.WaitWritable(fd, wake, timeoutMs);
    if (waited != Status::Ok) {
        // A timeout reports ETIMEDOUT, a stop reports 0, and any other wait failure reports the
        // errno it left.
        reason = waited == Status::TimedOut ? ETIMEDOUT : waited == Status::Stopped ? 0 : errno;
        return failed(waited);
    }
    // Writability only means the attempt ended; SO_ERROR tells whether it succeeded.
    reason = calls.ConnectError(fd);
    const Status result = MapErrno(reason);
    if (result == Status::Ok)
        return result;
    return failed(result == Status::WouldBlock ? Status::Failed : result);
}

Status SendAll(int fd, const uint8_t* bytes, std::size_t n, const sockaddr_in* to, int timeoutMs,
                  int wake)
{
    SocketCalls& calls = Sockets();
    const uint32_t start = TickMs();
    std::size_t sent = 0;
    while (sent < n) {
        const ssize_t r = calls.Send(fd, bytes + sent, n - sent, to);
        // After a partial send the rest is sent at once, without waiting.
        if (r > 0) {
            sent += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0) {
            const int error = errno;
            const Status status = MapErrno(error);
            if (status != Status::WouldBlock)
                return status;
            // An interrupted send is retried at once while time is left; EAGAIN, and a return of
            // 0, fall through to waiting for room.
            if (error == EINTR && Remaining(start, timeoutMs) > 0)
                continue;
        }
        const int left = Remaining(start, timeoutMs);
        if (left == 0)
            return Status::TimedOut;
        // The wait gets only the time left, so the whole call stays within timeoutMs of start.
        const Status waited = calls.WaitWritable(fd, wake, left);
        if (waited != Status::Ok)
            return waited;
    }
    return Status::Ok;
}

Status SendSome(int fd, const uint8_t* bytes, std::size_t n, std::size_t& sent)
{
    sent = 0;
    const ssize_t r = Sockets().Send(fd, bytes, n, nullptr);
    if (r > 0) {
        sent = static_cast<std::size_t>(r);
        return Status::Ok;
    }
    // A zero-byte send counts as no room now.
    if (r == 0)
        return Status::WouldBlock;
    const Status status = MapErrno(errno);
    // Refused and TimedOut fold into Failed, so the caller sees only Ok, WouldBlock, Closed or
    // Failed.
    return status == Status::Refused || status == Status::TimedOut ? Status::Failed : status;
}

Status ReceiveSome(int fd, uint8_t* buffer, std::size_t size, std::size_t& received, bool datagram)
{
    received = 0;
    const ssize_t r = Sockets().Receive(fd, buffer, size);
    if (r > 0) {
        received = static_cast<std::size_t>(r);
        return Status::Ok;
    }
    if (r == 0)
        return datagram ? Status::WouldBlock : Status::Closed;
    const int error = errno;
    // A UDP socket hears ICMP errors of earlier sends as ECONNREFUSED; the
    // socket itself is fine.
    if (datagram && error == ECONNREFUSED)
        return Status::WouldBlock;
    const Status status = MapErrno(error);
    // As in SendSome, Refused and TimedOut fold into Failed.
    return status == Status::Refused || status == Status::TimedOut ? Status::Failed : status;
}

} // namespace platform
