#pragma once
// Finding inputs by the file name that names a mirror partner: a partner
// counts only when it names the input back; files that do not match are
// said once when they are loaded. Which member of a pair is active is kept
// by CPairRoles. The combo-box fillers of the input dialogs live with the
// dialogs.
//
// Concurrency: FindInputIndex and FindMutualPartner read g_inputs only (any
// thread); ReportPairFaults runs on the GUI thread.
#include <string>

class CInput;

class CInputHelper {
public:
    // The first slot of g_inputs (to the first empty slot) whose input has
    // the file name stem exactly; -1 when none.
    static int FindInputIndex(const std::string& stem);
    // The slot of the input named partner when it names stem back and is not
    // stem itself; -1 otherwise (the input works alone).
    static int FindMutualPartner(const std::string& stem, const std::string& partner);
    // Once input is in g_inputs at load, before it starts: a partner that is
    // the input itself, or that does not name it back (either side of the
    // pair loaded first), gets one error-log and one event-log line naming
    // both; two members that both say main (or both backup) get one line
    // saying which is taken as main, and the active flags follow it. An
    // input that names a partner with a switch-over time below
    // kMinSwitchOverSeconds gets one line of each too (the time is used as
    // it stands).
    static void ReportPairFaults(CInput& input);
    // Once every input is loaded: an input of a kind that pairs whose line
    // 29 names no loaded input gets one error-log and one event-log line.
    static void ReportMissingPartners();
};
