// libFuzzer target for the DXA-EWS input's frame path: the input is cut
// into frames by the network and serial DXA framing; the first frame is
// taken as the content frame and the following ones as its triggers, as
// the input reads them. Every block count, trigger verdict and warning
// frame is checked against the frame layout, and every block is read from
// a copy of exactly the destuffed content frame, so a read past it is caught.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/link/frame_cutter.h"
#include "feeds/dxa_ews_input.h"
#include "fuzz/fuzz_check.h"

namespace {

using Ews = CDXAEwsInput;

// The trigger verdict, checked against the destuffed bytes it names.
Ews::Trigger CheckTrigger(const std::vector<uint8_t>& trigger)
{
    std::vector<uint8_t> work(trigger.size() > 0 ? trigger.size() : 1);
    const int n = static_cast<int>(trigger.size());
    const Ews::Trigger verdict = Ews::CheckTriggerFrame(trigger.data(), n, work.data());
    const bool sumRight = CDXAInput::CheckChecksum(trigger.data(), n) == 0;
    Require((verdict == Ews::Trigger::WrongCrc) == !sumRight);
    if (verdict == Ews::Trigger::WrongCrc)
        return verdict;
    const int w = CDXAInput::Destuff(trigger.data(), n, work.data());
    Require((verdict == Ews::Trigger::WrongLength) == (w < 10));
    if (verdict == Ews::Trigger::WrongLength)
        return verdict;
    Require(w <= n && work[static_cast<std::size_t>(w) - 1] == 0xFF);
    Require((verdict == Ews::Trigger::NoMec) == (work[4] != 0x47));
    if (verdict == Ews::Trigger::Valid)
        Require(work[4] == 0x47 && work[6] == 3);
    else if (verdict != Ews::Trigger::NoMec)
        Require(verdict == Ews::Trigger::NoTrigger && work[6] != 3);
    return verdict;
}

// One content frame and the triggers after it, as HandleFrame takes them.
void Burst(const std::vector<std::vector<uint8_t>>& frames)
{
    if (frames.empty())
        return;
    const std::vector<uint8_t>& received = frames.front();
    const int length = static_cast<int>(received.size());
    if (CDXAInput::CheckChecksum(received.data(), length) != 0)
        return;
    std::vector<uint8_t> work(received.size());
    const int contentLength = CDXAInput::Destuff(received.data(), length, work.data());
    if (contentLength == 0)
        return;
    Require(contentLength >= CDXAInput::kMinFrame && contentLength <= length);
    // Exactly the destuffed frame, so reading a block past it is caught.
    const std::vector<uint8_t> content(work.begin(), work.begin() + contentLength);
    const int blocks = Ews::ContentBlocks(content.data(), contentLength);
    Require(blocks >= 0 && blocks <= content[5] / Ews::kEwsBlock);
    // The blocks lie in the data, before the two check sum bytes and the flag.
    Require(blocks == 0 || 6 + Ews::kEwsBlock * blocks <= contentLength - 3);
    for (int i = 0; i < blocks && static_cast<std::size_t>(i) + 1 < frames.size(); ++i) {
        const std::vector<uint8_t>& trigger = frames[static_cast<std::size_t>(i) + 1];
        if (trigger.size() < 6)
            return;
        if (CheckTrigger(trigger) != Ews::Trigger::Valid)
            continue;
        const uint8_t* block = content.data() + 6 + Ews::kEwsBlock * i;
        const auto ews = CDXAInput::BuildEwsFrame(block);
        Require(ews[0] == 0xFE && ews[13] == 0xFF);
        Require(ews[1] == 0 && ews[2] == 0 && ews[4] == 6 && ews[5] == 0x2B);
        Require(ews[6] == (block[2] & 0x1F) && ews[7] == block[3] && ews[10] == block[6]);
    }
}

void Cut(const FramePolicy& policy, const uint8_t* data, std::size_t size)
{
    FrameCutter cutter(policy);
    std::vector<std::vector<uint8_t>> frames;
    for (std::size_t i = 0; i < size; ++i) {
        if (!cutter.Feed(data[i]))
            continue;
        const auto f = cutter.Frame();
        Require(!f.empty() && f.size() <= policy.maxLength && f.front() == 0xFF);
        frames.emplace_back(f.begin(), f.end());
        CheckTrigger(frames.back());
    }
    Burst(frames);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    Cut(kDxaStreamFraming, data, size);
    Cut(kDxaSerialFraming, data, size);
    // The whole input as one trigger and as a content frame on its own.
    const std::vector<uint8_t> whole(data, data + size);
    CheckTrigger(whole);
    Burst({whole});
    return 0;
}
