#pragma once
// The thread that sends the event log's traps to one manager, so that a slow
// name look-up or a slow manager never holds up the thread that reports an
// event, nor the traps of the other manager (each has a sender of its own).
// Traps wait in a bounded queue and leave in the order they were posted. A
// manager's name is looked up on this thread and its address reused for a
// while; a name that does not resolve is reported once, not per trap, and
// so is a manager that traps cannot be sent to, until one goes again. A full
// queue drops traps: the posting side says when that begins (Post), this
// thread says how many were dropped once the queue has room again (at half
// its limit, so that a queue at its edge says it once, not per trap).
//
// Post, Dropped and Stop may be called from any thread; the report function
// runs on the sender thread, so Stop must not be called while holding a lock
// that the report function takes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct TrapManager {
    std::string host; // IPv4 address or name; empty: no manager
    int port = 162;
};

struct TrapMessage {
    std::string text;
    std::string notifyOid;
    TrapManager manager;
    std::string community; // as it was when the event happened
};

// "host:port", as the trap lines name a manager.
std::string TrapManagerText(const TrapManager& manager);

class CTrapSender {
public:
    static constexpr std::size_t kQueueLimit = 256;
    // How long a looked-up address is reused, and how long after a failed
    // look-up the name is tried again.
    static constexpr std::chrono::seconds kAddressLifetime{60};
    static constexpr std::chrono::seconds kRetryAfterFailure{10};

    // Looks a manager's name up as an IPv4 address text; false when it does not resolve.
    using Resolver = std::function<bool(const std::string& host, std::string& numeric)>;
    // Writes one line for the operator.
    using Reporter = std::function<void(const std::string& line)>;

    explicit CTrapSender(Reporter report);
    ~CTrapSender(); // Stop
    CTrapSender(const CTrapSender&) = delete;
    CTrapSender& operator=(const CTrapSender&) = delete;

    enum class Posted {
        Queued,
        Dropped,      // the queue is full: dropped and counted
        FirstDropped, // the same, and the first since the queue last had room
    };
    // Queues one trap (the thread starts with the first).
    Posted Post(TrapMessage trap);
    // Traps dropped because the queue was full, since construction.
    uint64_t Dropped() const;

    // Sends what is queued for at most bound, then drops the rest and returns
    // how many were not sent. Never waits on a look-up beyond bound: a thread
    // that sits in the resolver then is left to end on its own and sends
    // nothing more (its trap counts as not sent). A later Post starts a new
    // thread.
    std::size_t Stop(std::chrono::milliseconds bound = std::chrono::milliseconds(1000));

    // Replaces the resolver of the threads started from now on (tests).
    void SetResolver(Resolver resolver);

private:
    struct State;
    static void Run(const std::shared_ptr<State>& state);

    mutable std::mutex m_lock; // the members below
    Reporter m_report;
    Resolver m_resolver;
    std::shared_ptr<State> m_state; // of the running thread; none before the first Post
    uint64_t m_droppedBefore = 0;   // by threads already stopped
};
