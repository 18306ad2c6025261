#pragma once
// The control lines the simulated device servers take on standard input:
//
//   VERB K [ARG...]      K a device index or '*' for every device
//
// ParseControlLine is pure; TakeControlLine applies a line and leaves the
// record every line gets (kind control, verdict ok or refused).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/peer/record.h"
#include "tools/peer/wire.h"

namespace peer {

struct ControlLine {
    std::string verb; // empty for a blank line
    std::vector<int> targets;
    std::vector<std::string> args;

    // Argument i as a whole decimal number in [low, high] (with hex, "0x..."
    // hexadecimal in [0, high] too); false when absent or out of range.
    bool Number(std::size_t i, long low, long high, long& out, bool hex = false) const;
    // The arguments joined and read as hex bytes.
    std::optional<Bytes> HexBytes() const;
};

// false with error for a line without a device or with an unknown one.
bool ParseControlLine(std::string_view line, std::size_t devices, ControlLine& out, std::string& error);

// Applies one line; a refusal is said on stderr as "program: error".
void TakeControlLine(const std::string& line, const char* program, RecordSink& sink,
                     const std::function<bool(std::string_view line, std::string& error)>& apply);

} // namespace peer
