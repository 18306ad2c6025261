// The fault matrix of the program as a process: one row per source and the
// way it fails (floods of garbage and of well-formed but wrong frames, a
// silent encoder, a message queue gone), each with its peer on a real socket,
// pseudo-terminal or folder. Every row asserts that the logs grow by at most
// about 1 MB a minute, that the fault is said in full once with its reason,
// that its end is said once where it has one, and that no false end is said.
#include <QCoreApplication>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/peer_process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/server_process.h"
#include "tools/peer/wire.h"

using namespace server_process;
namespace fs = std::filesystem;

namespace {

// How long a flood runs; its bytes are extrapolated to a minute.
constexpr int kFloodMs = 2000;
// The bound of a row: about 1 MB of log a minute.
constexpr double kMaxBytesPerMinute = 1024.0 * 1024.0;

sockaddr_in Loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

// A TCP connection to the server's input, tried until it is taken.
int ConnectTo(int port, int timeoutMs = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = Loopback(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            return fd;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// Bytes the server left in every log file.
std::uintmax_t LogBytes(const TempDir& dir)
{
    std::uintmax_t n = 0;
    std::error_code ec;
    for (const auto& f : fs::recursive_directory_iterator(dir.path() / "log", ec))
        if (f.is_regular_file(ec))
            n += f.file_size(ec);
    return n;
}

// Every line of the error logs of inputs and outputs.
std::vector<std::string> ErrorLines(const TempDir& dir)
{
    std::vector<std::string> lines;
    std::error_code ec;
    for (const auto& f : fs::recursive_directory_iterator(dir.path() / "log", ec)) {
        const std::string name = f.path().filename().string();
        const bool error = name.ends_with(".err.log") || name.ends_with(".err");
        if (!f.is_regular_file(ec) || !error)
            continue;
        std::ifstream in(f.path());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    return lines;
}

// Bytes of the inputs' data logs.
std::uintmax_t DataLogBytes(const TempDir& dir)
{
    std::uintmax_t n = 0;
    std::error_code ec;
    for (const auto& f : fs::recursive_directory_iterator(dir.path() / "log/input", ec)) {
        const std::string name = f.path().filename().string();
        if (f.is_regular_file(ec) && name.ends_with(".log") && !name.ends_with(".err.log") &&
            !name.ends_with(".info.log"))
            n += f.file_size(ec);
    }
    return n;
}

// The kind of an error line: an input's quoted text, an output's text.
std::string KindOf(const std::string& line)
{
    if (const std::size_t at = line.find("\t-\t'"); at != std::string::npos) {
        const std::size_t end = line.rfind("'\t");
        return end > at + 4 ? line.substr(at + 4, end - at - 4) : line;
    }
    const std::size_t tab = line.find('\t');
    return tab == std::string::npos ? line : line.substr(tab + 1);
}

// The kind said in full more often than limit, "" when none.
std::string KindSaidOver(const std::vector<std::string>& lines, std::size_t limit)
{
    std::map<std::string, std::size_t> kinds;
    for (const std::string& line : lines)
        if (line.find("... and ") == std::string::npos && ++kinds[KindOf(line)] > limit)
            return KindOf(line);
    return {};
}

// Lines holding text said in full (not a count line).
std::size_t FullLines(const std::vector<std::string>& lines, const std::string& text)
{
    std::size_t n = 0;
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos && line.find("... and ") == std::string::npos)
            ++n;
    return n;
}

// The fault said in full at its start, then counted; a second full line
// only as its last line (a fold of one).
bool SaidOnceWithItsEnd(const std::vector<std::string>& lines, const std::string& text)
{
    std::vector<std::size_t> full, all;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(text) == std::string::npos)
            continue;
        all.push_back(i);
        if (lines[i].find("... and ") == std::string::npos)
            full.push_back(i);
    }
    return !full.empty() && full.front() == all.front() &&
           (full.size() == 1 || (full.size() == 2 && full.back() == all.back()));
}

std::size_t LinesWith(const std::vector<std::string>& lines, const std::string& text)
{
    std::size_t n = 0;
    for (const std::string& line : lines)
        n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += (line.size() > 160 ? line.substr(0, 160) + "..." : line) + "\n";
    return all.size() > 8000 ? all.substr(0, 8000) + "..." : all;
}

peer::Bytes Random(std::mt19937& rng, std::size_t n)
{
    peer::Bytes b(n);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// A UECP frame whose MFL is one more than its message: right CRC, wrong count.
peer::Bytes WrongMfl(uint8_t sqc)
{
    peer::Bytes f{0xFE, 0x00, 0x01, sqc, 9, 0x02, 0x00, 0x00, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    const uint16_t crc = peer::Crc16Genibus(f.data() + 1, f.size() - 1);
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc & 0xFF));
    f.push_back(0xFF);
    return peer::StuffUecp(f);
}

// A radiotext whose MEL runs past the message field.
peer::Bytes WrongMel(uint8_t sqc)
{
    return peer::BuildUecp(0x0001, sqc, peer::Bytes{0x0A, 0x00, 0x00, 0x20, 0x00, 'A', 'B', 'C'});
}

peer::Bytes GoodPs(uint8_t sqc)
{
    return peer::BuildUecp(0x0001, sqc, peer::Bytes{0x02, 0x00, 0x00, 'F', 'L', 'O', 'O', 'D', ' ', 'O', 'K'});
}

// What a flood writes each round: a batch of bytes.
using Batch = std::function<peer::Bytes(std::mt19937&, uint8_t sqc)>;

// Writes batches to fd (a stream) for ms, draining what comes back.
void FloodStream(int fd, const Batch& batch, int ms)
{
    std::mt19937 rng(7);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    uint8_t sqc = 0;
    std::vector<uint8_t> sink(65536);
    while (std::chrono::steady_clock::now() < end) {
        peer::Bytes bytes;
        for (int i = 0; i < 64; ++i) {
            const peer::Bytes one = batch(rng, ++sqc);
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
        std::size_t at = 0;
        while (at < bytes.size() && std::chrono::steady_clock::now() < end) {
            const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n > 0)
                at += static_cast<std::size_t>(n);
            while (::read(fd, sink.data(), sink.size()) > 0) {
            }
            if (n <= 0) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 5);
            }
        }
    }
}

void FloodUdp(int port, const Batch& batch, int ms)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(port);
    std::mt19937 rng(7);
    uint8_t sqc = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        const peer::Bytes b = batch(rng, ++sqc);
        ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (sqc % 64 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // let the kernel keep up
    }
    ::close(fd);
}

// An encoder on a loopback port: it answers every frame with an
// acknowledgement, stays silent, or floods unasked bytes (FE 00 01 FF); over
// TCP it takes every new connection, over UDP it answers the sender.
class FakeEncoder {
public:
    enum class Mode { Answer, Silent, Flood };

    explicit FakeEncoder(bool udp) : m_udp(udp)
    {
        m_listen = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr = Loopback(0);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        if (!udp)
            ::listen(m_listen, 8);
        ::fcntl(m_listen, F_SETFL, O_NONBLOCK);
        m_thread = std::thread([this] { Run(); });
    }
    ~FakeEncoder()
    {
        m_stop = true;
        m_thread.join();
        if (m_client >= 0)
            ::close(m_client);
        ::close(m_listen);
    }
    int Port() const { return m_port; }
    void SetMode(Mode mode) { m_mode = mode; }
    int Connections() const { return m_connections.load(); }
    int Frames() const { return m_frames.load(); }

private:
    void Run()
    {
        std::vector<uint8_t> buffer(65536);
        peer::Bytes pending;
        peer::Bytes flood;
        for (int i = 0; i < 1024; ++i)
            flood.insert(flood.end(), {0xFE, 0x00, 0x01, 0xFF});
        sockaddr_in peer{};
        socklen_t peerLength = 0;
        while (!m_stop) {
            pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_client, POLLIN, 0}};
            ::poll(fds, m_client >= 0 ? 2 : 1, m_mode == Mode::Flood ? 0 : 20);
            if (!m_udp) {
                const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd >= 0) {
                    if (m_client >= 0)
                        ::close(m_client);
                    m_client = fd;
                    pending.clear();
                    ++m_connections;
                }
            }
            const int from = m_udp ? m_listen : m_client;
            if (from < 0)
                continue;
            ssize_t n = 0;
            if (m_udp) {
                peerLength = sizeof peer;
                sockaddr_in source{};
                socklen_t sourceLength = sizeof source;
                n = ::recvfrom(from, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&source),
                               &sourceLength);
                if (n > 0) {
                    peer = source;
                    m_hasPeer = true;
                }
            } else {
                n = ::read(from, buffer.data(), buffer.size());
                if (n == 0) {
                    ::close(m_client);
                    m_client = -1;
                    continue;
                }
            }
            if (n > 0)
                pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
            // Whole frames, FE to FF.
            for (;;) {
                const auto start = std::find(pending.begin(), pending.end(), 0xFE);
                const auto stop = std::find(start, pending.end(), 0xFF);
                if (start == pending.end() || stop == pending.end()) {
                    if (start == pending.end())
                        pending.clear();
                    break;
                }
                const peer::Bytes frame(start, stop + 1);
                pending.erase(pending.begin(), stop + 1);
                ++m_frames;
                if (m_mode != Mode::Answer)
                    continue;
                const peer::UecpFrame f = peer::ParseUecp(frame);
                const peer::Bytes ack = peer::BuildAck(f.address, m_sqc++, 0, f.sqc);
                Send(ack, peer, peerLength);
            }
            if (m_mode == Mode::Flood && (!m_udp || m_hasPeer))
                Send(flood, peer, peerLength);
        }
    }

    void Send(const peer::Bytes& bytes, const sockaddr_in& peer, socklen_t peerLength)
    {
        if (m_udp) {
            if (m_hasPeer)
                ::sendto(m_listen, bytes.data(), bytes.size(), MSG_DONTWAIT,
                         reinterpret_cast<const sockaddr*>(&peer), peerLength ? peerLength : sizeof peer);
        } else if (m_client >= 0) {
            [[maybe_unused]] const ssize_t n = ::send(m_client, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
    }

    bool m_udp;
    int m_listen = -1;
    int m_client = -1;
    int m_port = 0;
    uint8_t m_sqc = 0;
    bool m_hasPeer = false;
    std::atomic<Mode> m_mode{Mode::Answer};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_frames{0};
    std::thread m_thread;
};

// A studio that sends a good frame every 100 ms to the input on port.
class PacedStudio {
public:
    explicit PacedStudio(int port) : m_fd(ConnectTo(port))
    {
        m_thread = std::thread([this] {
            std::vector<uint8_t> sink(4096);
            uint8_t sqc = 0;
            while (!m_stop) {
                const peer::Bytes f = GoodPs(++sqc);
                [[maybe_unused]] const ssize_t n = ::write(m_fd, f.data(), f.size());
                for (int i = 0; i < 10 && !m_stop; ++i) {
                    while (::read(m_fd, sink.data(), sink.size()) > 0) {
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        });
    }
    ~PacedStudio()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    bool Connected() const { return m_fd >= 0; }

private:
    int m_fd;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One row of the matrix.
struct Row {
    const char* name;
    // Sets the folder up (the demo's input and output are there).
    std::function<void(const TempDir&, int inputPort, int encoderPort)> setup;
    // Runs the fault against the running server.
    std::function<bool(const TempDir&, int inputPort, FakeEncoder&)> fault;
    bool udpEncoder = false;
    std::string reason;         // said in full once ("": nothing may be said)
    std::string end;            // said once after the fault ("": no end)
    std::vector<std::string> never; // false ends and lines the fault must not give
    bool logData = false;       // "Log Data" on at the inputs
    bool garbage = false;       // random bytes: several kinds of fault at once
};

Row StreamFlood(const char* name, const char* protocol, Batch batch, std::string reason)
{
    Row row;
    row.name = name;
    row.setup = [protocol](const TempDir& dir, int, int) {
        SetLine(dir, "config/in/demo_studio.txt", 3, protocol);
        SetLine(dir, "config/in/demo_studio.txt", 17, "DEMO");
    };
    row.fault = [batch](const TempDir&, int port, FakeEncoder&) {
        const int fd = ConnectTo(port);
        if (fd < 0)
            return false;
        FloodStream(fd, batch, kFloodMs);
        ::close(fd);
        return true;
    };
    row.garbage = reason == "Wrong";
    row.reason = std::move(reason);
    row.never = {"Connection lost!", "Connection recovered!", "connection renewed"};
    return row;
}

Row UdpFlood(const char* name, Batch batch, std::string reason)
{
    Row row;
    row.name = name;
    row.setup = [](const TempDir& dir, int, int) { SetLine(dir, "config/in/demo_studio.txt", 35, "1"); };
    row.fault = [batch](const TempDir&, int port, FakeEncoder&) {
        FloodUdp(port, batch, kFloodMs);
        return true;
    };
    row.garbage = reason == "Wrong";
    row.reason = std::move(reason);
    row.never = {"Connection lost!", "connection renewed"};
    return row;
}

// The pseudo-terminal of the serial rows, made before the server starts.
std::unique_ptr<PtyPair> g_pty;

Row PtyFlood(const char* name, Batch batch, std::string reason)
{
    Row row;
    row.name = name;
    row.setup = [](const TempDir& dir, int, int) {
        g_pty = std::make_unique<PtyPair>();
        SetLine(dir, "config/in/demo_studio.txt", 20, "0");
        SetLine(dir, "config/in/demo_studio.txt", 21, g_pty->slavePath());
    };
    row.fault = [batch](const TempDir&, int, FakeEncoder&) {
        ::fcntl(g_pty->master(), F_SETFL, O_NONBLOCK);
        FloodStream(g_pty->master(), batch, kFloodMs);
        return true;
    };
    row.garbage = reason == "Wrong";
    row.reason = std::move(reason);
    row.never = {"hung up", "open again", "connection renewed"};
    return row;
}

std::vector<Row> Matrix()
{
    const Batch garbage = [](std::mt19937& rng, uint8_t) { return Random(rng, 256); };
    const Batch wrongMfl = [](std::mt19937&, uint8_t sqc) { return WrongMfl(sqc); };
    const Batch wrongMel = [](std::mt19937&, uint8_t sqc) { return WrongMel(sqc); };
    // DXA frames with a wrong check sum, and DXA-EWS content frames with a
    // right one and no block.
    const Batch dxaWrongSum = [](std::mt19937&, uint8_t sqc) {
        peer::Bytes f = peer::BuildDxa(0x0001, peer::ToBcd(sqc % 99 + 1), 0x01, peer::Bytes{0x02, 0x11, 0x22});
        f[f.size() - 2] ^= 0x01;
        return f;
    };
    const Batch noBlocks = [](std::mt19937&, uint8_t sqc) {
        return peer::BuildDxa(0x0001, peer::ToBcd(sqc % 99 + 1), 0x46, peer::Bytes{0x00});
    };

    std::vector<Row> rows;
    rows.push_back(StreamFlood("UECP over TCP: random bytes", "UECP", garbage, "Wrong"));
    rows.push_back(StreamFlood("UECP over TCP: MEL past the field", "UECP", wrongMel, "Wrong Message Element Length"));
    rows.push_back(UdpFlood("UECP over UDP: random datagrams", garbage, "Wrong"));
    rows.push_back(UdpFlood("UECP over UDP: wrong MFL", wrongMfl, "Wrong Message Field Length"));
    rows.push_back(PtyFlood("UECP over a pty: random bytes", garbage, "Wrong"));
    rows.push_back(PtyFlood("UECP over a pty: wrong MFL", wrongMfl, "Wrong Message Field Length"));
    rows.push_back(StreamFlood("DXA over TCP: random bytes", "DXA", garbage, "Wrong"));
    rows.push_back(StreamFlood("DXA over TCP: wrong check sum", "DXA", dxaWrongSum, "Wrong CRC"));
    rows.push_back(StreamFlood("DXA-EWS over TCP: content without a block", "DXA_EWS", noBlocks,
                               "DXA content: no ack frames..."));
    {
        // Log Data on: what is not taken never reaches the data log.
        Row row = StreamFlood("DXA-EWS over TCP: random bytes, Log Data on", "DXA_EWS", garbage, "Wrong");
        row.logData = true;
        rows.push_back(row);
    }
    {
        Row row;
        row.name = "Drop folder: 3,000 FIFOs";
        row.setup = [](const TempDir& dir, int, int) {
            SetLine(dir, "config/in/demo_studio.txt", 3, "XML over MMQ");
            fs::create_directories(dir.path() / "xml_in");
        };
        row.fault = [](const TempDir& dir, int, FakeEncoder&) {
            for (int i = 0; i < 3000; ++i)
                if (::mkfifo((dir / ("xml_in/fifo" + std::to_string(i) + ".xml")).c_str(), 0644) != 0)
                    return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kFloodMs));
            return true;
        };
        row.reason = "Not a regular file, not taken";
        rows.push_back(row);
    }
    {
        // An input's frame went out first: the unasked answers go back to it.
        Row row;
        row.name = "Encoder over TCP: unasked FE 00 01 FF";
        row.fault = [](const TempDir&, int port, FakeEncoder& encoder) {
            const int studio = ConnectTo(port);
            if (studio < 0)
                return false;
            const peer::Bytes f = GoodPs(1);
            [[maybe_unused]] const ssize_t n = ::write(studio, f.data(), f.size());
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (encoder.Frames() < 1 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            encoder.SetMode(FakeEncoder::Mode::Flood);
            std::this_thread::sleep_for(std::chrono::milliseconds(kFloodMs));
            encoder.SetMode(FakeEncoder::Mode::Answer);
            ::close(studio);
            return encoder.Frames() >= 1;
        };
        row.reason = "Answer from encoder holds no UECP frame";
        row.never = {"Connection lost!", "Connection recovered!"};
        rows.push_back(row);
    }
    {
        // A hung encoder application behind a working TCP stack, 10 frames
        // a second: renewed after each, said once; its end when it answers.
        Row row;
        row.name = "Encoder over TCP: silent, then answering";
        row.fault = [](const TempDir& dir, int port, FakeEncoder& encoder) {
            PacedStudio studio(port);
            if (!studio.Connected())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const int before = encoder.Connections();
            encoder.SetMode(FakeEncoder::Mode::Silent);
            std::this_thread::sleep_for(std::chrono::milliseconds(kFloodMs));
            // Renewed all along, and no end said while it is silent.
            const bool renewed = encoder.Connections() >= before + 3;
            const bool noEndYet = LinesWith(ErrorLines(dir), "answers again") == 0;
            encoder.SetMode(FakeEncoder::Mode::Answer);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (LinesWith(ErrorLines(dir), "answers again") == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!renewed || !noEndYet)
                std::fprintf(stderr, "renewed %d, no end while silent %d\n", renewed, noEndYet);
            return renewed && noEndYet;
        };
        row.reason = "No answer within 120 ms: connection renewed.";
        row.end = "The encoder answers again after";
        row.never = {"Connection lost!", "Connection recovered!"};
        rows.push_back(row);
    }
    for (const bool silent : {false, true}) {
        // Over UDP nothing is read back and no answer is awaited: nothing to say.
        Row row;
        row.name = silent ? "Encoder over UDP: silent" : "Encoder over UDP: unasked answers";
        row.udpEncoder = true;
        row.setup = [](const TempDir& dir, int, int) { SetLine(dir, "config/out/demo_encoder.txt", 32, "1"); };
        row.fault = [silent](const TempDir&, int port, FakeEncoder& encoder) {
            PacedStudio studio(port);
            encoder.SetMode(silent ? FakeEncoder::Mode::Silent : FakeEncoder::Mode::Flood);
            std::this_thread::sleep_for(std::chrono::milliseconds(kFloodMs));
            encoder.SetMode(FakeEncoder::Mode::Answer);
            return studio.Connected() && encoder.Frames() > 0;
        };
        row.never = {"Connection lost!", "Connection recovered!", "connection renewed", "Answer from encoder"};
        rows.push_back(row);
    }
    {
        // The queue's folder is a file: six TA changes lost, said once; the
        // folder back, the next change is written and that is said once.
        Row row;
        row.name = "Message queue: folder gone, then back";
        row.setup = [](const TempDir& dir, int, int) {
            SetLine(dir, "config/out/demo_encoder.txt", 7, "1");
            fs::create_directories(dir.path() / "mq/127.0.0.1/private$");
            dir.Write("mq/127.0.0.1/private$/TA-Notify", "not a folder");
        };
        row.fault = [](const TempDir& dir, int port, FakeEncoder&) {
            const int studio = ConnectTo(port);
            if (studio < 0)
                return false;
            uint8_t sqc = 0;
            auto ta = [&](int on) {
                const peer::Bytes f =
                    peer::BuildUecp(0x0001, ++sqc, peer::Bytes{0x03, 0x05, 0x07, static_cast<uint8_t>(2 | on)});
                [[maybe_unused]] const ssize_t n = ::write(studio, f.data(), f.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            };
            for (int i = 0; i < 6; ++i)
                ta(i % 2 == 0 ? 1 : 0);
            const bool noEndYet = LinesWith(ErrorLines(dir), "again") == 0;
            fs::remove(dir.path() / "mq/127.0.0.1/private$/TA-Notify");
            fs::create_directories(dir.path() / "mq/127.0.0.1/private$/TA-Notify");
            ta(1);
            ta(0);
            ::close(studio);
            return noEndYet;
        };
        row.reason = "to the message queue";
        row.end = "Notifications reach the message queue again after";
        row.never = {"Connection lost!", "Connection recovered!", "connection renewed"};
        rows.push_back(row);
    }
    return rows;
}

} // namespace

namespace {

// Bytes sent towards a listening port that the side reading them has not
// taken yet: the sender's unsent queue and the reader's receive queue, as
// /proc/net/tcp shows them (both ends are on this machine). toListener: the
// peer that connected sends (a studio to an input); otherwise the listener
// sends (an encoder to the output that connected to it).
std::uintmax_t BytesInFlight(int port, bool toListener)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line); // the heading
    std::uintmax_t total = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const std::size_t colon = queues.find(':');
        if (state == "0A" || colon == std::string::npos) // listening
            continue;
        const auto portOf = [](const std::string& address) {
            return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
        };
        const std::uintmax_t tx = std::stoull(queues.substr(0, colon), nullptr, 16);
        const std::uintmax_t rx = std::stoull(queues.substr(colon + 1), nullptr, 16);
        if (portOf(local) == port)
            total += toListener ? rx : tx;
        else if (portOf(remote) == port)
            total += toListener ? tx : rx;
    }
    return total;
}

} // namespace

class ProcessFloodTest : public QObject {
    Q_OBJECT

private slots:
    void faultMatrix()
    {
        std::vector<std::pair<std::string, double>> table;
        for (Row& row : Matrix()) {
            const std::string name = row.name;
            TempDir dir;
            FakeEncoder encoder(row.udpEncoder);
            const int inputPort = FreePort();
            DemoFolder(dir, inputPort, encoder.Port(), 0);
            SetLine(dir, "config/in/demo_studio.txt", 15, row.logData ? "1" : "0");
            SetLine(dir, "config/out/demo_encoder.txt", 22, "0");
            if (row.setup)
                row.setup(dir, inputPort, encoder.Port());
            ServerRun server(dir);
            QVERIFY2(server.Started(), row.name);
            // Up when the output has reached the encoder (over UDP: sent to it).
            if (!row.udpEncoder)
                QTRY_VERIFY2_WITH_TIMEOUT(encoder.Connections() >= 1, row.name, 30000);
            QTest::qWait(700);
            const std::uintmax_t before = LogBytes(dir);
            const std::size_t linesBefore = ErrorLines(dir).size();
            const std::uintmax_t dataBefore = DataLogBytes(dir);
            const auto start = std::chrono::steady_clock::now();
            QVERIFY2(row.fault(dir, inputPort, encoder), row.name);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The last count is said a second after the server has taken the
            // last of the fault: a flood may lie in the sockets' buffers for
            // many seconds on a busy machine; then the logs stand still.
            for (int i = 0; i < 1200 && BytesInFlight(inputPort, true) + BytesInFlight(encoder.Port(), false) > 0;
                 ++i)
                QTest::qWait(100);
            std::uintmax_t settled = LogBytes(dir);
            std::uintmax_t after = settled + 1;
            for (int i = 0; i < 15 && after != settled; ++i) {
                QTest::qWait(1100);
                settled = std::exchange(after, LogBytes(dir));
            }
            const double perMinute = static_cast<double>(after - before) / seconds * 60.0;
            table.emplace_back(name, perMinute);
            std::vector<std::string> lines = ErrorLines(dir);
            lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(linesBefore, lines.size())));
            const std::string shown = name + "\n" + Joined(lines);
            QVERIFY2(perMinute <= kMaxBytesPerMinute, (shown + "bytes a minute: " + std::to_string(perMinute)).c_str());
            QVERIFY2(after == settled, (shown + "the log still grows after the fault").c_str());
            if (row.reason.empty()) {
                QVERIFY2(lines.empty(), shown.c_str());
            } else {
                // The fault with its reason in full once. Random bytes give
                // rare kinds too, whose fold of one is said as its line: at
                // most one line of a kind a second.
                // A fold that holds one line (the last frame of a flood)
                // is said as that line: the last line of the fault.
                if (row.garbage)
                    QVERIFY2(FullLines(lines, row.reason) >= 1, shown.c_str());
                else
                    QVERIFY2(SaidOnceWithItsEnd(lines, row.reason), shown.c_str());
                const std::size_t limit = row.garbage ? static_cast<std::size_t>(seconds) + 3 : 1;
                const std::string over = KindSaidOver(lines, limit);
                QVERIFY2(over.empty(), (shown + "said too often: " + over).c_str());
            }
            if (!row.end.empty())
                QVERIFY2(LinesWith(lines, row.end) == 1, shown.c_str());
            for (const std::string& text : row.never)
                QVERIFY2(LinesWith(lines, text) == 0, (shown + "must not say: " + text).c_str());
            // Random bytes may now and then close a frame whose check sum
            // holds, which is taken and logged as any frame: a few such, never
            // the flood (which wrote megabytes a second when read frames were logged).
            if (row.logData)
                QVERIFY2(DataLogBytes(dir) - dataBefore < 64 * 1024,
                         (shown + "garbage in the data log: " + std::to_string(DataLogBytes(dir) - dataBefore)).c_str());
            QVERIFY2(server.Stop(), row.name);
            g_pty.reset();
        }
        std::printf("%-50s %14s\n", "row", "log bytes/min");
        for (const auto& [name, perMinute] : table)
            std::printf("%-50s %14.0f\n", name.c_str(), perMinute);
    }

    // A drop folder of FIFOs: one line in full, the rest counted, and the
    // counts add up to every FIFO.
    void foldCountsAddUpToEveryFaultySource()
    {
        TempDir dir;
        FakeEncoder encoder(false);
        DemoFolder(dir, FreePort(), encoder.Port(), 0);
        SetLine(dir, "config/in/demo_studio.txt", 3, "XML over MMQ");
        fs::create_directories(dir.path() / "xml_in");
        constexpr int kFifos = 2000;
        for (int i = 0; i < kFifos; ++i)
            QVERIFY(::mkfifo((dir / ("xml_in/f" + std::to_string(i) + ".xml")).c_str(), 0644) == 0);
        ServerRun server(dir);
        QVERIFY(server.Started());
        auto total = [&] {
            std::size_t n = 0;
            for (const std::string& line : ErrorLines(dir)) {
                const std::size_t at = line.find("... and ");
                if (at != std::string::npos) {
                    std::string digits;
                    for (std::size_t p = at + 8; p < line.size() && line[p] != ' '; ++p)
                        if (line[p] != ',')
                            digits += line[p];
                    n += std::stoul(digits);
                } else if (line.find("Not a regular file, not taken") != std::string::npos) {
                    ++n;
                }
            }
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(total(), std::size_t(kFifos), 30000);
        QCOMPARE(FullLines(ErrorLines(dir), "Not a regular file, not taken"), std::size_t(1));
        QVERIFY(server.Stop());
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ProcessFloodTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_ui_process_floods.moc"
