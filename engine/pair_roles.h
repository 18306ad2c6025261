#pragma once
// Which member of a main/backup pair is active. Every change of an input's
// active flag is made here, under one lock for all pairs, and every move of
// the role is decided here too: a worker's check looks without the lock and
// asks for a move only when one seems due; the move is decided again under
// the lock, where an edit of the pair lines (also made under it) cannot
// come in between, and refused when the slot the worker resolved no longer
// holds the input's mutual partner. After each change exactly one member of
// a pair is active. Each change first clears the member that gives the role
// up, then sets the one that takes it, so a reader without the lock never
// sees two active members. The flag is read without the lock
// (CInput::IsActive).
//
// Role changes are rare (edits, switch-overs, starts and stops); a worker's
// poll takes the lock only when its unlocked look says a change is due. No
// file is read or written under the lock.
#include <cstdint>
#include <string>

class CInput;

// What the switch-over check of an input's worker does to its pair.
enum class PairMove {
    None,     // the roles stay
    TakeOver, // the input is not active and its partner does not run: it takes the role, no event line
    Switch,   // the active input is silent and the partner has newer frames: PORT_SWITCH
};

// One member's view of its pair at a check.
struct PairLook {
    bool active = false;       // the input has the role
    bool partnerRuns = false;  // the partner's worker runs
    int64_t now = 0;           // monotonic seconds
    int64_t lastData = 0;      // the input's last frame (0: none yet)
    int64_t partnerLastData = 0;
    int64_t switchOverSeconds = 0;
};

class CPairRoles {
public:
    // The decision of the switch-over check, as pure logic.
    static PairMove Due(const PairLook& look);

    // Sets the flag as it stands (line 31 at load, a test's staging).
    static void SetActive(CInput& input, int active);
    // Lines 29 to 31 of input become these (an edit, a reload of its file),
    // then one member of its pair is active. The input keeps its flag unless
    // its partner or role changed: then the pair settles anew (Settle).
    static void ChangeMirror(CInput& input, const std::string& partner, int switchOverSeconds, int isMain);
    // Looks up the mutual partner of input under the lock and keeps its
    // slot (m_partnerIndex; -1 when there is none).
    static void Resolve(CInput& input);
    // The move the worker of input found due against the input in slot
    // partnerIndex, decided again with the values of now. False (nothing
    // changed) when it is due no more, or when that slot no longer holds
    // input's mutual partner: the partner is then looked up anew at the next
    // check. Both rows are posted after a move.
    static bool Move(CInput& input, int partnerIndex, PairMove move, int64_t now);
    // The hand-over of an active input that stops: the role goes to the
    // partner in slot partnerIndex, whether or not it runs (PORT_SWITCH).
    // False when input is not active or the pair is gone.
    static bool HandOver(CInput& input, int partnerIndex);
    // The worker of input has started. A configured main (line 31) whose
    // partner took the role only because the main did not run yet, and has
    // had no frame since its own start, takes the role back without an
    // event line, as the take-over had none: a start of the server whose
    // backup's worker happens to come up first leaves the main on air. A
    // partner that has had frames keeps the role until it falls silent.
    static void Started(CInput& input);
    // An input that starts while its partner in slot partnerIndex is active
    // stays inactive.
    static void DeferToActive(CInput& input, int partnerIndex);
    // active takes the role, other gives it up (a pair whose members both
    // say main or both backup), without an event line.
    static void Assign(CInput& active, CInput& other);

private:
    struct Aftermath;
    // The partner in slot partnerIndex when it and input name each other
    // (the lock held); null otherwise.
    static CInput* MutualAt(const CInput& input, int partnerIndex);
    // With the lock held: exactly one member of input's pair is active. A
    // new role (newRoles) makes the main the active one, unless the main
    // does not run and the other member does (that one would take over at
    // its next check anyway); otherwise an active member keeps the role. A
    // change of the active member writes the PORT_SWITCH line; both rows are
    // posted, so each repaints whole (an input left alone loses its pair
    // colour at once). Both members keep each other's slot.
    static Aftermath Settle(CInput& input, bool newRoles);
    static void SetBoth(CInput& active, CInput& other);
    // from gives the role to to; the PORT_SWITCH line is left to the caller,
    // to be written once the lock is free.
    static Aftermath MoveRole(CInput& from, CInput& to);
};
