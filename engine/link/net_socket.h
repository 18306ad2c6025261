#pragma once
// One IPv4 endpoint: a TCP server socket with one accepted client, a TCP
// client socket or a UDP socket. Results are 0 for success and the negative
// codes given per call. System calls go through platform/socket_ops.h.
// Every TCP connection, accepted or made, has the keepalive of
// platform::kKeepAlive, so one whose peer vanished ends by itself; a made
// one (its peer must read) also has the user time-out.
//
// Concurrency: the owner's thread sets the socket up and closes it. While it
// is open, one thread may Receive/WaitReadable and others may Send/SendTo at
// the same time (CTCP_IO serialises its senders). Close must not run while
// another thread still uses the socket: CTCP_IO ends its receive thread first.
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class CNetSocket {
public:
    // Results of the calls below.
    static constexpr int kOk = 0;
    static constexpr int kNoSocket = -1;       // Listen, BindUdp, Connect (also refused / timed out)
    static constexpr int kBindFailed = -2;     // Listen, BindUdp
    static constexpr int kListenFailed = -3;   // Listen
    static constexpr int kNoAddress = -3;      // Connect, SetupUdpPeer
    static constexpr int kAcceptFailed = -4;   // Accept
    static constexpr int kPeerNameFailed = -5; // Accept
    static constexpr int kNoClient = 1;        // Accept, WaitAcceptable
    static constexpr int kNothingYet = -2;     // Receive

    // Time limits of the blocking calls (milliseconds); settable for tests.
    static constexpr int kConnectTimeoutMs = 3000;
    static constexpr int kSendTimeoutMs = 5000;

    CNetSocket() = default;
    // Closes what is still open.
    ~CNetSocket();
    CNetSocket(const CNetSocket&) = delete;
    CNetSocket& operator=(const CNetSocket&) = delete;

    // Stores the name to resolve first, the dotted address text and the port.
    void Setup(const std::string& hostName, const std::string& ipText, int port);

    // TCP socket on any local address and the port, SO_REUSEADDR, backlog 1.
    // 0, -1 no socket, -2 bind failed, -3 listen failed.
    int Listen();
    // UDP socket, held as the connected socket, bound to any address and the port. 0, -1, -2.
    int BindUdp();

    // 0 when a client waits (or the wait failed), 1 when none. Waits up to
    // timeoutMs (0 looks once) or until wakeFd is signalled.
    int WaitAcceptable(int timeoutMs = 0, int wakeFd = -1);
    // After WaitAcceptable reports a client, accepts it as the connected socket
    // and stores its dotted address as the peer text. 0, 1 no client waiting,
    // -4 accept failed (also while a client is still held), -5 peer name failed.
    int Accept(int timeoutMs = 0, int wakeFd = -1);
    // Accepts a waiting client without taking it as the connected socket (a
    // server that serves one client refuses the others): 0 with its descriptor
    // (the caller's to close) and dotted address, 1 none waiting, -4 failed.
    int AcceptAnother(int& fd, std::string& peerText);
    // The listening descriptor, for a caller that watches it beside others; -1 none.
    int ListeningDescriptor() const { return m_listenSocket; }
    // The same for the connected socket; -1 none.
    int ConnectedDescriptor() const { return m_socket; }
    // The connected peer has ended its sending side or the connection.
    bool PeerHasClosed() const;

    // Peer address: the first address of the host name when it is not empty
    // and resolves, else the IP text as a dotted address. Connects a new TCP
    // socket within the connect time limit; a signal on wakeFd gives way.
    // 0; -1 no socket, refused, timed out or stopped; -3 no address. On
    // failure errno holds the reason (0: no address, or a stop).
    int Connect(int wakeFd = -1);
    // UDP socket as the connected socket with the peer address as in Connect
    // (no bind). 0, -1, -3 (the socket is closed again); errno as in Connect.
    int SetupUdpPeer();

    // 0 readable, -1 not readable within timeoutMs (0 looks once) or woken, -2 the wait failed.
    int WaitReadable(int timeoutMs = 0, int wakeFd = -1);
    // Bytes received (> 0); 0 when the peer closed the connection or the
    // socket failed (errno then holds why; 0 for an orderly close); -2 when
    // nothing has arrived (an empty datagram included).
    int Receive(uint8_t* buffer, std::size_t size);

    // Sends all n bytes on the connected socket before the send deadline, or
    // fails: 0, -1. n below 1 sends nothing and gives 0.
    int Send(const uint8_t* bytes, int n, int wakeFd = -1);
    // The same as one datagram to the peer address (UDP). -1 without a peer.
    int SendTo(const uint8_t* bytes, int n, int wakeFd = -1);

    // For a writer that must never wait for its peer (see CTCP_IO::Queue).
    // Bits of WaitReadableOrWritable.
    static constexpr int kReadable = 1; // also hung up or in error
    static constexpr int kWritable = 2;
    // Waits until the connected socket is readable or, with watchWritable,
    // writable: the bits found (> 0); -1 not within timeoutMs (-1: no limit)
    // or woken; -2 the wait failed.
    int WaitReadableOrWritable(bool watchWritable, int timeoutMs = -1, int wakeFd = -1);
    // Sends what the connected socket takes now, at most n bytes, without
    // waiting: the bytes sent (> 0); kNothingYet when it has no room; -1 when
    // the connection failed or there is none.
    int SendSome(const uint8_t* bytes, std::size_t n);

    // Shuts down and closes the connected and the listening socket.
    void Close();
    // The same for the connected socket only.
    void CloseClient();
    // Shuts down both directions of the connected socket without closing the
    // descriptor, so a thread blocked on it wakes up and sees the end.
    void ShutdownClient();

    uint16_t GetLocalPort() const { return m_localPort; }
    // Local address of the connection Connect made (getsockname), network
    // byte order; 0 when none.
    uint32_t GetLocalAddress() const { return m_localAddress; }
    // Port the listening socket (or the bound UDP socket) has; for tests that
    // bind port 0. Noted when it binds, so any thread may ask while the
    // owner's thread opens and closes the socket.
    uint16_t GetBoundPort() const { return m_boundPort.load(); }
    // Dotted address of the accepted client; "---" until one is accepted.
    const std::string& GetPeerText() const { return m_peerText; }
    const std::string& GetIpText() const { return m_ipText; }
    int GetPort() const { return m_port; }
    bool HasClient() const { return m_socket >= 0; }
    bool IsListening() const { return m_listenSocket >= 0; }

    // Address of a dotted text or, failing that, of a host name.
    static bool Resolve(const std::string& text, in_addr& address);

    void SetConnectTimeout(int ms) { m_connectTimeoutMs = ms; }
    void SetSendTimeout(int ms) { m_sendTimeoutMs = ms; }

private:
    // A new UDP socket in place of the old one; its descriptor, or -1.
    int OpenDatagram();
    bool FindPeerAddress();
    void NoteBoundPort(int fd);

    std::string m_peerText = "---";
    std::string m_ipText;
    int m_port = 0;
    std::string m_hostName;
    int m_listenSocket = -1;
    int m_socket = -1;
    bool m_datagram = false;
    bool m_hasPeer = false;
    uint16_t m_localPort = 0;
    uint32_t m_localAddress = 0;
    std::atomic<uint16_t> m_boundPort{0};
    sockaddr_in m_peerAddress{};
    int m_connectTimeoutMs = kConnectTimeoutMs;
    int m_sendTimeoutMs = kSendTimeoutMs;
};
