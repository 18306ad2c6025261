#include "platform/line_reader.h"

#include <cerrno>

namespace platform {

bool SkipByteOrderMark(std::FILE* file)
{
    if (!file || std::ftell(file) != 0)
        return false;
    const int first = std::fgetc(file);
    if (first == EOF)
        return false;
    if (first != 0xEF) {
        std::ungetc(first, file);
        return false;
    }
    const int second = std::fgetc(file);
    const int third = second == 0xBB ? std::fgetc(file) : EOF;
    if (second == 0xBB && third == 0xBF)
        return true;
    // Not a mark: the text starts at its first byte. ftell gave 0, so the
    // stream can seek.
    std::fseek(file, 0, SEEK_SET);
    return false;
}

std::size_t Utf8FitBytes(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    std::size_t keep = maxBytes;
    // Back over continuation bytes to the first byte of the character the
    // cut would split; at most three of them belong to one character.
    for (int back = 0; back < 3 && keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80; ++back)
        --keep;
    return (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80 ? maxBytes : keep;
}

bool ReadConfigLine(std::FILE* file, std::string& out, std::size_t maxChars, std::size_t* lineBytes)
{
    out.clear();
    if (lineBytes)
        *lineBytes = 0;
    if (!file)
        return false;
    SkipByteOrderMark(file);
    // The rest of a line past what any field keeps is read and let go.
    const std::size_t keep = maxChars && maxChars < kMaxConfigLine ? maxChars + 1 : kMaxConfigLine;
    int c;
    bool any = false;
    std::size_t length = 0, text = 0; // bytes of the line; up to its last byte that is no CR
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        ++length;
        if (c != '\r')
            text = length;
        if (out.size() < keep)
            out.push_back(static_cast<char>(c));
    }
    if (lineBytes)
        *lineBytes = text;
    // A cut may end on carriage returns from inside the line: they go too, so
    // a value read, saved and read again stays the same.
    const std::size_t limit = maxChars && maxChars < kMaxConfigLine ? maxChars : kMaxConfigLine;
    if (text > limit)
        out.resize(Utf8FitBytes(out, limit));
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n'))
        out.pop_back();
    return any;
}

bool FitsOneLine(std::string_view text)
{
    return text.find('\n') == std::string_view::npos;
}

bool WriteConfigLine(std::FILE* file, const std::string& text)
{
    if (!file)
        return false;
    if (!FitsOneLine(text)) {
        errno = EINVAL;
        return false;
    }
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file) != text.size())
        return false;
    return std::fputc('\n', file) != EOF;
}

bool AppendConfigLine(std::string& fileText, std::string_view text)
{
    if (!FitsOneLine(text)) {
        errno = EINVAL;
        return false;
    }
    fileText.append(text);
    fileText.push_back('\n');
    return true;
}

} // namespace platform
