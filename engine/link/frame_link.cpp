#include "engine/link/frame_link.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>

#include "engine/link/sio.h"
#include "engine/link/tcp_io.h"
#include "engine/util/text_format.h"

namespace {

bool IsSignalled(int fd)
{
    return fd >= 0 && platform::WaitReadable(fd, -1, 0) == platform::Status::Ok;
}

// The network links: a CTCP_IO whose receive thread lists the frames.
class NetFrameLink : public IFrameLink {
public:
    NetFrameLink(FrameLinkKind kind, const FrameLinkOptions& options)
        : m_kind(kind), m_stopFd(options.stopFd),
          m_ownNews(options.newsWake ? nullptr : std::make_unique<platform::WakeFd>()),
          m_news(options.newsWake ? options.newsWake : m_ownNews.get())
    {
        m_tcp.SetFrameWake(m_news);
    }

    FrameLinkKind Kind() const override { return m_kind; }

    int Open(const FrameLinkEndpoint& where, const FrameLinkEvents& events) override
    {
        switch (m_kind) {
        case FrameLinkKind::TcpClient:
            return m_tcp.Connect("", where.host, where.port, true, false) == 0 ? kOpened : kOpenFailed;
        case FrameLinkKind::UdpSender:
            return m_tcp.Connect("", where.host, where.port, false, true) == 0 ? kOpened : kOpenFailed;
        case FrameLinkKind::UdpReceiver:
            if (m_tcp.Listen(where.port, true) != 0)
                return kOpenFailed;
            m_tcp.StartReceiveThread();
            return kOpened;
        case FrameLinkKind::TcpServer:
            return OpenServer(where, events);
        case FrameLinkKind::Serial:
            break;
        }
        return kOpenFailed;
    }

    bool Close() override
    {
        m_tcp.Disconnect();
        m_tcp.FlushFrames();
        return true;
    }

    int Send(const uint8_t* bytes, int n) override
    {
        switch (m_kind) {
        case FrameLinkKind::UdpReceiver:
            return -1; // a UDP input has no peer to answer
        case FrameLinkKind::UdpSender:
            return m_tcp.Send(bytes, n, true);
        default:
            return m_tcp.Send(bytes, n, false);
        }
    }

    int ReadFrame(std::span<uint8_t> buffer, int& n, FrameWait wait) override
    {
        const int result = m_tcp.TakeFrame(buffer, n, wait == FrameWait::Answer ? CTCP_IO::kPopWaitMs : 0);
        if (result == -1)
            ++m_lostOnTaking;
        return result == 0 ? kFrame : result == -1 ? kFrameLost : kNoFrame;
    }

    void Wait(int timeoutMs, int wakeFd, bool) override
    {
        // The receive thread signals m_news; consume it, the caller looks again.
        platform::WaitReadable(m_news->fd(), wakeFd, timeoutMs);
        m_news->Clear();
    }

    int Pending() override { return m_tcp.GetFrameCount(); }
    bool PeerGone() const override { return m_kind != FrameLinkKind::UdpSender && !m_tcp.IsReceiving(); }
    bool IsTwoWay() const override
    {
        return m_kind == FrameLinkKind::TcpClient || m_kind == FrameLinkKind::TcpServer;
    }
    bool TakesShortFrames() const override { return true; }
    std::size_t DroppedFrames() const override { return m_tcp.GetDroppedCount() + m_lostOnTaking.load(); }
    void Cancel() override { m_tcp.Cancel(); }
    std::string PeerAddress() const override { return m_tcp.GetPeerAddress(); }
    int LocalPort() const override { return m_tcp.Socket().GetBoundPort(); }

private:
    int OpenServer(const FrameLinkEndpoint& where, const FrameLinkEvents& events)
    {
        if (m_tcp.Listen(where.port, false) != 0)
            return kOpenFailed;
        if (events.listening)
            events.listening();
        int accepted = CNetSocket::kNoClient;
        while (!IsSignalled(m_stopFd)) {
            // Blocks until a client or a stop comes; with a client check it
            // also wakes that often while no client comes.
            accepted = m_tcp.Socket().Accept(where.clientCheckMs, m_stopFd);
            if (accepted != CNetSocket::kNoClient)
                break;
            if (where.clientCheckMs >= 0 && events.waitingForClient)
                events.waitingForClient();
        }
        if (IsSignalled(m_stopFd))
            return kOpenStopped;
        if (accepted != CNetSocket::kOk) {
            // A client whose address cannot be read is closed; PeerGone then
            // says so and the owner listens again.
            m_tcp.Socket().CloseClient();
            return kNoPeer;
        }
        if (events.clientAccepted)
            events.clientAccepted(m_tcp.GetPeerAddress());
        m_tcp.StartReceiveThread();
        return kOpened;
    }

    const FrameLinkKind m_kind;
    const int m_stopFd;
    // Both outlive m_tcp, whose receive thread signals m_news.
    const std::unique_ptr<platform::WakeFd> m_ownNews;
    platform::WakeFd* const m_news;
    CTCP_IO m_tcp;
    std::atomic<std::size_t> m_lostOnTaking{0};
};

// A serial line: CSIO, read on the owner's thread.
class SerialFrameLink : public IFrameLink {
public:
    explicit SerialFrameLink(const FrameLinkOptions& options)
        : m_stopFd(options.stopFd), m_closeDelayMs(options.closeDelayMs)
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
        if (m_sio.ReadUECPFrame(frame.data(), length) != 0)
            return kNoFrame;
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
        // Bytes on the line or the caller's wake end the wait.
        driver->SetWakeFd(wakeFd);
        driver->WaitInput(timeoutMs < 0 ? INT_MAX : timeoutMs);
        driver->SetWakeFd(m_stopFd);
    }

    int Pending() override { return m_sio.GetRxCount(); }
    bool PeerGone() const override { return false; }
    bool IsTwoWay() const override { return true; }
    bool TakesShortFrames() const override { return false; }
    std::size_t DroppedFrames() const override { return m_sio.GetDroppedCount() + m_lostOnTaking; }
    void Cancel() override {}
    std::string PeerAddress() const override { return m_sio.PortName(); }
    int LocalPort() const override { return 0; }

private:
    const int m_stopFd;
    const int m_closeDelayMs;
    CSIO m_sio;
    std::size_t m_lostOnTaking = 0;
};

} // namespace

std::unique_ptr<IFrameLink> MakeFrameLink(FrameLinkKind kind, const FrameLinkOptions& options)
{
    if (kind == FrameLinkKind::Serial)
        return std::make_unique<SerialFrameLink>(options);
    return std::make_unique<NetFrameLink>(kind, options);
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
