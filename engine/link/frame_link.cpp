#include "engine/link/frame_link.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <utility>

#include "engine/link/peer_watch.h"
#include "engine/link/sio.h"
#include "engine/link/tcp_io.h"
#include "engine/util/text_format.h"
#include "platform/dir_watch.h"
#include "platform/socket_ops.h"

namespace {

// "what: reason", or what alone when no reason is known.
std::string WithReason(std::string what, const std::string& reason)
{
    if (!reason.empty())
        what += ": " + reason;
    return what;
}

bool IsSignalled(int fd)
{
    return fd >= 0 && platform::WaitReadable(fd, -1, 0) == platform::Status::Ok;
}

// What the network links share: a CTCP_IO that lists the frames, cut in its
// receive thread (a UDP receiver, UECP framing), which signals the news wake,
// or on the owner's thread (TCP).
class NetFrameLink : public IFrameLink {
public:
    explicit NetFrameLink(const FrameLinkOptions& options)
        : m_stopFd(options.stopFd), m_ownNews(options.newsWake ? nullptr : std::make_unique<platform::WakeFd>()),
          m_news(options.newsWake ? options.newsWake : m_ownNews.get())
    {
        m_tcp.SetFrameWake(m_news);
        m_tcp.SetThreadName(options.threadName);
    }

    bool Close() override
    {
        m_tcp.Disconnect();
        m_tcp.FlushFrames();
        return true;
    }

    int Send(const uint8_t* bytes, int n) override { return m_tcp.Send(bytes, n, false); }

    int ReadFrame(std::span<uint8_t> buffer, int& n, FrameWait wait) override
    {
        const int result = m_tcp.TakeFrame(buffer, n, wait == FrameWait::Answer ? CTCP_IO::kPopWaitMs : 0);
        if (result == -1)
            ++m_lostOnTaking;
        return result == 0 ? kFrame : result == -1 ? kFrameLost : kNoFrame;
    }

    void Wait(int timeoutMs, int wakeFd, bool) override
    {
        if (m_tcp.OwnerReceives()) {
            // No receive thread: bytes from the peer end the wait, and are read.
            if (m_tcp.GetFrameCount() != 0)
                return;
            if (m_tcp.IsReceiving())
                m_tcp.ReceiveNow(timeoutMs, wakeFd);
            else
                platform::WaitReadable(wakeFd, -1, timeoutMs);
            return;
        }
        // The receive thread signals m_news while the owner sleeps here (or
        // for a drop or the end); consume it, the caller looks again. A
        // caller that shares m_news clears it itself.
        const bool listed = m_tcp.BeginNewsWait();
        const bool shared = wakeFd == m_news->fd();
        const platform::Status woken =
            platform::WaitReadable(m_news->fd(), shared ? -1 : wakeFd, listed ? 0 : timeoutMs);
        m_tcp.EndNewsWait();
        if (!shared && woken != platform::Status::TimedOut)
            m_news->Clear();
    }

    int Pending() override { return m_tcp.GetFrameCount(); }
    bool PeerGone() const override
    {
        // Read on the owner's thread: what the peer sent before it closed is
        // listed first, and the close is seen without waiting.
        if (m_tcp.OwnerReceives() && m_tcp.IsReceiving())
            m_tcp.ReceiveNow(0, -1);
        return !m_tcp.IsReceiving();
    }
    bool PeerSeenGone() const override { return !m_tcp.IsReceiving(); }
    std::string EndReason() const override
    {
        const int error = m_tcp.IsReceiving() ? 0 : m_tcp.EndError();
        return error == 0 ? std::string() : platform::ErrorText(error);
    }
    bool IsTwoWay() const override { return true; }
    bool TakesShortFrames() const override { return true; }
    std::size_t DroppedFrames() const override { return m_tcp.GetDroppedCount() + m_lostOnTaking.load(); }
    void Cancel() override { m_tcp.Cancel(); }
    std::string PeerAddress() const override { return m_tcp.GetPeerAddress(); }
    int LocalPort() const override { return m_tcp.Socket().GetBoundPort(); }
    int OpenError() const override { return m_openError; }
    std::string FailedOpenText(const FrameLinkEndpoint& where) const override
    {
        return WithReason(FormatText("listen on port %d", where.port), OpenFailure());
    }

protected:
    // The failed open of a link that goes to a peer: a host that is no
    // dotted address (only those are taken) is the reason when the system
    // gave none.
    std::string ConnectFailureText(const FrameLinkEndpoint& where) const
    {
        in_addr address{};
        std::string reason = OpenFailure();
        if (reason.empty() && !platform::ParseDottedIpv4(where.host, address))
            reason = "the host is not a dotted IPv4 address";
        return WithReason(FormatText("connect to %s:%d", where.host.c_str(), where.port), reason);
    }

    // Listens on port (UDP: binds); false, with the reason kept, when it cannot.
    bool ListenOn(int port, bool udp)
    {
        if (m_tcp.Listen(port, udp) == 0)
            return true;
        m_openError = errno;
        return false;
    }

    const int m_stopFd;
    // Both outlive m_tcp, whose receive thread signals m_news.
    const std::unique_ptr<platform::WakeFd> m_ownNews;
    platform::WakeFd* const m_news;
    mutable CTCP_IO m_tcp; // PeerGone reads a link without a receive thread
    std::atomic<std::size_t> m_lostOnTaking{0};
    int m_openError = 0; // owner's thread
};

// An output's encoder over TCP. Only the owner takes the encoder's answers,
// so it reads the socket itself: no receive thread hands them over.
class TcpClientLink : public NetFrameLink {
public:
    using NetFrameLink::NetFrameLink;
    FrameLinkKind Kind() const override { return FrameLinkKind::TcpClient; }
    int Open(const FrameLinkEndpoint& where, const FrameLinkEvents&) override
    {
        if (m_tcp.Connect("", where.host, where.port, false, false) != 0) {
            m_openError = errno;
            return kOpenFailed;
        }
        if (!m_tcp.IsReceiving())
            m_tcp.StartOwnerReceive(); // a fresh connection, not the one kept
        return kOpened;
    }
    std::string FailedOpenText(const FrameLinkEndpoint& where) const override { return ConnectFailureText(where); }
};

// An input's studio over TCP: one client at a time, read by the input's
// worker itself (no receive thread hands the frames over).
class TcpServerLink : public NetFrameLink {
public:
    explicit TcpServerLink(const FrameLinkOptions& options)
        : NetFrameLink(options), m_dxa(options.dxaFraming),
          m_refused(options.dxaFraming ? kDxaStreamFraming : kUecpStreamFraming)
    {
    }
    FrameLinkKind Kind() const override { return FrameLinkKind::TcpServer; }
    int Open(const FrameLinkEndpoint& where, const FrameLinkEvents& events) override
    {
        // After a reset the port still listens: a client that connected
        // meanwhile is the one taken now.
        if (!m_tcp.Socket().IsListening() || m_tcp.Socket().HasClient()) {
            if (!ListenOn(where.port, false))
                return kOpenFailed;
        }
        m_portUnwatched = false;
        m_clientLeaving = false;
        if (events.listening)
            events.listening();
        int accepted = CNetSocket::kNoClient;
        int checkMs = where.clientCheckMs;
        // The client-check wake is signalled on a stop request too.
        const int wake = where.clientCheckWake >= 0 ? where.clientCheckWake : m_stopFd;
        while (!IsSignalled(m_stopFd)) {
            // Blocks until a client or a stop comes; with a client check it
            // also wakes that often while no client comes, and when the
            // owner's check wake says the check has changed.
            accepted = m_tcp.Socket().Accept(checkMs, wake);
            if (accepted != CNetSocket::kNoClient)
                break;
            if (IsSignalled(m_stopFd))
                break;
            if (events.waitingForClient && (checkMs >= 0 || where.clientCheckWake >= 0))
                checkMs = events.waitingForClient();
        }
        if (IsSignalled(m_stopFd))
            return kOpenStopped;
        if (accepted != CNetSocket::kOk) {
            // A client whose address cannot be read is closed; PeerGone then
            // says so and the owner listens again. A client that could not be
            // accepted at all would stay in the backlog and wake every wait at
            // once: the port is opened afresh.
            if (accepted == CNetSocket::kPeerNameFailed)
                m_tcp.Socket().CloseClient();
            else
                m_tcp.Disconnect();
            return kNoPeer;
        }
        if (events.clientAccepted)
            events.clientAccepted(m_tcp.GetPeerAddress());
        m_tcp.StartOwnerReceive(m_dxa ? kDxaStreamFraming : kUecpStreamFraming);
        m_peerWatch.Begin(m_tcp.Socket().ConnectedDescriptor());
        m_peerSilent = false;
        return kOpened;
    }

    // Answers come from output threads: none of them may wait for a studio
    // that does not read.
    int Send(const uint8_t* bytes, int n) override { return m_tcp.Queue(bytes, n); }
    FrameSendQueue::Losses SendLosses() const override { return m_tcp.GetSendLosses(); }

    std::string EndReason() const override
    {
        if (m_tcp.IsReceiving())
            return {};
        if (m_peerSilent)
            return FormatText("nothing came from it, not even an acknowledgement, for %d s while data waited for it",
                              m_peerWatch.SpanMs() / 1000);
        // A studio's connection has no user time-out: only the keepalive (or
        // the system's own retransmission limit) times it out.
        const std::string reason = NetFrameLink::EndReason();
        return m_tcp.EndError() == ETIMEDOUT ? reason + " (its computer answered nothing)" : reason;
    }

    bool Reset() override
    {
        m_peerWatch.End();
        m_refused.FinishAll(m_stopFd);
        m_tcp.DisconnectClient();
        m_tcp.FlushFrames();
        return true;
    }

    bool Close() override
    {
        // Clients still waiting on the port are told and counted before it closes.
        m_peerWatch.End();
        RefuseWaitingClients(RefusedBecause::PortClosing);
        m_refused.FinishAll(m_stopFd);
        return NetFrameLink::Close();
    }

    void Wait(int timeoutMs, int wakeFd, bool) override
    {
        // The owner reads its client itself: one poll on the client socket
        // (for room too while answers wait to go out), the news wake (answers
        // first queued or dropped on other threads), the port and the refused
        // clients. While a client is served the port is watched, so that
        // another client is refused at once rather than left in the backlog,
        // where the kernel takes its frames until the port closes.
        CNetSocket& socket = m_tcp.Socket();
        if (!WatchPeer())
            return; // given up: the owner finds the peer gone
        const bool watchPort = !m_portUnwatched && !m_clientLeaving && !PeerSeenGone();
        constexpr uint32_t kNews = 1u, kPort = 2u, kClient = 4u;
        constexpr std::size_t kFirstHeld = 3;
        std::array<int, kFirstHeld + RefusedClients::kMostHeld> fds{};
        fds[0] = m_news->fd();
        fds[1] = watchPort ? socket.ListeningDescriptor() : -1;
        fds[2] = m_tcp.OwnerDescriptor();
        const uint32_t watchWritable = fds[2] >= 0 && m_tcp.OwnerWatchesWritable() ? kClient : 0u;
        const std::size_t held = m_refused.Descriptors(std::span<int>(fds).subspan(kFirstHeld));
        int wait = EarlierWait(timeoutMs, m_refused.NextDeadlineMs());
        wait = EarlierWait(wait, m_peerWatch.NextLookMs());
        const bool listed = m_tcp.GetFrameCount() != 0;
        uint32_t readable = 0;
        uint32_t writable = 0;
        platform::Sockets().WaitAnyReady(std::span<const int>(fds.data(), kFirstHeld + held), watchWritable, wakeFd,
                                         listed ? 0 : wait, readable, writable);
        if (readable & kNews)
            m_news->Clear();
        if ((readable | writable) & kClient)
            m_tcp.ServeReady((readable & kClient) != 0, (writable & kClient) != 0);
        for (std::size_t i = 0; i < held; ++i)
            if (readable & (uint32_t{1} << (i + kFirstHeld)))
                m_refused.Read(i);
        if (readable & kPort) {
            // A served client that has closed its side is leaving: the one
            // that came is served next, not refused.
            if (PeerSeenGone() || socket.PeerHasClosed())
                m_clientLeaving = true;
            else
                RefuseWaitingClients(RefusedBecause::ServingAnother);
        }
        m_refused.FinishDue();
    }

    std::vector<RefusedClient> TakeRefusedClients() override { return m_refused.TakeFinished(); }

private:
    // The shorter of two waits (-1: no limit).
    static int EarlierWait(int a, int b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); }

    // Looks at the served client's peer when a look is due (bytes went out
    // to it a while ago, or it was waited on at the last look); false when
    // it is found gone, and its connection is given up.
    bool WatchPeer()
    {
        if (m_tcp.OwnerDescriptor() < 0) {
            m_peerWatch.End();
            return true;
        }
        // While a look is due later the flag stays set, so writes meanwhile
        // do not wake the owner each.
        if ((!m_peerWatch.Looking() || m_peerWatch.LookDue()) && m_tcp.TakeWritten())
            m_peerWatch.Written();
        if (!m_peerWatch.LookDue() || m_peerWatch.Look() != CPeerWatch::Verdict::Gone)
            return true;
        m_peerSilent = true;
        m_tcp.GiveUpPeer(ETIMEDOUT);
        return false;
    }

    void RefuseWaitingClients(RefusedBecause because)
    {
        if (!m_tcp.Socket().IsListening())
            return;
        for (;;) {
            int fd = -1;
            std::string address;
            const int accepted = m_tcp.Socket().AcceptAnother(fd, address);
            if (accepted == CNetSocket::kNoClient)
                return;
            if (accepted != CNetSocket::kOk) {
                // (No descriptor left, say.) The client stays in the backlog
                // and is served next or refused when the port closes; the port
                // is not watched again before then, which would only spin.
                m_portUnwatched = true;
                return;
            }
            m_refused.Add(fd, std::move(address), because);
        }
    }

    const bool m_dxa;
    // Owner thread.
    RefusedClients m_refused;
    bool m_portUnwatched = false;
    bool m_clientLeaving = false;
    CPeerWatch m_peerWatch;
    bool m_peerSilent = false; // the watch gave the client up
};

// An input's studio over UDP: frames may span datagrams; nothing goes back.
class UdpReceiverLink : public NetFrameLink {
public:
    using NetFrameLink::NetFrameLink;
    FrameLinkKind Kind() const override { return FrameLinkKind::UdpReceiver; }
    int Open(const FrameLinkEndpoint& where, const FrameLinkEvents&) override
    {
        if (!ListenOn(where.port, true))
            return kOpenFailed;
        m_tcp.StartReceiveThread();
        return kOpened;
    }
    int Send(const uint8_t*, int) override { return -1; } // no peer to answer
    bool IsTwoWay() const override { return false; }
};

// An output's encoder over UDP: one datagram per frame, no receive side.
class UdpSenderLink : public NetFrameLink {
public:
    using NetFrameLink::NetFrameLink;
    FrameLinkKind Kind() const override { return FrameLinkKind::UdpSender; }
    int Open(const FrameLinkEndpoint& where, const FrameLinkEvents&) override
    {
        if (m_tcp.Connect("", where.host, where.port, false, true) == 0)
            return kOpened;
        m_openError = errno;
        return kOpenFailed;
    }
    std::string FailedOpenText(const FrameLinkEndpoint& where) const override { return ConnectFailureText(where); }
    int Send(const uint8_t* bytes, int n) override { return m_tcp.Send(bytes, n, true); }
    bool PeerGone() const override { return false; }
    bool PeerSeenGone() const override { return false; }
    bool IsTwoWay() const override { return false; }
};

// A serial line: CSIO, read on the owner's thread.
class SerialLink : public IFrameLink {
public:
    explicit SerialLink(const FrameLinkOptions& options)
        : m_stopFd(options.stopFd), m_closeDelayMs(options.closeDelayMs), m_dxa(options.dxaFraming)
    {
        m_sio.SetWakeFd(m_stopFd);
    }

    FrameLinkKind Kind() const override { return FrameLinkKind::Serial; }

    int Open(const FrameLinkEndpoint& where, const FrameLinkEvents&) override
    {
        m_sio.SetPortName(where.comPort);
        m_sio.SetBaud(where.baudRate);
        return m_sio.Open() == 0 ? kOpened : kOpenFailed;
    }
    std::string OpenFailure() const override { return m_sio.OpenFailure(); }
    std::string FailedOpenText(const FrameLinkEndpoint& where) const override
    {
        return WithReason("open serial port " + where.comPort, OpenFailure());
    }

    bool Close() override
    {
        if (!m_sio.IsOpen())
            return false;
        if (m_closeDelayMs > 0)
            platform::WaitReadable(m_stopFd, -1, m_closeDelayMs);
        m_sio.Close();
        return true;
    }

    int Send(const uint8_t* bytes, int n) override { return m_sio.Write(bytes, n); }

    int ReadFrame(std::span<uint8_t> buffer, int& n, FrameWait wait) override
    {
        n = 0;
        if (wait == FrameWait::None && m_sio.GetRxCount() == 0)
            return kNoFrame;
        std::array<uint8_t, kSioUecpMax> frame{};
        int length = 0;
        if ((m_dxa ? m_sio.ReadDxaFrame(frame.data(), length) : m_sio.ReadUECPFrame(frame.data(), length)) != 0) {
            if (length > 1 && m_cut.size() < kCutFramesKept)
                m_cut.emplace_back(frame.begin(), frame.begin() + length);
            return kNoFrame;
        }
        if (static_cast<std::size_t>(length) > buffer.size()) {
            ++m_lostOnTaking;
            return kFrameLost;
        }
        std::copy_n(frame.begin(), length, buffer.begin());
        n = length;
        return kFrame;
    }

    void Wait(int timeoutMs, int wakeFd, bool watchInput) override
    {
        GFComPosix* driver = m_sio.Driver();
        if (!watchInput || !m_sio.IsOpen() || !driver) {
            platform::WaitReadable(wakeFd, -1, timeoutMs);
            return;
        }
        // Bytes on the line, the caller's wake or a hang-up end the wait; a
        // hung-up line is the caller's to close (PeerGone).
        driver->SetWakeFd(wakeFd);
        driver->WaitInputOrHangUp(timeoutMs < 0 ? INT_MAX : timeoutMs);
        driver->SetWakeFd(m_stopFd);
    }

    int Pending() override { return m_sio.GetRxCount(); }
    bool PeerGone() const override { return m_sio.HungUp(); }
    bool IsTwoWay() const override { return true; }
    bool TakesShortFrames() const override { return false; }
    std::size_t DroppedFrames() const override { return m_sio.GetDroppedCount() + m_lostOnTaking; }
    std::vector<std::vector<uint8_t>> TakeCutFrames() override { return std::exchange(m_cut, {}); }
    void Cancel() override {}
    std::string PeerAddress() const override { return m_sio.PortName(); }
    int LocalPort() const override { return 0; }

private:
    const int m_stopFd;
    const int m_closeDelayMs;
    const bool m_dxa;
    CSIO m_sio;
    std::size_t m_lostOnTaking = 0;
    // Each took a second of silence: an owner that takes them after every
    // read finds one at most; the bound holds for one that does not.
    static constexpr std::size_t kCutFramesKept = 16;
    std::vector<std::vector<uint8_t>> m_cut;
};

} // namespace

std::string IFrameLink::OpenFailure() const
{
    const int error = OpenError();
    return error != 0 ? platform::ErrorText(error) : std::string();
}

std::unique_ptr<IFrameLink> MakeFrameLink(FrameLinkKind kind, const FrameLinkOptions& options)
{
    switch (kind) {
    case FrameLinkKind::TcpClient:
        return std::make_unique<TcpClientLink>(options);
    case FrameLinkKind::TcpServer:
        return std::make_unique<TcpServerLink>(options);
    case FrameLinkKind::UdpSender:
        return std::make_unique<UdpSenderLink>(options);
    case FrameLinkKind::UdpReceiver:
        return std::make_unique<UdpReceiverLink>(options);
    case FrameLinkKind::Serial:
        break;
    }
    return std::make_unique<SerialLink>(options);
}

int TakeNewDrops(const IFrameLink& link, std::size_t& seen)
{
    const std::size_t dropped = link.DroppedFrames();
    const int fresh = static_cast<int>(dropped - seen);
    seen = dropped;
    return fresh;
}

std::string LinkDropText(int dropped)
{
    return FormatText("Link dropped %d frame(s) (too long or receive list full).", dropped);
}

std::string AnswerWaitText(FrameLinkKind kind)
{
    const int ms = kind == FrameLinkKind::Serial ? kSioIdleLimitMs : CTCP_IO::kPopWaitMs;
    return ms % 1000 == 0 ? FormatText("%d s", ms / 1000) : FormatText("%d ms", ms);
}
