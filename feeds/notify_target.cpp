/*
 * Turns the stored notification list into rows and builds one 12-byte frame per row and contact
 * state. It queues that frame to every output whose COM port, or host with an optional port, the
 * row names. Rows are parsed once and then passed to SendNotifications on each contact change, and
 * each matching output gets its own copy of the message.
 */
#include "feeds/notify_target.h"

#include <memory>

#include "engine/codec/uecp.h"
#include "engine/input.h"
#include "engine/out_data.h"
#include "engine/output.h"
#include "engine/util/parser.h"
#include "engine/util/text_format.h"
#include "platform/tick.h"

namespace {

constexpr uint8_t kMecTaTp = 0x03;
constexpr uint8_t kMecPty = 0x07;

} // namespace

std::vector<NotifyTarget> ParseNotifyTargets(std::string_view text, int kind)
{
    std::vector<NotifyTarget> rows;
    CParser rowParser(';');
    std::string row;
    // Stops at 360 rows, at a field the parser cannot give, or at the first empty row, such as the
    // one after a trailing ';'.
    for (int r = 0; r < kMaxNotifyTargets && rowParser.GetField(text, r, row) >= 0 && !row.empty(); ++r) {
        CParser fieldParser(',');
        std::string output, psn, third;
        fieldParser.GetField(row, 0, output);
        if (output.empty())
            break; // a row without an output ends the list
        fieldParser.GetField(row, 1, psn);
        fieldParser.GetField(row, 2, third);
        NotifyTarget t;
        t.output = output;
        t.psn = CUECP::TextToInt(psn);
        if (kind == kNotifyKindTp) {
            t.tp = CUECP::TextToInt(third);
        } else {
            t.ptyOn = CUECP::TextToInt(third);
            // Only PTY rows read an off value after '/'; without a '/', ptyOff stays 0.
            if (const std::size_t slash = third.find('/'); slash != std::string::npos)
                t.ptyOff = CUECP::TextToInt(std::string_view(third).substr(slash + 1));
        }
        rows.push_back(std::move(t));
    }
    return rows;
}

std::array<uint8_t, kNotifyFrameSize> BuildNotifyFrame(const NotifyTarget& row, int kind, int on)
{
    const bool tp = kind == kNotifyKindTp;
    // Example: a TP row with tp 1 and on 1 gives (1 << 1) | 1 = 3. A PTY row gives ptyOn when on,
    // else ptyOff. psn and value keep only their low 8 bits.
    const int value = tp ? (row.tp << 1) | (on ? 1 : 0) : (on ? row.ptyOn : row.ptyOff);
    return {0xFE, 0x00, 0x00, 0x01, 0x04, tp ? kMecTaTp : kMecPty, 0x00, static_cast<uint8_t>(row.psn),
            static_cast<uint8_t>(value), 0x00, 0x00, 0xFF};
}

bool NotifyTargetMatches(std::string_view outputText, const COutputConfig& output)
{
    // Outputs whose medium is not 1 are matched by COM port name only.
    if (output.medium != 1)
        return outputText == output.comPort;
    const std::size_t colon = outputText.find(':');
    if (colon == std::string_view::npos)
        return outputText == output.host;
    return outputText.substr(0, colon) == output.host &&
           CUECP::TextToInt(outputText.substr(colon + 1)) == output.port;
}

int SendNotifications(CInput& input, int inputIndex, const std::vector<NotifyTarget>& rows, int kind, int on)
{
    bool lastReached = false;
    for (const NotifyTarget& row : rows) {
        const auto frame = BuildNotifyFrame(row, kind, on);
        out_data message;
        message.sourceInput = inputIndex;
        message.address = 0;
        message.length = kNotifyFrameSize;
        message.sourceSequence = 0;
        message.kind = 0;
        // Built here, like a converted frame: the output runs its TA/PTY
        // change handling for it.
        message.converted = 1;
        // Its address, counter and CRC are the output's: the data log line
        // is written when it goes out.
        message.logWhenSent = 1;
        std::copy(frame.begin(), frame.end(), message.frame.begin());
        int matched = 0;
        ForEachOutput([&](COutput& output) {
            const auto cfg = output.GetConfig();
            if (!NotifyTargetMatches(row.output, *cfg))
                return;
            // Each output gets its own copy, stamped when it is queued. release hands the record
            // to Enqueue, so the unique_ptr no longer frees it.
            auto record = std::make_unique<out_data>(message);
            record->creationTick = platform::TickMs();
            output.Enqueue(record.release(), 0, 0);
            ++matched;
        });
        // A row that reached no output is logged both as data and as an error with the frame
        // bytes, and it counts as one drop.
        if (matched == 0) {
            input.LogForward(message, nullptr, kInputLogData);
            input.LogError(frame.data(), kNotifyFrameSize,
                           FormatText("Notification: no output '%s'.", row.output.c_str()), 0);
            input.AddDropped(1);
        }
        // This is overwritten for every row, so only the last row decides the result.
        lastReached = matched > 0;
    }
    return lastReached ? 1 : 0;
}
