/*
 * Keeps each main/backup pair's active flag consistent under one file-local mutex. In this file,
 * every write of m_active, m_tookOver, m_partnerIndex and m_lastDataTime happens under that mutex;
 * workers read the atomics without it. Each public change fills an Aftermath under the lock and
 * calls Say only after releasing it, so the event log and view posts never run inside the lock.
 * MutualAt gates every move: a slot counts only while both inputs name each other's file. SetBoth
 * and MoveRole clear the member that gives up the role before setting the one that takes it.
 */
#include "engine/pair_roles.h"

#include <mutex>
#include <string>
#include <utility>

#include "engine/event_log.h"
#include "engine/input.h"
#include "engine/input_helper.h"

namespace {

// One lock for every pair, so an edit of one pair's lines and a worker's move of the same pair
// cannot interleave.
std::mutex g_rolesLock;

} // namespace

// What a change under the lock leaves to say once the lock is free: the
// event line of a role that moved and the rows to repaint.
struct CPairRoles::Aftermath {
    // Say writes the PORT_SWITCH line only when both from and to are set.
    CInput* from = nullptr; // gave the role up (PORT_SWITCH); null: no line
    CInput* to = nullptr;
    CInput* rows[2] = {nullptr, nullptr};

    // An input's port and label, read under its mirror lock: a reload of
    // the other member may be rewriting its configuration meanwhile.
    static std::pair<std::string, std::string> Named(const CInput& input)
    {
        std::lock_guard lock(input.m_mirrorLock);
        return {input.GetPortInfo(false), input.Config().label};
    }

    // Called with g_rolesLock already released; it takes only each input's mirror lock, one at a
    // time.
    void Say() const
    {
        if (from && to) {
            const auto [fromPort, fromLabel] = Named(*from);
            const auto [toPort, toLabel] = Named(*to);
            g_eventLog.LogPortSwitch(fromPort, fromLabel, toPort, toLabel);
        }
        for (CInput* row : rows)
            if (row)
                row->PostToView(kInputPostCounters);
    }
};

// Example for an active input with switchOverSeconds 5, now 100 and lastData 90: it has been
// silent for 10 seconds; partnerLastData 93 (3 ahead) gives None, 97 (7 ahead) gives Switch if the
// partner runs. An active input with lastData 0 never switches.
PairMove CPairRoles::Due(const PairLook& look)
{
    if (!look.active)
        return look.partnerRuns ? PairMove::None : PairMove::TakeOver;
    if (look.lastData == 0)
        return PairMove::None;
    if (look.now - look.lastData <= look.switchOverSeconds)
        return PairMove::None;
    if (look.partnerLastData - look.lastData <= look.switchOverSeconds)
        return PairMove::None;
    return look.partnerRuns ? PairMove::Switch : PairMove::None;
}

void CPairRoles::SetActive(CInput& input, int active)
{
    std::lock_guard lock(g_rolesLock);
    input.m_active = active;
}

CInput* CPairRoles::MutualAt(const CInput& input, int partnerIndex)
{
    CInput* partner = InputAt(partnerIndex);
    if (!partner || partner == &input)
        return nullptr;
    return input.PartnerName() == partner->GetFileName() && partner->PartnerName() == input.GetFileName()
               ? partner
               : nullptr;
}

void CPairRoles::ChangeMirror(CInput& input, const std::string& partner, int switchOverSeconds, int isMain)
{
    Aftermath after;
    {
        std::lock_guard lock(g_rolesLock);
        // Roles count as new only when the partner's name changes or isMain changes its truth
        // value; isMain 1 to 2 is no change.
        const bool newRoles = input.PartnerName() != partner || (input.Config().isMain != 0) != (isMain != 0);
        {
            // Partner and switch-over time are written under the mirror lock because Named and
            // other readers take it for them.
            std::lock_guard mirror(input.m_mirrorLock);
            input.m_cfg.partner = partner;
            input.m_cfg.switchOverSeconds = switchOverSeconds;
        }
        input.m_cfg.isMain = isMain; // read under this lock only
        // Cleared so a worker holding an old slot is refused; Settle sets it again when the new
        // partner is mutual.
        input.m_partnerIndex = -1;
        after = Settle(input, newRoles);
    }
    after.Say();
}

void CPairRoles::Resolve(CInput& input)
{
    std::lock_guard lock(g_rolesLock);
    const int slot = CInputHelper::FindInputIndex(input.PartnerName());
    input.m_partnerIndex = MutualAt(input, slot) ? slot : -1;
}

bool CPairRoles::Move(CInput& input, int partnerIndex, PairMove move, int64_t now)
{
    Aftermath after;
    {
        std::lock_guard lock(g_rolesLock);
        CInput* partner = MutualAt(input, partnerIndex);
        if (!partner) {
            // The pair was edited since the worker looked it up.
            input.m_partnerIndex = -1;
            return false;
        }
        PairLook look;
        look.active = input.m_active.load() != 0;
        look.partnerRuns = partner->IsRunning() != 0;
        look.now = now;
        look.lastData = input.m_lastDataTime.load();
        look.partnerLastData = partner->m_lastDataTime.load();
        look.switchOverSeconds = input.SwitchOverSeconds();
        // Re-decided with the live values; a move that is no longer due, or one that now comes out
        // different, changes nothing.
        if (move == PairMove::None || Due(look) != move)
            return false;
        if (move == PairMove::TakeOver) {
            SetBoth(input, *partner);
            // Marks a silent take-over, which Started may later give back to the main.
            input.m_tookOver = true;
        } else {
            // The silent input gets the partner's time, so the partner's own check sees a
            // difference of 0 and switches back only after this input has newer frames by more
            // than the switch-over time.
            input.m_lastDataTime = look.partnerLastData;
            after = MoveRole(input, *partner);
        }
        after.rows[0] = partner;
        after.rows[1] = &input;
    }
    after.Say();
    return true;
}

bool CPairRoles::HandOver(CInput& input, int partnerIndex)
{
    Aftermath after;
    {
        std::lock_guard lock(g_rolesLock);
        CInput* partner = MutualAt(input, partnerIndex);
        if (!partner || input.m_active.load() == 0)
            return false;
        // Same equalising of times as in Move, so the partner does not hand the role straight
        // back.
        input.m_lastDataTime = partner->m_lastDataTime.load();
        after = MoveRole(input, *partner);
        after.rows[0] = partner;
        after.rows[1] = &input;
    }
    after.Say();
    return true;
}

void CPairRoles::DeferToActive(CInput& input, int partnerIndex)
{
    std::lock_guard lock(g_rolesLock);
    // Clears the flag only while the partner is mutual and active; otherwise the input keeps
    // whatever flag it has.
    if (const CInput* partner = MutualAt(input, partnerIndex); partner && partner->m_active.load() != 0)
        input.m_active = 0;
}

void CPairRoles::Started(CInput& input)
{
    // Read before the lock; an input with no partner returns without taking it.
    const std::string named = input.PartnerName();
    if (named.empty())
        return; // no pair: nothing to look up
    Aftermath after;
    {
        std::lock_guard lock(g_rolesLock);
        CInput* partner = MutualAt(input, CInputHelper::FindInputIndex(named));
        // Gives the role back only to a configured main that is inactive and starting, and only
        // from a partner that is active, took over silently and has had no frame since its start.
        if (!partner || input.m_cfg.isMain == 0 || input.m_active.load() != 0 || partner->m_active.load() == 0 ||
            !partner->m_tookOver || partner->m_framesSinceStart.load())
            return;
        SetBoth(input, *partner);
        after.rows[0] = partner;
        after.rows[1] = &input;
    }
    after.Say();
}

void CPairRoles::Assign(CInput& active, CInput& other)
{
    std::lock_guard lock(g_rolesLock);
    SetBoth(active, other);
}

void CPairRoles::SetBoth(CInput& active, CInput& other)
{
    // An explicit assignment ends any silent take-over, so Started cannot undo it.
    active.m_tookOver = other.m_tookOver = false;
    other.m_active = 0;
    active.m_active = 1;
}

CPairRoles::Aftermath CPairRoles::Settle(CInput& input, bool newRoles)
{
    Aftermath after;
    after.rows[0] = &input;
    const int slot = CInputHelper::FindInputIndex(input.PartnerName());
    CInput* partner = MutualAt(input, slot);
    if (!partner)
        return after;
    after.rows[1] = partner;
    input.m_partnerIndex = slot;
    // The partner's slot is found by this input's file name, so both members point at each other.
    partner->m_partnerIndex = CInputHelper::FindInputIndex(input.GetFileName());
    const bool inputActive = input.m_active.load() != 0;
    const bool partnerActive = partner->m_active.load() != 0;
    const auto otherOf = [&](const CInput* one) { return one == &input ? partner : &input; };
    CInput* active = inputActive ? &input : partner;
    // When roles are new, or when both flags are equal (both 0 or both 1), the main is chosen;
    // e.g. main A not running and backup B running makes B active.
    if (newRoles || inputActive == partnerActive) {
        active = input.Config().isMain != 0 ? &input : partner;
        if (!active->IsRunning() && otherOf(active)->IsRunning())
            active = otherOf(active);
    }
    CInput* other = otherOf(active);
    // When the chosen member is inactive and the other active, the role is moved and logged;
    // otherwise both flags are set silently, which also clears a pair where both members were
    // active.
    if (other->m_active.load() != 0 && active->m_active.load() == 0) {
        const Aftermath moved = MoveRole(*other, *active);
        after.from = moved.from;
        after.to = moved.to;
    } else {
        SetBoth(*active, *other);
    }
    return after;
}

CPairRoles::Aftermath CPairRoles::MoveRole(CInput& from, CInput& to)
{
    // Any role move ends a silent take-over for both members.
    from.m_tookOver = to.m_tookOver = false;
    from.m_active = 0;
    to.m_active = 1;
    Aftermath after;
    after.from = &from;
    after.to = &to;
    return after;
}
