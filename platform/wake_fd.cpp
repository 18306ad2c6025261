/*
 * Wraps a non-blocking eventfd as a wake-up signal and offers poll-based waits that watch one
 * descriptor, or up to 32, beside such a wake descriptor. WaitReadable, WaitWritable and
 * WaitReadableOrWritable share WaitFor, WaitAnyReadable hands over to WaitAnyReady, and
 * WaitReadableUntil uses ppoll against a Deadline for nanosecond precision. The millisecond waits
 * restart poll after EINTR with the time left, measured on TickMs, so a signal neither lengthens
 * nor resets the total timeout.
 */
#include "platform/wake_fd.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "platform/tick.h"

namespace platform {

WakeFd::WakeFd() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_fd < 0)
        throw std::runtime_error("eventfd failed");
}

WakeFd::~WakeFd()
{
    ::close(m_fd);
}

void WakeFd::Signal()
{
    // Writing 1 adds to the eventfd counter: several Signals before a Clear only raise the count,
    // and a poll sees the descriptor readable either way.
    uint64_t one = 1;
    ssize_t r = ::write(m_fd, &one, sizeof one);
    (void)r; // a full counter is still signalled
}

void WakeFd::Clear()
{
    // One read takes the whole count (no EFD_SEMAPHORE).
    uint64_t value;
    ssize_t r = ::read(m_fd, &value, sizeof value);
    (void)r; // nothing pending: EAGAIN
}

namespace {

// A negative wake drops the second entry, so only fd is polled. remaining starts at timeoutMs, and
// a timeoutMs of -1 stays -1 across restarts, which waits indefinitely.
Status WaitFor(int fd, short events, int wake, int timeoutMs, short* revents = nullptr)
{
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    const nfds_t count = wake >= 0 ? 2 : 1;
    const uint32_t start = TickMs();
    int remaining = timeoutMs;
    for (;;) {
        int r = ::poll(fds, count, remaining);
        if (r > 0) {
            // The wake check comes first: when both fd and wake are ready, the result is Stopped,
            // not Ok.
            if (count == 2 && (fds[1].revents & POLLIN))
                return Status::Stopped;
            if (fds[0].revents & POLLNVAL)
                return Status::Failed;
            if (revents)
                *revents = fds[0].revents;
            return Status::Ok; // readable, writable, hung up or in error: the call tells
        }
        if (r == 0)
            return Status::TimedOut;
        if (errno != EINTR)
            return Status::Failed;
        // Example: timeoutMs 500, interrupted after 320 ms: spent is 320 and remaining becomes
        // 180. The uint32_t difference stays right when the tick wraps between start and now.
        if (timeoutMs >= 0) {
            uint32_t spent = TickDiff(TickMs(), start);
            if (spent >= static_cast<uint32_t>(timeoutMs))
                return Status::TimedOut;
            remaining = timeoutMs - static_cast<int>(spent);
        }
    }
}

} // namespace

Status WaitAnyReadable(std::span<const int> fds, int wake, int timeoutMs, uint32_t& ready)
{
    uint32_t writable = 0;
    return WaitAnyReady(fds, 0, wake, timeoutMs, ready, writable);
}

Status WaitAnyReady(std::span<const int> fds, uint32_t watchWritable, int wake, int timeoutMs, uint32_t& readable,
                    uint32_t& writable)
{
    // Bit i of the masks stands for fds[i], so 32 descriptors fill a uint32_t. One extra slot
    // holds wake.
    constexpr std::size_t kMost = 32;
    readable = 0;
    writable = 0;
    if (fds.size() > kMost)
        return Status::Failed;
    std::array<pollfd, kMost + 1> polled{};
    for (std::size_t i = 0; i < fds.size(); ++i) {
        const bool write = (watchWritable & (uint32_t{1} << i)) != 0;
        polled[i] = {fds[i], static_cast<short>(write ? POLLIN | POLLOUT : POLLIN), 0}; // poll() passes over negative descriptors
    }
    // The wake entry goes right after the last descriptor. A negative wake is ignored by poll, as
    // negative entries of fds are.
    polled[fds.size()] = {wake, POLLIN, 0};
    const nfds_t count = static_cast<nfds_t>(fds.size()) + 1;
    const uint32_t start = TickMs();
    int remaining = timeoutMs;
    for (;;) {
        const int r = ::poll(polled.data(), count, remaining);
        if (r > 0)
            break;
        if (r == 0)
            return Status::TimedOut;
        if (errno != EINTR)
            return Status::Failed;
        if (timeoutMs >= 0) {
            const uint32_t spent = TickDiff(TickMs(), start);
            if (spent >= static_cast<uint32_t>(timeoutMs))
                return Status::TimedOut;
            remaining = timeoutMs - static_cast<int>(spent);
        }
    }
    // POLLNVAL on any entry fails the whole wait, even when others are ready. Hang-up and error
    // count as readable so that the caller's next read reports them.
    for (std::size_t i = 0; i < fds.size(); ++i) {
        const short revents = polled[i].revents;
        if (revents & POLLNVAL)
            return Status::Failed;
        if (revents & (POLLIN | POLLHUP | POLLERR))
            readable |= uint32_t{1} << i;
        if (revents & (POLLOUT | POLLERR))
            writable |= uint32_t{1} << i;
    }
    // A Stopped result still leaves readable and writable filled from this poll.
    return polled[fds.size()].revents & POLLIN ? Status::Stopped : Status::Ok;
}

Status WaitReadable(int fd, int wake, int timeoutMs)
{
    return WaitFor(fd, POLLIN, wake, timeoutMs);
}

Status WaitReadableUntil(int fd, const Deadline& deadline)
{
    pollfd polled{fd, POLLIN, 0};
    for (;;) {
        const std::chrono::nanoseconds left = deadline.Left();
        if (left.count() == 0)
            return Status::TimedOut;
        // Left is split into seconds and nanoseconds for ppoll, e.g. 1.5 s gives {1, 500000000}.
        // After EINTR or a zero return the loop reads Left again, so the deadline, not a fixed
        // timeout, ends the wait.
        const timespec timeout{static_cast<time_t>(left.count() / 1000000000),
                               static_cast<long>(left.count() % 1000000000)};
        const int r = ::ppoll(&polled, 1, &timeout, nullptr);
        if (r > 0)
            return polled.revents & POLLNVAL ? Status::Failed : Status::Ok;
        if (r < 0 && errno != EINTR)
            return Status::Failed;
    }
}

Status WaitWritable(int fd, int wake, int timeoutMs)
{
    return WaitFor(fd, POLLOUT, wake, timeoutMs);
}

Status WaitReadableOrWritable(int fd, bool watchWritable, int wake, int timeoutMs, Readiness& ready)
{
    ready = {};
    short revents = 0;
    // ready was cleared first, so it stays all false unless the wait ends Ok.
    const Status status = WaitFor(fd, watchWritable ? POLLIN | POLLOUT : POLLIN, wake, timeoutMs, &revents);
    if (status == Status::Ok) {
        ready.readable = (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        // writable stays false when writability was not asked for, even if POLLERR is set.
        ready.writable = watchWritable && (revents & (POLLOUT | POLLERR)) != 0;
    }
    return status;
}

} // namespace platform
