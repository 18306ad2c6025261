#pragma once
// Numbered frames of 1,000 bytes, for tests that queue many answers to a peer
// and check which arrive, whole and in order: FE, the number in two bytes,
// filler, FF.
#include <cstdint>
#include <vector>

std::vector<uint8_t> Numbered(int number);

// The peer's side: what it read, cut into numbered frames.
struct NumberedFrames {
    std::vector<int> numbers;     // in the order they arrived
    std::vector<uint8_t> pending; // the start of a frame not yet whole
    int bad = 0;                  // 1,000 bytes that were not the frame of their number

    // Reads what fd has (waiting up to waitMs for the first byte) and takes
    // every whole frame.
    void ReadFrom(int fd, int waitMs);
    bool Reached(int number) const { return !numbers.empty() && numbers.back() == number; }
};
