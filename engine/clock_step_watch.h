#pragma once
// Notices a step of the wall clock (a time server's correction after a bad
// start, a virtual machine resumed after a pause, an operator setting the
// time): between two looks the wall clock and the monotonic clock move
// alike, unless the wall clock stepped. Each step is said once in the event
// log. The server's durations run on the monotonic clock and are not
// affected; the line explains the jump in the times of the logs.
// One thread looks (the view's once-a-second check).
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
