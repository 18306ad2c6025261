#pragma once
// Whether the peer of a studio's connection is still there. A studio that
// sends but does not read keeps its receive window shut: that costs it its
// answers, not its connection. A studio whose computer is gone answers
// nothing at all. The keepalive finds such a peer while the connection is
// idle; it does not probe while data waits for the peer (sent and not yet
// acknowledged, or held by its shut window), and the system would retransmit
// and probe for a quarter of an hour. The watch ends it instead: gone is a
// peer that has sent nothing, not even an acknowledgement, for the keepalive's
// span while data of ours waits on its answer.
//
// Owner's thread only; the system calls go through platform/socket_ops.h.
#include "platform/socket_ops.h"
#include "platform/tick.h"

class CPeerWatch {
public:
    enum class Verdict {
        Idle,    // nothing of ours waits for the peer: the keepalive watches it
        Waiting, // data waits for it and it has been heard of lately: look again
        Gone     // data waits for it and it has answered nothing for the span
    };
    // The pure rule over what the system knows. A live peer with its window
    // shut answers every window probe, so at most the one just sent is
    // unanswered; a peer that is gone leaves them all unanswered.
    static Verdict Judge(const platform::TcpPeerState& state);
    // How often a waiting peer is looked at: a quarter of the span, at least a second.
    static int LookIntervalMs(int spanMs);

    // A new connection on fd: nothing to look at yet; the span as the socket has it.
    void Begin(int fd);
    // The connection has ended: no more looks.
    void End();
    // Bytes went out to the peer: a look becomes due a look interval later,
    // unless one is due already.
    void Written();
    bool Looking() const { return m_looking; }
    bool LookDue() const { return m_looking && m_lookAt.Passed(); }
    // Milliseconds until the next look (-1: none due).
    int NextLookMs() const;
    // Looks at the peer (when LookDue): Gone, or Idle or Waiting (the next
    // look is then due).
    Verdict Look();
    // The keepalive's span of the connection (milliseconds).
    int SpanMs() const { return m_spanMs; }

private:
    int m_fd = -1;
    int m_spanMs = 0;
    bool m_looking = false;
    platform::Deadline m_lookAt;
};
