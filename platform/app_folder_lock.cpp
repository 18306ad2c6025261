#include "platform/app_folder_lock.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

struct flock WholeFileWriteLock()
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

} // namespace

AppFolderLock::~AppFolderLock()
{
    Release();
}

AppFolderLock::Result AppFolderLock::Take(const std::string& folder)
{
    Release();
    m_holder = 0;
    m_error = 0;
    const std::string path = folder + kFileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        m_error = errno;
        return Result::Failed;
    }
    struct flock lock = WholeFileWriteLock();
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        const int error = errno;
        if (error == EACCES || error == EAGAIN) {
            // The kernel names the holder; the file's text may be half written.
            struct flock probe = WholeFileWriteLock();
            if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
                m_holder = probe.l_pid;
            ::close(fd);
            return Result::Held;
        }
        m_error = error;
        ::close(fd);
        return Result::Failed;
    }
    // The holder's id, for the operator who looks into the folder. A second
    // start learns it from the kernel, so a full disk that keeps it out of
    // the file costs nothing but that.
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, text.data(), text.size(), 0);
    m_fd = fd;
    return Result::Taken;
}

void AppFolderLock::Release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace platform
