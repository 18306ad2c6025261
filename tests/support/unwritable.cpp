/*
 * Makes a path unwritable or a folder's file system full for a test. As root both go through one
 * private mount namespace, which PrivateMounts creates on its first call and every later object
 * shares. Its result string is cached, so a failure to create it is reported again by each later
 * call. Without root, ReadOnlyPath falls back to clearing write bits on a directory, and
 * FullFileSystem fails with "not root". Each destructor undoes only the steps its constructor
 * completed, as recorded in m_mounted and m_chmodded.
 */
#include "tests/support/unwritable.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

std::string Why(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// The test's own mount namespace, made once: "" when there is one.
const std::string& PrivateMounts()
{
    // A static initialised by a lambda runs once, even with concurrent callers, and every later
    // call gets the same string, whether it reports success or failure.
    static const std::string failure = []() -> std::string {
        if (::geteuid() != 0)
            return "not root";
        if (::unshare(CLONE_NEWNS) != 0)
            return Why("unshare(CLONE_NEWNS)");
        // Mounts made here stay here.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return Why("mount --make-rprivate /");
        return {};
    }();
    return failure;
}

} // namespace

ReadOnlyPath::ReadOnlyPath(const std::string& path) : m_path(path)
{
    if (::geteuid() != 0) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            m_failure = Why("stat");
        } else if (!S_ISDIR(st.st_mode)) {
            m_failure = "a single file cannot be made unwritable without root";
        } else if (::chmod(path.c_str(), st.st_mode & 0555) != 0) {
            m_failure = Why("chmod");
        } else {
            // Only the permission bits are kept, so the destructor's chmod restores exactly the
            // old mode.
            m_mode = st.st_mode & 07777;
            m_chmodded = true;
        }
        return;
    }
    if (!(m_failure = PrivateMounts()).empty())
        return;
    // Binding the path onto itself gives it a mount of its own that can then be remounted
    // read-only. m_mounted is set before the remount, so the destructor detaches the bind even
    // when the remount fails.
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        m_failure = Why("bind mount");
        return;
    }
    m_mounted = true;
    if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        m_failure = Why("remount read-only");
}

ReadOnlyPath::~ReadOnlyPath()
{
    if (m_mounted)
        ::umount2(m_path.c_str(), MNT_DETACH);
    if (m_chmodded)
        ::chmod(m_path.c_str(), m_mode);
}

FullFileSystem::FullFileSystem(const std::string& folder) : m_folder(folder)
{
    namespace fs = std::filesystem;
    if (!(m_failure = PrivateMounts()).empty())
        return;
    // What the folder holds goes onto the new file system.
    std::map<std::string, std::string> files;
    // The files are read before the mount because the tmpfs hides the folder's contents. Only
    // regular files are carried over.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            files[entry.path().filename().string()] = text.str();
        }
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
        m_failure = Why("mount tmpfs");
        return;
    }
    m_mounted = true;
    for (const auto& [name, text] : files) {
        std::ofstream out(fs::path(folder) / name, std::ios::binary);
        out << text;
        if (!out.flush()) {
            m_failure = "the folder's files do not fit into the small file system";
            return;
        }
    }
    const int fd = ::open((fs::path(folder) / ".filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_failure = Why("open filler");
        return;
    }
    const std::string block(4096, 'x');
    // Writes whole blocks until write returns 0 or -1 because the file system is full, then single
    // bytes to use any room smaller than a block.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // The last bytes of a page.
    while (::write(fd, "x", 1) > 0) {
    }
    ::close(fd);
}

FullFileSystem::~FullFileSystem()
{
    if (m_mounted)
        ::umount2(m_folder.c_str(), MNT_DETACH);
}
