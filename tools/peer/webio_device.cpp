/*
 * Simulates Web-IO boxes with two TCP listeners per device: a log-in port for an HTTP-style
 * request and a binary register port. Bytes from each accepted connection pass through OnEvent to
 * OnReadable, which feeds the stream's WebIoLoginParser (log-in link) or WebIoRegisterParser
 * (binary link) and writes login, read, set and junk records through Emit. All streams of a device
 * share its WebIoDevice state. A successful log-in sets session and one grant, and each accepted
 * binary connection spends a grant. When the session's binary connection ends, the session ends.
 * ApplyControl changes the same state between events to script device behaviour.
 */
#include "tools/peer/webio_device.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/peer/options.h"

namespace peer {

namespace {

constexpr char kPrefix[] = "GET /bin?LPW=";
// sizeof counts the terminating NUL, so the size is the 13 visible characters only.
constexpr std::size_t kPrefixSize = sizeof kPrefix - 1;
// Event tags hold the kind in the bits of kTagKindMask and, in the rest, a device index
// (listeners) or a stream id (connections); OnEvent splits them again.
constexpr uint64_t kTagHttp = TagKind(1);
constexpr uint64_t kTagBin = TagKind(2);
constexpr uint64_t kTagStream = TagKind(3);

// Little-endian 16-bit value from b[at] and b[at+1]: the bytes 0x34, 0x12 give 0x1234. The caller
// must make sure both indices exist.
unsigned Low16(const Bytes& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

// Decodes %XX escapes in either hex case and copies every other character, '+' included,
// unchanged. A '%' without two following hex digits makes the whole text invalid: "a%20b" gives "a
// b", while "a%2" and "a%zz" give nullopt.
std::optional<std::string> PercentDecode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Each call appends to the buffer and rechecks it from the start, so a request may arrive in any
// number of pieces. After completion or failure, further bytes are ignored and true is returned
// again.
bool WebIoLoginParser::Feed(const uint8_t* bytes, std::size_t count)
{
    if (m_done || m_bad)
        return true;
    m_buffer.insert(m_buffer.end(), bytes, bytes + count);
    // Only the bytes present so far are compared, so a partial prefix such as "GET /b" keeps the
    // request pending instead of bad.
    const std::size_t head = std::min(m_buffer.size(), kPrefixSize);
    if (!std::equal(m_buffer.begin(), m_buffer.begin() + static_cast<long>(head), kPrefix)) {
        m_bad = true;
        return true;
    }
    // The password runs up to the first '&', and 12 binary bytes follow it, so the '&' plus 12
    // bytes (13 in all) must be buffered.
    const auto amp = std::find(m_buffer.begin() + static_cast<long>(head), m_buffer.end(), '&');
    if (amp == m_buffer.end() || m_buffer.end() - amp < 13) {
        // Still incomplete: keep waiting (false), unless more than kMaxRequest bytes have piled
        // up, which makes the request bad (true).
        m_bad = m_buffer.size() > kMaxRequest;
        return m_bad;
    }
    // at indexes the first binary byte; raw keeps everything up to and including the 12th binary
    // byte, and any bytes beyond it are not used.
    const std::size_t at = static_cast<std::size_t>(amp - m_buffer.begin()) + 1;
    m_request.raw.assign(m_buffer.begin(), m_buffer.begin() + static_cast<long>(at + 12));
    const auto password = PercentDecode(
        std::string_view(reinterpret_cast<const char*>(m_buffer.data()) + kPrefixSize, at - 1 - kPrefixSize));
    if (!password) {
        m_bad = true;
        return true;
    }
    m_request.password = *password;
    const Bytes& b = m_request.raw;
    m_request.command = b[at + 2];
    m_request.localAddress = std::to_string(b[at + 7]) + "." + std::to_string(b[at + 6]) + "." +
                             std::to_string(b[at + 5]) + "." + std::to_string(b[at + 4]);
    m_request.previousPort = static_cast<int>(Low16(b, at + 8));
    m_request.devicePort = static_cast<int>(Low16(b, at + 10));
    m_done = true;
    return true;
}

// Twenty bytes, all zero except byte 10 = 2 and byte 11 = the status that OnLogin chose (0, 1 or
// 2).
Bytes BuildWebIoLoginReply(int status)
{
    Bytes reply(20, 0);
    reply[10] = 2;
    reply[11] = static_cast<uint8_t>(status);
    return reply;
}

// Fixed 12-byte answer to a read that ends with the word, low byte first: 0x1234 ends in 0x34,
// 0x12.
Bytes BuildWebIoState(uint16_t word)
{
    return {0, 0, 0, 0, 8, 0, 12, 0, 1, 0, static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
}

// Six bytes are needed to classify a request: bytes 0..3 must be zero and the little-endian
// command must be 1 (Read, 8 bytes) or 9 (Set, 12 bytes, mask at 8, value at 10). A partial
// request stays buffered for the next call. Each complete request is erased from the front so the
// loop sees the next one.
void WebIoRegisterParser::Feed(const uint8_t* bytes, std::size_t count, std::vector<WebIoRegisterRequest>& out)
{
    m_buffer.insert(m_buffer.end(), bytes, bytes + count);
    while (m_buffer.size() >= 6) {
        WebIoRegisterRequest r;
        const unsigned command = Low16(m_buffer, 4);
        std::size_t size = 0;
        if (command == 1 && Low16(m_buffer, 0) == 0 && Low16(m_buffer, 2) == 0) {
            size = 8;
            r.kind = WebIoRegisterRequest::Kind::Read;
        } else if (command == 9 && Low16(m_buffer, 0) == 0 && Low16(m_buffer, 2) == 0) {
            size = 12;
            r.kind = WebIoRegisterRequest::Kind::Set;
        } else {
            // Any other header turns the whole buffer into one Junk and empties it, including any
            // valid requests after that header, so parsing restarts with the next bytes received.
            r.raw = m_buffer;
            m_buffer.clear();
            out.push_back(std::move(r));
            return;
        }
        if (m_buffer.size() < size)
            return;
        r.raw.assign(m_buffer.begin(), m_buffer.begin() + static_cast<long>(size));
        if (r.kind == WebIoRegisterRequest::Kind::Set) {
            r.mask = static_cast<uint16_t>(Low16(m_buffer, 8));
            r.value = static_cast<uint16_t>(Low16(m_buffer, 10));
        }
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(size));
        out.push_back(std::move(r));
    }
}

bool ParseWebIoArgument(std::string_view argument, const std::string& password, std::vector<WebIoDevice>& devices,
                        std::string& error)
{
    std::string_view rest;
    long count = 1;
    if (!SplitDeviceCount(argument, rest, count, error))
        return false;
    long ports[2] = {0, 0};
    std::size_t colon = rest.find(':');
    const std::string host(rest.substr(0, colon));
    for (int k = 0; k < 2 && colon != std::string_view::npos; ++k) {
        rest = rest.substr(colon + 1);
        colon = rest.find(':');
        const auto n = ParseNumber(rest.substr(0, colon), 0, 65535);
        if (!n) {
            error = "bad port in '" + std::string(argument) + "'";
            return false;
        }
        ports[k] = *n;
    }
    std::vector<std::string> hosts;
    // Every expanded host gets the same two ports and the same password.
    if (!LoopbackHosts(host, count, hosts, error))
        return false;
    for (const std::string& h : hosts) {
        WebIoDevice d;
        d.host = h;
        d.port = static_cast<int>(ports[0]);
        d.httpPort = static_cast<int>(ports[1]);
        d.password = password;
        devices.push_back(d);
    }
    return true;
}

// ---- server

WebIoServer::WebIoServer(std::vector<WebIoDevice> devices, RecordSink& sink)
    : DeviceServer(std::move(devices), sink, "sim_webio"), m_httpListeners(m_devices.size()),
      m_binListeners(m_devices.size())
{
}

void WebIoServer::Emit(int device, const std::string& kind, const Bytes& bytes, const std::string& verdict,
                       const std::string& extra)
{
    Record r = EventRecord(device, kind, extra, verdict);
    r.bytes = bytes;
    m_sink.Write(r);
}

// Both listeners must open before either one is watched. If the log-in port fails, the binary Fd
// goes out of scope without being stored, and nothing is registered with the loop.
bool WebIoServer::Listen(int device, std::string& error)
{
    WebIoDevice& d = m_devices[static_cast<std::size_t>(device)];
    Fd bin = ListenTcpOn(d.host, d.port, error);
    if (!bin)
        return false;
    Fd http = ListenTcpOn(d.host, d.httpPort, error);
    if (!http)
        return false;
    m_loop.Watch(bin.get(), kTagBin | static_cast<uint64_t>(device), EPOLLIN);
    m_loop.Watch(http.get(), kTagHttp | static_cast<uint64_t>(device), EPOLLIN);
    m_binListeners[static_cast<std::size_t>(device)] = std::move(bin);
    m_httpListeners[static_cast<std::size_t>(device)] = std::move(http);
    return true;
}

void WebIoServer::OnAccept(int device, bool http)
{
    // Accepts until Accept yields no descriptor. The listener is looked up again each round, and
    // the loop stops if it has been reset.
    for (;;) {
        Fd& listener = (http ? m_httpListeners : m_binListeners)[static_cast<std::size_t>(device)];
        if (!listener)
            return;
        sockaddr_in peerAddress{};
        Fd fd = Accept(listener.get(), peerAddress);
        if (!fd)
            return;
        WebIoDevice& d = m_devices[static_cast<std::size_t>(device)];
        const std::string extra = std::string("link=") + (http ? "http" : "bin") + " peer=" + AddressText(peerAddress);
        // A binary connection needs a grant, and only a successful log-in gives one. Without a
        // grant, a refused record is written and the accepted Fd is dropped at continue. Log-in
        // connections are never refused here.
        if (!http && d.grants <= 0) {
            Emit(device, "connect", {}, "refused", extra);
            continue;
        }
        if (!http && d.hangUp) {
            // Taken, then dropped: the log-in stays open, as with "drop".
            --d.grants;
            d.sessionLocalPort = ntohs(peerAddress.sin_port);
            Emit(device, "connect", {}, "hangup", extra);
            continue;
        }
        // The client's port of this connection is how OnReadable later recognises that the
        // session's connection has ended.
        if (!http) {
            --d.grants;
            d.sessionLocalPort = ntohs(peerAddress.sin_port);
        }
        // Stream ids only increase, so a late timer or event for a closed id finds nothing in
        // m_streams.
        const uint64_t id = m_nextStream++;
        const int raw = fd.get();
        m_streams[id] = std::unique_ptr<Stream>(
            new Stream{id, device, http, std::move(fd), ntohs(peerAddress.sin_port), {}, {}, false, 0});
        m_loop.Watch(raw, kTagStream | id, EPOLLIN);
        Emit(device, "connect", {}, "ok", extra);
    }
}

// A failed or short write removes the stream through CloseStream, so a caller must look the id up
// again before touching the stream afterwards.
void WebIoServer::Send(Stream& stream, const Bytes& bytes)
{
    Emit(stream.device, "sent", bytes, "-", stream.http ? "link=http" : "link=bin");
    m_sink.Flush(); // what led to the answer is on record before the answer goes
    // Small answers on a fresh socket: they fit the send buffer.
    if (WriteSome(stream.fd.get(), bytes.data(), bytes.size()) != static_cast<long>(bytes.size()))
        CloseStream(stream.id, "error");
}

// Status is 0 for refuse, a wrong password or an unknown command. Command 4 opens a session (1),
// or gets 2 while one is open. Command 3 ends the session and revokes grants, still with status 1,
// but it does not close binary connections that are already open.
void WebIoServer::OnLogin(Stream& stream)
{
    WebIoDevice& d = m_devices[static_cast<std::size_t>(stream.device)];
    const WebIoLoginRequest& q = stream.login.Request();
    int status = 1;
    if (d.refuse || q.password != d.password) {
        status = 0;
    } else if (q.command == 4) {
        if (d.session) {
            status = 2;
        } else {
            d.session = true;
            d.grants = 1;
        }
    } else if (q.command == 3) {
        d.session = false;
        d.grants = 0;
    } else {
        status = 0;
    }
    Emit(stream.device, "login", q.raw, status == 1 ? "ok" : "refused",
         "cmd=" + std::to_string(q.command) + " ip=" + q.localAddress + " prev=" + std::to_string(q.previousPort) +
             " port=" + std::to_string(q.devicePort) + " status=" + std::to_string(status) +
             " session=" + std::to_string(d.sessionLocalPort) + " pw=" + (q.password == d.password ? "ok" : "bad"));
    // Marks the link as answered before sending, so any later bytes on it are logged as junk.
    stream.replied = true;
    Bytes reply = BuildWebIoLoginReply(status);
    // loginExtra bytes of 0xEE follow the 20-byte reply in the same write.
    reply.insert(reply.end(), static_cast<std::size_t>(d.loginExtra), 0xEE);
    Send(stream, reply);
}

// One read per readiness event, of at most 4096 bytes; on EAGAIN and EINTR the stream just waits
// for the next event.
void WebIoServer::OnReadable(Stream& stream)
{
    uint8_t buffer[4096];
    const uint64_t id = stream.id;
    const ssize_t n = ::read(stream.fd.get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    WebIoDevice& d = m_devices[static_cast<std::size_t>(stream.device)];
    // End of stream or a read error closes the stream. Only the binary connection whose client
    // port matches sessionLocalPort ends the session, and grants are left as they are.
    if (n <= 0) {
        if (!stream.http && stream.peerPort == d.sessionLocalPort)
            d.session = false; // the client ended the session's connection: its log-in ends
        CloseStream(id, n == 0 ? "peer" : "error");
        return;
    }
    if (stream.http) {
        if (stream.replied) {
            Emit(stream.device, "junk", Bytes(buffer, buffer + n), "-", "link=http");
            return;
        }
        // Feed returns false while the request is incomplete, so nothing is answered until all of
        // its bytes are in.
        if (stream.login.Feed(buffer, static_cast<std::size_t>(n))) {
            if (stream.login.Bad()) {
                Emit(stream.device, "junk", Bytes(buffer, buffer + n), "refused", "link=http");
                CloseStream(id, "bad-request");
                return;
            }
            OnLogin(stream);
        }
        return;
    }
    std::vector<WebIoRegisterRequest> requests;
    stream.registers.Feed(buffer, static_cast<std::size_t>(n), requests);
    // Any answer may close the stream (short write, readsPerConnection), so the id is checked
    // before each request and after each answer.
    for (const WebIoRegisterRequest& r : requests) {
        if (!m_streams.count(id))
            return;
        switch (r.kind) {
        case WebIoRegisterRequest::Kind::Read:
            Emit(stream.device, "read", r.raw, "ok", "word=" + std::to_string(d.word));
            // Order of answers: the one-shot nextReply (cleared before use), then everyReply, then
            // the state word. silent suppresses only the state word. With both reply and answer
            // set, the first read gets reply's bytes and later reads get answer's bytes.
            if (d.nextReply) {
                const Bytes reply = *d.nextReply;
                d.nextReply.reset();
                AnswerRead(id, reply);
            } else if (d.everyReply) {
                AnswerRead(id, *d.everyReply);
            } else if (!d.silent) {
                AnswerRead(id, BuildWebIoState(d.word));
            }
            if (!m_streams.count(id))
                return;
            break;
        case WebIoRegisterRequest::Kind::Set:
            // Only the masked bits change: outputs 0x00F0 with mask 0x000F and value 0x0005 gives
            // 0x00F5. A Set gets no answer.
            d.outputs = static_cast<uint16_t>((d.outputs & ~r.mask) | (r.value & r.mask));
            Emit(stream.device, "set", r.raw, "ok",
                 "mask=" + std::to_string(r.mask) + " value=" + std::to_string(r.value));
            break;
        case WebIoRegisterRequest::Kind::Junk:
            Emit(stream.device, "junk", r.raw, "-", "link=bin");
            break;
        }
    }
}

// The reply is captured by copy, so a lagged answer carries the word as it was at the request. The
// lambda looks the stream up again because it may have closed during the lag.
void WebIoServer::AnswerRead(uint64_t id, const Bytes& reply)
{
    const auto it = m_streams.find(id);
    if (it == m_streams.end())
        return;
    const int lag = m_devices[static_cast<std::size_t>(it->second->device)].lagMs;
    auto answer = [this, id, reply] {
        const auto open = m_streams.find(id);
        if (open == m_streams.end())
            return;
        Stream& stream = *open->second;
        Send(stream, reply);
        // A device that serves so many reads a connection and then hangs up.
        const WebIoDevice& d = m_devices[static_cast<std::size_t>(stream.device)];
        // reads is counted only while readsPerConnection is positive. With readsper 3, the third
        // answered read closes the stream with reason "reads".
        if (m_streams.count(id) && d.readsPerConnection > 0 && ++stream.reads >= d.readsPerConnection)
            CloseStream(id, "reads");
    };
    if (lag > 0)
        m_loop.After(lag, answer);
    else
        answer();
}

// A close record is written only when TakeStream yields a stream for the id.
void WebIoServer::CloseStream(uint64_t id, const char* reason)
{
    if (const auto s = TakeStream(m_streams, m_loop, id))
        Emit(s->device, "close", {}, "-", std::string("link=") + (s->http ? "http" : "bin") + " reason=" + reason);
}

// The ids are gathered first because CloseStream erases entries from m_streams, which would break
// the iteration. With httpToo false, only binary streams close.
void WebIoServer::CloseDevice(int device, bool httpToo, const char* reason)
{
    std::vector<uint64_t> ids;
    for (const auto& [id, s] : m_streams)
        if (s->device == device && (httpToo || !s->http))
            ids.push_back(id);
    for (uint64_t id : ids)
        CloseStream(id, reason);
}

// Every target gets the verb in order. A bad argument shows up on the first target, before any
// change; a Listen failure under "up" returns after earlier targets have already been brought up.
bool WebIoServer::ApplyControl(std::string_view text, std::string& error)
{
    ControlLine line;
    if (!ParseControlLine(text, m_devices.size(), line, error))
        return false;
    const std::string& verb = line.verb;
    auto number = [&](std::size_t i, long low, long high, long& out) { return line.Number(i, low, high, out, true); };
    long a = 0, b = 0;
    for (int k : line.targets) {
        WebIoDevice& d = m_devices[static_cast<std::size_t>(k)];
        if (verb == "word") {
            if (!number(0, 0, 0xFFFF, a)) {
                error = "usage: word K W";
                return false;
            }
            d.word = static_cast<uint16_t>(a);
        } else if (verb == "bit") {
            if (!number(0, 0, 15, a) || !number(1, 0, 1, b)) {
                error = "usage: bit K N V";
                return false;
            }
            // Example: word 0x0000 with "bit 3 1" becomes 0x0008, and "bit 3 0" clears the bit
            // again.
            d.word = static_cast<uint16_t>(b ? (d.word | (1u << a)) : (d.word & ~(1u << a)));
        } else if (verb == "refuse" || verb == "silent") {
            if (!number(0, 0, 1, a)) {
                error = "usage: " + verb + " K 0|1";
                return false;
            }
            (verb == "refuse" ? d.refuse : d.silent) = a != 0;
        } else if (verb == "stale") {
            // Only the session flag is set and grants stay as they are, so new log-ins get status
            // 2 until a command 3 log-out.
            d.session = true;
        } else if (verb == "drop") {
            CloseDevice(k, false, "drop");
        } else if (verb == "close") {
            // Unlike down, close keeps the listeners. Grants are not reset, so a grant left over
            // from the last log-in still admits a binary connection.
            CloseDevice(k, true, "control");
            d.session = false;
        } else if (verb == "reply") {
            auto bytes = line.HexBytes();
            if (!bytes) {
                error = "usage: reply K HEX";
                return false;
            }
            d.nextReply = std::move(*bytes);
        } else if (verb == "answer") {
            if (line.args.size() == 1 && line.args[0] == "-") {
                d.everyReply.reset();
            } else if (auto bytes = line.HexBytes()) {
                d.everyReply = std::move(*bytes);
            } else {
                error = "usage: answer K HEX|-";
                return false;
            }
        } else if (verb == "hangup") {
            if (!number(0, 0, 1, a)) {
                error = "usage: hangup K 0|1";
                return false;
            }
            d.hangUp = a != 0;
        } else if (verb == "readsper") {
            if (!number(0, 0, 1000000, a)) {
                error = "usage: readsper K N";
                return false;
            }
            d.readsPerConnection = static_cast<int>(a);
        } else if (verb == "lag") {
            if (!number(0, 0, 60000, a)) {
                error = "usage: lag K MS";
                return false;
            }
            d.lagMs = static_cast<int>(a);
        } else if (verb == "loginextra") {
            if (!number(0, 0, 200, a)) {
                error = "usage: loginextra K N";
                return false;
            }
            d.loginExtra = static_cast<int>(a);
        } else if (verb == "down") {
            // Only an open listener is handled, and the loop forgets its descriptor before the Fd
            // is reset.
            for (auto* listeners : {&m_binListeners, &m_httpListeners}) {
                Fd& l = (*listeners)[static_cast<std::size_t>(k)];
                if (l) {
                    m_loop.Forget(l.get());
                    l.Reset();
                }
            }
            CloseDevice(k, true, "down");
            d.session = false;
        } else if (verb == "up") {
            // Listen reopens both ports, so up does nothing while the binary listener exists.
            if (!m_binListeners[static_cast<std::size_t>(k)] && !Listen(k, error))
                return false;
        } else {
            error = "unknown control '" + verb + "'";
            return false;
        }
    }
    return true;
}

// The events mask is not read: any readiness on a listener means accept, and any readiness on a
// stream means read. Events for streams that are already closed are dropped.
void WebIoServer::OnEvent(uint64_t tag, uint32_t)
{
    const uint64_t value = tag & ~kTagKindMask;
    switch (tag & kTagKindMask) {
    case kTagHttp:
    case kTagBin:
        OnAccept(static_cast<int>(value), (tag & kTagKindMask) == kTagHttp);
        break;
    case kTagStream:
        if (auto it = m_streams.find(value); it != m_streams.end())
            OnReadable(*it->second);
        break;
    }
}

} // namespace peer
