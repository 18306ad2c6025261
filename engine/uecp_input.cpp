/*
 * Turns each frame from a UECP input's link into routed copies for the outputs: HandleLinkFrame
 * passes the received, still stuffed bytes to HandleFrame, which unstuffs them into m_frame,
 * checks CRC and counts, carries out local MEC 0x2D commands, then routes by the input's routing
 * mode through the address table (after converting to DXA), to groups, by PSN or by address. The
 * code HandleFrame returns drives Acknowledge, which answers over the current link when AckDue
 * says so. m_ackAddress, m_ackSequence, m_localCommand and m_heldBack are set by HandleFrame and
 * read after it, so they describe the last frame handled.
 */
#include "engine/uecp_input.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/codec/dxa.h"
#include "engine/event_log.h"
#include "engine/frame_link_kind.h"
#include "engine/input_link_report.h"
#include "engine/li_state.h"
#include "engine/output.h"
#include "engine/routing.h"
#include "engine/settings.h"
#include "engine/util/text_format.h"
#include "engine/view_notifier.h"
#include "platform/clock.h"
#include "platform/thread_name.h"
#include "platform/tick.h"

namespace {

// Message element codes, compared with the byte at message position 5; a request (kMecRequest)
// carries the requested MEC at position 7 instead.
constexpr int kMecPi = 0x01;
constexpr int kMecPs = 0x02;
constexpr int kMecTaTp = 0x03;
constexpr int kMecDi = 0x04;
constexpr int kMecMs = 0x05;
constexpr int kMecPin = 0x06;
constexpr int kMecPty = 0x07;
constexpr int kMecRt = 0x0A;
constexpr int kMecRequest = 0x17;
constexpr int kMecManufacturer = 0x2D;
constexpr int kMecLi = 0x2E;

std::unique_ptr<CInputPart> MakeUecpPart(CInput& input)
{
    return std::make_unique<CUECPInput>(input);
}

// Apart from 0x13 and 0x14, the list is the kMec constants other than kMecRequest and
// kMecManufacturer; GetPsn returns -1 for any other MEC, including the -1 of a frame too short to
// hold one.
bool HasPsn(int mec)
{
    switch (mec) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07:
    case 0x0A: case 0x13: case 0x14: case 0x2E:
        return true;
    default:
        return false;
    }
}

// Appends bytes to the DXA frame buffer; any byte of the source frame that
// lies outside its message fails the conversion.
class DxaWriter {
public:
    DxaWriter(uint8_t* out, int capacity, const uint8_t* frame, int length)
        : m_out(out), m_capacity(capacity), m_frame(frame), m_length(length)
    {
    }
    void Put(int value)
    {
        // A negative value is the -1 of a failed At, so a byte read outside the message fails the
        // writer instead of being written; a full buffer fails it too.
        if (value < 0 || m_n >= m_capacity) {
            m_ok = false;
            return;
        }
        m_out[m_n++] = static_cast<uint8_t>(value);
    }
    // Frame byte p, or -1 (and failure) outside the message.
    int At(int p)
    {
        const int v = UecpMessageByte(m_frame, m_length, p);
        if (v < 0)
            m_ok = false;
        return v;
    }
    void Copy(int from, int count)
    {
        if (count < 0) {
            m_ok = false;
            return;
        }
        // The loop ends once the writer has failed, so a run past the message reads no further
        // bytes.
        for (int i = 0; i < count && m_ok; ++i)
            Put(At(from + i));
    }
    void Fail() { m_ok = false; }
    bool Ok() const { return m_ok; }
    int Length() const { return m_n; }

private:
    uint8_t* m_out;
    int m_capacity;
    const uint8_t* m_frame;
    int m_length;
    // Bytes written so far; Puts after a failure may still append, but ConvertToDxa then returns 0
    // whatever this is.
    int m_n = 0;
    bool m_ok = true;
};

} // namespace

void CUECPInput::Register()
{
    CInput::SetPartFactory(kInputUecp, &MakeUecpPart);
}

// The codec works on this object's own coder data; m_index mirrors the input's index until
// SetIndex changes it.
CUECPInput::CUECPInput(CInput& input) : CInputLinkWorker(input)
{
    m_codec.SetCoderData(&m_coderData);
    m_index = input.GetIndex();
}

CUECPInput::~CUECPInput()
{
    EndWorker();
}

// ---- thread control ----

int CUECPInput::Start()
{
    LinkShape shape;
    shape.closeDelayMs = kSerialCloseDelayMs;
    // Serial links wait kSerialCloseDelayMs before closing; Start returns whatever StartLink
    // returns.
    return StartLink(shape);
}

void CUECPInput::HandleLinkFrame()
{
    // Each frame is acknowledged before it is counted: a nonzero code counts one dropped frame, 0
    // a routed one, with the held-back flag HandleFrame has just set.
    const int code = HandleFrame(m_receiveBuffer.data(), m_receivedLength);
    Acknowledge(code);
    if (code != 0)
        m_input.AddDropped(1);
    else
        CountRoutedFrame(m_input, m_heldBack, m_heldBackReported);
}

int CUECPInput::Send(const uint8_t* bytes, int n)
{
    if (m_input.Config().noSendBack == 1)
        return -1;
    // A UDP input's link refuses: it has no peer to answer.
    const std::shared_ptr<IFrameLink> link = CurrentLink();
    // The link is held in a local shared_ptr, so it stays alive for this Send even if the worker
    // drops its own reference meanwhile.
    return link ? link->Send(bytes, n) : -1;
}

int CUECPInput::AckDue(int code, int routingMode, int localCommand)
{
    // Example: code 0 in routing mode 0 with no local command gives 0, no acknowledgement; any
    // error code, any mode above 0 or a local command gives 1.
    return code != 0 || routingMode > 0 || localCommand != 0 ? 1 : 0;
}

std::string CUECPInput::AckText(int code, int sequence)
{
    // Only the low byte of each value is printed, as two lowercase hex digits: code 0x105 and
    // sequence 7 give "18,05,07".
    return FormatText("18,%02x,%02x", code & 0xFF, sequence & 0xFF);
}

void CUECPInput::Acknowledge(int code)
{
    const InputConfig& cfg = m_input.Config();
    if (!AckDue(code, cfg.routingMode, m_localCommand) || cfg.noAck == 1)
        return;
    // The answer goes to the address and sequence of the frame just handled; a codec frame length
    // of 0 sends nothing.
    const uint8_t* ack = m_codec.BuildFromText(AckText(code, m_ackSequence), m_ackAddress);
    const int n = m_codec.GetFrameLength();
    if (n > 0)
        Send(ack, n);
}

// ---- routing ----

int CUECPInput::GetPsn(const uint8_t* frame, int length)
{
    // A request moves both fields two places on: the requested MEC is read at 7 and its PSN at 9
    // instead of 7. A position outside the message reads -1, which HasPsn rejects or which is
    // returned as is.
    int mec = UecpMessageByte(frame, length, 5);
    int position = 7;
    if (mec == kMecRequest) {
        mec = UecpMessageByte(frame, length, 7);
        position = 9;
    }
    if (!HasPsn(mec))
        return -1;
    return UecpMessageByte(frame, length, position);
}

int CUECPInput::GetLiState(int psn)
{
    // Rows are scanned in order, so a PSN named in several rows gets the state of the first.
    for (int i = 0; i < kLiRows; ++i) {
        const auto row = static_cast<std::size_t>(i);
        if (g_liPsn[row].load() == psn)
            return g_liState.entry[row].load();
    }
    return kLiNational;
}

std::vector<int> CUECPInput::ReadPortIds(const uint8_t* frame, int length)
{
    std::vector<int> ids;
    const int mel = UecpMessageByte(frame, length, 6);
    // The bytes at 7 to 10 precede the IDs and each ID takes two, rounded up: MEL 9 gives (9 - 4 +
    // 1) / 2 = 3 pairs tried at 11/12, 13/14 and 15/16. A pair with a byte outside the message
    // ends the list.
    const int count = mel > 4 ? (mel - 4 + 1) / 2 : 0;
    for (int k = 0; k < count; ++k) {
        const int high = UecpMessageByte(frame, length, 11 + 2 * k);
        const int low = UecpMessageByte(frame, length, 12 + 2 * k);
        if (high < 0 || low < 0)
            break;
        ids.push_back(high << 8 | low);
    }
    return ids;
}

int CUECPInput::LookupDxaAddress(int uecpAddress, int& dxaAddress, std::string& groups) const
{
    // The first row with the UECP address decides; dxaAddress is set for both kinds of entry,
    // groups only for a row whose useAddress is 0.
    for (const address_data& row : m_input.AddressTable()) {
        if (row.uecpAddress != static_cast<uint32_t>(uecpAddress))
            continue;
        dxaAddress = static_cast<int>(row.dxaAddress);
        if (row.useAddress == 0) {
            groups = row.groups;
            return 1;
        }
        return 0;
    }
    return -1;
}

int CUECPInput::ConvertToDxa(const uint8_t* frame, int length, int dxaAddress)
{
    DxaWriter w(m_dxaFrame.data(), static_cast<int>(m_dxaFrame.size()), frame, length);
    // Every result has the same head (0xFF, DXA address high and low, 0x00) and the same
    // three-byte tail written at the end; the MEC chooses the body between them, and only Ok
    // decides the return, since head and tail are written even after a failure.
    w.Put(0xFF);
    w.Put((dxaAddress >> 8) & 0xFF);
    w.Put(dxaAddress & 0xFF);
    w.Put(0x00);
    const int mec = w.At(5);
    // The count written is the number of body bytes after it: PI gives 0x05, the code byte plus
    // the four copied bytes; PIN gives 0x06, the code, two copied bytes and three BCD fields.
    auto header = [&](int type, int count, int code) {
        w.Put(type);
        w.Put(count);
        w.Put(code);
    };
    switch (mec) {
    case kMecPi:
        header(0x80, 0x05, 0x01);
        w.Copy(6, 4);
        break;
    case kMecPs:
        header(0x80, 0x0B, 0x02);
        w.Copy(6, 10);
        break;
    case kMecTaTp: {
        // The flags byte gives one value to each half: bit 1 before the 0x04 code, bit 0 after it,
        // so flags 0x02 writes 1 then 0. A flags byte outside the message is passed on as -1,
        // which fails Put.
        const int dsn = w.At(6), psn = w.At(7), flags = w.At(8);
        header(0x80, 0x08, 0x03);
        w.Put(dsn);
        w.Put(psn);
        w.Put(flags < 0 ? -1 : (flags >> 1) & 1);
        w.Put(0x04);
        w.Put(dsn);
        w.Put(psn);
        w.Put(flags < 0 ? -1 : flags & 1);
        break;
    }
    case kMecDi:
        header(0x80, 0x04, 0x08);
        w.Copy(6, 3);
        break;
    case kMecMs:
        header(0x80, 0x04, 0x07);
        w.Copy(6, 3);
        break;
    case kMecPin: {
        header(0x80, 0x06, 0x05);
        w.Copy(6, 2);
        // The two PIN bytes are cut into fields of 5, 5 and 6 bits from the top, each written
        // through ToBCD: 0x5AC5 gives 11, 11 and 5. A byte outside the message has already failed
        // the writer in At, so the break only skips the fields.
        const int high = w.At(8), low = w.At(9);
        if (high < 0 || low < 0)
            break;
        const int pin = high << 8 | low;
        w.Put(ToBCD((pin >> 11) & 0x1F));
        w.Put(ToBCD((pin >> 6) & 0x1F));
        w.Put(ToBCD(pin & 0x3F));
        break;
    }
    case kMecPty:
        header(0x80, 0x04, 0x06);
        w.Copy(6, 3);
        break;
    case kMecRt: {
        // n is read at 8; the body copies positions 6 and 7, writes n - 1, then copies n - 1 bytes
        // from 10. For n = 5 the count is 8 and bytes 10 to 13 are copied; n = 1 copies no bytes
        // from 10.
        const int n = w.At(8);
        // n + 3 is one byte of the DXA frame.
        if (n < 1 || n + 3 > 0xFF) {
            w.Fail();
            break;
        }
        header(0x80, n + 3, 0x09);
        w.Copy(6, 2);
        w.Put(n - 1);
        w.Copy(10, n - 1);
        break;
    }
    case 0x24: {
        // Bits of b6 are moved: b6 shifted right once is multiplied by 16 and bit 0 lands at 4, so
        // b6 = 3 gives 0x14 and b6 = 4 gives 0x20; from 16 up the shifted part leaves the byte and
        // the mask drops it.
        const int b6 = w.At(6);
        w.Put(0x45);
        w.Put(0x00);
        w.Put(0x01);
        w.Put(b6 < 0 ? -1 : (((b6 >> 1) * 16) | ((b6 & 1) * 4)) & 0xFF);
        w.Copy(7, 5);
        break;
    }
    case 0x25:
        // Only a zero at position 6 converts; the -1 of a byte outside the message is not 0 and
        // fails too.
        if (w.At(6) != 0) {
            w.Fail();
            break;
        }
        w.Put(0x44);
        w.Put(0x00);
        w.Put(0x01);
        w.Copy(7, 5);
        break;
    case 0x26: {
        const int b6 = w.At(6);
        // b6 - 2 bytes are copied from 9, so b6 from 2 to 202 converts and the byte at 7 must be
        // 0: b6 = 12 copies bytes 9 to 18.
        const int n = b6 - 2;
        if (b6 < 0 || w.At(7) != 0 || n < 0 || n > 200) {
            w.Fail();
            break;
        }
        w.Put(0x43);
        w.Put(w.At(8));
        w.Copy(9, n);
        break;
    }
    case 0x30: {
        const int b6 = w.At(6);
        // The count byte b6 + 5 covers everything after it, the 0x02, four zeros, the byte at 7
        // and b6 - 1 copied bytes, so b6 runs from 1 to 250.
        if (b6 < 1 || b6 + 5 > 0xFF) {
            w.Fail();
            break;
        }
        w.Put(0x51);
        w.Put(b6 + 5);
        w.Put(0x02);
        for (int i = 0; i < 4; ++i)
            w.Put(0x00);
        w.Put(w.At(7));
        w.Copy(8, b6 - 1);
        break;
    }
    default:
        // Any other MEC fails; the tail below is still written, but the return is 0.
        w.Fail();
        break;
    }
    w.Put(0x00);
    w.Put(0x00);
    w.Put(0xFF);
    return w.Ok() ? w.Length() : 0;
}

void CUECPInput::SendDataSetSelect(int dsn)
{
    const std::array<uint8_t, 10> frame{0xFE, 0x00, 0x00, 0x00, 0x02, 0x1C,
                                        static_cast<uint8_t>(dsn), 0x00, 0x00, 0xFF};
    // One frame is built and its address reset for each output; dsn keeps only its low byte, and
    // an output in several DS-switch groups gets one copy per group name it matches.
    RouteFrame copy{frame.data(), static_cast<int>(frame.size()), 0, 0, 0, 0, platform::TickMs()};
    const std::vector<std::string> names = CRouter::SplitNames(g_dsSwitchGroups.Get());
    ForEachConnectedOutput([&](COutput& out, const COutputRoutes::Facts& facts) {
        copy.address = facts.address;
        for (const std::string& name : names)
            if (out.IsInGroup(name))
                m_router.Forward(out, m_router.MakeCopy(&out, copy), m_input.Config().highPriority);
    });
}

void CUECPInput::SwitchSpare(int address, int sw, int ds)
{
    // ds counts from 1, so ds 1 matches DS index 0. sw 1 turns on the redirect of the first
    // matching output and returns false there; sw 0 turns off the redirects of every output with
    // that spare address; other sw values change nothing.
    ForEachOutput([&](COutput& out) {
        if (out.GetSpareAddress() != address)
            return true;
        if (sw == 1 && out.GetDsIndex() + 1 == ds) {
            out.SetSpareRedirect(1);
            return false;
        }
        if (sw == 0 && out.IsSpareRedirect())
            out.SetSpareRedirect(0);
        return true;
    });
}

int CUECPInput::HandleFrame(const uint8_t* raw, int rawLength)
{
    const uint32_t tick = platform::TickMs();
    // Without an unstuffed frame the acknowledgement answers the raw header.
    m_ackAddress = rawLength > 2 ? (raw[1] << 8 | raw[2]) : 0;
    m_ackSequence = rawLength > 3 ? raw[3] : 0;
    m_heldBack = false;

    int length = 0;
    // Unstuff reports the unstuffed length through length; 0 or less means the stuffing was wrong,
    // and the acknowledgement keeps the raw header's address and sequence.
    const uint8_t* unstuffed = m_codec.Unstuff(raw, rawLength, length);
    if (length <= 0) {
        m_input.LogFrameFault("frames with a wrong byte stuffing", raw, rawLength, "Wrong Byte Stuffing", 0);
        return kUecpWrongStuffing;
    }
    // The unstuffed bytes are copied into m_frame, and every check and route below reads them from
    // there.
    std::memcpy(m_frame.data(), unstuffed, static_cast<std::size_t>(length));
    const uint8_t* frame = m_frame.data();
    // Once unstuffed, the frame's own header replaces the raw one, so a CRC or count error is
    // answered with the unstuffed address and sequence.
    if (length > 3) {
        m_ackAddress = frame[1] << 8 | frame[2];
        m_ackSequence = frame[3];
    }
    if (CheckUECPCrc(frame, length) != 0) {
        m_input.LogFrameFault("frames with a wrong CRC", raw, rawLength, "Wrong CRC", 0);
        return kUecpWrongCrc;
    }
    // A count that disagrees with the frame would make an encoder read past
    // the message or wait for more: such a frame goes nowhere.
    switch (CheckUECPCounts(frame, length)) {
    case UecpCounts::WrongMfl:
        m_input.LogError(raw, rawLength, "Wrong Message Field Length", 0);
        return kUecpWrongMfl;
    case UecpCounts::WrongMel:
        m_input.LogError(raw, rawLength, "Wrong Message Element Length", 0);
        return kUecpWrongMel;
    case UecpCounts::Agree:
        break;
    }
    m_localCommand = 0;
    const RouteFrame route{frame, length, frame[1] << 8 | frame[2], frame[3], 0, 0, tick};
    if (HandleLocalCommand(route))
        return kUecpHandled;

    const InputConfig& cfg = m_input.Config();
    const int mode = cfg.routingMode;
    const bool table = cfg.useAddressTable == 1;
    const int psn = GetPsn(frame, length);
    std::string noTargetText;
    int copies = 0;
    // Mode 0 with the table converts to DXA; mode 1 goes to the configured groups; mode 2 routes
    // by PSN only for address 0 and a frame with a PSN, otherwise by address when no table is
    // used; every other case makes no copies and only sets the text of the error line.
    if (mode == 0 && table) {
        copies = RouteThroughTable(route);
        if (copies < 0)
            return kUecpNoTarget; // logged by the conversion
        noTargetText = FormatText("No Target with UECP-Address:%04X", route.address);
    } else if (mode == 1) {
        copies = m_router.ToGroups(route, CRouter::SplitNames(cfg.groups), cfg.highPriority);
        noTargetText = FormatText("No Target Group: %s", cfg.groups.c_str());
    } else if (mode == 2 && route.address == 0 && psn != -1) {
        std::string psnGroup;
        copies = RouteByPsn(route, psn, psnGroup);
        noTargetText = FormatText("No Target Group: %s", psnGroup.c_str());
    } else if (!table && (mode == 0 || mode == 2)) {
        copies = m_router.ToAddress(route, cfg.highPriority);
        noTargetText = mode == 2 ? "No Target Group: "
                                 : FormatText("No Target with UECP-Address:%04X", route.address);
    } else {
        noTargetText = mode == 1 || mode == 2 ? "No Target Group: "
                                              : FormatText("No Target with UECP-Address:%04X", route.address);
    }

    // While the input is blocked, every frame that reaches routing is logged with the PTY31 text
    // and returns kUecpNoTarget, even when copies were made.
    const bool blocked = m_input.m_blocked.load() != 0;
    if (copies > 0 && !blocked) {
        if (m_input.m_mayForward.load() != 1) {
            // The copies were made and freed unlogged; the frame gets one line
            // naming no output (the table route wrote it before converting).
            m_heldBack = true;
            if (!(mode == 0 && table))
                (void)m_router.MakeCopy(nullptr, route);
        }
        return kUecpHandled;
    }
    m_input.LogFrameFault(blocked ? "frames held back by the PTY31 alert" : "frames without a target", raw, rawLength,
                          blocked ? std::string("Port is disabled ( PTY31 Alert )") : noTargetText, 0);
    return kUecpNoTarget;
}

bool CUECPInput::HandleLocalCommand(const RouteFrame& route)
{
    // at returns -1 outside the message, so the tests of bytes 10 and 13 being at least 0 require
    // the bytes each command reads to lie inside it.
    auto at = [&](int p) { return UecpMessageByte(route.bytes, route.length, p); };
    if (at(5) != kMecManufacturer)
        return false;
    if (at(7) == 'K' && at(8) == 'j' && at(9) == 2 && at(10) >= 0) {
        const std::vector<int> ids = ReadPortIds(route.bytes, route.length);
        // SetPty31Block gets 1 when the byte at 10 is 0, and 0 for any other value.
        CInput::SetPty31Block(ids, at(10) == 0 ? 1 : 0);
        m_localCommand = 1;
        return true;
    }
    // Any MEC 0x2D frame with 1 at position 9 that is not the Kj command switches spares: address
    // from 10 and 11, switch at 12, data set at 13; it is logged with address 0 first.
    if (at(9) == 1 && at(13) >= 0) {
        RouteFrame logged = route;
        logged.address = 0;
        (void)m_router.MakeCopy(nullptr, logged);
        SwitchSpare(at(10) << 8 | at(11), at(12), at(13));
        m_localCommand = 1;
        return true;
    }
    // Other MEC 0x2D frames return false and are routed like any other frame.
    return false;
}

int CUECPInput::RouteThroughTable(const RouteFrame& route)
{
    (void)m_router.MakeCopy(nullptr, route);
    // The UECP frame is logged before the conversion line, so it shows even when the address is
    // unknown; that case returns -1 with no fault line of its own.
    m_input.LogDataLine("UECP to DXA Conversion -> ");
    int dxaAddress = 0;
    std::string groups;
    const int entry = LookupDxaAddress(route.address, dxaAddress, groups);
    if (entry < 0)
        return -1;
    const int dxaLength = ConvertToDxa(route.bytes, route.length, dxaAddress);
    if (dxaLength == 0) {
        m_input.LogFrameFault("frames that could not be converted to DXA", route.bytes, route.length,
                              "UECP to DXA Conversion Error!", 0);
        return -1;
    }
    // Both kinds of entry route the converted frame, which carries the DXA address and sequence 0,
    // not the UECP one.
    const RouteFrame dxa{m_dxaFrame.data(), dxaLength, dxaAddress, 0, 1, 1, route.tick};
    const int priority = m_input.Config().highPriority;
    if (entry == 0)
        return m_router.ToExactAddress(dxa, dxaAddress, priority);
    return m_router.ToGroups(dxa, CRouter::SplitNames(groups), priority);
}

void CUECPInput::TrackPsnFrame(const RouteFrame& route, int psn)
{
    auto at = [&](int p) { return UecpMessageByte(route.bytes, route.length, p); };
    const int mec = at(5);
    // LI frames are applied only while LI tracing is on; a change of mode sends the data-set
    // select of the new mode to the DS-switch groups.
    if (g_liTracing.load() && mec == kMecLi && at(9) >= 0) {
        const LiUpdate update = ApplyLiFrame(psn, at(8) << 8 | at(9));
        if (update.modeChanged == kLiRegional)
            SendDataSetSelect(g_dsRegional.load());
        else if (update.modeChanged == kLiNational)
            SendDataSetSelect(g_dsNational.load());
    }
    // TA/TP frames trap only for PSN 10, PTY frames for any PSN; both pass bytes 8, 6 and 7 and
    // need byte 8 inside the message.
    if (at(8) >= 0 && ((mec == kMecTaTp && psn == 10) || mec == kMecPty)) {
        const InputConfig& cfg = m_input.Config();
        if (mec == kMecTaTp)
            g_eventLog.TrapTaChange(m_input.GetPortInfo(false), cfg.label, at(8), at(6), at(7));
        else
            g_eventLog.TrapPtyChange(m_input.GetPortInfo(false), cfg.label, at(8), at(6), at(7));
    }
}

int CUECPInput::RouteByPsn(const RouteFrame& route, int psn, std::string& psnGroup)
{
    const int mec = UecpMessageByte(route.bytes, route.length, 5);
    // LI tracking, traps and the group names come once per frame, when the
    // scan reaches its first connected output.
    bool stepDone = false;
    std::string extraName;
    int copies = 0;
    ForEachConnectedOutput([&](COutput& out, const COutputRoutes::Facts&) {
        if (!stepDone) {
            stepDone = true;
            TrackPsnFrame(route, psn);
            // Two digits at least: PSN 5 gives "PSN_05". When no output is connected, psnGroup
            // stays empty and no LI step or trap happens.
            psnGroup = FormatText("PSN_%02d", psn);
            if (mec == kMecPi || mec == kMecPs || mec == kMecTaTp || mec == kMecPin || mec == kMecPty ||
                mec == kMecLi)
                extraName = "All";
        }
        // Regional groups replace the ordinary ones only while the LI mode is regional and only
        // for outputs that have any.
        const bool regional = g_liState.mode.load() == kLiRegional && !out.GetRegionalGroups().empty();
        auto inGroup = [&](const std::string& name) {
            return regional ? out.IsInRegionalGroup(name) != 0 : out.IsInGroup(name) != 0;
        };
        if (!inGroup(psnGroup) && (extraName.empty() || !inGroup(extraName)))
            return;
        auto record = m_router.MakeCopy(&out, route);
        ++copies;
        // When the router may not queue, the copy is still made and counted, so HandleFrame sees
        // copies, but it is neither rewritten nor forwarded.
        if (!m_router.MayQueue())
            return;
        RewritePsn(*record, out, mec);
        m_router.ForwardBurst(out, std::move(record), m_input.Config().highPriority);
    });
    return copies;
}

void CUECPInput::RewritePsn(out_data& record, const COutput& out, int mec)
{
    uint8_t* f = record.frame.data();
    const int p = UecpMessageByte(f, record.length, 7);
    // Only PSNs 21 to 25 are rewritten, PSN 21 using row 0 of the national PI table. National LI
    // mode sets the PSN byte to 20; a PI frame whose PSN is national gets the row's PI in bytes 8
    // and 9, and byte 9 must lie inside the message; a nonzero substitute PSN of the output
    // overrides both PSN changes.
    if (p < 21 || p > 25)
        return;
    const auto row = static_cast<std::size_t>(p - 21);
    if (g_liState.mode.load() == kLiNational)
        f[7] = 20;
    if (mec == kMecPi && GetLiState(p) == kLiNational && UecpMessageByte(f, record.length, 9) >= 0) {
        const int pi = g_nationalPi[row].load();
        f[8] = static_cast<uint8_t>((pi >> 8) & 0xFF);
        f[9] = static_cast<uint8_t>(pi & 0xFF);
    }
    if (out.GetSubstitutePsn() != 0)
        f[7] = static_cast<uint8_t>(out.GetSubstitutePsn());
}
