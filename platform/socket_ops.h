#pragma once
// Our layer over the socket system calls. The thin calls sit in SocketCalls,
// which a test may replace to show faults a real socket cannot (short writes,
// EINTR, a failing name lookup); the loops over them map errno to a Status
// here and nowhere else.
// Concurrency: no state of its own; SetSocketCalls only in test set-up, before
// any thread uses the layer.
#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/status.h"
#include "platform/wake_fd.h"

namespace platform {

// What the system knows of a TCP connection's peer.
struct TcpPeerState {
    uint32_t heardMsAgo = 0;     // since the peer last sent anything: a byte or an acknowledgement
    uint32_t unacknowledged = 0; // segments sent to it and not yet acknowledged
    uint32_t probes = 0;         // window or keepalive probes in a row it left unanswered
    uint32_t queuedBytes = 0;    // bytes in the socket it has not acknowledged (sent or not)
    int keepAliveSpanMs = 0;     // how long the socket's keepalive takes to give up on an idle peer
};

// The thin system calls. Each returns what the system call returns and leaves
// errno as the call left it.
class SocketCalls {
public:
    virtual ~SocketCalls() = default;
    virtual int Socket(int type);                               // AF_INET, non-blocking, close-on-exec
    virtual int SetReuseAddr(int fd);
    // SO_KEEPALIVE with the times of KeepAliveTimes; with peerMustRead also
    // TCP_USER_TIMEOUT, which ends the connection as well when the peer
    // keeps its receive window shut (tcp(7)): only for peers that must read.
    virtual int SetKeepAlive(int fd, bool peerMustRead);
    // What the system knows of the peer of a TCP connection (TCP_INFO and
    // the send queue); false when it cannot tell.
    virtual bool PeerState(int fd, TcpPeerState& state);
    virtual int Bind(int fd, const sockaddr_in& address);
    virtual int Listen(int fd, int backlog);
    virtual int Connect(int fd, const sockaddr_in& address);
    virtual int ConnectError(int fd);                           // SO_ERROR after a pending connect
    virtual int Accept(int fd, sockaddr_in& peer);              // non-blocking, close-on-exec
    virtual ssize_t Send(int fd, const void* bytes, std::size_t n, const sockaddr_in* to);
    virtual ssize_t Receive(int fd, void* buffer, std::size_t size);
    virtual int LocalAddress(int fd, sockaddr_in& address);
    virtual int Shutdown(int fd);
    virtual int ShutdownSending(int fd);                        // SHUT_WR: the peer reads the end
    virtual int Close(int fd);
    virtual Status WaitReadable(int fd, int wake, int timeoutMs);
    virtual Status WaitWritable(int fd, int wake, int timeoutMs);
    virtual Status WaitAnyReadable(std::span<const int> fds, int wake, int timeoutMs, uint32_t& ready);
    virtual Status WaitAnyReady(std::span<const int> fds, uint32_t watchWritable, int wake, int timeoutMs,
                                uint32_t& readable, uint32_t& writable);
    // The peer has ended its sending side or the connection (poll, no wait).
    virtual bool PeerHasClosed(int fd);
    virtual Status WaitReadableOrWritable(int fd, bool watchWritable, int wake, int timeoutMs, Readiness& ready);
    // First IPv4 address of a host name (getaddrinfo); false when none.
    virtual bool ResolveName(const std::string& name, in_addr& address);
};

// The keepalive of every TCP connection, accepted or made: a peer that went
// without a word (power lost, cable or router failed) is found and the
// connection ended within about a minute, so its place is free again. The
// probes start after idleS seconds without traffic and repeat every
// intervalS seconds; count unanswered probes end it. On a connection the
// server makes (its peer must read: an encoder, a device) data left
// unacknowledged for userTimeoutMs ends it too. A studio's connection has no
// such limit: a studio that sends but does not read keeps its window shut
// and is still alive; its input ends it by the silence of the peer instead
// (PeerState).
struct KeepAliveTimes {
    int idleS = 20;
    int intervalS = 5;
    int count = 4;
    int userTimeoutMs = 40000;
};
inline constexpr KeepAliveTimes kKeepAlive{};

// The calls in use; nullptr restores the system's.
SocketCalls& Sockets();
void SetSocketCalls(SocketCalls* calls);

// errno of the last failed call, mapped.
Status MapErrno(int error);

// A strict dotted IPv4 address ("a.b.c.d"); false otherwise.
bool ParseDottedIpv4(const std::string& text, in_addr& address);

// Connects fd (non-blocking) to address, waiting at most timeoutMs; a signal
// on wake gives way at once (Stopped). On failure error (when given) gets the
// reason as an errno value (ETIMEDOUT when the time ran out; 0 for a stop).
Status ConnectWithin(int fd, const sockaddr_in& address, int timeoutMs, int wake, int* error = nullptr);

// Sends all n bytes (to `to` when not null, for UDP) or fails: partial writes
// are continued until the deadline of timeoutMs from the start passes or wake
// is signalled. A datagram is sent whole or not at all by the system.
Status SendAll(int fd, const uint8_t* bytes, std::size_t n, const sockaddr_in* to,
                  int timeoutMs, int wake);

// One send that never waits (the descriptor is non-blocking): Ok with sent >
// 0, maybe fewer than n; WouldBlock when the socket has no room now (or the
// call was interrupted); Closed or Failed.
Status SendSome(int fd, const uint8_t* bytes, std::size_t n, std::size_t& sent);

// One receive: Ok with received > 0, WouldBlock (nothing now, also an empty
// UDP datagram), Closed (orderly close of a stream) or Failed.
Status ReceiveSome(int fd, uint8_t* buffer, std::size_t size, std::size_t& received, bool datagram);

} // namespace platform
