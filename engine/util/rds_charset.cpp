/*
 * Builds the two 256-entry translation tables once, at the first Instance call, by matching
 * Unicode values. Each RDS code's character in kRds is compared with the Unicode that Cp1252 gives
 * for every byte, and a match fills both directions. The per-byte and whole-buffer conversions
 * then only index those tables in place, so a converted text keeps its length.
 */
#include "engine/util/rds_charset.h"

namespace {

// Unicode of each RDS code from 0x20 on; 0 marks a code with no character.
constexpr char16_t kRds[224] = {
    // 0x20
    u' ', u'!', u'"', u'#', u'\u00A4', u'%', u'&', u'\'', u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    // 0x40
    u'@', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', u'[', u'\\', u']', u'\u2015', u'_',
    // 0x60
    u'\u2016', u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', u'{', u'|', u'}', u'\u00AF', 0,
    // 0x80
    u'\u00E1', u'\u00E0', u'\u00E9', u'\u00E8', u'\u00ED', u'\u00EC', u'\u00F3', u'\u00F2',
    u'\u00FA', u'\u00F9', u'\u00D1', u'\u00C7', u'\u015E', u'\u00DF', u'\u00A1', u'\u0132',
    // 0x90
    u'\u00E2', u'\u00E4', u'\u00EA', u'\u00EB', u'\u00EE', u'\u00EF', u'\u00F4', u'\u00F6',
    u'\u00FB', u'\u00FC', u'\u00F1', u'\u00E7', u'\u015F', u'\u011F', u'\u0131', u'\u0133',
    // 0xA0
    u'\u00AA', u'\u03B1', u'\u00A9', u'\u2030', u'\u011E', u'\u011B', u'\u0148', u'\u0151',
    u'\u03C0', u'\u20AC', u'\u00A3', u'$', u'\u2190', u'\u2191', u'\u2192', u'\u2193',
    // 0xB0
    u'\u00BA', u'\u00B9', u'\u00B2', u'\u00B3', u'\u00B1', u'\u0130', u'\u0144', u'\u0171',
    u'\u00B5', u'\u00BF', u'\u00F7', u'\u00B0', u'\u00BC', u'\u00BD', u'\u00BE', u'\u00A7',
    // 0xC0
    u'\u00C1', u'\u00C0', u'\u00C9', u'\u00C8', u'\u00CD', u'\u00CC', u'\u00D3', u'\u00D2',
    u'\u00DA', u'\u00D9', u'\u0158', u'\u010C', u'\u0160', u'\u017D', u'\u0110', u'\u013F',
    // 0xD0
    u'\u00C2', u'\u00C4', u'\u00CA', u'\u00CB', u'\u00CE', u'\u00CF', u'\u00D4', u'\u00D6',
    u'\u00DB', u'\u00DC', u'\u0159', u'\u010D', u'\u0161', u'\u017E', u'\u0111', u'\u0140',
    // 0xE0
    u'\u00C3', u'\u00C5', u'\u00C6', u'\u0152', u'\u0177', u'\u00DD', u'\u00D5', u'\u00D8',
    u'\u00DE', u'\u014A', u'\u0154', u'\u0106', u'\u015A', u'\u0179', u'\u0166', u'\u00F0',
    // 0xF0
    u'\u00E3', u'\u00E5', u'\u00E6', u'\u0153', u'\u0175', u'\u00FD', u'\u00F5', u'\u00F8',
    u'\u00FE', u'\u014B', u'\u0155', u'\u0107', u'\u015B', u'\u017A', u'\u0167', 0,
};

// Unicode of the CP1252 bytes 0x80 to 0x9F (0: undefined); the rest is Latin-1.
constexpr char16_t kCp1252High[32] = {
    u'\u20AC', 0,        u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', 0,        u'\u017D', 0,
    0,        u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', 0,        u'\u017E', u'\u0178',
};

// The Unicode of a CP1252 byte, or 0 for a byte with no character: 0x7F and the undefined
// positions of kCp1252High.
char16_t Cp1252(int c)
{
    // 0x80 to 0x9F are the only bytes that differ from Latin-1; 0x85 reads entry 5 of kCp1252High.
    if (c >= 0x80 && c < 0xA0)
        return kCp1252High[c - 0x80];
    return c == 0x7F ? 0 : static_cast<char16_t>(c);
}

} // namespace

const CRDSCharset& CRDSCharset::Instance()
{
    // C++ runs this initialisation once, even when the first calls race, and later calls only read
    // the finished tables.
    static const CRDSCharset s_charset;
    return s_charset;
}

CRDSCharset::CRDSCharset()
{
    for (int c = 0; c < 256; ++c) {
        // Every byte from 0x20 up starts as a space and keeps it unless a match below replaces it;
        // control bytes map to themselves in both directions.
        m_toRds[c] = c < 0x20 ? static_cast<uint8_t>(c) : 0x20;
        m_fromRds[c] = c < 0x20 ? static_cast<uint8_t>(c) : 0x20;
    }
    for (int r = 0x20; r < 256; ++r) {
        const char16_t u = kRds[r - 0x20];
        // An RDS code with no character keeps the space set above in m_fromRds.
        if (u == 0)
            continue;
        // A 224 by 224 search, run only at construction.
        for (int c = 0x20; c < 256; ++c) {
            // A zero from Cp1252 never matches because u is nonzero here, so 0x7F and undefined
            // CP1252 bytes stay spaces; if two RDS codes gave one character, the higher code would
            // stay in m_toRds.
            if (Cp1252(c) == u) {
                m_toRds[c] = static_cast<uint8_t>(r);
                m_fromRds[r] = static_cast<uint8_t>(c);
            }
        }
    }
}

// In place through the table; a length of 0 changes nothing, and bytes must point to length
// writable bytes.
void CRDSCharset::ToRDS(uint8_t* bytes, std::size_t length) const
{
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = m_toRds[bytes[i]];
}

void CRDSCharset::ToRDS(std::string& text) const
{
    // The string's own buffer is converted, and its size does not change.
    ToRDS(reinterpret_cast<uint8_t*>(text.data()), text.size());
}

void CRDSCharset::FromRDS(uint8_t* bytes, std::size_t length) const
{
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = m_fromRds[bytes[i]];
}

void CRDSCharset::FromRDS(std::string& text) const
{
    FromRDS(reinterpret_cast<uint8_t*>(text.data()), text.size());
}
