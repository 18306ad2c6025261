#include "tests/support/loopback_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <random>

#include <gtest/gtest.h>

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

uint16_t PortOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // When getsockname fails, address stays zero and the port returned is 0.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void Fd::Reset()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

uint16_t FreeLoopbackPort()
{
    // One generator for the whole process, seeded once, so successive calls pick different ports.
    static std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(20000, 32000);
    // SO_REUSEADDR lets the probe bind a port still lingering in TIME_WAIT. Each probe socket
    // closes at once, so a port found free may still be taken before the caller binds it.
    auto binds = [](int type, uint16_t port) {
        const int fd = socket(AF_INET, type, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at = Loopback(port);
        const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        close(fd);
        return ok;
    };
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<uint16_t>(pick(random));
        // A port counts as free only when both TCP and UDP can bind it. After 200 misses, 0 is
        // returned.
        if (binds(SOCK_STREAM, port) && binds(SOCK_DGRAM, port))
            return port;
    }
    return 0;
}

int PeerListen(int backlog)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel pick a port, which PortOf then reports.
    sockaddr_in any = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    listen(fd, backlog);
    return fd;
}

int PeerConnect(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = Loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int PeerAccept(int listenFd, int timeoutMs)
{
    pollfd p{listenFd, POLLIN, 0};
    // Waits for a pending connection. A timeout or a poll error gives -1 without calling accept.
    if (poll(&p, 1, timeoutMs) != 1)
        return -1;
    return accept(listenFd, nullptr, nullptr);
}

int PeerBindUdp()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    return fd;
}

void PeerSendTo(int fd, uint16_t port, const std::vector<uint8_t>& bytes)
{
    sockaddr_in to = Loopback(port);
    ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(bytes.size()));
}

void PeerWrite(int fd, const std::vector<uint8_t>& bytes)
{
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. send returns an error instead, and
    // the assertion fails.
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::vector<uint8_t> PeerRead(int fd, std::size_t count, int timeoutMs)
{
    std::vector<uint8_t> all;
    std::array<uint8_t, 4096> buffer{};
    // Ends when count bytes have arrived, when one poll sees nothing for timeoutMs, or when the
    // peer closes; the bytes read so far are returned. Each poll restarts timeoutMs, so the whole
    // read can last longer.
    while (all.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            break;
        // recv asks for no more than is still missing, so no byte beyond count is consumed.
        const ssize_t n = recv(fd, buffer.data(), std::min(buffer.size(), count - all.size()), 0);
        if (n <= 0)
            break;
        all.insert(all.end(), buffer.begin(), buffer.begin() + n);
    }
    return all;
}
