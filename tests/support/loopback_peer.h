#pragma once
// The test's side of a link on 127.0.0.1: plain blocking sockets, so a test
// plays the studio or the encoder without any code under test.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

sockaddr_in Loopback(uint16_t port);
// The local port of a socket.
uint16_t PortOf(int fd);

// A descriptor closed with the object.
struct Fd {
    int fd = -1;
    explicit Fd(int value = -1) : fd(value) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void Reset();
};

// A port below the range the system hands out for outgoing connections that
// takes both a TCP and a UDP bind on 127.0.0.1 now (picked at random, so
// tests running side by side rarely meet), for files that must name a port.
uint16_t FreeLoopbackPort();
// A TCP socket listening on a free loopback port.
int PeerListen(int backlog = 4);
// A TCP connection to the loopback port; -1 when refused.
int PeerConnect(uint16_t port);
// The next client of a listening socket; -1 when none came within timeoutMs.
int PeerAccept(int listenFd, int timeoutMs = 10000);
// A UDP socket bound to a free loopback port.
int PeerBindUdp();
// One datagram to the loopback port.
void PeerSendTo(int fd, uint16_t port, const std::vector<uint8_t>& bytes);
void PeerWrite(int fd, const std::vector<uint8_t>& bytes);
// Reads until count bytes came, the peer closed or timeoutMs passed without a byte.
std::vector<uint8_t> PeerRead(int fd, std::size_t count, int timeoutMs = 10000);
