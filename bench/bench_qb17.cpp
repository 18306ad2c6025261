// N QB17 inputs against N simulated QB17 devices, each notifying its own
// output on a simulated encoder; the server's objects run in this process.
// Measures the CPU while all is quiet and the delay from a contact flip at the
// device to the notification frame at the encoder.
//
// usage: bench_qb17 [--devices N (50)] [--idle S (20)] [--rounds R (20)]
//                   [--read-delay MS (200)] [--bin DIR (the build folder)]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/input.h"
#include "engine/output.h"
#include "engine/util/app_path.h"
#include "feeds/qb17_input.h"
#include "feeds/qb17_pool.h"

namespace {

using namespace std::chrono_literals;

// One event line from a peer, parsed as "<index> <timeUs> <kind> ..."; index is the device or
// encoder number, which is how main pairs a contact flip with the frame its own encoder read.
struct Line {
    int index = 0;
    int64_t timeUs = 0;
    std::string kind;
};

// A peer program with its standard input and output on pipes; its lines are
// collected by a thread.
class Child {
public:
    // Starts the peer and its reader thread; it exits the whole process if the pipes cannot be
    // made.
    Child(const std::string& program, const std::vector<std::string>& args)
    {
        int in[2], out[2];
        // O_CLOEXEC keeps the pipe ends from surviving exec, while the dup2 copies on 0 and 1 do
        // not carry the flag and stay open in the peer.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            std::perror("pipe2");
            std::exit(1);
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            // Only reached if execv fails; the child exits without running this process's
            // destructors or flushing its buffers.
            _exit(127);
        }
        // The parent closes the peer's ends so that the peer holds the only write end of the
        // output pipe, and read() in Read sees end of file once the peer exits.
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
        // The thread starts after m_stdin and m_stdout are set, because Read uses m_stdout.
        m_reader = std::thread([this] { Read(); });
    }
    // Order matters: SIGTERM and closing stdin end the peer, its exit closes the output pipe, and
    // only then can the reader be joined and the descriptor closed and the child reaped.
    ~Child()
    {
        kill(m_pid, SIGTERM);
        close(m_stdin);
        m_reader.join();
        close(m_stdout);
        waitpid(m_pid, nullptr, 0);
    }
    // The result is ignored; main ignores SIGPIPE, so writing to a peer that has gone fails
    // instead of killing this process.
    void Write(const std::string& text) { (void)!::write(m_stdin, text.data(), text.size()); }
    // Waits up to 20 s for "READY ALL"; it returns false on timeout or if the output ended first,
    // and otherwise copies index -> (host, port) for every endpoint seen.
    bool WaitReady(std::map<int, std::pair<std::string, int>>& endpoints)
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, 20s, [&] { return m_ready || m_ended; }) || !m_ready)
            return false;
        endpoints = m_endpoints;
        return true;
    }
    // Lines of a kind since `from` (an index into all lines of that kind).
    std::vector<Line> Lines(const std::string& kind)
    {
        std::lock_guard lock(m_mutex);
        return m_lines[kind];
    }
    // True once at least count lines of the kind have arrived, false if the limit passes first.
    bool WaitCount(const std::string& kind, std::size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_lines[kind].size() >= count; });
    }

private:
    // Gathers raw chunks and parses only complete lines; a partial last line stays in buffer until
    // its newline arrives with a later chunk.
    void Read()
    {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(m_stdout, chunk, sizeof chunk);
            // End of file or a read error ends the loop, and the code after it sets m_ended so
            // WaitReady does not sit out its full timeout.
            if (n <= 0)
                break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t start = 0;
            std::lock_guard lock(m_mutex);
            for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
                const std::string line = buffer.substr(start, end - start);
                std::istringstream words(line);
                std::string first;
                words >> first;
                if (first == "READY") {
                    std::string what;
                    words >> what;
                    if (what == "ALL") {
                        m_ready = true;
                    } else {
                        std::string transport, host;
                        int port = 0;
                        words >> transport >> host >> port;
                        m_endpoints[std::atoi(what.c_str())] = {host, port};
                    }
                    continue;
                }
                Line l;
                l.index = std::atoi(first.c_str());
                words >> l.timeUs >> l.kind;
                m_lines[l.kind].push_back(l);
            }
            // Drops the lines just parsed and keeps only the unfinished tail.
            buffer.erase(0, start);
            m_changed.notify_all();
        }
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready = false;
    bool m_ended = false;
    std::map<int, std::pair<std::string, int>> m_endpoints;
    std::map<std::string, std::vector<Line>> m_lines;
};

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Voluntary plus involuntary switches, summed over the whole process.
long ContextSwitches()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

// CPU time of this process's threads (ns, from schedstat) by thread name, and how many.
std::map<std::string, std::pair<long long, int>> CpuByThread()
{
    std::map<std::string, std::pair<long long, int>> cpu;
    // Reads one entry per thread; the first field of schedstat is its time on the CPU in ns, and
    // threads that share a name add their time and count.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream commFile(task.path() / "comm");
        std::string comm;
        std::getline(commFile, comm);
        std::ifstream schedFile(task.path() / "schedstat");
        long long ns = 0;
        schedFile >> ns;
        cpu[comm].first += ns;
        cpu[comm].second += 1;
    }
    return cpu;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::string InputFile(const std::string& ip, int port, int outputPort)
{
    const std::vector<std::string> lines = {
        "Contact", "", "QB17", "8000", "", "0", "0.0.0.0", "0", "127.0.0.1:" + std::to_string(outputPort) + ",1,1;",
        "1", "49154", "49153", "0.0.0.0", "1", "0", "0", "", "0", "0", "1", "COM1", "9600", ip, "0.0.0.0",
        std::to_string(port), "6669", "0", "0", "", "0", "0", "0", "0", "1", "0"};
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    int devices = 50, idleSeconds = 20, rounds = 20, readDelay = 200;
    std::string bin = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
    // Options come in key/value pairs; a trailing key without a value and unknown keys are
    // ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--devices")
            devices = std::atoi(value.c_str());
        else if (key == "--idle")
            idleSeconds = std::atoi(value.c_str());
        else if (key == "--rounds")
            rounds = std::atoi(value.c_str());
        else if (key == "--read-delay")
            readDelay = std::atoi(value.c_str());
        else if (key == "--bin")
            bin = value;
    }
    // At least one device and no more than the pool has slots.
    devices = std::clamp(devices, 1, CQB17Pool::kSlotCount);
    signal(SIGPIPE, SIG_IGN);

    // What the same number of wake-ups costs here with no work at all: one
    // thread per device sleeping in poll() for half the poll interval.
    {
        std::atomic<bool> stop{false};
        std::vector<std::thread> sleepers;
        for (int i = 0; i < devices; ++i)
            sleepers.emplace_back([&] {
                while (!stop)
                    ::poll(nullptr, 0, CQB17Client::kPollIntervalMs / 2);
            });
        // One second to settle first, so thread start-up is left out of the measurement.
        std::this_thread::sleep_for(1s);
        const double cpu0 = CpuSeconds();
        const long switches0 = ContextSwitches();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(5s);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("baseline: %d threads waking every %d ms without work: CPU %.2f %% of one core, %.0f context "
                    "switches/s\n",
                    devices, CQB17Client::kPollIntervalMs / 2, (CpuSeconds() - cpu0) / wall * 100.0,
                    static_cast<double>(ContextSwitches() - switches0) / wall);
        stop = true;
        for (auto& t : sleepers)
            t.join();
    }

    const auto folder = std::filesystem::temp_directory_path() / ("bench_qb17_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "config/in");
    std::filesystem::create_directories(folder / "log/input");
    std::filesystem::create_directories(folder / "log/output");
    // ReadDelay must be in the ini before LoadSettings below reads it from the base folder.
    std::ofstream(folder / "config/ZELK_IP.ini") << "[QB17 Connect]\nReadDelay=" << readDelay << "\n";
    CAppPath::Instance().SetBaseDir(folder.string());
    CQB17Pool::Instance().LoadSettings();

    Child encoders(bin + "/tools/sim_encoder", {"tcp/" + std::to_string(devices)});
    Child qb17(bin + "/tools/sim_qb17", {"--quiet-polls", "127.0.0.2/" + std::to_string(devices)});
    std::map<int, std::pair<std::string, int>> encoderAt, deviceAt;
    if (!encoders.WaitReady(encoderAt) || !qb17.WaitReady(deviceAt)) {
        std::fprintf(stderr, "the peers did not start (bin %s)\n", bin.c_str());
        return 1;
    }

    std::vector<std::unique_ptr<COutput>> outputs;
    std::vector<std::unique_ptr<CInput>> inputs;
    // Output i targets encoder i with address i+1 and takes slot i in g_outputs.
    for (int i = 0; i < devices; ++i) {
        COutputConfig cfg;
        cfg.name = "out" + std::to_string(i);
        cfg.host = "127.0.0.1";
        cfg.port = encoderAt[i].second;
        cfg.address = i + 1;
        outputs.push_back(std::make_unique<COutput>());
        outputs.back()->SetConfig(cfg, i);
        g_outputs[static_cast<std::size_t>(i)] = outputs.back().get();
        outputs.back()->Start();
    }
    CQB17Input::Register();
    for (int i = 0; i < devices; ++i) {
        const std::string stem = "contact" + std::to_string(i);
        // The file must exist before Load reads it by stem; it also names encoder i's port as the
        // notify target, which is what pairs device i with encoder i.
        std::ofstream(folder / "config/in" / (stem + ".txt"))
            << InputFile(deviceAt[i].first, deviceAt[i].second, encoderAt[i].second);
        inputs.push_back(std::make_unique<CInput>());
        inputs.back()->Load(stem);
        inputs.back()->SetIndex(i);
        g_inputs[static_cast<std::size_t>(i)] = inputs.back().get();
        if (inputs.back()->Start() != 0) {
            std::fprintf(stderr, "input %d did not start\n", i);
            return 1;
        }
    }
    // Each peer prints a "connect" line per accepted connection, so N lines means that all N are
    // linked.
    if (!qb17.WaitCount("connect", static_cast<std::size_t>(devices), 60s) ||
        !encoders.WaitCount("connect", static_cast<std::size_t>(devices), 60s)) {
        std::fprintf(stderr, "not every device or encoder was connected\n");
        return 1;
    }
    // Two more seconds so connection set-up does not count as idle.
    std::this_thread::sleep_for(2s);

    // ---- idle
    const double cpu0 = CpuSeconds();
    const long switches0 = ContextSwitches();
    // A per-thread snapshot; below, names missing from it count from zero.
    const auto threads0 = CpuByThread();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double idleCpu = (CpuSeconds() - cpu0) / wall * 100.0;
    const double switchesPerSecond = static_cast<double>(ContextSwitches() - switches0) / wall;
    std::string byThread;
    for (const auto& [name, used] : CpuByThread()) {
        const auto before = threads0.find(name);
        const long long ns = used.first - (before == threads0.end() ? 0 : before->second.first);
        char text[96];
        // Each entry is cut off at 95 characters, e.g. " worker x50 1.23%".
        std::snprintf(text, sizeof text, " %s x%d %.2f%%", name.c_str(), used.second, static_cast<double>(ns) / 1e9 / wall * 100.0);
        byThread += text;
    }

    // ---- flips: every device at once, rounds at random gaps so the poll phase varies
    std::mt19937 random(12345);
    std::vector<double> latencies;
    int missing = 0;
    for (int r = 0; r < rounds; ++r) {
        // Counts taken before the flip, so only this round's lines are matched.
        const std::size_t contactsBefore = qb17.Lines("contact").size();
        const std::size_t framesBefore = encoders.Lines("uecp").size();
        // Sets every device's contact to 1 in round 0, 0 in round 1, and so on, so each round
        // changes the state.
        qb17.Write("set * 0 " + std::to_string((r + 1) % 2) + "\n");
        // The waits are bounded at 10 s; a frame that has not arrived by then counts as missing
        // below.
        qb17.WaitCount("contact", contactsBefore + static_cast<std::size_t>(devices), 10s);
        encoders.WaitCount("uecp", framesBefore + static_cast<std::size_t>(devices), 10s);
        const auto contacts = qb17.Lines("contact");
        const auto frames = encoders.Lines("uecp");
        // A later flip from the same device overwrites an earlier one; emplace keeps the first
        // frame an encoder read, so each device yields one sample.
        std::map<int, int64_t> flipAt;
        for (std::size_t k = contactsBefore; k < contacts.size(); ++k)
            flipAt[contacts[k].index] = contacts[k].timeUs;
        std::map<int, int64_t> readAt;
        for (std::size_t k = framesBefore; k < frames.size(); ++k)
            readAt.emplace(frames[k].index, frames[k].timeUs);
        for (const auto& [device, at] : flipAt) {
            const auto it = readAt.find(device);
            if (it == readAt.end())
                ++missing;
            else
                latencies.push_back(static_cast<double>(it->second - at) / 1000.0);
        }
        // A gap of 300 to 699 ms, so flips land at varying points of the devices' poll cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 400));
    }

    // Inputs stop before the outputs they notify, then the global slots are cleared.
    for (auto& input : inputs)
        input->Stop();
    for (auto& output : outputs)
        output->Stop();
    for (auto& slot : g_inputs)
        slot = nullptr;
    for (auto& slot : g_outputs)
        slot = nullptr;

    std::printf("%d QB17 inputs, %d devices, %d outputs; ReadDelay %d ms\n", devices, devices, devices, readDelay);
    std::printf("idle %.1f s: CPU %.2f %% of one core, %.0f context switches/s; by thread:%s\n", wall, idleCpu,
                switchesPerSecond, byThread.c_str());
    // The median goal printed is ReadDelay plus 160 ms, e.g. 360 ms with the default 200.
    std::printf("flip -> notification read by the encoder (%zu samples, %d missing): median %.1f ms, p90 %.1f ms, "
                "p99 %.1f ms, max %.1f ms (goal: median <= %d ms)\n",
                latencies.size(), missing, Percentile(latencies, 0.5), Percentile(latencies, 0.9),
                Percentile(latencies, 0.99), Percentile(latencies, 1.0), readDelay + 160);
    std::filesystem::remove_all(folder);
    return 0;
}
