#pragma once
// The process-wide LI state: one state per LI entry of config/li.cfg and the
// national/regional mode, changed by the UECP inputs that route LI frames by
// PSN and shown by the LI tracking dialog.
// Concurrency: atomics any thread may read; writers hold `lock` across one
// update and its mode decision, so two inputs never both switch one change.
#include <array>
#include <atomic>
#include <mutex>

#include "engine/settings.h"

constexpr int kLiRegional = 1;
constexpr int kLiNational = 2;

struct LiState {
    std::mutex lock;
    std::array<std::atomic<int>, kLiRows> entry{kLiNational, kLiNational, kLiNational, kLiNational,
                                                kLiNational};
    std::atomic<int> mode{kLiNational};
};

extern LiState g_liState;

// What one LI frame changed.
struct LiUpdate {
    int modeChanged = 0; // 0 none, else the new mode
};

// Applies the LI value li seen for psn to every entry of that PSN (against
// the li.cfg globals), writes one LI state line for the first entry whose
// regional or national value it matches and, when the count of regional
// entries calls for it, switches the mode and writes the mode line; all
// under g_liState.lock.
LiUpdate ApplyLiFrame(int psn, int li);

// Every entry and the mode back to national (start-up and tests).
void ResetLiState();
