#include "tools/peer/qb17_device.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <charconv>
#include <cstring>
#include <sstream>

#include "tools/peer/options.h"

namespace peer {

namespace {

constexpr uint8_t kMecManufacturer = 0x2D;
constexpr uint8_t kMaker1 = 0x51;
constexpr uint8_t kMaker2 = 0x42;
constexpr uint64_t kTagListener = 1ull << 56;
constexpr uint64_t kTagStream = 2ull << 56;
constexpr uint64_t kTagStop = 3ull << 56;
constexpr uint64_t kTagTimer = 4ull << 56;
constexpr uint64_t kTagControl = 5ull << 56;
constexpr uint64_t kTagMask = 0xFFull << 56;
constexpr std::size_t kReadChunk = 65536;
constexpr std::size_t kMaxPending = 1 << 20;

std::string Hex2(unsigned value)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

} // namespace

Qb17Command ParseQb17Command(const UecpFrame& frame)
{
    Qb17Command c;
    const Bytes& m = frame.message;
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
    m_cutter.Feed(bytes, count, [&](Cut&& cut) { OnCut(std::move(cut), nowUs, records, replies); });
}

void Qb17Session::OnEnd(int64_t nowUs, std::vector<Record>& records)
{
    std::vector<Qb17Reply> none;
    m_cutter.Flush([&](Cut&& cut) { OnCut(std::move(cut), nowUs, records, none); });
}

void Qb17Session::Answer(const Bytes& bytes, bool quiet, std::vector<Qb17Reply>& replies) const
{
    const Qb17Options& o = m_device.options;
    if (o.splitBytes <= 0) {
        replies.push_back({o.delayMs, bytes, quiet});
        return;
    }
    int delay = o.delayMs;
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
    if (cut.kind != CutKind::Uecp || !cut.complete || cut.overflow) {
        records.push_back(std::move(record));
        return;
    }
    const UecpFrame frame = ParseUecp(cut.bytes);
    const Qb17Command command = ParseQb17Command(frame);
    switch (command.kind) {
    case Qb17Command::Kind::Poll:
        if (!m_device.options.quietPolls) {
            record.extra += " cmd=poll";
            records.push_back(std::move(record));
        }
        if (!m_device.options.silent)
            Answer(BuildQb17Report(m_device.sqc++, m_device.contacts), m_device.options.quietPolls, replies);
        return;
    case Qb17Command::Kind::Relay:
        m_device.relays[static_cast<std::size_t>(command.output)] = static_cast<uint8_t>(command.value);
        record.extra += " relay=" + Hex2(static_cast<unsigned>(command.output)) + ":" +
                        Hex2(static_cast<unsigned>(command.value));
        records.push_back(std::move(record));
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
    std::string_view rest = argument;
    long count = 1;
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
        const auto n = ParseNumber(rest.substr(slash + 1), 1, 250);
        if (!n) {
            error = "bad device count in '" + std::string(argument) + "'";
            return false;
        }
        count = *n;
        rest = rest.substr(0, slash);
    }
    long port = 0;
    if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        const auto n = ParseNumber(rest.substr(colon + 1), 0, 65535);
        if (!n) {
            error = "bad port in '" + std::string(argument) + "'";
            return false;
        }
        port = *n;
        rest = rest.substr(0, colon);
    }
    in_addr first{};
    const std::string host = rest.empty() ? std::string("127.0.0.1") : std::string(rest);
    if (inet_pton(AF_INET, host.c_str(), &first) != 1 || (ntohl(first.s_addr) >> 24) != 127) {
        error = "not a loopback address: '" + host + "'";
        return false;
    }
    for (long i = 0; i < count; ++i) {
        in_addr a{};
        a.s_addr = htonl(ntohl(first.s_addr) + static_cast<uint32_t>(i));
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a, text, sizeof text);
        Qb17Device d;
        d.host = text;
        d.port = static_cast<int>(port);
        d.options = defaults;
        devices.push_back(d);
    }
    return true;
}

// ---- server

Qb17Server::Qb17Server(std::vector<Qb17Device> devices, RecordSink& sink)
    : m_devices(std::move(devices)), m_sink(sink)
{
}

Qb17Server::~Qb17Server() = default;

void Qb17Server::Watch(int fd, uint64_t tag, uint32_t events, bool modify)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    epoll_ctl(m_epoll.get(), modify ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
}

bool Qb17Server::Listen(int device, std::string& error)
{
    Qb17Device& d = m_devices[static_cast<std::size_t>(device)];
    int port = d.port;
    Fd fd = ListenTcpOn(d.host, port, error);
    if (!fd)
        return false;
    d.port = port; // up again later on the same port
    Watch(fd.get(), kTagListener | static_cast<uint64_t>(device), EPOLLIN, false);
    m_listeners[static_cast<std::size_t>(device)] = std::move(fd);
    return true;
}

bool Qb17Server::Open(std::string& error)
{
    m_epoll = Fd(epoll_create1(EPOLL_CLOEXEC));
    m_timerFd = Fd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!m_epoll || !m_timerFd) {
        error = std::string("epoll/timerfd: ") + std::strerror(errno);
        return false;
    }
    Watch(m_timerFd.get(), kTagTimer, EPOLLIN, false);
    m_listeners.resize(m_devices.size());
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        std::string why;
        if (!Listen(static_cast<int>(i), why)) {
            error = "device " + std::to_string(i) + ": " + why;
            return false;
        }
    }
    return true;
}

void Qb17Server::OnAccept(int device)
{
    for (;;) {
        Fd& listener = m_listeners[static_cast<std::size_t>(device)];
        if (!listener)
            return;
        sockaddr_in peerAddress{};
        socklen_t length = sizeof peerAddress;
        const int fd = accept4(listener.get(), reinterpret_cast<sockaddr*>(&peerAddress), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        SetNoDelay(fd);
        const uint64_t id = m_nextStream++;
        m_streams[id] = std::unique_ptr<Stream>(
            new Stream{id, device, Fd(fd), Qb17Session(device, m_devices[static_cast<std::size_t>(device)]), {}});
        Watch(fd, kTagStream | id, EPOLLIN, false);
        Record r;
        r.index = device;
        r.timeUs = RealtimeUs();
        r.kind = "connect";
        r.extra = "peer=" + AddressText(peerAddress);
        Emit(r);
    }
}

void Qb17Server::OnReadable(Stream& stream)
{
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
        for (Qb17Reply& reply : replies) {
            if (!m_streams.count(id))
                return;
            if (reply.delayMs <= 0)
                Send(stream, reply.bytes, reply.quiet);
            else
                Schedule(id, reply.delayMs, std::move(reply.bytes), reply.quiet);
        }
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    stream.session.OnEnd(now, records);
    for (const Record& r : records)
        Emit(r);
    CloseStream(id, n == 0 ? "peer" : "error");
}

void Qb17Server::OnWritable(Stream& stream)
{
    if (stream.pending.empty())
        return;
    const long n = WriteSome(stream.fd.get(), stream.pending.data(), stream.pending.size());
    if (n < 0) {
        CloseStream(stream.id, "error");
        return;
    }
    stream.pending.erase(stream.pending.begin(), stream.pending.begin() + n);
    if (stream.pending.empty())
        Watch(stream.fd.get(), kTagStream | stream.id, EPOLLIN, true);
}

void Qb17Server::Send(Stream& stream, const Bytes& bytes, bool quiet)
{
    Record r;
    r.index = stream.device;
    r.timeUs = RealtimeUs();
    r.kind = "sent";
    r.bytes = bytes;
    if (!stream.pending.empty()) {
        if (stream.pending.size() + bytes.size() > kMaxPending) {
            r.verdict = "dropped";
            Emit(r);
            return;
        }
        if (!quiet)
            Emit(r);
        stream.pending.insert(stream.pending.end(), bytes.begin(), bytes.end());
        return;
    }
    if (!quiet)
        Emit(r);
    const long n = WriteSome(stream.fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
        CloseStream(stream.id, "error");
        return;
    }
    if (static_cast<std::size_t>(n) < bytes.size()) {
        stream.pending.assign(bytes.begin() + n, bytes.end());
        Watch(stream.fd.get(), kTagStream | stream.id, EPOLLIN | EPOLLOUT, true);
    }
}

void Qb17Server::CloseStream(uint64_t id, const char* reason)
{
    auto it = m_streams.find(id);
    if (it == m_streams.end())
        return;
    Stream& s = *it->second;
    epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, s.fd.get(), nullptr);
    Record r;
    r.index = s.device;
    r.timeUs = RealtimeUs();
    r.kind = "close";
    r.extra = std::string("reason=") + reason;
    Emit(r);
    m_streams.erase(it);
}

void Qb17Server::CloseDevice(int device, const char* reason)
{
    std::vector<uint64_t> ids;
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
    for (uint64_t id : ids)
        if (auto it = m_streams.find(id); it != m_streams.end())
            Send(*it->second, bytes);
}

void Qb17Server::Schedule(uint64_t stream, int delayMs, Bytes bytes, bool quiet)
{
    m_timers.push(Timer{MonotonicUs() + int64_t{delayMs} * 1000, m_timerOrder++, stream, std::move(bytes), quiet});
}

void Qb17Server::RunDueTimers()
{
    const int64_t now = MonotonicUs();
    while (!m_timers.empty() && m_timers.top().dueUs <= now) {
        Timer t = m_timers.top();
        m_timers.pop();
        if (auto it = m_streams.find(t.stream); it != m_streams.end())
            Send(*it->second, t.bytes, t.quiet);
    }
}

void Qb17Server::ArmTimer()
{
    const int64_t due = m_timers.empty() ? 0 : m_timers.top().dueUs;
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

bool Qb17Server::ApplyControl(std::string_view line, std::string& error)
{
    std::istringstream in{std::string(line)};
    std::string verb, who;
    if (!(in >> verb))
        return true; // an empty line
    if (!(in >> who)) {
        error = "no device in '" + std::string(line) + "'";
        return false;
    }
    std::vector<int> targets;
    if (who == "*") {
        for (std::size_t i = 0; i < m_devices.size(); ++i)
            targets.push_back(static_cast<int>(i));
    } else if (const auto k = ParseNumber(who, 0, static_cast<long>(m_devices.size()) - 1)) {
        targets.push_back(static_cast<int>(*k));
    } else {
        error = "no device '" + who + "'";
        return false;
    }
    std::vector<std::string> args;
    for (std::string a; in >> a;)
        args.push_back(a);
    auto number = [&](std::size_t i, long low, long high, long& out) {
        if (i >= args.size())
            return false;
        const auto n = ParseNumber(args[i], low, high);
        if (n)
            out = *n;
        return n.has_value();
    };
    long a = 0, b = 0;
    for (int k : targets) {
        Qb17Device& d = m_devices[static_cast<std::size_t>(k)];
        if (verb == "set" || verb == "flip") {
            if (!number(0, 0, kQb17Inputs - 1, a) || (verb == "set" && !number(1, 0, 255, b))) {
                error = "usage: set K N V | flip K N";
                return false;
            }
            uint8_t& contact = d.contacts[static_cast<std::size_t>(a)];
            contact = verb == "flip" ? (contact ? 0 : 1) : static_cast<uint8_t>(b);
            Record r;
            r.index = k;
            r.timeUs = RealtimeUs();
            r.kind = "contact";
            r.extra = "input=" + std::to_string(a) + " value=" + std::to_string(contact);
            Emit(r);
        } else if (verb == "close") {
            CloseDevice(k, "control");
        } else if (verb == "down") {
            if (m_listeners[static_cast<std::size_t>(k)]) {
                epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, m_listeners[static_cast<std::size_t>(k)].get(), nullptr);
                m_listeners[static_cast<std::size_t>(k)].Reset();
            }
            CloseDevice(k, "down");
        } else if (verb == "up") {
            if (!m_listeners[static_cast<std::size_t>(k)] && !Listen(k, error))
                return false;
        } else if (verb == "delay") {
            if (!number(0, 0, 600000, a)) {
                error = "usage: delay K MS";
                return false;
            }
            d.options.delayMs = static_cast<int>(a);
        } else if (verb == "silent") {
            if (!number(0, 0, 1, a)) {
                error = "usage: silent K 0|1";
                return false;
            }
            d.options.silent = a != 0;
        } else if (verb == "split") {
            if (!number(0, 0, 65536, a) || (args.size() > 1 && !number(1, 0, 60000, b))) {
                error = "usage: split K N [GAP]";
                return false;
            }
            d.options.splitBytes = static_cast<int>(a);
            if (args.size() > 1)
                d.options.splitGapMs = static_cast<int>(b);
        } else if (verb == "raw") {
            std::string hex;
            for (const std::string& part : args)
                hex += part;
            const auto bytes = FromHex(hex);
            if (!bytes) {
                error = "usage: raw K HEX";
                return false;
            }
            SendToDevice(k, *bytes);
        } else if (verb == "long") {
            if (!number(0, 0, 1 << 20, a)) {
                error = "usage: long K N";
                return false;
            }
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

void Qb17Server::OnControlReadable(int fd, bool& open)
{
    std::vector<std::string> lines;
    if (!ReadLines(fd, m_controlBuffer, lines)) {
        epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
        open = false;
        return;
    }
    for (const std::string& line : lines) {
        std::string error;
        Record r;
        r.index = 0;
        r.timeUs = RealtimeUs();
        r.kind = "control";
        r.verdict = ApplyControl(line, error) ? "ok" : "refused";
        r.extra = "line=" + std::to_string(line.size());
        if (!error.empty())
            std::fprintf(stderr, "sim_qb17: %s\n", error.c_str());
        Emit(r);
    }
}

int Qb17Server::Run(int stopFd, int controlFd, std::string& error)
{
    Watch(stopFd, kTagStop, EPOLLIN, false);
    bool controlOpen = controlFd >= 0;
    if (controlOpen)
        Watch(controlFd, kTagControl, EPOLLIN, false);
    std::vector<epoll_event> events(256);
    bool stop = false;
    while (!stop) {
        ArmTimer();
        m_sink.Flush();
        const int n = epoll_wait(m_epoll.get(), events.data(), static_cast<int>(events.size()), -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = std::string("epoll_wait: ") + std::strerror(errno);
            return -1;
        }
        for (int i = 0; i < n; ++i) {
            const uint64_t tag = events[i].data.u64;
            const uint64_t value = tag & ~kTagMask;
            switch (tag & kTagMask) {
            case kTagStop:
                stop = true;
                break;
            case kTagTimer: {
                uint64_t expirations;
                if (::read(m_timerFd.get(), &expirations, sizeof expirations) < 0) {
                    // EAGAIN after a re-arm
                }
                m_armedUs = -1;
                break;
            }
            case kTagControl:
                if (controlOpen)
                    OnControlReadable(controlFd, controlOpen);
                break;
            case kTagListener:
                OnAccept(static_cast<int>(value));
                break;
            case kTagStream: {
                auto it = m_streams.find(value);
                if (it == m_streams.end())
                    break;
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
    return 0;
}

} // namespace peer
