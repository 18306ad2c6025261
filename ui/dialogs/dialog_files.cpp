/*
 * Reads and writes three configuration files as texts. The groups file holds one name a line and
 * is written as a whole or not at all. The PSN-TP file always holds 256 entries, padded with "0".
 * li.cfg is read through ConfigLineSource as three lines a row, then two data-set numbers, the
 * group list and one PI line a row. Missing lines fall back to defaults. LiFileText writes the
 * same order back, reparsing each edit text the way the server does.
 */
#include "ui/dialogs/dialog_files.h"

#include <cstdio>

#include "engine/util/config_lines.h"
#include "engine/util/text_format.h"
#include "platform/file_ops.h"
#include "platform/line_reader.h"
#include "ui/config_loader.h"
#include "ui/dialogs/ctrl_text.h"

namespace {

std::string Hex4(int value)
{
    // The unsigned cast makes a -1 from an unreadable hex text print as "ffffffff"; 0x6302 prints
    // as "6302", and 26 as "001a".
    return FormatText("%04x", static_cast<unsigned>(value));
}

} // namespace

std::vector<std::string> ReadGroupsFile(const std::string& path)
{
    std::vector<std::string> names;
    std::FILE* file = platform::OpenRegularFile(path);
    if (!file)
        return names;
    std::string line;
    while (platform::ReadConfigLine(file, line, kGroupsLineChars))
        names.push_back(line);
    std::fclose(file);
    return names;
}

std::optional<std::string> GroupsFileText(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        if (!platform::AppendConfigLine(text, name))
            return std::nullopt;
    return text;
}

std::vector<std::string> ReadPsnTpFile(const std::string& path)
{
    // Prefilled so that a short file, or none, leaves "0" for each PSN it does not reach.
    std::vector<std::string> tp(kPsnCount, "0");
    std::FILE* file = platform::OpenRegularFile(path);
    if (!file)
        return tp;
    std::string line;
    // Stops at the 256th entry or at the first line that cannot be read, whichever comes first;
    // each line is cut to 252 characters.
    for (int psn = 0; psn < kPsnCount && platform::ReadConfigLine(file, line, 252); ++psn)
        tp[psn] = line;
    std::fclose(file);
    return tp;
}

std::string PsnTpFileText(const std::vector<std::string>& tp)
{
    std::string text;
    for (int psn = 0; psn < kPsnCount; ++psn)
        text += (psn < static_cast<int>(tp.size()) ? tp[psn] : std::string("0")) + "\n";
    return text;
}

std::optional<LiDialogTexts> ReadLiDialogTexts(const std::string& path)
{
    std::FILE* file = platform::OpenRegularFile(path);
    if (!file)
        return std::nullopt;
    ConfigLineSource in(file, 253);
    LiDialogTexts t;
    std::string line;
    for (int row = 0; row < kLiRows; ++row) {
        // A row's lines come in the order PSN, regional, national; a line that is missing leaves
        // its text empty, as LiDialogTexts starts it.
        if (in.Next(line))
            t.psn[row] = FormatText("%d", CtrlTextToInt(line));
        if (in.Next(line))
            t.regional[row] = Hex4(LiHexValue(line));
        if (in.Next(line))
            t.national[row] = Hex4(LiHexValue(line));
    }
    // These and the later reads continue after the rows, so a file that ends early gets the
    // fallbacks 6, 1, the group list and 6302 for whatever is missing.
    t.dsRegional = FormatText("%d", in.NumberOr(6));
    t.dsNational = FormatText("%d", in.NumberOr(1));
    t.groups = in.TextOr("PSN_10;PSN_30;PSN_40;PSN_50", kCtrlTextChars); // as the server reads it
    for (int row = 0; row < kLiRows; ++row)
        t.pi[row] = Hex4(in.ParsedOr(LiHexValue, 0x6302));
    std::fclose(file);
    return t;
}

LiDialogTexts RunningLiDialogTexts()
{
    LiDialogTexts t;
    for (int row = 0; row < kLiRows; ++row) {
        const auto r = static_cast<std::size_t>(row);
        t.psn[r] = FormatText("%d", g_liPsn[r].load());
        t.regional[r] = Hex4(g_liRegional[r].load());
        t.national[r] = Hex4(g_liNational[r].load());
        t.pi[r] = Hex4(g_nationalPi[r].load());
    }
    t.dsRegional = FormatText("%d", g_dsRegional.load());
    t.dsNational = FormatText("%d", g_dsNational.load());
    t.groups = g_dsSwitchGroups.Get();
    return t;
}

std::optional<std::string> LiFileText(const LiDialogTexts& t)
{
    // Each text is reparsed before writing: a hex text that is not hexadecimal becomes -1, written
    // "ffffffff"; a decimal one like "12abc" is written 12.
    auto hex = [](const std::string& text) { return FormatText("%x\n", static_cast<unsigned>(CtrlTextToHex(text))); };
    auto dec = [](const std::string& text) { return FormatText("%d\n", CtrlTextToInt(text)); };
    std::string out;
    for (int row = 0; row < kLiRows; ++row)
        out += dec(t.psn[row]) + hex(t.regional[row]) + hex(t.national[row]);
    // Same order as ReadLiDialogTexts: three lines a row, then the two data-set numbers, the group
    // list, then the PI lines.
    out += dec(t.dsRegional) + dec(t.dsNational);
    // A group list over 254 bytes refuses the whole file rather than cutting the list.
    if (t.groups.size() > kCtrlTextChars || !platform::AppendConfigLine(out, t.groups))
        return std::nullopt;
    for (int row = 0; row < kLiRows; ++row)
        out += hex(t.pi[row]);
    return out;
}
