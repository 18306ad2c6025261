/*
 * Maps a UECP message element code to the short name that logs print. Unnamed codes fall back to
 * two hex digits of the low byte, so 0x13F prints as 3F.
 */
#include "engine/codec/mec_names.h"

#include "engine/util/text_format.h"

std::string MecName(int mec)
{
    switch (mec) {
    case 0x01: return "PI";
    case 0x02: return "PS";
    case 0x03: return "TA/TP";
    case 0x07: return "PTY";
    case 0x0A: return "RT";
    case 0x16: return "GS";
    case 0x17: return "REQ";
    case 0x18: return "ACK";
    case 0x24: return "FFG";
    case 0x26: return "TDC";
    case 0x2D: return "MSC";
    case 0x30: return "TMC";
    default: return FormatText("%02X", mec & 0xFF);
    }
}
