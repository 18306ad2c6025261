#pragma once
// Main/backup pairs kept consistent when an input is given another partner,
// switch-over time or role: what each input of the pair (and each one left
// behind) must hold afterwards (PartnerRepairs, pure), and the one path that
// writes their files and changes them (CPairEdit). No input changes before
// every file is written; a write that fails takes the whole change back, so
// that no pair stands half made on disk or in memory. GUI thread only.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/pair_member.h"

// The settings one input is to get.
struct PairingChange {
    std::string stem;
    MirrorSettings settings;
};

// The current settings of the input with a stem; nullopt when there is none.
using MirrorLookup = std::function<std::optional<MirrorSettings>(const std::string& stem)>;

// The changes that follow from input `stem` going from `before` to `after`,
// in the order to apply them (a later change of the same stem holds):
// nothing when the three lines are unchanged; otherwise the former partner
// is left without partner, the new partner names `stem` with its switch-over
// time and the opposite role, and an input that still named the new partner
// as its own partner no longer does.
std::vector<PairingChange> PartnerRepairs(const std::string& stem, const MirrorSettings& before,
                                          const MirrorSettings& after, const MirrorLookup& find);

// What became of a pair edit.
struct PairEditResult {
    bool concerned = false;           // some input's pair lines were to change
    std::vector<std::string> written; // files written with their new lines, in order (set back or not)
    SaveResult failed;                // the write that failed; none: the edit is made
    std::vector<SaveResult> notSetBack; // files that keep the new lines though the edit is undone

    // One line per file in notSetBack, for the event log and the message.
    std::vector<std::string> NotSetBackLines() const;
};

class CPairEdit {
public:
    // The inputs of the list (null entries are skipped).
    explicit CPairEdit(std::vector<IPairMember*> members) : m_members(std::move(members)) {}

    // Input stem went from before to after; its own file and memory hold
    // after already. Every other input concerned (PartnerRepairs) gets its
    // file written, and once all are written, its new lines in memory. When
    // a write fails, the files written are set back in the reverse order,
    // and input stem gets undo in its file and, once that is written, in
    // memory; the inputs concerned keep their lines in memory.
    PairEditResult Apply(const std::string& stem, const MirrorSettings& before, const MirrorSettings& after,
                         const MirrorSettings& undo) const;

private:
    IPairMember* Find(const std::string& stem) const;

    std::vector<IPairMember*> m_members;
};
