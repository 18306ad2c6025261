#pragma once
// One frame on its way to one output. Allocated by the producer with every
// field set; owned by the output's queue once handed to it.
#include <array>
#include <cstdint>

constexpr int kOutDataFrameSize = 768;

struct out_data {
    int32_t sourceInput = -1;  // index in g_inputs; -1 when the output made the frame
    int32_t address = 0;       // UECP address (site << 6 | encoder) or DXA address
    int32_t length = 0;        // frame bytes used
    int32_t sourceSequence = 0;
    int32_t kind = 0;          // 0 UECP, 1 DXA
    int32_t converted = 0;     // 1 when converted between UECP and DXA
    uint32_t creationTick = 0; // platform::TickMs() when the source frame arrived
    int32_t logWhenSent = 0;   // 1: the output writes it to the source input's data log as sent
    std::array<uint8_t, kOutDataFrameSize> frame{};
};
