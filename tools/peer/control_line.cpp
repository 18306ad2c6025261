/*
 * Splits a control line into a verb, target device indices and free arguments, and reads those
 * arguments back as numbers or hex bytes. TakeControlLine hands a raw line to the caller's apply
 * function, prints any error to stderr and writes one control event record, ok or refused.
 */
#include "tools/peer/control_line.h"

#include <cstdio>
#include <sstream>

#include "tools/peer/options.h"

namespace peer {

// On failure out is left untouched; with hex set, a 0x prefix switches to hex parsing, which is
// checked against high only.
bool ControlLine::Number(std::size_t i, long low, long high, long& out, bool hex) const
{
    if (i >= args.size())
        return false;
    std::optional<long> n;
    if (hex && args[i].rfind("0x", 0) == 0)
        n = ParseHexNumber(std::string_view(args[i]).substr(2), high);
    else
        n = ParseNumber(args[i], low, high);
    if (n)
        out = *n;
    return n.has_value();
}

std::optional<Bytes> ControlLine::HexBytes() const
{
    std::string hex;
    for (const std::string& part : args)
        hex += part;
    return FromHex(hex);
}

bool ParseControlLine(std::string_view line, std::size_t devices, ControlLine& out, std::string& error)
{
    out = ControlLine{};
    std::istringstream in{std::string(line)};
    std::string who;
    // A blank line is accepted with no verb and no targets.
    if (!(in >> out.verb))
        return true;
    if (!(in >> who)) {
        error = "no device in '" + std::string(line) + "'";
        return false;
    }
    if (who == "*") {
        for (std::size_t i = 0; i < devices; ++i)
            out.targets.push_back(static_cast<int>(i));
    } else if (const auto k = ParseNumber(who, 0, static_cast<long>(devices) - 1)) {
        out.targets.push_back(static_cast<int>(*k));
    } else {
        error = "no device '" + who + "'";
        return false;
    }
    for (std::string a; in >> a;)
        out.args.push_back(a);
    return true;
}

void TakeControlLine(const std::string& line, const char* program, RecordSink& sink,
                     const std::function<bool(std::string_view line, std::string& error)>& apply)
{
    std::string error;
    const bool ok = apply(line, error);
    if (!error.empty())
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    sink.Write(EventRecord(0, "control", "line=" + std::to_string(line.size()), ok ? "ok" : "refused"));
}

} // namespace peer
