/*
 * Reads and writes INI profiles by loading the whole file as lines on every call, with no state
 * kept between calls. Readers go from path to lines (ReadLines), to the body of the first section
 * whose name matches regardless of case (SectionBody), and then either to key=value pairs (Pairs)
 * or to trimmed value lines. WriteProfileString edits the same line list in memory, then rewrites
 * the whole file.
 */
#include "platform/profile.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>

#include "platform/decimal_text.h"
#include "platform/file_ops.h"
#include "platform/line_reader.h"

namespace platform {
namespace {

std::string Trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::string Unquote(std::string v)
{
    // Only a matching pair of quotes is stripped: 'abc' gives abc, while 'abc" and a lone quote
    // stay as they are.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

bool SameName(const std::string& a, const std::string& b)
{
    // Checking the sizes first makes strncasecmp compare whole names, so "Key" and "Keys" differ
    // while "KEY" and "key" match.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    // A file OpenRegularFile cannot open reads as no lines, so every lookup falls back to its
    // default.
    std::FILE* in = OpenRegularFile(path);
    if (!in)
        return lines;
    std::string line;
    while (ReadConfigLine(in, line))
        lines.push_back(line);
    std::fclose(in);
    return lines;
}

// Section header name of a line, if the line is one.
std::optional<std::string> SectionOf(const std::string& line)
{
    std::string t = Trim(line);
    if (t.size() >= 2 && t.front() == '[') {
        // The name is the trimmed text between '[' and the first ']', and anything after ']' is
        // ignored: "[ Net ] ;x" gives "Net". A '[' line with no ']' is an ordinary line.
        auto close = t.find(']');
        if (close != std::string::npos)
            return Trim(t.substr(1, close - 1));
    }
    return std::nullopt;
}

// The lines of the first section named section (first matching section
// wins, as with Windows profiles), without the header.
std::vector<std::string> SectionBody(const std::vector<std::string>& lines, const std::string& section)
{
    std::vector<std::string> out;
    bool in = false;
    for (const auto& line : lines) {
        if (auto name = SectionOf(line)) {
            // Any later header ends the matching section, so a second section of the same name is
            // never read.
            if (in)
                break;
            in = SameName(*name, section);
            continue;
        }
        if (in)
            out.push_back(line);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> Pairs(const std::vector<std::string>& lines,
                                                       const std::string& section)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& line : SectionBody(lines, section)) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = Trim(line.substr(0, eq));
        // Lines without '=' and keys starting with ';' are passed over. A value keeps everything
        // after the first '=', so "a=b=c" gives key a and value b=c.
        if (key.empty() || key[0] == ';')
            continue;
        out.emplace_back(key, Unquote(Trim(line.substr(eq + 1))));
    }
    return out;
}

std::optional<std::string> Lookup(const std::string& path, const std::string& section,
                                  const std::string& key)
{
    for (auto& [k, v] : Pairs(ReadLines(path), section))
        if (SameName(k, key))
            return v;
    return std::nullopt;
}

} // namespace

std::string ProfileString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& defaultValue,
                          std::size_t bufferSize)
{
    // A key that is present with an empty value yields "", not the default.
    std::string v = Lookup(path, section, key).value_or(defaultValue);
    // This acts like a buffer of bufferSize bytes that needs room for a closing zero: bufferSize 4
    // keeps 3 characters, and 0 means no cut.
    if (bufferSize > 0 && v.size() > bufferSize - 1)
        v.resize(bufferSize - 1);
    return v;
}

int ProfileInt(const std::string& path, const std::string& section, const std::string& key,
               int defaultValue)
{
    auto v = Lookup(path, section, key);
    if (!v)
        return defaultValue;
    // A present key whose value is not a number goes to DecimalToInt and does not yield the
    // default.
    return DecimalToInt(*v);
}

std::vector<std::pair<std::string, std::string>> ProfileSection(const std::string& path,
                                                                const std::string& section)
{
    return Pairs(ReadLines(path), section);
}

std::vector<std::string> ProfileSectionLines(const std::string& path, const std::string& section,
                                             std::size_t bufferSize, bool* cut)
{
    std::vector<std::string> out;
    if (cut)
        *cut = false;
    std::size_t used = 1; // the list's closing zero
    for (const auto& line : SectionBody(ReadLines(path), section)) {
        const std::string t = Trim(line);
        if (t.empty() || t[0] == ';')
            continue;
        // The loop stops at the first line that does not fit, so shorter lines after it are left
        // out too. With bufferSize 10, "ab" makes used 4 and "cdefg" makes it 10 (since 10 is not
        // over 10); then "x" would need 12, so it sets cut.
        if (used + t.size() + 1 > bufferSize) {
            if (cut)
                *cut = true;
            break;
        }
        used += t.size() + 1;
        out.push_back(t);
    }
    return out;
}

bool WriteProfileString(const std::string& path, const std::string& section,
                        const std::string& key, const std::string& value)
{
    std::vector<std::string> lines = ReadLines(path);
    bool in = false, done = false;
    std::size_t insertAt = lines.size();
    bool sectionFound = false;
    // insertAt follows the line after the last line (blank or comment included) of the first
    // matching section, so a new key lands before the next header. sectionFound keeps later
    // sections of the same name from being entered.
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
        if (auto name = SectionOf(lines[i])) {
            if (in) {
                insertAt = i;
                break;
            }
            in = SameName(*name, section) && !sectionFound;
            if (in) {
                sectionFound = true;
                insertAt = i + 1;
            }
            continue;
        }
        if (!in)
            continue;
        insertAt = i + 1;
        auto eq = lines[i].find('=');
        if (eq != std::string::npos && SameName(Trim(lines[i].substr(0, eq)), key)) {
            // Only the first matching key is replaced. It is rewritten as key=value with the key
            // as given, so its old spacing and case are lost.
            lines[i] = key + "=" + value;
            done = true;
        }
    }
    if (!done) {
        if (!sectionFound) {
            // With no matching section, the header is appended at the end of the file and the key
            // goes right after it.
            lines.push_back("[" + section + "]");
            insertAt = lines.size();
        }
        lines.insert(lines.begin() + static_cast<long>(insertAt), key + "=" + value);
    }
    auto slash = path.rfind('/');
    if (slash != std::string::npos) {
        std::string dir = path.substr(0, slash);
        // Create the folder chain of the profile.
        for (std::size_t p = 1; p <= dir.size(); ++p)
            if (p == dir.size() || dir[p] == '/')
                (void)::mkdir(dir.substr(0, p).c_str(), 0755);
    }
    // The whole file is rewritten with '\n' endings. The result is false when the open or any
    // write failed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& l : lines)
        out << l << '\n';
    return static_cast<bool>(out);
}

std::string UserProfilePath()
{
    std::string base;
    // An empty variable counts as unset. Without XDG_CONFIG_HOME or HOME, the path is relative to
    // the current folder.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        base = ".config";
    return base + "/Local AppWizard-Generated Applications/ZELK_IP.ini";
}

} // namespace platform
