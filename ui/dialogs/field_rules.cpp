#include "ui/dialogs/field_rules.h"

#include <cctype>

#include "engine/util/text_format.h"

const FieldRule& Rule(FieldId id)
{
    return kFieldRules[static_cast<std::size_t>(id)];
}

FieldRule InBase(FieldRule rule, FieldBase base)
{
    rule.base = base;
    return rule;
}

FieldRule Unused(FieldRule rule)
{
    rule.low = 0;
    rule.high = kIntMax;
    return rule;
}

bool ReadFieldNumber(const std::string& text, FieldBase base, long long& value)
{
    std::size_t begin = 0, end = text.size();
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
        if (std::isdigit(c))
            digit = c - '0';
        else if (base == FieldBase::Hex && std::isxdigit(c))
            digit = std::tolower(c) - 'a' + 10;
        else
            return false;
        v = v * (base == FieldBase::Hex ? 16 : 10) + digit;
    }
    value = v;
    return true;
}

std::string FieldFault(const FieldRule& rule, const std::string& text, const std::string& name)
{
    long long value = 0;
    if (ReadFieldNumber(text, rule.base, value) && value >= rule.low && value <= rule.high)
        return {};
    const std::string field = name.empty() ? rule.field : name;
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
