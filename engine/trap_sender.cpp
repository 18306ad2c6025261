#include "engine/trap_sender.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include "engine/snmp_trap.h"
#include "engine/event_log.h"
#include "platform/clock.h"

namespace {

using Clock = platform::MonotonicClock;

// What is known of one manager's name.
struct NameEntry {
    std::string address;            // last address found; empty when none yet
    Clock::time_point expires{};    // address reused until then
    Clock::time_point retryAt{};    // after a failed look-up: not tried again before then
    bool reported = false;          // its failure has been said
};

enum class Lookup { Found, NotFound, Abandoned };

constexpr std::size_t kMaxNames = 8; // the names of the last settings, not a history

} // namespace

std::string TrapManagerText(const TrapManager& manager)
{
    return manager.host + ":" + std::to_string(manager.port);
}

struct CTrapSender::State {
    // Copied at start: the thread uses nothing of the sender object.
    Reporter report;
    Resolver resolve;

    std::mutex mutex; // everything below
    std::condition_variable work;    // to the thread: a trap or a stop
    std::condition_variable changed; // to Stop: the thread ended or entered the resolver
    std::deque<TrapMessage> queue;
    uint64_t dropped = 0;
    uint64_t droppedWhileFull = 0; // since the queue was last found full
    bool full = false;             // traps are dropped until the queue has room
    bool stopping = false;   // send what is queued, then end
    bool abandoned = false;  // end at once, send nothing more
    bool inResolver = false;
    bool exited = false;
    std::map<std::string, NameEntry> names;
    std::thread thread;
    // Of the sender thread alone: the last trap could not be sent (said
    // once until one goes again).
    bool sendFailing = false;

    Lookup Address(const std::string& host, std::string& address);
    bool SendOne(const TrapMessage& trap);
};

// The address of host (looked up when its last one has expired). The
// resolver runs without the lock, marked so that Stop need not wait for it.
Lookup CTrapSender::State::Address(const std::string& host, std::string& address)
{
    if (IsIpv4Address(host)) {
        address = host;
        return Lookup::Found;
    }
    std::unique_lock lock(mutex);
    if (names.size() >= kMaxNames && !names.count(host))
        names.clear();
    NameEntry& entry = names[host];
    const Clock::time_point now = Clock::now();
    if ((!entry.address.empty() && now < entry.expires) || now < entry.retryAt) {
        // Within a failure's pause a name that was found before keeps its address.
        address = entry.address;
        return address.empty() ? Lookup::NotFound : Lookup::Found;
    }
    if (abandoned)
        return Lookup::Abandoned;
    inResolver = true;
    changed.notify_all();
    lock.unlock();
    std::string found;
    const bool ok = resolve(host, found);
    lock.lock();
    inResolver = false;
    if (abandoned)
        return Lookup::Abandoned; // the sender object may be gone: touch nothing else
    const Clock::time_point after = Clock::now();
    bool say = false;
    if (ok) {
        entry.address = found;
        entry.expires = after + CTrapSender::kAddressLifetime;
        entry.retryAt = {};
        entry.reported = false;
    } else {
        entry.retryAt = after + CTrapSender::kRetryAfterFailure;
        say = entry.address.empty() && !entry.reported;
        entry.reported = entry.reported || say;
    }
    address = entry.address;
    lock.unlock();
    if (say)
        report("SNMP_TRAP\tTrap manager '" + host +
                 "' cannot be found (its name does not resolve): no trap goes there until it does.");
    return address.empty() ? Lookup::NotFound : Lookup::Found;
}

// false when the sender was abandoned during a look-up.
bool CTrapSender::State::SendOne(const TrapMessage& trap)
{
    const TrapManager& m = trap.manager;
    if (m.host.empty())
        return true;
    std::string address;
    const Lookup found = Address(m.host, address);
    if (found == Lookup::Abandoned)
        return false;
    if (found == Lookup::NotFound)
        return true;
    const int status = SendSnmpTrap(address, m.port, trap.community, trap.notifyOid, kTrapOidText, trap.text);
    const bool say = status != kTrapOk && !sendFailing;
    sendFailing = status != kTrapOk;
    if (say)
        report("SNMP_TRAP\tA trap to manager '" + TrapManagerText(m) + "' cannot be sent (status " +
               std::to_string(status) + "): traps to it are lost until one goes again.");
    return true;
}

void CTrapSender::Run(const std::shared_ptr<State>& state)
{
    State& s = *state;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.work.wait(lock, [&] { return !s.queue.empty() || s.stopping || s.abandoned; });
        if (s.abandoned || s.queue.empty())
            break;
        const TrapMessage trap = std::move(s.queue.front());
        s.queue.pop_front();
        uint64_t droppedWhileFull = 0;
        if (s.full && s.queue.size() <= kQueueLimit / 2) {
            s.full = false;
            droppedWhileFull = s.droppedWhileFull;
            s.droppedWhileFull = 0;
        }
        lock.unlock();
        if (droppedWhileFull > 0)
            s.report("SNMP_TRAP\tThe trap queue for manager '" + TrapManagerText(trap.manager) +
                     "' has room again: " + std::to_string(droppedWhileFull) +
                     " trap(s) to it were dropped while it was full.");
        const bool go = s.SendOne(trap);
        lock.lock();
        if (!go)
            break;
    }
    s.exited = true;
    s.changed.notify_all();
}

CTrapSender::CTrapSender(Reporter report) : m_report(std::move(report)), m_resolver(ResolveIpv4Address)
{
}

CTrapSender::~CTrapSender()
{
    (void)Stop();
}

void CTrapSender::SetResolver(Resolver resolver)
{
    std::lock_guard lock(m_lock);
    m_resolver = std::move(resolver);
}

CTrapSender::Posted CTrapSender::Post(TrapMessage trap)
{
    std::lock_guard lock(m_lock);
    if (m_state) {
        std::lock_guard stateLock(m_state->mutex);
        if (!m_state->abandoned && !m_state->exited) {
            if (m_state->queue.size() >= kQueueLimit) {
                ++m_state->dropped;
                ++m_state->droppedWhileFull;
                const bool first = !m_state->full;
                m_state->full = true;
                return first ? Posted::FirstDropped : Posted::Dropped;
            }
            m_state->queue.push_back(std::move(trap));
            m_state->work.notify_one();
            return Posted::Queued;
        }
    }
    // The first trap, or one after a stop: a new thread. One being stopped
    // is left to its Stop.
    auto state = std::make_shared<State>();
    state->report = m_report;
    state->resolve = m_resolver;
    state->queue.push_back(std::move(trap));
    state->thread = std::thread([state] { Run(state); });
    m_state = std::move(state);
    return Posted::Queued;
}

uint64_t CTrapSender::Dropped() const
{
    std::lock_guard lock(m_lock);
    uint64_t n = m_droppedBefore;
    if (m_state) {
        std::lock_guard stateLock(m_state->mutex);
        n += m_state->dropped;
    }
    return n;
}

std::size_t CTrapSender::Stop(std::chrono::milliseconds bound)
{
    std::shared_ptr<State> state;
    {
        std::lock_guard lock(m_lock);
        state = m_state;
    }
    if (!state)
        return 0;
    std::size_t left = 0;
    bool exited = false;
    {
        std::unique_lock lock(state->mutex);
        state->stopping = true;
        state->work.notify_one();
        if (!state->changed.wait_for(lock, bound, [&] { return state->exited; })) {
            left = state->queue.size();
            state->queue.clear();
            state->abandoned = true;
            state->work.notify_one();
            // Out of the resolver the thread ends at once; in it, it is not
            // waited for, and the trap it holds is lost with the queue.
            state->changed.wait(lock, [&] { return state->exited || state->inResolver; });
            if (!state->exited)
                ++left;
        }
        exited = state->exited;
    }
    if (exited)
        state->thread.join();
    else
        state->thread.detach();
    std::lock_guard lock(m_lock);
    {
        std::lock_guard stateLock(state->mutex);
        m_droppedBefore += state->dropped;
        state->dropped = 0;
    }
    if (m_state == state)
        m_state.reset();
    return left;
}
