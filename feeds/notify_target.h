#pragma once
// The TA/PTY notification list of a QB17 or GP I/O input: which outputs get a
// TA/TP or PTY message when the input's contact changes, as stored in the
// input file ("10.1.1.5:4001,3,1;COM2,3,0;"). Pure functions, except
// SendNotifications, which queues to the outputs; any thread.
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
