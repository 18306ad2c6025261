// The application folder's lock between processes: the holder is named, the
// lock goes with its process however that ends, and a folder without the
// lock file's place fails with the reason.
#include <cerrno>
#include <csignal>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/app_folder_lock.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::AppFolderLock;

// A child process that takes the lock of folder, tells the parent by one
// byte on a pipe, and waits until it is killed; -1 (the child ended) when
// it could not take it.
pid_t ChildHolding(const std::string& folder)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        AppFolderLock lock;
        const char byte = lock.Take(folder) == AppFolderLock::Result::Taken ? '1' : '0';
        (void)!::write(ready[1], &byte, 1);
        if (byte != '1')
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool taken = pid > 0 && ::read(ready[0], &byte, 1) == 1 && byte == '1';
    ::close(ready[0]);
    if (pid > 0 && !taken)
        ::waitpid(pid, nullptr, 0);
    return taken ? pid : -1;
}

void Kill(pid_t pid, int signal)
{
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

std::string Folder(const TempDir& dir)
{
    return dir.path().string() + "/";
}

TEST(AppFolderLock, AHeldLockNamesItsHolderUntilTheHolderEnds)
{
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        const pid_t holder = ChildHolding(Folder(dir));
        ASSERT_GT(holder, 0);
        EXPECT_EQ(dir.Read(AppFolderLock::kFileName), std::to_string(holder) + "\n");
        AppFolderLock lock;
        EXPECT_EQ(lock.Take(Folder(dir)), AppFolderLock::Result::Held);
        EXPECT_EQ(lock.HolderPid(), holder);
        // The refused start left the holder's file as it was.
        EXPECT_EQ(dir.Read(AppFolderLock::kFileName), std::to_string(holder) + "\n");

        // The file stays behind; its lock does not.
        Kill(holder, signal);
        EXPECT_EQ(lock.Take(Folder(dir)), AppFolderLock::Result::Taken);
        const pid_t next = ChildHolding(Folder(dir));
        EXPECT_EQ(next, -1); // held by this process now
        if (next > 0)
            Kill(next, SIGKILL);
        lock.Release();
        // (Read only now: a process that closes the lock file drops its lock.)
        EXPECT_EQ(dir.Read(AppFolderLock::kFileName), std::to_string(::getpid()) + "\n");
        const pid_t after = ChildHolding(Folder(dir));
        ASSERT_GT(after, 0);
        Kill(after, SIGKILL);
    }
}

TEST(AppFolderLock, AFolderWithoutRoomForTheFileFails)
{
    TempDir dir;
    AppFolderLock lock;
    EXPECT_EQ(lock.Take(Folder(dir) + "missing/"), AppFolderLock::Result::Failed);
    EXPECT_EQ(lock.Error(), ENOENT);
}

} // namespace
