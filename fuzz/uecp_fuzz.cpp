// libFuzzer target for the UECP codec: every input is fed to Unstuff, ReadAck,
// CheckReply, RemoveAck, CheckUECPCrc and BuildFromText, and the results are
// checked against the frame layout. Built and run by scripts/fuzz.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/codec/uecp.h"
#include "fuzz/fuzz_check.h"

namespace {

// Whatever Unstuff returns must be a frame that stuffs back and unstuffs to itself.
void CheckUnstuffed(CUECP& codec, const uint8_t* frame, int length)
{
    Require(length >= 2 && length <= kUecpOutSize);
    Require(frame[0] == kUecpSta && frame[length - 1] == kUecpStp);
    CheckUECPCrc(frame, length);
    std::vector<uint8_t> copy(frame, frame + length);
    int stuffed = 0;
    codec.Stuff(copy.data(), length, stuffed);
    if (stuffed == 0)
        return;
    std::vector<uint8_t> line(codec.GetFrame(), codec.GetFrame() + stuffed);
    int back = 0;
    const uint8_t* again = codec.Unstuff(line.data(), stuffed, back);
    Require(back == length && std::memcmp(again, copy.data(), copy.size()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CUECP codec; // one codec, as one owner uses it frame after frame
    const int length = static_cast<int>(size > 100000 ? 100000 : size);

    int n = 0;
    const uint8_t* out = codec.Unstuff(data, length, n);
    Require(n >= 0 && n <= kUecpOutSize);
    if (n > 0) {
        std::vector<uint8_t> frame(out, out + n);
        CheckUnstuffed(codec, frame.data(), n);
    }

    int ack = codec.ReadAck(data, length);
    Require(ack >= -2 && ack <= 255);
    int reply = codec.CheckReply(data, length, size ? data[0] : 0);
    Require(reply >= -4 && reply <= 0);
    CheckUECPCrc(data, length);

    std::vector<uint8_t> buffer(data, data + length);
    int removed = codec.RemoveAck(buffer.data(), length);
    Require(removed >= 0 && removed <= length);

    int address = size >= 2 ? (data[0] << 8 | data[1]) : 0;
    codec.BuildFromText(std::string_view(reinterpret_cast<const char*>(data), size), address);
    int stuffed = codec.GetFrameLength();
    Require(stuffed >= 8 && stuffed <= 2 * 263);
    std::vector<uint8_t> line(codec.GetFrame(), codec.GetFrame() + stuffed);
    codec.Unstuff(line.data(), stuffed, n);
    Require(n >= 8 && n == codec.GetFrame()[4] + 8);
    Require(CheckUECPCrc(codec.GetFrame(), n) == 0);

    // Any bytes framed by STA and STP survive stuffing and unstuffing.
    if (size >= 2 && size <= static_cast<size_t>(kUecpOutSize)) {
        std::vector<uint8_t> frame(data, data + size);
        frame.front() = kUecpSta;
        frame.back() = kUecpStp;
        CheckUnstuffed(codec, frame.data(), static_cast<int>(size));
    }
    return 0;
}
