#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/line_reader.h"

namespace platform {

std::FILE* OpenRegularFile(const std::string& path, const char* mode)
{
    int fd;
    do {
        // Non-blocking, so that opening a FIFO without a writer returns at once.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, mode);
    if (!file)
        ::close(fd);
    return file;
}

int OpenForAppend(const std::string& path)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool WriteAll(int fd, std::string_view text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

void CloseFile(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

bool AppendToFile(const std::string& path, std::string_view text)
{
    int fd = OpenForAppend(path);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, text);
    CloseFile(fd);
    return ok;
}

namespace {

// Puts the folder's entries on the disk: a name just renamed into it stays
// after a power cut. A folder that cannot be synced costs only that promise.
void SyncFolderOf(const std::string& path)
{
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

// Writes a file's new content under a temporary name in its folder, syncs
// it, renames it over path and syncs the folder, so path holds either its
// old content or the whole new one, after a power cut too. write fills the
// descriptor. false (errno set, path untouched, no temporary file left) on
// any failure.
template <typename Writer>
bool WriteInPlaceOf(const std::string& path, mode_t mode, Writer write)
{
    const std::size_t nameAt = path.rfind('/') + 1; // 0 for a bare name
    std::string temp =
        path.substr(0, nameAt) + NameWithSuffix(path.substr(nameAt), ".XXXXXX", LongestNameIn(FolderOf(path)));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode) == 0 && write(fd) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = error;
        return false;
    }
    SyncFolderOf(path);
    return true;
}

// Copies the rest of from into to; false with errno on a failure.
bool CopyBytes(int from, int to)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!WriteAll(to, std::string_view(buffer, static_cast<std::size_t>(n))))
            return false;
    }
}

} // namespace

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

bool ReplaceFileContent(const std::string& path, std::string_view text)
{
    struct stat st {};
    const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    return WriteInPlaceOf(path, mode, [&](int fd) { return WriteAll(fd, text); });
}

int MoveFileReplacing(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) == 0)
        return 0;
    if (errno != EXDEV)
        return errno;
    // Another file system: copy, then delete.
    int source;
    do {
        source = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (source < 0 && errno == EINTR);
    if (source < 0)
        return errno;
    struct stat st {};
    const int statted = ::fstat(source, &st) == 0 ? 0 : errno;
    if (statted != 0 || !S_ISREG(st.st_mode)) {
        const int error = statted != 0 ? statted : EINVAL;
        ::close(source);
        return error;
    }
    const bool copied = WriteInPlaceOf(to, st.st_mode & 07777, [&](int fd) { return CopyBytes(source, fd); });
    const int error = errno;
    ::close(source);
    if (!copied)
        return error;
    // The new name is on the disk (WriteInPlaceOf synced its folder) before
    // the old file goes.
    return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

int AppendFileTo(const std::string& from, const std::string& to)
{
    const int source = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (source < 0)
        return errno;
    const int target = OpenForAppend(to);
    int error = target < 0 ? errno : 0;
    if (target >= 0 && !CopyBytes(source, target))
        error = errno;
    if (target >= 0 && ::close(target) != 0 && error == 0)
        error = errno;
    ::close(source);
    return error;
}

std::optional<std::time_t> ModifiedTime(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st.st_mtime;
}

std::string NameWithSuffix(std::string_view name, std::string_view suffix, std::size_t maxBytes)
{
    const std::size_t keep = Utf8FitBytes(name, maxBytes > suffix.size() ? maxBytes - suffix.size() : 0);
    std::string out(name.substr(0, keep));
    out += suffix;
    return out;
}

std::size_t LongestNameIn(const std::string& folder)
{
    const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return longest > 0 ? static_cast<std::size_t>(longest) : 255;
}

bool SameContent(const std::string& a, const std::string& b)
{
    std::FILE* fa = OpenRegularFile(a, "rb");
    std::FILE* fb = OpenRegularFile(b, "rb");
    bool same = fa && fb;
    char ba[4096], bb[4096];
    while (same) {
        const std::size_t na = std::fread(ba, 1, sizeof ba, fa);
        const std::size_t nb = std::fread(bb, 1, sizeof bb, fb);
        same = na == nb && std::memcmp(ba, bb, na) == 0;
        if (na < sizeof ba) {
            same = same && !std::ferror(fa) && !std::ferror(fb);
            break;
        }
    }
    if (fa)
        std::fclose(fa);
    if (fb)
        std::fclose(fb);
    return same;
}

KeptCopy KeepCopyAside(const std::string& path)
{
    KeptCopy kept;
    for (int n = 0; n < 100; ++n) {
        const std::string candidate = path + ".bad" + (n ? "." + std::to_string(n) : std::string());
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) {
            // Written beside under a temporary name and renamed only when
            // whole: a full disk leaves no half copy that a later start
            // would take for the original.
            std::FILE* from = OpenRegularFile(path, "rb");
            if (!from) {
                kept.error = errno;
                return kept;
            }
            std::string bytes;
            char buffer[65536];
            std::size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, from)) > 0)
                bytes.append(buffer, got);
            const bool readWhole = !std::ferror(from);
            std::fclose(from);
            if (!readWhole) {
                kept.error = EIO;
                return kept;
            }
            if (!ReplaceFileContent(candidate, bytes)) {
                kept.error = errno;
                return kept;
            }
            kept.path = candidate;
            return kept;
        }
        if (SameContent(path, candidate)) {
            kept.path = candidate;
            return kept;
        }
    }
    return kept;
}

int RemoveFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

bool RenameNoReplace(const std::string& from, const std::string& to)
{
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

} // namespace platform
