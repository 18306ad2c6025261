#pragma once
// The RDS basic character set (EN 50067 / IEC 62106, Annex E, table E.1)
// and Windows-1252, the code page of every 8-bit text in the system. ToRDS
// turns CP1252 bytes into RDS codes ('ä' 0xE4 -> 0x91, '$' 0x24 -> 0xAB),
// FromRDS the reverse. Control bytes (below 0x20) pass unchanged; a
// character that has no counterpart in the other set becomes a space.
//
// Concurrency: two constant tables, no state; any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class CRDSCharset {
public:
    static const CRDSCharset& Instance();

    void ToRDS(uint8_t* bytes, std::size_t length) const;
    void ToRDS(std::string& text) const;
    void FromRDS(uint8_t* bytes, std::size_t length) const;
    void FromRDS(std::string& text) const;

    uint8_t ToRDS(uint8_t c) const { return m_toRds[c]; }
    uint8_t FromRDS(uint8_t c) const { return m_fromRds[c]; }

private:
    CRDSCharset();

    std::array<uint8_t, 256> m_toRds{};
    std::array<uint8_t, 256> m_fromRds{};
};
