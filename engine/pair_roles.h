#pragma once
// Which member of a main/backup pair is active. Every change of an input's
// active flag is made here, under one lock for all pairs, so that an edit of
// the pair lines on the GUI thread and a switch-over in a partner's worker
// never interleave their writes: after each change exactly one member of a
// pair is active. Each change first clears the member that gives the role
// up, then sets the one that takes it, so a reader without the lock never
// sees two active members. The flag is read without the lock
// (CInput::IsActive).
//
// Role changes are rare (edits, switch-overs, starts and stops); a worker's
// poll takes the lock only when its unlocked look says a change is due.
#include <functional>

class CInput;

class CPairRoles {
public:
    // Sets the flag as it stands (line 31 at load, a test's staging).
    static void SetActive(CInput& input, int active);
    // Runs change, which may rewrite lines 29 to 31 of input (an edit, a
    // reload of its file), then leaves one active member in its pair, all
    // under the lock. The input keeps the flag it had before change, unless
    // its partner or role changed: then the pair settles anew (Settle).
    static void Change(CInput& input, const std::function<void()>& change);
    // The take-over of a worker whose active partner does not run: input
    // becomes active without an event line; both rows are posted. False
    // when input is active already or partner runs by now.
    static bool TakeOver(CInput& input, CInput& partner);
    // The switch-over: input gives the role to partner, takes partner's
    // last-data time, writes the PORT_SWITCH line and posts both rows. False
    // when input is not active (any more).
    static bool Switch(CInput& input, CInput& partner);
    // An input that starts while its partner is active stays inactive.
    static void DeferToActive(CInput& input, const CInput& partner);
    // active takes the role, other gives it up (a pair whose members both
    // say main or both backup), without an event line.
    static void Assign(CInput& active, CInput& other);

private:
    // With the lock held: exactly one member of input's pair is active. A
    // new role (newRoles) makes the main the active one, unless the main
    // does not run and the other member does (that one would take over at
    // its next check anyway); otherwise an active member keeps the role. A
    // change of the active member writes the PORT_SWITCH line; both rows are
    // posted, so each repaints whole (an input left alone loses its pair
    // colour at once).
    static void Settle(CInput& input, bool newRoles);
    static void Move(CInput& from, CInput& to);
};
