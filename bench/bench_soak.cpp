// Soak: the windowed server at full scale for a long run with faults, all on
// 127.0.0.0/8:
//
//   bench_soak [--minutes M] [--rate R] [--bin DIR] [--csv FILE] [--keep] [--wrap "PROGRAM ARGS"]
//
// --wrap runs the server under a program given by its full path (e.g.
// "/usr/bin/heaptrack -o /tmp/soak.heap"); its pid is then the program's.
//
// 255 UECP inputs (routed by address; ten of them take UDP datagrams, the
// rest TCP clients), 360 TCP outputs to simulated
// encoders in two sim_encoder processes: A serves outputs 0..299 and runs
// throughout, B serves outputs 300..359 and is killed (SIGKILL) and started
// again on the same ports once a fault cycle. Traffic for the whole run at R
// frames/s (default 400), every frame time-stamped: 250 clients on inputs
// 0..249 to outputs 0..339, and three high-priority inputs (250..252, their
// frames queued as priority data) to outputs 340..359 only, so that every
// priority copy is traced. Inputs 253 and 254 take the misbehaving studios:
// a frame cut in half and the connection closed, garbage and a frame with a
// bad CRC, and a client that sends and never reads (its answers fill the
// socket). Once a cycle the log folder is replaced by a regular file of the
// same name for 15 s. The server is this program itself in a child process
// (--server): the zelk_ip program's own start-up plus one reporter thread that
// prints every input's and output's counters when asked on standard input.
//
// Checks (the verdict table; exit 1 when one fails): the process never stops;
// every output of B reconnects within 2 s of B's return; per input, frames
// sent = In + Drop; over the outputs, copies queued (the inputs' In, one copy
// per frame) = Out + Drop + queued at the end; every copy written to an
// encoder that lived is received once; no priority copy lost beyond those in
// flight at a SIGKILL; resident memory grows < 2 % after warm-up; descriptors
// and threads return to their start values. Every wait is bounded; every
// process started is stopped at the end.
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench/bench_support.h"
#include "common/mdump.h"
#include "engine/input.h"
#include "engine/message_box.h"
#include "engine/output.h"
#include "engine/output_config.h"
#include "engine/port_log_sink.h"
#include "engine/util/app_path.h"
#include "platform/descriptor_limit.h"
#include "tools/peer/wire.h"
#include "ui/engine_factory.h"
#include "ui/port_log.h"
#include "ui/ui_message_box_sink.h"
#include "ui/zelk_ip.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace bench;

namespace {

constexpr int kInputs = 255;
constexpr int kOutputs = 360;
constexpr int kStableOutputs = 300;   // encoders of process A, never killed
constexpr int kTrafficInputs = 250;   // inputs 0..249, one client each
constexpr int kFirstUdpInput = 240;   // of them 240..249 take datagrams
constexpr int kPriorityInputs = 3;    // inputs 250..252
constexpr int kFirstPriorityOutput = 340;
constexpr int kMidFrameInput = 253;   // half frames, garbage
constexpr int kNonReaderInput = 254;  // a client that never reads
constexpr int kCycleSeconds = 60;     // one fault cycle
constexpr int kSettleSeconds = 20;    // after every studio connected, at least
constexpr int kPoolExpirySeconds = 45; // at most, for Qt's pooled threads to end
constexpr int kTailSeconds = 30;      // traffic without faults at the end

// SIGINT or SIGTERM to the driver: stop everything and leave.
std::atomic<bool> g_interrupted{false};
extern "C" void OnInterrupt(int) { g_interrupted = true; }

// ---------------------------------------------------------------- server child

// Prints the counters of every input and output on each line read from
// standard input; ends with the input. Reads the tables like the list view:
// the parent asks only while the server runs, never once it stops it.
void Reporter()
{
    std::string request;
    char c;
    while (::read(0, &c, 1) == 1) {
        if (c != '\n') {
            request.push_back(c);
            continue;
        }
        std::string text;
        for (std::size_t i = 0; i < g_inputs.size(); ++i) {
            CInput* input = g_inputs[i].load();
            if (input)
                text += "SOAK IN " + std::to_string(input->GetPort()) + " " + input->GetCountersText() + "\n";
        }
        for (std::size_t i = 0; i < g_outputs.size(); ++i) {
            COutput* output = g_outputs[i].load();
            if (!output)
                continue;
            const OutputCounters c = output->GetCounters();
            text += "SOAK OUT " + std::to_string(output->GetConfig()->port) + " " + std::to_string(c.out) + " " +
                    std::to_string(c.dropped) + " " + std::to_string(c.reconnects) + " " +
                    std::to_string(output->GetQueueLength()) + " " + std::to_string(output->IsConnected()) + "\n";
        }
        // The heap in use (every arena, and the blocks mapped on their own):
        // tells a growing heap from a resident size the allocator keeps.
        const struct mallinfo2 heap = mallinfo2();
        text += "SOAK MEM " + std::to_string(heap.uordblks + heap.hblkhd) + "\n";
        text += "SOAK END " + request + "\n";
        request.clear();
        for (std::size_t done = 0; done < text.size();) {
            ssize_t n = ::write(1, text.data() + done, text.size() - done);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }
}

// The zelk_ip program's start-up (ui/main.cpp) with the reporter beside it.
int ServerMain(char* program)
{
    static CMiniDumper dumper("ZELK_IP");
    std::signal(SIGPIPE, SIG_IGN);
    platform::RaiseDescriptorLimit();
    static CZELK_IP application;
    static UiMessageBoxSink messageBoxes;
    SetMessageBoxSink(&messageBoxes);
    static PortLogFactory portLogs;
    SetPortLogFactory(&portLogs);
    static EngineObjectFactory factory;
    std::thread(Reporter).detach();
    char* args[] = {program, nullptr};
    return application.Run(1, args, factory);
}

// ---------------------------------------------------------------- the server's counters

struct InputCounters {
    long in = 0, out = 0, dropped = 0;
};
struct OutputFigures {
    long out = 0, dropped = 0, reconnects = 0, queued = 0, connected = 0;
};
struct Snapshot {
    long heapBytes = 0;                    // malloc's bytes in use
    std::map<int, InputCounters> inputs;   // by listen port
    std::map<int, OutputFigures> outputs;  // by encoder port
};

class ServerReports {
public:
    void OnLine(const std::string& line)
    {
        if (line.rfind("SOAK ", 0) != 0)
            return;
        std::istringstream in(line.substr(5));
        std::string kind;
        in >> kind;
        std::lock_guard lock(m_mutex);
        if (kind == "IN") {
            int port = 0;
            std::string text;
            in >> port >> text;
            InputCounters c;
            std::sscanf(text.c_str(), "%ld/%ld/%ld", &c.in, &c.out, &c.dropped);
            m_building.inputs[port] = c;
        } else if (kind == "OUT") {
            int port = 0;
            OutputFigures f;
            in >> port >> f.out >> f.dropped >> f.reconnects >> f.queued >> f.connected;
            m_building.outputs[port] = f;
        } else if (kind == "MEM") {
            in >> m_building.heapBytes;
        } else if (kind == "END") {
            long number = 0;
            in >> number;
            m_last = std::move(m_building);
            m_building = Snapshot{};
            m_done = number;
            m_changed.notify_all();
        }
    }
    // Asks for the counters; nullopt when no answer came within 20 s.
    std::optional<Snapshot> Ask(Child& server)
    {
        long number = 0;
        {
            std::lock_guard lock(m_mutex);
            number = ++m_asked;
        }
        if (!server.WriteLine(std::to_string(number)))
            return std::nullopt;
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, 20s, [&] { return m_done >= number; }))
            return std::nullopt;
        return m_last;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Snapshot m_building, m_last;
    long m_asked = 0, m_done = 0;
};

// ---------------------------------------------------------------- encoders' records

// Every encoder's records, both processes (B's indices count from 300).
class Encoders {
public:
    void OnLine(int base, const std::string& line)
    {
        std::istringstream in(line);
        std::string first, second, kind, hex, verdict;
        in >> first >> second >> kind >> hex >> verdict;
        std::lock_guard lock(m_mutex);
        if (first == "READY") {
            if (second == "ALL") {
                m_readyAllUs[base] = RealtimeUs();
            } else {
                m_ports[base + std::atoi(second.c_str())] = std::atoi(line.substr(line.rfind(' ') + 1).c_str());
            }
        } else if (kind == "connect") {
            m_connects[base + std::atoi(first.c_str())].push_back(std::atoll(second.c_str()));
        } else if (kind == "uecp") {
            const int encoder = base + std::atoi(first.c_str());
            if (verdict != "ok") {
                ++m_bad;
            } else {
                ++m_received[encoder];
                std::size_t stamp = line.find(" stamp=");
                if (stamp != std::string::npos) {
                    const long client = std::atol(line.c_str() + stamp + 7);
                    const long sequence = std::atol(line.c_str() + line.find(':', stamp) + 1);
                    const uint64_t key = (static_cast<uint64_t>(client) << 44) |
                                         (static_cast<uint64_t>(sequence) << 12) | static_cast<uint64_t>(encoder);
                    if (!m_stamps.insert(key).second)
                        ++m_doubled;
                    // Client k's frame s went to entry (k + s) of its studio's
                    // address list (sim_studio --spread); the two studios' lists
                    // do not overlap: the priority list is outputs 340..359.
                    const int expected = encoder >= kFirstPriorityOutput
                                             ? kFirstPriorityOutput + static_cast<int>((client + sequence) % (kOutputs - kFirstPriorityOutput))
                                             : static_cast<int>((client + sequence) % kFirstPriorityOutput);
                    if (expected != encoder && ++m_misrouted <= 3)
                        std::fprintf(stderr, "bench_soak: encoder %d got a copy due at %d: %s\n", encoder, expected,
                                     line.c_str());
                }
            }
        }
        m_changed.notify_all();
    }
    template <class Predicate>
    bool WaitFor(std::chrono::milliseconds limit, Predicate done)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return done(*this); });
    }
    std::unique_lock<std::mutex> Lock() { return std::unique_lock(m_mutex); }

    // Read under Lock().
    std::map<int, int64_t> m_readyAllUs;          // by base, last READY ALL
    std::map<int, int> m_ports;                   // encoder -> port
    std::map<int, std::vector<int64_t>> m_connects;
    std::map<int, long> m_received;               // good UECP frames per encoder
    std::unordered_set<uint64_t> m_stamps;
    long m_bad = 0, m_misrouted = 0, m_doubled = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// READY ALL / SENT ALL of a sim_studio.
class StudioLog {
public:
    void OnLine(const std::string& line)
    {
        std::lock_guard lock(m_mutex);
        if (line == "READY ALL")
            m_ready = true;
        else if (line == "SENT ALL")
            m_sent = true;
        m_changed.notify_all();
    }
    bool WaitReady(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_ready; });
    }
    bool WaitSent(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_sent; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready = false, m_sent = false;
};

// ---------------------------------------------------------------- misbehaving studios

int ConnectLoopback(int port, int receiveBuffer = 0)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const peer::Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 2000) <= 0)
            return false;
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0 && errno != EAGAIN)
            return false;
        if (n > 0)
            done += static_cast<std::size_t>(n);
    }
    return true;
}

// A PS frame for output j (not time-stamped).
peer::Bytes PsFrame(int output, uint8_t sqc)
{
    return peer::BuildUecp(static_cast<uint16_t>(OutputAddress(output)), sqc,
                           peer::Bytes{0x02, 0x00, 0x00, 'S', 'O', 'A', 'K', ' ', 'T', 'S', 'T'});
}

struct FaultCounts {
    long halfFrames = 0;     // connections closed in the middle of a frame
    long garbageBursts = 0;  // garbage and a bad-CRC frame, then a good frame
    long goodFrames = 0;     // whole good frames written by these clients
    long nonReaderFrames = 0;
    long failedConnects = 0;
};

// Half a frame, then close; garbage, a bad-CRC frame and a good one, then close.
void MidFrameAndGarbage(int port, FaultCounts& f)
{
    for (int k = 0; k < 3; ++k) {
        int fd = ConnectLoopback(port);
        if (fd < 0) {
            ++f.failedConnects;
            continue;
        }
        peer::Bytes frame = PsFrame(k, static_cast<uint8_t>(k));
        frame.resize(frame.size() / 2);
        if (WriteAll(fd, frame))
            ++f.halfFrames;
        ::close(fd);
    }
    int fd = ConnectLoopback(port);
    if (fd < 0) {
        ++f.failedConnects;
        return;
    }
    peer::Bytes bytes;
    for (int k = 0; k < 200; ++k)
        bytes.push_back(static_cast<uint8_t>((k * 37 + 11) % 0xFD)); // no start or stop byte
    peer::Bytes bad = PsFrame(1, 7);
    bad[bad.size() - 2] ^= 0x01; // CRC wrong (the byte before the stop byte)
    if (bad[bad.size() - 2] >= 0xFD)
        bad[bad.size() - 2] = 0x10;
    bytes.insert(bytes.end(), bad.begin(), bad.end());
    peer::Bytes good = PsFrame(2, 8);
    bytes.insert(bytes.end(), good.begin(), good.end());
    if (WriteAll(fd, bytes)) {
        ++f.garbageBursts;
        ++f.goodFrames;
    }
    // Close once the server has read it (answers are read and thrown away).
    std::this_thread::sleep_for(300ms);
    ::close(fd);
}

// A client that writes frames and never reads its answers, with a small
// receive buffer: the server's answers back up in the socket.
class NonReader {
public:
    NonReader(int port, FaultCounts& f) : m_counts(f)
    {
        m_fd = ConnectLoopback(port, 2048);
        if (m_fd < 0) {
            ++f.failedConnects;
            return;
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~NonReader()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    void Run()
    {
        uint8_t sqc = 0;
        while (!m_stop) {
            // 50 frames/s to the stable outputs; a write the server does not take
            // in 2 s ends the client (the server reads no more: noted as such).
            if (!WriteAll(m_fd, PsFrame(10 + sqc % 50, sqc))) {
                std::fprintf(stderr, "bench_soak: the server stopped reading the non-reading client\n");
                return;
            }
            ++sqc;
            ++m_counts.nonReaderFrames;
            std::this_thread::sleep_for(20ms);
        }
    }
    FaultCounts& m_counts;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// ---------------------------------------------------------------- set-up

std::string Range(int first, int last)
{
    std::string text;
    for (int a = first; a <= last; a = (a / 63 + 1) * 63) {
        const int b = std::min(last, (a / 63 + 1) * 63 - 1);
        char item[16];
        std::snprintf(item, sizeof item, "%04X-%04X", OutputAddress(a), OutputAddress(b));
        text += (text.empty() ? "" : ",") + std::string(item);
    }
    return text;
}

void WriteFolder(const fs::path& dir, const std::vector<int>& inputPorts, const std::map<int, int>& encoderPorts)
{
    fs::create_directories(dir / "config/in");
    fs::create_directories(dir / "config/out");
    fs::create_directories(dir / "log/input");
    fs::create_directories(dir / "log/output");
    fs::create_directories(dir / "xdg");
    // No queue limit, no traps; the same settings as the full-scale benchmark.
    WriteText(dir / "config/gui.txt", "0\n0\n0\n0\n0\n0\n0\n0\n127.0.0.1\n162\n0\n127.0.0.1\n162\n");
    WriteText(dir / "config/li.cfg", "10\n1\n0\n30\n1\n0\n40\n1\n0\n50\n1\n0\n0\n0\n0\n6\n1\n"
                                     "PSN_10;PSN_30;PSN_40;PSN_50\n6302\n6302\n6302\n6302\n6302\n");
    WriteText(dir / "config/ZELK_IP.ini", "[Protocol]\nDummyFrame=0\nLogEventPTY=1\n");
    CAppPath::Instance().SetBaseDir(dir.string());
    for (int j = 0; j < kOutputs; ++j) {
        COutputConfig c;
        char name[16];
        std::snprintf(name, sizeof name, "out%03d", j);
        c.name = name;
        c.label = "Encoder " + std::to_string(j);
        c.host = "127.0.0.1";
        c.port = encoderPorts.at(j);
        c.address = OutputAddress(j);
        c.groups = "G0";
        c.enabled = true;
        c.medium = 1;
        c.udp = 0;
        c.readIgnoreAck = 0; // answers go back to the studio
        if (c.Save() != 0)
            Fail("cannot write output " + c.name);
    }
    for (int i = 0; i < kInputs; ++i) {
        CInput input;
        InputConfig& c = input.Config();
        char name[16];
        std::snprintf(name, sizeof name, "in%03d", i);
        input.SetFileName(name);
        c.label = "Studio " + std::to_string(i);
        c.protocol = "UECP";
        c.listenPort = inputPorts[static_cast<std::size_t>(i)];
        c.routingMode = 0;
        c.enabled = true;
        c.network = 1;
        c.useUdp = i >= kFirstUdpInput && i < kTrafficInputs ? 1 : 0;
        c.noSendBack = 0;
        c.highPriority = (i >= kTrafficInputs && i < kTrafficInputs + kPriorityInputs) ? 1 : 0;
        if (input.Save() != 0)
            Fail(std::string("cannot write input ") + name);
    }
}

struct Options {
    double minutes = 60;
    double rate = 400;
    std::string bin, csv;
    std::vector<std::string> wrap; // a program the server runs under (e.g. heaptrack)
    bool keep = false;
};

Options ParseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--minutes")
            o.minutes = std::atof(value().c_str());
        else if (arg == "--rate")
            o.rate = std::atof(value().c_str());
        else if (arg == "--bin")
            o.bin = value();
        else if (arg == "--csv")
            o.csv = value();
        else if (arg == "--keep")
            o.keep = true;
        else if (arg == "--wrap") {
            std::istringstream words(value());
            for (std::string w; words >> w;)
                o.wrap.push_back(w);
        }
        else
            Fail("usage: bench_soak [--minutes M] [--rate R] [--bin DIR] [--csv FILE] [--keep] [--wrap \"PROGRAM ARGS\"]");
    }
    if (o.minutes < 3 || o.minutes > 24 * 60 || o.rate < 10 || o.rate > 5000)
        Fail("a value is out of range (minutes 3..1440, rate 10..5000)");
    if (o.bin.empty())
        o.bin = fs::canonical("/proc/self/exe").parent_path().parent_path().string();
    if (o.csv.empty())
        o.csv = "bench_soak_" + std::to_string(static_cast<int>(o.minutes)) + "min.csv";
    return o;
}

std::vector<std::string> EncoderArgs(const std::string& program, int base, int count,
                                     const std::map<int, int>& ports)
{
    std::vector<std::string> args{program};
    if (ports.empty()) {
        args.push_back("tcp/" + std::to_string(count));
    } else {
        for (int j = base; j < base + count; ++j)
            args.push_back("tcp:" + std::to_string(ports.at(j)));
    }
    return args;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--server") == 0)
        return ServerMain(argv[0]);
    signal(SIGPIPE, SIG_IGN);
    struct sigaction interrupt{};
    interrupt.sa_handler = OnInterrupt;
    sigaction(SIGINT, &interrupt, nullptr);
    sigaction(SIGTERM, &interrupt, nullptr);
    const Options o = ParseOptions(argc, argv);
    const fs::path bin(o.bin);
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string encoderProgram = (bin / "tools/sim_encoder").string();
    const std::string studioProgram = (bin / "tools/sim_studio").string();
    for (const std::string& p : {encoderProgram, studioProgram})
        if (access(p.c_str(), X_OK) != 0)
            Fail(p + " is missing; build it first");
    char pattern[] = "/tmp/zelk_soak.XXXXXX";
    if (!mkdtemp(pattern))
        Fail("cannot create a folder under /tmp");
    const fs::path dir(pattern);
    const int totalSeconds = static_cast<int>(o.minutes * 60);
    // Warm-up: the first fault cycle (every fault path has run once and the
    // allocator holds its arenas) and at least a minute, two in a long run.
    const int warmupSeconds = o.minutes >= 30 ? 120 : 60;
    const int trafficSeconds = totalSeconds - kTailSeconds;
    std::printf("application folder %s; %d s, %d s warm-up, traffic %.0f frames/s\n", dir.c_str(), totalSeconds,
                warmupSeconds, o.rate);
    std::fflush(stdout);

    std::vector<Row> rows;
    bool ok = true;
    auto check = [&](const std::string& measure, const std::string& value, const std::string& goal, bool met,
                     const std::string& unit = "") {
        rows.push_back({measure, value, unit, goal, Verdict(met)});
        ok = ok && met;
    };
    auto figure = [&](const std::string& measure, const std::string& value, const std::string& unit = "") {
        rows.push_back({measure, value, unit, "", ""});
    };

    // Encoders first: their ports go into the output files.
    Encoders encoders;
    auto encoderA = std::make_unique<Child>("sim_encoder A", EncoderArgs(encoderProgram, 0, kStableOutputs, {}), "",
                                            std::vector<std::pair<std::string, std::string>>{},
                                            (dir / "sim_encoder_a.err").string(),
                                            [&](const std::string& line) { encoders.OnLine(0, line); }, false);
    auto encoderB = std::make_unique<Child>(
        "sim_encoder B", EncoderArgs(encoderProgram, kStableOutputs, kOutputs - kStableOutputs, {}), "",
        std::vector<std::pair<std::string, std::string>>{}, (dir / "sim_encoder_b.err").string(),
        [&](const std::string& line) { encoders.OnLine(kStableOutputs, line); }, false);
    if (!encoders.WaitFor(20s, [](Encoders& e) { return e.m_readyAllUs.size() == 2; }))
        Fail("the simulated encoders did not get ready");
    std::map<int, int> encoderPorts;
    {
        auto lock = encoders.Lock();
        encoderPorts = encoders.m_ports;
    }
    std::map<int, int> portsB;
    for (int j = kStableOutputs; j < kOutputs; ++j)
        portsB[j] = encoderPorts.at(j);
    std::map<int, int> outputOfPort;
    for (auto& [j, port] : encoderPorts)
        outputOfPort[port] = j;
    // Above bench_full's range: the two may run at the same time.
    const std::vector<int> inputPorts = FreeListenPorts(kInputs, 26000);
    WriteFolder(dir, inputPorts, encoderPorts);

    // The server, in a process group of its own.
    ServerReports reports;
    std::vector<std::string> serverArgs = o.wrap;
    serverArgs.push_back(self);
    serverArgs.push_back("--server");
    auto server = std::make_unique<Child>(
        "zelk_ip", serverArgs, dir.string(),
        std::vector<std::pair<std::string, std::string>>{{"QT_QPA_PLATFORM", "offscreen"},
                                                         {"XDG_CONFIG_HOME", (dir / "xdg").string()}},
        (dir / "zelk_ip.out").string(), [&](const std::string& line) { reports.OnLine(line); }, true, true);
    const pid_t pid = server->Pid();
    bool stopped = false; // the server ended on its own
    std::string stoppedHow;
    auto alive = [&]() {
        int status = 0;
        if (!stopped && server->Exited(&status)) {
            stopped = true;
            stoppedHow = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                             : "exit " + std::to_string(WEXITSTATUS(status));
            std::fprintf(stderr, "bench_soak: the server stopped (%s)\n", stoppedHow.c_str());
        }
        return !stopped && !g_interrupted;
    };
    // Everything started is stopped on every way out.
    std::unique_ptr<Child> studio, priorityStudio;
    auto stopAll = [&]() {
        studio.reset();
        priorityStudio.reset();
        if (server) {
            kill(-pid, SIGTERM);
            server->Stop(120000);
            kill(-pid, SIGKILL); // anything the server left in its group
            server.reset();
        }
        encoderA.reset();
        encoderB.reset();
    };
    if (!encoders.WaitFor(60s, [](Encoders& e) { return e.m_connects.size() >= static_cast<std::size_t>(kOutputs); })) {
        std::fprintf(stderr, "bench_soak: not every output connected within 60 s (see %s/zelk_ip.out)\n", dir.c_str());
        stopAll();
        return 1;
    }

    // Traffic: frames spread round-robin over the clients, a fixed count so
    // that what each client sent is known.
    const double priorityRate = 20;
    const long frames = static_cast<long>((o.rate - priorityRate) * trafficSeconds);
    const long priorityFrames = static_cast<long>(priorityRate * trafficSeconds);
    StudioLog studioLog, priorityLog;
    {
        std::vector<std::string> args{studioProgram, "--rate", Fixed(o.rate - priorityRate, 3), "--count",
                                      std::to_string(frames), "--clients", std::to_string(kTrafficInputs),
                                      "--spread", "--addr", Range(0, kFirstPriorityOutput - 1),
                                      "--connect-timeout", "30000", "--record", "/dev/null"};
        for (int i = 0; i < kTrafficInputs; ++i)
            args.push_back((i >= kFirstUdpInput ? "udp:" : "tcp:") +
                           std::to_string(inputPorts[static_cast<std::size_t>(i)]));
        studio = std::make_unique<Child>("sim_studio", args, "", std::vector<std::pair<std::string, std::string>>{},
                                         (dir / "sim_studio.err").string(),
                                         [&](const std::string& line) { studioLog.OnLine(line); }, false);
        std::vector<std::string> pargs{studioProgram, "--rate", Fixed(priorityRate, 3), "--count",
                                       std::to_string(priorityFrames), "--clients",
                                       std::to_string(kPriorityInputs), "--spread", "--addr",
                                       Range(kFirstPriorityOutput, kOutputs - 1), "--connect-timeout", "30000",
                                       "--record", "/dev/null"};
        for (int i = kTrafficInputs; i < kTrafficInputs + kPriorityInputs; ++i)
            pargs.push_back("tcp:" + std::to_string(inputPorts[static_cast<std::size_t>(i)]));
        priorityStudio = std::make_unique<Child>("sim_studio priority", pargs, "",
                                                 std::vector<std::pair<std::string, std::string>>{},
                                                 (dir / "sim_studio_priority.err").string(),
                                                 [&](const std::string& line) { priorityLog.OnLine(line); }, false);
    }
    if (!studioLog.WaitReady(40s) || !priorityLog.WaitReady(40s)) {
        std::fprintf(stderr, "bench_soak: the studio clients could not all connect (see %s)\n", dir.c_str());
        stopAll();
        return 1;
    }
    const auto begin = std::chrono::steady_clock::now();
    auto elapsed = [&]() { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
    // The start values: every peer connected and traffic flowing, before the
    // first fault, once the threads Qt's global pool started for the window's
    // start-up have ended (it keeps an idle thread 30 s).
    while (alive() && (elapsed() < kSettleSeconds ||
                       (ThreadNames(pid).count("Thread (pooled)") && elapsed() < kSettleSeconds + kPoolExpirySeconds)))
        std::this_thread::sleep_for(500ms);
    const int firstCycleSeconds = static_cast<int>(elapsed()) + 2;
    const ProcStats startStats = ReadProc(pid);
    const std::map<std::string, int> startThreadNames = ThreadNames(pid);
    // Qt's global pool starts and ends threads of its own (30 s idle), each
    // with its event descriptor: they are left out of both counts.
    auto pooled = [](const std::map<std::string, int>& names) {
        auto it = names.find("Thread (pooled)");
        return it == names.end() ? 0 : it->second;
    };
    const int startPooled = pooled(startThreadNames);
    const int startFds = CountDescriptors(pid) - startPooled;
    const int startThreads = static_cast<int>(startStats.threads) - startPooled;
    std::printf("start: %d descriptors, %d threads, %.1f MB resident\n", startFds, startStats.threads,
                startStats.rssKb / 1024.0);
    std::fflush(stdout);

    // The fault cycles, until the tail.
    FaultCounts faults;
    long kills = 0;
    std::map<int, long> killsOfOutput;
    std::vector<int64_t> reconnectUs;
    long notReconnected = 0;
    long logFolderSwaps = 0, logFolderFailures = 0;
    long routingStalls = 0; // fault windows in which the stable encoders got nothing
    long rssWarmKb = 0;
    std::vector<long> rssTrace; // every 10 s
    long heapWarm = 0;
    long rssPeakKb = startStats.rssKb;
    std::unique_ptr<NonReader> nonReader;
    const fs::path logDir = dir / "log", logAway = dir / "log.away";
    bool logSwapped = false;
    auto restoreLog = [&]() {
        if (!logSwapped)
            return;
        std::error_code e;
        fs::remove(logDir, e);
        fs::rename(logAway, logDir, e);
        if (e)
            ++logFolderFailures;
        logSwapped = false;
    };
    auto stableReceived = [&]() {
        auto lock = encoders.Lock();
        long n = 0;
        for (auto& [j, count] : encoders.m_received)
            if (j < kStableOutputs)
                n += count;
        return n;
    };
    int lastSecond = -1;
    long windowStart = 0;
    while (elapsed() < trafficSeconds && alive()) {
        std::this_thread::sleep_for(200ms);
        const int second = static_cast<int>(elapsed());
        if (second == lastSecond)
            continue;
        lastSecond = second;
        const ProcStats now = ReadProc(pid);
        rssPeakKb = std::max(rssPeakKb, now.rssKb);
        if (rssWarmKb == 0 && second >= std::max(warmupSeconds, firstCycleSeconds + 50)) {
            rssWarmKb = now.rssKb;
            if (auto s = reports.Ask(*server))
                heapWarm = s->heapBytes;
        }
        if (second % 10 == 0)
            rssTrace.push_back(now.rssKb);
        if (second < firstCycleSeconds)
            continue;
        const int cycleStart = second - (second - firstCycleSeconds) % kCycleSeconds;
        if (cycleStart + 45 > trafficSeconds)
            continue; // no cycle that cannot end before the tail
        switch (second - cycleStart) {
        case 0: // encoders B killed
            encoderB->Stop(5000, SIGKILL);
            encoderB.reset();
            ++kills;
            for (int j = kStableOutputs; j < kOutputs; ++j)
                ++killsOfOutput[j];
            break;
        case 3: { // and back on the same ports
            {
                auto lock = encoders.Lock();
                encoders.m_readyAllUs.erase(kStableOutputs);
            }
            encoderB = std::make_unique<Child>(
                "sim_encoder B", EncoderArgs(encoderProgram, kStableOutputs, kOutputs - kStableOutputs, portsB), "",
                std::vector<std::pair<std::string, std::string>>{}, (dir / "sim_encoder_b.err").string(),
                [&](const std::string& line) { encoders.OnLine(kStableOutputs, line); }, false);
            int64_t backUs = 0;
            encoders.WaitFor(20s, [&](Encoders& e) { return e.m_readyAllUs.count(kStableOutputs) != 0; });
            {
                auto lock = encoders.Lock();
                backUs = encoders.m_readyAllUs.count(kStableOutputs) ? encoders.m_readyAllUs[kStableOutputs] : 0;
            }
            if (backUs == 0) {
                std::fprintf(stderr, "bench_soak: encoders B did not come back\n");
                notReconnected += kOutputs - kStableOutputs;
                break;
            }
            // Each output's first connection after the return (10 s at most).
            encoders.WaitFor(10s, [&](Encoders& e) {
                for (int j = kStableOutputs; j < kOutputs; ++j) {
                    auto& c = e.m_connects[j];
                    if (c.empty() || c.back() < backUs)
                        return false;
                }
                return true;
            });
            auto lock = encoders.Lock();
            for (int j = kStableOutputs; j < kOutputs; ++j) {
                auto& c = encoders.m_connects[j];
                auto first = std::find_if(c.begin(), c.end(), [&](int64_t t) { return t >= backUs; });
                if (first == c.end())
                    ++notReconnected;
                else
                    reconnectUs.push_back(*first - backUs);
            }
            break;
        }
        case 8: // mid-frame closes and garbage
            MidFrameAndGarbage(inputPorts[kMidFrameInput], faults);
            break;
        case 10: // the log folder becomes a file; the server routes on
            windowStart = stableReceived();
            if (std::error_code e; fs::rename(logDir, logAway, e), !e) {
                WriteText(logDir, "not a folder\n");
                logSwapped = true;
                ++logFolderSwaps;
            } else {
                ++logFolderFailures;
            }
            break;
        case 15: // a client that never reads
            nonReader = std::make_unique<NonReader>(inputPorts[kNonReaderInput], faults);
            break;
        case 25:
            restoreLog();
            break;
        case 35: {
            nonReader.reset();
            if (stableReceived() <= windowStart)
                ++routingStalls;
            MidFrameAndGarbage(inputPorts[kMidFrameInput], faults);
            break;
        }
        default:
            break;
        }
    }
    nonReader.reset();
    restoreLog();
    const bool trafficDone = alive() && studioLog.WaitSent(60s) && priorityLog.WaitSent(30s);

    // Drain: counters and records still until two reports agree and nothing is queued.
    std::optional<Snapshot> last;
    long lastReceived = -1, lastTotal = -1;
    for (auto end = std::chrono::steady_clock::now() + 60s; alive() && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(1s);
        std::optional<Snapshot> s = reports.Ask(*server);
        long received = 0;
        {
            auto lock = encoders.Lock();
            for (auto& [j, count] : encoders.m_received)
                received += count;
        }
        if (!s)
            continue;
        bool idle = true;
        long total = 0;
        for (auto& [port, f] : s->outputs) {
            idle = idle && f.queued == 0 && f.connected;
            total += f.out + f.dropped;
        }
        for (auto& [port, c] : s->inputs)
            total += c.in + c.dropped;
        const bool still = idle && total == lastTotal && received == lastReceived;
        lastTotal = total;
        lastReceived = received;
        last = s;
        if (still)
            break;
    }

    // Descriptors and threads back to their start values (30 s at most).
    int endFds = -1, endThreads = -1;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kPoolExpirySeconds); alive();) {
        const int endPooled = pooled(ThreadNames(pid));
        endFds = CountDescriptors(pid) - endPooled;
        endThreads = ReadProc(pid).threads - endPooled;
        if ((endFds == startFds && endThreads == startThreads) || std::chrono::steady_clock::now() > end)
            break;
        std::this_thread::sleep_for(1s);
    }
    const ProcStats endStats = alive() ? ReadProc(pid) : ProcStats{};
    if (alive() && endThreads != startThreads) {
        std::map<std::string, int> names = ThreadNames(pid);
        for (auto& [name, count] : startThreadNames)
            if (names[name] != count)
                std::printf("threads named %s: %d at the start, %d at the end\n", name.c_str(), count, names[name]);
        for (auto& [name, count] : names)
            if (!startThreadNames.count(name) && count)
                std::printf("threads named %s: none at the start, %d at the end\n", name.c_str(), count);
    }
    const bool interrupted = g_interrupted;
    const double wall = elapsed();
    const bool ran = alive();
    stopAll();
    if (interrupted) {
        std::fprintf(stderr, "bench_soak: interrupted; every process it started is stopped (folder %s)\n",
                     dir.c_str());
        return 2;
    }

    // ---- the verdict
    check("process never stopped", ran ? "yes" : "stopped (" + stoppedHow + ")", "yes", ran);
    check("traffic sent in full", trafficDone ? "yes" : "no", "yes", trafficDone);
    figure("run", Fixed(wall, 0) + " s, " + std::to_string(kills) + " fault cycles", "");
    const bool haveCounters = last.has_value();
    check("final counters read", haveCounters ? "yes" : "no", "yes", haveCounters);

    // Reconnection of B's outputs after each return.
    std::vector<int64_t> sorted = reconnectUs;
    const double medianMs = Percentile(sorted, 0.5) / 1000.0;
    const double maxMs = sorted.empty() ? 0 : static_cast<double>(sorted.back()) / 1000.0;
    check("outputs reconnected after an encoder's return",
          std::to_string(reconnectUs.size()) + " of " + std::to_string(reconnectUs.size() + notReconnected), "all",
          notReconnected == 0);
    check("reconnect time, median / max", Fixed(medianMs, 0) + " / " + Fixed(maxMs, 0), "max < 2000",
          maxMs < 2000, "ms");

    if (haveCounters) {
        const Snapshot& s = *last;
        // Per input: frames its client sent = In + Drop. Client k of a studio
        // sent frames k, k + K, ... of the count.
        long inputMismatch = 0, sentTotal = 0, inTotal = 0, inDropTotal = 0;
        auto sentBy = [](long count, int clients, int k) { return count / clients + (k < count % clients ? 1 : 0); };
        std::map<int, long> inOfInput;
        for (int i = 0; i < kInputs; ++i) {
            const InputCounters c = s.inputs.count(inputPorts[i]) ? s.inputs.at(inputPorts[i]) : InputCounters{};
            inOfInput[i] = c.in;
            long sent = -1;
            if (i < kTrafficInputs)
                sent = sentBy(frames, kTrafficInputs, i);
            else if (i < kTrafficInputs + kPriorityInputs)
                sent = sentBy(priorityFrames, kPriorityInputs, i - kTrafficInputs);
            if (sent < 0)
                continue;
            sentTotal += sent;
            inTotal += c.in;
            inDropTotal += c.dropped;
            if (c.in + c.dropped != sent) {
                if (++inputMismatch <= 5)
                    std::fprintf(stderr, "bench_soak: input %d: sent %ld, In %ld + Drop %ld\n", i, sent, c.in,
                                 c.dropped);
            }
        }
        figure("frames sent by the studios (traffic + priority)", std::to_string(sentTotal));
        figure("  of them In (routed) / Drop (no connected target)",
               std::to_string(inTotal) + " / " + std::to_string(inDropTotal));
        check("inputs with sent != In + Drop", std::to_string(inputMismatch), "0", inputMismatch == 0);
        const InputCounters mid = s.inputs.count(inputPorts[kMidFrameInput]) ? s.inputs.at(inputPorts[kMidFrameInput])
                                                                              : InputCounters{};
        const InputCounters nr = s.inputs.count(inputPorts[kNonReaderInput]) ? s.inputs.at(inputPorts[kNonReaderInput])
                                                                             : InputCounters{};
        figure("faults: half frames / garbage bursts / non-reader frames",
               std::to_string(faults.halfFrames) + " / " + std::to_string(faults.garbageBursts) + " / " +
                   std::to_string(faults.nonReaderFrames));
        check("faulty-client inputs: good frames = In",
              std::to_string(mid.in + nr.in) + " of " + std::to_string(faults.goodFrames + faults.nonReaderFrames),
              "equal", mid.in + nr.in == faults.goodFrames + faults.nonReaderFrames);
        figure("faulty-client inputs: Drop (bad frames, answers lost)",
               std::to_string(mid.dropped) + " + " + std::to_string(nr.dropped));
        check("failed connects of the faulty clients", std::to_string(faults.failedConnects), "0",
              faults.failedConnects == 0);

        // Outputs: copies queued = every input's In (one copy per routed frame).
        long outTotal = 0, outDrop = 0, queuedEnd = 0, received = 0, overDelivered = 0, unreadAtKill = 0,
             lostStable = 0, prioOut = 0, prioDrop = 0, prioReceived = 0, prioUnread = 0, prioBeyond = 0,
             reconnects = 0;
        {
            auto lock = encoders.Lock();
            for (auto& [port, f] : s.outputs) {
                const int j = outputOfPort.count(port) ? outputOfPort[port] : -1;
                const long got = j >= 0 ? encoders.m_received[j] : 0;
                outTotal += f.out;
                outDrop += f.dropped;
                queuedEnd += f.queued;
                received += got;
                reconnects += f.reconnects;
                if (got > f.out)
                    overDelivered += got - f.out;
                const long unread = std::max(0L, f.out - got); // written, never read by the encoder
                const long allowed = j >= 0 && killsOfOutput.count(j) ? killsOfOutput[j] : 0;
                if (j >= 0 && j < kStableOutputs)
                    lostStable += unread;
                else
                    unreadAtKill += std::min(unread, allowed);
                if (j >= kFirstPriorityOutput) {
                    prioOut += f.out;
                    prioDrop += f.dropped;
                    prioReceived += got;
                    prioUnread += std::min(unread, allowed);
                    prioBeyond += std::max(0L, unread - allowed);
                } else if (j >= kStableOutputs) {
                    lostStable += std::max(0L, unread - allowed);
                }
            }
        }
        long allIn = 0;
        for (auto& [port, c] : s.inputs)
            allIn += c.in;
        check("copies queued (Σ In) = Σ (Out + Drop + queued)",
              std::to_string(allIn) + " = " + std::to_string(outTotal) + " + " + std::to_string(outDrop) + " + " +
                  std::to_string(queuedEnd),
              "equal", allIn == outTotal + outDrop + queuedEnd);
        figure("copies received by the encoders", std::to_string(received));
        figure("output Drop (queued when the link broke)", std::to_string(outDrop));
        figure("written to a killed encoder, never read (≤ 1 per kill)", std::to_string(unreadAtKill));
        check("copies lost beyond the counters", std::to_string(lostStable), "0", lostStable == 0);
        check("copies received more than written / doubled / misrouted",
              std::to_string(overDelivered) + " / " + std::to_string(encoders.m_doubled) + " / " +
                  std::to_string(encoders.m_misrouted),
              "0 / 0 / 0", overDelivered == 0 && encoders.m_doubled == 0 && encoders.m_misrouted == 0);
        check("frames with a bad verdict at the encoders", std::to_string(encoders.m_bad), "0", encoders.m_bad == 0);
        long prioIn = 0;
        for (int i = kTrafficInputs; i < kTrafficInputs + kPriorityInputs; ++i)
            prioIn += inOfInput[i];
        const long prioLost = prioIn - prioReceived - prioDrop - prioUnread;
        figure("priority copies queued / received / Drop / unread at a kill",
               std::to_string(prioIn) + " / " + std::to_string(prioReceived) + " / " + std::to_string(prioDrop) +
                   " / " + std::to_string(prioUnread));
        check("priority copies lost", std::to_string(prioLost + prioBeyond), "0", prioLost == 0 && prioBeyond == 0);
        figure("output reconnections counted by the server", std::to_string(reconnects));
    }

    // Resources.
    const double growth = rssWarmKb > 0 ? 100.0 * static_cast<double>(endStats.rssKb - rssWarmKb) / rssWarmKb : 0;
    figure("resident memory start / warm / end / peak",
           Fixed(startStats.rssKb / 1024.0, 1) + " / " + Fixed(rssWarmKb / 1024.0, 1) + " / " +
               Fixed(endStats.rssKb / 1024.0, 1) + " / " + Fixed(rssPeakKb / 1024.0, 1),
           "MB");
    {
        std::string trace;
        for (long kb : rssTrace)
            trace += (trace.empty() ? "" : " ") + Fixed(kb / 1024.0, 1);
        std::printf("resident memory every 10 s (MB): %s\n", trace.c_str());
    }
    if (last)
        figure("heap in use (malloc) warm / end", Fixed(heapWarm / 1048576.0, 1) + " / " +
                                                      Fixed(last->heapBytes / 1048576.0, 1), "MB");
    check("resident memory growth after warm-up", Fixed(growth, 2), "< 2", rssWarmKb > 0 && growth < 2, "%");
    check("descriptors start / end (Qt pool's left out)", std::to_string(startFds) + " / " + std::to_string(endFds), "equal",
          endFds == startFds);
    check("threads start / end (Qt pool's left out)",
          std::to_string(startThreads) + " / " + std::to_string(endThreads), "equal", endThreads == startThreads);
    check("log folder made a file and restored", std::to_string(logFolderSwaps) + " (failures " +
                                                     std::to_string(logFolderFailures) + ")",
          "no failure", logFolderFailures == 0 && logFolderSwaps > 0);
    check("fault windows in which the stable encoders got nothing", std::to_string(routingStalls), "0",
          routingStalls == 0);
    figure("CPU, share of one core", Fixed(100.0 * (endStats.cpuSeconds - startStats.cpuSeconds) / wall, 1), "%");

    PrintTable(rows, o.csv);
    std::printf("\nverdict: %s\n", ok ? "PASS" : "FAIL");
    if (o.keep || !ok)
        std::printf("application folder kept: %s\n", dir.c_str());
    else
        fs::remove_all(dir);
    return ok ? 0 : 1;
}
