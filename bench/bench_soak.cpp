// Soak: the server at full scale (255 inputs of every type, 360 outputs) for a
// long run with faults, all on 127.0.0.0/8: an encoder process killed and
// started again, misbehaving studios, contact devices going down, the log
// folder replaced by a file. It checks that nothing is lost or doubled beyond
// what a kill explains, that every link comes back, and that memory,
// descriptors and threads stay flat; exit 1 when a check fails. The server is
// this program in a child process (--server). bench/README.md has the details.
//
//   bench_soak [--minutes M] [--rate R] [--bin DIR] [--csv FILE] [--keep] [--port-base P]
//              [--wrap "PROGRAM ARGS"]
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
#include "engine/input.h"
#include "engine/output.h"
#include "engine/output_config.h"
#include "engine/util/app_path.h"
#include "tools/peer/wire.h"
#include "ui/zelk_ip.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace bench;

namespace {

constexpr int kInputs = 255;
constexpr int kOutputs = 360;
constexpr int kStableOutputs = 300;   // encoders of process A, never killed
constexpr int kTrafficInputs = 225;   // inputs 0..224, one client each
constexpr int kFirstUdpInput = 215;   // of them 215..224 take datagrams
constexpr int kPriorityInputs = 3;    // inputs 225..227
constexpr int kFirstPriorityOutput = 340;
constexpr int kMidFrameInput = 228;   // half frames, garbage
constexpr int kNonReaderInput = 229;  // a client that never reads
// The other input types. Serial UECP studios stamp as clients 2000 + k and
// go to outputs 0..339 like the traffic; the rest go to stable outputs
// (encoders A) of their own so that what the encoders get is told apart:
// unstamped frames there are the notifications, EWS frames and drop-folder
// texts, DXA copies carry client 1000 + k.
constexpr int kFirstSerialInput = 230; // 230..232, UECP over ptys (COM21..COM23)
constexpr int kSerialInputs = 3;
constexpr int kSerialClientBase = 2000;
constexpr double kSerialRate = 6;      // frames/s over the three
constexpr int kFirstEwsInput = 233;    // 233..234, DXA_EWS: content frames and triggers
constexpr int kEwsInputs = 2;
constexpr int kFirstEwsOutput = 290;   // EWS input k -> group "EWSk" = output 290 + k
constexpr int kEwsBlocks = 2;          // per burst: blocks, so triggers
constexpr int kEwsSeconds = 5;         // one burst per input every 5 s
constexpr int kFirstDxaInput = 235;    // 235..238, DXA converted by the address table
constexpr int kDxaInputs = 4;
constexpr int kFirstDxaOutput = 250;   // DXA input k -> output 250 + k
constexpr int kDxaClientBase = 1000;   // the DXA studios' stamp clients
constexpr double kDxaRate = 2;        // frames/s per DXA studio
constexpr int kFirstQb17Input = 239;  // 239..246, one sim_qb17 device each
constexpr int kQb17Inputs = 8;
constexpr int kFirstQb17Output = 260; // notified by QB17 input k: output 260 + k
constexpr int kQb17Contact = 5;
constexpr int kFirstGpioInput = 247;  // 247..252, one sim_webio device each
constexpr int kGpioInputs = 6;
constexpr int kFirstGpioOutput = 270; // notified by GP I/O input k: output 270 + k
constexpr int kGpioBit = 2;
constexpr int kFirstXmlInput = 253;   // 253..254, both on xml_in
constexpr int kXmlInputs = 2;
constexpr int kFirstXmlOutput = 280;  // the group "XML_File": outputs 280..283
constexpr int kXmlOutputs = 4;
constexpr int kXmlCopiesPerFile = 2;  // to each of them: the clearing frame, then the text
constexpr int kFlapSeconds = 3;       // a contact or bit flips every 3 s
constexpr int kXmlFileSeconds = 2;    // a file renamed into xml_in every 2 s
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

// The zelk_ip program's start-up with the reporter beside it.
int ServerMain(char* program)
{
    char* args[] = {program, nullptr};
    return RunZelkIp(1, args, [] { std::thread(Reporter).detach(); });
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
class Encoders : public Guarded<Encoders> {
public:
    void OnLine(int base, const std::string& line)
    {
        const EncoderLine w(line);
        std::lock_guard lock(m_mutex);
        if (w.IsReadyAll()) {
            m_readyAllUs[base] = RealtimeUs();
        } else if (w.IsReady()) {
            m_ports[base + w.Index()] = w.Port();
        } else if (w.kind == "connect") {
            m_connects[base + w.Index()].push_back(std::atoll(w.second.c_str()));
        } else if (w.kind == "uecp") {
            const int encoder = base + w.Index();
            if (w.verdict != "ok") {
                ++m_bad;
            } else {
                ++m_received[encoder];
                std::size_t stamp = line.find(" stamp=");
                if (stamp == std::string::npos) {
                    ++m_unstamped[encoder];
                } else {
                    const long client = std::atol(line.c_str() + stamp + 7);
                    const long sequence = std::atol(line.c_str() + line.find(':', stamp) + 1);
                    const uint64_t key = (static_cast<uint64_t>(client) << 44) |
                                         (static_cast<uint64_t>(sequence) << 12) | static_cast<uint64_t>(encoder);
                    if (!m_stamps.insert(key).second)
                        ++m_doubled;
                    // Client k's frame s went to entry (k + s) of its studio's
                    // address list (sim_studio --spread); the two studios' lists
                    // do not overlap: the priority list is outputs 340..359.
                    // DXA studio k's copies go to output 250 + k only.
                    // Serial studio k's frames as client k of the traffic.
                    const long spreadClient = client >= kSerialClientBase ? client - kSerialClientBase : client;
                    const int expected =
                        client >= kSerialClientBase ? static_cast<int>((spreadClient + sequence) % kFirstPriorityOutput)
                        : client >= kDxaClientBase  ? kFirstDxaOutput + static_cast<int>(client - kDxaClientBase)
                        : encoder >= kFirstPriorityOutput
                                             ? kFirstPriorityOutput + static_cast<int>((client + sequence) % (kOutputs - kFirstPriorityOutput))
                                             : static_cast<int>((client + sequence) % kFirstPriorityOutput);
                    if (client >= kDxaClientBase && client < kSerialClientBase)
                        ++m_dxaReceived[encoder];
                    if (expected != encoder && ++m_misrouted <= 3)
                        std::fprintf(stderr, "bench_soak: encoder %d got a copy due at %d: %s\n", encoder, expected,
                                     line.c_str());
                }
            }
        }
        m_changed.notify_all();
    }

    // Read under Lock().
    std::map<int, int64_t> m_readyAllUs;          // by base, last READY ALL
    std::map<int, int> m_ports;                   // encoder -> port
    std::map<int, std::vector<int64_t>> m_connects;
    std::map<int, long> m_received;               // good UECP frames per encoder
    std::map<int, long> m_unstamped;              // of them without a stamp (notifications, texts)
    std::map<int, long> m_dxaReceived;            // of them converted DXA frames
    std::unordered_set<uint64_t> m_stamps;
    long m_bad = 0, m_misrouted = 0, m_doubled = 0;
};

// READY lines and connect records of the simulated contact devices
// (sim_qb17, sim_webio): their addresses and each device's connections.
class DeviceLog {
public:
    struct Device {
        std::string host;
        int port = 0, httpPort = 0;
        std::vector<int64_t> connects; // record times (CLOCK_REALTIME, us)
    };
    void OnLine(const std::string& line)
    {
        std::istringstream in(line);
        std::string first, second, kind, host;
        in >> first >> second >> kind;
        std::lock_guard lock(m_mutex);
        if (first == "READY") {
            if (second == "ALL") {
                m_ready = true;
            } else {
                Device& d = m_devices[std::atoi(second.c_str())];
                int port = 0;
                std::string extra;
                in >> d.host >> port >> extra;
                d.port = port;
                if (extra.rfind("http=", 0) == 0)
                    d.httpPort = std::atoi(extra.c_str() + 5);
            }
        } else if (kind == "connect") {
            m_devices[std::atoi(first.c_str())].connects.push_back(std::atoll(second.c_str()));
        }
        m_changed.notify_all();
    }
    bool WaitReady(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_ready; });
    }
    std::map<int, Device> Devices()
    {
        std::lock_guard lock(m_mutex);
        return m_devices;
    }
    // The first connection to device k at or after sinceUs; 0 when none yet.
    int64_t ConnectSince(int k, int64_t sinceUs)
    {
        std::lock_guard lock(m_mutex);
        for (int64_t t : m_devices[k].connects)
            if (t >= sinceUs)
                return t;
        return 0;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, Device> m_devices;
    bool m_ready = false;
};

// One contact device of the flapping schedule: what was flipped, and when it
// may not be (down, or not yet connected again).
struct FlapDevice {
    int state = 0;             // the contact or bit as last set
    long flips = 0;            // changes made while the input could see them
    bool paused = false;       // from just before "down" until reconnected
    int64_t upUs = 0;          // when it listened again (0: not down)
    long downs = 0, reconnected = 0;
    std::vector<int64_t> reconnectUs;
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

struct DevicePorts {
    std::map<int, DeviceLog::Device> qb17, webio;
    std::map<int, std::string> ptys; // the serial studios' pty slaves
};

void WriteFolder(const fs::path& dir, const std::vector<int>& inputPorts, const std::map<int, int>& encoderPorts,
                 const DevicePorts& devices)
{
    WriteServerFolders(dir); // the same settings as the full-scale benchmark
    fs::create_directories(dir / "xml_in/sent");
    fs::create_directories(dir / "xml_stage");
    std::string ini = "[Protocol]\nDummyFrame=0\nLogEventPTY=1\n[QB17 Connect]\nReadDelay=200\n[Serial Ports]\n";
    for (auto& [k, path] : devices.ptys)
        ini += "COM" + std::to_string(21 + k) + "=" + path + "\n";
    ini += "[WebIO Connect]\nReadDelay=200\n[WebIO]\n";
    for (auto& [k, d] : devices.webio)
        ini += d.host + "," + std::to_string(d.port) + "," + std::to_string(d.httpPort) + "\n";
    WriteText(dir / "config/ZELK_IP.ini", ini);
    // DXA address k + 1 (BCD) -> output 250 + k, converted (address entries).
    std::string table;
    for (int k = 0; k < kDxaInputs; ++k) {
        char row[96];
        std::snprintf(row, sizeof row, "\"%d\",\"soak\",\"%04d\",\"Addr.\",\"%04X\",\"001\",\"01\",\"\"\n", k,
                      k + 1, OutputAddress(kFirstDxaOutput + k));
        table += row;
    }
    WriteText(dir / "config/dxa_uecp.txt", table);
    CAppPath::Instance().SetBaseDir(dir.string());
    for (int j = 0; j < kOutputs; ++j) {
        const std::string groups = j >= kFirstXmlOutput && j < kFirstXmlOutput + kXmlOutputs ? "G0;XML_File"
                                   : j >= kFirstEwsOutput && j < kFirstEwsOutput + kEwsInputs
                                       ? "G0;EWS" + std::to_string(j - kFirstEwsOutput)
                                       : "G0";
        SaveEncoderOutput(j, encoderPorts.at(j), groups, true); // answers go back to the studio
    }
    for (int i = 0; i < kInputs; ++i)
        SaveStudioInput(i, inputPorts[static_cast<std::size_t>(i)], [&](InputConfig& c) {
            c.routingMode = 0;
            c.useUdp = i >= kFirstUdpInput && i < kTrafficInputs ? 1 : 0;
            c.noSendBack = 0;
            c.highPriority = (i >= kTrafficInputs && i < kTrafficInputs + kPriorityInputs) ? 1 : 0;
            auto notifyRow = [&](int output) {
                return "127.0.0.1:" + std::to_string(encoderPorts.at(output)) + ",3,1;";
            };
            if (i >= kFirstSerialInput && i < kFirstSerialInput + kSerialInputs) {
                c.network = 0;
                c.comPort = "COM" + std::to_string(21 + i - kFirstSerialInput);
                c.baudRate = 19200;
            } else if (i >= kFirstEwsInput && i < kFirstEwsInput + kEwsInputs) {
                c.protocol = "DXA_EWS";
                c.groups = "EWS" + std::to_string(i - kFirstEwsInput);
            } else if (i >= kFirstDxaInput && i < kFirstDxaInput + kDxaInputs) {
                c.protocol = "DXA";
                c.useAddressTable = 1;
            } else if (i >= kFirstQb17Input && i < kFirstQb17Input + kQb17Inputs) {
                const DeviceLog::Device& d = devices.qb17.at(i - kFirstQb17Input);
                c.protocol = "QB17";
                c.qb17Address1 = d.host;
                c.qb17Port1 = d.port;
                c.qb17Input = kQb17Contact;
                c.notifyKind = 1; // TP
                c.notifyList = notifyRow(kFirstQb17Output + i - kFirstQb17Input);
            } else if (i >= kFirstGpioInput && i < kFirstGpioInput + kGpioInputs) {
                const DeviceLog::Device& d = devices.webio.at(i - kFirstGpioInput);
                c.protocol = "GP I/O";
                c.ipAddress = d.host;
                c.webIoPort1 = d.port;
                c.gpioInput = kGpioBit;
                c.notifyKind = 1;
                c.notifyList = notifyRow(kFirstGpioOutput + i - kFirstGpioInput);
            } else if (i >= kFirstXmlInput && i < kFirstXmlInput + kXmlInputs) {
                c.protocol = "XML over MMQ";
                c.queueName = "soak" + std::to_string(i - kFirstXmlInput);
                c.routingMode = 1;
            }
        });
}

struct Options {
    double minutes = 60;
    double rate = 400;
    std::string bin, csv;
    std::vector<std::string> wrap; // a program the server runs under (e.g. heaptrack)
    bool keep = false;
    int portBase = 26000; // where the search for free input ports starts
};

Options ParseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&] { return OptionValue(argc, argv, i); };
        if (arg == "--minutes")
            o.minutes = std::atof(value().c_str());
        else if (arg == "--rate")
            o.rate = std::atof(value().c_str());
        else if (arg == "--bin")
            o.bin = value();
        else if (arg == "--csv")
            o.csv = value();
        else if (arg == "--port-base")
            o.portBase = std::atoi(value().c_str());
        else if (arg == "--keep")
            o.keep = true;
        else if (arg == "--wrap") {
            std::istringstream words(value());
            for (std::string w; words >> w;)
                o.wrap.push_back(w);
        }
        else
            Fail("usage: bench_soak [--minutes M] [--rate R] [--bin DIR] [--csv FILE] [--keep] [--port-base P] "
                 "[--wrap \"PROGRAM ARGS\"]");
    }
    if (o.minutes < 3 || o.minutes > 24 * 60 || o.rate < 10 || o.rate > 5000 || o.portBase < 1024 ||
        o.portBase > 60000)
        Fail("a value is out of range (minutes 3..1440, rate 10..5000, port base 1024..60000)");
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
    const std::string dxaProgram = (bin / "tools/sim_dxa_studio").string();
    const std::string qb17Program = (bin / "tools/sim_qb17").string();
    const std::string webioProgram = (bin / "tools/sim_webio").string();
    for (const std::string& p : {encoderProgram, studioProgram, dxaProgram, qb17Program, webioProgram})
        if (access(p.c_str(), X_OK) != 0)
            Fail(p + " is missing; build it first");
    const fs::path dir = MakeRunFolder("zelk_soak");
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
    // B is killed and restarted on its ports: they come from below the range
    // the system hands out for outgoing connections (after the inputs'), so
    // no other program's connection can take one while B is down.
    std::map<int, int> fixedPortsB;
    {
        const std::vector<int> free = FreeListenPorts(kOutputs - kStableOutputs, o.portBase + kInputs + 75);
        for (int j = kStableOutputs; j < kOutputs; ++j)
            fixedPortsB[j] = free[static_cast<std::size_t>(j - kStableOutputs)];
    }
    auto encoderB = std::make_unique<Child>(
        "sim_encoder B", EncoderArgs(encoderProgram, kStableOutputs, kOutputs - kStableOutputs, fixedPortsB), "",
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
    // The contact devices: QB17 on 127.0.0.2.., Web-IO on 127.0.0.20.., free ports.
    DeviceLog qb17Log, webioLog;
    auto qb17Devices = std::make_unique<Child>(
        "sim_qb17", std::vector<std::string>{qb17Program, "--quiet-polls", "127.0.0.2/" + std::to_string(kQb17Inputs)},
        "", std::vector<std::pair<std::string, std::string>>{}, (dir / "sim_qb17.err").string(),
        [&](const std::string& line) { qb17Log.OnLine(line); }, true);
    auto webioDevices = std::make_unique<Child>(
        "sim_webio", std::vector<std::string>{webioProgram, "127.0.0.20/" + std::to_string(kGpioInputs)}, "",
        std::vector<std::pair<std::string, std::string>>{}, (dir / "sim_webio.err").string(),
        [&](const std::string& line) { webioLog.OnLine(line); }, true);
    if (!qb17Log.WaitReady(20s) || !webioLog.WaitReady(20s))
        Fail("the simulated contact devices did not get ready");
    // The serial studios: their ptys go into the folder; they write nothing
    // until their standard input ends (once the server has opened the ports).
    StudioLog serialLog;
    const long serialFrames = static_cast<long>(kSerialRate * (totalSeconds - kTailSeconds));
    std::vector<std::string> serialArgs{studioProgram, "--stdin", "--rate", Fixed(kSerialRate, 3), "--count",
                                        std::to_string(serialFrames), "--clients", std::to_string(kSerialInputs),
                                        "--first-client", std::to_string(kSerialClientBase), "--spread", "--addr",
                                        Range(0, kFirstPriorityOutput - 1), "--record", "/dev/null"};
    for (int k = 0; k < kSerialInputs; ++k)
        serialArgs.push_back("pty");
    auto serialStudio = std::make_unique<Child>("sim_studio serial", serialArgs, "",
                                                std::vector<std::pair<std::string, std::string>>{},
                                                (dir / "sim_studio_serial.err").string(),
                                                [&](const std::string& line) { serialLog.OnLine(line); }, true);
    if (!serialLog.WaitReady(20s) || serialLog.Ptys().size() != static_cast<std::size_t>(kSerialInputs))
        Fail("the serial studios did not get ready");
    DevicePorts devicePorts{qb17Log.Devices(), webioLog.Devices(), serialLog.Ptys()};
    // Above bench_full's range: the two may run at the same time; --port-base
    // keeps two soaks apart.
    const std::vector<int> inputPorts = FreeListenPorts(kInputs, o.portBase);
    std::printf("input ports %d..%d\n", inputPorts.front(), inputPorts.back());
    WriteFolder(dir, inputPorts, encoderPorts, devicePorts);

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
    std::vector<std::unique_ptr<Child>> dxaStudios, ewsStudios;
    auto stopAll = [&]() {
        studio.reset();
        priorityStudio.reset();
        dxaStudios.clear();
        ewsStudios.clear();
        serialStudio.reset();
        qb17Devices.reset();
        webioDevices.reset();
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
    std::vector<std::unique_ptr<StudioLog>> dxaLogs;
    const long dxaFrames = static_cast<long>(kDxaRate * trafficSeconds);
    for (int k = 0; k < kDxaInputs; ++k) {
        dxaLogs.push_back(std::make_unique<StudioLog>());
        StudioLog* log = dxaLogs.back().get();
        char address[8];
        std::snprintf(address, sizeof address, "%04d", k + 1);
        dxaStudios.push_back(std::make_unique<Child>(
            "sim_dxa_studio",
            std::vector<std::string>{dxaProgram, "--rate", Fixed(kDxaRate, 3), "--count", std::to_string(dxaFrames),
                                     "--client", std::to_string(kDxaClientBase + k), "--addr", address,
                                     "--connect-timeout", "30000", "--record", "/dev/null",
                                     "tcp:" + std::to_string(inputPorts[static_cast<std::size_t>(kFirstDxaInput + k)])},
            "", std::vector<std::pair<std::string, std::string>>{},
            (dir / ("sim_dxa_studio" + std::to_string(k) + ".err")).string(),
            [log](const std::string& line) { log->OnLine(line); }, false));
    }
    // EWS studios: bursts written on their standard input by the fault loop;
    // their records (the echoes) on standard output.
    std::vector<std::unique_ptr<StudioLog>> ewsLogs;
    for (int k = 0; k < kEwsInputs; ++k) {
        ewsLogs.push_back(std::make_unique<StudioLog>());
        StudioLog* log = ewsLogs.back().get();
        ewsStudios.push_back(std::make_unique<Child>(
            "sim_dxa_studio EWS",
            std::vector<std::string>{dxaProgram, "--stdin", "--connect-timeout", "30000",
                                     "tcp:" + std::to_string(inputPorts[static_cast<std::size_t>(kFirstEwsInput + k)])},
            "", std::vector<std::pair<std::string, std::string>>{},
            (dir / ("sim_dxa_ews" + std::to_string(k) + ".err")).string(),
            [log](const std::string& line) { log->OnLine(line); }, true));
    }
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
    bool dxaReady = true;
    for (auto& log : dxaLogs)
        dxaReady = dxaReady && log->WaitReady(40s);
    for (auto& log : ewsLogs)
        dxaReady = dxaReady && log->WaitReady(40s);
    if (!studioLog.WaitReady(40s) || !priorityLog.WaitReady(40s) || !dxaReady) {
        std::fprintf(stderr, "bench_soak: the studio clients could not all connect (see %s)\n", dir.c_str());
        stopAll();
        return 1;
    }
    serialStudio->CloseStdin(); // the serial studios start their traffic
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
    std::vector<FlapDevice> qb17Flaps(kQb17Inputs), webioFlaps(kGpioInputs);
    std::vector<long> ewsBursts(kEwsInputs, 0);
    long xmlFiles = 0, xmlFailures = 0, controlFailures = 0;
    // A flip is counted once the device took the line.
    auto flip = [&](Child& devices, FlapDevice& d, const std::string& line) {
        if (!devices.WriteLine(line)) {
            ++controlFailures;
            return false;
        }
        d.state = 1 - d.state;
        ++d.flips;
        return true;
    };
    // Before a device goes down its contact is set back to 0 (a flip the
    // input sees), and it is not flipped until the input has connected again.
    auto pauseDevice = [&](Child& devices, FlapDevice& d, const std::string& zeroLine) {
        if (d.state == 1)
            flip(devices, d, zeroLine);
        d.paused = true;
        d.upUs = 0;
    };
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
        // Contacts and bits flap; files drop into xml_in.
        for (auto [log, flaps] : {std::pair{&qb17Log, &qb17Flaps}, std::pair{&webioLog, &webioFlaps}}) {
            for (std::size_t k = 0; k < flaps->size(); ++k) {
                FlapDevice& d = (*flaps)[k];
                if (d.paused && d.upUs > 0) {
                    if (const int64_t t = log->ConnectSince(static_cast<int>(k), d.upUs)) {
                        d.reconnectUs.push_back(t - d.upUs);
                        ++d.reconnected;
                        d.upUs = -(static_cast<int64_t>(second) + 2); // flips again 2 s on
                    }
                } else if (d.paused && d.upUs < 0 && second >= -d.upUs) {
                    d.paused = false;
                    d.upUs = 0;
                }
            }
        }
        if (second % kFlapSeconds == 0) {
            for (int k = 0; k < kQb17Inputs; ++k)
                if (!qb17Flaps[k].paused)
                    flip(*qb17Devices, qb17Flaps[k], "flip " + std::to_string(k) + " " + std::to_string(kQb17Contact));
            for (int k = 0; k < kGpioInputs; ++k)
                if (!webioFlaps[k].paused)
                    flip(*webioDevices, webioFlaps[k],
                         "bit " + std::to_string(k) + " " + std::to_string(kGpioBit) + " " +
                             std::to_string(1 - webioFlaps[k].state));
        }
        if (second % kEwsSeconds == 0) {
            for (int k = 0; k < kEwsInputs; ++k) {
                std::string blocks;
                for (int b = 0; b < kEwsBlocks * 7; ++b) {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>((ewsBursts[k] * 7 + b * 13 + k) % 0xF0));
                    blocks += hex;
                }
                if (ewsStudios[k]->WriteLine("ews " + blocks))
                    ++ewsBursts[k];
                else
                    ++controlFailures;
            }
        }
        if (second % kXmlFileSeconds == 0) {
            char name[32];
            std::snprintf(name, sizeof name, "SOAK%05ld.xml", xmlFiles);
            WriteText(dir / "xml_stage" / name, "<RT><STRING_1><![CDATA[" + std::string(name, 9) +
                                                    "]]></STRING_1></RT>\n");
            std::error_code e;
            fs::rename(dir / "xml_stage" / name, dir / "xml_in" / name, e);
            if (e)
                ++xmlFailures;
            else
                ++xmlFiles;
        }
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
            // An output may reach its port before the encoders print their
            // ready line: its connection counts from the restart, as time 0.
            const int64_t restartUs = RealtimeUs();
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
                    if (c.empty() || c.back() < restartUs)
                        return false;
                }
                return true;
            });
            auto lock = encoders.Lock();
            for (int j = kStableOutputs; j < kOutputs; ++j) {
                auto& c = encoders.m_connects[j];
                auto first = std::find_if(c.begin(), c.end(), [&](int64_t t) { return t >= restartUs; });
                if (first == c.end())
                    ++notReconnected;
                else
                    reconnectUs.push_back(std::max<int64_t>(0, *first - backUs));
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
        case 18: { // one QB17 and one Web-IO device will go down
            const int q = static_cast<int>((kills - 1) % kQb17Inputs), w = static_cast<int>((kills - 1) % kGpioInputs);
            pauseDevice(*qb17Devices, qb17Flaps[q], "set " + std::to_string(q) + " " + std::to_string(kQb17Contact) + " 0");
            pauseDevice(*webioDevices, webioFlaps[w], "bit " + std::to_string(w) + " " + std::to_string(kGpioBit) + " 0");
            break;
        }
        case 20: { // the QB17 device stops listening and closes its connections
            const int q = static_cast<int>((kills - 1) % kQb17Inputs);
            if (qb17Devices->WriteLine("down " + std::to_string(q)))
                ++qb17Flaps[q].downs;
            else
                ++controlFailures;
            break;
        }
        case 22: {
            const int w = static_cast<int>((kills - 1) % kGpioInputs);
            if (webioDevices->WriteLine("down " + std::to_string(w)))
                ++webioFlaps[w].downs;
            else
                ++controlFailures;
            break;
        }
        case 26: { // and back on the same port
            const int q = static_cast<int>((kills - 1) % kQb17Inputs);
            qb17Flaps[q].upUs = RealtimeUs();
            if (!qb17Devices->WriteLine("up " + std::to_string(q)))
                ++controlFailures;
            break;
        }
        case 28: {
            const int w = static_cast<int>((kills - 1) % kGpioInputs);
            webioFlaps[w].upUs = RealtimeUs();
            if (!webioDevices->WriteLine("up " + std::to_string(w)))
                ++controlFailures;
            break;
        }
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
    bool trafficDone = alive() && studioLog.WaitSent(60s) && priorityLog.WaitSent(30s);
    for (auto& log : dxaLogs)
        trafficDone = trafficDone && log->WaitSent(30s);
    trafficDone = trafficDone && serialLog.WaitSent(30s);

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
            else if (i >= kFirstSerialInput && i < kFirstSerialInput + kSerialInputs)
                sent = sentBy(serialFrames, kSerialInputs, i - kFirstSerialInput);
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
        figure("frames sent by the UECP studios (traffic, priority, serial)", std::to_string(sentTotal));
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
        // Copies made: one per routed frame of a UECP or DXA input (address
        // routing, one target each) and per EWS trigger (one output in its
        // group); the notifications and drop-folder texts are counted in the
        // input's Out (copies queued).
        long allIn = 0;
        for (int i = 0; i < kInputs; ++i) {
            const InputCounters c = s.inputs.count(inputPorts[i]) ? s.inputs.at(inputPorts[i]) : InputCounters{};
            if (i >= kFirstEwsInput && i < kFirstEwsInput + kEwsInputs)
                allIn += c.in - c.out; // content frames (In, echoed: Out) and triggers (In, one copy each)
            else
                allIn += i >= kFirstQb17Input ? c.out : c.in;
        }
        check("copies queued (see README) = Σ (Out + Drop + queued)",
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

        // DXA: frames each studio sent = In + Drop; its converted copies all
        // at its one output (a stable encoder: none unread at a kill).
        long dxaMismatch = 0, dxaSent = 0, dxaIn = 0, dxaDrop = 0, dxaGot = 0;
        {
            auto lock = encoders.Lock();
            for (int k = 0; k < kDxaInputs; ++k) {
                const InputCounters c = s.inputs.count(inputPorts[kFirstDxaInput + k])
                                            ? s.inputs.at(inputPorts[kFirstDxaInput + k])
                                            : InputCounters{};
                const long got = encoders.m_dxaReceived[kFirstDxaOutput + k];
                dxaSent += dxaFrames;
                dxaIn += c.in;
                dxaDrop += c.dropped;
                dxaGot += got;
                if (c.in + c.dropped != dxaFrames || got != c.in) {
                    if (++dxaMismatch <= 5)
                        std::fprintf(stderr, "bench_soak: DXA input %d: sent %ld, In %ld, Drop %ld, received %ld\n",
                                     k, dxaFrames, c.in, c.dropped, got);
                }
            }
        }
        figure("DXA frames sent / In / Drop / converted copies received",
               std::to_string(dxaSent) + " / " + std::to_string(dxaIn) + " / " + std::to_string(dxaDrop) + " / " +
                   std::to_string(dxaGot));
        check("DXA inputs with sent != In + Drop or received != In", std::to_string(dxaMismatch), "0",
              dxaMismatch == 0);

        // Contacts: every flip the input could see is one change (In) and one
        // notification queued to the one output of its list (Out), which the
        // encoder reads (no other unstamped frame goes there).
        auto contacts = [&](const char* what, int first, int count, int firstOutput,
                            const std::vector<FlapDevice>& flaps) {
            long mismatch = 0, flips = 0, in = 0, out = 0, drop = 0, got = 0;
            auto lock = encoders.Lock();
            for (int k = 0; k < count; ++k) {
                const InputCounters c =
                    s.inputs.count(inputPorts[first + k]) ? s.inputs.at(inputPorts[first + k]) : InputCounters{};
                const long received = encoders.m_unstamped[firstOutput + k];
                flips += flaps[k].flips;
                in += c.in;
                out += c.out;
                drop += c.dropped;
                got += received;
                if (c.in != flaps[k].flips || c.out != c.in || c.dropped != 0 || received != c.out) {
                    if (++mismatch <= 5)
                        std::fprintf(stderr, "bench_soak: %s input %d: flips %ld, In %ld, Out %ld, Drop %ld, "
                                             "received %ld\n",
                                     what, k, flaps[k].flips, c.in, c.out, c.dropped, received);
                }
            }
            figure(std::string(what) + " flips / In / Out / Drop / notifications received",
                   std::to_string(flips) + " / " + std::to_string(in) + " / " + std::to_string(out) + " / " +
                       std::to_string(drop) + " / " + std::to_string(got));
            check(std::string(what) + " inputs with flips != In = Out = received, Drop != 0",
                  std::to_string(mismatch), "0", mismatch == 0);
        };
        // EWS: a burst is a content frame (In, echoed back: Out) and two
        // triggers (In, one EWS frame each to the group's one output).
        long ewsMismatch = 0, bursts = 0, ewsIn = 0, ewsOut = 0, ewsDrop = 0, ewsGot = 0, echoes = 0;
        {
            auto lock = encoders.Lock();
            for (int k = 0; k < kEwsInputs; ++k) {
                const InputCounters c = s.inputs.count(inputPorts[kFirstEwsInput + k])
                                            ? s.inputs.at(inputPorts[kFirstEwsInput + k])
                                            : InputCounters{};
                const long b = ewsBursts[k], got = encoders.m_unstamped[kFirstEwsOutput + k],
                           echo = ewsLogs[k]->DxaRecords();
                bursts += b;
                ewsIn += c.in;
                ewsOut += c.out;
                ewsDrop += c.dropped;
                ewsGot += got;
                echoes += echo;
                if (c.in != b * (1 + kEwsBlocks) || c.out != b || c.dropped != 0 || got != b * kEwsBlocks ||
                    echo != b) {
                    if (++ewsMismatch <= 5)
                        std::fprintf(stderr, "bench_soak: EWS input %d: bursts %ld, In %ld, Out %ld, Drop %ld, "
                                             "received %ld, echoes %ld\n",
                                     k, b, c.in, c.out, c.dropped, got, echo);
                }
            }
        }
        figure("EWS bursts / In / Out (echoes) / Drop / EWS frames received / echoes received",
               std::to_string(bursts) + " / " + std::to_string(ewsIn) + " / " + std::to_string(ewsOut) + " / " +
                   std::to_string(ewsDrop) + " / " + std::to_string(ewsGot) + " / " + std::to_string(echoes));
        check("EWS inputs with In != 3 × bursts, Out or echoes != bursts, received != 2 × bursts, Drop != 0",
              std::to_string(ewsMismatch), "0", ewsMismatch == 0);

        contacts("QB17", kFirstQb17Input, kQb17Inputs, kFirstQb17Output, qb17Flaps);
        contacts("GP I/O", kFirstGpioInput, kGpioInputs, kFirstGpioOutput, webioFlaps);

        // Drop folder: every file taken once (In), two copies per output of
        // "XML_File" (Out: the clearing frame and the text), read by each of
        // them, and the file moved to xml_in/sent.
        long xmlIn = 0, xmlOut = 0, xmlDrop = 0, xmlGotMin = -1, xmlGotMax = 0, sentFiles = 0, leftFiles = 0;
        for (int k = 0; k < kXmlInputs; ++k) {
            const InputCounters c = s.inputs.count(inputPorts[kFirstXmlInput + k])
                                        ? s.inputs.at(inputPorts[kFirstXmlInput + k])
                                        : InputCounters{};
            xmlIn += c.in;
            xmlOut += c.out;
            xmlDrop += c.dropped;
        }
        {
            auto lock = encoders.Lock();
            for (int j = kFirstXmlOutput; j < kFirstXmlOutput + kXmlOutputs; ++j) {
                const long got = encoders.m_unstamped[j];
                xmlGotMin = xmlGotMin < 0 ? got : std::min(xmlGotMin, got);
                xmlGotMax = std::max(xmlGotMax, got);
            }
        }
        std::error_code e;
        for (const auto& entry : fs::directory_iterator(dir / "xml_in/sent", e))
            sentFiles += entry.is_regular_file() ? 1 : 0;
        for (const auto& entry : fs::directory_iterator(dir / "xml_in", e))
            leftFiles += entry.is_regular_file() ? 1 : 0;
        figure("XML files renamed in / In / Out / Drop / moved to sent / left in xml_in",
               std::to_string(xmlFiles) + " / " + std::to_string(xmlIn) + " / " + std::to_string(xmlOut) + " / " +
                   std::to_string(xmlDrop) + " / " + std::to_string(sentFiles) + " / " + std::to_string(leftFiles));
        check("XML: files = In = sent, Out = files × 4 × 2, Drop 0, none left, no rename failed",
              xmlIn == xmlFiles && sentFiles == xmlFiles && xmlOut == xmlFiles * kXmlOutputs * kXmlCopiesPerFile && xmlDrop == 0 &&
                      leftFiles == 0 && xmlFailures == 0
                  ? "yes"
                  : "no",
              "yes",
              xmlIn == xmlFiles && sentFiles == xmlFiles && xmlOut == xmlFiles * kXmlOutputs * kXmlCopiesPerFile && xmlDrop == 0 &&
                  leftFiles == 0 && xmlFailures == 0);
        check("XML texts received by each \"XML_File\" encoder, min / max",
              std::to_string(xmlGotMin) + " / " + std::to_string(xmlGotMax), "2 × files",
              xmlGotMin == xmlFiles * kXmlCopiesPerFile && xmlGotMax == xmlFiles * kXmlCopiesPerFile);
    }

    // Contact devices down and up: the inputs connected again.
    {
        long downs = 0, reconnected = 0;
        std::vector<int64_t> times;
        for (const auto* flaps : {&qb17Flaps, &webioFlaps})
            for (const FlapDevice& d : *flaps) {
                downs += d.downs;
                reconnected += d.reconnected;
                times.insert(times.end(), d.reconnectUs.begin(), d.reconnectUs.end());
            }
        const double maxMs = times.empty() ? 0 : static_cast<double>(*std::max_element(times.begin(), times.end())) / 1000.0;
        check("contact devices down and up / inputs connected again",
              std::to_string(downs) + " / " + std::to_string(reconnected) + " (max " + Fixed(maxMs, 0) + " ms)",
              "equal, > 0", downs == reconnected && downs > 0);
        check("device control lines refused", std::to_string(controlFailures), "0", controlFailures == 0);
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
