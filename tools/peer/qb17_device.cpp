/*
 * Simulates QB17 devices that speak UECP over TCP. Bytes read from each accepted connection go to
 * that connection's Qb17Session, whose frame cutter splits them into cuts. Each cut becomes a
 * record, and a poll or relay command also yields replies that carry a delay. The server emits the
 * records to its sink and sends each reply at once, or later through a timer that finds the stream
 * again by its id. All connections of one device share its Qb17Device, so every connection sees
 * the contacts, relays, options and sequence counter that control lines or commands change.
 */
#include "tools/peer/qb17_device.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <charconv>
#include <cstring>

#include "tools/peer/options.h"

namespace peer {

namespace {

constexpr uint8_t kMecManufacturer = 0x2D;
constexpr uint8_t kMaker1 = 0x51;
constexpr uint8_t kMaker2 = 0x42;
constexpr uint64_t kTagListener = TagKind(1);
constexpr uint64_t kTagStream = TagKind(2);
// One read takes at most 64 KiB, and the buffer in OnReadable has this size.
constexpr std::size_t kReadChunk = 65536;

std::string Hex2(unsigned value)
{
    static const char digits[] = "0123456789ABCDEF";
    // Gives two uppercase digits for the low byte, e.g. 10 gives "0A".
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

} // namespace

Qb17Command ParseQb17Command(const UecpFrame& frame)
{
    Qb17Command c;
    const Bytes& m = frame.message;
    // A frame that failed its check, is shorter than seven bytes or lacks the manufacturer header
    // stays Kind::Other, which is recorded but not answered.
    if (frame.verdict != Verdict::Ok || m.size() < 7 || m[0] != kMecManufacturer || m[2] != kMaker1 ||
        m[3] != kMaker2)
        return c;
    if (m[1] == 0x05 && m[4] == 0x01 && m[5] == 0x01 && m[6] == 0x00) {
        c.kind = Qb17Command::Kind::Poll;
    } else if (m[1] == 0x07 && m.size() >= 9 && m[4] == 0x00 && m[5] == 0x01 && m[6] == 0x0A) {
        c.kind = Qb17Command::Kind::Relay;
        c.output = m[7];
        c.value = m[8];
    }
    return c;
}

Bytes BuildQb17Report(uint8_t sqc, const std::array<uint8_t, kQb17Inputs>& contacts)
{
    // Byte 1 is 5 + 32 = 37, the number of bytes that follow it in the 39-byte message.
    const uint8_t head[] = {kMecManufacturer, 5 + kQb17Inputs, kMaker1, kMaker2, 0x01, 0x01, 0x00};
    Bytes message(sizeof head + contacts.size());
    std::copy(std::begin(head), std::end(head), message.begin());
    std::copy(contacts.begin(), contacts.end(), message.begin() + sizeof head);
    return BuildUecp(0, sqc, message);
}

// ---- session

void Qb17Session::OnBytes(const uint8_t* bytes, std::size_t count, int64_t nowUs, std::vector<Record>& records,
                          std::vector<Qb17Reply>& replies)
{
    // Feed hands each cut to OnCut, which appends records and replies in the order the frames
    // arrived.
    m_cutter.Feed(bytes, count, [&](Cut&& cut) { OnCut(std::move(cut), nowUs, records, replies); });
}

void Qb17Session::OnEnd(int64_t nowUs, std::vector<Record>& records)
{
    // The connection is ending, so any replies for a last complete frame are collected into this
    // local vector and dropped.
    std::vector<Qb17Reply> none;
    m_cutter.Flush([&](Cut&& cut) { OnCut(std::move(cut), nowUs, records, none); });
}

void Qb17Session::Answer(const Bytes& bytes, bool quiet, std::vector<Qb17Reply>& replies) const
{
    const Qb17Options& o = m_device.options;
    // A split size of zero or less sends the answer whole, after delayMs.
    if (o.splitBytes <= 0) {
        replies.push_back({o.delayMs, bytes, quiet});
        return;
    }
    int delay = o.delayMs;
    // Each piece takes splitBytes and the last takes the remainder. For example, 20 bytes with
    // splitBytes 8, delayMs 0 and splitGapMs 5 give pieces of 8, 8 and 4 bytes at 0, 5 and 10 ms.
    for (std::size_t at = 0; at < bytes.size(); at += static_cast<std::size_t>(o.splitBytes)) {
        const std::size_t n = std::min(bytes.size() - at, static_cast<std::size_t>(o.splitBytes));
        replies.push_back(
            {delay, Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n)), quiet});
        delay += o.splitGapMs;
    }
}

void Qb17Session::OnCut(Cut&& cut, int64_t nowUs, std::vector<Record>& records, std::vector<Qb17Reply>& replies)
{
    Record record = RecordFromCut(m_index, nowUs, cut);
    // Junk, short frames, DXA frames and incomplete or overflowing pieces are only recorded; only
    // a complete UECP frame can be a command.
    if (cut.kind != CutKind::Uecp || !cut.complete || cut.overflow) {
        records.push_back(std::move(record));
        return;
    }
    const UecpFrame frame = ParseUecp(cut.bytes);
    const Qb17Command command = ParseQb17Command(frame);
    switch (command.kind) {
    case Qb17Command::Kind::Poll:
        // With quietPolls set, the poll leaves no record and its report is sent quiet.
        if (!m_device.options.quietPolls) {
            record.extra += " cmd=poll";
            records.push_back(std::move(record));
        }
        if (!m_device.options.silent)
            Answer(BuildQb17Report(m_device.sqc++, m_device.contacts), m_device.options.quietPolls, replies);
        return;
    case Qb17Command::Kind::Relay:
        // output comes from one message byte, so its value of 0..255 always falls inside the 256
        // relays.
        m_device.relays[static_cast<std::size_t>(command.output)] = static_cast<uint8_t>(command.value);
        record.extra += " relay=" + Hex2(static_cast<unsigned>(command.output)) + ":" +
                        Hex2(static_cast<unsigned>(command.value));
        records.push_back(std::move(record));
        // Relay commands are acknowledged even when silent is set; the ack is built with the
        // device's next sqc and the command's own sqc.
        Answer(BuildAck(0, m_device.sqc++, 0, frame.sqc), false, replies);
        return;
    case Qb17Command::Kind::Other:
        records.push_back(std::move(record));
        return;
    }
}

// ---- command line

bool ParseQb17Argument(std::string_view argument, const Qb17Options& defaults, std::vector<Qb17Device>& devices,
                       std::string& error)
{
    std::string_view rest;
    // An argument without a count makes one device.
    long count = 1;
    if (!SplitDeviceCount(argument, rest, count, error))
        return false;
    long port = 0;
    // The port follows the first colon and must be a number from 0 to 65535; without a colon it
    // stays 0.
    if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        const auto n = ParseNumber(rest.substr(colon + 1), 0, 65535);
        if (!n) {
            error = "bad port in '" + std::string(argument) + "'";
            return false;
        }
        port = *n;
        rest = rest.substr(0, colon);
    }
    std::vector<std::string> hosts;
    // An empty host means 127.0.0.1.
    if (!LoopbackHosts(rest.empty() ? std::string("127.0.0.1") : std::string(rest), count, hosts, error))
        return false;
    for (const std::string& host : hosts) {
        Qb17Device d;
        d.host = host;
        d.port = static_cast<int>(port);
        // Every device gets the same port and its own copy of the default options.
        d.options = defaults;
        devices.push_back(d);
    }
    return true;
}

// ---- server

Qb17Server::Qb17Server(std::vector<Qb17Device> devices, RecordSink& sink)
    : DeviceServer(std::move(devices), sink, "sim_qb17"), m_listeners(m_devices.size())
{
}

bool Qb17Server::Listen(int device, std::string& error)
{
    Qb17Device& d = m_devices[static_cast<std::size_t>(device)];
    int port = d.port;
    Fd fd = ListenTcpOn(d.host, port, error);
    if (!fd)
        return false;
    // Whatever value ListenTcpOn leaves in port is stored in the device, and a later up listens on
    // that value again.
    d.port = port; // up again later on the same port
    // The tag holds the listener kind in its kind bits and the device index below them; OnEvent
    // splits the two with kTagKindMask.
    m_loop.Watch(fd.get(), kTagListener | static_cast<uint64_t>(device), EPOLLIN);
    m_listeners[static_cast<std::size_t>(device)] = std::move(fd);
    return true;
}

void Qb17Server::OnAccept(int device)
{
    // Accepts in a loop until Accept yields an empty Fd, so one wake-up takes every waiting
    // connection.
    for (;;) {
        Fd& listener = m_listeners[static_cast<std::size_t>(device)];
        if (!listener)
            return;
        sockaddr_in peerAddress{};
        Fd fd = Accept(listener.get(), peerAddress);
        if (!fd)
            return;
        // Stream ids only grow, so a timer that holds an old id never reaches a newer stream.
        const uint64_t id = m_nextStream++;
        const int raw = fd.get();
        m_streams[id] = std::unique_ptr<Stream>(
            new Stream{id, device, std::move(fd), Qb17Session(device, m_devices[static_cast<std::size_t>(device)]), {}});
        m_loop.Watch(raw, kTagStream | id, EPOLLIN);
        Emit(EventRecord(device, "connect", "peer=" + AddressText(peerAddress)));
    }
}

void Qb17Server::OnReadable(Stream& stream)
{
    // One 64 KiB buffer per thread is reused for every read; the session consumes the bytes before
    // the next read.
    static thread_local std::vector<uint8_t> buffer(kReadChunk);
    const uint64_t id = stream.id;
    const ssize_t n = ::read(stream.fd.get(), buffer.data(), buffer.size());
    const int64_t now = RealtimeUs();
    std::vector<Record> records;
    if (n > 0) {
        std::vector<Qb17Reply> replies;
        stream.session.OnBytes(buffer.data(), static_cast<std::size_t>(n), now, records, replies);
        for (const Record& r : records)
            Emit(r);
        // The stream is checked before each reply, because a failed Send closes it by id.
        for (Qb17Reply& reply : replies) {
            if (!m_streams.count(id))
                return;
            if (reply.delayMs <= 0)
                Send(stream, reply.bytes, reply.quiet);
            else
                Later(id, reply.delayMs, std::move(reply.bytes), reply.quiet);
        }
        return;
    }
    // An interrupted read, or one with nothing ready, leaves the stream open. Zero means the peer
    // closed, and any other failure counts as an error.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // Before closing, the cutter is flushed, so a partial frame is still reported.
    stream.session.OnEnd(now, records);
    for (const Record& r : records)
        Emit(r);
    CloseStream(id, n == 0 ? "peer" : "error");
}

void Qb17Server::OnWritable(Stream& stream)
{
    // The stream is closed when its outbox cannot be written out.
    if (!m_loop.Drain(stream.out, stream.fd.get(), kTagStream | stream.id))
        CloseStream(stream.id, "error");
}

void Qb17Server::Send(Stream& stream, const Bytes& bytes, bool quiet)
{
    Record r = EventRecord(stream.device, "sent");
    r.bytes = bytes;
    // A reply that does not fit the outbox is dropped and recorded with verdict dropped, even when
    // it is quiet.
    if (!stream.out.Fits(bytes.size())) {
        r.verdict = "dropped";
        Emit(r);
        return;
    }
    if (!quiet)
        Emit(r);
    if (!m_loop.Send(stream.out, stream.fd.get(), kTagStream | stream.id, bytes))
        CloseStream(stream.id, "error");
}

void Qb17Server::CloseStream(uint64_t id, const char* reason)
{
    // Only a stream still present gets a close record, so closing the same id twice records it
    // once.
    if (const auto s = TakeStream(m_streams, m_loop, id))
        Emit(EventRecord(s->device, "close", std::string("reason=") + reason));
}

void Qb17Server::CloseDevice(int device, const char* reason)
{
    std::vector<uint64_t> ids;
    // The ids are collected first, so CloseStream does not change the map while the map is being
    // walked.
    for (const auto& [id, s] : m_streams)
        if (s->device == device)
            ids.push_back(id);
    for (uint64_t id : ids)
        CloseStream(id, reason);
}

void Qb17Server::SendToDevice(int device, const Bytes& bytes)
{
    std::vector<uint64_t> ids;
    for (const auto& [id, s] : m_streams)
        if (s->device == device)
            ids.push_back(id);
    // Each id is looked up again, because a failed Send closes its stream.
    for (uint64_t id : ids)
        if (auto it = m_streams.find(id); it != m_streams.end())
            Send(*it->second, bytes);
}

void Qb17Server::Later(uint64_t stream, int delayMs, Bytes bytes, bool quiet)
{
    // The lambda keeps the stream id and owns the bytes, so a stream closed before the delay ends
    // gets nothing.
    m_loop.After(delayMs, [this, stream, bytes = std::move(bytes), quiet] {
        if (auto it = m_streams.find(stream); it != m_streams.end())
            Send(*it->second, bytes, quiet);
    });
}

bool Qb17Server::ApplyControl(std::string_view text, std::string& error)
{
    ControlLine line;
    if (!ParseControlLine(text, m_devices.size(), line, error))
        return false;
    const std::string& verb = line.verb;
    long a = 0, b = 0;
    // With '*', targets are changed one by one, so a later failure, such as up failing to listen,
    // leaves the earlier targets changed.
    for (int k : line.targets) {
        Qb17Device& d = m_devices[static_cast<std::size_t>(k)];
        if (verb == "set" || verb == "flip") {
            if (!line.Number(0, 0, kQb17Inputs - 1, a) || (verb == "set" && !line.Number(1, 0, 255, b))) {
                error = "usage: set K N V | flip K N";
                return false;
            }
            uint8_t& contact = d.contacts[static_cast<std::size_t>(a)];
            // flip turns any nonzero contact to 0 and 0 to 1; set stores V as given, e.g. set 0 3
            // 200 makes input 3 read 200.
            contact = verb == "flip" ? (contact ? 0 : 1) : static_cast<uint8_t>(b);
            Emit(EventRecord(k, "contact", "input=" + std::to_string(a) + " value=" + std::to_string(contact)));
        } else if (verb == "close") {
            CloseDevice(k, "control");
        } else if (verb == "down") {
            // down stops watching the listener and closes it before closing the connections; up
            // below listens only when no listener is open.
            if (Fd& listener = m_listeners[static_cast<std::size_t>(k)]) {
                m_loop.Forget(listener.get());
                listener.Reset();
            }
            CloseDevice(k, "down");
        } else if (verb == "up") {
            if (!m_listeners[static_cast<std::size_t>(k)] && !Listen(k, error))
                return false;
        } else if (verb == "delay") {
            if (!line.Number(0, 0, 600000, a)) {
                error = "usage: delay K MS";
                return false;
            }
            d.options.delayMs = static_cast<int>(a);
        } else if (verb == "silent") {
            if (!line.Number(0, 0, 1, a)) {
                error = "usage: silent K 0|1";
                return false;
            }
            d.options.silent = a != 0;
        } else if (verb == "split") {
            // GAP is read only when a second argument is given, otherwise splitGapMs keeps its
            // value; split K 0 returns to whole answers.
            if (!line.Number(0, 0, 65536, a) || (line.args.size() > 1 && !line.Number(1, 0, 60000, b))) {
                error = "usage: split K N [GAP]";
                return false;
            }
            d.options.splitBytes = static_cast<int>(a);
            if (line.args.size() > 1)
                d.options.splitGapMs = static_cast<int>(b);
        } else if (verb == "raw") {
            const auto bytes = line.HexBytes();
            if (!bytes) {
                error = "usage: raw K HEX";
                return false;
            }
            SendToDevice(k, *bytes);
        } else if (verb == "long") {
            if (!line.Number(0, 0, 1 << 20, a)) {
                error = "usage: long K N";
                return false;
            }
            // Writes N + 1 bytes, e.g. long 0 3 writes FE 41 41 41.
            Bytes run(static_cast<std::size_t>(a) + 1, 0x41);
            run[0] = 0xFE;
            SendToDevice(k, run);
        } else {
            error = "unknown control '" + verb + "'";
            return false;
        }
    }
    return true;
}

void Qb17Server::OnEvent(uint64_t tag, uint32_t events)
{
    // The kind bits choose listener or stream. The rest is the device index, or the stream id that
    // OnStreamEvent receives together with the write and read handlers.
    if ((tag & kTagKindMask) == kTagListener)
        OnAccept(static_cast<int>(tag & ~kTagKindMask));
    else
        OnStreamEvent(m_streams, tag & ~kTagKindMask, events, [this](Stream& s) { OnWritable(s); },
                      [this](Stream& s) { OnReadable(s); });
}

} // namespace peer
