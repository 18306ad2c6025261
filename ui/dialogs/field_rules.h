#pragma once
// The ranges that the dialogs' number and address fields are checked
// against at OK, one row per field: each is the range that the code reading
// the stored line accepts (a port the link can bind or reach, a UECP
// address of 16 bits, a PSN of one byte, ...); where the reader takes any
// number, the bound is what a line holds (an int). A field outside its range
// is refused with one message naming it; nothing is stored. The MEC list and
// the trap targets are checked alike against what their readers take. Pure
// functions over texts; GUI thread like the dialogs.
#include <climits>
#include <linux/limits.h>
#include <cstddef>
#include <iterator>
#include <string>

#include "engine/output_config.h"

enum class FieldBase { Decimal, Hex };

struct FieldRule {
    const char* field; // as the dialog labels it
    FieldBase base;
    long long low;
    long long high;
};

// The fields by dialog.
enum class FieldId {
    // Input Properties
    PortId,
    ListenPort,
    InputTimeout,
    MirrorTimeout,
    DevicePort, // named by its device ("GP I/O 1 port", "QB17 2 port")
    // Output Properties and its option dialogs
    OutputPort,
    UecpAddress,
    Site,
    Encoder,
    SpareAddress,
    FrameDelay,
    ResetTa,
    ClockInterval,
    ClockAddress,
    SubstitutePsn,
    NotifyPort, // named by its device ("TA GP I/O 1 port")
    PickerPsn,
    // Encoder Address (address table)
    DxaAddress,
    // Settings
    QueueLimit,
    PtyBurst,
    TrapPort1,
    TrapPort2,
    // LI Tracking (named with their row)
    LiPsn,
    LiNationalPi,
    LiRegional,
    LiNational,
    RegionalDataSet,
    NationalDataSet,
    Count
};

constexpr long long kIntMax = INT_MAX;

// One row per field, named by its id: a row missing, left over or out of
// the ids' order does not build (the check below).
struct FieldRuleRow {
    FieldId id;
    FieldRule rule;
};

inline constexpr FieldRuleRow kFieldRules[] = {
    {FieldId::PortId, {"Port ID", FieldBase::Decimal, 0, 65535}}, // input-block commands name 16-bit ids
    {FieldId::ListenPort, {"Listen on Port", FieldBase::Decimal, 1, 65535}}, // network inputs only
    {FieldId::InputTimeout, {"Input Timeout", FieldBase::Decimal, 0, kIntMax}}, // seconds, 0 none
    // Switch-over seconds of a pair member (kMinSwitchOverSeconds); without a partner unused.
    {FieldId::MirrorTimeout, {"Input Timeout (Mirror Input)", FieldBase::Decimal, 1, kIntMax}},
    {FieldId::DevicePort, {"port", FieldBase::Decimal, 1, 65535}}, // devices in use only
    {FieldId::OutputPort, {"Port", FieldBase::Decimal, 1, 65535}}, // network outputs only
    {FieldId::UecpAddress, {"UECP Address", FieldBase::Hex, 0, 0xFFFF}},
    {FieldId::Site, {"Site", FieldBase::Hex, 0, 0x3FF}},
    {FieldId::Encoder, {"Encoder", FieldBase::Hex, 0, 0x3F}},
    {FieldId::SpareAddress, {"UECP Address of Spare Encoder", FieldBase::Hex, 0, 0xFFFF}},
    {FieldId::FrameDelay, {"Frame Delay", FieldBase::Decimal, 0, kIntMax}}, // ms
    {FieldId::ResetTa, {"Reset active TA after", FieldBase::Decimal, 0, kIntMax}}, // seconds, 0 off
    {FieldId::ClockInterval, {"Send every", FieldBase::Decimal, 0, kIntMax}}, // seconds, 0 off
    {FieldId::ClockAddress, {"Use address", FieldBase::Hex, 0, 0xFFFF}}, // the clock frame's 16-bit address
    {FieldId::SubstitutePsn, {"Substitute PSN 21 - 25 with PSN", FieldBase::Decimal, 0, 255}},
    {FieldId::NotifyPort, {"port", FieldBase::Decimal, 1, 65535}}, // devices in use only
    {FieldId::PickerPsn, {"PSN", FieldBase::Decimal, 0, 255}},
    {FieldId::DxaAddress, {"DXA Address", FieldBase::Decimal, 0, 9999}}, // four BCD digits
    {FieldId::QueueLimit, {"Maximum output queue length", FieldBase::Decimal, 0, kIntMax}},
    {FieldId::PtyBurst, {"PTY Burst Repetition", FieldBase::Decimal, 0, 255}},
    {FieldId::TrapPort1, {"Port", FieldBase::Decimal, 1, 65535}},
    {FieldId::TrapPort2, {"Port 2", FieldBase::Decimal, 1, 65535}},
    {FieldId::LiPsn, {"PSN", FieldBase::Decimal, 0, 255}},
    {FieldId::LiNationalPi, {"'National' PI (hex)", FieldBase::Hex, 0, 0xFFFF}},
    {FieldId::LiRegional, {"Regional (hex)", FieldBase::Hex, 0, 0xFFFF}}, // compared with the 16-bit LI
    {FieldId::LiNational, {"National (hex)", FieldBase::Hex, 0, 0xFFFF}},
    {FieldId::RegionalDataSet, {"Regional Data Set", FieldBase::Decimal, 0, 255}}, // sent as one byte
    {FieldId::NationalDataSet, {"National Data Set", FieldBase::Decimal, 0, 255}},
};

constexpr bool FieldRowsMatchIds()
{
    if (std::size(kFieldRules) != static_cast<std::size_t>(FieldId::Count))
        return false;
    for (std::size_t i = 0; i < std::size(kFieldRules); ++i)
        if (kFieldRules[i].id != static_cast<FieldId>(i))
            return false;
    return true;
}
static_assert(FieldRowsMatchIds(), "kFieldRules: one row per FieldId, in the order of the ids");

const FieldRule& Rule(FieldId id);
// The rule read in the other base (the address table's decimal display).
FieldRule InBase(FieldRule rule, FieldBase base);
// A field that is not in use (a port of a serial link or of a device that is
// not used) keeps what it holds, but it must still be a number a line holds.
FieldRule Unused(FieldRule rule);

// The value of a whole text in the base: digits only (hex digits for Hex),
// blanks around them allowed; false for anything else, an empty text
// included, or a number too long to be read.
bool ReadFieldNumber(const std::string& text, FieldBase base, long long& value);
// "" when text is a number within the rule; otherwise the message, naming
// the field as name (the rule's own name when empty):
// "Port: enter a number from 1 to 65535."
std::string FieldFault(const FieldRule& rule, const std::string& text, const std::string& name = {});

// The longest device path a serial line opens: the system's, without the
// terminating zero.
constexpr std::size_t kDevicePathChars = PATH_MAX - 1;
// A serial port field (a COM name or a device path): "" when text is no
// longer than kDevicePathChars, otherwise the message naming the field. A
// path is never cut: a cut one would name another device, or none.
std::string DevicePathFault(const std::string& name, const std::string& text);

// A text field stored as one line of a file: "" when text holds no control
// character (a line break, a tab, ...); otherwise the message naming the
// field. A line break would split its line in two and move every later line
// of the file.
std::string OneLineFault(const std::string& name, const std::string& text);

// A text field stored as one line of a file whose field keeps maxBytes
// bytes: "" when text stands on one line (OneLineFault) and takes at most
// maxBytes in UTF-8; otherwise the message naming the field and its limit.
// Nothing is ever cut to fit: a cut drops what was typed, and a cut inside
// a character would leave a file that is no longer text.
std::string TextFieldFault(const std::string& name, const std::string& text, std::size_t maxBytes);

// The MEC list of an output's filter: "" when text is empty (no filter) or
// MECs of two hexadecimal digits separated by commas, blanks around each
// allowed ("0A, 1D"), no longer than maxChars (what the MEC Filter dialog
// takes; a longer list from the file is kept whole where it is not typed);
// otherwise the message naming the field and the first entry that is not a
// MEC (the filter would stop reading there), or the length.
std::string MecListFault(const std::string& text, const std::string& name = "MEC List",
                         std::size_t maxChars = kOutputMecListChars);

// A trap target: "" when text is empty (no trap goes to that manager), an
// address of four numbers 0 to 255 separated by dots, without leading zeros,
// or a host name (letters, digits, '-' and '_' in parts separated by dots).
// A text the resolver would read as a number in another form ("10.0.0" is
// 10.0.0.0, "010.0.0.1" is 8.0.0.1, "0x0a.0.0.1") is refused, as is anything
// else; the message names the field.
std::string TrapTargetFault(const std::string& name, const std::string& text);

// An address field: "" when text is four numbers 0 to 255 separated by
// dots, or, where emptyIsUnused, an empty text (stored as "0.0.0.0", not
// used); otherwise the message naming the field.
std::string IpFieldFault(const std::string& name, const std::string& text, bool emptyIsUnused);
