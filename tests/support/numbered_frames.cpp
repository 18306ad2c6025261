/*
 * Builds and checks fixed-size numbered frames: Numbered makes the bytes a test sends, and
 * ReadFrom appends what a peer read, keeps a partial tail in pending across calls and splits whole
 * frames off in order.
 */
#include "tests/support/numbered_frames.h"

#include "tests/support/loopback_peer.h"

namespace {
constexpr std::size_t kFrameSize = 1000;
}

std::vector<uint8_t> Numbered(int number)
{
    std::vector<uint8_t> frame(kFrameSize, 0x55);
    frame.front() = 0xFE;
    // Only the low 16 bits are kept: number 258 gives bytes 0x01 and 0x02, and ReadFrom rebuilds
    // 258 from them.
    frame[1] = static_cast<uint8_t>(number >> 8);
    frame[2] = static_cast<uint8_t>(number);
    frame.back() = 0xFF;
    return frame;
}

void NumberedFrames::ReadFrom(int fd, int waitMs)
{
    const std::vector<uint8_t> got = PeerRead(fd, 1 << 20, waitMs);
    pending.insert(pending.end(), got.begin(), got.end());
    while (pending.size() >= kFrameSize) {
        const std::vector<uint8_t> frame(pending.begin(), pending.begin() + kFrameSize);
        const int number = frame[1] << 8 | frame[2];
        // A frame with a wrong byte still has its number recorded, so numbers shows the order even
        // when bad is not zero.
        if (frame != Numbered(number))
            ++bad;
        numbers.push_back(number);
        pending.erase(pending.begin(), pending.begin() + kFrameSize);
    }
}
