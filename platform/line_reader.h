#pragma once
// The one reader of configuration lines: reads a whole line whatever its
// length, strips trailing CR/LF (files edited on Windows have CRLF), then cuts
// the text to the field's size, so an over-long line never spills into the
// next field. At most kMaxConfigLine characters of a line are ever held.
// A UTF-8 byte-order mark at the start of the file (Windows editors write
// one with "UTF-8 with BOM") is not part of the first line.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

constexpr std::size_t kMaxConfigLine = 64 * 1024;

// false at end of file (out is then empty). maxChars (bytes; 0 means no
// cut other than kMaxConfigLine) is where an over-long line is cut, never
// inside a UTF-8 character: the cut goes back to the character's first byte,
// so what is kept stays text and reads back the same. lineBytes (when given)
// receives the length of the whole line without its end, so the caller can
// tell a cut (lineBytes > out.size()) and say it.
bool ReadConfigLine(std::FILE* file, std::string& out, std::size_t maxChars = 0, std::size_t* lineBytes = nullptr);

// The length of the longest start of text that takes at most maxBytes and
// does not end inside a UTF-8 character (a byte that is no UTF-8 lead or
// continuation counts as a character of its own).
std::size_t Utf8FitBytes(std::string_view text, std::size_t maxBytes);

// At the start of a file (nothing read yet): skips a UTF-8 byte-order mark
// there; true when there was one. Elsewhere, or on a stream that cannot
// tell its place, it reads nothing and gives false.
bool SkipByteOrderMark(std::FILE* file);

// Whether text can stand as one line of a file: no line feed in it (the
// reader ends a line there; a carriage return is only taken off a line's
// end). Every writer of a configuration line asks this last: a value with a
// line break would stand as two lines and move every later line of the file.
bool FitsOneLine(std::string_view text);

// Writes text and '\n'; false on a write error, or (errno EINVAL, nothing
// written) when text does not fit one line.
bool WriteConfigLine(std::FILE* file, const std::string& text);
// Appends text and '\n' to a file's text; false (errno EINVAL, fileText
// unchanged) when text does not fit one line.
bool AppendConfigLine(std::string& fileText, std::string_view text);

} // namespace platform
