/*
 * Opens a serial port from profile settings and moves bytes over it with time limits. Open builds
 * the driver, the serial object on it, the port settings and the line status, in that order, and
 * checks GetStatus after each step; on any failure it keeps a reason in m_openFailure and tears
 * everything down. Reads go through NextByte, which waits on the driver up to the idle limit, and
 * ReadFrame feeds those bytes to one of two cutters that keep a partly read frame between calls.
 * Write, Open and Close share one mutex, so a frame is never written while the port is rebuilt.
 */
#include "engine/link/sio.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "engine/util/text_format.h"
#include "platform/decimal_text.h"
#include "platform/dir_watch.h"
#include "platform/profile.h"
#include "platform/tick.h"

namespace {

constexpr long kByteTimeoutMs = 500;
// The retry budget covers one whole Write call, not each byte: 100 busy results spread over a
// frame also end it.
constexpr int kBusyRetries = 100;
constexpr long kBusyPauseMs = 10;

} // namespace

CSIO::CSIO() { LoadProfileSettings(); }

CSIO::~CSIO() { Close(); }

void CSIO::LoadProfileSettings()
{
    const std::string path = platform::UserProfilePath();
    m_portName = platform::ProfileString(path, "Settings", "ComPort", "COM2", 50);
    m_baud = platform::DecimalToInt(platform::ProfileString(path, "Settings", "Speed", "9600"));
    m_dataBits = platform::DecimalToInt(platform::ProfileString(path, "Settings", "DataBits", "8"));
    const std::string parity = platform::ProfileString(path, "Settings", "Parity", "none");
    // Only the exact lowercase texts match; "Even" or an empty value gives 'N'.
    m_parity = parity == "even" ? 'E' : parity == "odd" ? 'O' : 'N';
    m_stopBits = platform::DecimalToInt(platform::ProfileString(path, "Settings", "StopBits", "1"));
    m_handshake = platform::ProfileString(path, "Settings", "Handshake", "none", 50);
}

// Returns a 0-based index, or kSioNoPort for any name it rejects.
int CSIO::GetPortIndex(const std::string& name)
{
    // Exactly "COM" and a number 1..66 without leading zeros.
    if (name.size() < 4 || name.size() > 5 || name.compare(0, 3, "COM") != 0 || name[3] == '0')
        return kSioNoPort;
    int value = 0;
    // At most two digits get here, so value cannot overflow.
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return kSioNoPort;
        value = value * 10 + (name[i] - '0');
    }
    // Example: "COM12" gives 12 and returns 11; "COM67" fails the range check; "COM07" was already
    // rejected for its leading zero.
    return value >= 1 && value <= 66 ? value - 1 : kSioNoPort;
}

int CSIO::Open()
{
    std::lock_guard lock(m_writeMutex);
    CloseLocked();
    m_openFailure.clear();
    const bool devicePath = !m_portName.empty() && m_portName[0] == '/';
    // A device path skips the name check, so only a malformed COM name fails here.
    const int index = devicePath ? kNoPortIndex : GetPortIndex(m_portName);
    if (index == kSioNoPort) {
        // No device to try: the reason is the name, not a system error.
        m_openFailure = "the name is not COM1 to COM66, nor a device path beginning with '/'";
        return -1;
    }
    if (devicePath)
        m_driver = std::make_unique<GFComPosix>(kNoPortIndex, 4096, 2048, 0, m_portName);
    else
        m_driver = std::make_unique<GFComPosix>(index, 4096, 2048, 0);
    m_driver->SetWakeFd(m_wakeFd);
    m_serial = std::make_unique<GFSerial>(m_driver.get());
    uint16_t summary = 0;
    // Each later step runs only while the status stays 0, so the first failure skips everything
    // after it.
    int status = m_serial->GetStatus(summary);
    if (status == 0) {
        m_settings = std::make_unique<PortSettings>(m_serial.get());
        m_settings->SetBaud(m_baud);
        m_settings->SetDataBits(m_dataBits);
        m_settings->SetParity(m_parity);
        m_settings->SetStopBits(m_stopBits);
        m_settings->Attach(m_serial.get());
        status = m_serial->GetStatus(summary);
    }
    if (status == 0) {
        m_lineStatus = std::make_unique<LineStatus>(m_serial.get());
        if (m_handshake == "RTS/CTS")
            m_lineStatus->SetFlow(kFlowRts, kFlowCts);
        else if (m_handshake == "Xon/Xoff")
            m_lineStatus->SetFlow(kFlowXonXoff, kFlowXonXoff);
        else
            m_lineStatus->SetFlow(kFlowNone, kFlowNone);
        status = m_serial->GetStatus(summary);
    }
    // Every failed path arrives here with some objects built; CloseLocked below releases whichever
    // exist.
    if (status != 0) {
        // The errno of the call that failed, taken before closing.
        const int error = errno;
        m_openFailure = status == kComAlreadyOpen
                            ? "the port is in use by another input or output, or by another program"
                            : platform::ErrorText(error);
        // A COM name stands for a device ([Serial Ports] of the INI, or
        // /dev/ttyS<n-1>): the one tried is named.
        if (!devicePath && m_driver && !m_driver->Device().empty())
            m_openFailure = m_driver->Device() + ": " + m_openFailure;
        // Release the driver too, so the port is free for the next attempt.
        CloseLocked();
        return -1;
    }
    // Both directions are flushed once setup has succeeded.
    m_serial->Flush(0);
    m_serial->FlushSend();
    return 0;
}

void CSIO::Close()
{
    std::lock_guard lock(m_writeMutex);
    CloseLocked();
}

void CSIO::CloseLocked()
{
    // The cutters are reset so a frame half-read on the old port is not continued on the new one.
    m_uecpCutter.Reset();
    m_dxaCutter.Reset();
    // Released in reverse order of creation: the line status and settings were built on m_serial,
    // and m_serial on m_driver.
    m_lineStatus.reset();
    m_settings.reset();
    m_serial.reset();
    m_driver.reset();
}

int CSIO::Write(const uint8_t* bytes, int n)
{
    std::lock_guard lock(m_writeMutex);
    if (!m_serial)
        return -1;
    int retries = 0;
    for (int i = 0; i < n; ++i) {
        while (m_serial->WriteChar(static_cast<char>(bytes[i])) != 0) {
            if (++retries > kBusyRetries)
                return -1;
            if (m_driver->Pause(kBusyPauseMs) < 0)
                return -1; // stop requested
        }
    }
    return 0;
}

int CSIO::GetRxCount() { return m_serial ? m_serial->GetRxCount() : 0; }

int CSIO::NextByte()
{
    if (!m_serial)
        return -1;
    // The start time is taken once and a failed ReadChar does not reset it, so one call waits at
    // most kSioIdleLimitMs in total.
    const uint32_t start = platform::TickMs();
    for (;;) {
        if (m_serial->GetRxCount() != 0) {
            int c = m_serial->ReadChar(kByteTimeoutMs);
            if (c >= 0)
                return c;
            // A failed read is no byte: never store an error code as data.
        }
        // TickDiff gives the elapsed time across a tick counter wraparound.
        const uint32_t idle = platform::TickDiff(platform::TickMs(), start);
        if (idle >= static_cast<uint32_t>(kSioIdleLimitMs))
            return -1;
        // Waits only for what is left: after 300 ms idle, the wait is 700 ms.
        if (m_driver->WaitInput(kSioIdleLimitMs - static_cast<long>(idle)) < 0)
            return -1; // stop requested or the port is gone
    }
}

int CSIO::ReadFrame(FrameCutter& cutter, uint8_t* buffer, int& n)
{
    auto copyOut = [&] {
        const std::span<const uint8_t> bytes = cutter.Frame();
        std::copy(bytes.begin(), bytes.end(), buffer);
        n = static_cast<int>(bytes.size());
    };
    n = 0;
    for (int c; (c = NextByte()) >= 0;) {
        // Feed returns true on the byte that completes a frame. Later bytes stay queued on the
        // port for the next read.
        if (cutter.Feed(static_cast<uint8_t>(c))) {
            copyOut();
            return 0;
        }
    }
    // The line went quiet (or a stop came): the caller sees what came of a
    // frame begun, and the next read hunts afresh.
    if (cutter.InFrame())
        copyOut();
    // The cutter is reset even when no frame had begun, so each failed read leaves it hunting for
    // a new start.
    cutter.Reset();
    return -1;
}

int CSIO::ReadUECPFrame(uint8_t* buffer, int& n)
{
    return ReadFrame(m_uecpCutter, buffer, n);
}

int CSIO::ReadDxaFrame(uint8_t* buffer, int& n)
{
    return ReadFrame(m_dxaCutter, buffer, n);
}

int CSIO::ReadAckBytes(uint8_t* buffer, int capacity, int& n)
{
    n = 0;
    // Only the first byte waits for the idle limit. After it, only bytes already queued are read,
    // with no wait.
    int c = NextByte();
    if (c < 0)
        return -1;
    for (;;) {
        // Bytes beyond capacity, and any other byte value, are still read and so are discarded.
        if ((c == 0x06 || c == 0x15) && n < capacity)
            buffer[n++] = static_cast<uint8_t>(c);
        if (m_serial->GetRxCount() == 0)
            return 0;
        if ((c = m_serial->ReadChar(0)) < 0)
            return 0;
    }
}

const std::string& CSIO::GetDescription()
{
    // The whole device path, however long.
    m_description = FormatText("%s %ld %d,%c,%d %s", m_portName.c_str(), static_cast<long>(m_baud), m_dataBits,
                               m_parity, m_stopBits, m_handshake.c_str());
    return m_description;
}
