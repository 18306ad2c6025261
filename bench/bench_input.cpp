// One studio client -> one UECP input (routing by group) -> 10 outputs ->
// 10 encoders, all over TCP on 127.0.0.1. Measures the delay from the
// studio's write to each encoder's read, median and 99th percentile.
//
// usage: bench_input [frames per second (50)] [seconds (20)] [outputs (10)]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/util/app_path.h"
#include "engine/input.h"
#include "engine/output.h"
#include "engine/codec/uecp.h"
#include "engine/uecp_input.h"

namespace {

using Clock = std::chrono::steady_clock;

// Microseconds on the steady clock; the writer and the encoder threads both use it, so their
// difference is a delay.
int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

int ListenLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return fd;
}

// A minimal encoder: acknowledges every frame and records the delay of each
// stamped one ('Z' and 8 digits of the frame number in a radiotext).
class Encoder {
public:
    // All encoders share one stamp table, one delay list and one mutex. The socket listens before
    // the thread starts, so Port() is valid as soon as the constructor returns.
    Encoder(std::vector<int64_t>& written, std::mutex& mutex, std::vector<int64_t>& delays)
        : m_written(written), m_mutex(mutex), m_delays(delays)
    {
        m_listen = ListenLoopback(m_port);
        m_thread = std::thread([this] { Run(); });
    }
    // Run checks m_stop after each poll, which waits at most 100 ms, so the join returns soon
    // after the flag is set.
    ~Encoder()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    int Port() const { return m_port; }

private:
    // Serves one client at a time. It polls the listener until a connection is accepted, then
    // polls the client, and returns to the listener when the client closes.
    void Run()
    {
        int client = -1;
        std::vector<uint8_t> pending;
        CUECP codec;
        while (!m_stop) {
            pollfd p{client >= 0 ? client : m_listen, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            if (client < 0) {
                client = ::accept(m_listen, nullptr, nullptr);
                int one = 1;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                continue;
            }
            uint8_t buffer[4096];
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            const int64_t now = NowUs();
            // A read of 0 (peer closed) or an error drops the client and goes back to accepting.
            if (n <= 0) {
                ::close(client);
                client = -1;
                continue;
            }
            // Bytes are kept across reads because a frame can arrive split over several reads.
            pending.insert(pending.end(), buffer, buffer + n);
            // Takes out each complete FE…FF frame; any bytes before the FE are erased with it. An
            // FE without a following FF stays in `pending` until more bytes arrive.
            for (;;) {
                auto start = std::find(pending.begin(), pending.end(), uint8_t{0xFE});
                auto stop = std::find(start, pending.end(), uint8_t{0xFF});
                if (start == pending.end() || stop == pending.end())
                    break;
                std::vector<uint8_t> frame(start, stop + 1);
                pending.erase(pending.begin(), stop + 1);
                int length = 0;
                const uint8_t* f = codec.Unstuff(frame.data(), static_cast<int>(frame.size()), length);
                // The text starts after FE, address, SQC, MFL, MEC, DSN, PSN, MEL, flags.
                const uint8_t* z = length > 19 ? f + 10 : nullptr;
                // The stamp is 'Z' plus 8 digits, so "Z00000042" gives index 42.
                if (z && *z == 'Z') {
                    const std::string digits(z + 1, z + 9);
                    const std::size_t index = std::strtoul(digits.c_str(), nullptr, 10);
                    std::lock_guard lock(m_mutex);
                    // Unknown indexes and frames never stamped (still 0) are skipped. Otherwise
                    // the delay is the read time minus the stamp, and it is recorded once per
                    // encoder.
                    if (index < m_written.size() && m_written[index] != 0)
                        m_delays.push_back(now - m_written[index]);
                }
                // Each complete frame is answered. The address comes from the unstuffed frame's
                // second and third bytes, or is 0 when the frame is too short.
                const uint8_t* ack = codec.BuildFromText("18,00,00", length > 2 ? (f[1] << 8 | f[2]) : 0);
                (void)!::write(client, ack, static_cast<std::size_t>(codec.GetFrameLength()));
            }
        }
        if (client >= 0)
            ::close(client);
    }

    std::vector<int64_t>& m_written;
    std::mutex& m_mutex;
    std::vector<int64_t>& m_delays;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Sorts a copy and takes the element at p × size, capped at the last index. With 200 values, p
// 0.99 gives index 198 and p 1.0 gives 199 (the maximum). An empty list gives -1.
int64_t Percentile(std::vector<int64_t> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    const int rate = argc > 1 ? std::atoi(argv[1]) : 50;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    const int outputCount = argc > 3 ? std::atoi(argv[3]) : 10;
    // For example, 50 frames/s for 20 s gives 1000 frames.
    const int frames = rate * seconds;

    // A per-process folder under the temp directory, removed at the end.
    const auto folder = std::filesystem::temp_directory_path() / ("bench_input_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "config/in");
    CAppPath::Instance().SetBaseDir(folder.string());

    // One stamp per frame number; 0 means not yet written, and the encoders ignore such entries.
    std::vector<int64_t> written(static_cast<std::size_t>(frames), 0);
    std::mutex mutex;
    std::vector<int64_t> delays;
    std::vector<std::unique_ptr<Encoder>> encoders;
    std::vector<std::unique_ptr<COutput>> outputs;
    std::vector<int> encoderPorts;
    // The encoders are created first so their ports are known when the outputs are started.
    for (int i = 0; i < outputCount; ++i) {
        encoders.push_back(std::make_unique<Encoder>(written, mutex, delays));
        encoderPorts.push_back(encoders.back()->Port());
    }
    outputs = bench::StartGroupOutputs(encoderPorts);

    // Input: routing by group "G", listening on a free port (taken from a
    // socket bound to port 0 and closed again).
    int inputPort = 0;
    ::close(ListenLoopback(inputPort));
    // The UECP input type is registered before the input is started from its file.
    CUECPInput::Register();
    CInput input;
    bench::StartInputFile(input, folder, "studio",
                          {"Studio", "", "UECP", "port", "", "1", "0.0.0.0", "0", "", "1", "49154", "49153",
                           "0.0.0.0", "0", "0", "0", "G", "0", "0", "1", "COM1", "9600", "0.0.0.0", "0.0.0.0", "6668",
                           "6669", "0", "0", "", "0", "0", "0", "1", "0", "0"},
                          inputPort);
    // The studio connects to the port that was free when the probe socket was closed.
    const int studio = bench::ConnectLoopback(inputPort);
    // Acknowledgements come back to the studio; drain them.
    std::atomic<bool> done{false};
    // Reads and discards acknowledgements so the studio's receive buffer does not fill. It checks
    // `done` at least every 100 ms and exits early if the input closes.
    std::thread drain([&] {
        uint8_t buffer[4096];
        while (!done) {
            pollfd p{studio, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0 && ::read(studio, buffer, sizeof buffer) <= 0)
                break;
        }
    });

    CUECP codec;
    // 1000000 / rate µs: 50 frames/s gives 20000 µs.
    const auto period = std::chrono::microseconds(1000000 / rate);
    // Frames follow an absolute schedule, so time spent building and writing does not add up as
    // drift.
    auto next = Clock::now();
    for (int i = 0; i < frames; ++i) {
        char text[16];
        // Each character becomes one ",xx" hex byte after the fixed prefix; for example,
        // "Z00000007" adds ",5a,30,30,30,30,30,30,30,37".
        std::snprintf(text, sizeof text, "Z%08d", i);
        std::string hex = "0a,00,00,0a,00";
        for (const char* c = text; *c; ++c) {
            char byte[4];
            std::snprintf(byte, sizeof byte, ",%02x", static_cast<unsigned char>(*c));
            hex += byte;
        }
        const uint8_t* frame = codec.BuildFromText(hex, 0);
        {
            std::lock_guard lock(mutex);
            // The stamp is stored under the mutex before the write, so an encoder that reads the
            // frame always finds its stamp.
            written[static_cast<std::size_t>(i)] = NowUs();
        }
        (void)!::write(studio, frame, static_cast<std::size_t>(codec.GetFrameLength()));
        next += period;
        std::this_thread::sleep_until(next);
    }
    // Gives the last frames 500 ms to reach the encoders before everything is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    done = true;
    drain.join();
    ::close(studio);
    bench::StopInputAndOutputs(input, outputs);

    // Held while the delays are read and printed, since the encoder objects still exist.
    std::lock_guard lock(mutex);
    // The expected count is frames × outputs: for example, 1000 × 10 = 10000.
    std::printf("frames %d at %d/s to %d outputs: %zu deliveries (expected %d)\n", frames, rate, outputCount,
                delays.size(), frames * outputCount);
    std::printf("delay studio write -> encoder read: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                Percentile(delays, 0.5) / 1000.0, Percentile(delays, 0.99) / 1000.0,
                Percentile(delays, 1.0) / 1000.0);
    std::filesystem::remove_all(folder);
    return 0;
}
