/*
 * Implements the loop around one epoll descriptor and one timerfd. Timers sit in a min-heap
 * ordered by deadline and then by insertion number. Before each wait, ArmTimer sets the timerfd to
 * the earliest deadline as an absolute monotonic time. After each batch of events, RunDueTimers
 * runs every callback that has come due. Reserved tags mark the stop descriptor, the timer and the
 * control stream; all other tags go to the event handler.
 */
#include "tools/peer/event_loop.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tools/peer/record.h"

namespace peer {

namespace {
constexpr uint64_t kTagStop = TagKind(0xF0);
constexpr uint64_t kTagTimer = TagKind(0xF1);
constexpr uint64_t kTagControl = TagKind(0xF2);
} // namespace

bool EventLoop::Open(std::string& error)
{
    m_epoll = Fd(epoll_create1(EPOLL_CLOEXEC));
    m_timerFd = Fd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!m_epoll || !m_timerFd) {
        error = std::string("epoll/timerfd: ") + std::strerror(errno);
        return false;
    }
    Watch(m_timerFd.get(), kTagTimer, EPOLLIN);
    return true;
}

void EventLoop::Watch(int fd, uint64_t tag, uint32_t events)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &ev);
}

void EventLoop::Rewatch(int fd, uint64_t tag, uint32_t events)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    epoll_ctl(m_epoll.get(), EPOLL_CTL_MOD, fd, &ev);
}

void EventLoop::Forget(int fd)
{
    epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
}

bool EventLoop::Send(Outbox& out, int fd, uint64_t tag, const Bytes& bytes)
{
    switch (out.Write(fd, bytes)) {
    case Outbox::Result::Failed: return false;
    // Blocked means bytes wait in out, so writability is watched too until Drain empties it.
    case Outbox::Result::Blocked: Rewatch(fd, tag, EPOLLIN | EPOLLOUT); return true;
    default: return true;
    }
}

bool EventLoop::Drain(Outbox& out, int fd, uint64_t tag)
{
    switch (out.Flush(fd)) {
    case Outbox::Result::Failed: return false;
    // Once everything is written, EPOLLOUT is dropped so the loop stops waking on every writable
    // moment.
    case Outbox::Result::Written: Rewatch(fd, tag, EPOLLIN); return true;
    default: return true;
    }
}

void EventLoop::After(int delayMs, std::function<void()> due)
{
    // Deadlines are in monotonic microseconds: 250 ms after 1 000 000 µs gives 1 250 000. The
    // order number keeps equal deadlines first in, first out.
    m_timers.push(Timer{MonotonicUs() + int64_t{delayMs} * 1000, m_timerOrder++, std::move(due)});
}

void EventLoop::RunDueTimers()
{
    const int64_t now = MonotonicUs();
    while (!m_timers.empty() && m_timers.top().dueUs <= now) {
        // The callback is copied and popped before it runs, since it may call After and push onto
        // the heap.
        const std::function<void()> due = m_timers.top().due;
        m_timers.pop();
        due();
    }
}

void EventLoop::ArmTimer()
{
    // A deadline of 0 means no timers, and the all-zero itimerspec then disarms the timerfd. The
    // system call is skipped when this deadline is already armed.
    const int64_t due = m_timers.empty() ? 0 : m_timers.top().dueUs;
    if (due == m_armedUs)
        return;
    itimerspec spec{};
    if (due > 0) {
        // For example, 1 250 000 µs splits into 1 s and 250 000 000 ns.
        spec.it_value.tv_sec = due / 1000000;
        spec.it_value.tv_nsec = due % 1000000 * 1000;
    }
    timerfd_settime(m_timerFd.get(), TFD_TIMER_ABSTIME, &spec, nullptr);
    m_armedUs = due;
}

int EventLoop::Run(int stopFd, int controlFd, const Handlers& handlers, std::string& error)
{
    Watch(stopFd, kTagStop, EPOLLIN);
    bool controlOpen = controlFd >= 0;
    if (controlOpen)
        Watch(controlFd, kTagControl, EPOLLIN);
    auto leave = [&] {
        Forget(stopFd);
        if (controlOpen)
            Forget(controlFd);
    };
    std::vector<epoll_event> events(256);
    bool stop = false;
    while (!stop) {
        ArmTimer();
        if (handlers.idle)
            handlers.idle();
        // Waits with no timeout, because the timerfd is what wakes the loop for timers.
        const int n = epoll_wait(m_epoll.get(), events.data(), static_cast<int>(events.size()), -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = std::string("epoll_wait: ") + std::strerror(errno);
            leave();
            return -1;
        }
        for (int i = 0; i < n; ++i) {
            const uint64_t tag = events[i].data.u64;
            if (tag == kTagStop) {
                // Stop is only noted here, so the rest of the batch and any due timers still run
                // before leaving.
                stop = true;
            } else if (tag == kTagTimer) {
                uint64_t expirations;
                if (::read(m_timerFd.get(), &expirations, sizeof expirations) < 0) {
                    // EAGAIN after a re-arm
                }
                // Forces the next ArmTimer to set the timerfd again, even to the same deadline,
                // since this one has fired.
                m_armedUs = -1;
            } else if (tag == kTagControl) {
                // A control event left in the batch after the stream was forgotten is skipped.
                if (!controlOpen)
                    continue;
                std::vector<std::string> lines;
                // Lines read before end of stream or an error are still handled after the
                // descriptor is forgotten.
                if (!ReadLines(controlFd, m_controlBuffer, lines)) {
                    Forget(controlFd);
                    controlOpen = false;
                }
                for (const std::string& line : lines)
                    if (handlers.control)
                        handlers.control(line);
            } else if (handlers.event) {
                handlers.event(tag, events[i].events);
            }
        }
        RunDueTimers();
    }
    // Runs idle once more after the final batch, so work done in it (a sink flush, for one) is not
    // left pending.
    if (handlers.idle)
        handlers.idle();
    leave();
    return 0;
}

} // namespace peer
