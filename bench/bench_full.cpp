// The whole server at full scale against simulated peers on 127.0.0.1: N UECP
// inputs, M TCP outputs to simulated encoders, K studio clients. Measures
// start-up, idle CPU and memory, latency and loss at RATE frames/s with the
// server's cost per frame by thread kind, and pacing at a full queue; prints a
// table and writes it as CSV. --baseline runs bench/baseline_forwarder in the
// server's place, the bare thread shape, to set the figures against.
//
//   bench_full N M K [RATE] [--seconds S] [--idle S] [--pacing P] [--burst F]
//              [--no-send-back] [--no-perf] [--csv FILE] [--bin DIR] [--keep]
//              [--ta T] [--server PATH | --baseline]
// --ta T: every output has a TA reset time-out of T seconds (line 26; 0
// off, to compare), and during the load window a studio on an input of its own (N + 1 inputs in
// all) sends TA on to every output once a second, as a studio does during a
// traffic announcement.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/util/app_path.h"
#include "engine/input.h"
#include "engine/output_config.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace bench;

// One thread of the server at one moment.
struct ThreadSample {
    std::string name; // comm: the program's name until the thread names itself
    double cpuSeconds = 0;
    long voluntary = 0;   // switches while waiting (a lock, a descriptor, a sleep)
    long involuntary = 0; // preempted
};

// Every thread of pid. CPU from schedstat (nanoseconds on the CPU), which is
// exact per thread, where utime + stime would lose up to a tick each; from
// utime + stime where the kernel has no schedstat.
std::map<int, ThreadSample> ReadThreads(pid_t pid)
{
    std::map<int, ThreadSample> threads;
    const fs::path base = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
        const int tid = std::atoi(it->path().filename().c_str());
        const std::string dir = it->path().string();
        std::string status = ReadAll(dir + "/status");
        if (tid <= 0 || status.empty())
            continue; // ended meanwhile
        ThreadSample t;
        t.name = ReadAll(dir + "/comm");
        while (!t.name.empty() && t.name.back() == '\n')
            t.name.pop_back();
        const std::string schedstat = ReadAll(dir + "/schedstat");
        t.cpuSeconds = schedstat.empty() ? StatCpuSeconds(dir + "/stat") : std::atof(schedstat.c_str()) / 1e9;
        auto number = [&](const char* key) {
            std::size_t at = status.find(key);
            return at == std::string::npos ? 0L : std::atol(status.c_str() + at + std::strlen(key));
        };
        t.voluntary = number("\nvoluntary_ctxt_switches:");
        t.involuntary = number("\nnonvoluntary_ctxt_switches:");
        threads[tid] = t;
    }
    return threads;
}

// The kinds the server's threads are grouped by: the GUI thread, the workers
// by the names they give themselves, and the rest.
const char* const kWorkerNames[] = {"in-recv", "in-work", "out-send", "out-recv"};

std::string ThreadKind(int tid, pid_t pid, const std::string& name)
{
    if (tid == pid)
        return "GUI thread";
    for (const char* worker : kWorkerNames)
        if (name == worker)
            return worker;
    return "other";
}

// What the threads of one kind did between two samples.
struct KindFigures {
    int threads = 0;
    double cpuSeconds = 0;
    long voluntary = 0;
    long involuntary = 0;
    long syscalls = 0;
};

// ---------------------------------------------------------------- system calls

// Counts the system calls of every thread of a process with perf stat: the
// raw_syscalls:sys_enter tracepoint, per thread, started with its counters
// off and switched on and off through perf's control FIFO, so that the count
// holds the load window only. Needs perf and the right to trace the process
// (root, or perf_event_paranoid low enough and tracefs readable).
class SyscallCounter {
public:
    SyscallCounter(pid_t pid, const fs::path& dir) : m_dir(dir)
    {
        const std::string perf = FindProgram("perf");
        if (perf.empty()) {
            m_why = "perf is not installed";
            return;
        }
        const fs::path ctl = dir / "perf.ctl", ack = dir / "perf.ack";
        if (mkfifo(ctl.c_str(), 0600) != 0 || mkfifo(ack.c_str(), 0600) != 0) {
            m_why = "cannot make the control FIFOs";
            return;
        }
        // Open for reading first, without waiting: perf opens it for writing.
        m_ack = ::open(ack.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_perf = std::make_unique<Child>(
            "perf",
            std::vector<std::string>{perf, "stat", "--per-thread", "-e", "raw_syscalls:sys_enter", "-p",
                                     std::to_string(pid), "-D", "-1", "--control",
                                     "fifo:" + ctl.string() + "," + ack.string(), "-x", ";", "-o",
                                     (dir / "perf.txt").string()},
            "", std::vector<std::pair<std::string, std::string>>{}, (dir / "perf.err").string(), nullptr, false);
        // The control FIFO opens once perf has it open for reading.
        auto end = std::chrono::steady_clock::now() + 20s;
        while (m_ctl < 0 && std::chrono::steady_clock::now() < end && !m_perf->Exited()) {
            m_ctl = ::open(ctl.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (m_ctl < 0)
                std::this_thread::sleep_for(20ms);
        }
        if (m_ctl < 0)
            m_why = "perf did not start: " + PerfSays();
    }
    ~SyscallCounter()
    {
        if (m_perf)
            m_perf->Stop(20000, SIGINT);
        if (m_ctl >= 0)
            ::close(m_ctl);
        if (m_ack >= 0)
            ::close(m_ack);
    }
    SyscallCounter(const SyscallCounter&) = delete;
    SyscallCounter& operator=(const SyscallCounter&) = delete;

    // Counting on: true once perf has acknowledged it.
    bool Enable()
    {
        if (m_why.empty() && !Command("enable"))
            m_why = "perf did not switch its counters on: " + PerfSays();
        return m_why.empty();
    }
    // Counting off, perf ended: the count per thread id, none when it failed.
    std::optional<std::map<int, long>> Finish()
    {
        if (!m_why.empty())
            return std::nullopt;
        if (!Command("disable")) {
            m_why = "perf did not switch its counters off: " + PerfSays();
            return std::nullopt;
        }
        m_perf->Stop(20000, SIGINT); // perf stat writes its counts on SIGINT
        m_perf.reset();
        // Lines "<comm>-<tid>;<count>;<unit>;<event>;..."
        std::ifstream in(m_dir / "perf.txt");
        std::map<int, long> counts;
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            std::stringstream fields(line);
            std::string v;
            while (std::getline(fields, v, ';'))
                f.push_back(v);
            if (f.size() < 4 || f[3] != "raw_syscalls:sys_enter" || f[1].empty() || !std::isdigit(f[1][0]))
                continue;
            std::size_t dash = f[0].rfind('-');
            if (dash != std::string::npos)
                counts[std::atoi(f[0].c_str() + dash + 1)] += std::atol(f[1].c_str());
        }
        if (counts.empty()) {
            m_why = "perf counted nothing: " + PerfSays();
            return std::nullopt;
        }
        return counts;
    }
    const std::string& Why() const { return m_why; }

private:
    static std::string FindProgram(const std::string& name)
    {
        const char* path = std::getenv("PATH");
        std::stringstream dirs(path ? path : "/usr/bin:/bin");
        std::string dir;
        while (std::getline(dirs, dir, ':')) {
            const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        return "";
    }
    // perf's own word on a failure: its first "Error" line, else its first line.
    std::string PerfSays() const
    {
        std::ifstream in(m_dir / "perf.err");
        std::string line, first;
        while (std::getline(in, line)) {
            if (line.find_first_not_of(" \t") == std::string::npos)
                continue;
            if (line.find("Error") != std::string::npos)
                return line;
            if (first.empty())
                first = line;
        }
        return first.empty() ? "(it said nothing)" : first;
    }
    // Sends a command and waits (at most 20 s) for perf's "ack".
    bool Command(const std::string& command)
    {
        const std::string text = command + "\n";
        if (m_ctl < 0 || ::write(m_ctl, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return false;
        std::string got;
        auto end = std::chrono::steady_clock::now() + 20s;
        while (got.find("ack") == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_perf->Exited())
                return false;
            pollfd p{m_ack, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 200))) <= 0)
                continue;
            char buffer[64];
            ssize_t n = ::read(m_ack, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0)
                std::this_thread::sleep_for(20ms); // no writer at the moment
        }
        return true;
    }

    fs::path m_dir;
    std::unique_ptr<Child> m_perf;
    int m_ctl = -1;
    int m_ack = -1;
    std::string m_why;
};

// ---------------------------------------------------------------- peers' output

struct Arrival {
    int encoder;
    int64_t timeUs;
    int client;
    long sequence;
    int64_t latencyUs;
};

// What the simulated encoders report, kept as it comes.
class EncoderLog : public Guarded<EncoderLog>, public EncoderPorts {
public:
    void OnLine(const std::string& line)
    {
        const EncoderLine w(line);
        std::lock_guard lock(m_mutex);
        NoteReady(w);
        if (w.kind == "connect") {
            if (!m_connectUs.count(w.Index()))
                m_connectUs[w.Index()] = std::atoll(w.second.c_str());
        } else if (w.kind == "close") {
            ++m_closes;
        } else if (w.kind == "uecp") {
            ++m_frames;
            if (w.verdict != "ok")
                ++m_bad;
            std::size_t stamp = line.find(" stamp=");
            std::size_t lat = line.find(" lat=");
            if (stamp != std::string::npos && lat != std::string::npos) {
                Arrival a{};
                a.encoder = w.Index();
                a.timeUs = std::atoll(w.second.c_str());
                a.client = std::atoi(line.c_str() + stamp + 7);
                a.sequence = std::atol(line.c_str() + line.find(':', stamp) + 1);
                a.latencyUs = std::atoll(line.c_str() + lat + 5);
                m_arrivals.push_back(a);
            }
        }
        m_changed.notify_all();
    }

    // Waits until count arrivals are listed, or nothing new came for quietMs,
    // or limit passed.
    void WaitArrivals(std::size_t count, int quietMs, std::chrono::milliseconds limit)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(m_mutex);
        std::size_t seen = m_arrivals.size();
        auto quietEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(quietMs);
        while (m_arrivals.size() < count) {
            auto now = std::chrono::steady_clock::now();
            if (now >= end || now >= quietEnd)
                return;
            m_changed.wait_until(lock, std::min(end, quietEnd));
            if (m_arrivals.size() != seen) {
                seen = m_arrivals.size();
                quietEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(quietMs);
            }
        }
    }

    // The fields below (and the ports) are read under Lock() or after the
    // process ended.
    std::map<int, int64_t> m_connectUs; // first connect per encoder
    std::vector<Arrival> m_arrivals;
    long m_frames = 0;
    long m_bad = 0;
    long m_closes = 0;
};

// What came back to the studio clients, read from sim_studio's record file
// as it grows (it writes whole lines and flushes after each turn of its loop).
class StudioAnswers {
public:
    explicit StudioAnswers(fs::path path) : m_path(std::move(path)) {}

    // Reads the lines added since the last call.
    void Scan()
    {
        std::ifstream in(m_path, std::ios::binary);
        if (!in)
            return;
        in.seekg(static_cast<std::streamoff>(m_offset));
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t begin = 0, end;
        while ((end = chunk.find('\n', begin)) != std::string::npos) {
            OnLine(chunk.substr(begin, end - begin));
            begin = end + 1;
        }
        m_offset += begin; // a line still being written is read next time
    }

    long acks = 0;     // UECP acknowledgements
    long negative = 0; // of them with a code other than 0
    long other = 0;    // anything else received

private:
    void OnLine(const std::string& line)
    {
        std::istringstream fields(line);
        std::string index, time, kind;
        fields >> index >> time >> kind;
        if (kind == "sent" || kind == "connect" || kind == "close" || kind.empty())
            return;
        std::size_t ack = line.find(" ack=");
        if (kind == "uecp" && ack != std::string::npos) {
            ++acks;
            if (line.compare(ack + 5, 3, "00:") != 0)
                ++negative;
        } else {
            ++other;
        }
    }

    fs::path m_path;
    std::size_t m_offset = 0;
};

struct Layout {
    int inputs = 0, outputs = 0, clients = 0;
    int groups = 1;      // group names G0..G<groups-1>
    std::vector<int> inputPorts;
    int taPort = 0; // an input of its own for the TA studio (0: none)
    bool ByGroup(int input) const { return input % 2 == 1; }
    int GroupOfInput(int input) const { return (input / 2) % groups; }
    int GroupOfOutput(int output) const { return output % groups; }
};

void WriteFolder(const fs::path& dir, const Layout& l, const std::map<int, int>& encoderPorts, bool noSendBack,
                 int taSeconds)
{
    WriteServerFolders(dir);
    WriteText(dir / "config/ZELK_IP.ini", "[Protocol]\nDummyFrame=0\nLogEventPTY=1\n");
    CAppPath::Instance().SetBaseDir(dir.string());
    for (int j = 0; j < l.outputs; ++j)
        SaveEncoderOutput(j, encoderPorts.at(j), "G" + std::to_string(l.GroupOfOutput(j)), !noSendBack, taSeconds);
    for (int i = 0; i < l.inputs; ++i)
        SaveStudioInput(i, l.inputPorts[static_cast<std::size_t>(i)], [&](InputConfig& c) {
            c.routingMode = l.ByGroup(i) ? 1 : 0;
            c.groups = l.ByGroup(i) ? "G" + std::to_string(l.GroupOfInput(i)) : "";
            // Line 34: answers go back to the studio, as on a live system,
            // unless asked not to.
            c.noSendBack = noSendBack ? 1 : 0;
        });
    if (l.taPort != 0)
        SaveStudioInput(l.inputs, l.taPort, [&](InputConfig& c) { c.noSendBack = noSendBack ? 1 : 0; });
}

struct Options {
    int inputs = 255, outputs = 360, clients = 255;
    double rate = 1000;
    int seconds = 10;
    int idleSeconds = 30;
    int pacingOutputs = 4;
    int burst = 300;
    std::string csv;
    std::string bin;
    std::string server; // empty: the build's zelk_ip
    bool baseline = false;
    bool keep = false;
    bool noSendBack = false;
    bool perf = true;
    int taSeconds = -1; // TA reset time-out of every output (0 off); -1: no TA traffic
};

Options ParseOptions(int argc, char** argv)
{
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&] { return OptionValue(argc, argv, i); };
        if (arg == "--seconds")
            o.seconds = std::atoi(value().c_str());
        else if (arg == "--idle")
            o.idleSeconds = std::atoi(value().c_str());
        else if (arg == "--pacing")
            o.pacingOutputs = std::atoi(value().c_str());
        else if (arg == "--burst")
            o.burst = std::atoi(value().c_str());
        else if (arg == "--csv")
            o.csv = value();
        else if (arg == "--bin")
            o.bin = value();
        else if (arg == "--server")
            o.server = value();
        else if (arg == "--baseline")
            o.baseline = true;
        else if (arg == "--keep")
            o.keep = true;
        else if (arg == "--no-send-back")
            o.noSendBack = true;
        else if (arg == "--no-perf")
            o.perf = false;
        else if (arg == "--ta")
            o.taSeconds = std::atoi(value().c_str());
        else if (arg.rfind("--", 0) == 0)
            Fail("unknown option " + arg);
        else
            positional.push_back(arg);
    }
    if (positional.size() < 3 || positional.size() > 4)
        Fail("usage: bench_full N M K [RATE] [--seconds S] [--idle S] [--pacing P] [--burst F] [--no-send-back] "
             "[--no-perf] [--csv FILE] [--bin DIR] [--keep] [--ta T] [--server PATH | --baseline]");
    o.inputs = std::atoi(positional[0].c_str());
    o.outputs = std::atoi(positional[1].c_str());
    o.clients = std::atoi(positional[2].c_str());
    if (positional.size() == 4)
        o.rate = std::atof(positional[3].c_str());
    const int taInputs = o.taSeconds >= 0 ? 1 : 0;
    if (o.inputs < 1 || o.inputs + taInputs > kMaxInputs || o.outputs < 1 || o.outputs > 360 || o.clients < 1 ||
        o.clients > 10000 || o.rate <= 0 || o.rate > 100000 || o.seconds < 1 || o.seconds > 600 ||
        o.idleSeconds < 1 || o.idleSeconds > 600 || o.pacingOutputs < 1 || o.burst < 2 || o.burst > 100000 ||
        o.taSeconds < -1 || o.taSeconds > 100000)
        Fail("a value is out of range");
    o.pacingOutputs = std::min(o.pacingOutputs, o.outputs);
    if (o.csv.empty())
        o.csv = "bench_full_" + std::to_string(o.inputs) + "x" + std::to_string(o.outputs) + ".csv";
    if (o.bin.empty()) {
        // The build folder: this program is <build>/bench/bench_full.
        o.bin = fs::canonical("/proc/self/exe").parent_path().parent_path().string();
    }
    if (o.baseline)
        o.server = (fs::path(o.bin) / "bench/baseline_forwarder").string();
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    const Options o = ParseOptions(argc, argv);
    ServerPrograms programs = FindServerPrograms(o.bin);
    if (!o.server.empty()) {
        if (access(o.server.c_str(), X_OK) != 0)
            Fail(o.server + " is missing; build it first");
        programs.server = o.server;
    }
    const fs::path dir = MakeRunFolder("zelk_full");
    std::printf("application folder %s\n", dir.c_str());
    std::printf("server %s\n", programs.server.c_str());

    Layout l;
    l.inputs = o.inputs;
    l.outputs = o.outputs;
    l.clients = o.clients;
    const int groupInputs = o.inputs / 2;
    l.groups = std::max(1, std::min(groupInputs, o.outputs));
    l.inputPorts = FreeListenPorts(o.inputs + (o.taSeconds >= 0 ? 1 : 0));
    if (o.taSeconds >= 0) {
        l.taPort = l.inputPorts.back();
        l.inputPorts.pop_back();
    }

    std::vector<Row> rows;
    rows.push_back({"inputs / outputs / studio clients",
                    std::to_string(o.inputs) + " / " + std::to_string(o.outputs) + " / " + std::to_string(o.clients),
                    "", "", ""});

    // Encoders first: their ports go into the output files.
    EncoderLog encoders;
    Child encoder("sim_encoder", {programs.encoder, "tcp/" + std::to_string(o.outputs)}, "", {},
                  (dir / "sim_encoder.err").string(), [&](const std::string& line) { encoders.OnLine(line); },
                  false);
    if (!encoders.WaitFor(20s, [](EncoderLog& e) { return e.m_ready; }))
        Fail("sim_encoder did not get ready");
    std::map<int, int> encoderPorts;
    {
        auto lock = encoders.Lock();
        encoderPorts = encoders.m_ports;
    }
    WriteFolder(dir, l, encoderPorts, o.noSendBack, std::max(o.taSeconds, 0));

    // The server.
    Child zelk("zelk_ip", {programs.server}, dir.string(),
               {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", (dir / "xdg").string()}},
               (dir / "zelk_ip.out").string(), nullptr, false);
    const int64_t startUs = zelk.StartUs();
    const std::size_t wantConnected = static_cast<std::size_t>(o.outputs);
    bool allConnected =
        encoders.WaitFor(60s, [&](EncoderLog& e) { return e.m_connectUs.size() >= wantConnected; });
    double startupSeconds = 0;
    std::size_t connected = 0;
    {
        auto lock = encoders.Lock();
        connected = encoders.m_connectUs.size();
        for (auto& [index, us] : encoders.m_connectUs)
            startupSeconds = std::max(startupSeconds, static_cast<double>(us - startUs) / 1e6);
    }
    if (!allConnected) {
        std::fprintf(stderr, "bench_full: only %zu of %d outputs connected within 60 s (see %s/zelk_ip.out)\n",
                     connected, o.outputs, dir.c_str());
        zelk.Stop();
        encoder.Stop();
        return 1;
    }
    rows.push_back({"start-up to all outputs connected", Fixed(startupSeconds, 3), "s", "< 2",
                    Verdict(startupSeconds < 2)});

    // Studio clients: connected now, sending only once their standard input closes.
    const long frames = static_cast<long>(o.rate * o.seconds);
    std::vector<std::string> studioArgs{programs.studio,  "--stdin",        "--rate",
                                        Fixed(o.rate, 3), "--count",      std::to_string(frames),
                                        "--clients",    std::to_string(o.clients), "--spread",
                                        "--addr",       AddressRanges(o.outputs), "--connect-timeout",
                                        "30000",        "--record",       (dir / "studio.rec").string()};
    for (int port : l.inputPorts)
        studioArgs.push_back("tcp:" + std::to_string(port));
    StudioLog studioLog;
    auto studio = std::make_unique<Child>("sim_studio", studioArgs, "", std::vector<std::pair<std::string, std::string>>{},
                                          (dir / "sim_studio.err").string(),
                                          [&](const std::string& line) { studioLog.OnLine(line); }, true);
    if (!studioLog.WaitReady(40s)) {
        std::fprintf(stderr, "bench_full: the studio clients could not all connect (see %s)\n", dir.c_str());
        studio->Stop();
        zelk.Stop();
        encoder.Stop();
        return 1;
    }

    // Idle.
    std::this_thread::sleep_for(2s);
    ProcStats before = ReadProc(zelk.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(o.idleSeconds));
    ProcStats after = ReadProc(zelk.Pid());
    const double idleCpu = after.cpuSeconds - before.cpuSeconds;
    const double idleBudget = 0.01 * o.idleSeconds;
    rows.push_back({"idle CPU over " + std::to_string(o.idleSeconds) + " s", Fixed(idleCpu, 2), "s",
                    "< " + Fixed(idleBudget, 2), Verdict(idleCpu < idleBudget)});
    rows.push_back({"idle CPU, share of one core", Fixed(100.0 * idleCpu / o.idleSeconds, 2), "%", "< 1",
                    Verdict(idleCpu < idleBudget)});
    rows.push_back({"resident memory", Fixed(after.rssKb / 1024.0, 1), "MB", "< 64", Verdict(after.rssKb < 64 * 1024)});
    rows.push_back({"threads", std::to_string(after.threads), "", "", ""});

    // TA on to every output once a second (address site:0 reaches every
    // output of the site), through an input of its own, which routes by
    // address, from now until the end of the load window.
    std::unique_ptr<Child> taStudio;
    StudioLog taLog;
    if (o.taSeconds >= 0) {
        const int sites = (o.outputs - 1) / 63 + 1;
        std::string sitesList;
        for (int k = 1; k <= sites; ++k) {
            char item[16];
            std::snprintf(item, sizeof item, "%s%04X", k > 1 ? "," : "", k << 6);
            sitesList += item;
        }
        std::vector<std::string> args{programs.studio, "--addr", sitesList, "--gap", std::to_string(1000 / sites),
                                      "--connect-timeout", "30000", "--record", (dir / "ta_studio.rec").string()};
        for (int n = 0; n < sites * (o.seconds * 3 + 30); ++n) {
            args.push_back("--message");
            args.push_back("03000003"); // TA and TP on
        }
        args.push_back("tcp:" + std::to_string(l.taPort));
        taStudio = std::make_unique<Child>("sim_studio", args, "", std::vector<std::pair<std::string, std::string>>{},
                                           (dir / "sim_studio_ta.err").string(),
                                           [&](const std::string& line) { taLog.OnLine(line); }, false);
        if (!taLog.WaitReady(40s))
            Fail("the TA studio could not connect");
        std::this_thread::sleep_for(2s); // every output has TA on
        rows.push_back({"TA on to every output, once a second; TA reset time-out", std::to_string(o.taSeconds), "s",
                        "", ""});
    }

    // Latency: every copy of every stamped frame, expected by the routing written above.
    std::vector<int> addressIndexOfOutput(static_cast<std::size_t>(o.outputs));
    std::map<std::pair<int, long>, std::vector<int>> expected; // (client, sequence) -> encoders
    long expectedCopies = 0;
    for (long m = 0; m < frames; ++m) {
        int client = static_cast<int>(m % o.clients);
        long sequence = m / o.clients;
        int input = client % o.inputs;
        std::vector<int>& targets = expected[{client, sequence}];
        if (l.ByGroup(input)) {
            for (int j = 0; j < o.outputs; ++j)
                if (l.GroupOfOutput(j) == l.GroupOfInput(input))
                    targets.push_back(j);
        } else {
            targets.push_back(static_cast<int>((client + sequence) % o.outputs));
        }
        expectedCopies += static_cast<long>(targets.size());
    }
    std::size_t arrivalsBefore = 0;
    {
        auto lock = encoders.Lock();
        arrivalsBefore = encoders.m_arrivals.size();
    }
    std::optional<SyscallCounter> syscalls;
    if (o.perf) {
        syscalls.emplace(zelk.Pid(), dir);
        syscalls->Enable();
    }
    const std::map<int, ThreadSample> threadsBefore = ReadThreads(zelk.Pid());
    ProcStats loadBefore = ReadProc(zelk.Pid());
    auto loadBegin = std::chrono::steady_clock::now();
    studio->CloseStdin();
    if (!studioLog.WaitSent(std::chrono::seconds(o.seconds * 3 + 30)))
        std::fprintf(stderr, "bench_full: the studio did not send everything in time\n");
    encoders.WaitArrivals(arrivalsBefore + static_cast<std::size_t>(expectedCopies), 5000,
                          std::chrono::seconds(o.seconds * 3 + 60));
    // One answer per frame is due: the encoder's, passed back, for an address-routed
    // frame, the input's own for a group-routed one. Wait for them so that the
    // window holds their work too.
    StudioAnswers answers(dir / "studio.rec");
    if (!o.noSendBack) {
        auto end = std::chrono::steady_clock::now() + 10s;
        auto quietEnd = std::chrono::steady_clock::now() + 1s;
        long seen = -1;
        while (std::chrono::steady_clock::now() < std::min(end, quietEnd)) {
            answers.Scan();
            if (answers.acks >= frames)
                break;
            if (answers.acks != seen) {
                seen = answers.acks;
                quietEnd = std::chrono::steady_clock::now() + 1s;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    ProcStats loadAfter = ReadProc(zelk.Pid());
    const std::map<int, ThreadSample> threadsAfter = ReadThreads(zelk.Pid());
    std::optional<std::map<int, long>> syscallsByThread;
    std::string syscallsWhy = "off (--no-perf)";
    if (syscalls) {
        syscallsByThread = syscalls->Finish();
        syscallsWhy = syscalls->Why();
        syscalls.reset();
    }
    double loadWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - loadBegin).count();

    long delivered = 0, doubled = 0, misrouted = 0;
    std::vector<int64_t> latencies;
    {
        auto lock = encoders.Lock();
        std::set<std::tuple<int, long, int>> seen;
        for (std::size_t k = arrivalsBefore; k < encoders.m_arrivals.size(); ++k) {
            const Arrival& a = encoders.m_arrivals[k];
            auto it = expected.find({a.client, a.sequence});
            if (it == expected.end() || std::find(it->second.begin(), it->second.end(), a.encoder) == it->second.end()) {
                ++misrouted;
                continue;
            }
            if (!seen.insert({a.client, a.sequence, a.encoder}).second) {
                ++doubled;
                continue;
            }
            ++delivered;
            latencies.push_back(a.latencyUs);
        }
    }
    const long lost = expectedCopies - delivered;
    double median = Percentile(latencies, 0.5) / 1000.0;
    double p99 = Percentile(latencies, 0.99) / 1000.0;
    double p999 = Percentile(latencies, 0.999) / 1000.0;
    double worst = latencies.empty() ? 0 : static_cast<double>(latencies.back()) / 1000.0;
    rows.push_back({"load: frames sent at " + Fixed(o.rate, 0) + "/s", std::to_string(frames), "", "", ""});
    rows.push_back({"load: copies expected at the encoders", std::to_string(expectedCopies), "", "", ""});
    rows.push_back({"load: copies lost", std::to_string(lost), "", "0", Verdict(lost == 0)});
    rows.push_back({"load: copies doubled or misrouted", std::to_string(doubled + misrouted), "", "0",
                    Verdict(doubled + misrouted == 0)});
    rows.push_back({"latency studio -> encoder, median", Fixed(median, 3), "ms", "< 1", Verdict(median < 1)});
    rows.push_back({"latency studio -> encoder, 99th percentile", Fixed(p99, 3), "ms", "< 12", Verdict(p99 < 12)});
    rows.push_back({"latency studio -> encoder, 99.9th percentile", Fixed(p999, 3), "ms", "< 15", Verdict(p999 < 15)});
    rows.push_back({"latency studio -> encoder, max", Fixed(worst, 3), "ms", "", ""});
    rows.push_back({"CPU under load, share of one core",
                    Fixed(100.0 * (loadAfter.cpuSeconds - loadBefore.cpuSeconds) / loadWall, 1), "%", "", ""});

    // What the window cost, per frame the studios sent. A thread's share is what
    // it did between the samples; a thread that started in the window counts
    // from zero. A thread that ended in the window is in no kind: its CPU stays
    // in the process's total, its switches after the first sample are lost.
    const double cpuUs = (loadAfter.cpuSeconds - loadBefore.cpuSeconds) * 1e6;
    const double perFrame = 1.0 / static_cast<double>(std::max(1L, frames));
    std::map<std::string, KindFigures> kinds;
    std::map<std::string, int> names;
    long voluntary = 0, involuntary = 0;
    int started = 0, ended = 0;
    for (const auto& [tid, a] : threadsAfter) {
        ThreadSample b;
        if (auto it = threadsBefore.find(tid); it != threadsBefore.end())
            b = it->second;
        else
            ++started;
        KindFigures& k = kinds[ThreadKind(tid, zelk.Pid(), a.name)];
        ++k.threads;
        k.cpuSeconds += a.cpuSeconds - b.cpuSeconds;
        k.voluntary += a.voluntary - b.voluntary;
        k.involuntary += a.involuntary - b.involuntary;
        voluntary += a.voluntary - b.voluntary;
        involuntary += a.involuntary - b.involuntary;
        ++names[a.name];
    }
    for (const auto& [tid, b] : threadsBefore)
        if (!threadsAfter.count(tid))
            ++ended;
    long syscallTotal = 0;
    if (syscallsByThread) {
        for (const auto& [tid, count] : *syscallsByThread) {
            syscallTotal += count;
            if (auto it = threadsAfter.find(tid); it != threadsAfter.end())
                kinds[ThreadKind(tid, zelk.Pid(), it->second.name)].syscalls += count;
        }
    } else {
        std::printf("system calls not counted: %s\n", syscallsWhy.c_str());
    }
    std::printf("threads by name at the end of the load window:");
    for (const auto& [name, count] : names)
        std::printf(" %s %d", name.c_str(), count);
    std::printf("\n");
    rows.push_back({"load: CPU per frame sent", Fixed(cpuUs * perFrame, 1), "µs", "", ""});
    rows.push_back({"load: CPU per copy delivered",
                    delivered > 0 ? Fixed(cpuUs / static_cast<double>(delivered), 1) : "n/a", "µs", "", ""});
    rows.push_back({"load: context switches per frame, vol. / invol.",
                    Fixed(static_cast<double>(voluntary) * perFrame, 2) + " / " +
                        Fixed(static_cast<double>(involuntary) * perFrame, 2),
                    "", "", ""});
    rows.push_back({"load: syscalls per frame (perf)",
                    syscallsByThread ? Fixed(static_cast<double>(syscallTotal) * perFrame, 1) : "n/a", "", "", ""});
    rows.push_back({"load: threads started / ended in the window",
                    std::to_string(started) + " / " + std::to_string(ended), "", "", ""});
    std::vector<std::string> kindOrder{"GUI thread"};
    kindOrder.insert(kindOrder.end(), std::begin(kWorkerNames), std::end(kWorkerNames));
    kindOrder.push_back("other");
    for (const std::string& kind : kindOrder) {
        auto it = kinds.find(kind);
        if (it == kinds.end())
            continue;
        const KindFigures& k = it->second;
        const std::string who =
            kind == "GUI thread" ? kind : kind + " (" + std::to_string(k.threads) + " threads)";
        rows.push_back({"load: CPU per frame, " + who, Fixed(k.cpuSeconds * 1e6 * perFrame, 1), "µs", "", ""});
        rows.push_back({"load: switches per frame, " + who + ", vol. / invol.",
                        Fixed(static_cast<double>(k.voluntary) * perFrame, 2) + " / " +
                            Fixed(static_cast<double>(k.involuntary) * perFrame, 2),
                        "", "", ""});
        if (syscallsByThread)
            rows.push_back({"load: syscalls per frame, " + who, Fixed(static_cast<double>(k.syscalls) * perFrame, 1),
                            "", "", ""});
    }

    studio->Stop();
    studio.reset();
    if (taStudio) {
        taStudio->Stop();
        taStudio.reset();
    }
    answers.Scan();
    rows.push_back({"load: acknowledgements back to the studios",
                    o.noSendBack ? std::to_string(answers.acks) + " (off)"
                                 : std::to_string(answers.acks) + " of " + std::to_string(frames),
                    "", "", ""});
    rows.push_back({"load: negative acknowledgements, other answers",
                    std::to_string(answers.negative) + " / " + std::to_string(answers.other), "", "", ""});

    // Pacing: one address-routed input fills the queues of the first outputs.
    const int pacing = o.pacingOutputs;
    const long burstFrames = static_cast<long>(pacing) * o.burst;
    {
        auto lock = encoders.Lock();
        arrivalsBefore = encoders.m_arrivals.size();
    }
    char addressList[8192] = "";
    for (int j = 0; j < pacing; ++j) {
        char item[16];
        std::snprintf(item, sizeof item, "%s%04X", j ? "," : "", OutputAddress(j));
        std::strncat(addressList, item, sizeof addressList - std::strlen(addressList) - 1);
    }
    StudioLog burstLog;
    Child burst("sim_studio",
                {programs.studio, "--rate", std::to_string(400 * pacing), "--count", std::to_string(burstFrames),
                 "--addr", addressList, "--connect-timeout", "30000", "--record", (dir / "burst.rec").string(),
                 "tcp:" + std::to_string(l.inputPorts[0])},
                "", {}, (dir / "sim_studio_burst.err").string(),
                [&](const std::string& line) { burstLog.OnLine(line); }, false);
    double minGap = 0, medianGap = 0, slowest = 0, fastest = 0;
    long pacedFrames = 0;
    if (!burstLog.WaitReady(40s)) {
        std::fprintf(stderr, "bench_full: the pacing client could not connect\n");
    } else {
        encoders.WaitArrivals(arrivalsBefore + static_cast<std::size_t>(burstFrames), 5000,
                              std::chrono::seconds(o.burst / 50 + 60));
        auto lock = encoders.Lock();
        std::map<int, std::vector<int64_t>> times;
        for (std::size_t k = arrivalsBefore; k < encoders.m_arrivals.size(); ++k)
            times[encoders.m_arrivals[k].encoder].push_back(encoders.m_arrivals[k].timeUs);
        std::vector<int64_t> gaps;
        slowest = 1e9;
        for (auto& [index, t] : times) {
            pacedFrames += static_cast<long>(t.size());
            std::sort(t.begin(), t.end());
            for (std::size_t k = 1; k < t.size(); ++k)
                gaps.push_back(t[k] - t[k - 1]);
            if (t.size() > 1) {
                double rate = static_cast<double>(t.size() - 1) / (static_cast<double>(t.back() - t.front()) / 1e6);
                slowest = std::min(slowest, rate);
                fastest = std::max(fastest, rate);
            }
        }
        if (!gaps.empty()) {
            minGap = static_cast<double>(*std::min_element(gaps.begin(), gaps.end())) / 1000.0;
            medianGap = Percentile(gaps, 0.5) / 1000.0;
        }
        if (slowest == 1e9)
            slowest = 0;
    }
    burst.Stop();
    rows.push_back({"pacing: frames to " + std::to_string(pacing) + " outputs, received",
                    std::to_string(pacedFrames) + " of " + std::to_string(burstFrames), "", "",
                    Verdict(pacedFrames == burstFrames)});
    rows.push_back({"pacing: smallest gap at one encoder", Fixed(minGap, 2), "ms", ">= 10", Verdict(minGap >= 10)});
    rows.push_back({"pacing: median gap", Fixed(medianGap, 2), "ms", "", ""});
    rows.push_back({"throughput per output, slowest / fastest", Fixed(slowest, 1) + " / " + Fixed(fastest, 1),
                    "frames/s", "about 100", Verdict(slowest > 85 && fastest <= 100.5)});

    // Shut down: the server first (its close path stops every worker).
    double shutdownMs = zelk.Stop(120000);
    rows.push_back({"shutdown (SIGTERM to exit)", Fixed(shutdownMs / 1000.0, 2), "s", "", ""});
    encoder.Stop();
    {
        auto lock = encoders.Lock();
        rows.push_back({"frames with a bad verdict at the encoders", std::to_string(encoders.m_bad), "", "0",
                        Verdict(encoders.m_bad == 0)});
    }


    PrintTable(rows, o.csv);

    if (o.keep)
        std::printf("application folder kept: %s\n", dir.c_str());
    else
        fs::remove_all(dir);
    return 0;
}
