#include "tools/peer/encoder_server.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace peer {

namespace {
constexpr uint64_t kTagListener = 1ull << 56;
constexpr uint64_t kTagStream = 2ull << 56;
constexpr uint64_t kTagStop = 3ull << 56;
constexpr uint64_t kTagTimer = 4ull << 56;
constexpr uint64_t kTagMask = 0xFFull << 56;
constexpr std::size_t kReadChunk = 65536;
constexpr std::size_t kMaxPending = 1 << 20;
} // namespace

const char* TransportName(Transport transport)
{
    switch (transport) {
    case Transport::Tcp: return "tcp";
    case Transport::Udp: return "udp";
    case Transport::Pty: return "pty";
    }
    return "?";
}

std::string EndpointText(const Endpoint& e)
{
    if (e.transport == Transport::Pty)
        return std::string("pty ") + e.path;
    return std::string(TransportName(e.transport)) + " 127.0.0.1 " + std::to_string(e.port);
}

struct EncoderServer::Stream {
    Stream(uint64_t streamId, int encoderIndex, Transport kind, Fd descriptor, const EncoderOptions& options)
        : id(streamId), encoder(encoderIndex), transport(kind), fd(std::move(descriptor)),
          session(encoderIndex, options)
    {
    }
    uint64_t id;
    int encoder;
    Transport transport;
    Fd fd;
    EncoderSession session;
    Bytes pending;            // bytes not yet taken by the descriptor
    sockaddr_in udpPeer{};
    bool udpPeerKnown = false;
};

EncoderServer::EncoderServer(std::vector<EncoderSpec> specs, RecordSink& sink)
    : m_specs(std::move(specs)), m_sink(sink)
{
}

EncoderServer::~EncoderServer() = default;

void EncoderServer::Watch(int fd, uint64_t tag, uint32_t events, bool modify)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    epoll_ctl(m_epoll.get(), modify ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
}

bool EncoderServer::Open(std::string& error)
{
    m_epoll = Fd(epoll_create1(EPOLL_CLOEXEC));
    m_timerFd = Fd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!m_epoll || !m_timerFd) {
        error = std::string("epoll/timerfd: ") + std::strerror(errno);
        return false;
    }
    Watch(m_timerFd.get(), kTagTimer, EPOLLIN, false);
    m_listeners.resize(m_specs.size());
    m_ptySlaves.resize(m_specs.size());
    for (std::size_t i = 0; i < m_specs.size(); ++i) {
        const EncoderSpec& spec = m_specs[i];
        Endpoint ep;
        ep.index = static_cast<int>(i);
        ep.transport = spec.transport;
        ep.port = spec.port;
        std::string why;
        switch (spec.transport) {
        case Transport::Tcp:
            m_listeners[i] = ListenTcp(ep.port, why);
            if (!m_listeners[i]) {
                error = "encoder " + std::to_string(i) + ": " + why;
                return false;
            }
            Watch(m_listeners[i].get(), kTagListener | i, EPOLLIN, false);
            break;
        case Transport::Udp: {
            Fd fd = BindUdp(ep.port, why);
            if (!fd) {
                error = "encoder " + std::to_string(i) + ": " + why;
                return false;
            }
            AddStream(static_cast<int>(i), Transport::Udp, std::move(fd), {});
            break;
        }
        case Transport::Pty: {
            Fd master;
            if (!OpenPty(master, m_ptySlaves[i], ep.path, why)) {
                error = "encoder " + std::to_string(i) + ": " + why;
                return false;
            }
            AddStream(static_cast<int>(i), Transport::Pty, std::move(master), {});
            break;
        }
        }
        m_endpoints.push_back(ep);
    }
    return true;
}

uint64_t EncoderServer::AddStream(int encoder, Transport transport, Fd fd, const std::string& peerText)
{
    uint64_t id = m_nextStream++;
    int raw = fd.get();
    const EncoderOptions& options = m_specs[static_cast<std::size_t>(encoder)].options;
    m_streams[id] = std::make_unique<Stream>(id, encoder, transport, std::move(fd), options);
    Watch(raw, kTagStream | id, EPOLLIN, false);
    if (transport == Transport::Tcp) {
        Record r;
        r.index = encoder;
        r.timeUs = RealtimeUs();
        r.kind = "connect";
        r.extra = "peer=" + peerText;
        Emit(r);
    }
    if (options.unsolicitedMs > 0)
        Schedule(id, options.unsolicitedMs, true, {});
    return id;
}

void EncoderServer::OnAccept(int encoder)
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = accept4(m_listeners[static_cast<std::size_t>(encoder)].get(), reinterpret_cast<sockaddr*>(&peer),
                         &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // EAGAIN: all taken; anything else: try again at the next wake-up
        SetNoDelay(fd);
        AddStream(encoder, Transport::Tcp, Fd(fd), AddressText(peer));
    }
}

void EncoderServer::Handle(Stream& stream, const uint8_t* bytes, std::size_t count, bool datagram)
{
    int64_t now = RealtimeUs();
    std::vector<Record> records;
    std::vector<Reply> replies;
    stream.session.OnBytes(bytes, count, now, records, replies);
    if (datagram)
        stream.session.OnEnd(now, records);
    for (const Record& r : records)
        Emit(r);
    uint64_t id = stream.id;
    for (Reply& reply : replies) {
        if (!m_streams.count(id))
            return; // a failed send closed it
        if (reply.delayMs <= 0)
            Send(stream, reply.bytes);
        else
            Schedule(id, reply.delayMs, false, std::move(reply.bytes));
    }
}

void EncoderServer::OnReadable(Stream& stream)
{
    uint64_t id = stream.id;
    static thread_local std::vector<uint8_t> buffer(kReadChunk);
    if (stream.transport == Transport::Udp) {
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(stream.fd.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                 &length);
            if (n < 0)
                return;
            stream.udpPeer = from;
            stream.udpPeerKnown = true;
            if (n > 0) // an empty datagram carries nothing
                Handle(stream, buffer.data(), static_cast<std::size_t>(n), true);
        }
    }
    ssize_t n = ::read(stream.fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
        Handle(stream, buffer.data(), static_cast<std::size_t>(n), false);
        if (m_streams.count(id) && stream.session.WantsClose() && stream.transport == Transport::Tcp)
            CloseStream(id, "close-after");
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (stream.transport == Transport::Pty) {
        // EIO while no one holds the slave cannot happen (we keep it open);
        // stop watching rather than spin on a broken pty.
        epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, stream.fd.get(), nullptr);
        return;
    }
    std::vector<Record> records;
    stream.session.OnEnd(RealtimeUs(), records);
    for (const Record& r : records)
        Emit(r);
    CloseStream(id, n == 0 ? "peer" : "error");
}

void EncoderServer::OnWritable(Stream& stream)
{
    if (stream.pending.empty())
        return;
    long n = WriteSome(stream.fd.get(), stream.pending.data(), stream.pending.size());
    if (n < 0) {
        CloseStream(stream.id, "error");
        return;
    }
    stream.pending.erase(stream.pending.begin(), stream.pending.begin() + n);
    if (stream.pending.empty())
        Watch(stream.fd.get(), kTagStream | stream.id, EPOLLIN, true);
}

void EncoderServer::Send(Stream& stream, const Bytes& bytes)
{
    Record r;
    r.index = stream.encoder;
    r.timeUs = RealtimeUs();
    r.kind = "sent";
    r.bytes = bytes;
    if (stream.transport == Transport::Udp) {
        if (!stream.udpPeerKnown)
            return;
        sendto(stream.fd.get(), bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&stream.udpPeer),
               sizeof stream.udpPeer);
        Emit(r);
        return;
    }
    if (!stream.pending.empty()) {
        // Nobody reads (a pty no one has open): keep a bounded backlog only.
        if (stream.pending.size() + bytes.size() > kMaxPending) {
            r.verdict = "dropped";
            Emit(r);
            return;
        }
        Emit(r);
        stream.pending.insert(stream.pending.end(), bytes.begin(), bytes.end());
        return;
    }
    Emit(r);
    long n = WriteSome(stream.fd.get(), bytes.data(), bytes.size());
    uint64_t id = stream.id;
    if (n < 0) {
        if (stream.transport == Transport::Tcp)
            CloseStream(id, "error");
        return;
    }
    if (static_cast<std::size_t>(n) < bytes.size()) {
        stream.pending.assign(bytes.begin() + n, bytes.end());
        Watch(stream.fd.get(), kTagStream | id, EPOLLIN | EPOLLOUT, true);
    }
}

void EncoderServer::CloseStream(uint64_t id, const char* reason)
{
    auto it = m_streams.find(id);
    if (it == m_streams.end())
        return;
    Stream& s = *it->second;
    epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, s.fd.get(), nullptr);
    Record r;
    r.index = s.encoder;
    r.timeUs = RealtimeUs();
    r.kind = "close";
    r.extra = std::string("reason=") + reason;
    Emit(r);
    m_streams.erase(it);
}

void EncoderServer::Schedule(uint64_t stream, int delayMs, bool unsolicited, Bytes bytes)
{
    m_timers.push(Timer{MonotonicUs() + int64_t{delayMs} * 1000, m_timerOrder++, stream, unsolicited, std::move(bytes)});
}

void EncoderServer::RunDueTimers()
{
    int64_t now = MonotonicUs();
    while (!m_timers.empty() && m_timers.top().dueUs <= now) {
        Timer t = m_timers.top();
        m_timers.pop();
        auto it = m_streams.find(t.stream);
        if (it == m_streams.end())
            continue; // connection gone: the answer dies with it
        Stream& s = *it->second;
        if (t.unsolicited) {
            if (s.transport != Transport::Udp || s.udpPeerKnown)
                Send(s, s.session.Unsolicited());
            if (m_streams.count(t.stream))
                Schedule(t.stream, m_specs[static_cast<std::size_t>(s.encoder)].options.unsolicitedMs, true, {});
        } else {
            Send(s, t.bytes);
        }
    }
}

void EncoderServer::ArmTimer()
{
    int64_t due = m_timers.empty() ? 0 : m_timers.top().dueUs;
    if (due == m_armedUs)
        return;
    itimerspec spec{};
    if (due > 0) {
        spec.it_value.tv_sec = due / 1000000;
        spec.it_value.tv_nsec = due % 1000000 * 1000;
    }
    timerfd_settime(m_timerFd.get(), TFD_TIMER_ABSTIME, &spec, nullptr);
    m_armedUs = due;
}

int EncoderServer::Run(int stopFd, std::string& error)
{
    Watch(stopFd, kTagStop, EPOLLIN, false);
    std::vector<epoll_event> events(256);
    bool stop = false;
    while (!stop) {
        ArmTimer();
        m_sink.Flush();
        int n = epoll_wait(m_epoll.get(), events.data(), static_cast<int>(events.size()), -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = std::string("epoll_wait: ") + std::strerror(errno);
            epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, stopFd, nullptr);
            return -1;
        }
        for (int i = 0; i < n; ++i) {
            uint64_t tag = events[i].data.u64;
            uint64_t value = tag & ~kTagMask;
            switch (tag & kTagMask) {
            case kTagStop:
                stop = true;
                break;
            case kTagTimer: {
                uint64_t expirations;
                if (::read(m_timerFd.get(), &expirations, sizeof expirations) < 0) {
                    // nothing: EAGAIN after a re-arm
                }
                m_armedUs = -1;
                break;
            }
            case kTagListener:
                OnAccept(static_cast<int>(value));
                break;
            case kTagStream: {
                auto it = m_streams.find(value);
                if (it == m_streams.end())
                    break; // closed earlier in this batch
                Stream& s = *it->second;
                if (events[i].events & EPOLLOUT)
                    OnWritable(s);
                if (m_streams.count(value) && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                    OnReadable(s);
                break;
            }
            }
        }
        RunDueTimers();
    }
    m_sink.Flush();
    epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, stopFd, nullptr);
    return 0;
}

} // namespace peer
