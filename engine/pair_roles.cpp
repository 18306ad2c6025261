#include "engine/pair_roles.h"

#include <mutex>
#include <string>

#include "engine/event_log.h"
#include "engine/input.h"
#include "engine/input_helper.h"

namespace {

// Recursive: CInput::Load, run inside Change, sets the flag from line 31.
std::recursive_mutex g_rolesLock;

} // namespace

void CPairRoles::SetActive(CInput& input, int active)
{
    std::lock_guard lock(g_rolesLock);
    input.m_active = active;
}

void CPairRoles::Change(CInput& input, const std::function<void()>& change)
{
    std::lock_guard lock(g_rolesLock);
    const std::string partner = input.PartnerName();
    const bool isMain = input.Config().isMain != 0;
    const int active = input.m_active.load();
    change();
    input.m_active = active;
    Settle(input, input.PartnerName() != partner || (input.Config().isMain != 0) != isMain);
}

bool CPairRoles::TakeOver(CInput& input, CInput& partner)
{
    {
        std::lock_guard lock(g_rolesLock);
        if (input.m_active.load() != 0 || partner.IsRunning())
            return false;
        partner.m_active = 0;
        input.m_active = 1;
    }
    // Both rows change colour: the stopped partner's and this one's.
    partner.PostToView(kInputPostCounters);
    input.PostToView(kInputPostCounters);
    return true;
}

bool CPairRoles::Switch(CInput& input, CInput& partner)
{
    {
        std::lock_guard lock(g_rolesLock);
        if (input.m_active.load() == 0)
            return false;
        input.m_lastDataTime = partner.m_lastDataTime.load();
        Move(input, partner);
    }
    partner.PostToView(kInputPostCounters);
    input.PostToView(kInputPostCounters);
    return true;
}

void CPairRoles::DeferToActive(CInput& input, const CInput& partner)
{
    std::lock_guard lock(g_rolesLock);
    if (partner.m_active.load() != 0)
        input.m_active = 0;
}

void CPairRoles::Assign(CInput& active, CInput& other)
{
    std::lock_guard lock(g_rolesLock);
    other.m_active = 0;
    active.m_active = 1;
}

void CPairRoles::Settle(CInput& input, bool newRoles)
{
    CInput* partner = InputAt(CInputHelper::FindMutualPartner(input.GetFileName(), input.PartnerName()));
    if (!partner) {
        input.PostToView(kInputPostCounters);
        return;
    }
    const bool inputActive = input.m_active.load() != 0;
    const bool partnerActive = partner->m_active.load() != 0;
    const auto otherOf = [&](const CInput* one) { return one == &input ? partner : &input; };
    CInput* active = inputActive ? &input : partner;
    if (newRoles || inputActive == partnerActive) {
        active = input.Config().isMain != 0 ? &input : partner;
        if (!active->IsRunning() && otherOf(active)->IsRunning())
            active = otherOf(active);
    }
    CInput* other = otherOf(active);
    if (other->m_active.load() != 0 && active->m_active.load() == 0)
        Move(*other, *active);
    else
        Assign(*active, *other);
    input.PostToView(kInputPostCounters);
    partner->PostToView(kInputPostCounters);
}

void CPairRoles::Move(CInput& from, CInput& to)
{
    from.m_active = 0;
    to.m_active = 1;
    g_eventLog.LogPortSwitch(from.GetPortInfo(false), from.Config().label, to.GetPortInfo(false), to.Config().label);
}
