#pragma once
// Byte layouts of the two frame kinds the peers speak, written independently
// of the server's own codec so that the simulated encoder and studio
// cross-check it:
//   UECP  FE addrHi addrLo SQC MFL MEC data... crcHi crcLo FF, CRC-16/GENIBUS
//         over address..message; FD, FE, FF inside go as FD 00, FD 01, FD 02.
//   DXA   FF addrHi addrLo seq command data... sumHi sumLo FF (BCD); the sum of
//         line bytes 1..n-4 modulo 10,000; bytes >= F0 inside go as F0 (v - F0).
// Pure functions; any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peer {

using Bytes = std::vector<uint8_t>;

// What a peer thinks of a frame it cut from its stream.
enum class Verdict {
    Ok,
    BadCrc,       // UECP CRC or DXA check sum wrong
    BadStuffing,  // an escape byte followed by a value it cannot carry, or a
                  // value that must be escaped sent plain
    BadLength,    // UECP: unstuffed length is not MFL + 8; DXA: under 8 bytes
    TooLong,      // DXA frame over 250 bytes on the line
    Truncated,    // stream ended or a new start byte came before the stop byte
    Overflow,     // frame longer than the cutter's bound; dropped while hunting
};
const char* VerdictName(Verdict verdict);
std::optional<Verdict> VerdictFromName(std::string_view name);

// Upper-case hex without separators ("FE0041"); "-" for no bytes.
std::string ToHex(const uint8_t* bytes, std::size_t count);
inline std::string ToHex(const Bytes& bytes) { return ToHex(bytes.data(), bytes.size()); }
// Reads pairs of hex digits; blanks, ',', ':' and '-' between pairs are
// skipped, "-" alone is no bytes. nullopt on any other character or an odd digit.
std::optional<Bytes> FromHex(std::string_view text);

// ---- UECP
constexpr uint8_t kUecpStart = 0xFE;
constexpr uint8_t kUecpStop = 0xFF;
constexpr uint8_t kUecpEscape = 0xFD;
constexpr uint8_t kMecAck = 0x18;

uint16_t Crc16Genibus(const uint8_t* bytes, std::size_t count);

// Stuffs a whole unstuffed frame (first and last byte kept as they are).
Bytes StuffUecp(const Bytes& frame);
// Builds the unstuffed frame for a message (MEC and data), CRC filled in.
Bytes BuildUecpUnstuffed(uint16_t address, uint8_t sqc, const Bytes& message);
// The same, stuffed: ready for the line.
Bytes BuildUecp(uint16_t address, uint8_t sqc, const Bytes& message);
// Acknowledgement (MEC 0x18) with the given code for the acknowledged SQC, stuffed.
Bytes BuildAck(uint16_t address, uint8_t sqc, uint8_t code, uint8_t ackedSqc);

struct UecpFrame {
    Verdict verdict = Verdict::BadLength;
    Bytes unstuffed;       // as far as it could be unstuffed
    uint16_t address = 0;  // fields valid from the length check on
    uint8_t sqc = 0;
    uint8_t mfl = 0;
    Bytes message;         // MEC and data
    int mec() const { return message.empty() ? -1 : message[0]; }
};
// Checks a stuffed frame FE..FF as cut from the line: stuffing, then length,
// then CRC.
UecpFrame ParseUecp(const Bytes& line);
// A short frame (address, SQC, MFL, message; no STA, CRC, STP or stuffing).
UecpFrame ParseShortUecp(const Bytes& line);

// ---- DXA
constexpr uint8_t kDxaFlag = 0xFF;
constexpr uint8_t kDxaEscape = 0xF0;
constexpr std::size_t kDxaMaxLine = 250;

// 0..99 as two BCD digits.
uint8_t ToBcd(int value);
// Four decimal digits of value % 10000 as two packed BCD bytes, high first.
std::array<uint8_t, 2> CheckSumBytes(unsigned sum);
// Builds a DXA frame for the line: header and data stuffed, then the check sum
// over the stuffed bytes.
Bytes BuildDxa(uint16_t bcdAddress, uint8_t sequence, uint8_t command, const Bytes& data);

struct DxaFrame {
    Verdict verdict = Verdict::BadLength;
    Bytes unstuffed;        // FF addr addr seq command data sum sum FF
    uint16_t address = 0;   // BCD as on the line (address 1234 is 0x1234)
    uint8_t sequence = 0;
    uint8_t command = 0;
    Bytes data;
};
// Checks a DXA frame FF..FF as cut from the line: length, stuffing, check sum.
DxaFrame ParseDxa(const Bytes& line);

} // namespace peer
