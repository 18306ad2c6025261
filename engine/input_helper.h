#pragma once
// Finding inputs by the file name that names a mirror partner, and keeping
// main/backup pairs whole: a partner counts only when it names the input
// back; a pair has one active member after any change of its lines 29 to
// 31; files that do not match are said once when they are loaded. The
// combo-box fillers of the input dialogs live with the dialogs.
//
// Concurrency: FindInputIndex and FindMutualPartner read g_inputs only (any
// thread); SettlePair and ReportPairFaults run on the GUI thread.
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
    // After the pair lines of input changed (newRoles: its partner or role
    // did): exactly one member of its pair is active. A new role makes the
    // main the active one, unless the main does not run and the other member
    // does (that one would take over at its next check anyway); otherwise
    // an active member keeps the role. A change of the active member writes
    // the PORT_SWITCH line; both rows are posted, so each repaints whole (an
    // input left alone loses its pair colour at once).
    static void SettlePair(CInput& input, bool newRoles);
    // Once input is in g_inputs at load, before it starts: a partner that is
    // the input itself, or that does not name it back (either side of the
    // pair loaded first), gets one error-log and one event-log line naming
    // both; two members that both say main (or both backup) get one line
    // saying which is taken as main, and the active flags follow it. An
    // input that names a partner with a switch-over time below
    // kMinSwitchOverSeconds gets one line of each too (the time is used as
    // it stands).
    static void ReportPairFaults(CInput& input);
};
