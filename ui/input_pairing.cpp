/*
 * Derives the writes that keep main/backup partners naming each other when one input's three
 * mirror lines change, and collects them in the order they are to be applied. Each step reads an
 * input through current, which looks at the newest change for that input before asking find. So a
 * step that touches an input already changed starts from that change rather than from its stored
 * settings.
 */
#include "ui/input_pairing.h"

std::vector<PairingChange> PartnerRepairs(const std::string& stem, const MirrorSettings& before,
                                          const MirrorSettings& after, const MirrorLookup& find)
{
    std::vector<PairingChange> changes;
    if (before == after)
        return changes;
    // What each input holds once the changes so far are applied.
    auto current = [&](const std::string& name) -> std::optional<MirrorSettings> {
        for (auto it = changes.rbegin(); it != changes.rend(); ++it)
            if (it->stem == name)
                return it->settings;
        return find(name);
    };
    if (!before.partner.empty() && before.partner != stem)
        if (std::optional<MirrorSettings> old = current(before.partner)) {
            old->partner.clear();
            changes.push_back({before.partner, *old});
        }
    if (!after.partner.empty() && after.partner != stem)
        if (std::optional<MirrorSettings> partner = current(after.partner)) {
            // The new partner leaves its own former partner, which must no
            // longer name it.
            const std::string formerOfPartner = partner->partner;
            // Example: stem S moves from partner A to B while B is paired with C, which names B;
            // the list becomes A without partner, then C without partner, then B naming S.
            if (!formerOfPartner.empty() && formerOfPartner != stem && formerOfPartner != after.partner)
                if (std::optional<MirrorSettings> left = current(formerOfPartner);
                    left && left->partner == after.partner) {
                    left->partner.clear();
                    changes.push_back({formerOfPartner, *left});
                }
            partner->partner = stem;
            partner->switchOverSeconds = after.switchOverSeconds;
            // Opposite role: an after.isMain of 0 gives the partner 1, and any non-zero value
            // gives it 0.
            partner->isMain = after.isMain != 0 ? 0 : 1;
            changes.push_back({after.partner, *partner});
        }
    return changes;
}
