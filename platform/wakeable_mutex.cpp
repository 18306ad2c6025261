#include "platform/wakeable_mutex.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "platform/wake_fd.h"

namespace platform {

WakeableMutex::WakeableMutex() : m_fd(::eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC | EFD_SEMAPHORE))
{
    if (m_fd < 0)
        throw std::runtime_error("eventfd failed");
}

WakeableMutex::~WakeableMutex()
{
    ::close(m_fd);
}

bool WakeableMutex::Lock(int wakeFd)
{
    const std::thread::id me = std::this_thread::get_id();
    if (m_owner.load() == me) {
        ++m_depth;
        return true;
    }
    for (;;) {
        uint64_t token = 0;
        if (::read(m_fd, &token, sizeof token) == static_cast<ssize_t>(sizeof token))
            break;
        // Taken by another thread (EAGAIN): wait until it is given back.
        // Several waiters may wake for one token; the others wait again.
        const Status waited = WaitReadable(m_fd, wakeFd, -1);
        if (waited == Status::Stopped)
            return false;
        if (waited == Status::Failed)
            throw std::runtime_error("waiting for a mutex failed");
    }
    m_owner = me;
    m_depth = 1;
    return true;
}

void WakeableMutex::Unlock()
{
    if (--m_depth > 0)
        return;
    m_owner = std::thread::id{};
    const uint64_t token = 1;
    ssize_t r = ::write(m_fd, &token, sizeof token);
    (void)r; // the counter holds at most one token: never full
}

} // namespace platform
