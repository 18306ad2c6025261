/*
 * Paces the generated frames from the first Step, says SENT ALL once, and arms the optional exit
 * that NextDueUs reports for the caller's wait.
 */
#include "tools/peer/send_pace.h"

#include <algorithm>

namespace peer {

bool SendPace::Step(int64_t nowUs, std::FILE* records, const std::function<void(long n)>& generate)
{
    if (Generating()) {
        if (m_startUs == 0)
            m_startUs = nowUs;
        // Frame n is due at start + n·1e6/rate, e.g. frame 3 at start + 30000 µs for a rate of
        // 100.
        while (Generating() && GenerateDueUs() <= nowUs) {
            generate(m_generated);
            ++m_generated;
        }
        if (Generating())
            return false;
    }
    if (!m_sentAll) {
        m_sentAll = true;
        std::fflush(records);
        std::fprintf(stdout, "SENT ALL\n");
        std::fflush(stdout);
        if (exitAfterMs >= 0)
            m_exitAtUs = nowUs + int64_t{exitAfterMs} * 1000;
    }
    return m_exitAtUs != 0 && m_exitAtUs <= nowUs;
}

int64_t SendPace::NextDueUs(bool generating) const
{
    // A due time of 0 becomes 1, because Earliest reads 0 as none.
    return Earliest(generating && Generating() ? std::max<int64_t>(1, GenerateDueUs()) : 0, m_exitAtUs);
}

} // namespace peer
