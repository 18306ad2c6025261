/*
 * Fields are found by counting separators from the start of the text. The typed getters take the
 * plain field through GetField, parse it with sscanf, and set m_error to -1 on failure. Every
 * field getter clears m_error on entry (the typed ones through GetField), so GetError reports only
 * the latest call.
 */
#include "engine/util/parser.h"

#include <cstdio>
#include <cstdlib>

int CParser::GetField(std::string_view text, int n, std::string& out)
{
    m_error = 0;
    out.clear();
    if (n < 0) {
        m_error = -1;
        return -1;
    }
    std::size_t start = 0;
    // Skips n separators: for n 2 in "a,b,c", start ends at 4, and the field runs to the next
    // separator or the text end, giving "c".
    for (int i = 0; i < n; ++i) {
        std::size_t p = text.find(m_sep, start);
        if (p == std::string_view::npos) {
            m_error = -1;
            return -1;
        }
        start = p + 1;
    }
    std::size_t end = text.find(m_sep, start);
    if (end == std::string_view::npos)
        end = text.size();
    out.assign(text.substr(start, end - start));
    return static_cast<int>(out.size());
}

bool CParser::GetQuotedField(std::string_view text, int n, std::string& out)
{
    m_error = 0;
    out.clear();
    if (n < 0) {
        m_error = -1;
        return false;
    }
    int field = 0;
    bool inQuotes = false;
    // The last character is the line end and never belongs to a field.
    std::size_t scan = text.empty() ? 0 : text.size() - 1;
    for (std::size_t i = 0; i < scan; ++i) {
        char c = text[i];
        if (c == '"') {
            inQuotes = !inQuotes;
            continue;
        }
        // A separator inside quotes stays part of the field; outside quotes, leaving field n ends
        // the scan with out complete.
        if (!inQuotes && c == m_sep) {
            if (field == n)
                return true;
            ++field;
            continue;
        }
        if (field == n)
            out.push_back(c);
    }
    // The text ended while still in field n, as for the last field; a lower count means the text
    // has fewer than n+1 fields.
    if (field == n)
        return true;
    out.clear();
    m_error = -1;
    return false;
}

int CParser::GetHexField(std::string_view text, int n)
{
    std::string f;
    if (GetField(text, n, f) < 0)
        return -1;
    unsigned int v = 0;
    // %x stops at the first non-hex character, so "1Fz" reads 31; an empty field fails the match.
    if (std::sscanf(f.c_str(), "%x", &v) != 1) {
        m_error = -1;
        return -1;
    }
    return static_cast<int>(v);
}

int CParser::GetIntField(std::string_view text, int n)
{
    std::string f;
    if (GetField(text, n, f) < 0)
        return -1;
    int v = 0;
    if (std::sscanf(f.c_str(), "%d", &v) != 1) {
        m_error = -1;
        return -1;
    }
    return v;
}

double CParser::GetFloatField(std::string_view text, int n)
{
    std::string f;
    if (GetField(text, n, f) < 0)
        return -1.0;
    float v = 0;
    if (std::sscanf(f.c_str(), "%f", &v) != 1) {
        m_error = -1;
        return -1.0;
    }
    return RoundFloat(v);
}

double CParser::RoundFloat(double value)
{
    char buf[64];
    // Rounds through text: 1.23456 prints as 1.2346 and is parsed back as the double nearest that
    // text.
    std::snprintf(buf, sizeof buf, "%.4f", value);
    return std::strtod(buf, nullptr);
}

int CParser::CountFields(std::string_view text) const
{
    // Separators plus one, with no quote handling; an empty text counts as one field.
    int count = 1;
    for (char c : text)
        if (c == m_sep)
            ++count;
    return count;
}
