/*
 * Wraps the POSIX calls the peers use, with Fd owning each descriptor and closing it on reset or
 * destruction. Sockets are created with SOCK_NONBLOCK and SOCK_CLOEXEC, bound to loopback
 * addresses, and report the port the kernel actually gave. Failing helpers return an empty Fd and
 * fill error from errno, while the line readers and WriteSome turn would-block results into
 * "nothing yet" instead of errors.
 */
#include "tools/peer/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace peer {

// The held descriptor is closed only when it is valid, so resetting an empty Fd, or calling
// Reset() with the default -1, just leaves it empty.
void Fd::Reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

// Reads at most 4096 bytes per call. EAGAIN and EINTR count as still open with nothing new, while
// end of file or any other error returns false. E.g. a buffer of "ab\ncd" yields "ab" and keeps
// "cd" for the next read.
bool ReadLines(int fd, std::string& buffer, std::vector<std::string>& lines)
{
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (n <= 0)
        return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
        lines.push_back(buffer.substr(0, end));
        buffer.erase(0, end + 1);
    }
    return true;
}

// Trimming happens before the blank check, so a line of "  \r" is dropped. A comment needs '#' in
// the first column, so " # x" is kept.
bool ReadScriptLines(int fd, std::string& buffer, std::vector<std::string>& lines)
{
    std::vector<std::string> read;
    const bool open = ReadLines(fd, buffer, read);
    for (std::string& line : read) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty() && line[0] != '#')
            lines.push_back(std::move(line));
    }
    return open;
}

sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::string AddressText(const sockaddr_in& a)
{
    // Starting the buffer as "?" gives readable text if inet_ntop fails.
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// Reads errno at call time, so it must run directly after the failing call.
static std::string Failure(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Learns the port the kernel chose when binding with port 0; -1 when getsockname fails.
static int BoundPort(int fd)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return -1;
    return ntohs(a.sin_port);
}

static Fd BindAt(int type, const sockaddr_in& where, int& port, std::string& error)
{
    Fd fd(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = Failure("socket");
        return {};
    }
    int on = 1;
    // SO_REUSEADDR lets a port be bound again while an earlier socket on it is still in TIME_WAIT.
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = where;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        error = Failure("bind");
        return {};
    }
    // port is replaced with the bound one, e.g. 0 becomes the kernel's pick such as 40123.
    port = BoundPort(fd.get());
    return fd;
}

static Fd BindLoopback(int type, int& port, std::string& error)
{
    return BindAt(type, Loopback(port), port, error);
}

Fd ListenTcp(int& port, std::string& error)
{
    Fd fd = BindLoopback(SOCK_STREAM, port, error);
    // Backlog of 64 pending connections.
    if (fd && ::listen(fd.get(), 64) != 0) {
        error = Failure("listen");
        return {};
    }
    return fd;
}

Fd ListenTcpOn(const std::string& host, int& port, std::string& error)
{
    sockaddr_in a = Loopback(port);
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127) {
        error = "not a loopback address: " + host;
        return {};
    }
    Fd fd = BindAt(SOCK_STREAM, a, port, error);
    if (fd && ::listen(fd.get(), 64) != 0) {
        error = Failure("listen");
        return {};
    }
    return fd;
}

Fd Accept(int listener, sockaddr_in& peer)
{
    socklen_t length = sizeof peer;
    // accept4 sets non-blocking and close-on-exec in the same call, and leaves the Fd empty when
    // no connection waits.
    Fd fd(accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd)
        SetNoDelay(fd.get());
    return fd;
}

Fd BindUdp(int& port, std::string& error)
{
    return BindLoopback(SOCK_DGRAM, port, error);
}

Fd ConnectUdp(int port, std::string& error)
{
    Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = Failure("socket");
        return {};
    }
    sockaddr_in a = Loopback(port);
    // Connecting a UDP socket sets its default destination and limits received datagrams to that
    // peer.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        error = Failure("connect");
        return {};
    }
    return fd;
}

Fd StartConnectTcp(int port, bool& inProgress, std::string& error)
{
    inProgress = false;
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = Failure("socket");
        return {};
    }
    SetNoDelay(fd.get());
    sockaddr_in a = Loopback(port);
    // A non-blocking connect usually fails with EINPROGRESS. On loopback it may also finish at
    // once, which leaves inProgress false.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINPROGRESS) {
            error = Failure("connect");
            return {};
        }
        inProgress = true;
    }
    return fd;
}

int ConnectResult(int fd)
{
    int value = 0;
    socklen_t length = sizeof value;
    // SO_ERROR yields the connect's pending error and clears it.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &length) != 0)
        return errno;
    return value;
}

void SetNoDelay(int fd)
{
    int on = 1;
    // Disables Nagle's algorithm so small frames are sent without waiting.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

static void MakeRaw(int fd)
{
    termios t{};
    // A descriptor that is not a terminal is left unchanged.
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}

bool OpenPty(Fd& master, Fd& slave, std::string& path, std::string& error)
{
    Fd m(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    // grantpt and unlockpt must succeed before the slave can be opened.
    if (!m || grantpt(m.get()) != 0 || unlockpt(m.get()) != 0) {
        error = Failure("posix_openpt");
        return false;
    }
    char name[128];
    if (ptsname_r(m.get(), name, sizeof name) != 0) {
        error = Failure("ptsname");
        return false;
    }
    Fd s(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!s) {
        error = Failure("open pty slave");
        return false;
    }
    MakeRaw(s.get());
    int flags = fcntl(m.get(), F_GETFL);
    // The master is made non-blocking only after creation, through its file flags.
    fcntl(m.get(), F_SETFL, flags | O_NONBLOCK);
    // The outputs are written only on full success and keep their contents on any failure.
    master = std::move(m);
    slave = std::move(s);
    path = name;
    return true;
}

Fd OpenDevice(const std::string& path, std::string& error)
{
    Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        error = Failure(("open " + path).c_str());
        return {};
    }
    if (isatty(fd.get()))
        MakeRaw(fd.get());
    return fd;
}

long WriteSome(int fd, const uint8_t* bytes, std::size_t count)
{
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error (-1) rather than SIGPIPE. A pty or
        // pipe gives ENOTSOCK and falls back to write.
        ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(fd, bytes, count);
        if (n >= 0)
            return static_cast<long>(n);
        // An interrupted call is retried. A full buffer reports 0 bytes written.
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

void RaiseDescriptorLimit()
{
    rlimit limit{};
    // Only the soft limit moves, and a failing setrlimit leaves it as it was.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace peer

namespace peer {

void DieWithParentIfAsked()
{
    const char* parent = std::getenv("ZELK_PEER_PARENT");
    if (!parent || !*parent)
        return;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have gone before the call above took effect.
    if (static_cast<long>(::getppid()) != std::strtol(parent, nullptr, 10))
        ::raise(SIGTERM);
}

} // namespace peer
