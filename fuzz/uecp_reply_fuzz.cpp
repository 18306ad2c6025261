// libFuzzer target for the codec's reply decoders: every input is taken as an
// encoder's answer (as it came, and framed as one message) and handed to every
// decoder with a bound record. The decoders must stay inside the answer and
// leave every text of the record and of the reply area terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/codec/coder_data.h"
#include "engine/codec/uecp.h"
#include "fuzz/fuzz_check.h"

namespace {

template <std::size_t N>
void RequireTerminated(const char (&field)[N])
{
    Require(std::memchr(field, 0, N) != nullptr);
}

void CheckRecord(const coder_data& r)
{
    RequireTerminated(r.m_pi);
    RequireTerminated(r.m_ps);
    RequireTerminated(r.m_clock);
    RequireTerminated(r.m_groupSequence);
    RequireTerminated(r.m_slowLabelVariant);
    RequireTerminated(r.m_slowLabelData);
    RequireTerminated(r.m_mec28List);
    RequireTerminated(r.m_mec2E);
    RequireTerminated(r.m_mec0E);
    RequireTerminated(r.m_mec22);
    RequireTerminated(r.m_pinDay);
    RequireTerminated(r.m_pinHour);
    RequireTerminated(r.m_pinMinute);
    RequireTerminated(r.m_replyByteList);
}

void CheckReply(CUECP& codec)
{
    const uecp_reply& a = codec.Reply();
    RequireTerminated(a.m_rtText);
    RequireTerminated(a.m_afList);
    for (const auto& text : a.m_eonFreq)
        RequireTerminated(text);
    RequireTerminated(a.m_siteAnswer);
    RequireTerminated(a.m_encoderAnswer);
}

// Every decoder on the answer now in the codec; choice bytes pick indexes.
void DecodeAll(CUECP& codec, coder_data& record, const uint8_t* choice, std::size_t n)
{
    auto pick = [&](std::size_t i) { return i < n ? static_cast<int>(choice[i]) - 8 : 0; };
    std::string text;
    for (int kind = -1; kind <= 2; ++kind) {
        codec.ReadInfoAnswer1(kind, text);
        Require(text.size() <= 16);
        codec.ReadInfoAnswer2(kind, text);
        Require(text.size() <= 16);
        codec.ReadInfoAnswer3(kind, text);
        Require(text.size() <= 10);
        codec.StoreChannelModeFromReply(kind, pick(0));
    }
    codec.StorePIFromReply();
    codec.StorePSFromReply();
    codec.StoreTATPFromReply();
    codec.StoreDIFromReply();
    codec.StoreMSFromReply();
    codec.StorePTYFromReply();
    codec.StorePINFromReply();
    codec.StoreClockFromReply();
    codec.StoreGroupSequenceFromReply();
    codec.StoreSlowLabellingFromReply();
    codec.StoreMec28FromReply();
    codec.StoreMec2EFromReply();
    codec.StoreMec1CFromReply();
    codec.StoreMec1DFromReply();
    codec.StoreMec1DPlusOneFromReply();
    codec.StoreMec19FromReply();
    codec.StoreMec1EFromReply();
    codec.StoreMec21FromReply();
    codec.StoreMec0FFromReply();
    codec.StoreMec0EFromReply();
    codec.StoreMec22FromReply();
    codec.StoreMec1FInTable(pick(1));
    record.m_mec1FSelector = pick(2);
    record.m_mec1D = pick(3);
    codec.LoadMec1FFromTable();
    codec.SetMec1FValue(pick(4));
    codec.StoreEveryThirdByteFromReply();
    codec.DecodeMec23Reply();
    codec.DecodeMec23Element(pick(5));
    codec.DecodeMec27Reply();
    codec.DecodeRTReply();
    // Walk the RT elements as a caller would, from the first message byte on.
    int p = 5;
    for (int guard = 0; p >= 0 && guard < 300; ++guard) {
        const int next = codec.DecodeRTElement(p);
        Require(next == -1 || next > p);
        p = next;
    }
    codec.DecodeRTElement(pick(6));
    codec.DecodeAFListReply();
    codec.DecodeEONMappedReply(pick(7));
    codec.GetReplyByte10();
    uint8_t a = 0, b = 0, c = 0, d = 0;
    codec.GetReplyBytes9To12(a, b, c, d);
    codec.StoreMec3BFromReply(pick(8));
    codec.StoreMec3CFromReply(pick(9));
    CheckRecord(record);
    CheckReply(codec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static coder_data record;
    static CUECP codec;
    codec.SetCoderData(&record);
    const int length = static_cast<int>(size > 4096 ? 4096 : size);

    // As it came from the line.
    int n = 0;
    codec.Unstuff(data, length, n);
    DecodeAll(codec, record, data, static_cast<std::size_t>(length));

    // Framed: the bytes as the message part of an answer (any MFL byte they carry).
    if (length >= 1 && length <= 700) {
        std::vector<uint8_t> frame{0xFE};
        frame.insert(frame.end(), data, data + length);
        frame.push_back(0xFF);
        int stuffed = 0;
        codec.Stuff(frame.data(), static_cast<int>(frame.size()), stuffed);
        if (stuffed > 0) {
            std::vector<uint8_t> line(codec.GetFrame(), codec.GetFrame() + stuffed);
            codec.Unstuff(line.data(), stuffed, n);
            Require(n == static_cast<int>(frame.size()));
            DecodeAll(codec, record, data + 1, static_cast<std::size_t>(length - 1));
        }
    }
    return 0;
}
