/*
 * Text helpers for records (verdict names and hex) and the byte framings of two protocols. UECP
 * uses start and stop bytes, escape stuffing and a CRC, and also has a short unframed form. DXA
 * uses flag bytes, escape stuffing and a decimal check sum. Builders produce complete lines.
 * Parsers never fail outright: they return a frame whose verdict says what was wrong, with the
 * unstuffed bytes and whatever header fields could be read.
 */
#include "tools/peer/wire.h"

#include <cctype>

namespace peer {

// Fixed names used in records. VerdictFromName inverts this list, and an out-of-range value prints
// as "?".
const char* VerdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Ok: return "ok";
    case Verdict::BadCrc: return "bad-crc";
    case Verdict::BadStuffing: return "bad-stuffing";
    case Verdict::BadLength: return "bad-length";
    case Verdict::TooLong: return "too-long";
    case Verdict::Truncated: return "truncated";
    case Verdict::Overflow: return "overflow";
    }
    return "?";
}

std::optional<Verdict> VerdictFromName(std::string_view name)
{
    for (Verdict v : {Verdict::Ok, Verdict::BadCrc, Verdict::BadStuffing, Verdict::BadLength,
                      Verdict::TooLong, Verdict::Truncated, Verdict::Overflow}) {
        if (name == VerdictName(v))
            return v;
    }
    return std::nullopt;
}

// Upper-case digits with no separators. Empty input gives "-", which FromHex reads back as no
// bytes; {0x0A, 0xFF} gives "0AFF".
std::string ToHex(const uint8_t* bytes, std::size_t count)
{
    if (count == 0)
        return "-";
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

static int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Accepts either case and skips spaces, tabs, commas, colons and dashes between byte pairs, but a
// pair cannot be split: "01:ab" gives {0x01, 0xAB}, while "0 1" and an odd digit count give
// nullopt.
std::optional<Bytes> FromHex(std::string_view text)
{
    Bytes bytes;
    if (text == "-")
        return bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == ',' || c == ':' || c == '-') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size())
            return std::nullopt;
        int high = HexDigit(c), low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
        i += 2;
    }
    return bytes;
}

// ---- UECP

uint16_t Crc16Genibus(const uint8_t* bytes, std::size_t count)
{
    // Bitwise CRC with the high bit first: it starts at 0xFFFF, uses polynomial 0x1021 and inverts
    // the result.
    uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return static_cast<uint16_t>(crc ^ 0xFFFF);
}

// The first and last bytes (start and stop) pass unchanged. Any inner byte at or above kUecpEscape
// becomes the escape followed by its offset from the escape, and ParseUecp undoes only offsets 0
// to 2. The reserve covers the worst case, where every byte is doubled.
Bytes StuffUecp(const Bytes& frame)
{
    Bytes out;
    out.reserve(frame.size() * 2);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        uint8_t b = frame[i];
        bool inner = i != 0 && i + 1 != frame.size();
        if (inner && b >= kUecpEscape) {
            out.push_back(kUecpEscape);
            out.push_back(static_cast<uint8_t>(b - kUecpEscape));
        } else {
            out.push_back(b);
        }
    }
    return out;
}

// Layout: start, address high then low, SQC, MFL, message, CRC high then low, stop; a 3-byte
// message makes 11 bytes. MFL keeps only the low 8 bits of the size. The CRC covers address
// through message, not the start byte.
Bytes BuildUecpUnstuffed(uint16_t address, uint8_t sqc, const Bytes& message)
{
    Bytes frame{kUecpStart, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address & 0xFF), sqc,
                static_cast<uint8_t>(message.size())};
    frame.insert(frame.end(), message.begin(), message.end());
    uint16_t crc = Crc16Genibus(frame.data() + 1, frame.size() - 1);
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(kUecpStop);
    return frame;
}

Bytes BuildUecp(uint16_t address, uint8_t sqc, const Bytes& message)
{
    return StuffUecp(BuildUecpUnstuffed(address, sqc, message));
}

Bytes BuildAck(uint16_t address, uint8_t sqc, uint8_t code, uint8_t ackedSqc)
{
    return BuildUecp(address, sqc, Bytes{kMecAck, code, ackedSqc});
}

// Fills the header fields and checks length and CRC of an unstuffed frame.
static void CheckUnstuffed(UecpFrame& f)
{
    const Bytes& u = f.unstuffed;
    // A valid frame is exactly MFL + 8 bytes long. The CRC is recomputed over bytes 1 to size-4
    // and compared with the big-endian pair just before the stop byte.
    if (u.size() < 8 || u.size() != static_cast<std::size_t>(u[4]) + 8) {
        f.verdict = Verdict::BadLength;
        return;
    }
    f.address = static_cast<uint16_t>(u[1] << 8 | u[2]);
    f.sqc = u[3];
    f.mfl = u[4];
    f.message.assign(u.begin() + 5, u.begin() + 5 + f.mfl);
    uint16_t crc = Crc16Genibus(u.data() + 1, u.size() - 4);
    uint16_t stored = static_cast<uint16_t>(u[u.size() - 3] << 8 | u[u.size() - 2]);
    f.verdict = crc == stored ? Verdict::Ok : Verdict::BadCrc;
}

UecpFrame ParseUecp(const Bytes& line)
{
    UecpFrame f;
    // Without a start byte and a stop byte at the ends, nothing is decoded, and the raw line is
    // kept as unstuffed.
    if (line.size() < 2 || line.front() != kUecpStart || line.back() != kUecpStop) {
        f.unstuffed = line;
        f.verdict = Verdict::Truncated;
        return f;
    }
    f.unstuffed.push_back(line.front());
    bool stuffingOk = true;
    for (std::size_t i = 1; i + 1 < line.size(); ++i) {
        uint8_t b = line[i];
        if (b == kUecpEscape) {
            // An escape counts only if its offset byte is 0..2 and is not the final stop byte.
            // Otherwise the escape is kept as a plain byte and the stuffing is marked bad.
            if (i + 2 < line.size() && line[i + 1] <= 2) {
                f.unstuffed.push_back(static_cast<uint8_t>(kUecpEscape + line[i + 1]));
                ++i;
                continue;
            }
            stuffingOk = false;
        } else if (b == kUecpStart || b == kUecpStop) {
            // A raw start or stop byte inside the body also means bad stuffing.
            stuffingOk = false;
        }
        // Suspect bytes are still copied so that CheckUnstuffed can fill the header fields. A
        // stuffing error then overrides its length or CRC verdict.
        f.unstuffed.push_back(b);
    }
    f.unstuffed.push_back(line.back());
    CheckUnstuffed(f);
    if (!stuffingOk)
        f.verdict = Verdict::BadStuffing;
    return f;
}

// Short form: address, SQC, MFL and message, with no start, stop, stuffing or CRC. The size must
// equal MFL + 4, so MFL 2 needs 6 bytes.
UecpFrame ParseShortUecp(const Bytes& line)
{
    UecpFrame f;
    f.unstuffed = line;
    if (line.size() < 4 || line.size() != static_cast<std::size_t>(line[3]) + 4) {
        f.verdict = Verdict::BadLength;
        return f;
    }
    f.address = static_cast<uint16_t>(line[0] << 8 | line[1]);
    f.sqc = line[2];
    f.mfl = line[3];
    f.message.assign(line.begin() + 4, line.end());
    f.verdict = Verdict::Ok;
    return f;
}

// ---- DXA

uint8_t ToBcd(int value)
{
    // Packs the two lowest decimal digits into one byte: 45 gives 0x45, and 123 gives 0x23.
    return static_cast<uint8_t>((value / 10 % 10) << 4 | value % 10);
}

std::array<uint8_t, 2> CheckSumBytes(unsigned sum)
{
    // The sum is cut to four decimal digits and sent as two BCD bytes, high pair first: 12345
    // gives {0x23, 0x45}.
    sum %= 10000;
    return {ToBcd(static_cast<int>(sum / 100)), ToBcd(static_cast<int>(sum % 100))};
}

// The plain bytes are address (high byte first), sequence, command and data. Any byte at or above
// kDxaEscape becomes the escape followed by its offset. The sum adds escape plus offset, which
// equals the plain byte, so the check sum covers the plain values.
Bytes BuildDxa(uint16_t bcdAddress, uint8_t sequence, uint8_t command, const Bytes& data)
{
    Bytes plain{static_cast<uint8_t>(bcdAddress >> 8), static_cast<uint8_t>(bcdAddress & 0xFF), sequence, command};
    plain.insert(plain.end(), data.begin(), data.end());
    Bytes line{kDxaFlag};
    unsigned sum = 0;
    for (uint8_t b : plain) {
        if (b >= kDxaEscape) {
            line.push_back(kDxaEscape);
            line.push_back(static_cast<uint8_t>(b - kDxaEscape));
            sum += kDxaEscape + (b - kDxaEscape);
        } else {
            line.push_back(b);
            sum += b;
        }
    }
    auto check = CheckSumBytes(sum);
    line.push_back(check[0]);
    line.push_back(check[1]);
    line.push_back(kDxaFlag);
    return line;
}

DxaFrame ParseDxa(const Bytes& line)
{
    DxaFrame f;
    f.unstuffed = line;
    if (line.size() < 2 || line.front() != kDxaFlag || line.back() != kDxaFlag) {
        f.verdict = Verdict::Truncated;
        return f;
    }
    if (line.size() < 8) {
        f.verdict = Verdict::BadLength;
        return f;
    }
    const std::size_t n = line.size();
    // Body: positions 1..n-4 (the stuffed part); n-3 and n-2 hold the check sum.
    Bytes u{kDxaFlag};
    bool stuffingOk = true;
    unsigned sum = 0;
    // The sum adds escape and offset separately, which matches BuildDxa. For the body 0x12, 0x34,
    // 0x01, 0x05 it is 76, so the check bytes must be 0x00, 0x76.
    for (std::size_t i = 1; i + 3 < n; ++i) {
        uint8_t b = line[i];
        sum += b;
        if (b == kDxaEscape) {
            // i + 4 < n keeps the offset byte inside the body. An offset above 0x0F, or an
            // unescaped byte above the escape, marks the stuffing bad.
            if (i + 4 < n && line[i + 1] <= 0x0F) {
                sum += line[i + 1];
                u.push_back(static_cast<uint8_t>(kDxaEscape + line[i + 1]));
                ++i;
                continue;
            }
            stuffingOk = false;
        } else if (b > kDxaEscape) {
            stuffingOk = false;
        }
        u.push_back(b);
    }
    u.push_back(line[n - 3]);
    u.push_back(line[n - 2]);
    u.push_back(kDxaFlag);
    f.unstuffed = u;
    // Fields are filled only when the rebuilt frame holds a full header.
    if (u.size() >= 8) {
        f.address = static_cast<uint16_t>(u[1] << 8 | u[2]);
        f.sequence = u[3];
        f.command = u[4];
        f.data.assign(u.begin() + 5, u.end() - 3);
    }
    auto check = CheckSumBytes(sum);
    // Verdicts are ranked: too long first, then bad stuffing, then short length, then the check
    // sum, so only the first failing test is reported.
    if (n > kDxaMaxLine)
        f.verdict = Verdict::TooLong;
    else if (!stuffingOk)
        f.verdict = Verdict::BadStuffing;
    else if (u.size() < 8)
        f.verdict = Verdict::BadLength;
    else if (line[n - 3] != check[0] || line[n - 2] != check[1])
        f.verdict = Verdict::BadCrc;
    else
        f.verdict = Verdict::Ok;
    return f;
}

} // namespace peer
