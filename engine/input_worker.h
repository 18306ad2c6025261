#pragma once
// The worker thread of an input part, the same for every input type: start,
// stop request (a flag and a wake-up descriptor its waits watch), a stop that
// waits a bounded time, and the join. Start waits a little for a worker asked
// to stop, and refuses with an error line if it has not ended by then.
// Concurrency: PrepareStart, LaunchWorker, Stop and the destructor on the GUI
// thread; RequestStop and IsRunning from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "engine/input.h"
#include "platform/manual_event.h"
#include "platform/wake_fd.h"

class CInputWorker : public CInputPart {
public:
    static constexpr uint32_t kStopWaitMs = 50000;
    // How long a start waits for a worker already asked to stop.
    static constexpr uint32_t kStartWaitMs = 2000;

    ~CInputWorker() override;
    CInputWorker(const CInputWorker&) = delete;
    CInputWorker& operator=(const CInputWorker&) = delete;

    // Asks the worker to stop and waits at most the stop wait for it. 0.
    int Stop() override;
    // Asks the worker to stop without waiting. 0.
    int RequestStop() override;
    int IsRunning() override { return m_running.load(); }
    // Wakes the worker's idle waits (IdleWakeFd) so it reads the pair again.
    void PairChanged() override;
    // The descriptor the worker's idle waits watch: signalled by a stop
    // request and by a changed pair (any thread).
    int IdleWakeFd() const { return m_idleWake.fd(); }
    // Worker thread, before it works out its next idle wait: takes the wake
    // of a pair change, so the wait that follows sleeps again.
    void TakePairChange();

protected:
    // stopWaitMs: how long Stop waits for the worker (tests shorten it).
    explicit CInputWorker(CInput& input, uint32_t stopWaitMs = kStopWaitMs);

    // Before a part starts its worker: kMayLaunch when none runs (an ended
    // one is joined); else what the part's Start reports: 0 when a worker
    // runs already, -1 when one asked to stop has not ended yet (error line).
    static constexpr int kMayLaunch = 1;
    int PrepareStart();
    // Starts body on a new worker thread with the stop request cleared.
    void LaunchWorker(std::function<void()> body);
    // The worker's last step: signals a Stop that waits for it, then reads as ended.
    void WorkerEnded();
    // Stop without the post of the part: true when a worker was running.
    bool StopWorker();
    // Stops the worker and waits as long as it takes. The destructor of
    // every part calls it first, so no worker outlives the members it uses.
    void EndWorker();
    bool StopRequested() const { return m_stop.load() != 0; }
    // Called with every stop request, before the wake-up, for the part's own run state.
    virtual void OnStopRequested() {}

    CInput& m_input;
    platform::WakeFd m_stopWake; // stop requests; cleared only by a start
    platform::WakeFd m_idleWake; // stop requests and pair changes

private:
    void SignalStop();
    // A thread that is still busy is never freed under it; it is joined later.
    void JoinEndedThread();

    const uint32_t m_stopWaitMs;
    std::atomic<int> m_stop{0};
    std::atomic<int> m_running{0};
    std::atomic<bool> m_pairChanged{false}; // set after m_idleWake is signalled
    platform::ManualEvent m_ended{true}; // set by the worker's last step; what Stop and a start wait for
    std::thread m_thread;
};
