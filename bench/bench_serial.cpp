// CPU cost of a serial reader waiting for a frame that never comes, and of
// reading frames from a pseudo-terminal.
//   bench_serial [links]   (default 1 link; each waits once, ~1 s)
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/link/sio.h"

namespace {

// Adds user and system CPU time of the whole process, so every thread counts: seconds times 1000
// plus microseconds divided by 1000, e.g. 1 s and 500000 us give 1500 ms.
double CpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A pseudo-terminal pair: the reader opens the slave by its path, and the writer thread writes to
// the master; both descriptors are closed when the object goes.
struct Pty {
    int master = -1, slave = -1;
    std::string path;
    Pty()
    {
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            std::perror("openpty");
            std::exit(1);
        }
        path = name;
    }
    ~Pty()
    {
        close(master);
        close(slave);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Without an argument a single link is made.
    const int links = argc > 1 ? std::atoi(argv[1]) : 1;
    std::vector<std::unique_ptr<Pty>> ptys;
    std::vector<std::unique_ptr<CSIO>> sios;
    for (int i = 0; i < links; ++i) {
        ptys.push_back(std::make_unique<Pty>());
        sios.push_back(std::make_unique<CSIO>());
        sios.back()->SetPortName(ptys.back()->path);
        if (sios.back()->Open() != 0) {
            std::fprintf(stderr, "open %s failed\n", ptys.back()->path.c_str());
            return 1;
        }
    }

    // 1. Idle readers: each waits for a frame that never comes.
    double cpu0 = CpuMs();
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (auto& s : sios)
        threads.emplace_back([&s] {
            uint8_t buf[kSioUecpMax];
            int n = 0;
            // Nothing is ever written to the masters, so this returns only when the reader's own
            // wait ends.
            s->ReadUECPFrame(buf, n);
        });
    for (auto& t : threads)
        t.join();
    double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // CPU of all reader threads together, divided per reader in the report.
    double cpu = CpuMs() - cpu0;
    std::printf("idle wait: %d reader(s), %.0f ms wall, %.2f ms CPU in total, %.3f ms CPU per reader\n",
                links, wall, cpu, cpu / links);

    // 2. Frames through one link: 2,000 frames of 40 bytes.
    Pty& p = *ptys[0];
    CSIO& s = *sios[0];
    // A 40-byte frame: 0xFE first, 0xFF last, and 38 bytes of 0x11 between them.
    std::vector<uint8_t> frame(40, 0x11);
    frame.front() = 0xFE;
    frame.back() = 0xFF;
    const int frames = 2000;
    std::thread writer([&] {
        for (int i = 0; i < frames; ++i) {
            size_t done = 0;
            // Writes can be partial; when one makes no progress, wait up to 100 ms for room on the
            // master before trying again.
            while (done < frame.size()) {
                ssize_t r = write(p.master, frame.data() + done, frame.size() - done);
                if (r > 0) {
                    done += static_cast<size_t>(r);
                } else {
                    pollfd pfd{p.master, POLLOUT, 0};
                    poll(&pfd, 1, 100);
                }
            }
        }
    });
    cpu0 = CpuMs();
    t0 = std::chrono::steady_clock::now();
    int got = 0;
    uint8_t buf[kSioUecpMax];
    int n = 0;
    // Stops at the first nonzero return, so got below frames means the reader gave up early.
    while (got < frames && s.ReadUECPFrame(buf, n) == 0)
        ++got;
    writer.join();
    wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    cpu = CpuMs() - cpu0;
    std::printf("frames: %d of %d read, %.0f ms wall, %.1f ms CPU (%.1f us CPU per frame, writer included)\n",
                got, frames, wall, cpu, cpu * 1000.0 / frames);
    return 0;
}
