// A studio that never reads its answers, and what it does to everyone else:
// the windowed server with M outputs and two UECP inputs, one whose studio
// writes and never reads (a small segment size makes the server's send buffer
// fill within seconds), one whose studio reads. Reports, per window, the
// reading studio's frames delivered and their delay, and the server's memory;
// then its CPU and what the error log says about dropped answers. --control
// lets the first studio read too, for comparison.
//
//   bench_nonreader [--seconds S] [--outputs M] [--rate R] [--good-rate G]
//                   [--window W] [--spread] [--mss N] [--control] [--bin DIR]
//                   [--keep]
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/codec/uecp.h"
#include "engine/input.h"
#include "engine/output_config.h"
#include "engine/util/app_path.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

using namespace bench;

// One stamped frame of the reading studio at its encoder.
struct Arrival {
    // Index of the encoder that logged the frame.
    int encoder;
    // The number that follows the ':' after " stamp=".
    long sequence;
    // The number that follows " lat=".
    int64_t latencyUs;
};

// The simulated encoders' lines: READY, connect and stamped frames.
class EncoderLog : public Guarded<EncoderLog>, public EncoderPorts {
public:
    // Handles one encoder line under m_mutex and then notifies m_changed, so waiters can check
    // their condition again after each line. Every line also goes to NoteReady first.
    void OnLine(const std::string& line)
    {
        const EncoderLine w(line);
        std::lock_guard lock(m_mutex);
        NoteReady(w);
        if (w.kind == "connect") {
            // A set, so repeated connects of the same encoder count once; main waits until its
            // size reaches the output count.
            m_connected.insert(w.Index());
        } else if (w.kind == "uecp") {
            // Counts every uecp line, stamped or not, while m_arrivals gets only lines that carry
            // both " stamp=" and " lat=".
            ++m_frames;
            const std::size_t stamp = line.find(" stamp=");
            const std::size_t lat = line.find(" lat=");
            if (stamp != std::string::npos && lat != std::string::npos)
                m_arrivals.push_back({w.Index(), std::atol(line.c_str() + line.find(':', stamp) + 1),
                                      std::atoll(line.c_str() + lat + 5)});
        }
        m_changed.notify_all();
    }

    std::set<int> m_connected;
    std::vector<Arrival> m_arrivals;
    long m_frames = 0;
};

// Acknowledgements in sim_studio's record file.
long AcksIn(const fs::path& records)
{
    std::ifstream in(records);
    std::string line;
    long acks = 0;
    while (std::getline(in, line))
        acks += line.find(" uecp ") != std::string::npos && line.find(" ack=") != std::string::npos ? 1 : 0;
    return acks;
}

void WriteFolder(const fs::path& dir, int outputs, const std::map<int, int>& encoderPorts,
                 const std::vector<int>& inputPorts)
{
    WriteServerFolders(dir); // log/input: the inputs' error lines
    WriteText(dir / "config/ZELK_IP.ini", "[Protocol]\nDummyFrame=0\n");
    CAppPath::Instance().SetBaseDir(dir.string());
    // Each output j is saved with encoder j's port from the simulator.
    for (int j = 0; j < outputs; ++j)
        SaveEncoderOutput(j, encoderPorts.at(j), "", true); // the encoder's answer goes back to the studio
    const char* labels[] = {"Studio that does not read", "Studio that reads"};
    // Input 0 belongs to the studio that does not read and input 1 to the one that reads; both
    // route by address and send answers back.
    for (int i = 0; i < 2; ++i)
        SaveStudioInput(i, inputPorts[static_cast<std::size_t>(i)], [&](InputConfig& c) {
            c.label = labels[i];
            c.routingMode = 0; // by address
            c.noSendBack = 0;
        });
}

// The studio that never reads (unless reads is set): the smallest receive
// buffer, the segment size given, frames written on a thread of its own.
class DeafStudio {
public:
    // spread: frame k to output k mod outputs; else every frame to the site's wildcard.
    DeafStudio(int port, int outputs, double rate, bool spread, int mss, bool reads)
        : m_outputs(outputs), m_rate(rate), m_spread(spread), m_reads(reads)
    {
        // The options are set before connect, because the receive buffer and the segment size take
        // part in the handshake.
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        // Asks for a 1-byte receive buffer; Linux raises such a value to its own minimum, which
        // keeps the unread answers' buffer as small as the kernel allows.
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &one, sizeof one);
        // An mss of 0 leaves the system's segment size.
        if (mss > 0)
            setsockopt(m_fd, IPPROTO_TCP, TCP_MAXSEG, &mss, sizeof mss);
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            Fail("the studio that does not read cannot connect");
    }
    ~DeafStudio()
    {
        Stop();
        ::close(m_fd);
    }
    // The reader thread exists only with reads (--control); the writer thread always runs.
    void Start()
    {
        if (m_reads) {
            m_reader = std::thread([this] {
                char buffer[4096];
                while (!m_stop) {
                    pollfd p{m_fd, POLLIN, 0};
                    if (poll(&p, 1, 100) <= 0)
                        continue;
                    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
                    if (n <= 0)
                        return;
                    m_read += n;
                }
            });
        }
        m_thread = std::thread([this] {
            CUECP codec;
            const auto begin = SteadyClock::now();
            for (long i = 0; !m_stop; ++i) {
                // Frame i is due i × 1e6 / rate µs after begin: at 20 frames/s, frame 3 is due at
                // 150000 µs. A late frame is sent at once, so the writer catches up instead of
                // drifting.
                const auto due = std::chrono::microseconds(static_cast<int64_t>(static_cast<double>(i) * 1e6 / m_rate));
                std::this_thread::sleep_until(begin + due);
                char hex[64];
                // The frame number's low 24 bits, high byte first: 70000 gives 01,11,70.
                std::snprintf(hex, sizeof hex, "0a,00,00,05,00,44,%02lx,%02lx,%02lx", (i >> 16) & 0xFF, (i >> 8) & 0xFF,
                              i & 0xFF); // RT "D" and the number
                // With spread, 50 outputs and frame 123 go to output 23.
                const int address = m_spread ? OutputAddress(static_cast<int>(i % m_outputs)) : kSiteWildcard;
                const uint8_t* frame = codec.BuildFromText(hex, address);
                const auto n = static_cast<std::size_t>(codec.GetFrameLength());
                // A failed or partial send ends the writer thread, and Written() stops growing.
                if (::send(m_fd, frame, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n))
                    return;
                ++m_written;
            }
        });
    }
    // Can run twice, from main and from the destructor; the joinable checks make the second call
    // return without joining. The reader sees m_stop within its 100 ms poll.
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_reader.joinable())
            m_reader.join();
    }
    long Written() const { return m_written.load(); }
    // Bytes of answers read (with reads).
    long Read() const { return m_read.load(); }
    // Bytes of answers that reached its socket (all unread).
    int Unread() const
    {
        // Bytes waiting in the socket's receive queue, or -1 if the ioctl fails.
        int n = 0;
        return ioctl(m_fd, FIONREAD, &n) == 0 ? n : -1;
    }

private:
    static constexpr int kSiteWildcard = 1 << 6; // site 1, encoder 0: every output

    int m_fd = -1;
    int m_outputs;
    double m_rate;
    bool m_spread;
    bool m_reads;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_written{0};
    std::atomic<long> m_read{0};
    std::thread m_thread;
    std::thread m_reader;
};

struct Options {
    // The defaults run 3 minutes with 50 outputs, the studio that does not read at 20 frames/s and
    // the reading one at 9.5 frames/s, in 10 s windows, with a 536-byte segment size.
    int seconds = 180;
    int outputs = 50;
    double rate = 20;
    double goodRate = 9.5;
    int window = 10;
    bool spread = false;
    int mss = 536;
    bool control = false;
    std::string bin;
    bool keep = false;
};

Options ParseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&] { return OptionValue(argc, argv, i); };
        if (arg == "--seconds")
            o.seconds = std::atoi(value().c_str());
        else if (arg == "--outputs")
            o.outputs = std::atoi(value().c_str());
        else if (arg == "--rate")
            o.rate = std::atof(value().c_str());
        else if (arg == "--good-rate")
            o.goodRate = std::atof(value().c_str());
        else if (arg == "--window")
            o.window = std::atoi(value().c_str());
        else if (arg == "--spread")
            o.spread = true;
        else if (arg == "--mss")
            o.mss = std::atoi(value().c_str());
        else if (arg == "--control")
            o.control = true;
        else if (arg == "--bin")
            o.bin = value();
        else if (arg == "--keep")
            o.keep = true;
        else
            Fail("usage: bench_nonreader [--seconds S] [--outputs M] [--rate R] [--good-rate G] [--window W] "
                 "[--spread] [--mss N] [--control] [--bin DIR] [--keep]");
    }
    // At most 63 outputs, and the window may not be longer than the run.
    if (o.seconds < 1 || o.seconds > 3600 || o.outputs < 1 || o.outputs > 63 || o.rate <= 0 || o.rate > 1000 ||
        o.goodRate <= 0 || o.goodRate > 1000 || o.window < 1 || o.window > o.seconds || o.mss < 0)
        Fail("a value is out of range");
    // Without --bin, the executable's grandparent folder is used, as the trailing comment notes.
    if (o.bin.empty())
        o.bin = fs::canonical("/proc/self/exe").parent_path().parent_path().string(); // <build>/bench/..
    return o;
}

// Lines of the error logs of input port `port` that hold `what`.
std::vector<std::string> ErrorLines(const fs::path& dir, int port, const std::string& what)
{
    std::vector<std::string> lines;
    std::error_code error;
    // For port 21000, only files whose names end in "UECP_21000.err.log" are read.
    const std::string suffix = "UECP_" + std::to_string(port) + ".err.log";
    // A folder that cannot be read ends the loop and yields no lines.
    for (fs::directory_iterator it(dir / "log/input", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::ifstream in(it->path());
        std::string line;
        while (std::getline(in, line))
            if (line.find(what) != std::string::npos)
                lines.push_back(line);
    }
    return lines;
}

} // namespace

int main(int argc, char** argv)
{
    // Ignored so that a peer closing its socket cannot end the process during a write.
    signal(SIGPIPE, SIG_IGN);
    const Options o = ParseOptions(argc, argv);
    const ServerPrograms programs = FindServerPrograms(o.bin);
    const fs::path dir = MakeRunFolder("zelk_nonreader");
    std::printf("application folder %s\n", dir.c_str());

    EncoderLog encoders;
    // The simulator is started with "tcp/<outputs>".
    Child encoder("sim_encoder", {programs.encoder, "tcp/" + std::to_string(o.outputs)}, "", {},
                  (dir / "sim_encoder.err").string(), [&](const std::string& line) { encoders.OnLine(line); }, false);
    // Waits up to 20 s for the simulator's READY.
    if (!encoders.WaitFor(20s, [](EncoderLog& e) { return e.m_ready; }))
        Fail("sim_encoder did not get ready");
    std::map<int, int> encoderPorts;
    {
        // The ports are copied under the log's lock because OnLine may still be writing.
        auto lock = encoders.Lock();
        encoderPorts = encoders.m_ports;
    }
    // The second argument derives from the pid: pid 123456 gives 23456.
    const std::vector<int> inputPorts = FreeListenPorts(2, 20000 + static_cast<int>(getpid() % 5000));
    WriteFolder(dir, o.outputs, encoderPorts, inputPorts);

    // The server runs in the run folder with Qt's offscreen platform and its own XDG config home,
    // so it needs no display and reads no user settings.
    Child zelk("zelk_ip", {programs.server}, dir.string(),
               {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", (dir / "xdg").string()}},
               (dir / "zelk_ip.out").string(), nullptr, false);
    const auto wanted = static_cast<std::size_t>(o.outputs);
    // Frames are sent only after each output has an encoder connection, within 60 s.
    if (!encoders.WaitFor(60s, [&](EncoderLog& e) { return e.m_connected.size() >= wanted; }))
        Fail("not every output connected within 60 s (see " + dir.string() + "/zelk_ip.out)");
    std::this_thread::sleep_for(1s);
    // Baseline memory, taken 1 s after the last connection.
    const long rssStartKb = ReadProc(zelk.Pid()).rssKb;

    // Connects now but writes only from Start(). With --control, o.control makes this studio read
    // as well.
    DeafStudio deaf(inputPorts[0], o.outputs, o.rate, o.spread, o.mss, o.control);
    // 9.5 frames/s × 180 s gives 1710 frames.
    const long goodFrames = static_cast<long>(o.goodRate * o.seconds);
    StudioLog studioLog;
    Child good("sim_studio",
               {programs.studio, "--rate", Fixed(o.goodRate, 3), "--count", std::to_string(goodFrames), "--addr",
                AddressRanges(o.outputs), "--connect-timeout", "30000", "--record", (dir / "studio.rec").string(),
                "tcp:" + std::to_string(inputPorts[1])},
               "", {}, (dir / "sim_studio.err").string(),
               [&](const std::string& line) { studioLog.OnLine(line); }, false);
    // The studio that does not read starts only once the reading one is connected, so both load
    // the server over the same window.
    if (!studioLog.WaitReady(40s))
        Fail("the reading studio could not connect");
    deaf.Start();
    const auto begin = SteadyClock::now();
    const double cpuStart = ReadProc(zelk.Pid()).cpuSeconds;

    std::vector<long> rssKb; // at the end of each window
    // Truncated: 180 s in 10 s windows gives 18. Any remainder is in the run totals but in no
    // window row.
    const int windows = o.seconds / o.window;
    for (int w = 1; w <= windows; ++w) {
        // Window ends are absolute, counted from begin, so time spent reading /proc does not shift
        // them.
        std::this_thread::sleep_until(begin + std::chrono::seconds(w * o.window));
        rssKb.push_back(ReadProc(zelk.Pid()).rssKb);
        std::fprintf(stderr, "  %4d s: RSS %.1f MB, %ld frames written by the studio that does not read\n",
                     w * o.window, rssKb.back() / 1024.0, deaf.Written());
    }
    // Covers the part of the run after the last full window.
    std::this_thread::sleep_until(begin + std::chrono::seconds(o.seconds));
    const double cpuRun = ReadProc(zelk.Pid()).cpuSeconds - cpuStart;
    deaf.Stop();
    std::this_thread::sleep_for(2s); // frames on their way
    const long rssEndKb = ReadProc(zelk.Pid()).rssKb;
    const long deafWritten = deaf.Written();
    // Read after the writer stops but while the socket is still open, so the unread answers are
    // still queued.
    const int unread = deaf.Unread();
    const long read = deaf.Read();
    good.Stop();
    // Stop returns milliseconds, which are turned into seconds here.
    const double stopSeconds = zelk.Stop(120000) / 1000.0;
    encoder.Stop();

    // emplace keeps only the first arrival of each sequence; later copies at other encoders are
    // ignored.
    std::map<long, int64_t> latencyOf; // sequence -> delay (first arrival)
    long deliveredFrames = 0;
    {
        auto lock = encoders.Lock();
        deliveredFrames = encoders.m_frames;
        for (const Arrival& a : encoders.m_arrivals)
            latencyOf.emplace(a.sequence, a.latencyUs);
    }
    // Frames are placed in windows by sequence number, not by arrival time: at 9.5 frames/s and 10
    // s, window w holds sequences w × 95 to w × 95 + 94.
    const long perWindow = static_cast<long>(o.goodRate * o.window);
    std::printf("\n%d outputs; the studio that %s writes %.1f frames/s (%s, segment size %s), "
                "the one that reads %.1f/s\n\n",
                o.outputs, o.control ? "reads after all (control)" : "does not read", o.rate,
                o.spread ? "one output each" : "each to all outputs",
                o.mss > 0 ? std::to_string(o.mss).c_str() : "the system's", o.goodRate);
    std::printf("| window (s) | frames sent | delivered | median (ms) |   p99 (ms) | server RSS (MB) |\n");
    std::printf("|------------|-------------|-----------|-------------|------------|-----------------|\n");
    std::vector<int64_t> all;
    for (int w = 0; w < windows; ++w) {
        std::vector<int64_t> delays;
        // The last window is cut at goodFrames.
        const long first = w * perWindow, last = std::min(goodFrames, first + perWindow);
        for (long s = first; s < last; ++s)
            if (auto it = latencyOf.find(s); it != latencyOf.end())
                delays.push_back(it->second);
        all.insert(all.end(), delays.begin(), delays.end());
        // rssKb[w] was pushed at the end of window w + 1, in the same order.
        std::printf("| %4d-%-5d | %11ld | %9zu | %11s | %10s | %15.1f |\n", w * o.window, (w + 1) * o.window,
                    last - first,
                    delays.size(), delays.empty() ? "-" : Fixed(Percentile(delays, 0.5) / 1000.0, 2).c_str(),
                    delays.empty() ? "-" : Fixed(Percentile(delays, 0.99) / 1000.0, 2).c_str(),
                    rssKb[static_cast<std::size_t>(w)] / 1024.0);
    }
    // Lines in input 0's error logs that report answers dropped because its studio does not read.
    const std::vector<std::string> episodes = ErrorLines(dir, inputPorts[0], "dropped: it does not read");
    std::printf("\n| measure | value |\n|---|---|\n");
    std::printf("| reading studio: frames sent / delivered | %ld / %zu |\n", goodFrames, latencyOf.size());
    std::printf("| reading studio: delay median / p99 / max (ms) | %s / %s / %s |\n",
                Fixed(Percentile(all, 0.5) / 1000.0, 2).c_str(), Fixed(Percentile(all, 0.99) / 1000.0, 2).c_str(),
                Fixed(Percentile(all, 1.0) / 1000.0, 2).c_str());
    std::printf("| reading studio: answers received | %ld |\n", AcksIn(dir / "studio.rec"));
    std::printf("| first studio (input 0): frames written | %ld |\n", deafWritten);
    // Each frame of the reading studio is counted once. A frame of the other studio reaches one
    // output with spread, and otherwise every output through the wildcard: for example, 1710 +
    // 3600 × 50.
    const long expected = goodFrames + deafWritten * (o.spread ? 1 : o.outputs);
    std::printf("| copies at the encoders, both studios / expected | %ld / %ld |\n", deliveredFrames, expected);
    if (o.control)
        std::printf("| control: bytes of answers the first studio read | %ld |\n", read);
    else
        std::printf("| answers that reached the studio that does not read (bytes unread) | %d |\n", unread);
    std::printf("| error-log lines \"does not read\" | %zu |\n", episodes.size());
    if (!episodes.empty())
        std::printf("| last of them | %s |\n", episodes.back().c_str());
    std::printf("| server RSS at start / end (MB) | %.1f / %.1f |\n", rssStartKb / 1024.0, rssEndKb / 1024.0);
    // Divided by the nominal run length, not by measured time.
    std::printf("| server CPU over the run, share of one core | %.1f %% |\n", 100.0 * cpuRun / o.seconds);
    std::printf("| server shutdown (SIGTERM to exit, s) | %.2f |\n", stopSeconds);
    if (o.keep)
        std::printf("\napplication folder kept: %s\n", dir.c_str());
    else
        fs::remove_all(dir);
    return 0;
}
