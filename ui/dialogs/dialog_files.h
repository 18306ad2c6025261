#pragma once
// The files the table dialogs read and write, as pure functions without
// widgets: config/groups.txt (Encoder Groups), config/psn_tp.txt (PSN-TP
// Table) and config/li.cfg as the LI Tracking dialog shows it.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/settings.h"

// ---- config/groups.txt ----

constexpr std::size_t kGroupsLineChars = 252; // a line of groups.txt as read
// Lines of groups.txt (CR/LF removed, cut to 252 characters); none for a
// file that cannot be read.
std::vector<std::string> ReadGroupsFile(const std::string& path);
// One name a line; nothing when a name does not fit one line.
std::optional<std::string> GroupsFileText(const std::vector<std::string>& names);

// ---- config/psn_tp.txt ----

constexpr int kPsnCount = 256;
// The 256 TP texts: "0" for every PSN the file does not name; lines after
// the 256th are ignored.
std::vector<std::string> ReadPsnTpFile(const std::string& path);
// Exactly 256 lines (missing texts written "0").
std::string PsnTpFileText(const std::vector<std::string>& tp);

// ---- config/li.cfg ----

// The texts of the dialog's edits.
struct LiDialogTexts {
    std::array<std::string, kLiRows> psn, regional, national, pi;
    std::string dsRegional, dsNational, groups;
};
// The edits' texts for config/li.cfg: PSN "%d", LI values and PI "%04x"; a
// missing row line leaves its edit empty; data sets 6 and 1, the default
// group list and PI 6302 for missing lines. nullopt when the file cannot be
// opened.
std::optional<LiDialogTexts> ReadLiDialogTexts(const std::string& path);
// The edits' texts of the table the server runs with (the LI globals), in
// the same formats: what the dialog shows when there is no file to read.
LiDialogTexts RunningLiDialogTexts();
// The 23 lines, each edit read as the server reads it back: decimal (atoi),
// hexadecimal ("" 0, not hexadecimal -1); nothing when the group list does
// not fit its line (one line of at most 254 bytes: it is never cut).
std::optional<std::string> LiFileText(const LiDialogTexts& texts);
