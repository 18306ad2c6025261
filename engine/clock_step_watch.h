#pragma once
// Notices a step of the wall clock (a time server's correction, a virtual
// machine resumed, an operator setting the time): between two looks both
// clocks move alike unless the wall clock stepped. One thread looks.
#include <cstdint>

class CClockStepWatch {
public:
    // Smallest difference taken for a step; a time server's slewing stays
    // far below it.
    static constexpr int64_t kStepMs = 1000;

    // The step since the last look in milliseconds (positive: forward), 0
    // when there is none. The first look only starts the watch.
    int64_t Look(int64_t wallMs, int64_t monotonicMs);
    // Looks at both clocks now; a step writes one CLOCK_STEP event line.
    void Check();

private:
    bool m_started = false;
    int64_t m_wallMs = 0;
    int64_t m_monotonicMs = 0;
};
