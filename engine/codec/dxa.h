#pragma once
// The DXA encoder protocol's frame pieces, beside the UECP codec: a DXA frame
// is FF, address (two BCD bytes), sequence counter (BCD), type, data, check
// sum (two BCD bytes), FF. Bytes >= 0xF0 between the first and the last byte
// travel stuffed as F0 (v - F0).
//
// All functions are pure and may run on any thread.
#include <cstdint>
#include <string>

// Two decimal digits as one BCD byte (42 -> 0x42).
uint8_t ToBCD(int value);
// high and low nibbles as digits; a digit outside 0..9 gives 0xA in its nibble.
uint8_t PackBcd(int high, int low);
// Stuffs bytes 1 .. length-2 in place. The new length, or -1 (frame unchanged)
// when it would not fit capacity.
int StuffDxa(uint8_t* frame, int length, int capacity);
// BCD check sum (sum of bytes 1 .. length-4, modulo 10,000) into bytes
// length-3 and length-2.
void SetDxaChecksum(uint8_t* frame, int length);
// The PTY element of a DXA EON frame (type 0x80): 1 with dsn/psn/pty set,
// else 0. Never reads beyond length.
int FindDxaPty(const uint8_t* frame, int length, int& dsn, int& psn, int& pty);
// "PG", "TDC", "IH", "UDG", "TMC", "EON", or the byte in hex with at least
// minDigits digits (the logs write "C", the MEC filter line "0C").
std::string DxaTypeName(int type, int minDigits = 1);
