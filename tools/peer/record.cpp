/*
 * Builds, formats and parses the record lines the peers write. It also turns cut stream pieces
 * into checked records, and embeds latency stamps in frame text and finds them again.
 * RecordFromCut joins these: it parses the frame, fills in the verdict and key=value extras, and
 * adds a latency when FindStamp finds a stamp that StampMessage produced.
 */
#include "tools/peer/record.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace peer {

std::string Record::Extra(std::string_view key) const
{
    std::string_view rest = extra;
    while (!rest.empty()) {
        // Tokens are split on single spaces, and the first token that starts with the key and "="
        // wins. For example, Extra("sqc") on "addr=0001 sqc=07" gives "07", while Extra("sq")
        // matches nothing.
        std::size_t end = rest.find(' ');
        std::string_view token = rest.substr(0, end);
        if (token.size() > key.size() && token.substr(0, key.size()) == key && token[key.size()] == '=')
            return std::string(token.substr(key.size() + 1));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

Record EventRecord(int index, std::string kind, std::string extra, std::string verdict)
{
    Record r;
    r.index = index;
    r.timeUs = RealtimeUs();
    r.kind = std::move(kind);
    r.verdict = std::move(verdict);
    r.extra = std::move(extra);
    return r;
}

std::string FormatRecord(const Record& r)
{
    std::string line = std::to_string(r.index) + ' ' + std::to_string(r.timeUs) + ' ' + r.kind + ' ' +
                       ToHex(r.bytes) + ' ' + (r.verdict.empty() ? "-" : r.verdict);
    if (!r.extra.empty())
        line += ' ' + r.extra;
    return line;
}

std::optional<Record> ParseRecord(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    std::string_view fields[5];
    // The first four fields must each end at a space, while the fifth may end the line. For
    // example, "3 100 sent 0A ok x=1" leaves "x=1" as extra.
    for (int i = 0; i < 5; ++i) {
        std::size_t end = line.find(' ');
        if (end == std::string_view::npos && i < 4)
            return std::nullopt;
        fields[i] = line.substr(0, end);
        line = end == std::string_view::npos ? std::string_view{} : line.substr(end + 1);
    }
    Record r;
    try {
        std::size_t used = 0;
        // stoi and stoll must use the whole field, so "12x" is refused; a non-number or an
        // out-of-range value throws and is caught below.
        r.index = std::stoi(std::string(fields[0]), &used);
        if (used != fields[0].size())
            return std::nullopt;
        r.timeUs = std::stoll(std::string(fields[1]), &used);
        if (used != fields[1].size())
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    r.kind = fields[2];
    auto bytes = FromHex(fields[3]);
    if (!bytes)
        return std::nullopt;
    r.bytes = std::move(*bytes);
    r.verdict = fields[4];
    r.extra = line;
    return r;
}

static int64_t ClockUs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    // For example, 2 s and 1500 ns give 2000001 microseconds.
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t RealtimeUs() { return ClockUs(CLOCK_REALTIME); }
int64_t MonotonicUs() { return ClockUs(CLOCK_MONOTONIC); }

static std::string Hex2(unsigned v, int digits)
{
    char text[16];
    // Gives zero-padded uppercase hex, e.g. 0x2D with 4 digits gives "002D".
    std::snprintf(text, sizeof text, "%0*X", digits, v);
    return text;
}

Record RecordFromCut(int index, int64_t timeUs, const Cut& cut)
{
    Record r;
    r.index = index;
    r.timeUs = timeUs;
    r.kind = CutKindName(cut.kind);
    r.bytes = cut.bytes;
    // Junk is not parsed and keeps verdict "-".
    if (cut.kind == CutKind::Junk)
        return r;
    if (cut.overflow) {
        r.verdict = VerdictName(Verdict::Overflow);
        return r;
    }
    Bytes plain;
    if (cut.kind == CutKind::Dxa) {
        DxaFrame f = ParseDxa(cut.bytes);
        // An incomplete piece is Truncated whatever the parse says.
        r.verdict = VerdictName(cut.complete ? f.verdict : Verdict::Truncated);
        if (f.unstuffed.size() >= 8)
            r.extra = "addr=" + Hex2(f.address, 4) + " seq=" + Hex2(f.sequence, 2) + " cmd=" + Hex2(f.command, 2);
        plain = f.unstuffed;
    } else {
        UecpFrame f = cut.kind == CutKind::Short ? ParseShortUecp(cut.bytes) : ParseUecp(cut.bytes);
        r.verdict = VerdictName(cut.complete ? f.verdict : Verdict::Truncated);
        // An incomplete or bad-length frame gets no address extras.
        if (cut.complete && f.verdict != Verdict::BadLength) {
            r.extra = "addr=" + Hex2(f.address, 4) + " sqc=" + Hex2(f.sqc, 2);
            if (f.mec() >= 0)
                r.extra += " mec=" + Hex2(static_cast<unsigned>(f.mec()), 2);
            if (f.mec() == kMecAck && f.message.size() >= 3)
                r.extra += " ack=" + Hex2(f.message[1], 2) + ":" + Hex2(f.message[2], 2);
        }
        plain = f.unstuffed;
    }
    if (auto stamp = FindStamp(plain)) {
        if (!r.extra.empty())
            r.extra += ' ';
        r.extra += "stamp=" + std::to_string(stamp->client) + ":" + std::to_string(stamp->sequence) +
                   " lat=" + std::to_string(timeUs - stamp->timeUs);
    }
    return r;
}

// Counts 1 + 4 + 10 + 16 characters: Z, then the client, sequence and time digits.
static constexpr std::size_t kStampText = 31;

Bytes StampMessage(const Stamp& stamp)
{
    char text[64];
    // client % 10000 keeps the client to four digits, e.g. 12345 is written as 2345.
    std::snprintf(text, sizeof text, "Z%04d%010" PRIu32 "%016" PRId64, stamp.client % 10000, stamp.sequence,
                  stamp.timeUs);
    Bytes message(5 + kStampText);
    message[0] = 0x0A; // radiotext, DSN 0, PSN 0
    // Byte 3 holds the text length plus one, which is 32.
    message[3] = static_cast<uint8_t>(kStampText + 1);
    std::memcpy(message.data() + 5, text, kStampText);
    return message;
}

std::optional<Stamp> FindStamp(const Bytes& bytes)
{
    if (bytes.size() < kStampText)
        return std::nullopt;
    // Tries every start that still has 31 bytes after it; the first Z followed by 30 digits is
    // taken.
    for (std::size_t i = 0; i + kStampText <= bytes.size(); ++i) {
        if (bytes[i] != 'Z')
            continue;
        bool digits = true;
        for (std::size_t k = 1; k < kStampText && digits; ++k)
            digits = bytes[i + k] >= '0' && bytes[i + k] <= '9';
        if (!digits)
            continue;
        auto number = [&](std::size_t from, std::size_t count) {
            int64_t v = 0;
            for (std::size_t k = 0; k < count; ++k)
                v = v * 10 + (bytes[i + from + k] - '0');
            return v;
        };
        Stamp s;
        // Digits 1-4 are the client, 5-14 the sequence and 15-30 the time.
        s.client = static_cast<int>(number(1, 4));
        s.sequence = static_cast<uint32_t>(number(5, 10));
        s.timeUs = number(15, 16);
        return s;
    }
    return std::nullopt;
}

} // namespace peer
