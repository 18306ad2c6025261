#pragma once
// Configuration that cannot be written, made as it is for a service user,
// whatever user the test runs as. Root ignores permissions, so as root a
// path is bind-mounted read-only and a full disk is a small file system of
// its own; the mounts lie in a mount namespace of the test's own (made once,
// on the thread that first asks: the main thread, whose programs inherit
// it), which no other process sees and which goes with the process. As
// another user a folder loses its write permission, and what needs root
// says so (the test is then skipped with that reason).
#include <string>
#include <sys/types.h>

// A folder or a file that cannot be written while the object lives: its
// writes fail with "Read-only file system" (root; a file replaced by a
// rename: "Device or resource busy") or "Permission denied".
class ReadOnlyPath {
public:
    explicit ReadOnlyPath(const std::string& path);
    ~ReadOnlyPath();
    ReadOnlyPath(const ReadOnlyPath&) = delete;
    ReadOnlyPath& operator=(const ReadOnlyPath&) = delete;

    // Empty when the path is read-only now; else why it could not be made so.
    const std::string& Failure() const { return m_failure; }

private:
    std::string m_path;
    std::string m_failure;
    bool m_mounted = false;
    mode_t m_mode = 0;
    bool m_chmodded = false;
};

// The folder as a file system of its own of a few kilobytes, holding what
// the folder held, then filled up: a write of anything more fails with
// "No space left on device". Root only.
class FullFileSystem {
public:
    explicit FullFileSystem(const std::string& folder);
    ~FullFileSystem();
    FullFileSystem(const FullFileSystem&) = delete;
    FullFileSystem& operator=(const FullFileSystem&) = delete;

    const std::string& Failure() const { return m_failure; }

private:
    std::string m_folder;
    std::string m_failure;
    bool m_mounted = false;
};
