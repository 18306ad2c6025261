/*
 * Lists a folder's entries and watches it through inotify. ListFolder reads names with readdir and
 * looks each one up relative to the open folder with fstatat. DirWatch wraps one non-blocking
 * inotify descriptor: Open sets it up, and Read drains it until EAGAIN, turning each kernel record
 * into an Event.
 */
#include "platform/dir_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

int ListFolder(const std::string& folder, std::vector<DirEntry>& entries, bool (*keep)(std::string_view))
{
    entries.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return errno;
    const int dirFd = ::dirfd(dir);
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            const int error = errno;
            ::closedir(dir);
            // A read error in mid-listing drops what was gathered, so a caller never takes a
            // partial list for the whole folder.
            if (error != 0)
                entries.clear();
            return error;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        if (keep && !keep(e->d_name))
            continue;
        DirEntry entry;
        entry.name = e->d_name;
        struct stat st {};
        // An entry gone between readdir and the stat is simply not listed.
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        entry.inode = st.st_ino;
        entry.size = st.st_size;
        entry.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        entry.regular = S_ISREG(st.st_mode);
        entries.push_back(std::move(entry));
    }
}

bool IsRegularEntry(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int RenameEntry(const std::string& from, const std::string& to, bool replace)
{
    const int r = replace ? ::rename(from.c_str(), to.c_str())
                          : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    return r == 0 ? 0 : errno;
}

std::string ErrorText(int error)
{
    char buf[256];
    // The GNU strerror_r returns the text, which may or may not be buf.
    return ::strerror_r(error, buf, sizeof buf);
}

DirWatch::~DirWatch()
{
    Close();
}

int DirWatch::Open(const std::string& folder)
{
    Close();
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return errno;
    // IN_ONLYDIR makes a path that is not a folder fail here rather than put a watch on a file.
    if (::inotify_add_watch(m_fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        const int error = errno;
        Close();
        return error;
    }
    return 0;
}

void DirWatch::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

std::vector<DirWatch::Event> DirWatch::Read()
{
    std::vector<Event> events;
    // The buffer is aligned for inotify_event so the records can be read in place.
    alignas(inotify_event) char buf[8192];
    bool gone = false;
    while (m_fd >= 0) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break; // EAGAIN: nothing more now
        }
        for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
            // Each record is the fixed header followed by len bytes of name. off advances past
            // both, and a tail shorter than a header ends the walk.
            off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            Event event;
            if (e->mask & IN_Q_OVERFLOW)
                event.overflow = true;
            else if (e->mask & IN_IGNORED)
                event.folderGone = gone = true;
            else if (e->len > 0 && !(e->mask & IN_ISDIR))
                event.name = e->name;
            else
                continue;
            events.push_back(std::move(event));
        }
    }
    // IN_IGNORED means the kernel removed the watch, so the descriptor is closed only after every
    // record of this read has been turned into an event.
    if (gone)
        Close();
    return events;
}

} // namespace platform
