/*
 * Small text helpers for tests: join lines into a file's text, read a whole file byte for byte,
 * and count occurrences of a substring.
 */
#include "tests/support/file_text.h"

#include <fstream>
#include <sstream>

std::string FileOfLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    // Searching again from at + 1 counts overlapping places: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}
