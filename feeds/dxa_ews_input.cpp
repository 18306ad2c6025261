/*
 * Handles a DXA-EWS input. A content frame is checked, destuffed, kept as received and echoed to
 * the peer. Then one trigger frame is read for each warning block it holds. For each trigger that
 * passes CheckTriggerFrame, the block is built by BuildEwsFrame into m_workBuffer and sent to
 * every connected output in the configured groups. Faults are counted as dropped and logged, and a
 * read error or a short trigger gives up the remaining blocks.
 */
#include "feeds/dxa_ews_input.h"

#include <algorithm>

#include "engine/output.h"
#include "engine/uecp_input.h"
#include "platform/clock.h"
#include "platform/tick.h"

namespace {

constexpr uint8_t kTriggerCommand = 0x47;
constexpr uint8_t kTriggerValue = 3;
// A trigger's byte 6 must lie before its check sum.
constexpr int kMinTrigger = 10;

std::unique_ptr<CInputPart> MakeEwsPart(CInput& input)
{
    return std::make_unique<CDXAEwsInput>(input);
}

} // namespace

void CDXAEwsInput::Register()
{
    CInput::SetPartFactory(kInputDxaEws, &MakeEwsPart);
}

CDXAEwsInput::CDXAEwsInput(CInput& input) : CDXAInput(input) {}

CDXAEwsInput::~CDXAEwsInput()
{
    EndWorker();
}

// Routing mode is set to groups only while no worker runs; CDXAInput::Start then decides as it
// does for a plain DXA input.
int CDXAEwsInput::Start()
{
    // Set here, on the thread that owns the configuration, so the file
    // written next carries it.
    if (!IsRunning())
        m_input.Config().routingMode = 1;
    return CDXAInput::Start();
}

CDXAEwsInput::Trigger CDXAEwsInput::CheckTriggerFrame(const uint8_t* trigger, int length, uint8_t* work)
{
    // The check sum is tested on the stuffed bytes before destuffing, so a bad sum is reported as
    // WrongCrc even when the stuffing is bad too.
    if (CheckChecksum(trigger, length) != 0)
        return Trigger::WrongCrc;
    if (Destuff(trigger, length, work) < kMinTrigger)
        return Trigger::WrongLength;
    if (work[4] != kTriggerCommand)
        return Trigger::NoMec;
    if (work[6] != kTriggerValue)
        return Trigger::NoTrigger;
    return Trigger::Valid;
}

int CDXAEwsInput::ContentBlocks(const uint8_t* content, int contentLength)
{
    if (contentLength < kMinFrame)
        return 0;
    // Only the blocks the frame holds: its data ends before the check sum.
    const int present = std::max(0, contentLength - 9);
    // Example: contentLength 30 leaves 21 data bytes; byte 5 announcing 14 gives 2 blocks, and
    // announcing 28 is capped at 21, which gives 3.
    return std::min<int>(content[5], present) / kEwsBlock;
}

bool CDXAEwsInput::CheckTrigger()
{
    const uint8_t* trigger = m_receiveBuffer.data();
    const int n = m_receivedLength;
    switch (CheckTriggerFrame(trigger, n, m_workBuffer.data())) {
    case Trigger::Valid:
        return true;
    case Trigger::WrongCrc:
        // A trigger with a wrong check sum is skipped, not counted as dropped.
        m_input.LogFrameFault("triggers with a wrong CRC", trigger, n, "Wrong CRC", 1);
        return false;
    case Trigger::WrongLength:
        m_input.AddDropped(1);
        m_input.LogFrameFault("triggers of a wrong length", trigger, n, "Frame length does not match ( ews )!", 1);
        return false;
    case Trigger::NoMec:
        m_input.AddDropped(1);
        m_input.LogFrameFault("triggers without the EWS MEC", trigger, n, "EWS MEC ( 47 ) not found!", 1);
        return false;
    case Trigger::NoTrigger:
        m_input.AddDropped(1);
        m_input.LogFrameFault("triggers without the EWS trigger", trigger, n, "EWS trigger ( 3 ) not found!", 1);
        return false;
    }
    return false;
}

void CDXAEwsInput::HandleFrame(const uint8_t* frame, int length)
{
    // The tick is taken before any check, so every copy routed from this frame carries its arrival
    // time.
    m_frameTick = platform::TickMs();
    if (CheckChecksum(frame, length) != 0) {
        m_input.AddDropped(1);
        m_input.LogFrameFault("frames with a wrong CRC", frame, std::max(length, 0), "Wrong CRC", 1);
        return;
    }
    // The frame is destuffed into m_contentBuffer, which ContentBlocks and BuildEwsFrame read
    // later; m_workBuffer stays free for the triggers.
    const int contentLength = Destuff(frame, length, m_contentBuffer.data());
    if (contentLength == 0) {
        m_input.AddDropped(1);
        m_input.LogFrameFault("frames with a wrong byte stuffing", frame, length, "Wrong Byte Stuffing", 0);
        return;
    }
    // The triggers are read into the receive buffer: keep the content frame as it came.
    m_contentReceived.assign(frame, frame + length);
    const uint8_t* content = m_contentReceived.data();
    m_input.AddIn(1);
    // Only a frame taken goes to the data log, as with the other inputs.
    m_input.LogDxaFrame(content, length, kInputLogData, 0);

    // The echo goes back whatever line 34 says.
    if (SendToPeer(content, length) == 0) {
        m_input.AddOut(1);
        m_input.LogDxaFrame(content, length, kInputLogData, 1);
    } else {
        m_input.LogError(content, length, "Echo of the content frame could not be sent.", 1);
    }

    const int blocks = ContentBlocks(m_contentBuffer.data(), contentLength);
    if (blocks == 0) {
        m_input.AddDropped(1);
        m_input.LogError(content, length, "DXA content: no ack frames...", 1);
        return;
    }
    // The group names are split once per content frame and used for every block.
    const std::vector<std::string> names = CRouter::SplitNames(m_input.Config().groups);
    bool targetFound = false;
    for (int i = 0; i < blocks; ++i) {
        // A failed read gives up the rest of the content frame's blocks.
        if (ReadNextFrame() != 0) {
            m_input.LogError(nullptr, 0, "Error while reading data...", 1);
            return;
        }
        m_input.AddIn(1);
        // This check runs before CheckTrigger, so a short read is not counted as dropped and ends
        // the whole content frame.
        if (m_receivedLength < 6) {
            m_input.LogError(m_receiveBuffer.data(), m_receivedLength,
                             "EWS trigger shorter than 6 bytes: content frame given up.", 1);
            return;
        }
        if (!CheckTrigger())
            continue;
        m_input.LogDxaFrame(m_receiveBuffer.data(), m_receivedLength, kInputLogData, 0);
        // Block i starts at byte 6 + 7*i of the destuffed content, so block 2 starts at byte 20.
        const std::array<uint8_t, 14> ews = BuildEwsFrame(m_contentBuffer.data() + 6 + kEwsBlock * i);
        std::copy(ews.begin(), ews.end(), m_workBuffer.begin());
        // SendToOutput builds each copy with m_uecpAddress, so EWS copies carry address 0 and the
        // EWS frame's own byte 3 from m_workBuffer.
        m_dxaAddress = 0;
        m_uecpAddress = 0;
        ForEachOutput([&](COutput& out) {
            if (!out.IsConnected())
                return;
            // An output in several of the named groups receives one copy per matching name.
            for (const std::string& name : names) {
                if (!out.IsInGroup(name))
                    continue;
                SendToOutput(out, m_workBuffer.data(), static_cast<int>(ews.size()), 0);
                targetFound = true;
            }
        });
        if (!targetFound) {
            m_input.AddDropped(1);
            m_input.LogError(content, length, "No target found", 1);
        }
    }
}
