// The codec's command builders and reply decoders: every builder's bytes,
// each built frame checked by a decoder written here from the frame layout
// (not the codec's own), the decoders on answers whole and cut short, and the
// PI request against simulated encoders.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/codec/coder_data.h"
#include "engine/codec/uecp.h"
#include "engine/link/tcp_io.h"
#include "tests/support/hex_words.h"
#include "tests/support/peer_process.h"
#include "tools/peer/wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- an independent reading of a frame as it goes on the line ----

uint16_t BitwiseCrc(const Bytes& bytes, std::size_t from, std::size_t to)
{
    // The CRC is computed here bit by bit and does not depend on the codec's own code. It starts
    // at 0xFFFF and takes in each byte at the high end. For each bit it shifts left and XORs
    // 0x1021 when the top bit was set. At the end it returns the complement.
    uint16_t crc = 0xFFFF;
    for (std::size_t i = from; i < to; ++i) {
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

struct Decoded {
    // address stays -1 when decoding fails.
    std::string error; // empty when the frame is sound
    int address = -1;
    Bytes message; // MEC and data
};

// FE, then address, SQC, MFL, message, CRC with FD/FE/FF escaped as FD 0x, then FF.
Decoded DecodeLine(const Bytes& line)
{
    Decoded d;
    // The shortest frame is 8 bytes: FE, two address bytes, SQC, MFL, two CRC bytes and FF, with
    // an empty message.
    if (line.size() < 8 || line.front() != 0xFE || line.back() != 0xFF) {
        d.error = "no FE..FF frame";
        return d;
    }
    Bytes raw;
    // The loop walks the bytes between the opening FE and the closing FF.
    for (std::size_t i = 1; i + 1 < line.size(); ++i) {
        const uint8_t b = line[i];
        if (b == 0xFE || b == 0xFF) {
            d.error = "unescaped FE/FF inside";
            return d;
        }
        if (b == 0xFD) {
            // The check i + 2 >= size keeps an escape from using the closing FF as its second
            // byte. Only the codes 00, 01 and 02 are allowed after FD.
            if (i + 2 >= line.size() || line[i + 1] > 2) {
                d.error = "bad escape";
                return d;
            }
            // FD 00, FD 01 and FD 02 stand for FD, FE and FF, so the byte is 0xFD plus the code.
            raw.push_back(static_cast<uint8_t>(0xFD + line[++i]));
        } else {
            raw.push_back(b);
        }
    }
    // raw: address (2), SQC, MFL, message, CRC (2)
    if (raw.size() < 6 || raw[3] + 6u != raw.size()) {
        d.error = "MFL does not match the length";
        return d;
    }
    // The CRC covers the address through the last message byte and is stored high byte first.
    const uint16_t crc = BitwiseCrc(raw, 0, raw.size() - 2);
    if (raw[raw.size() - 2] != (crc >> 8) || raw[raw.size() - 1] != (crc & 0xFF)) {
        d.error = "CRC wrong";
        return d;
    }
    // The address is read big-endian from the first two bytes; the SQC byte is not checked.
    d.address = raw[0] << 8 | raw[1];
    d.message.assign(raw.begin() + 4, raw.end() - 2);
    return d;
}

// Copies the codec's current frame, which is empty when the last build was refused.
Bytes Frame(CUECP& codec) { return Bytes(codec.GetFrame(), codec.GetFrame() + codec.GetFrameLength()); }

std::string Hex(const Bytes& b) { return peer::ToHex(b); }

// The record every builder row reads: address 1/2 (0x0042), DSN 5, PSN 6.
coder_data TestRecord()
{
    coder_data r;
    // The builders read these fields as text or numbers; each row below expects the bytes that
    // this record gives.
    std::strcpy(r.m_siteAddr, "1");
    std::strcpy(r.m_encoderAddr, "2");
    std::strcpy(r.m_dsn, "5");
    std::strcpy(r.m_psn, "6");
    std::strcpy(r.m_pi, "C201");
    std::strcpy(r.m_ps, "ZELK");
    r.m_ta = 1;
    r.m_tp = 1;
    r.m_mono = 1;
    r.m_ms = 1;
    r.m_pty = 10;
    std::strcpy(r.m_pinDay, "17");
    std::strcpy(r.m_pinHour, "13");
    std::strcpy(r.m_pinMinute, "45");
    std::strcpy(r.m_clock, "109 5 17 13 45 30 2");
    std::strcpy(r.m_selector, "2");
    std::strcpy(r.m_mec0E, "300");
    r.m_mec0F = 5;
    std::strcpy(r.m_eonTuningFreq, "87.6");
    std::strcpy(r.m_eonMappedFreq[0], "107.9");
    std::strcpy(r.m_eonMappedFreq[2], "90.0");
    std::strcpy(r.m_groupSequence, "0A,2A,14B");
    r.m_mec19 = 7;
    std::strcpy(r.m_slowLabelVariant, "3");
    std::strcpy(r.m_slowLabelData, "abc");
    r.m_mec1C = 1;
    r.m_mec1D = 2;
    r.m_mec1E = 3;
    r.m_mec1F = 0x123;
    r.m_mec1FSelector = 4;
    r.m_mec21 = 9;
    std::strcpy(r.m_mec22, "12.3");
    r.m_groupTypeIndex = 10;
    r.m_groupConfig = 2;
    std::strcpy(r.m_groupAddress, "13");
    std::strcpy(r.m_data, "11,22,33");
    std::strcpy(r.m_mec28List, "1,2,250");
    std::strcpy(r.m_mec2E, "beef");
    r.m_repetition = 2;
    r.m_fillPatternIndex = 1;
    return r;
}

struct BuildCase {
    const char* name;
    // adjust changes one record field before the build, to reach another branch of the same
    // builder.
    std::function<void(coder_data&)> adjust; // may be null
    std::function<void(CUECP&)> build;
    const char* message;                     // MEC and data as hex words
    // When set, the byte at melAt must equal the number of message bytes after it.
    int melAt = -1;                          // position of MEL in the message, -1 none
};

std::string Repeat(const char* word, int n)
{
    // Every word gets a leading space so the result can follow a prefix: Repeat("55", 2) gives "
    // 55 55".
    std::string s;
    for (int i = 0; i < n; ++i)
        s += std::string(" ") + word;
    return s;
}

std::string KJ01Message()
{
    // The block bytes 00 to 3F follow this fixed prefix; they are the 64 bytes the KJ01 row
    // passes.
    std::string s = "2D 45 4B 4A 01 01 02";
    for (int i = 0; i < 64; ++i) {
        // Four chars hold the space, two hex digits and the terminating zero of snprintf.
        char b[4];
        std::snprintf(b, sizeof b, " %02X", i);
        s += b;
    }
    return s;
}

// These strings are defined before kBuildCases in this file, so they are built first and their
// c_str() pointers are valid in the table.
const std::string kFill13 = "2D 0F FE 02" + Repeat("55", 13);
const std::string kFill8 = "2D 0B 52 53 A0" + Repeat("55", 8);
const std::string kKJ01 = KJ01Message();

// Most rows build from TestRecord alone. Rows with an adjust lambda, or with Zero in the name,
// show what one changed field does. For example, ClockTwoDigitYear gives the same bytes for year
// 109 and 9, and the out-of-range fill index gives all-zero fill bytes.
const BuildCase kBuildCases[] = {
    // requests
    {"Request", nullptr, [](CUECP& c) { c.BuildRequest(0x01, 5); }, "17 03 01 05 06", 1},
    {"RequestDsn", nullptr, [](CUECP& c) { c.BuildRequestDsn(0x0A, 4); }, "17 02 0A 05", 1},
    {"RequestPlain", nullptr, [](CUECP& c) { c.BuildRequestPlain(0x0D, 3); }, "17 01 0D", 1},
    {"RequestByte", nullptr, [](CUECP& c) { c.BuildRequestByte(0x13, 6, 9); }, "17 04 13 05 06 09", 1},
    {"RequestWord", nullptr, [](CUECP& c) { c.BuildRequestWord(0x14, 7, 0x1234); }, "17 05 14 05 06 12 34", 1},
    {"RequestZeroWord", nullptr, [](CUECP& c) { c.BuildRequestZeroWord(0x14, 7); }, "17 05 14 05 06 00 00", 1},
    {"RequestVariant", nullptr, [](CUECP& c) { c.BuildRequestVariant(0x1A, 5); }, "17 03 1A 05 03", 1},
    {"RequestSelector", nullptr, [](CUECP& c) { c.BuildRequestSelector(0x0E, 4); }, "17 02 0E 02", 1},
    {"RequestSelectorZero", [](coder_data& r) { r.m_selector[0] = '\0'; },
     [](CUECP& c) { c.BuildRequestSelector(0x0E, 4); }, "17 02 0E 07", 1},
    {"RequestMec1FSelector", nullptr, [](CUECP& c) { c.BuildRequestMec1FSelector(0x1F, 4); }, "17 02 1F 04", 1},
    {"RequestMec1FSelectorZero", [](coder_data& r) { r.m_mec1FSelector = 0; },
     [](CUECP& c) { c.BuildRequestMec1FSelector(0x1F, 4); }, "17 02 1F 07", 1},
    {"RequestZero", nullptr, [](CUECP& c) { c.BuildRequestZero(0x19, 4); }, "17 02 19 00", 1},
    {"RequestZero2", nullptr, [](CUECP& c) { c.BuildRequestZero2(0x19, 4); }, "17 02 19 00", 1},
    // values
    {"PI", nullptr, [](CUECP& c) { c.BuildPI(); }, "01 05 06 C2 01"},
    {"PSShort", nullptr, [](CUECP& c) { c.BuildPS(); }, "02 05 06 5A 45 4C 4B 20 20 20 20"},
    {"PSLong", [](coder_data& r) { std::strcpy(r.m_ps, "ABCDEFGHIJ"); }, [](CUECP& c) { c.BuildPS(); },
     "02 05 06 41 42 43 44 45 46 47 48"},
    {"TATP", nullptr, [](CUECP& c) { c.BuildTATP(); }, "03 05 06 03"},
    {"DIMono", nullptr, [](CUECP& c) { c.BuildDI(); }, "04 05 06 00"},
    {"DIStereo", [](coder_data& r) { r.m_mono = 0; }, [](CUECP& c) { c.BuildDI(); }, "04 05 06 01"},
    {"MS", nullptr, [](CUECP& c) { c.BuildMS(); }, "05 05 06 01"},
    {"PIN", nullptr, [](CUECP& c) { c.BuildPIN(); }, "06 05 06 8B 6D"},
    {"PTY", nullptr, [](CUECP& c) { c.BuildPTY(); }, "07 05 06 0A"},
    {"RT", nullptr, [](CUECP& c) { c.BuildRT(0, 3, 1, "Hello"); }, "0A 05 06 06 07 48 65 6C 6C 6F", 3},
    {"RTAppend", nullptr, [](CUECP& c) { c.BuildRT(1, 3, 1, "Hi"); }, "0A 05 06 03 47 48 69", 3},
    {"RTAppendFlag", [](coder_data& r) { r.m_rtAppend = 1; }, [](CUECP& c) { c.BuildRT(0, 0, 0, "Hi"); },
     "0A 05 06 03 40 48 69", 3},
    {"Clock", nullptr, [](CUECP& c) { c.BuildClock(); }, "0D 09 05 11 0D 2D 1E 00 02"},
    {"ClockTwoDigitYear", [](coder_data& r) { std::strcpy(r.m_clock, "9 5 17 13 45 30 2"); },
     [](CUECP& c) { c.BuildClock(); }, "0D 09 05 11 0D 2D 1E 00 02"},
    {"Mec0E", nullptr, [](CUECP& c) { c.BuildMec0E(); }, "0E 41 2C"},
    {"Mec0F", nullptr, [](CUECP& c) { c.BuildMec0F(); }, "0F 0E"},
    {"Mec0FZero", [](coder_data& r) { r.m_mec0F = 0; }, [](CUECP& c) { c.BuildMec0F(); }, "0F 00"},
    {"AFListTwo", nullptr, [](CUECP& c) { c.BuildAFList(0, "87.6,107.9"); }, "13 05 06 07 00 00 E2 01 CC CD 00", 3},
    {"AFListThreeClear", nullptr, [](CUECP& c) { c.BuildAFList(1, "87.6,107.9,90.0"); },
     "13 05 06 07 FF FF E3 01 CC 19 00", 3},
    {"AFListEmpty", nullptr, [](CUECP& c) { c.BuildAFList(0, ""); }, "13 05 06 05 00 00 E0 CD 00", 3},
    {"EONMapped", nullptr, [](CUECP& c) { c.BuildEONMapped(0); }, "14 05 06 09 00 00 05 01 CC 07 01 19 00", 3},
    {"EONMappedClear", [](coder_data& r) { r.m_eonMappedFreq[2][0] = '\0'; }, [](CUECP& c) { c.BuildEONMapped(1); },
     "14 05 06 06 FF FF 05 01 CC 00", 3},
    {"GroupSequence", nullptr, [](CUECP& c) { c.BuildGroupSequence(); }, "16 05 03 00 04 1D", 2},
    {"Mec19", nullptr, [](CUECP& c) { c.BuildMec19(); }, "19 07"},
    {"SlowLabelling", nullptr, [](CUECP& c) { c.BuildSlowLabelling(); }, "1A 05 3A BC"},
    {"Mec1C", nullptr, [](CUECP& c) { c.BuildMec1C(); }, "1C 01"},
    {"Mec1D", nullptr, [](CUECP& c) { c.BuildMec1D(); }, "1D 02"},
    {"Mec1E", nullptr, [](CUECP& c) { c.BuildMec1E(); }, "1E 03"},
    {"Mec1F", nullptr, [](CUECP& c) { c.BuildMec1F(); }, "1F 81 23"},
    {"Mec21", nullptr, [](CUECP& c) { c.BuildMec21(); }, "21 09"},
    {"Mec22", nullptr, [](CUECP& c) { c.BuildMec22(); }, "22 40 7B"},
    {"Mec23", nullptr, [](CUECP& c) { c.BuildMec23(0x2AB, 1); }, "23 01 02 AB"},
    {"FFG", nullptr, [](CUECP& c) { c.BuildFFG(); }, "24 07 53 11 22 33 00"},
    {"FFGNinth", [](coder_data& r) { r.m_groupTypeIndex = 9; }, [](CUECP& c) { c.BuildFFG(); },
     "24 1E 53 11 22 33 00"},
    {"FFGFirstEntry", [](coder_data& r) { r.m_groupTypeIndex = 0; }, [](CUECP& c) { c.BuildFFG(); },
     "24 06 53 11 22 33 00"},
    {"FFGBadAddress", [](coder_data& r) { std::strcpy(r.m_groupAddress, "zz"); }, [](CUECP& c) { c.BuildFFG(); },
     "24 07 5F 11 22 33 00"},
    {"Mec25", nullptr, [](CUECP& c) { c.BuildMec25(); }, "25 01 53 11 22 33 00"},
    {"TDC", nullptr, [](CUECP& c) { c.BuildTDC(); }, "26 06 01 53 11 22 33 00", 1},
    {"Mec27", nullptr, [](CUECP& c) { c.BuildMec27(1, 2); }, "27 02 01"},
    {"Mec28", nullptr, [](CUECP& c) { c.BuildMec28(); }, "28 05 03 01 02 FA", 2},
    {"Mec2E", nullptr, [](CUECP& c) { c.BuildMec2E(); }, "2E 05 06 BE EF"},
    {"TMCOneGroup", nullptr, [](CUECP& c) { c.BuildTMC(); }, "30 06 46 11 22 33 00 00", 1},
    {"TMCTwoGroups", [](coder_data& r) { std::strcpy(r.m_data, "1,2,3,4,5,6"); }, [](CUECP& c) { c.BuildTMC(); },
     "30 0B 46 01 02 03 04 05 06 00 00 00 00", 1},
    {"Mec3B", nullptr, [](CUECP& c) { c.BuildMec3B(2, 0xFF); }, "3B 03 00"},
    {"Mec3C", nullptr, [](CUECP& c) { c.BuildMec3C(2, 4); }, "3C 03 07"},
    // manufacturer-specific
    {"KJ5B", nullptr, [](CUECP& c) { c.BuildMscKJ5B(1, 2, 3, 4, 5, 6); }, "2D 09 4B 4A 5B 04 05 06 01 02 03", 1},
    {"KJ5A", nullptr, [](CUECP& c) { c.BuildMscKJ5A(); }, "2D 03 4B 4A 5A", 1},
    {"KJ01", nullptr,
     [](CUECP& c) {
         // The block holds 0 to 63, the same bytes KJ01Message() expects.
         uint8_t block[64];
         for (int i = 0; i < 64; ++i)
             block[i] = static_cast<uint8_t>(i);
         c.BuildMscKJ01(block, 0x0102);
     },
     kKJ01.c_str(), 1},
    {"KJ02", nullptr, [](CUECP& c) { c.BuildMscKJ02(); }, "2D 05 4B 4A 02 00 00", 1},
    {"KJ84", nullptr, [](CUECP& c) { c.BuildMscKJ84(); }, "2D 05 4B 4A 84 FF FF", 1},
    {"KJCommand", nullptr, [](CUECP& c) { c.BuildMscKJCommand(0x33); }, "2D 03 4B 4A 33", 1},
    {"KJText", nullptr, [](CUECP& c) { c.BuildMscKJText(0x70, "AB"); }, "2D 06 4B 4A 70 02 41 42", 1},
    {"KJ56", nullptr, [](CUECP& c) { c.BuildMscKJ56(0x1234, 7); }, "2D 06 4B 4A 56 12 34 07", 1},
    {"KJ58", nullptr, [](CUECP& c) { c.BuildMscKJ58(); }, "2D 03 4B 4A 58", 1},
    {"KJ58b", nullptr, [](CUECP& c) { c.BuildMscKJ58b(); }, "2D 03 4B 4A 58", 1},
    {"KJ60", nullptr, [](CUECP& c) { c.BuildMscKJ60(); }, "2D 03 4B 4A 60", 1},
    {"KJ5C", nullptr, [](CUECP& c) { c.BuildMscKJ5C(1); }, "2D 04 4B 4A 5C 01", 1},
    {"KJ5D", nullptr, [](CUECP& c) { c.BuildMscKJ5D(2); }, "2D 04 4B 4A 5D 02", 1},
    {"KJ80", nullptr, [](CUECP& c) { c.BuildMscKJ80(7); }, "2D 04 4B 4A 80 07", 1},
    {"KJ55", nullptr,
     [](CUECP& c) {
         const uint8_t b[] = {9, 8, 7};
         c.BuildMscKJ55(0x0102, 3, b);
     },
     "2D 09 4B 4A 55 01 02 03 09 08 07", 1},
    {"KJ57", nullptr, [](CUECP& c) { c.BuildMscKJ57(0x11223344, 5); }, "2D 08 4B 4A 57 05 11 22 33 44", 1},
    {"KJEF", nullptr, [](CUECP& c) { c.BuildMscKJEF(); }, "2D 03 4B 4A EF", 1},
    {"KJ91", nullptr, [](CUECP& c) { c.BuildMscKJ91(); }, "2D 03 4B 4A 91", 1},
    {"KJ92", nullptr, [](CUECP& c) { c.BuildMscKJ92(); }, "2D 03 4B 4A 92", 1},
    {"KJ93", nullptr, [](CUECP& c) { c.BuildMscKJ93(); }, "2D 03 4B 4A 93", 1},
    {"KJ96", nullptr, [](CUECP& c) { c.BuildMscKJ96(); }, "2D 03 4B 4A 96", 1},
    {"KJ62", nullptr, [](CUECP& c) { c.BuildMscKJ62(); }, "2D 03 4B 4A 62", 1},
    {"FF47", nullptr, [](CUECP& c) { c.BuildMscFF47(); }, "2D 02 FF 47", 1},
    {"FF49", nullptr, [](CUECP& c) { c.BuildMscFF49(3); }, "2D 03 FF 49 03", 1},
    {"FE07", nullptr, [](CUECP& c) { c.BuildMscFE07(1, 2, 3, 4); }, "2D 06 FE 07 01 02 03 04", 1},
    {"FF41", nullptr, [](CUECP& c) { c.BuildMscFF41(); }, "2D 02 FF 41", 1},
    {"FF43", nullptr, [](CUECP& c) { c.BuildMscFF43(); }, "2D 02 FF 43", 1},
    {"FF44", nullptr, [](CUECP& c) { c.BuildMscFF44(); }, "2D 02 FF 44", 1},
    {"FE02Pattern", nullptr, [](CUECP& c) { c.BuildMscFE02Pattern(); }, kFill13.c_str(), 1},
    {"FE02PatternOutOfRange", [](coder_data& r) { r.m_fillPatternIndex = 4; },
     [](CUECP& c) { c.BuildMscFE02Pattern(); }, "2D 0F FE 02 00 00 00 00 00 00 00 00 00 00 00 00 00", 1},
    {"FE01", [](coder_data& r) { r.m_fe01 = 9; }, [](CUECP& c) { c.BuildMscFE01(); }, "2D 04 FE 01 00 09", 1},
    {"RS7F", nullptr, [](CUECP& c) { c.BuildMscRS7F(); }, "2D 03 52 53 7F", 1},
    {"RS7E", nullptr, [](CUECP& c) { c.BuildMscRS7E(); }, "2D 03 52 53 7E", 1},
    {"RSA0Pattern", nullptr, [](CUECP& c) { c.BuildMscRSA0Pattern(); }, kFill8.c_str(), 1},
    {"RSA2", nullptr, [](CUECP& c) { c.BuildMscRSA2(); }, "2D 03 52 53 A2", 1},
    {"RS80", nullptr, [](CUECP& c) { c.BuildMscRS80(1, 2, 3); }, "2D 06 52 53 80 01 02 03", 1},
    {"RS81", nullptr, [](CUECP& c) { c.BuildMscRS81(1, 2, 3); }, "2D 06 52 53 81 01 02 03", 1},
    {"RS90", nullptr, [](CUECP& c) { c.BuildMscRS90(1, 2); }, "2D 05 52 53 90 01 02", 1},
    {"RS91", nullptr, [](CUECP& c) { c.BuildMscRS91(1, 2); }, "2D 05 52 53 91 01 02", 1},
    {"ChannelModeFE", nullptr, [](CUECP& c) { c.BuildChannelMode(0, 2, 1); }, "2D 04 FE 08 02 4C", 1},
    {"ChannelModeFET", nullptr, [](CUECP& c) { c.BuildChannelMode(0, 2, 2); }, "2D 04 FE 08 02 54", 1},
    {"ChannelModeRS", nullptr, [](CUECP& c) { c.BuildChannelMode(1, 2, 1); }, "2D 05 52 53 05 03 01", 1},
    {"ChannelValueFF", nullptr, [](CUECP& c) { c.BuildChannelValue(0, 9); }, "2D 03 FF 40 09", 1},
    {"ChannelValueRS", nullptr, [](CUECP& c) { c.BuildChannelValue(1, 9); }, "2D 04 52 53 06 09", 1},
    {"InfoQuery1FF", nullptr, [](CUECP& c) { c.BuildInfoQuery1(0); }, "2D 02 FF 41", 1},
    {"InfoQuery1RS", nullptr, [](CUECP& c) { c.BuildInfoQuery1(1); }, "2D 03 52 53 7F", 1},
    {"InfoQuery2FF", nullptr, [](CUECP& c) { c.BuildInfoQuery2(0); }, "2D 02 FF 43", 1},
    {"InfoQuery2RS", nullptr, [](CUECP& c) { c.BuildInfoQuery2(1); }, "2D 02 FF 43", 1},
    {"InfoQuery3FF", nullptr, [](CUECP& c) { c.BuildInfoQuery3(0); }, "2D 02 FF 44", 1},
    {"InfoQuery3RS", nullptr, [](CUECP& c) { c.BuildInfoQuery3(1); }, "2D 03 52 53 7E", 1},
};

class BuilderBytes : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuilderBytes, FrameDecodesToTheMessage)
{
    const BuildCase& bc = GetParam();
    coder_data record = TestRecord();
    // adjust is null for rows that use TestRecord unchanged.
    if (bc.adjust)
        bc.adjust(record);
    CUECP codec;
    // The codec keeps only a pointer to the record, and record lives until the end of the test.
    codec.SetCoderData(&record);
    bc.build(codec);
    const Decoded d = DecodeLine(Frame(codec));
    // If the frame is broken, the test stops and prints the frame as hex.
    ASSERT_EQ(d.error, "") << Hex(Frame(codec));
    EXPECT_EQ(d.address, 0x0042);
    // Both sides are compared as hex text so a mismatch prints readably.
    EXPECT_EQ(Hex(d.message), Hex(HexWords(bc.message)));
    if (bc.melAt >= 0) {
        ASSERT_LT(static_cast<std::size_t>(bc.melAt), d.message.size());
        // For the RT row, MEL sits at index 3 of the 10-byte message, so it must be 10 - 3 - 1 =
        // 6, and it is 06.
        EXPECT_EQ(d.message[static_cast<std::size_t>(bc.melAt)], d.message.size() - bc.melAt - 1) << "MEL";
    }
}

// Test names come from the row names, so every name must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(EveryBuilder, BuilderBytes, ::testing::ValuesIn(kBuildCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Messages the arguments cannot describe, or over 255 bytes, build nothing
// (a caller that sends GetFrame/GetFrameLength sends no stale frame).
TEST(BuilderRefusals, NothingIsBuilt)
{
    coder_data record = TestRecord();
    CUECP codec;
    codec.SetCoderData(&record);
    // Each length is one above what still builds. RT carries 5 bytes before its text, so 250
    // characters give a 255-byte message and 251 would be too long.
    const std::string longText(251, 'x');
    const std::string kjText(250, 'x');
    const std::vector<uint8_t> kj55(248, 1);
    std::string freqs;
    // This builds 26 frequencies joined by commas; pop_back drops the trailing comma.
    for (int i = 0; i < 26; ++i)
        freqs += "88.0,";
    freqs.pop_back();
    // Cases that change the record put the TestRecord value back so later cases start from it.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"RT of 251", [&] { codec.BuildRT(0, 0, 0, longText); }},
        {"KJ text of 250", [&] { codec.BuildMscKJText(1, kjText); }},
        {"KJ55 of 248", [&] { codec.BuildMscKJ55(0, 248, kj55.data()); }},
        {"26 AFs", [&] { codec.BuildAFList(0, freqs); }},
        {"mode 3", [&] { codec.BuildChannelMode(0, 1, 3); }},
        {"RS mode 2", [&] { codec.BuildChannelMode(1, 1, 2); }},
        {"RSA2 with FE01 set", [&] { record.m_fe01 = 1; codec.BuildMscRSA2(); record.m_fe01 = 0; }},
        {"FFG index 21", [&] { record.m_groupTypeIndex = 21; codec.BuildFFG(); record.m_groupTypeIndex = 10; }},
        {"info query kind 2", [&] { codec.BuildInfoQuery1(2); }},
    };
    for (const auto& [name, build] : cases) {
        // A PI frame is built first, so a zero length afterwards shows the refused build also
        // cleared the old frame.
        codec.BuildPI(); // a frame is there before
        ASSERT_GT(codec.GetFrameLength(), 0);
        build();
        EXPECT_EQ(codec.GetFrameLength(), 0) << name;
    }
    // Just under the limit still builds.
    codec.BuildRT(0, 0, 0, std::string(250, 'x'));
    EXPECT_EQ(DecodeLine(Frame(codec)).message.size(), 255u);
    // The KJ text form carries 6 bytes before its text, so 249 characters make 255 bytes.
    codec.BuildMscKJText(1, std::string(249, 'x'));
    EXPECT_EQ(DecodeLine(Frame(codec)).message.size(), 255u);
    // Cutting off the last ",88.0" leaves 25 frequencies. Byte 6 of an AF list message is 0xE0
    // plus the count, as in the AFList rows: E2 for two, E3 for three, E0 for none.
    codec.BuildAFList(0, freqs.substr(0, freqs.size() - 5));
    EXPECT_EQ(DecodeLine(Frame(codec)).message[6], 0xE0 + 25);
}

// ---- reply decoders ----

// The codec holding an answer as a receiver has it after Unstuff.
class Decoders : public ::testing::Test {
protected:
    void SetUp() override { codec.SetCoderData(&record); }
    void Answer(const std::string& message)
    {
        // The message is built into a whole line for address 0x0042 by the peer tool, not by the
        // codec under test.
        const Bytes line = peer::BuildUecp(0x0042, 0x10, HexWords(message));
        int n = 0;
        // Unstuff sets n; a zero would mean the line was not taken as a frame, and the decoders
        // below would read nothing new.
        codec.Unstuff(line.data(), static_cast<int>(line.size()), n);
        ASSERT_GT(n, 0);
    }
    coder_data record;
    CUECP codec;
};

TEST_F(Decoders, RecordValuesFromWholeAnswers)
{
    Answer("01 05 06 C2 01");
    EXPECT_EQ(codec.StorePIFromReply(), 0);
    EXPECT_STREQ(record.m_pi, "C201");
    Answer("02 05 06 5A 45 4C 4B 20 20 20 20");
    EXPECT_EQ(codec.StorePSFromReply(), 0);
    EXPECT_STREQ(record.m_ps, "ZELK    ");
    // The answer byte 02, where the builder wrote 03 for TA and TP both set, reads as TP set and
    // TA cleared.
    Answer("03 05 06 02");
    codec.StoreTATPFromReply();
    EXPECT_EQ(record.m_tp, 1);
    EXPECT_EQ(record.m_ta, 0);
    Answer("04 05 06 00");
    codec.StoreDIFromReply();
    EXPECT_EQ(record.m_mono, 1);
    Answer("06 05 06 8B 6D");
    EXPECT_EQ(codec.StorePINFromReply(), 0);
    EXPECT_STREQ(record.m_pinDay, "17");
    EXPECT_STREQ(record.m_pinHour, "13");
    EXPECT_STREQ(record.m_pinMinute, "45");
    Answer("0D 09 05 11 0D 2D 1E 00 02");
    codec.StoreClockFromReply();
    // The stored clock has the two-digit year 9, even though the builder accepted 109.
    EXPECT_STREQ(record.m_clock, "9 5 17 13 45 30 2");
    Answer("16 05 03 00 04 1D");
    codec.StoreGroupSequenceFromReply();
    EXPECT_STREQ(record.m_groupSequence, "0A,2A,14B");
    Answer("16 05 00");
    // An answer with zero items succeeds and empties the stored sequence.
    EXPECT_EQ(codec.StoreGroupSequenceFromReply(), 0);
    EXPECT_STREQ(record.m_groupSequence, "");
    Answer("1A 05 3A BC");
    codec.StoreSlowLabellingFromReply();
    EXPECT_STREQ(record.m_slowLabelVariant, "3");
    EXPECT_STREQ(record.m_slowLabelData, "abc");
    Answer("28 05 03 01 02 FA");
    codec.StoreMec28FromReply();
    EXPECT_STREQ(record.m_mec28List, "1,2,250");
    Answer("2E 05 06 BE EF");
    codec.StoreMec2EFromReply();
    EXPECT_STREQ(record.m_mec2E, "beef");
    Answer("0F 0E");
    codec.StoreMec0FFromReply();
    EXPECT_EQ(record.m_mec0F, 5);
    Answer("0E 41 2C");
    codec.StoreMec0EFromReply();
    EXPECT_STREQ(record.m_mec0E, "300");
    Answer("22 40 7B");
    codec.StoreMec22FromReply();
    EXPECT_STREQ(record.m_mec22, "12.3");
    Answer("1D 06");
    codec.StoreMec1DPlusOneFromReply();
    // The answer byte 06 is stored as 7.
    EXPECT_EQ(record.m_mec1D, 7);
    Answer("17 01 02 03 04 05 06 07");
    codec.StoreEveryThirdByteFromReply();
    // Here the bytes at message indexes 2 and 5 are kept, as two hex digits joined by commas.
    EXPECT_STREQ(record.m_replyByteList, "02,05");
    Answer("1F 81 23");
    EXPECT_EQ(codec.StoreMec1FInTable(3), 0);
    record.m_mec1FSelector = 4;
    // Selector 4 finds the value stored under index 3.
    codec.LoadMec1FFromTable();
    EXPECT_EQ(record.m_mec1F, 0x123);
    EXPECT_EQ(codec.StoreMec1FInTable(6), -1); // outside the table
}

TEST_F(Decoders, ReplyAreaFromWholeAnswers)
{
    Answer("0A 05 06 06 27 48 65 6C 6C 6F");
    ASSERT_EQ(codec.DecodeRTReply(), 0);
    // Reply() is the codec's own area of decoded values, apart from the record.
    EXPECT_EQ(codec.Reply().m_rtDsn, 5);
    EXPECT_EQ(codec.Reply().m_rtPsn, 6);
    EXPECT_EQ(codec.Reply().m_rtBufferFlag, 1);
    EXPECT_EQ(codec.Reply().m_rtAbFlag, 1);
    EXPECT_EQ(codec.Reply().m_rtTransmissions, 3);
    EXPECT_STREQ(codec.Reply().m_rtText, "Hello");
    // Two RT elements in one answer.
    Answer("0A 05 06 03 00 48 69 0A 05 06 02 00 21");
    // Each call returns the offset after the element it read. The first element is 7 bytes and the
    // second 6, so 5 + 7 = 12 and 12 + 6 = 18; past the last element the call returns -1.
    EXPECT_EQ(codec.DecodeRTElement(5), 12);
    EXPECT_STREQ(codec.Reply().m_rtText, "Hi");
    EXPECT_EQ(codec.DecodeRTElement(12), 18);
    EXPECT_STREQ(codec.Reply().m_rtText, "!");
    EXPECT_EQ(codec.DecodeRTElement(18), -1);
    Answer("13 05 06 07 00 00 E2 01 CC CD 00");
    ASSERT_EQ(codec.DecodeAFListReply(), 0);
    EXPECT_STREQ(codec.Reply().m_afList, "87.6,107.9");
    // The entries are looked for from byte 12 on.
    Answer("14 05 06 0A 12 34 01 05 01 CC 07 01 19 00");
    ASSERT_EQ(codec.DecodeEONMappedReply(1), 0);
    EXPECT_STREQ(codec.Reply().m_eonFreq[0], "87.6");
    EXPECT_STREQ(codec.Reply().m_eonFreq[1], "107.9");
    EXPECT_STREQ(codec.Reply().m_eonFreq[2], "90.0");
    EXPECT_STREQ(codec.Reply().m_eonFreq[3], "");
    Answer("23 00 01 2C");
    codec.DecodeMec23Reply();
    // The site answer is lower-case hex followed by a comma.
    EXPECT_STREQ(codec.Reply().m_siteAnswer, "12c,");
    Answer("27 00 21");
    codec.DecodeMec27Reply();
    EXPECT_STREQ(codec.Reply().m_encoderAnswer, "21,");
}

TEST_F(Decoders, DeviceTablesAndTexts)
{
    Answer("3B 01 0A 3B 02 0B 3B 07 0C 3B 04 0D");
    codec.StoreMec3BFromReply(1);
    EXPECT_EQ(record.m_mec3B[0], 0x0D); // model 1: value 1 from entry 4
    EXPECT_EQ(record.m_mec3B[1], 0x0A);
    EXPECT_EQ(record.m_mec3B[2], 0x0B);
    EXPECT_EQ(record.m_mec3B[3], 0);    // entry 3 never came; index 7 changed nothing
    Answer("3C 01 05 3C 02 08");
    codec.StoreMec3CFromReply(0);
    EXPECT_EQ(record.m_mec3COffset, 2);
    EXPECT_EQ(record.m_mec3C[0], 2);
    EXPECT_EQ(record.m_mec3C[1], 5);
    Answer("2D 04 FE 08 02 54");
    codec.StoreChannelModeFromReply(0, 2);
    EXPECT_EQ(record.m_channelMode[2], 2);
    // MFL 0x12 holds the 18 bytes after it: the FF 41 pair and 16 characters.
    Answer("2D 12 FF 41 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50");
    std::string text;
    EXPECT_EQ(codec.ReadInfoAnswer1(0, text), 0);
    EXPECT_EQ(text, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(codec.ReadInfoAnswer3(0, text), 0);
    // The third info reading on this answer gives eight dashes.
    EXPECT_EQ(text, "--------");
}

// An answer cut short stores nothing: no decoder reads past its message,
// not even the bytes an earlier, longer answer left in the buffer.
TEST_F(Decoders, ShortAnswersStoreNothing)
{
    // This long answer fills the buffer first, so a decoder that read past the current message
    // would find old bytes there.
    Answer("0A 05 06 40 00 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 "
           "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41");
    Answer("01");
    // The record is copied so that memcmp below can show that no decoder changed any field.
    const coder_data before = record;
    // text starts as "x" to show that the failing info reading empties it.
    std::string text = "x";
    EXPECT_EQ(codec.StorePIFromReply(), -1);
    EXPECT_EQ(codec.StorePSFromReply(), -1);
    EXPECT_EQ(codec.StoreTATPFromReply(), -1);
    EXPECT_EQ(codec.StoreMSFromReply(), -1);
    EXPECT_EQ(codec.StoreMec1CFromReply(), -1);
    EXPECT_EQ(codec.StoreClockFromReply(), -1);
    EXPECT_EQ(codec.StoreGroupSequenceFromReply(), -1);
    EXPECT_EQ(codec.StoreSlowLabellingFromReply(), -1);
    EXPECT_EQ(codec.StoreMec0EFromReply(), -1);
    EXPECT_EQ(codec.StoreMec22FromReply(), -1);
    EXPECT_EQ(codec.StoreMec1FInTable(0), -1);
    // The RT and AF list decoders report a failure as 1, not -1.
    EXPECT_EQ(codec.DecodeRTReply(), 1);
    EXPECT_EQ(codec.DecodeRTElement(5), -1);
    EXPECT_EQ(codec.DecodeAFListReply(), 1);
    EXPECT_EQ(codec.DecodeEONMappedReply(1), -1);
    EXPECT_EQ(codec.DecodeMec23Reply(), -1);
    EXPECT_EQ(codec.DecodeMec27Reply(), -1);
    EXPECT_EQ(codec.GetReplyByte10(), -1);
    EXPECT_EQ(codec.ReadInfoAnswer1(0, text), -1);
    EXPECT_EQ(text, "");
    EXPECT_EQ(std::memcmp(&before, &record, sizeof record), 0);
    // The reply area is not filled from the old RT bytes either.
    EXPECT_STREQ(codec.Reply().m_rtText, "");
    // An RT answer whose MEL claims more than the frame holds.
    Answer("0A 05 06 40 00 41 42");
    EXPECT_EQ(codec.DecodeRTReply(), 1);
    // A group sequence answer that claims more items than it carries.
    Answer("16 05 09 00 04");
    EXPECT_EQ(codec.StoreGroupSequenceFromReply(), -1);
    EXPECT_STREQ(record.m_groupSequence, "");
}

// PI only from a MEC 0x01 answer that holds it with a right CRC.
TEST_F(Decoders, PiOnlyFromAPiAnswer)
{
    std::strcpy(record.m_pi, "ABCD");
    // The PI stays as set before: neither the acknowledgement nor the short answer may change it.
    Answer("18 00 07"); // an acknowledgement
    EXPECT_EQ(codec.StorePIFromReply(), -1);
    Answer("01 05 06 C2"); // one byte short
    EXPECT_EQ(codec.StorePIFromReply(), -1);
    Bytes line = peer::BuildUecpUnstuffed(0x0042, 1, HexWords("01 00 00 12 34"));
    line[line.size() - 2] ^= 1; // CRC damaged
    // The line is stuffed after the damage, so it is well formed apart from its CRC.
    const Bytes stuffed = peer::StuffUecp(line);
    int n = 0;
    codec.Unstuff(stuffed.data(), static_cast<int>(stuffed.size()), n);
    EXPECT_EQ(codec.StorePIFromReply(), -1);
    EXPECT_STREQ(record.m_pi, "ABCD");
}

// ---- the PI request against simulated encoders ----

struct PiCase {
    const char* name;
    peer::AnswerMode mode;
    // An empty expected text means the default record's empty PI stays as it is.
    const char* expected; // the PI text, or "" when no PI is stored
    bool secondFrame;     // a second answer frame arrives
};

class PiRequest : public ::testing::TestWithParam<PiCase> {};

// As the output dialog asks: request, read two answers, take the PI from the second.
TEST_P(PiRequest, SecondAnswerGivesThePi)
{
    const PiCase& pc = GetParam();
    peer::EncoderSpec spec;
    spec.options.mode = pc.mode;
    // Each simulated encoder answers after 20 ms with this PI message.
    spec.options.delayMs = 20;
    spec.options.answer = HexWords("01 00 00 12 34");
    InProcessEncoders enc({spec});
    // If the encoders could not start, the test stops here and prints their error.
    ASSERT_TRUE(enc.ok()) << enc.error();

    coder_data record;
    // Only the address is set here; DSN and PSN stay empty, so the request below carries 00 00 in
    // their place.
    std::strcpy(record.m_siteAddr, "1");
    std::strcpy(record.m_encoderAddr, "2");
    CUECP codec;
    codec.SetCoderData(&record);
    codec.BuildRequest(0x01, 5);
    EXPECT_EQ(DecodeLine(Frame(codec)).message, HexWords("17 03 01 00 00"));

    CTCP_IO link;
    ASSERT_EQ(link.Connect("127.0.0.1", "127.0.0.1", enc.Port(0), true, false), 0);
    ASSERT_EQ(link.Send(codec.GetFrame(), codec.GetFrameLength(), false), 0);
    std::array<uint8_t, 512> first{}, second{};
    int n1 = 0, n2 = 0;
    // The first frame must come within 10 s in every mode.
    ASSERT_EQ(link.TakeFrame(first, n1, 10000), 0);
    // When no second frame is due, the wait is only 500 ms, which keeps the AckOnly case short.
    const int got = link.TakeFrame(second, n2, pc.secondFrame ? 10000 : 500);
    link.Disconnect();
    if (!pc.secondFrame) {
        EXPECT_NE(got, 0); // "No answer from Device!"
        return;
    }
    ASSERT_EQ(got, 0);
    int n = 0;
    codec.Unstuff(second.data(), n2, n);
    ASSERT_GT(n, 0);
    // The PI is read only from the second frame, so it is found only when that frame is the PI
    // answer.
    EXPECT_EQ(codec.StorePIFromReply(), *pc.expected ? 0 : -1);
    EXPECT_STREQ(record.m_pi, pc.expected);
}

// AckAnswer sends an acknowledgement and then the PI, so the second frame holds the PI. AnswerAck
// sends them the other way round, so the second frame holds no PI. Ack sends one frame only.
INSTANTIATE_TEST_SUITE_P(Encoders, PiRequest,
                         ::testing::Values(PiCase{"AckThenPi", peer::AnswerMode::AckAnswer, "1234", true},
                                           PiCase{"PiThenAck", peer::AnswerMode::AnswerAck, "", true},
                                           PiCase{"AckOnly", peer::AnswerMode::Ack, "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
