#pragma once
// Main/backup pairs kept consistent when an input is given another partner,
// switch-over time or role in the input dialog: what each input of the pair
// (and each one left behind) must hold afterwards. Pure; no Qt.
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Lines 29 to 31 of an input's file.
struct MirrorSettings {
    std::string partner;       // 29: the partner's file stem, empty for none
    int switchOverSeconds = 0; // 30
    int isMain = 0;            // 31: this input starts as the active one
    bool operator==(const MirrorSettings&) const = default;
};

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
