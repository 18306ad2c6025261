#include "ui/dialogs/ctrl_text.h"

#include <cstdio>

#include "engine/util/utils.h"

std::string CutCtrlText(std::string text, std::size_t chars)
{
    if (text.size() > chars)
        text.resize(chars);
    return text;
}

std::array<int, 4> IpTextParts(const std::string& text)
{
    std::array<int, 4> parts{127, 0, 0, 1};
    std::sscanf(text.c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
    return parts;
}

std::string IpPartsText(const std::array<int, 4>& p)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", p[0], p[1], p[2], p[3]);
    return buf;
}

int CtrlTextToInt(const std::string& text)
{
    return DecimalTextToInt(CutCtrlText(text, kCtrlNumberChars));
}

int CtrlTextToHex(const std::string& text)
{
    return HexTextToInt(CutCtrlText(text, kCtrlNumberChars));
}

std::string FormatCtrlInt(const char* format, int value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}
