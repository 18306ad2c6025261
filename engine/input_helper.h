#pragma once
// Finding inputs by the file name that names a mirror partner. The combo-box
// fillers of the input dialogs live with the dialogs.
//
// Concurrency: reads g_inputs only; any thread.
#include <string>

class CInputHelper {
public:
    // The first slot of g_inputs (to the first empty slot) whose input has
    // the file name stem exactly; -1 when none.
    static int FindInputIndex(const std::string& stem);
};
