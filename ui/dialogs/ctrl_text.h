#pragma once
// The texts of dialog controls as the dialogs read and write them: pure
// functions without widgets, shared with the readers of the dialogs' files.
#include <array>
#include <cstddef>
#include <string>

// ---- texts ----

// A number control's text as the dialogs read it: at most 253 bytes (a
// longer one is refused by its field's rule before it is read). Texts are
// read whole and checked against their fields' sizes (TextFieldFault).
constexpr std::size_t kCtrlNumberChars = 253;
// The size of a 255-byte text field of a file line (the LI group list, the
// trap hosts).
constexpr std::size_t kCtrlTextChars = 254;
// text cut to at most chars bytes, never inside a UTF-8 character.
std::string CutCtrlText(std::string text, std::size_t chars);
// The decimal value of a control text (atoi: "12abc" is 12, no digits 0).
int CtrlTextToInt(const std::string& text);
// The hexadecimal value: 0 for "", -1 when it does not start with a hex digit.
int CtrlTextToHex(const std::string& text);
// value written with a printf format taking one int ("%d", "%04d", "%04X").
std::string FormatCtrlInt(const char* format, int value);
