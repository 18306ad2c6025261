// libFuzzer target for the DXA input's frame path: the input is cut into
// frames by the network and serial DXA framing, and every frame goes through
// the check sum, the destuffing and the conversion to UECP, as the input
// does; the input itself is also converted as if it were a destuffed frame.
// Every result is checked against the frame layout. Built and run by
// scripts/fuzz.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/link/frame_cutter.h"
#include "feeds/dxa_input.h"
#include "fuzz/fuzz_check.h"

namespace {

CDXAInput::PsnTpTable Table()
{
    CDXAInput::PsnTpTable table{};
    table[0] = 1;
    return table;
}

// The UECP frames of a conversion: whole frames, MFL + 8 bytes each.
void CheckConversion(const std::vector<uint8_t>& frame, int dummy)
{
    static const CDXAInput::PsnTpTable table = Table();
    const DxaConversion result =
        CDXAInput::ConvertCommand(frame.data(), static_cast<int>(frame.size()), 0x0041, table, dummy);
    for (const std::vector<uint8_t>& f : result.frames) {
        Require(f.size() >= 8 && f.size() <= 263);
        Require(f.front() == 0xFE && f.back() == 0xFF);
        Require(f[1] == 0x00 && f[2] == 0x41 && f[3] == 0x00);
        Require(f.size() == static_cast<std::size_t>(f[4]) + 8);
    }
}

void CheckFrame(const uint8_t* bytes, std::size_t n)
{
    // A copy of exactly the frame, so any read past it is caught.
    const std::vector<uint8_t> frame(bytes, bytes + n);
    const int length = static_cast<int>(n);
    const int sum = CDXAInput::CheckChecksum(frame.data(), length);
    Require(sum == 0 || sum == -1);
    if (sum == 0)
        Require(length >= CDXAInput::kMinFrame && length <= CDXAInput::kMaxFrame);
    std::vector<uint8_t> work(n > 0 ? n : 1);
    const int w = CDXAInput::Destuff(frame.data(), length, work.data());
    Require(w == 0 || (w >= CDXAInput::kMinFrame && w <= length));
    if (w == 0)
        return;
    Require(work[0] == frame[0] && work[static_cast<std::size_t>(w) - 1] == 0xFF);
    work.resize(static_cast<std::size_t>(w));
    CheckConversion(work, 1);
    Require(CDXAInput::BuildEwsFrame(work.data() + 1).size() == 14);
}

void Cut(const FramePolicy& policy, const uint8_t* data, std::size_t size)
{
    FrameCutter cutter(policy);
    for (std::size_t i = 0; i < size; ++i) {
        if (!cutter.Feed(data[i]))
            continue;
        const auto f = cutter.Frame();
        Require(!f.empty() && f.size() <= policy.maxLength);
        Require(f.front() == 0xFF);
        Require(f.back() == 0xFF || (policy.overLong == OverLong::DeliverAsIs && f.size() == policy.maxLength));
        CheckFrame(f.data(), f.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    Cut(kDxaStreamFraming, data, size);
    Cut(kDxaSerialFraming, data, size);
    CheckFrame(data, size);
    if (size <= static_cast<std::size_t>(CDXAInput::kMaxFrame))
        CheckConversion(std::vector<uint8_t>(data, data + size), 0);
    return 0;
}
