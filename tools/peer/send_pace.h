#pragma once
// What a simulated studio sends once its script is done: frames generated at
// a steady rate, then "SENT ALL" on standard output and, when asked, the exit
// some time later. Times are CLOCK_MONOTONIC microseconds given by the caller.
#include <cstdint>
#include <cstdio>
#include <functional>

namespace peer {

// The earlier of two deadlines, 0 meaning none.
constexpr int64_t Earliest(int64_t a, int64_t b)
{
    return a == 0 ? b : b == 0 ? a : (a < b ? a : b);
}

class SendPace {
public:
    double rate = 0;      // generated frames per second; 0: none
    long count = 0;       // generated frames in total; 0: no end
    int exitAfterMs = -1; // exit this long after SENT ALL; -1: never

    // Generates what is due by now (generate(n) for the n-th frame, from 0);
    // once the last is out, flushes records, says SENT ALL and arms the exit.
    // True once the exit is due.
    bool Step(int64_t nowUs, std::FILE* records, const std::function<void(long n)>& generate);
    // When Step has work next (0: none); generating tells whether the script
    // is done so that frames may be generated.
    int64_t NextDueUs(bool generating) const;

private:
    bool Generating() const { return rate > 0 && (count == 0 || m_generated < count); }
    int64_t GenerateDueUs() const
    {
        return m_startUs + static_cast<int64_t>(static_cast<double>(m_generated) * 1e6 / rate);
    }

    int64_t m_startUs = 0;
    long m_generated = 0;
    bool m_sentAll = false;
    int64_t m_exitAtUs = 0;
};

} // namespace peer
