// libFuzzer target for the TA/PTY notification list of a QB17 or GP I/O
// input (input line 9, edited by the notification page): the text is read
// for both notification kinds and checked against a model of the rows; every
// row must name the output its own text describes, give a message of the
// fixed layout, and read back the same when written out again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codec/uecp.h"
#include "engine/output_config.h"
#include "feeds/notify_target.h"
#include "fuzz/fuzz_check.h"

namespace {

std::vector<std::string> Split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// The rows up to the first empty one or one without an output, at most 360.
std::vector<NotifyTarget> Model(std::string_view text, int kind)
{
    std::vector<NotifyTarget> rows;
    for (const std::string& row : Split(text, ';')) {
        if (rows.size() == kMaxNotifyTargets || row.empty())
            break;
        std::vector<std::string> fields = Split(row, ',');
        if (fields[0].empty())
            break;
        fields.resize(std::max<std::size_t>(fields.size(), 3));
        NotifyTarget t;
        t.output = fields[0];
        t.psn = CUECP::TextToInt(fields[1]);
        if (kind == kNotifyKindTp) {
            t.tp = CUECP::TextToInt(fields[2]);
        } else {
            t.ptyOn = CUECP::TextToInt(fields[2]);
            const std::size_t slash = fields[2].find('/');
            if (slash != std::string::npos)
                t.ptyOff = CUECP::TextToInt(std::string_view(fields[2]).substr(slash + 1));
        }
        rows.push_back(t);
    }
    return rows;
}

bool Same(const NotifyTarget& a, const NotifyTarget& b)
{
    return a.output == b.output && a.psn == b.psn && a.tp == b.tp && a.ptyOn == b.ptyOn && a.ptyOff == b.ptyOff;
}

std::string Text(const std::vector<NotifyTarget>& rows, int kind)
{
    std::string text;
    for (const NotifyTarget& t : rows) {
        text += t.output + "," + std::to_string(t.psn) + ",";
        text += kind == kNotifyKindTp ? std::to_string(t.tp) : std::to_string(t.ptyOn) + "/" + std::to_string(t.ptyOff);
        text += ";";
    }
    return text;
}

void CheckRow(const NotifyTarget& t, int kind)
{
    Require(!t.output.empty() && t.output.find_first_of(";,") == std::string::npos);
    for (const int on : {0, 1}) {
        const auto f = BuildNotifyFrame(t, kind, on);
        Require(f[0] == 0xFE && f[11] == 0xFF && f[3] == 0x01 && f[4] == 0x04);
        Require(f[5] == (kind == kNotifyKindTp ? 0x03 : 0x07));
        Require(f[7] == static_cast<uint8_t>(t.psn));
        const unsigned value = kind == kNotifyKindTp ? (static_cast<unsigned>(t.tp) << 1) | static_cast<unsigned>(on)
                                                     : static_cast<unsigned>(on ? t.ptyOn : t.ptyOff);
        Require(f[8] == static_cast<uint8_t>(value));
    }
    // An output set up from the row's own text is named by it.
    static COutputConfig output;
    const std::size_t colon = t.output.find(':');
    output.medium = 1;
    output.host = t.output.substr(0, colon);
    output.port = colon == std::string::npos ? 0 : CUECP::TextToInt(std::string_view(t.output).substr(colon + 1));
    Require(NotifyTargetMatches(t.output, output));
    output.host += "x";
    Require(!NotifyTargetMatches(t.output, output));
    output.medium = 0;
    output.comPort = t.output;
    Require(NotifyTargetMatches(t.output, output));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const int kind : {kNotifyKindPty, kNotifyKindTp}) {
        const std::vector<NotifyTarget> rows = ParseNotifyTargets(text, kind);
        const std::vector<NotifyTarget> model = Model(text, kind);
        Require(rows.size() == model.size() && rows.size() <= kMaxNotifyTargets);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            Require(Same(rows[i], model[i]));
            CheckRow(rows[i], kind);
        }
        // Written out as the dialog stores it, the list reads back the same.
        const std::vector<NotifyTarget> again = ParseNotifyTargets(Text(rows, kind), kind);
        Require(again.size() == rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            Require(Same(again[i], rows[i]));
    }
    return 0;
}
