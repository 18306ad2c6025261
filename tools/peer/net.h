#pragma once
// The few system calls the peers need, on 127.0.0.1 only. Every descriptor is
// non-blocking and close-on-exec. Errors come back as text for the caller to
// print. Any thread.
#include <netinet/in.h>

#include <string>
#include <vector>

namespace peer {

// A descriptor closed when the object goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : m_fd(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_fd = other.Release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int Release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// Reads what fd has ready (a control or script stream: stdin, a pipe) into
// buffer and moves every whole line out to lines, without its newline; a part
// line waits in buffer for the next read. False once fd has ended.
bool ReadLines(int fd, std::string& buffer, std::vector<std::string>& lines);
// The same for a script: trailing carriage returns and spaces go, and blank
// lines and comments ('#' first) are left out.
bool ReadScriptLines(int fd, std::string& buffer, std::vector<std::string>& lines);

sockaddr_in Loopback(int port);
std::string AddressText(const sockaddr_in& address); // "127.0.0.1:40123"

// Listening TCP socket on 127.0.0.1:port (0 picks one); port gets the bound port.
Fd ListenTcp(int& port, std::string& error);
// The same on another loopback address of 127.0.0.0/8 (127.0.0.2 ...).
Fd ListenTcpOn(const std::string& host, int& port, std::string& error);
// UDP socket bound to 127.0.0.1:port (0 picks one).
Fd BindUdp(int& port, std::string& error);
// UDP socket for sending to 127.0.0.1:port (connected, so answers can be read).
Fd ConnectUdp(int port, std::string& error);
// Starts a non-blocking TCP connect to 127.0.0.1:port; inProgress tells
// whether the caller must wait for writability and then check ConnectResult.
Fd StartConnectTcp(int port, bool& inProgress, std::string& error);
// 0 once a started connect stands, else its errno.
int ConnectResult(int fd);
void SetNoDelay(int fd);
// Takes one waiting connection off a listener (non-blocking, no delay); an
// empty Fd once none waits.
Fd Accept(int listener, sockaddr_in& peer);

// Creates a pseudo-terminal pair in raw mode: master non-blocking, and the
// slave kept open so the master never reports a hang-up while no one else has
// the slave open. path gets the slave's name.
bool OpenPty(Fd& master, Fd& slave, std::string& path, std::string& error);
// Opens a device (a pty slave, a serial port) for reading and writing, raw mode
// when it is a terminal.
Fd OpenDevice(const std::string& path, std::string& error);

// Writes what it can without blocking: bytes written, or -1 on a closed or
// failed descriptor (EAGAIN and EINTR count as 0 written).
long WriteSome(int fd, const uint8_t* bytes, std::size_t count);

// Raises the soft limit of open descriptors to the hard limit (hundreds of
// encoders in one process).
void RaiseDescriptorLimit();

} // namespace peer

namespace peer {

// When the environment names the parent's process id (ZELK_PEER_PARENT, set by
// the test launcher), end this process with SIGTERM once that parent is gone,
// so a crashed test never leaves peers running that hold its output pipe.
void DieWithParentIfAsked();

} // namespace peer
