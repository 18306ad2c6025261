#include "engine/input_worker.h"

#include <algorithm>
#include <utility>

CInputWorker::CInputWorker(CInput& input, uint32_t stopWaitMs) : m_input(input), m_stopWaitMs(stopWaitMs) {}

CInputWorker::~CInputWorker()
{
    // The part has ended its worker already; this only guards against a
    // thread left joinable.
    EndWorker();
}

int CInputWorker::PrepareStart()
{
    if (m_running.load()) {
        if (!StopRequested())
            return 0;
        // Asked to stop (a Stop all, or a stop that timed out): a worker
        // normally ends within milliseconds, so a start right after it
        // waits that long rather than failing; one still busy after that
        // must end before a new one starts.
        m_ended.Wait(std::min(m_stopWaitMs, kStartWaitMs));
        if (m_running.load()) {
            m_input.LogError(nullptr, 0, "Cannot start: the input is still stopping.", 0);
            return -1;
        }
    }
    JoinEndedThread();
    return kMayLaunch;
}

void CInputWorker::LaunchWorker(std::function<void()> body)
{
    m_stop = 0;
    m_stopWake.Clear();
    m_idleWake.Clear();
    m_pairChanged = false;
    m_ended.Reset();
    m_running = 1;
    m_thread = std::thread(std::move(body));
}

void CInputWorker::WorkerEnded()
{
    m_running = 0;
    m_ended.Set();
}

int CInputWorker::Stop()
{
    StopWorker();
    return 0;
}

bool CInputWorker::StopWorker()
{
    const bool wasRunning = m_running.load() != 0;
    if (wasRunning) {
        SignalStop();
        // A stop that times out leaves the stop flag set: the worker still
        // ends when it can, and a start waits for that.
        if (m_ended.Wait(m_stopWaitMs)) {
            // The worker signals just before it ends: wait for it, so the
            // input reads as stopped once Stop returns.
            if (m_thread.joinable())
                m_thread.join();
            m_stop = 0;
        }
    }
    JoinEndedThread();
    return wasRunning;
}

int CInputWorker::RequestStop()
{
    if (m_running.load())
        SignalStop();
    return 0;
}

void CInputWorker::EndWorker()
{
    if (m_thread.joinable()) {
        SignalStop();
        m_thread.join();
    }
}

void CInputWorker::SignalStop()
{
    m_stop = 1;
    OnStopRequested();
    m_stopWake.Signal();
    m_idleWake.Signal();
}

void CInputWorker::PairChanged()
{
    // Signalled before the flag is set: a worker that sees the flag takes
    // the signal with it and reads the pair afterwards.
    m_idleWake.Signal();
    m_pairChanged = true;
}

void CInputWorker::TakePairChange()
{
    if (!m_pairChanged.exchange(false))
        return;
    m_idleWake.Clear();
    // A stop requested meanwhile keeps the wake signalled.
    if (StopRequested())
        m_idleWake.Signal();
}

void CInputWorker::JoinEndedThread()
{
    if (m_thread.joinable() && !m_running.load())
        m_thread.join();
}
