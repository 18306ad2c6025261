/*
 * Wraps a pseudo-terminal pair for serial tests, plus a scoped environment variable. The master is
 * non-blocking, so Send waits on poll when the terminal buffer is full and Receive polls against a
 * deadline; both descriptors are close-on-exec so spawned programs do not inherit them.
 */
#include "tests/support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

PtyPair::PtyPair()
{
    // openpty writes the slave's device path into name, which slavePath hands to the code under
    // test.
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    m_path = name;
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    if (m_master >= 0)
        ::close(m_master);
    ::close(m_slave);
}

void PtyPair::CloseMaster()
{
    ::close(m_master);
    m_master = -1;
}

void PtyPair::Send(const std::vector<uint8_t>& bytes) const
{
    std::size_t done = 0;
    // Short writes resume from done; EAGAIN or EINTR waits up to 100 ms for room and tries again,
    // and any other error throws.
    while (done < bytes.size()) {
        ssize_t r = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (r > 0) {
            done += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            throw std::runtime_error("pty write failed");
        pollfd p{m_master, POLLOUT, 0};
        ::poll(&p, 1, 100);
    }
}

std::vector<uint8_t> PtyPair::Receive(std::size_t count, int timeoutMs) const
{
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    while (out.size() < count) {
        // The time left is recomputed each round, so the call never waits much past timeoutMs; a
        // poll timeout loops back and then breaks here.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        // Never reads past count, so later bytes stay in the terminal for the next call; a read
        // returning 0 or an error just loops until the deadline.
        std::size_t want = std::min(sizeof buf, count - out.size());
        ssize_t r = ::read(m_master, buf, want);
        if (r > 0)
            out.insert(out.end(), buf, buf + r);
    }
    return out;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name)
{
    // The old value is copied now because the pointer getenv returns may not survive setenv.
    if (const char* old = std::getenv(name)) {
        m_had = true;
        m_old = old;
    }
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    // A variable that was unset before is unset again rather than left empty.
    if (m_had)
        ::setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}
