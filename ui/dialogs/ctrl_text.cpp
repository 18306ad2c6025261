/*
 * Converts control texts to and from int: a number is read from at most kCtrlNumberChars bytes,
 * cut on a UTF-8 character boundary, and written with the caller's printf format.
 */
#include "ui/dialogs/ctrl_text.h"

#include <cstdio>

#include "engine/util/utils.h"
#include "platform/line_reader.h"

std::string CutCtrlText(std::string text, std::size_t chars)
{
    text.resize(platform::Utf8FitBytes(text, chars));
    return text;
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
