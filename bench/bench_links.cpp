// Network links at rest and under single frames: 150 server links with an
// accepted client and 150 client links, all on 127.0.0.1.
//   bench_links [idle seconds] [latency samples]
// Prints the process's CPU time over the idle window, then the time from a
// peer's write until the frame is taken from the link's list.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "engine/link/tcp_io.h"

namespace {

using Clock = std::chrono::steady_clock;

// User plus system time of the whole process, so the links' receive threads are included.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Takes the port in host byte order and converts it.
sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Any connect failure ends the process, because the run needs every peer.
int ConnectTo(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = Loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

} // namespace

int main(int argc, char** argv)
{
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 3000;
    constexpr int kServers = 150;
    constexpr int kClients = 150;

    std::vector<std::unique_ptr<CTCP_IO>> links;
    std::vector<int> peers;

    // Each server link listens on a kernel-chosen port, and a plain socket connects to it. peers
    // and links are appended in the same order, so peers[k] is the other end of links[k].
    for (int i = 0; i < kServers; ++i) {
        auto link = std::make_unique<CTCP_IO>();
        if (link->Listen(0, false) != 0) {
            std::fprintf(stderr, "listen failed\n");
            return 1;
        }
        peers.push_back(ConnectTo(link->Socket().GetBoundPort()));
        if (link->Socket().Accept(5000) != 0) {
            std::fprintf(stderr, "accept failed\n");
            return 1;
        }
        // Started only after Accept has succeeded.
        link->StartReceiveThread();
        links.push_back(std::move(link));
    }

    // One listener serves all 150 client links, with a backlog of kClients.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = Loopback(0);
    bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any);
    listen(listener, kClients);
    socklen_t length = sizeof any;
    getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length);
    for (int i = 0; i < kClients; ++i) {
        auto link = std::make_unique<CTCP_IO>();
        if (link->Connect("", "127.0.0.1", ntohs(any.sin_port), true, false) != 0) {
            std::fprintf(stderr, "connect failed\n");
            return 1;
        }
        // The accepted socket is pushed in the same order as its link, which keeps peers[k] paired
        // with links[k].
        peers.push_back(accept(listener, nullptr, nullptr));
        links.push_back(std::move(link));
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // let every thread reach its wait
    // The idle window measures only CPU time used while no data flows on any link.
    const double cpuBefore = CpuSeconds();
    const auto wallBefore = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double cpu = CpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    std::printf("idle: %zu links (%d servers with a client, %d clients), %.1f s: CPU %.4f s (%.3f %% of one core)\n",
                links.size(), kServers, kClients, wall, cpu, 100.0 * cpu / wall);

    // Any frame is counted only if PopFrame returns exactly these 10 bytes.
    const std::array<uint8_t, 10> frame = {0xFE, 0x00, 0x01, 0x05, 0x03, 0x02, 0x00, 0x01, 0x12, 0xFF};
    std::array<uint8_t, 1024> buffer{};
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(samples));
    int lost = 0;
    for (int i = 0; i < samples; ++i) {
        // Samples go round-robin over all 300 links: with 3000 samples, each link gets 10.
        const std::size_t which = static_cast<std::size_t>(i) % links.size();
        const auto start = Clock::now();
        if (send(peers[which], frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
            std::perror("send");
            return 1;
        }
        int n = 0;
        // A non-zero return or a different length counts the sample as lost and records no
        // latency.
        if (links[which]->PopFrame(buffer, n) != 0 || n != static_cast<int>(frame.size())) {
            ++lost;
            continue;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(latencies.begin(), latencies.end());
    // Index q × (size − 1), truncated: with 3000 samples, q 0.99 gives index 2969 and q 1.0 gives
    // the last one, the maximum. With no samples, 0 is printed.
    auto at = [&](double q) { return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]; };
    std::printf("latency peer write -> frame taken from the list, %zu samples (%d lost): "
                "median %.1f us, p90 %.1f us, p99 %.1f us, max %.1f us\n",
                latencies.size(), lost, at(0.5), at(0.9), at(0.99), at(1.0));

    // Times how long the links take to disconnect one after another.
    const auto stopStart = Clock::now();
    for (auto& link : links)
        link->Disconnect();
    std::printf("disconnect of all links: %.1f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - stopStart).count());
    for (int fd : peers)
        close(fd);
    close(listener);
    // The exit status is 1 if any sample was lost.
    return lost == 0 ? 0 : 1;
}
