// Clock messages at scale: M outputs (default 360), each to its own
// simulated encoder (tools/sim_encoder, a child process that acknowledges at
// once), with clock messages every I seconds (default 60, in UTC with the
// offset byte) and the TA time-out on, otherwise silent.
//   bench_clock [--outputs M] [--interval I] [--seconds S]
// Prints: this process's CPU (all output threads) over the run, and for
// every clock frame the encoder read, its delay from the start of the second
// it names (median, p99, max, how many over 50 ms); and the frames missing.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/output.h"
#include "engine/util/app_path.h"

namespace {

// sim_encoder as a child: its ports, and the clock frames it read.
class Encoders : public bench::Guarded<Encoders>, bench::EncoderPorts {
public:
    struct Clock {
        int index;
        int64_t readUs;
        int64_t second; // the second the frame names (UTC fields)
    };

    Encoders(const std::string& program, const std::string& spec)
        : m_child("sim_encoder", {program, spec}, "", {}, "/dev/stderr",
                  [this](const std::string& line) { OnLine(line); }, false)
    {
        if (!WaitFor(std::chrono::seconds(30), [](Encoders& e) { return e.m_ready; }))
            bench::Fail("sim_encoder did not get ready");
    }
    int Port(int index)
    {
        std::lock_guard lock(m_mutex);
        return m_ports[index];
    }
    std::vector<Clock> Clocks()
    {
        std::lock_guard lock(m_mutex);
        return m_clocks;
    }
    int Connected()
    {
        std::lock_guard lock(m_mutex);
        return m_connects;
    }

private:
    void OnLine(const std::string& line)
    {
        const bench::EncoderLine w(line);
        std::lock_guard lock(m_mutex);
        NoteReady(w);
        if (w.kind == "connect") {
            ++m_connects;
        } else if (w.kind == "uecp" && w.verdict == "ok" && w.hex.size() >= 34) {
            auto byte = [&](int n) { return std::stoi(w.hex.substr(static_cast<std::size_t>(2 * n), 2), nullptr, 16); };
            if (byte(5) != 0x0D)
                return;
            std::tm tm{};
            tm.tm_year = byte(6) + 100;
            tm.tm_mon = byte(7) - 1;
            tm.tm_mday = byte(8);
            tm.tm_hour = byte(9);
            tm.tm_min = byte(10);
            tm.tm_sec = byte(11);
            m_clocks.push_back({w.Index(), std::atoll(w.second.c_str()), timegm(&tm)});
        }
        m_changed.notify_all();
    }

    int m_connects = 0;
    std::vector<Clock> m_clocks;
    bench::Child m_child; // last: its reader fills the fields above
};

} // namespace

int main(int argc, char** argv)
{
    int outputs = 360;
    int interval = 60;
    int seconds = 130;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (arg == "--outputs")
            outputs = std::clamp(value, 1, kMaxOutputs);
        else if (arg == "--interval")
            interval = std::max(1, value);
        else if (arg == "--seconds")
            seconds = std::max(1, value);
    }
    std::signal(SIGPIPE, SIG_IGN);
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    const std::string program = (self.parent_path().parent_path() / "tools/sim_encoder").string();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bench_clock_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "log/output");
    CAppPath::Instance().SetBaseDir(folder.string() + "/");
    {
        Encoders encoders(program, "tcp/" + std::to_string(outputs));
        std::vector<std::unique_ptr<COutput>> all;
        for (int i = 0; i < outputs; ++i) {
            COutputConfig c;
            c.host = "127.0.0.1";
            c.port = encoders.Port(i);
            c.address = 0x41;
            c.readIgnoreAck = 0;
            c.taResetSeconds = 30;
            c.clockInterval = interval;
            c.clockUtc = 1;
            c.clockUecp = 1;
            c.clockAddress = 0x41;
            all.push_back(std::make_unique<COutput>());
            all.back()->SetConfig(c, i);
            g_outputs[static_cast<std::size_t>(i)] = all.back().get();
            all.back()->Start();
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (encoders.Connected() < outputs && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::printf("%d outputs connected, clock every %d s, TA time-out 30 s; running %d s\n", encoders.Connected(),
                    interval, seconds);

        const int64_t startSecond = std::time(nullptr) + 1;
        const double cpu0 = bench::ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double cpu = bench::ProcessCpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const int64_t endSecond = std::time(nullptr) - 1;
        std::this_thread::sleep_for(std::chrono::seconds(1)); // the last frames arrive

        int expected = 0;
        for (int64_t s = startSecond; s <= endSecond; ++s)
            expected += s % interval == 0 ? outputs : 0;
        std::vector<double> delays;
        int late = 0;
        for (const auto& c : encoders.Clocks()) {
            if (c.second < startSecond || c.second > endSecond)
                continue;
            const double ms = static_cast<double>(c.readUs - c.second * 1000000) / 1000.0;
            delays.push_back(ms);
            late += ms > 50.0 ? 1 : 0;
        }
        // Per clock second: the first frame read shows how early the outputs
        // wake; the spread to the last, how long 360 of them take together.
        std::map<int64_t, std::pair<double, double>> bursts;
        for (const auto& c : encoders.Clocks()) {
            if (c.second < startSecond || c.second > endSecond)
                continue;
            const double ms = static_cast<double>(c.readUs - c.second * 1000000) / 1000.0;
            auto [it, fresh] = bursts.try_emplace(c.second, ms, ms);
            if (!fresh) {
                it->second.first = std::min(it->second.first, ms);
                it->second.second = std::max(it->second.second, ms);
            }
        }
        for (const auto& [second, range] : bursts)
            std::printf("  second %lld: first read after %.2f ms, last after %.2f ms\n", static_cast<long long>(second),
                        range.first, range.second);
        std::sort(delays.begin(), delays.end());
        std::printf("CPU: %.3f s over %.1f s = %.2f %% of one core (utime + stime, all output threads)\n", cpu, wall,
                    100.0 * cpu / wall);
        if (delays.empty()) {
            std::printf("clock frames: none read (expected %d)\n", expected);
        } else {
            std::printf("clock frames: %zu read of %d expected; delay from their second: median %.2f ms, "
                        "p99 %.2f ms, max %.2f ms; %d over 50 ms\n",
                        delays.size(), expected, delays[delays.size() / 2], delays[delays.size() * 99 / 100],
                        delays.back(), late);
        }
        for (auto& o : all)
            o->RequestStop();
        for (auto& o : all)
            o->Stop();
        for (auto& slot : g_outputs)
            slot = nullptr;
    }
    std::filesystem::remove_all(folder);
    return 0;
}
