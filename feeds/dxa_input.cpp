/*
 * Runs a DXA input. Start sets up a TCP or serial link with DXA framing, and each frame the link
 * delivers goes through HandleFrame. HandleFrame tests the check sum, destuffs the frame into
 * m_workBuffer, takes out its address and command, and picks a route from the configuration or the
 * address table. A routed frame is either forwarded unchanged or converted to UECP by
 * ConvertCommand, using the PSN-TP table loaded at construction, and SendToOutput hands each copy
 * to m_router. The static helpers check sums, undo byte stuffing and read BCD values.
 */
#include "feeds/dxa_input.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "engine/codec/dxa.h"
#include "engine/event_log.h"
#include "engine/frame_link_kind.h"
#include "engine/input_link_report.h"
#include "engine/output.h"
#include "engine/pair_roles.h"
#include "engine/settings.h"
#include "engine/uecp_input.h"
#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "engine/util/utils.h"
#include "engine/view_notifier.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/line_reader.h"
#include "platform/thread_name.h"
#include "platform/tick.h"

namespace {

constexpr uint8_t kDxaFlag = 0xFF;
constexpr uint8_t kDxaEscape = 0xF0;
constexpr std::size_t kPsnTpLineChars = 48;

std::unique_ptr<CInputPart> MakeDxaPart(CInput& input)
{
    return std::make_unique<CDXAInput>(input);
}

} // namespace

void CDXAInput::Register()
{
    CInput::SetPartFactory(kInputDxa, &MakeDxaPart);
}

CDXAInput::CDXAInput(CInput& input) : CInputLinkWorker(input)
{
    m_index = input.GetIndex();
    LoadPsnTpTable();
}

CDXAInput::~CDXAInput()
{
    EndWorker();
}

int CDXAInput::LoadPsnTpTable()
{
    // The table is zeroed first: a missing file returns 0 with every entry 0, and a file with
    // fewer lines leaves the remaining entries 0.
    m_psnTp.fill(0);
    std::FILE* file = platform::OpenRegularFile(CAppPath::Instance().MakePath("config/psn_tp.txt"));
    if (!file)
        return 0;
    std::string line;
    // At most one line per table entry is read, each limited to kPsnTpLineChars characters, and
    // reading stops at the end of the file.
    for (std::size_t k = 0; k < m_psnTp.size() && platform::ReadConfigLine(file, line, kPsnTpLineChars); ++k)
        // Read as the PSN-TP dialog reads it: a value past the int range is
        // held at its end, not wrapped (4294967296 is on, not 0).
        m_psnTp[k] = DecimalTextToInt(line);
    std::fclose(file);
    return 1;
}

// ---- thread control ----

int CDXAInput::Start()
{
    // DXA studios come over TCP or a serial line; line 35 (UDP) is not looked at.
    LinkShape shape;
    shape.takesUdp = false;
    shape.dxaFraming = true;
    shape.closeDelayMs = kSerialCloseDelayMs;
    // The partner that is active already keeps the role.
    m_input.ResolvePartner();
    // ResolvePartner runs before m_partnerIndex is read for DeferToActive.
    CPairRoles::DeferToActive(m_input, m_input.m_partnerIndex.load());
    return StartLink(shape);
}

void CDXAInput::HandleLinkFrame()
{
    HandleFrame(m_receiveBuffer.data(), m_receivedLength);
}

// ---- link ----

int CDXAInput::ReadNextFrame()
{
    IFrameLink& link = *m_link;
    int n = 0;
    // A network link waits briefly for a frame still being cut from the same
    // burst; a serial line reads on while bytes come.
    const int r = link.ReadFrame(m_receiveBuffer, n, FrameWait::Answer);
    // Losses are reported whatever the read returned; m_receivedLength changes only when a whole
    // frame came.
    ReportLinkLosses();
    if (r != IFrameLink::kFrame)
        return -1;
    m_receivedLength = n;
    return 0;
}

int CDXAInput::SendToPeer(const uint8_t* bytes, int n)
{
    // The link is held by a shared_ptr copy for the length of the send, and a missing link gives
    // -1.
    const std::shared_ptr<IFrameLink> link = CurrentLink();
    return link ? link->Send(bytes, n) : -1;
}

// ---- one frame ----

int CDXAInput::LookupAddress(int dxaAddress, int& uecpAddress, std::string& groups) const
{
    // The first row with the DXA address wins, and the output parameters are written only on a
    // match.
    for (const address_data& row : m_input.AddressTable()) {
        if (row.dxaAddress != static_cast<uint32_t>(dxaAddress))
            continue;
        uecpAddress = static_cast<int>(row.uecpAddress);
        groups = row.groups;
        // A return of 1 selects group routing (useAddress 0) and 0 selects address routing; -1
        // below means no row, which leaves the frame without a route.
        return row.useAddress == 0 ? 1 : 0;
    }
    return -1;
}

void CDXAInput::HandleFrame(const uint8_t* frame, int length)
{
    m_frameTick = platform::TickMs();
    if (CheckChecksum(frame, length) != 0) {
        m_input.AddDropped(1);
        m_input.LogFrameFault("frames with a wrong CRC", frame, std::max(length, 0), "Wrong CRC", 1);
        return;
    }
    m_workLength = Destuff(frame, length, m_workBuffer.data());
    if (m_workLength == 0) {
        m_input.AddDropped(1);
        m_input.LogFrameFault("frames with a wrong byte stuffing", frame, length, "Wrong Byte Stuffing", 0);
        return;
    }
    const uint8_t* work = m_workBuffer.data();
    // Bytes 1 and 2 form the big-endian DXA address: 0x01 and 0x2C give 300.
    m_dxaAddress = work[1] << 8 | work[2];
    m_command = work[4];
    // The inactive one of a pair counts what it routes in Drop (below).
    const bool mayForward = m_input.m_mayForward.load() == 1;
    if (mayForward)
        m_input.AddIn(1);

    const InputConfig& cfg = m_input.Config();
    enum class Route { None, AddressForward, AddressConvert, GroupForward, GroupConvert };
    Route route = Route::None;
    std::string groups;
    // Mode 1 always routes by the configured groups, and mode 0 without the table forwards by
    // address; every other case asks the address table.
    if (cfg.routingMode == 1) {
        route = Route::GroupForward;
        groups = cfg.groups;
    } else if (cfg.routingMode == 0 && cfg.useAddressTable == 0) {
        route = Route::AddressForward;
    } else {
        switch (LookupAddress(m_dxaAddress, m_uecpAddress, groups)) {
        case 0: route = Route::AddressConvert; break;
        case 1: route = Route::GroupConvert; break;
        default: break;
        }
    }

    // Both are reset per frame: m_converted limits the item lines to the first conversion, and the
    // fault flag limits the fault lines to one per frame.
    m_converted = 0;
    m_conversionFaultLogged = false;
    bool targetFound = false;
    if (route != Route::None) {
        const std::vector<std::string> names = CRouter::SplitNames(groups);
        ForEachOutput([&](COutput& out) {
            if (!out.IsConnected())
                return;
            switch (route) {
            case Route::AddressForward:
                // This is set for each output so that the forwarded copy carries the DXA address
                // as its UECP address.
                m_uecpAddress = m_dxaAddress;
                if (out.GetAddress() == m_dxaAddress) {
                    SendToOutput(out, work, m_workLength, 1);
                    targetFound = true;
                }
                break;
            case Route::AddressConvert:
                if (out.GetAddress() == m_uecpAddress) {
                    ConvertToUECP(out);
                    m_converted = 1;
                    targetFound = true;
                }
                break;
            case Route::GroupForward:
            case Route::GroupConvert:
                for (const std::string& name : names) {
                    if (!out.IsInGroup(name))
                        continue;
                    // GroupForward sends the work frame unchanged, while GroupConvert converts it
                    // once per matching group name, so an output in two groups gets two
                    // conversions.
                    if (route == Route::GroupForward) {
                        m_uecpAddress = m_dxaAddress;
                        SendToOutput(out, work, m_workLength, 1);
                    } else {
                        ConvertToUECP(out);
                        m_input.LogDataLine("--- DXA to UECP END ---");
                    }
                    m_converted = 1;
                    targetFound = true;
                }
                break;
            case Route::None:
                break;
            }
        });
    }
    if (!targetFound) {
        m_input.AddDropped(1);
        m_input.LogFrameFault("frames without a target", frame, length, "No target found", 0);
    } else if (!mayForward) {
        // Its copies went nowhere and were not written: one line naming no output.
        (void)m_router.MakeCopy(nullptr, RouteFrame{work, m_workLength, m_dxaAddress, work[3], 1, 0, m_frameTick});
        CountRoutedFrame(m_input, true, m_heldBackReported);
    } else {
        // The flag is cleared on each frame routed while this input may forward.
        m_heldBackReported = false;
    }
}

void CDXAInput::SendToOutput(COutput& target, const uint8_t* frame, int length, int kind)
{
    // A blocked input builds nothing and writes no data line.
    if (m_input.m_blocked.load() != 0)
        return;
    // Kind 1 (a forwarded DXA frame) gets 0 in the next field, and kind 0 (converted or EWS
    // frames) gets 1; the byte after the address always comes from m_workBuffer[3].
    const RouteFrame copy{frame, length, m_uecpAddress, m_workBuffer[3], kind, kind == 1 ? 0 : 1, m_frameTick};
    m_router.Forward(target, m_router.MakeCopy(&target, copy), m_input.Config().highPriority);
}

void CDXAInput::ConvertToUECP(COutput& target)
{
    const uint8_t* work = m_workBuffer.data();
    m_input.LogDataLine("--- DXA to UECP ---");
    m_input.LogDxaFrame(work, m_workLength, kInputLogData, 0);
    const DxaConversion result =
        ConvertCommand(work, m_workLength, m_uecpAddress, m_psnTp, g_dummyFrame.load());
    // Item lines are logged only for the frame's first conversion, while the converted frames are
    // sent for every output.
    if (m_converted == 0)
        for (const std::string& line : result.itemLines)
            m_input.LogDataLine(line);
    for (const std::vector<uint8_t>& frame : result.frames)
        SendToOutput(target, frame.data(), static_cast<int>(frame.size()), 0);
    if (m_conversionFaultLogged)
        return; // once per frame, however many outputs it is converted for
    if (!result.mended.empty()) {
        m_conversionFaultLogged = true;
        m_input.LogFrameFault("frames mended in the conversion", work, m_workLength, result.mended, 1);
    }
    if (!result.error.empty()) {
        m_conversionFaultLogged = true;
        m_input.AddDropped(1);
        m_input.LogFrameFault("frames that could not be converted", work, m_workLength, result.error, 1);
    }
}

// ---- pure ----

int CDXAInput::CheckChecksum(const uint8_t* frame, int length)
{
    // Too short to hold a header and a check sum: nothing of it is read.
    if (length < kMinFrame || length > kMaxFrame)
        return -1;
    unsigned sum = 0;
    // The sum skips the opening byte and the last three bytes: the two check sum bytes and the
    // closing byte.
    for (int i = 1; i <= length - 4; ++i)
        sum += frame[i];
    // Only the last four decimal digits count: a sum of 12345 is compared as 2345, with the digits
    // 2 and 3 checked against byte length-3 and the digits 4 and 5 against byte length-2.
    sum %= 10000;
    if (frame[length - 3] != DigitsToBcd(static_cast<int>(sum / 1000), static_cast<int>(sum / 100 % 10)) ||
        frame[length - 2] != DigitsToBcd(static_cast<int>(sum / 10 % 10), static_cast<int>(sum % 10)))
        return -1;
    return 0;
}

int CDXAInput::Destuff(const uint8_t* frame, int length, uint8_t* work)
{
    if (length < 2)
        return 0;
    // At most kMaxFrame+1 bytes are scanned, and with no kDxaFlag among them the result is 0.
    const int last = std::min(length, kMaxFrame + 1);
    int n = 0;
    // The first byte is copied without being checked.
    work[n++] = frame[0];
    for (int i = 1; i < last; ++i) {
        const uint8_t b = frame[i];
        if (b == kDxaFlag) {
            work[n++] = b;
            // The closing flag ends the frame even when more bytes follow it, and a result shorter
            // than kMinFrame is refused as 0.
            return n >= kMinFrame ? n : 0;
        }
        if (b == kDxaEscape) {
            // The escaped value must follow inside the frame and fit a byte.
            if (i + 1 >= last || frame[i + 1] == kDxaFlag || frame[i + 1] > 0x0F)
                return 0;
            // The stored value is kDxaEscape plus the next byte: the escape followed by 0x0F gives
            // 0xFF, and the escape followed by 0x00 gives the escape byte itself.
            work[n++] = static_cast<uint8_t>(kDxaEscape + frame[++i]);
            continue;
        }
        work[n++] = b;
    }
    return 0;
}

int CDXAInput::BcdToInt(uint8_t b)
{
    // The high nibble is the tens digit and the low nibble the units: 0x25 gives 25.
    return static_cast<uint8_t>((b >> 4) * 10 + (b & 0x0F));
}

int CDXAInput::Bcd3ToInt(uint8_t b0, uint8_t b1, uint8_t b2)
{
    int value = 0;
    for (const uint8_t b : {b0, b1, b2})
        value = value * 100 + (b >> 4) * 10 + (b & 0x0F);
    return value;
}

uint8_t CDXAInput::DigitsToBcd(int high, int low)
{
    return PackBcd(high, low);
}
