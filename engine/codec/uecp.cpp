#include "engine/codec/uecp.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "engine/codec/coder_data.h"
#include "engine/codec/mec_names.h"

std::atomic<int32_t> g_uecpSequence{0};

namespace {

// SQC for a frame built from an encoder record; the counter wraps to 0 once
// it has passed 255 (a CAS so concurrent builders never share a value).
int32_t TakeHeaderSequence()
{
    int32_t current = g_uecpSequence.load(std::memory_order_relaxed);
    int32_t next;
    do {
        next = current > 254 ? 0 : current + 1;
    } while (!g_uecpSequence.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return current;
}

// "%x" of a field, as the field tokenizer reads it; false when it holds no
// hex number. Fields longer than 1,023 characters are cut (the expanded text
// never holds longer ones).
bool ScanHex(std::string_view field, unsigned& value)
{
    char buf[1024];
    std::size_t n = std::min(field.size(), sizeof buf - 1);
    std::memcpy(buf, field.data(), n);
    buf[n] = '\0';
    return std::sscanf(buf, "%x", &value) == 1;
}

// True when p points into the array (the caller handed us our own buffer).
template <std::size_t N>
bool Inside(const uint8_t* p, const std::array<uint8_t, N>& buffer)
{
    auto a = reinterpret_cast<std::uintptr_t>(p);
    auto b = reinterpret_cast<std::uintptr_t>(buffer.data());
    return a >= b && a < b + N;
}

} // namespace

uint16_t CalcUECPCrc(const uint8_t* bytes, int count)
{
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>((crc >> 8) | (crc << 8));
        crc ^= bytes[i];
        crc ^= static_cast<uint16_t>((crc & 0xFF) >> 4);
        crc ^= static_cast<uint16_t>(crc << 12);
        crc ^= static_cast<uint16_t>((crc & 0xFF) << 5);
    }
    return static_cast<uint16_t>(~crc);
}

int CheckUECPCrc(const uint8_t* frame, int length)
{
    // Anything shorter than a frame (the receive path yields FE FF) has no CRC.
    if (!frame || length < kUecpMinFrame)
        return -1;
    uint8_t hi = frame[length - 3];
    uint8_t lo = frame[length - 2];
    if (hi == 'R' && lo == 'S')
        return 0;
    uint16_t crc = CalcUECPCrc(frame + 1, length - 4);
    return (hi == (crc >> 8) && lo == (crc & 0xFF)) ? 0 : -1;
}

int UecpMelPosition(int mec, int p)
{
    switch (mec) {
    case 0x17: case 0x26: case 0x2D: case 0x30:
        return p + 1; // MEC, MEL
    case 0x16: case 0x28:
        return p + 2; // MEC, DSN, MEL
    case 0x0A: case 0x13: case 0x14:
        return p + 3; // MEC, DSN, PSN, MEL
    default:
        return -1;
    }
}

UecpCounts CheckUECPCounts(const uint8_t* frame, int length)
{
    const int mfl = UecpFrameMfl(frame, length);
    if (mfl < 0 || mfl + kUecpMinFrame != length)
        return UecpCounts::WrongMfl;
    if (mfl == 0)
        return UecpCounts::Agree;
    const int fieldEnd = 5 + mfl; // one past the last message byte
    const int mel = UecpMelPosition(frame[5], 5);
    if (mel >= 0 && (mel >= fieldEnd || mel + 1 + frame[mel] > fieldEnd))
        return UecpCounts::WrongMel;
    return UecpCounts::Agree;
}

void SetUECPCrc(uint8_t* frame, int length)
{
    if (!frame || length < kUecpMinFrame)
        return;
    uint16_t crc = CalcUECPCrc(frame + 1, length - 4);
    frame[length - 3] = static_cast<uint8_t>(crc >> 8);
    frame[length - 2] = static_cast<uint8_t>(crc & 0xFF);
}

int FormatField(char (&field)[20], const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(field, sizeof field, format, args);
    va_end(args);
    return n;
}

void CUECP::AppendHeader(unsigned address, int32_t sequence)
{
    m_build[0] = kUecpSta;
    m_build[1] = static_cast<uint8_t>(address >> 8);
    m_build[2] = static_cast<uint8_t>(address);
    m_build[3] = static_cast<uint8_t>(sequence);
    m_buildLength = 4;
}

void CUECP::BuildHeader()
{
    unsigned site = 0;
    unsigned encoder = 0;
    if (m_coder) {
        site = static_cast<unsigned>(HexTextToInt(FieldText(m_coder->m_siteAddr)));
        encoder = static_cast<unsigned>(HexTextToInt(FieldText(m_coder->m_encoderAddr)));
    }
    // No masking: an encoder value above 63 overlaps the site bits.
    AppendHeader((site << 6) | encoder, TakeHeaderSequence());
}

void CUECP::BeginFrame(uint8_t mec, uint8_t mfl)
{
    BuildHeader();
    AppendByte(mfl);
    AppendByte(mec);
}

bool CUECP::AppendByte(uint8_t value)
{
    // Keep room for the CRC and the STP that EndFrame adds.
    if (m_buildLength >= kUecpBuildSize - 3)
        return false;
    m_build[m_buildLength++] = value;
    return true;
}

void CUECP::SetBuildByte(int position, uint8_t value)
{
    if (position >= 0 && position < m_buildLength)
        m_build[position] = value;
}

uint8_t* CUECP::EndFrame()
{
    // AppendByte keeps this room; a second EndFrame on the same build does not.
    if (m_buildLength > kUecpBuildSize - 3) {
        m_outLength = 0;
        return m_out.data();
    }
    m_build[m_buildLength++] = 0;
    m_build[m_buildLength++] = 0;
    m_build[m_buildLength++] = kUecpStp;
    SetUECPCrc(m_build.data(), m_buildLength);
    int length = 0;
    Stuff(m_build.data(), m_buildLength, length);
    return m_out.data();
}

int CUECP::ExpandQuotedText(std::string_view text)
{
    constexpr int kMax = static_cast<int>(std::tuple_size_v<decltype(m_expanded)>) - 1;
    int n = 0;
    bool quoted = false;
    bool afterQuote = false;
    auto put = [&](char c) {
        if (n < kMax)
            m_expanded[n++] = c;
    };
    for (char c : text) {
        if (c == '\0' || n >= kMax)
            break;
        if (c == '"') {
            quoted = !quoted;
            afterQuote = true;
            continue;
        }
        bool skip = afterQuote && c == ',';
        afterQuote = false;
        if (skip)
            continue;
        if (!quoted) {
            put(c);
            continue;
        }
        char hex[4];
        int k = std::snprintf(hex, sizeof hex, "%x,", static_cast<unsigned char>(c));
        for (int i = 0; i < k; ++i)
            put(hex[i]);
    }
    m_expanded[n] = '\0';
    return n;
}

uint8_t* CUECP::BuildFromText(std::string_view text, int address)
{
    // Frames built from text take the counter as it is; only BuildHeader wraps it.
    AppendHeader(static_cast<unsigned>(address), g_uecpSequence.fetch_add(1, std::memory_order_relaxed));
    const int mflPos = m_buildLength;
    AppendByte(0);

    const int n = ExpandQuotedText(text);
    std::string_view expanded(m_expanded.data(), static_cast<std::size_t>(n));
    int count = 0;
    std::size_t pos = 0;
    while (count < kUecpMaxMessage && pos <= expanded.size()) {
        std::size_t end = expanded.find(',', pos);
        if (end == std::string_view::npos)
            end = expanded.size();
        unsigned value = 0;
        if (!ScanHex(expanded.substr(pos, end - pos), value))
            break;
        AppendByte(static_cast<uint8_t>(value));
        ++count;
        pos = end + 1;
    }
    SetBuildByte(mflPos, static_cast<uint8_t>(count));
    return EndFrame();
}

void CUECP::SetFrameLength(int length)
{
    m_outLength = std::clamp(length, 0, kUecpOutSize);
}

uint8_t* CUECP::Stuff(const uint8_t* frame, int length, int& outLength)
{
    outLength = m_outLength = 0;
    if (!frame || length < 2 || length > kUecpOutSize)
        return m_out.data();
    if (Inside(frame, m_out)) {
        length = std::min<int>(length, static_cast<int>(m_out.data() + kUecpOutSize - frame));
        if (length < 2)
            return m_out.data();
    }
    int total = length;
    for (int i = 1; i < length - 1; ++i)
        total += frame[i] >= 0xFD;
    if (total > kUecpOutSize)
        return m_out.data();
    // Written back to front so the codec's own output buffer may be the input.
    if (Inside(frame, m_out) && frame != m_out.data()) {
        std::memmove(m_out.data(), frame, static_cast<std::size_t>(length));
        frame = m_out.data();
    }
    int j = total - 1;
    m_out[j--] = frame[length - 1];
    for (int i = length - 2; i >= 1; --i) {
        uint8_t b = frame[i];
        if (b >= 0xFD) {
            m_out[j--] = static_cast<uint8_t>(b - 0xFD);
            m_out[j--] = 0xFD;
        } else {
            m_out[j--] = b;
        }
    }
    m_out[0] = frame[0];
    outLength = m_outLength = total;
    return m_out.data();
}

uint8_t* CUECP::Unstuff(const uint8_t* frame, int length, int& outLength)
{
    outLength = m_outLength = 0;
    if (!frame || length < 2)
        return m_out.data();
    if (Inside(frame, m_out))
        length = std::min<int>(length, static_cast<int>(m_out.data() + kUecpOutSize - frame));
    if (length < 2 || frame[0] != kUecpSta)
        return m_out.data();
    const int window = std::min(length, kUecpUnstuffWindow);
    const void* stp = std::memchr(frame + 1, kUecpStp, static_cast<std::size_t>(window - 1));
    if (!stp)
        return m_out.data();
    const int stop = static_cast<int>(static_cast<const uint8_t*>(stp) - frame);

    // The output never runs ahead of the input, so moving runs between FD
    // bytes forward is safe when the input is our own buffer.
    uint8_t* out = m_out.data();
    int j = 1;
    int i = 1;
    while (i < stop) {
        const void* fd = std::memchr(frame + i, 0xFD, static_cast<std::size_t>(stop - i));
        int run = (fd ? static_cast<int>(static_cast<const uint8_t*>(fd) - frame) : stop) - i;
        if (j + run > kUecpOutSize - 1)
            return m_out.data();
        std::memmove(out + j, frame + i, static_cast<std::size_t>(run));
        j += run;
        i += run;
        if (i >= stop)
            break;
        // frame[i] is FD; FD 00/01/02 stand for FD/FE/FF, any other pair stays.
        if (j + 1 > kUecpOutSize - 1)
            return m_out.data();
        if (i + 1 < stop && frame[i + 1] <= 2) {
            out[j++] = static_cast<uint8_t>(0xFD + frame[i + 1]);
            i += 2;
        } else {
            out[j++] = 0xFD;
            i += 1;
        }
    }
    out[0] = kUecpSta;
    out[j++] = kUecpStp;
    outLength = m_outLength = j;
    return m_out.data();
}

int CUECP::ReadAck(const uint8_t* frame, int length)
{
    int n = 0;
    Unstuff(frame, length, n);
    if (n < 1)
        return -2;
    if (CheckUECPCrc(m_out.data(), n) != 0)
        return -1;
    // The code is the first data byte: MEC and code need a 10-byte frame.
    if (UecpFrameMec(m_out.data(), n) != kUecpMecAck || n < kUecpMinFrame + 2)
        return -2;
    return m_out[6];
}

int CUECP::CheckReply(const uint8_t* frame, int length, uint8_t mec)
{
    int n = 0;
    Unstuff(frame, length, n);
    if (n < 1)
        return -4;
    if (CheckUECPCrc(m_out.data(), n) != 0)
        return -1;
    if (n <= kUecpMinFrame)
        return -3;
    return UecpFrameMec(m_out.data(), n) == mec ? 0 : -2;
}

int CUECP::RemoveAck(uint8_t* buffer, int length)
{
    int n = 0;
    Unstuff(buffer, length, n);
    if (n < 1)
        return 0;
    if (UecpFrameMec(m_out.data(), n) != kUecpMecAck || n < kUecpMinFrame + 2)
        return n;
    // The unstuffed frame is never longer than the stuffed bytes it came from.
    std::memmove(buffer, m_out.data(), 4);
    buffer[4] = static_cast<uint8_t>(m_out[4] - 2);
    std::memmove(buffer + 5, m_out.data() + 7, static_cast<std::size_t>(n - 7));
    SetUECPCrc(buffer, n - 2);
    return n - 2;
}

const char* CUECP::GetMecName(int mec, char (&text)[8])
{
    std::snprintf(text, sizeof text, "%s", MecName(mec).c_str());
    return text;
}

int CUECP::TextToInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

int CUECP::HexTextToInt(std::string_view text)
{
    unsigned value = 0;
    return ScanHex(text, value) ? static_cast<int>(value) : 0;
}

int CUECP::RoundFloat(double value)
{
    char buf[400]; // "%.4f" of the largest double is 316 characters
    std::snprintf(buf, sizeof buf, "%.4f", value);
    return TextToInt(buf);
}
