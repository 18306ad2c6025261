#pragma once
// The lock that lets one server at a time work in an application folder: a
// write lock (fcntl) on the file "zelk_ip.lock" in the folder, which holds
// the process id of its holder. The kernel releases the lock when the
// process ends however it ends, so a crash never leaves a stale lock; a
// lock file left behind is taken again by the next start.
//
// A process-wide object: the lock is held until Release or destruction. No
// other code of the process may open the lock file (closing any descriptor
// of it would drop the lock).
#include <string>
#include <sys/types.h>

namespace platform {

class AppFolderLock {
public:
    static constexpr const char* kFileName = "zelk_ip.lock";

    enum class Result {
        Taken,  // this process holds the lock now
        Held,   // another process holds it: HolderPid
        Failed, // the lock file cannot be opened or locked: Error
    };

    AppFolderLock() = default;
    ~AppFolderLock();
    AppFolderLock(const AppFolderLock&) = delete;
    AppFolderLock& operator=(const AppFolderLock&) = delete;

    // Takes the lock of folder (which ends in '/'), without waiting, and
    // writes this process's id into the lock file.
    Result Take(const std::string& folder);
    void Release();

    // After Held: the process holding the lock (0 when it ended meanwhile).
    pid_t HolderPid() const { return m_holder; }
    // After Failed: the errno of the failure.
    int Error() const { return m_error; }

private:
    int m_fd = -1;
    pid_t m_holder = 0;
    int m_error = 0;
};

} // namespace platform
