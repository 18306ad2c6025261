#pragma once
// How the engine reports results. One convention for every engine call:
//
// - int results: 0 is success, a negative value an error; -1 is the plain
//   failure (cannot open, cannot send, the link is gone) and -2 means that
//   nothing has arrived yet for reads that may be polled. Where a call
//   returns a count or a length instead, its header says so (0 then means
//   "nothing": nothing converted, nothing fits).
// - Serial driver calls keep their own fixed range, -801 .. -842, named in
//   engine/link/com_link.h.
// - Protocol errors of a frame become the UECP acknowledgement code sent back
//   to its sender (below); every input type routes with these codes.
// - The platform layer below reports platform::Status values instead and
//   maps errno in one place per module; engine code turns them into the
//   codes here at the call.
// - Nothing is dropped without a trace: a refused frame or record leaves a
//   line in the owner's error log and counts in its Drop counter.

// Acknowledgement codes (MEC 0x18) of a routed frame.
constexpr int kUecpHandled = 0;
constexpr int kUecpWrongCrc = 1;
constexpr int kUecpNoTarget = 9;
constexpr int kUecpWrongStuffing = 12;
