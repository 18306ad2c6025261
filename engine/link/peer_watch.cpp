/*
 * Decides whether the peer of a TCP connection is gone by reading the kernel's per-connection TCP
 * state. Begin takes the descriptor and the keepalive span. Written arms a look a quarter span
 * later. The owner's loop waits NextLookMs, and once LookDue it calls Look, which runs Judge on
 * the current state and either re-arms itself, stops, or ends the watch.
 */
#include "engine/link/peer_watch.h"

#include <algorithm>

CPeerWatch::Verdict CPeerWatch::Judge(const platform::TcpPeerState& state)
{
    // Nothing queued and nothing unacknowledged means the keepalive is covering the peer.
    if (state.queuedBytes == 0 && state.unacknowledged == 0)
        return Verdict::Idle;
    // With 3 bytes unacknowledged, a 20000 ms silence and a 15000 ms span, the verdict is Gone. At
    // 10000 ms of silence it is Waiting. Two or more probes count as unanswered even when
    // everything is acknowledged.
    const bool unanswered = state.unacknowledged > 0 || state.probes >= 2;
    const bool silent = state.keepAliveSpanMs > 0 && state.heardMsAgo >= static_cast<uint32_t>(state.keepAliveSpanMs);
    return unanswered && silent ? Verdict::Gone : Verdict::Waiting;
}

int CPeerWatch::LookIntervalMs(int spanMs)
{
    // A 15000 ms span gives a look every 3750 ms; a 2000 ms span gives the 1000 ms floor.
    return std::max(1000, spanMs / 4);
}

void CPeerWatch::Begin(int fd)
{
    m_fd = fd;
    m_looking = false;
    platform::TcpPeerState state;
    const int known = platform::Sockets().PeerState(fd, state) ? state.keepAliveSpanMs : 0;
    const platform::KeepAliveTimes& t = platform::kKeepAlive;
    // When the socket does not report a span, the fallback is idle time plus interval times count.
    // For example, 10 s + 5 s × 3 = 25000 ms.
    m_spanMs = known > 0 ? known : (t.idleS + t.intervalS * t.count) * 1000;
}

void CPeerWatch::Written()
{
    if (m_fd < 0 || m_looking)
        return;
    m_looking = true;
    m_lookAt = platform::Deadline::In(LookIntervalMs(m_spanMs));
}

int CPeerWatch::NextLookMs() const
{
    return m_looking ? m_lookAt.LeftMs() : -1;
}

void CPeerWatch::End()
{
    m_fd = -1;
    m_looking = false;
}

CPeerWatch::Verdict CPeerWatch::Look()
{
    platform::TcpPeerState state;
    if (m_fd < 0 || !platform::Sockets().PeerState(m_fd, state)) {
        m_looking = false; // the system cannot tell: the keepalive and the input time-out remain
        return Verdict::Idle;
    }
    const Verdict verdict = Judge(state);
    // Only Waiting re-arms the next look; after Idle, the next Written starts looking again.
    m_looking = verdict == Verdict::Waiting;
    if (m_looking)
        m_lookAt = platform::Deadline::In(LookIntervalMs(m_spanMs));
    if (verdict == Verdict::Gone)
        End();
    return verdict;
}
