#pragma once
// How the engine reports results: 0 is success and a negative value an error
// (-1 the plain failure, -2 nothing arrived yet for a read that may be
// polled); a call that returns a count or a length says so. Serial driver
// calls keep their own codes (engine/link/com_link.h), the platform layer its
// Status values. A frame's protocol errors become the acknowledgement codes
// below, sent back to its sender.

// Acknowledgement codes (MEC 0x18) of a routed frame.
constexpr int kUecpHandled = 0;
constexpr int kUecpWrongCrc = 1;
constexpr int kUecpWrongMel = 7;
constexpr int kUecpWrongMfl = 8;
constexpr int kUecpNoTarget = 9;
constexpr int kUecpWrongStuffing = 12;
