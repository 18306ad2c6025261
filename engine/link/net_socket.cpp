/*
 * Wraps one IPv4 descriptor pair, a listening TCP socket and a connected one, behind calls that
 * return small result codes, with every system call going through the Sockets() and platform
 * helpers. A server calls Setup, then Listen, and then WaitAcceptable and Accept to take one
 * client into m_socket; further clients can be drawn off with AcceptAnother. A client calls Setup,
 * then Connect or SetupUdpPeer, which resolve the peer into m_peerAddress first. Receive, Send,
 * SendTo and SendSome all act on m_socket, and m_datagram tells ReceiveSome whether that socket is
 * UDP. Close and CloseClient release the descriptors and reset m_hasPeer, so a fresh setup call
 * must come before the next send.
 */
#include "engine/link/net_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "platform/socket_ops.h"

using platform::Status;
using platform::Sockets;

namespace {

// Builds a wildcard bind address. The port is truncated to 16 bits, so 70000 becomes 4464. Port 0
// lets the system choose one, which NoteBoundPort then reads back.
sockaddr_in AnyAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Shutdown comes before close so that a thread blocked on the descriptor wakes up. Setting fd to
// -1 makes a second call do nothing, which lets both the destructor and Close run it.
void CloseDescriptor(int& fd)
{
    if (fd < 0)
        return;
    Sockets().Shutdown(fd);
    Sockets().Close(fd);
    fd = -1;
}

// A connection whose peer vanished without a word (power lost, a cable or
// router failed) would otherwise hold its place for ever: an input serves one
// client, an output waits for answers. The keepalive ends it within about a
// minute. A peer that must read (an encoder, a device) is also held to take
// what is sent within the user time-out; a studio is not: it may send and
// never read, and its input finds it gone by its silence instead. Should an
// option not take, the connection still carries; the input time-out remains
// as the stricter means.
void KeepAlive(int fd, bool peerMustRead)
{
    // peerMustRead chooses whether the user time-out is set on top of the keepalive.
    Sockets().SetKeepAlive(fd, peerMustRead);
}

} // namespace

CNetSocket::~CNetSocket()
{
    // Closes both descriptors; if Close already ran, nothing is left to close.
    Close();
}

void CNetSocket::Setup(const std::string& hostName, const std::string& ipText, int port)
{
    m_hostName = hostName;
    m_ipText = ipText;
    m_port = port;
}

int CNetSocket::Listen()
{
    // Drops any earlier listener, so calling Listen again rebinds instead of leaking a descriptor.
    CloseDescriptor(m_listenSocket);
    m_boundPort = 0;
    const int fd = Sockets().Socket(SOCK_STREAM);
    if (fd < 0)
        return kNoSocket;
    // Stored before bind and listen, so after a -2 or -3 the failed descriptor stays open until
    // Close or the next Listen.
    m_listenSocket = fd;
    // Inputs listen again when restarted; TIME_WAIT must not refuse that.
    Sockets().SetReuseAddr(fd);
    if (Sockets().Bind(fd, AnyAddress(m_port)) != 0)
        return kBindFailed;
    if (Sockets().Listen(fd, 1) != 0)
        return kListenFailed;
    // Reached only after listen succeeds, so GetBoundPort stays 0 after any failure.
    NoteBoundPort(fd);
    return kOk;
}

void CNetSocket::NoteBoundPort(int fd)
{
    sockaddr_in local{};
    // On failure the bound port reads 0, the same value it has before any bind.
    m_boundPort = Sockets().LocalAddress(fd, local) == 0 ? ntohs(local.sin_port) : 0;
}

int CNetSocket::OpenDatagram()
{
    CloseDescriptor(m_socket);
    const int fd = Sockets().Socket(SOCK_DGRAM);
    if (fd < 0)
        return -1;
    m_socket = fd;
    m_datagram = true;
    return fd;
}

int CNetSocket::BindUdp()
{
    // Replaces m_socket. m_hasPeer is cleared below, so SendTo on this socket returns -1 until
    // SetupUdpPeer opens a fresh one.
    const int fd = OpenDatagram();
    if (fd < 0)
        return kNoSocket;
    m_hasPeer = false;
    m_boundPort = 0;
    if (Sockets().Bind(fd, AnyAddress(m_port)) != 0)
        return kBindFailed;
    NoteBoundPort(fd);
    return kOk;
}

int CNetSocket::WaitAcceptable(int timeoutMs, int wakeFd)
{
    if (m_listenSocket < 0)
        return 0; // a failed wait counts as "a client waits"; Accept then fails
    const auto result = Sockets().WaitReadable(m_listenSocket, wakeFd, timeoutMs);
    if (result == Status::TimedOut || result == Status::Stopped)
        return kNoClient;
    return 0;
}

int CNetSocket::Accept(int timeoutMs, int wakeFd)
{
    // A TimedOut or Stopped wait becomes 1; any other wait result falls through to the accept.
    if (WaitAcceptable(timeoutMs, wakeFd) == kNoClient)
        return kNoClient;
    // Only one client is held at a time; while m_socket is open, the caller must use AcceptAnother
    // or CloseClient.
    if (m_listenSocket < 0 || m_socket >= 0)
        return kAcceptFailed;
    sockaddr_in peer{};
    const int fd = Sockets().Accept(m_listenSocket, peer);
    if (fd < 0) {
        // The client may have gone again between the wait and the accept.
        return platform::MapErrno(errno) == Status::WouldBlock ? kNoClient : kAcceptFailed;
    }
    // The client is held from here on, even when the peer name fails below with -5.
    m_socket = fd;
    m_datagram = false;
    // false: an accepted peer may send without ever reading, so only the keepalive applies to it.
    KeepAlive(fd, false);
    std::array<char, INET_ADDRSTRLEN> text{};
    if (peer.sin_family != AF_INET || !::inet_ntop(AF_INET, &peer.sin_addr, text.data(), text.size()))
        return kPeerNameFailed;
    m_peerText = text.data();
    return kOk;
}

int CNetSocket::AcceptAnother(int& fd, std::string& peerText)
{
    fd = -1;
    if (m_listenSocket < 0)
        return kAcceptFailed;
    sockaddr_in peer{};
    // Takes no wait and never touches m_socket or m_peerText. No keepalive is set on the returned
    // descriptor.
    const int accepted = Sockets().Accept(m_listenSocket, peer);
    if (accepted < 0)
        return platform::MapErrno(errno) == Status::WouldBlock ? kNoClient : kAcceptFailed;
    std::array<char, INET_ADDRSTRLEN> text{};
    const bool named = peer.sin_family == AF_INET && ::inet_ntop(AF_INET, &peer.sin_addr, text.data(), text.size());
    // When the address cannot be turned into text, "---" is stored and the result is still 0.
    peerText = named ? text.data() : "---";
    fd = accepted;
    return kOk;
}

bool CNetSocket::PeerHasClosed() const
{
    return m_socket >= 0 && Sockets().PeerHasClosed(m_socket);
}

bool CNetSocket::FindPeerAddress()
{
    in_addr address{};
    bool found = false;
    // The host name is tried first and the dotted text only as a fallback. Resolve below uses the
    // opposite order.
    if (!m_hostName.empty())
        found = Sockets().ResolveName(m_hostName, address);
    if (!found)
        found = platform::ParseDottedIpv4(m_ipText, address);
    if (!found)
        return false;
    // m_peerAddress is only overwritten once an address is found, so a failed lookup keeps the
    // previous one.
    m_peerAddress = sockaddr_in{};
    m_peerAddress.sin_family = AF_INET;
    m_peerAddress.sin_addr = address;
    m_peerAddress.sin_port = htons(static_cast<uint16_t>(m_port));
    return true;
}

int CNetSocket::Connect(int wakeFd)
{
    if (!FindPeerAddress()) {
        // errno 0 tells the caller that no address was found, as opposed to a socket error.
        errno = 0;
        return kNoAddress;
    }
    // The old connection is closed only after the address resolves, so a failed lookup leaves it
    // in place.
    CloseDescriptor(m_socket);
    int fd = Sockets().Socket(SOCK_STREAM);
    if (fd < 0)
        return kNoSocket;
    int reason = 0;
    // ConnectWithin puts the failure cause in reason; it is written back to errno after
    // CloseDescriptor, whose shutdown and close may change errno.
    if (platform::ConnectWithin(fd, m_peerAddress, m_connectTimeoutMs, wakeFd, &reason) != Status::Ok) {
        CloseDescriptor(fd);
        errno = reason; // the closing may have set another
        return kNoSocket;
    }
    m_socket = fd;
    m_datagram = false;
    m_hasPeer = true;
    // true: a peer that must read also gets the user time-out, so unread data ends the connection.
    KeepAlive(fd, true);
    sockaddr_in local{};
    const bool known = Sockets().LocalAddress(fd, local) == 0;
    m_localPort = known ? ntohs(local.sin_port) : 0;
    m_localAddress = known ? local.sin_addr.s_addr : 0;
    return kOk;
}

int CNetSocket::SetupUdpPeer()
{
    // The socket is opened before the lookup; on a failed lookup it is closed again, leaving
    // m_socket at -1.
    if (OpenDatagram() < 0)
        return kNoSocket;
    m_hasPeer = FindPeerAddress();
    if (!m_hasPeer) {
        CloseDescriptor(m_socket);
        errno = 0;
        return kNoAddress;
    }
    return kOk;
}

int CNetSocket::WaitReadable(int timeoutMs, int wakeFd)
{
    // -2 without a socket, so the caller treats it as a failed wait, not a timeout.
    if (m_socket < 0)
        return -2;
    switch (Sockets().WaitReadable(m_socket, wakeFd, timeoutMs)) {
    case Status::Ok:
        return 0;
    case Status::TimedOut:
    case Status::Stopped:
        return -1;
    default:
        return -2; // the wait failed
    }
}

int CNetSocket::Receive(uint8_t* buffer, std::size_t size)
{
    // A zero size also returns 0, which reads like an orderly close; callers must pass size
    // greater than 0.
    if (m_socket < 0 || size == 0)
        return 0;
    errno = 0; // stays 0 for an orderly close: the system sets it only for a failure
    std::size_t received = 0;
    switch (platform::ReceiveSome(m_socket, buffer, size, received, m_datagram)) {
    case Status::Ok:
        // A received count above INT_MAX would not fit the int result. Buffers are expected to
        // stay below that.
        return static_cast<int>(received);
    case Status::WouldBlock:
        return kNothingYet;
    default:
        return 0;
    }
}

int CNetSocket::Send(const uint8_t* bytes, int n, int wakeFd)
{
    if (n < 1)
        return 0;
    if (m_socket < 0)
        return -1;
    // nullptr sends on the connected stream. The result is 0 only when every byte went out before
    // m_sendTimeoutMs, not a byte count.
    const auto status = platform::SendAll(m_socket, bytes, static_cast<std::size_t>(n), nullptr,
                                          m_sendTimeoutMs, wakeFd);
    return status == Status::Ok ? 0 : -1;
}

int CNetSocket::SendTo(const uint8_t* bytes, int n, int wakeFd)
{
    if (n < 1)
        return 0;
    if (m_socket < 0 || !m_hasPeer)
        return -1;
    // Same path as Send, but with the stored peer address, so the n bytes go out as one datagram.
    const auto status = platform::SendAll(m_socket, bytes, static_cast<std::size_t>(n), &m_peerAddress,
                                          m_sendTimeoutMs, wakeFd);
    return status == Status::Ok ? 0 : -1;
}

int CNetSocket::WaitReadableOrWritable(bool watchWritable, int timeoutMs, int wakeFd)
{
    if (m_socket < 0)
        return -2;
    platform::Readiness ready;
    switch (Sockets().WaitReadableOrWritable(m_socket, watchWritable, wakeFd, timeoutMs, ready)) {
    case Status::Ok:
        // Both bits can be set at once; for example readable and writable together give 3.
        return (ready.readable ? kReadable : 0) | (ready.writable ? kWritable : 0);
    case Status::TimedOut:
    case Status::Stopped:
        return -1;
    default:
        return -2;
    }
}

int CNetSocket::SendSome(const uint8_t* bytes, std::size_t n)
{
    if (m_socket < 0)
        return -1;
    std::size_t sent = 0;
    switch (platform::SendSome(m_socket, bytes, n, sent)) {
    case Status::Ok:
        return static_cast<int>(sent);
    case Status::WouldBlock:
        // kNothingYet (-2) means the send buffer is full. The caller waits for kWritable and then
        // retries.
        return kNothingYet;
    default:
        return -1;
    }
}

void CNetSocket::Close()
{
    CloseDescriptor(m_socket);
    CloseDescriptor(m_listenSocket);
    // m_peerText keeps the last client's address after Close; only the next Accept replaces it.
    m_hasPeer = false;
    m_boundPort = 0;
}

void CNetSocket::CloseClient()
{
    CloseDescriptor(m_socket);
    m_hasPeer = false;
}

void CNetSocket::ShutdownClient()
{
    // The descriptor stays open and m_socket keeps its value, so HasClient is still true until
    // CloseClient.
    if (m_socket >= 0)
        Sockets().Shutdown(m_socket);
}


bool CNetSocket::Resolve(const std::string& text, in_addr& address)
{
    // Dotted text is tried first, so a numeric address is never sent to the name resolver.
    return platform::ParseDottedIpv4(text, address) || Sockets().ResolveName(text, address);
}
