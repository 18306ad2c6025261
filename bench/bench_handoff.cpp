// What the machine charges for the steps a forwarded frame is made of,
// without any of the server's work: one system call, one eventfd hand-off
// between two threads that sleep in between, and one loopback TCP exchange
// (send, poll, read on each side). CPU time of the process (both threads)
// and wall time per step, each timed over many rounds:
//
//   bench_handoff [ROUNDS]        (default 20000)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

double Seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs body, then prints CPU and wall time per round.
template <class Body>
void Time(const char* what, int rounds, Body&& body)
{
    const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID), wall = Seconds(CLOCK_MONOTONIC);
    body();
    std::printf("%-58s %8.2f µs CPU %8.2f µs wall\n", what,
                (Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) / rounds * 1e6,
                (Seconds(CLOCK_MONOTONIC) - wall) / rounds * 1e6);
}

void WaitReadable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, -1);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;

    Time("system call (getppid)", rounds * 10, [&] {
        for (int i = 0; i < rounds * 10; ++i)
            syscall(SYS_getppid);
    });

    // Each side writes the other's eventfd and sleeps in a read of its own.
    const int there = eventfd(0, EFD_CLOEXEC), back = eventfd(0, EFD_CLOEXEC);
    Time("eventfd round trip (2 sleeps, 4 calls)", rounds, [&] {
        std::thread peer([&] {
            uint64_t v;
            for (int i = 0; i < rounds; ++i) {
                [[maybe_unused]] ssize_t r = read(there, &v, sizeof v);
                r = write(back, &v, sizeof v);
            }
        });
        for (int i = 0; i < rounds; ++i) {
            uint64_t v = 1;
            [[maybe_unused]] ssize_t r = write(there, &v, sizeof v);
            r = read(back, &v, sizeof v);
        }
        peer.join();
    });

    // A 30-byte frame out, a 20-byte answer back, over 127.0.0.1.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        std::fprintf(stderr, "bench_handoff: no loopback socket\n");
        return 1;
    }
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "bench_handoff: cannot connect over loopback\n");
        return 1;
    }
    const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Time("loopback TCP round trip (2 sleeps, 2 send, 2 poll, 2 read)", rounds, [&] {
        std::thread peer([&] {
            char buffer[64];
            for (int i = 0; i < rounds; ++i) {
                WaitReadable(server);
                [[maybe_unused]] ssize_t r = read(server, buffer, sizeof buffer);
                r = send(server, buffer, 20, MSG_NOSIGNAL);
            }
        });
        char buffer[64] = {};
        for (int i = 0; i < rounds; ++i) {
            [[maybe_unused]] ssize_t r = send(client, buffer, 30, MSG_NOSIGNAL);
            WaitReadable(client);
            r = read(client, buffer, sizeof buffer);
        }
        peer.join();
    });
    return 0;
}
