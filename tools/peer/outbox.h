#pragma once
// What a non-blocking stream has not taken yet. Bounded, so that a peer that
// stops reading costs at most kMaxPending bytes: past that, bytes to send are
// dropped (the caller records them as such).
#include <cstddef>

#include "tools/peer/wire.h"

namespace peer {

class Outbox {
public:
    static constexpr std::size_t kMaxPending = 1 << 20;
    enum class Result {
        Written, // all out
        Queued,  // behind bytes already waiting for writability
        Blocked, // part waits: watch for writability from now on
        Failed,  // the descriptor is closed or broken
    };

    bool Empty() const { return m_pending.empty(); }
    // Whether count more bytes may wait (always while nothing waits).
    bool Fits(std::size_t count) const { return m_pending.empty() || m_pending.size() + count <= kMaxPending; }
    Result Write(int fd, const Bytes& bytes);
    // On writability: Written once nothing waits any more, else Blocked or Failed.
    Result Flush(int fd);

private:
    Bytes m_pending;
};

} // namespace peer
