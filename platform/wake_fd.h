#pragma once
// A wake-up descriptor (eventfd) that a thread blocked in poll() watches
// beside its socket or serial port, so a stop request or new work ends the
// wait at once instead of the thread polling on a short period.
// Signal/Clear/fd may be called from any thread.
#include <cstdint>
#include <span>

#include "platform/status.h"
#include "platform/tick.h"

namespace platform {

class WakeFd {
public:
    WakeFd();
    ~WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    int fd() const { return m_fd; }
    void Signal();
    // Consumes pending signals.
    void Clear();

private:
    int m_fd;
};

// Blocks until fd is readable (or hung up / in error): Ok; wake is
// signalled: Stopped; or timeoutMs passes (-1 waits for ever): TimedOut.
// Failed when poll fails or fd is not open. wake may be -1. EINTR restarts
// the wait with the remaining time.
Status WaitReadable(int fd, int wake, int timeoutMs);
// The same for writability.
Status WaitWritable(int fd, int wake, int timeoutMs);
// Blocks until fd is readable (Ok) or deadline has passed (TimedOut), to
// the nanosecond rather than the millisecond of the waits above: Failed
// when poll fails.
Status WaitReadableUntil(int fd, const Deadline& deadline);
// The same for up to 32 descriptors at once (negative entries are left out):
// Ok with bit i of ready set for every fds[i] that is readable (or hung up or
// in error); Stopped (ready may be set too), TimedOut or Failed.
Status WaitAnyReadable(std::span<const int> fds, int wake, int timeoutMs, uint32_t& ready);
// The same, with writability watched too for every fds[i] whose bit i is set
// in watchWritable: bit i of readable as above, of writable when fds[i] can
// take bytes (or is in error: the next write tells).
Status WaitAnyReady(std::span<const int> fds, uint32_t watchWritable, int wake, int timeoutMs, uint32_t& readable,
                    uint32_t& writable);

// What WaitReadableOrWritable found.
struct Readiness {
    bool readable = false; // also hung up or in error: the next read tells which
    bool writable = false; // also in error: the next write tells
};
// The same for readability or, with watchWritable, writability as well:
// Ok with ready set; Stopped, TimedOut or Failed as above.
Status WaitReadableOrWritable(int fd, bool watchWritable, int wake, int timeoutMs, Readiness& ready);

} // namespace platform
