// Output channels against the simulated encoder (tools/sim_encoder, started
// from the build folder as a child process; it acknowledges at once).
//   bench_output [frames] [latency samples] [idle seconds] [one-way frames]
// Prints: frames per second one output sends; the delay from Enqueue on an
// empty queue to the encoder's read (median, 90th percentile); frames per
// second of a UDP output and of a one-way TCP output to a silent encoder,
// both with "Read but ignore ACK" (line 40 = 1); the process's CPU over the
// idle window with 360 connected, silent outputs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/util/app_path.h"
#include "engine/output.h"
#include "engine/codec/uecp.h"
#include "platform/tick.h"

namespace {

using bench::RealtimeUs;

// sim_encoder as a child: its READY ports and the read times of its UECP frames.
class Encoders : public bench::Guarded<Encoders>, bench::EncoderPorts {
public:
    Encoders(const std::string& program, const std::string& spec)
        : m_child("sim_encoder", {program, spec}, "", {}, "/dev/stderr",
                  [this](const std::string& line) { OnLine(line); }, false)
    {
        if (!WaitFor(std::chrono::seconds(20), [](Encoders& e) { return e.m_ready; }))
            bench::Fail("sim_encoder did not get ready");
    }
    int Port(int index)
    {
        std::lock_guard lock(m_mutex);
        return m_ports[index];
    }
    // Waits for the count-th UECP frame of encoder 0 (from 1); its read time.
    int64_t WaitFrame(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_frameTimes.size() >= count; });
        return m_frameTimes.size() >= count ? m_frameTimes[count - 1] : -1;
    }

private:
    void OnLine(const std::string& line)
    {
        const bench::EncoderLine w(line);
        std::lock_guard lock(m_mutex);
        NoteReady(w);
        if (w.first == "0" && w.kind == "uecp")
            m_frameTimes.push_back(std::atoll(w.second.c_str()));
        m_changed.notify_all();
    }

    std::vector<int64_t> m_frameTimes;
    bench::Child m_child; // last: its reader fills the fields above
};

out_data* Record()
{
    auto* r = new out_data;
    const uint8_t frame[] = {0xFE, 0x00, 0x41, 0x00, 0x04, 0x02, 0x00, 0x00, 0x41, 0x00, 0x00, 0xFF};
    std::memcpy(r->frame.data(), frame, sizeof frame);
    r->length = sizeof frame;
    r->address = 0x41;
    r->creationTick = platform::TickMs();
    return r;
}

COutputConfig Config(int port)
{
    COutputConfig c;
    c.host = "127.0.0.1";
    c.port = port;
    c.address = 0x41;
    c.medium = 1;
    c.readIgnoreAck = 0;
    return c;
}

bool WaitFor(const std::function<bool()>& done, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Frames per second of one output with a full queue, from the first frame
// the encoder read to the last (the encoder's own read times).
void SendRate(const std::string& program, const char* legend, const std::string& spec, int frames,
              const std::function<void(COutputConfig&)>& configure)
{
    Encoders encoder(program, spec);
    COutput output;
    COutputConfig cfg = Config(encoder.Port(0));
    configure(cfg);
    output.SetConfig(cfg, 0);
    g_outputs[0] = &output;
    output.Start();
    WaitFor([&] { return output.IsConnected() != 0; }, 10);
    for (int i = 0; i < frames; ++i)
        output.Enqueue(Record(), 0, 0);
    const int64_t first = encoder.WaitFrame(1);
    const int64_t last = encoder.WaitFrame(static_cast<std::size_t>(frames));
    if (first < 0 || last < 0) {
        std::printf("%s: the encoder did not get all %d frames\n", legend, frames);
    } else {
        const double seconds = static_cast<double>(last - first) / 1e6;
        std::printf("%s: %d frames in %.2f s = %.1f frames/s\n", legend, frames, seconds, (frames - 1) / seconds);
    }
    output.Stop();
    g_outputs[0] = nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 300;
    const int idleSeconds = argc > 3 ? std::atoi(argv[3]) : 10;
    const int oneWayFrames = argc > 4 ? std::atoi(argv[4]) : 300;
    std::signal(SIGPIPE, SIG_IGN);
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    const std::string program = (self.parent_path().parent_path() / "tools/sim_encoder").string();
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("bench_output_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "log/output");
    CAppPath::Instance().SetBaseDir(folder.string() + "/");

    {
        Encoders encoder(program, "tcp");
        COutput output;
        output.SetConfig(Config(encoder.Port(0)), 0);
        g_outputs[0] = &output;
        output.Start();
        WaitFor([&] { return output.IsConnected() != 0; }, 10);

        // Latency: one record at a time on an empty queue.
        std::vector<double> delays;
        for (int i = 0; i < samples; ++i) {
            const int64_t before = RealtimeUs();
            output.Enqueue(Record(), 0, 0);
            const int64_t read = encoder.WaitFrame(static_cast<std::size_t>(i) + 1);
            delays.push_back(static_cast<double>(read - before) / 1000.0);
            WaitFor([&] { return output.GetCounters().in == i + 1; }, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(15)); // past the pacing pause
        }
        std::sort(delays.begin(), delays.end());
        std::printf("enqueue->encoder, empty queue (%d samples): median %.3f ms, p90 %.3f ms, max %.3f ms\n",
                    samples, delays[delays.size() / 2], delays[delays.size() * 9 / 10], delays.back());

        // Throughput: a full queue, acknowledged at once.
        const int before = output.GetCounters().out;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i)
            output.Enqueue(Record(), 0, 0);
        WaitFor([&] { return output.GetCounters().in >= before + frames; }, 120);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("throughput: %d frames in %.2f s = %.1f frames/s\n", output.GetCounters().out - before,
                    seconds, (output.GetCounters().out - before) / seconds);
        output.Stop();
        g_outputs[0] = nullptr;
    }

    // Outputs that get no answer, or must not wait for one.
    SendRate(program, "UDP output, line 40 = 1", "udp", oneWayFrames, [](COutputConfig& c) {
        c.udp = 1;
        c.readIgnoreAck = 1;
    });
    SendRate(program, "one-way TCP output, line 40 = 1, silent encoder", "tcp,mode=silent", oneWayFrames,
             [](COutputConfig& c) {
                 c.unidirectional = 1;
                 c.readIgnoreAck = 1;
             });

    {
        Encoders encoders(program, "tcp/360");
        std::vector<std::unique_ptr<COutput>> outputs;
        for (int i = 0; i < kMaxOutputs; ++i) {
            outputs.push_back(std::make_unique<COutput>());
            outputs.back()->SetConfig(Config(encoders.Port(i)), i);
            g_outputs[static_cast<std::size_t>(i)] = outputs.back().get();
            outputs.back()->Start();
        }
        const bool all = WaitFor([&] {
            return std::all_of(outputs.begin(), outputs.end(), [](auto& o) { return o->IsConnected() != 0; });
        }, 60);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double cpu0 = bench::ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const double cpu = bench::ProcessCpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("360 connected idle outputs%s: %.3f s CPU in %.1f s = %.3f %% of one core\n",
                    all ? "" : " (NOT all connected)", cpu, wall, 100.0 * cpu / wall);
        for (auto& o : outputs)
            o->RequestStop();
        for (auto& o : outputs)
            WaitFor([&] { return o->IsRunning() == 0; }, 60);
        for (auto& slot : g_outputs)
            slot = nullptr;
    }
    std::filesystem::remove_all(folder);
    return 0;
}
