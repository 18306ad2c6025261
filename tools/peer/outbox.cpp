/*
 * Holds bytes a non-blocking descriptor has not taken yet. Write sends directly only while nothing
 * is queued, which keeps byte order, and Flush drains the queue on writability. Write itself never
 * checks kMaxPending; callers check Fits.
 */
#include "tools/peer/outbox.h"

#include "tools/peer/net.h"

namespace peer {

Outbox::Result Outbox::Write(int fd, const Bytes& bytes)
{
    if (!m_pending.empty()) {
        m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
        return Result::Queued;
    }
    const long n = WriteSome(fd, bytes.data(), bytes.size());
    if (n < 0)
        return Result::Failed;
    if (static_cast<std::size_t>(n) == bytes.size())
        return Result::Written;
    m_pending.assign(bytes.begin() + n, bytes.end());
    return Result::Blocked;
}

Outbox::Result Outbox::Flush(int fd)
{
    if (m_pending.empty())
        return Result::Written;
    const long n = WriteSome(fd, m_pending.data(), m_pending.size());
    if (n < 0)
        return Result::Failed;
    // Partial progress is dropped from the front, so the next Flush resumes where this one
    // stopped.
    m_pending.erase(m_pending.begin(), m_pending.begin() + n);
    return m_pending.empty() ? Result::Written : Result::Blocked;
}

} // namespace peer
