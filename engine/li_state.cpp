/*
 * Matches an LI frame against every row for its PSN, stores each matched row's regional or
 * national state, and derives the mode from whether all rows are regional. One lock spans the row
 * pass and the mode decision, so the count and the switch see one set of entries.
 */
#include "engine/li_state.h"

#include "engine/event_log.h"

LiState g_liState;

LiUpdate ApplyLiFrame(int psn, int li)
{
    LiUpdate update;
    std::lock_guard lock(g_liState.lock);
    bool logged = false;
    int regional = 0;
    for (int i = 0; i < kLiRows; ++i) {
        const auto row = static_cast<std::size_t>(i);
        if (g_liPsn[row].load() == psn) {
            int state = 0;
            if (g_liRegional[row].load() == li)
                state = kLiRegional;
            else if (g_liNational[row].load() == li)
                state = kLiNational;
            // A row whose values match neither keeps its earlier state.
            if (state != 0) {
                g_liState.entry[row] = state;
                if (!logged) {
                    g_eventLog.LogLiState(psn, li, state == kLiRegional ? 1 : 0);
                    logged = true;
                }
            }
        }
        // Counted for every row, not only matched ones, so rows set by earlier frames count too.
        if (g_liState.entry[row].load() == kLiRegional)
            ++regional;
    }
    // Regional mode needs all kLiRows rows regional; a single row that is not regional sends a
    // regional mode back to national.
    if (regional == kLiRows && g_liState.mode.load() == kLiNational) {
        g_liState.mode = kLiRegional;
        g_eventLog.LogLiMode(1);
        update.modeChanged = kLiRegional;
    } else if (regional < kLiRows && g_liState.mode.load() == kLiRegional) {
        g_liState.mode = kLiNational;
        g_eventLog.LogLiMode(0);
        update.modeChanged = kLiNational;
    }
    return update;
}

void ResetLiState()
{
    std::lock_guard lock(g_liState.lock);
    for (auto& e : g_liState.entry)
        e = kLiNational;
    g_liState.mode = kLiNational;
}
