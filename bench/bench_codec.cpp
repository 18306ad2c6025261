// How many UECP frames one core unstuffs and checks (the receive path), and
// how many it stamps with a CRC and stuffs (the send path). Run by hand:
//   build/bench/bench_codec [seconds per case]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/codec/uecp.h"

namespace {

using Clock = std::chrono::steady_clock;

// An unstuffed frame of mfl message bytes; every 16th message byte is one of
// FD/FE/FF so the stuffing has work to do.
std::vector<uint8_t> MakeFrame(int mfl)
{
    // Every 16th message byte cycles through FD, FE and FF: i = 15 gives FD, i = 31 FE, i = 47 FF;
    // the rest lie in 0x20..0x79. Three closing bytes follow, then SetUECPCrc stamps the CRC into
    // the buffer.
    std::vector<uint8_t> f = {0xFE, 0x00, 0x41, 0x17, static_cast<uint8_t>(mfl)};
    for (int i = 0; i < mfl; ++i)
        f.push_back(i % 16 == 15 ? static_cast<uint8_t>(0xFD + (i / 16) % 3) : static_cast<uint8_t>(0x20 + i % 90));
    f.insert(f.end(), {0, 0, 0xFF});
    SetUECPCrc(f.data(), static_cast<int>(f.size()));
    return f;
}

// Calls work 1000 times between clock reads so the clock's own cost stays out of the figure; the
// run can overrun by one batch, and the rate uses the elapsed time actually measured.
template <typename Work>
void Run(const char* name, int bytesPerFrame, double seconds, Work work)
{
    long long frames = 0;
    long long sink = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    auto now = start;
    while (now < end) {
        for (int i = 0; i < 1000; ++i)
            sink += work();
        frames += 1000;
        now = Clock::now();
    }
    const double elapsed = std::chrono::duration<double>(now - start).count();
    const double rate = static_cast<double>(frames) / elapsed;
    // Throughput in MB/s is rate times bytesPerFrame over 1e6. The sink is summed and tested so
    // that the compiler cannot drop the calls as unused.
    std::printf("%-44s %12.0f frames/s %8.1f MB/s%s\n", name, rate, rate * bytesPerFrame / 1e6,
                sink == 42 ? " " : "");
}

} // namespace

int main(int argc, char** argv)
{
    // Seconds per case come from the first argument, 1.0 by default.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    for (int mfl : {20, 255}) {
        const std::vector<uint8_t> frame = MakeFrame(mfl);
        CUECP codec;
        int n = 0;
        // Stuffed once here to get the wire form that the receive cases decode on every call.
        codec.Stuff(frame.data(), static_cast<int>(frame.size()), n);
        const std::vector<uint8_t> line(codec.GetFrame(), codec.GetFrame() + n);
        const int len = static_cast<int>(line.size());
        std::printf("MFL %d: %zu bytes unstuffed, %d stuffed\n", mfl, frame.size(), len);

        char name[64];
        std::snprintf(name, sizeof name, "  unstuff + CRC check (receive), MFL %d", mfl);
        Run(name, len, seconds, [&] {
            int out = 0;
            const uint8_t* p = codec.Unstuff(line.data(), len, out);
            return CheckUECPCrc(p, out) + out;
        });
        std::snprintf(name, sizeof name, "  unstuff only, MFL %d", mfl);
        Run(name, len, seconds, [&] {
            int out = 0;
            codec.Unstuff(line.data(), len, out);
            return out;
        });
        std::snprintf(name, sizeof name, "  CRC check only, MFL %d", mfl);
        Run(name, static_cast<int>(frame.size()), seconds,
            [&] { return CheckUECPCrc(frame.data(), static_cast<int>(frame.size())); });
        // A separate copy, so rewriting the CRC in the send case leaves frame untouched for the
        // CRC-only case.
        std::vector<uint8_t> work = frame;
        std::snprintf(name, sizeof name, "  CRC set + stuff (send), MFL %d", mfl);
        Run(name, static_cast<int>(frame.size()), seconds, [&] {
            SetUECPCrc(work.data(), static_cast<int>(work.size()));
            int out = 0;
            codec.Stuff(work.data(), static_cast<int>(work.size()), out);
            return out;
        });
    }
    return 0;
}
