#pragma once
// Millisecond tick: a 32-bit count from the steady clock. Take differences
// as uint32_t so they stay right across the wrap.
#include <cstdint>

namespace platform {

uint32_t TickMs();

// Milliseconds from `since` to `now`, modulo 2^32.
inline uint32_t TickDiff(uint32_t now, uint32_t since) { return now - since; }

} // namespace platform
