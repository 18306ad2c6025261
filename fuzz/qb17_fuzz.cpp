// libFuzzer target for what a QB17 device sends: the bytes go through the
// reader's framing (FE..FF, a run past 1,024 bytes dropped, picking up at
// the next FE) in pieces chosen by the fuzzer, as split reads bring them,
// and every frame into CQB17Client::HandleFrame. A second client gets the
// same bytes in one piece. Both must agree with a model of the framing,
// the unstuffing, the acknowledgement codes and the status reports.
//
// Input: byte 0 = number of cuts (low 4 bits), then one length byte per
// cut (piece of 1..256 bytes), then the stream.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "engine/link/frame_cutter.h"
#include "feeds/qb17_client.h"
#include "fuzz/fuzz_check.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The network framing: FE opens, FF closes; a frame that holds 1,024 bytes
// and does not close is dropped and the byte is looked at again.
std::vector<Bytes> ModelFrames(std::span<const uint8_t> stream)
{
    std::vector<Bytes> frames;
    std::optional<Bytes> open;
    for (const uint8_t b : stream) {
        if (open && open->size() == 1024) {
            open.reset();
        }
        if (!open) {
            if (b == 0xFE)
                open = Bytes{b};
            continue;
        }
        open->push_back(b);
        if (b == 0xFF) {
            frames.push_back(std::move(*open));
            open.reset();
        }
    }
    return frames;
}

// FD 00/01/02 stand for FD/FE/FF, any other FD stays; nothing when the
// frame has no FF after its FE or the result would not fit 768 bytes.
std::optional<Bytes> ModelUnstuff(const Bytes& frame)
{
    if (frame.size() < 2 || frame[0] != 0xFE)
        return std::nullopt;
    Bytes out{0xFE};
    std::size_t i = 1;
    for (; i < frame.size() && frame[i] != 0xFF; ++i) {
        if (frame[i] == 0xFD && i + 1 < frame.size() && frame[i + 1] <= 2) {
            out.push_back(static_cast<uint8_t>(0xFD + frame[i + 1]));
            ++i;
        } else {
            out.push_back(frame[i]);
        }
    }
    if (i >= frame.size() || out.size() > 767)
        return std::nullopt;
    out.push_back(0xFF);
    return out;
}

struct Model {
    std::array<int32_t, CQB17Client::kInputCount> states{};
    int reports = 0;
};

// What HandleFrame answers for one frame; a report updates the model.
int ModelHandle(const Bytes& frame, Model& model)
{
    const std::optional<Bytes> f = ModelUnstuff(frame);
    if (!f)
        return 0;
    const int n = static_cast<int>(f->size());
    // The message part ends before the CRC and the STP.
    auto byte = [&](int p) { return p < n - 3 ? (*f)[static_cast<std::size_t>(p)] : -1; };
    const int mec = n >= 9 ? (*f)[5] : -1;
    if (mec == 0x18)
        return byte(6) < 0 ? 0 : byte(6);
    if (mec == 0x2D && byte(11) == 0 && byte(43) >= 0) {
        for (int i = 0; i < CQB17Client::kInputCount; ++i)
            model.states[static_cast<std::size_t>(i)] = byte(12 + i);
        ++model.reports;
    }
    return 0;
}

void CheckClient(const CQB17Client& client, const Model& model)
{
    Require(client.GetStatusCount() == model.reports);
    for (int i = 0; i < CQB17Client::kInputCount; ++i)
        Require(client.GetStatusValue(i) == model.states[static_cast<std::size_t>(i)]);
    // No reader runs: no state is offered as current.
    Require(client.GetInputStatus(0) == CQB17Client::kNoReport);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    const std::size_t cuts = data[0] & 0x0F;
    if (size < 1 + cuts)
        return 0;
    std::vector<std::size_t> pieces;
    for (std::size_t i = 0; i < cuts; ++i)
        pieces.push_back(static_cast<std::size_t>(data[1 + i]) + 1);
    const std::span<const uint8_t> stream(data + 1 + cuts, size - 1 - cuts);

    const std::vector<Bytes> expected = ModelFrames(stream);
    Model model;
    std::vector<int> codes;
    for (const Bytes& f : expected)
        codes.push_back(ModelHandle(f, model));

    // In pieces, as split reads bring them; the rest in one last piece.
    CQB17Client split;
    FrameCutter cutter(kUecpStreamFraming);
    std::size_t at = 0, frame = 0;
    auto take = [&](std::span<const uint8_t> piece) {
        cutter.FeedAll(piece, [&](std::span<const uint8_t> f) {
            Require(frame < expected.size());
            Require(Bytes(f.begin(), f.end()) == expected[frame]);
            // Exactly the frame, so a read past it is caught.
            const Bytes copy(f.begin(), f.end());
            Require(split.HandleFrame(copy.data(), static_cast<int>(copy.size())) == codes[frame]);
            ++frame;
        });
    };
    for (const std::size_t piece : pieces) {
        const std::size_t n = std::min(piece, stream.size() - at);
        take(stream.subspan(at, n));
        at += n;
    }
    take(stream.subspan(at));
    Require(frame == expected.size());
    CheckClient(split, model);

    // The same bytes in one read.
    CQB17Client whole;
    FrameCutter one(kUecpStreamFraming);
    one.FeedAll(stream, [&](std::span<const uint8_t> f) { whole.HandleFrame(f.data(), static_cast<int>(f.size())); });
    Require(one.Overflows() == cutter.Overflows());
    CheckClient(whole, model);
    return 0;
}
