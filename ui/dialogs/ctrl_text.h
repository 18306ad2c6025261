#pragma once
// The texts of dialog controls as the dialogs read and write them: pure
// functions without widgets, shared with the readers of the dialogs' files.
#include <array>
#include <cstddef>
#include <string>

// ---- texts ----

// A control's text as the dialogs read it: at most 253 characters for
// numbers, 254 for texts.
constexpr std::size_t kCtrlNumberChars = 253;
constexpr std::size_t kCtrlTextChars = 254;
// text cut to at most chars bytes.
std::string CutCtrlText(std::string text, std::size_t chars);
// The decimal value of a control text (atoi: "12abc" is 12, no digits 0).
int CtrlTextToInt(const std::string& text);
// The hexadecimal value: 0 for "", -1 when it does not start with a hex digit.
int CtrlTextToHex(const std::string& text);
// value written with a printf format taking one int ("%d", "%04d", "%04X").
std::string FormatCtrlInt(const char* format, int value);
