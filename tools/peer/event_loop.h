#pragma once
// The one-thread epoll loop the simulated device servers run on: a stop
// descriptor, an optional control stream of text lines, and answers or frames
// due later on a timer queue behind one timerfd. Idle, the thread sleeps in
// epoll_wait until a descriptor is ready or the next deadline comes.
// Not for concurrent use: the thread inside Run owns it.
#include <sys/epoll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "tools/peer/net.h"
#include "tools/peer/outbox.h"

namespace peer {

// Tags with a kind in the top byte and a value (an index, a stream id) below.
constexpr uint64_t TagKind(uint64_t kind) { return kind << 56; }
constexpr uint64_t kTagKindMask = 0xFFull << 56;

class EventLoop {
public:
    struct Handlers {
        std::function<void(uint64_t tag, uint32_t events)> event;
        std::function<void(const std::string& line)> control; // one whole line, without newline
        std::function<void()> idle;                           // before every wait
    };

    // false with error when epoll or the timer cannot be had.
    bool Open(std::string& error);
    // Tags of kinds 1..0xEF are the caller's.
    void Watch(int fd, uint64_t tag, uint32_t events);
    void Rewatch(int fd, uint64_t tag, uint32_t events);
    void Forget(int fd);
    // Writes bytes through out, watching fd (as tag) for writability while
    // bytes wait. false once fd failed.
    bool Send(Outbox& out, int fd, uint64_t tag, const Bytes& bytes);
    // On writability: writes what waits, back to reading only once all is out.
    // false once fd failed.
    bool Drain(Outbox& out, int fd, uint64_t tag);
    // due runs delayMs ms from now; equal deadlines keep their order.
    void After(int delayMs, std::function<void()> due);
    // Serves until stopFd becomes readable (the caller drains it), taking
    // control lines from controlFd (-1: none) until it ends. 0, or -1 with
    // error when epoll fails.
    int Run(int stopFd, int controlFd, const Handlers& handlers, std::string& error);

private:
    struct Timer {
        int64_t dueUs;
        uint64_t order;
        std::function<void()> due;
        bool operator>(const Timer& other) const
        {
            return dueUs != other.dueUs ? dueUs > other.dueUs : order > other.order;
        }
    };
    void RunDueTimers();
    void ArmTimer();

    Fd m_epoll;
    Fd m_timerFd;
    int64_t m_armedUs = -1;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> m_timers;
    uint64_t m_timerOrder = 0;
    std::string m_controlBuffer;
};

// Stops watching stream id and takes it out of streams (a map of ids to
// unique pointers): the caller's to record before it closes; empty when the
// stream is gone already.
template <typename Streams>
typename Streams::mapped_type TakeStream(Streams& streams, EventLoop& loop, uint64_t id)
{
    auto it = streams.find(id);
    if (it == streams.end())
        return nullptr;
    typename Streams::mapped_type stream = std::move(it->second);
    streams.erase(it);
    loop.Forget(stream->fd.get());
    return stream;
}

// A stream's readiness: the write side first, then the read side unless the
// write closed it. Streams maps ids to pointers; a stream closed earlier in
// the same batch is passed over.
template <typename Streams, typename Writable, typename Readable>
void OnStreamEvent(Streams& streams, uint64_t id, uint32_t events, Writable onWritable, Readable onReadable)
{
    auto it = streams.find(id);
    if (it == streams.end())
        return;
    auto& stream = *it->second;
    if (events & EPOLLOUT)
        onWritable(stream);
    if (streams.count(id) && (events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
        onReadable(stream);
}

} // namespace peer
