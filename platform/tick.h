#pragma once
// Millisecond tick: a 32-bit count of MonotonicMs. Take differences as
// uint32_t so they stay right across the wrap.
#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace platform {

uint32_t TickMs();

// Milliseconds from `since` to `now`, modulo 2^32.
inline uint32_t TickDiff(uint32_t now, uint32_t since) { return now - since; }

// A moment on MonotonicClock for a wait that must last at least so long,
// which a millisecond tick could cut short by up to a millisecond.
class Deadline {
public:
    Deadline() = default; // passed already
    static Deadline In(int ms);
    // Time left; zero once passed.
    std::chrono::nanoseconds Left() const;
    bool Passed() const { return Left().count() == 0; }
    // Milliseconds left, rounded up; 0 once passed.
    int LeftMs() const;

private:
    MonotonicClock::time_point m_at{};
};

} // namespace platform
