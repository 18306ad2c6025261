#include "engine/input_helper.h"

#include "engine/event_log.h"
#include "engine/input.h"
#include "engine/pair_roles.h"
#include "engine/util/text_format.h"

int CInputHelper::FindInputIndex(const std::string& stem)
{
    // The slot, not the input's own index: the table is what workers read.
    int slot = 0, found = -1;
    ForEachInput([&](const CInput& input) {
        if (input.GetFileName() == stem)
            found = slot;
        ++slot;
        return found < 0;
    });
    return found;
}

int CInputHelper::FindMutualPartner(const std::string& stem, const std::string& partner)
{
    if (partner.empty() || partner == stem)
        return -1;
    const int slot = FindInputIndex(partner);
    const CInput* found = InputAt(slot);
    const CInput* self = InputAt(FindInputIndex(stem));
    // Only inputs of the kinds that pair make a pair: another kind's frames
    // would never reach the outputs.
    if (!found || found->PartnerName() != stem || !InputTypePairs(found->GetType()) ||
        (self && !InputTypePairs(self->GetType())))
        return -1;
    return slot;
}

namespace {

// "'stem' port (label)": how the pair lines name an input.
std::string Named(const CInput& input)
{
    return FormatText("'%s' %s (%s)", input.GetFileName().c_str(), input.GetPortInfo(false).c_str(),
                      input.Config().label.c_str());
}

void ReportAlone(CInput& input, const std::string& why)
{
    input.LogError(nullptr, 0, "Main/backup partner: " + why + ": this input works alone.", 0);
    g_eventLog.LogLine("CONFIG\tInput " + Named(input) + ": " + why + ": it works alone.");
}

} // namespace

void CInputHelper::ReportPairFaults(CInput& input)
{
    const std::string& stem = input.GetFileName();
    const std::string named = input.PartnerName();
    const std::string kinds = "only UECP, DXA and DXA EWS inputs pair as main and backup";
    if (!named.empty() && !InputTypePairs(input.GetType()))
        ReportAlone(input, "a " + input.GetTypeName() + " input has no partner (" + kinds + "), yet it names '" +
                               named + "'");
    if (!named.empty() && named == stem && InputTypePairs(input.GetType()))
        ReportAlone(input, "it names itself as its partner");
    // A partner of another kind, loaded before this input.
    if (CInput* partner = InputAt(FindInputIndex(named)); partner && partner != &input &&
                                                          InputTypePairs(input.GetType()) &&
                                                          !InputTypePairs(partner->GetType())) {
        ReportAlone(input, "its partner " + Named(*partner) + " is a " + partner->GetTypeName() + " input (" + kinds + ")");
        return;
    }
    // Inputs loaded before this one that name it while it is of another kind.
    if (!InputTypePairs(input.GetType())) {
        ForEachInput([&](CInput& other) {
            if (&other != &input && other.PartnerName() == stem && InputTypePairs(other.GetType()))
                ReportAlone(other, "its partner " + Named(input) + " is a " + input.GetTypeName() + " input (" +
                                       kinds + ")");
        });
        return;
    }
    if (!named.empty() && named != stem && input.Config().switchOverSeconds < kMinSwitchOverSeconds) {
        // Both studios sending, such a pair hands the air back and forth.
        const std::string why = FormatText(
            "switch-over time %d s with partner '%s' is below %d s: the pair may switch to and fro while both "
            "studios send; set it in Input Properties (%d s is usual)",
            input.Config().switchOverSeconds, named.c_str(), kMinSwitchOverSeconds, kProposedSwitchOverSeconds);
        input.LogError(nullptr, 0, "Main/backup partner: " + why + ".", 0);
        g_eventLog.LogLine("CONFIG\tInput " + Named(input) + ": " + why + ".");
    }
    // A partner loaded before this input that does not name it back.
    if (CInput* partner = InputAt(FindInputIndex(named)); partner && partner != &input && partner->PartnerName() != stem)
        ReportAlone(input, "its partner " + Named(*partner) + " does not name it back");
    // Inputs loaded before this one that name it, but are not named back.
    ForEachInput([&](CInput& other) {
        if (&other != &input && other.PartnerName() == stem && named != other.GetFileName())
            ReportAlone(other, "its partner " + Named(input) + " does not name it back");
    });
    // Both members with the same role: the one loaded first is the main.
    CInput* partner = InputAt(FindMutualPartner(stem, named));
    if (!partner || (partner->Config().isMain != 0) != (input.Config().isMain != 0))
        return;
    const char* role = input.Config().isMain != 0 ? "main" : "backup";
    g_eventLog.LogLine(FormatText("CONFIG\tInputs %s and %s both say %s: %s is taken as main.",
                                  Named(*partner).c_str(), Named(input).c_str(), role, Named(*partner).c_str()));
    CPairRoles::Assign(*partner, input);
}

void CInputHelper::ReportMissingPartners()
{
    ForEachInput([](CInput& input) {
        const std::string named = input.PartnerName();
        if (!named.empty() && named != input.GetFileName() && InputTypePairs(input.GetType()) &&
            FindInputIndex(named) < 0)
            ReportAlone(input, "its partner '" + named + "' is no input loaded from config/in");
    });
}
