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

bool ReadConfigLine(std::FILE* file, std::string& out, std::size_t maxChars)
{
    out.clear();
    if (!file)
        return false;
    SkipByteOrderMark(file);
    // The rest of a line past what any field keeps is read and let go.
    const std::size_t keep = maxChars && maxChars < kMaxConfigLine ? maxChars + 1 : kMaxConfigLine;
    int c;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (out.size() < keep)
            out.push_back(static_cast<char>(c));
    }
    // A cut may end on carriage returns from inside the line: they go too, so
    // a value read, saved and read again stays the same.
    if (maxChars && out.size() > maxChars)
        out.resize(maxChars);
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
