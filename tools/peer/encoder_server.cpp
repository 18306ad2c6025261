/*
 * Runs the simulated encoders on one EventLoop. Open gives each encoder either a TCP listener, or
 * a bound UDP socket or pty master that becomes a stream at once; accepted TCP connections become
 * streams as they arrive. Each stream owns an EncoderSession and an Outbox and is kept by id in
 * m_streams. Epoll tags carry the kind in the top byte and the encoder index or stream id below.
 * Readable bytes go through Handle, which writes immediate replies, schedules delayed ones with
 * Later and then emits records; timer callbacks look a stream up by id, so a closed stream is
 * skipped.
 */
#include "tools/peer/encoder_server.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>


namespace peer {

namespace {
constexpr uint64_t kTagListener = TagKind(1);
constexpr uint64_t kTagStream = TagKind(2);
// One read or datagram takes at most 64 KiB; recvfrom cuts a larger datagram short.
constexpr std::size_t kReadChunk = 65536;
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
    Outbox out;
    // This is the UDP sender last heard from, and replies and unsolicited frames go to it. Nothing
    // is sent before the first datagram sets udpPeerKnown.
    sockaddr_in udpPeer{};
    bool udpPeerKnown = false;
};

EncoderServer::EncoderServer(std::vector<EncoderSpec> specs, RecordSink& sink)
    : m_specs(std::move(specs)), m_sink(sink)
{
}

EncoderServer::~EncoderServer() = default;

bool EncoderServer::Open(std::string& error)
{
    if (!m_loop.Open(error))
        return false;
    // Both vectors are sized up front so index i always addresses encoder i; slots stay empty for
    // transports that do not use them.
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
            // The listener's tag carries the encoder index, which OnEvent recovers by masking off
            // the kind.
            m_loop.Watch(m_listeners[i].get(), kTagListener | i, EPOLLIN);
            break;
        case Transport::Udp: {
            Fd fd = BindUdp(ep.port, why);
            if (!fd) {
                error = "encoder " + std::to_string(i) + ": " + why;
                return false;
            }
            // A UDP encoder has no accept step: the bound socket is itself the stream, with no
            // peer text.
            AddStream(static_cast<int>(i), Transport::Udp, std::move(fd), {});
            break;
        }
        case Transport::Pty: {
            Fd master;
            // The slave end is kept open in m_ptySlaves for the server's lifetime, holding the pty
            // up while no client has it open.
            if (!OpenPty(master, m_ptySlaves[i], ep.path, why)) {
                error = "encoder " + std::to_string(i) + ": " + why;
                return false;
            }
            AddStream(static_cast<int>(i), Transport::Pty, std::move(master), {});
            break;
        }
        }
        // Endpoints are pushed only after success, so on failure the list holds just the encoders
        // opened before it.
        m_endpoints.push_back(ep);
    }
    return true;
}

uint64_t EncoderServer::AddStream(int encoder, Transport transport, Fd fd, const std::string& peerText)
{
    // Ids start at 1 and are never reused, so a timer holding a closed stream's id cannot reach a
    // newer stream.
    uint64_t id = m_nextStream++;
    // The raw descriptor is read before fd is moved into the Stream.
    int raw = fd.get();
    const EncoderOptions& options = m_specs[static_cast<std::size_t>(encoder)].options;
    m_streams[id] = std::make_unique<Stream>(id, encoder, transport, std::move(fd), options);
    m_loop.Watch(raw, kTagStream | id, EPOLLIN);
    if (transport == Transport::Tcp)
        Emit(EventRecord(encoder, "connect", "peer=" + peerText));
    // Starts the periodic unsolicited frames; Unsolicited reschedules itself until the stream is
    // gone.
    if (options.unsolicitedMs > 0)
        Unsolicited(id, options.unsolicitedMs);
    return id;
}

void EncoderServer::OnAccept(int encoder)
{
    // Accepts until Accept yields an empty Fd, so one wake-up takes every waiting connection.
    for (;;) {
        sockaddr_in peer{};
        Fd fd = Accept(m_listeners[static_cast<std::size_t>(encoder)].get(), peer);
        if (!fd)
            return; // EAGAIN: all taken; anything else: try again at the next wake-up
        const std::string peerText = AddressText(peer);
        AddStream(encoder, Transport::Tcp, std::move(fd), peerText);
    }
}

void EncoderServer::Handle(Stream& stream, const uint8_t* bytes, std::size_t count, bool datagram)
{
    int64_t now = RealtimeUs();
    std::vector<Record> records;
    std::vector<Reply> replies;
    stream.session.OnBytes(bytes, count, now, records, replies);
    // A datagram is whole in itself: OnEnd records whatever the cutter still holds, so it is not
    // joined with the next datagram.
    if (datagram)
        stream.session.OnEnd(now, records);
    // The answers go out before anything is recorded: the record sink may be
    // a test thread's (a lock it holds while it reads the records), and an
    // answer it held up past the sender's wait would make the sender renew
    // its connection. The records keep their order all the same.
    std::vector<Record> sent;
    bool failed = false;
    for (Reply& reply : replies) {
        if (failed)
            break; // the connection is gone: its answers die with it
        // Immediate replies are written in order, and delayed ones are queued on the loop by
        // stream id.
        if (reply.delayMs <= 0)
            failed = !Put(stream, reply.bytes, sent);
        else
            Later(stream.id, reply.delayMs, std::move(reply.bytes));
    }
    for (const Record& r : records)
        Emit(r);
    for (const Record& r : sent)
        Emit(r);
    // The close comes only after all records, so the close record follows the records of the bytes
    // that led to it.
    if (failed)
        CloseStream(stream.id, "error");
}

void EncoderServer::OnReadable(Stream& stream)
{
    uint64_t id = stream.id;
    // One buffer per thread is reused across all streams; Handle consumes the bytes before the
    // next read.
    static thread_local std::vector<uint8_t> buffer(kReadChunk);
    if (stream.transport == Transport::Udp) {
        // The loop is left only through the return on a failed recvfrom, so a UDP stream never
        // reaches the read below.
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(stream.fd.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                 &length);
            if (n < 0)
                return;
            // Every datagram, even an empty one, updates the peer that replies go to.
            stream.udpPeer = from;
            stream.udpPeerKnown = true;
            if (n > 0) // an empty datagram carries nothing
                Handle(stream, buffer.data(), static_cast<std::size_t>(n), true);
        }
    }
    ssize_t n = ::read(stream.fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
        Handle(stream, buffer.data(), static_cast<std::size_t>(n), false);
        // Handle may already have closed the stream on a failed write, so the map is checked
        // before the stream is touched again. Only TCP streams close on closeAfter.
        if (m_streams.count(id) && stream.session.WantsClose() && stream.transport == Transport::Tcp)
            CloseStream(id, "close-after");
        return;
    }
    // Nothing to read yet, or the read was interrupted: the stream stays watched for the next
    // readiness.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (stream.transport == Transport::Pty) {
        // EIO while no one holds the slave cannot happen (we keep it open);
        // stop watching rather than spin on a broken pty.
        m_loop.Forget(stream.fd.get());
        return;
    }
    // On end of stream (0) or a read error, whatever the cutter holds is recorded before the close
    // record.
    std::vector<Record> records;
    stream.session.OnEnd(RealtimeUs(), records);
    for (const Record& r : records)
        Emit(r);
    CloseStream(id, n == 0 ? "peer" : "error");
}

void EncoderServer::OnWritable(Stream& stream)
{
    // Drain goes back to read-only watching once the backlog is out; a write failure closes the
    // stream.
    if (!m_loop.Drain(stream.out, stream.fd.get(), kTagStream | stream.id))
        CloseStream(stream.id, "error");
}

void EncoderServer::Send(Stream& stream, const Bytes& bytes)
{
    std::vector<Record> sent;
    const bool ok = Put(stream, bytes, sent);
    for (const Record& r : sent)
        Emit(r);
    if (!ok)
        CloseStream(stream.id, "error");
}

bool EncoderServer::Put(Stream& stream, const Bytes& bytes, std::vector<Record>& sent)
{
    // Every write leaves one "sent" record carrying the bytes, with verdict "dropped" when the
    // backlog has no room.
    Record r = EventRecord(stream.encoder, "sent");
    r.bytes = bytes;
    if (stream.transport == Transport::Udp) {
        // Before any datagram has arrived there is no one to send to: nothing is sent or recorded,
        // and returning true keeps the stream.
        if (stream.udpPeerKnown) {
            sendto(stream.fd.get(), bytes.data(), bytes.size(), MSG_DONTWAIT,
                   reinterpret_cast<sockaddr*>(&stream.udpPeer), sizeof stream.udpPeer);
            sent.push_back(std::move(r));
        }
        return true;
    }
    // Nobody reads (a pty no one has open): keep a bounded backlog only.
    if (!stream.out.Fits(bytes.size())) {
        r.verdict = "dropped";
        sent.push_back(std::move(r));
        return true;
    }
    const bool ok = m_loop.Send(stream.out, stream.fd.get(), kTagStream | stream.id, bytes);
    sent.push_back(std::move(r));
    // Only a failed TCP write asks for the close; a failure on a pty is still recorded as sent,
    // and the stream is kept.
    return ok || stream.transport != Transport::Tcp;
}

void EncoderServer::CloseStream(uint64_t id, const char* reason)
{
    // TakeStream gives empty for an id already gone, so closing the same stream twice records only
    // one close.
    if (const auto s = TakeStream(m_streams, m_loop, id))
        Emit(EventRecord(s->encoder, "close", std::string("reason=") + reason));
}

void EncoderServer::Later(uint64_t stream, int delayMs, Bytes bytes)
{
    // The lambda holds the stream id rather than a reference, since the stream may be closed
    // before the delay runs out.
    m_loop.After(delayMs, [this, stream, bytes = std::move(bytes)] {
        if (auto it = m_streams.find(stream); it != m_streams.end())
            Send(*it->second, bytes); // else the connection is gone: the answer dies with it
    });
}

void EncoderServer::Unsolicited(uint64_t stream, int everyMs)
{
    m_loop.After(everyMs, [this, stream, everyMs] {
        auto it = m_streams.find(stream);
        if (it == m_streams.end())
            return;
        Stream& s = *it->second;
        // A UDP stream sends nothing until it knows a peer, but its timer keeps running.
        if (s.transport != Transport::Udp || s.udpPeerKnown)
            Send(s, s.session.Unsolicited());
        // Send may have closed the stream, which ends the chain.
        if (m_streams.count(stream))
            Unsolicited(stream, everyMs);
    });
}

void EncoderServer::OnEvent(uint64_t tag, uint32_t events)
{
    // Listener tags carry an encoder index; every other tag this server watches carries a stream
    // id.
    if ((tag & kTagKindMask) == kTagListener)
        OnAccept(static_cast<int>(tag & ~kTagKindMask));
    else
        OnStreamEvent(m_streams, tag & ~kTagKindMask, events, [this](Stream& s) { OnWritable(s); },
                      [this](Stream& s) { OnReadable(s); });
}

int EncoderServer::Run(int stopFd, std::string& error)
{
    EventLoop::Handlers handlers;
    handlers.event = [this](uint64_t tag, uint32_t events) { OnEvent(tag, events); };
    handlers.idle = [this] { m_sink.Flush(); };
    // Passes -1 because this server takes no control lines.
    return m_loop.Run(stopFd, -1, handlers, error);
}

} // namespace peer
