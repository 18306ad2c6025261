#pragma once
// What the input dialog decides, without widgets: the notification list of
// line 9, the output picker's texts, the label of an output named in a row,
// the dotted address of an address edit, a new input's file stem and the
// choice of a mirror partner. GUI thread (they read g_inputs / g_outputs as
// the dialogs do).
#include <array>
#include <string>
#include <vector>

class CInput;
class COutputConfig;

// ---- TA/PTY notification list (line 9) ----

// One row as the list shows and stores it: the output text, the PSN text
// and the fourth column ("1"/"0" in TP mode, "on/off" in PTY mode).
struct NotifyRow {
    std::string output;
    std::string psn;
    std::string value;
    bool operator==(const NotifyRow&) const = default;
};
// The rows of line 9 up to the first empty or missing entry.
std::vector<NotifyRow> ParseNotifyRows(const std::string& line);
// "output,psn,value;" per row, in order.
std::string NotifyRowsText(const std::vector<NotifyRow>& rows);
// Whether the rows fit into line 9 as the input reads it back.
bool NotifyRowsFit(const std::vector<NotifyRow>& rows);
// Why a row may not be added; "" when it may. It must name an output (the
// input stops reading at a row without one), its texts go into a ',' and
// ';' separated line, so neither may stand in them, and the line must fit.
std::string NotifyRowFault(const std::vector<NotifyRow>& rows, const NotifyRow& added);

// The label of the first output named by a row's output text ("COMn", or
// "ip" / "ip:port" of a TCP output; a port of 0 matches any); "" when none.
std::string FindOutputLabel(const std::string& outputText);

// ---- output picker ----

constexpr int kPtyCount = 32;
extern const std::array<const char*, kPtyCount> kPtyNames;
// A picker entry: "COM2 ( label )" or "10.1.1.5:0080 ( label )".
std::string PickerEntryText(const COutputConfig& output);
// The output text of a picker entry: cut at its first blank.
std::string PickerOutputText(const std::string& entry);
std::string PtyPairText(int on, int off);

// ---- address edit ----

// Four octets as "a.b.c.d" without leading zeros; an empty text or empty
// part reads 0, a part above 255 is 255.
std::string NormalIpText(const std::string& text);

// ---- new input ----

// "%ld" of seconds, counted up while config/in/<stem>.txt exists.
std::string NewInputStem(long seconds);

// ---- mirror partner choice ----

struct MirrorEntry {
    std::string text; // "-----", or the port text with partner, " - " and the label
    std::string stem; // "" for "-----"
};
// "-----" first, then every UECP, DXA and DXA-EWS input of g_inputs whose
// stem differs from the working copy's; selected: the entry of line 29, else 0.
std::vector<MirrorEntry> MirrorEntries(const CInput& workingCopy, int* selected);
