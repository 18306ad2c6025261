// One DXA studio -> one DXA input converting through the address table (a
// group entry) -> 10 UECP outputs -> 10 simulated encoders, all over TCP on
// 127.0.0.1. The studio sends time-stamped EON frames (one radiotext item);
// each encoder records the converted radiotext with the delay from the
// studio's write to its read. Reports median, 99th percentile and max, and
// every copy lost or doubled.
//
// usage: bench_dxa [frames per second (50)] [seconds (20)] [outputs (10)]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/input.h"
#include "engine/output.h"
#include "engine/util/app_path.h"
#include "feeds/dxa_input.h"
#include "tools/peer/dxa_studio_session.h"
#include "tools/peer/encoder_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// The encoders' records of stamped frames: delay per (encoder, sequence).
class Deliveries : public peer::RecordSink {
public:
    // Only "uecp" records count. Every one with a bad verdict adds to bad; a record without a
    // stamp is not counted as a copy. The sequence is the number after the ':' in the stamp, e.g.
    // "0:17" gives 17, and copies are tallied per (encoder index, sequence); lat is kept in
    // microseconds and printed in ms.
    void Write(const peer::Record& r) override
    {
        if (r.kind != "uecp")
            return;
        std::lock_guard lock(m_mutex);
        if (!r.Ok())
            ++bad;
        const std::string stamp = r.Extra("stamp");
        if (stamp.empty())
            return;
        const long sequence = std::strtol(stamp.substr(stamp.find(':') + 1).c_str(), nullptr, 10);
        ++copies[{r.index, sequence}];
        delays.push_back(std::strtoll(r.Extra("lat").c_str(), nullptr, 10));
    }
    // The number of stamped copies recorded so far; main polls it to know when all arrived.
    std::size_t Count()
    {
        std::lock_guard lock(m_mutex);
        return delays.size();
    }

    // Public, so main can read the tallies under this lock once the encoders have stopped.
    std::mutex m_mutex;
    std::map<std::pair<int, long>, int> copies;
    std::vector<int64_t> delays;
    int bad = 0;
};

double Percentile(std::vector<int64_t> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t i = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return static_cast<double>(values[i]);
}

// Binds port 0 on loopback so the kernel picks a port, reads it back, then closes the socket so
// the input can listen on it.
int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace

int main(int argc, char** argv)
{
    // Frames per second, at least 1, default 50.
    const int rate = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    // Between 1 and 300 outputs, default 10.
    const int outputCount = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 300) : 10;
    const int frames = rate * seconds;

    const auto folder = std::filesystem::temp_directory_path() / ("bench_dxa_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "config/in");
    CAppPath::Instance().SetBaseDir(folder.string());
    std::ofstream(folder / "config/dxa_uecp.txt") << "\"0\",\"bench\",\"1234\",\"Group\",\"0001\",\"001\",\"01\",\"G\"\n";

    Deliveries deliveries;
    // One default encoder spec per output; each encoder gets its own endpoint.
    peer::EncoderServer server(std::vector<peer::EncoderSpec>(static_cast<std::size_t>(outputCount)), deliveries);
    std::string error;
    if (!server.Open(error)) {
        std::fprintf(stderr, "encoders: %s\n", error.c_str());
        return 1;
    }
    // The encoder server's Run returns once this eventfd is written, at the end of main.
    const int stopFd = ::eventfd(0, EFD_CLOEXEC);
    std::thread encoders([&] {
        std::string e;
        server.Run(stopFd, e);
    });

    std::vector<int> encoderPorts;
    for (const peer::Endpoint& e : server.Endpoints())
        encoderPorts.push_back(e.port);
    std::vector<std::unique_ptr<COutput>> outputs = bench::StartGroupOutputs(encoderPorts);

    // The input: DXA over TCP, through the address table (line 28), no data log.
    const int inputPort = FreePort();
    // The DXA feed is registered before the input loads its file so the input can use it.
    CDXAInput::Register();
    CInput input;
    bench::StartInputFile(input, folder, "studio",
                          {"Studio", "", "DXA", "port", "", "0", "0.0.0.0", "0", "", "1", "49154", "49153", "0.0.0.0",
                           "0", "0", "0", "", "0", "0", "1", "COM1", "9600", "0.0.0.0", "0.0.0.0", "6668", "6669",
                           "0", "1", "", "0", "0", "0", "1", "0", "0"},
                          inputPort);
    const int studio = bench::ConnectLoopback(inputPort);

    peer::DxaStudioSession session(0, 0x1234);
    // Integer microseconds per frame: 50 per second gives 20000 µs. Sleeping until an absolute
    // next time keeps the average rate without drift from the time each write takes.
    const auto period = std::chrono::microseconds(1000000 / rate);
    auto next = Clock::now();
    for (int i = 0; i < frames; ++i) {
        // Each frame carries the wall-clock time of its write, from which the encoder's record
        // gives the delay.
        const peer::Bytes frame = session.BuildStamped(peer::RealtimeUs());
        (void)!::write(studio, frame.data(), frame.size());
        next += period;
        std::this_thread::sleep_until(next);
    }
    // Each studio frame should reach every output once: 1000 frames × 10 outputs = 10000 copies.
    const std::size_t expected = static_cast<std::size_t>(frames) * static_cast<std::size_t>(outputCount);
    // Gives the copies at most 10 s after the last write to arrive.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (deliveries.Count() < expected && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    ::close(studio);
    // Input and outputs are stopped before the encoder server, which is then told to stop and
    // joined.
    bench::StopInputAndOutputs(input, outputs);
    const uint64_t stop = 1;
    (void)!::write(stopFd, &stop, sizeof stop);
    encoders.join();

    std::lock_guard lock(deliveries.m_mutex);
    std::size_t lost = 0, doubled = 0;
    // Sequences 0 to frames-1 are checked at every encoder: no record counts as lost, n records as
    // n-1 doubled.
    for (int e = 0; e < outputCount; ++e)
        for (long s = 0; s < frames; ++s) {
            const auto it = deliveries.copies.find({e, s});
            if (it == deliveries.copies.end())
                ++lost;
            else if (it->second > 1)
                doubled += static_cast<std::size_t>(it->second - 1);
        }
    std::printf("DXA frames %d at %d/s converted for %d outputs: %zu copies (expected %zu), lost %zu, doubled %zu, "
                "bad %d\n",
                frames, rate, outputCount, deliveries.delays.size(), expected, lost, doubled, deliveries.bad);
    std::printf("delay studio write -> encoder read: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                Percentile(deliveries.delays, 0.5) / 1000.0, Percentile(deliveries.delays, 0.99) / 1000.0,
                Percentile(deliveries.delays, 1.0) / 1000.0);
    std::printf("input counters In/Out/Drop: %s\n", input.GetCountersText().c_str());
    std::filesystem::remove_all(folder);
    ::close(stopFd);
    // Exit status 1 only on a lost or doubled copy; bad verdicts and delays do not change it.
    return lost == 0 && doubled == 0 ? 0 : 1;
}
