/*
 * Opens the file without following a link or blocking, checks that it is regular, then asks for a
 * read lease. The results of open, fstat and fcntl map onto State and error. Release drops the
 * lease but keeps the descriptor, and the destructor releases before it closes.
 */
#include "platform/read_lease.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

namespace platform {
namespace {

void IgnoreLeaseBreakSignal()
{
    static std::once_flag once;
    // Runs once per process. SIGIO is set to ignored only while it is at its default, so an
    // installed handler is left in place.
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == SIG_DFL)
            ::signal(SIGIO, SIG_IGN);
    });
}

} // namespace

ReadLease::ReadLease(const std::string& path)
{
    do {
        m_fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        m_error = errno;
        // ELOOP comes from O_NOFOLLOW when the last path component is a symbolic link, so it is
        // reported as NotRegular.
        m_state = m_error == ENOENT ? State::Gone : m_error == ELOOP ? State::NotRegular : State::Unavailable;
        return;
    }
    struct stat st {};
    // A failed fstat also reports NotRegular with EINVAL; the descriptor stays open until the
    // destructor.
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = EINVAL;
        m_state = State::NotRegular;
        return;
    }
    IgnoreLeaseBreakSignal();
    if (::fcntl(m_fd, F_SETLEASE, F_RDLCK) == 0) {
        m_state = State::Held;
        m_held = true;
        return;
    }
    m_error = errno;
    // EAGAIN: a writer holds it open. EINVAL, ENOLCK, EACCES and the like:
    // no leases on this file system or for this file.
    m_state = m_error == EAGAIN ? State::Writing : State::Unavailable;
}

ReadLease::~ReadLease()
{
    Release();
    if (m_fd >= 0)
        ::close(m_fd);
}

void ReadLease::Release()
{
    if (m_held)
        ::fcntl(m_fd, F_SETLEASE, F_UNLCK);
    // Clearing m_held stops a second Release, or the destructor, from unlocking again; m_state
    // stays Held.
    m_held = false;
}

} // namespace platform
