/*
 * Works out the pair-line changes that an edit of one input forces on other inputs, then writes
 * them through IPairMember. PartnerRepairs builds an ordered list of PairingChange, looking each
 * input up through a lookup that sees the changes already queued before it asks `find`. Apply
 * writes every listed file and only then sets the new lines in memory. When a write fails, Apply
 * sets the written files back in reverse order and restores the edited input with `undo`; each
 * file that cannot be set back ends up in notSetBack, which NotSetBackLines turns into message
 * lines.
 */
#include "engine/pair_edit.h"

#include "engine/util/text_format.h"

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
    // An empty partner, or one naming `stem` itself, asks nothing of others; a partner with no
    // input yields no change.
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
            // The edited input already holds `after`, and the new partner is handled below, so
            // only a third input is cleared, and only while it still names the new partner.
            if (!formerOfPartner.empty() && formerOfPartner != stem && formerOfPartner != after.partner)
                if (std::optional<MirrorSettings> left = current(formerOfPartner);
                    left && left->partner == after.partner) {
                    left->partner.clear();
                    changes.push_back({formerOfPartner, *left});
                }
            partner->partner = stem;
            partner->switchOverSeconds = after.switchOverSeconds;
            // Any nonzero isMain counts as main: after.isMain 1 or 2 gives the partner 0, and 0
            // gives it 1.
            partner->isMain = after.isMain != 0 ? 0 : 1;
            changes.push_back({after.partner, *partner});
        }
    return changes;
}

std::vector<std::string> PairEditResult::NotSetBackLines() const
{
    std::vector<std::string> lines;
    for (const SaveResult& file : notSetBack)
        lines.push_back(FormatText("'%s' could not be set back either: %s; the file keeps the new main/backup lines.",
                                   file.path.c_str(), file.reason.c_str()));
    return lines;
}

IPairMember* CPairEdit::Find(const std::string& stem) const
{
    for (IPairMember* member : m_members)
        if (member && member->Stem() == stem)
            return member;
    return nullptr;
}

PairEditResult CPairEdit::Apply(const std::string& stem, const MirrorSettings& before, const MirrorSettings& after,
                                const MirrorSettings& undo) const
{
    PairEditResult result;
    const MirrorLookup lookup = [this](const std::string& name) -> std::optional<MirrorSettings> {
        if (const IPairMember* member = Find(name))
            return member->Mirror();
        return std::nullopt;
    };
    const std::vector<PairingChange> changes = PartnerRepairs(stem, before, after, lookup);
    result.concerned = !changes.empty();
    // Every file first: the inputs change only once all of them are written.
    struct Written {
        IPairMember* member;
        MirrorSettings was;
    };
    std::vector<Written> written;
    for (const PairingChange& change : changes) {
        // A stem with no member in the list is neither written nor set back.
        IPairMember* member = Find(change.stem);
        if (!member)
            continue;
        // Taken before the write, so a set back restores the file to what memory still holds.
        const MirrorSettings was = member->Mirror();
        const SaveResult saved = member->WriteMirror(change.settings);
        if (saved.Failed()) {
            // The first failure stops the loop: later changes are never written, so they need no
            // set back.
            result.failed = saved;
            break;
        }
        // An empty path means there was no file, but the member is still recorded so a set back is
        // tried for it.
        if (!saved.path.empty())
            result.written.push_back(saved.path);
        written.push_back({member, was});
    }
    if (!result.failed.Failed()) {
        // Memory follows change order, so the last change of a stem is the one that stays.
        for (const PairingChange& change : changes)
            if (IPairMember* member = Find(change.stem))
                member->SetMirror(change.settings);
        return result;
    }
    // Undone: the files already written get back what they held, and the
    // edited input its former pair lines. A file that cannot be set back is
    // named; its input keeps in memory what it had, the edited input what
    // its file keeps.
    auto setBack = [&result](IPairMember& member, const MirrorSettings& settings) {
        const SaveResult back = member.WriteMirror(settings);
        if (back.Failed())
            result.notSetBack.push_back(back);
        return !back.Failed();
    };
    // Newest write first, the reverse of the order they were made.
    for (auto it = written.rbegin(); it != written.rend(); ++it)
        setBack(*it->member, it->was);
    // The edited input takes `undo` in memory only if its file took it; otherwise it keeps
    // `after`, which its file still holds.
    if (IPairMember* edited = Find(stem); edited && setBack(*edited, undo))
        edited->SetMirror(undo);
    return result;
}
