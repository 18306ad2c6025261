#pragma once
// The TA/PTY notification list of a QB17 or GP I/O input: which outputs get a
// TA/TP message (MEC 0x03) or a PTY message (MEC 0x07) when the input's
// contact changes. Stored in input line 9 as rows separated by ';', fields by
// ',': output text, PSN, then by the notification kind (line 14) the TP value
// (kind TP) or the PTY-on code, optionally followed by '/' and the PTY-off
// code (kind PTY). "10.1.1.5:4001,3,1;COM2,3,0;"
//
// The output text names a TCP/IP output by "ip:port" (the port read as a
// number: ":0080" is port 80), every network output at a bare IP address, or
// a serial output by its COM port name. The text is kept whole: an address
// with a colon and a five-digit port fits.
//
// Pure functions, except SendNotifications, which reads g_outputs (no lock,
// as every producer does) and hands records to COutput::Enqueue; any thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CInput;
class COutputConfig;

// Notification kinds (input line 14).
constexpr int kNotifyKindPty = 0;
constexpr int kNotifyKindTp = 1;
constexpr int kMaxNotifyTargets = 360;
constexpr int kNotifyFrameSize = 12;

struct NotifyTarget {
    std::string output; // "ip:port", "ip" or a COM port name
    int psn = 0;
    int tp = 0;      // kind TP
    int ptyOn = 0;   // kind PTY: sent when the contact closes
    int ptyOff = 0;  // kind PTY: sent when it opens; 0 when the row gives none
};

// The rows of the list text up to the first empty row or row without an
// output text, at most 360.
std::vector<NotifyTarget> ParseNotifyTargets(std::string_view text, int kind);

// The unstuffed 12-byte message for one row: FE 00 00 01 04 MEC 00 PSN
// value 00 00 FF (the output fills address, sequence counter and CRC).
// Kind TP: MEC 0x03, value (TP << 1) | on; kind PTY: MEC 0x07, PTY on or off.
std::array<uint8_t, kNotifyFrameSize> BuildNotifyFrame(const NotifyTarget& row, int kind, int on);

// Whether the row's output text names this output.
bool NotifyTargetMatches(std::string_view outputText, const COutputConfig& output);

// Queues the message of every row to every output it names (source: the
// input's index; the output writes it to the input's data log as it sends
// it). A row that names no output
// counts one Drop and writes an error line. 1 when the last row reached at
// least one output, else 0 (also for an empty list).
int SendNotifications(CInput& input, int inputIndex, const std::vector<NotifyTarget>& rows, int kind, int on);
