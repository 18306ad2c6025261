/*
 * Checks the text of dialog fields and returns "" or a message naming the field. Number fields are
 * read by ReadFieldNumber and compared by FieldFault against their row of kFieldRules, which
 * InBase and Unused can adjust first. The other checks each parse their own form: an IP address, a
 * device path, one-line text with a byte limit, a MEC list and a trap target. Every function reads
 * only its arguments and the rule table, so the caller decides whether to refuse OK.
 */
#include "ui/dialogs/field_rules.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "engine/output_config.h"
#include "engine/util/parser.h"
#include "engine/util/text_format.h"

const FieldRule& Rule(FieldId id)
{
    // The enum value indexes the table directly; the header's static_assert ties the row order to
    // the ids.
    return kFieldRules[static_cast<std::size_t>(id)].rule;
}

FieldRule InBase(FieldRule rule, FieldBase base)
{
    rule.base = base;
    return rule;
}

FieldRule Unused(FieldRule rule)
{
    // The base and name are kept and the range widens to 0..INT_MAX. A port of 70000 passes, while
    // "-1" still fails because no sign is read.
    rule.low = 0;
    rule.high = kIntMax;
    return rule;
}

bool ReadFieldNumber(const std::string& text, FieldBase base, long long& value)
{
    std::size_t begin = 0, end = text.size();
    // Spaces and tabs are trimmed from both ends before the digits are read.
    while (begin < end && std::isblank(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isblank(static_cast<unsigned char>(text[end - 1])))
        --end;
    // 15 digits stay far inside a long long in either base.
    if (begin == end || end - begin > 15)
        return false;
    long long v = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        int digit;
        // No sign is accepted, so a value is never negative, and Hex reads a-f in either case. For
        // example, "1aF" gives 1, then 1*16+10=26, then 26*16+15=431.
        if (std::isdigit(c))
            digit = c - '0';
        else if (base == FieldBase::Hex && std::isxdigit(c))
            digit = std::tolower(c) - 'a' + 10;
        else
            return false;
        v = v * (base == FieldBase::Hex ? 16 : 10) + digit;
    }
    // value is written only on success; on failure the caller's variable is untouched.
    value = v;
    return true;
}

std::string FieldFault(const FieldRule& rule, const std::string& text, const std::string& name)
{
    long long value = 0;
    // For the Port rule (1..65535), "0" reads but lies below low and gets "Port: enter a number
    // from 1 to 65535."
    if (ReadFieldNumber(text, rule.base, value) && value >= rule.low && value <= rule.high)
        return {};
    const std::string field = name.empty() ? rule.field : name;
    // Hex bounds print in hexadecimal, so Site reads "from 0 to 3FF".
    if (rule.base == FieldBase::Hex)
        return FormatText("%s: enter a hexadecimal number from %llX to %llX.", field.c_str(), rule.low, rule.high);
    return FormatText("%s: enter a number from %lld to %lld.", field.c_str(), rule.low, rule.high);
}

std::string IpFieldFault(const std::string& name, const std::string& text, bool emptyIsUnused)
{
    if (text.empty() && emptyIsUnused)
        return {};
    int parts = 0;
    std::size_t start = 0;
    bool good = true;
    while (good) {
        const std::size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        long long value = 0;
        good = part.size() <= 3 && part.find(' ') == std::string::npos &&
               ReadFieldNumber(part, FieldBase::Decimal, value) && value <= 255;
        ++parts;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (good && parts == 4)
        return {};
    return FormatText("%s: enter an address of four numbers from 0 to 255 separated by dots (such as 10.0.0.1)%s.",
                      name.c_str(), emptyIsUnused ? ", or leave it empty when it is not used" : "");
}

std::string DevicePathFault(const std::string& name, const std::string& text)
{
    // The length is counted in bytes against PATH_MAX - 1.
    if (text.size() <= kDevicePathChars)
        return {};
    return FormatText("%s: the device path is %zu characters long; a path can have at most %zu.", name.c_str(),
                      text.size(), kDevicePathChars);
}

std::string OneLineFault(const std::string& name, const std::string& text)
{
    // The C0 controls and DEL, and the C1 controls as UTF-8 (C2 80 to C2 9F).
    bool control = false;
    // The loop stops at the first control byte. Of the bytes from 0x80 up, only 0xC2 followed by
    // 80 to 9F counts as a control.
    for (std::size_t i = 0; i < text.size() && !control; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        control = c < 0x20 || c == 0x7F ||
                  (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F);
    }
    if (!control)
        return {};
    return FormatText("%s: the text cannot hold a line break, a tab or another control character; enter it on "
                      "one line.",
                      name.c_str());
}

namespace {

bool IsHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The parts of text between dots, empty ones included.
std::vector<std::string> DotParts(const std::string& text)
{
    CParser parser('.');
    std::vector<std::string> parts;
    std::string part;
    // Fields are taken until GetField returns a negative value, so empty parts between dots are
    // kept.
    for (int n = 0; parser.GetField(text, n, part) >= 0; ++n)
        parts.push_back(part);
    return parts;
}

// A number as the C library writes one: decimal, octal with a leading 0,
// hexadecimal with 0x (the forms the address resolver takes in each part).
bool IsCNumber(const std::string& part)
{
    // A bare "0x" counts as a number here. It then lands in the address branch of TrapTargetFault
    // and is refused there.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X'))
        return std::all_of(part.begin() + 2, part.end(), IsHexDigit);
    // Any run of decimal digits counts, a leading 0 included, so an octal-looking part also takes
    // the address branch.
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::string TextFieldFault(const std::string& name, const std::string& text, std::size_t maxBytes)
{
    // The one-line check comes first, so a text with a line break gets that message even when it
    // is also too long.
    if (std::string fault = OneLineFault(name, text); !fault.empty())
        return fault;
    if (text.size() <= maxBytes)
        return {};
    // Characters of UTF-8: every byte that does not continue a character.
    const auto characters = static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    // Plain ASCII gets the characters message. Otherwise both counts are given: 29 single-byte
    // characters plus one two-byte character against a limit of 30 gives "31 bytes (30
    // characters)".
    if (characters == text.size())
        return FormatText("%s: the text is %zu characters long; the field holds at most %zu.", name.c_str(),
                          text.size(), maxBytes);
    return FormatText("%s: the text takes %zu bytes (%zu characters); the field holds at most %zu bytes, and a "
                      "character such as \"\xC3\xBC\" takes 2, \"\xE2\x82\xAC\" 3.",
                      name.c_str(), text.size(), characters, maxBytes);
}

std::string MecListFault(const std::string& text, const std::string& name, std::size_t maxChars)
{
    if (text.empty())
        return {};
    // The length is checked before the entries, so an over-long list reports only its length.
    if (text.size() > maxChars)
        return FormatText("%s: the list is %zu characters long; it can hold at most %zu.", name.c_str(), text.size(),
                          maxChars);
    CParser parser(',');
    std::string entry;
    for (int n = 0; parser.GetField(text, n, entry) >= 0; ++n) {
        // Each entry is trimmed of spaces and tabs. "0A, 1D" passes, "0A,,1D" stops at empty entry
        // 2, and "0A,1" names "1".
        const std::size_t begin = entry.find_first_not_of(" \t");
        const std::size_t end = entry.find_last_not_of(" \t");
        const std::string mec = begin == std::string::npos ? std::string() : entry.substr(begin, end - begin + 1);
        const char* const rule = "enter MECs of two hexadecimal digits separated by commas (such as 0A,1D), or "
                                 "leave the list empty.";
        if (mec.empty())
            return FormatText("%s: entry %d is empty; %s", name.c_str(), n + 1, rule);
        if (mec.size() != 2 || !IsHexDigit(mec[0]) || !IsHexDigit(mec[1]))
            return FormatText("%s: \"%s\" is not a MEC; %s", name.c_str(), mec.c_str(), rule);
    }
    return {};
}

std::string TrapTargetFault(const std::string& name, const std::string& text)
{
    if (text.empty())
        return {};
    const std::vector<std::string> parts = DotParts(text);
    bool good;
    if (std::all_of(parts.begin(), parts.end(), IsCNumber)) {
        // An address: four decimal numbers as they are meant, nothing the
        // resolver would read otherwise.
        good = parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const std::string& p) {
                   // Four parts, each one to three decimal digits with no leading 0 unless the
                   // part is "0", and at most 255. stoi cannot overflow on three digits.
                   return p.size() <= 3 && (p.size() == 1 || p[0] != '0') &&
                          p.find_first_not_of("0123456789") == std::string::npos && std::stoi(p) <= 255;
               });
    } else {
        // The whole name may be at most 253 characters and each part 1 to 63 of letters, digits,
        // '-' and '_'. An empty part, as in "a..b" or after a trailing dot, fails.
        good = text.size() <= 253 && std::all_of(parts.begin(), parts.end(), [](const std::string& p) {
                   return !p.empty() && p.size() <= 63 && std::all_of(p.begin(), p.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              c == '-' || c == '_';
                   });
               });
    }
    if (good)
        return {};
    return FormatText("%s: enter an address of four numbers from 0 to 255 separated by dots (such as 10.0.0.1) "
                      "or a host name, or leave it empty when no trap goes to this manager.",
                      name.c_str());
}
