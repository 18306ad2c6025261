/*
 * Drives a Linux tty through platform::SerialOps. Open claims the COM use slot when no device was
 * given, resolves and opens the device and applies a default 19200 8N1 block. Later settings calls
 * edit a copy of m_settings and commit it through Apply, which stores it only if the ops accept
 * it. Reads and writes size their transfers from the queue counts the ops report. Most I/O and
 * status calls first run CollectErrors, which turns changes in the kernel's line-error counters
 * into CE_ bits that GetLineStatus reports and then clears.
 */
#include "engine/link/com_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/util/app_path.h"
#include "platform/profile.h"

std::string ComDevicePath(int index)
{
    const std::string ini = CAppPath::Instance().GetBaseDir() + "config/ZELK_IP.ini";
    const std::string key = "COM" + std::to_string(index + 1);
    // An empty profile entry falls back to /dev/ttyS<index>, so index 0 with no entry gives
    // /dev/ttyS0.
    std::string device = platform::ProfileString(ini, "Serial Ports", key, "", 256);
    if (device.empty())
        device = "/dev/ttyS" + std::to_string(index);
    return device;
}

// A null ops pointer selects platform::DefaultSerialOps(); a given one is held by reference, so it
// must outlive the driver.
GFComPosix::GFComPosix(int portIndex, uint16_t rxSize, uint16_t txSize, int noOpen,
                       std::string device, platform::SerialOps* ops)
    : GFComLink(portIndex), m_ops(ops ? *ops : platform::DefaultSerialOps()),
      m_device(std::move(device))
{
    // With noOpen nonzero no port is opened and m_rxSize and m_txSize stay 0.
    if (noOpen)
        return;
    m_lastError = 0;
    m_rxSize = rxSize;
    m_txSize = txSize;
    m_inFlow = 0;
    m_outFlow = 0;
    m_rts = 1;
    m_dtr = 1;
    m_break = 0;
    Open(portIndex);
    // Raising RTS here replaces the RTS-disabled default that Open applied, and LineControl also
    // writes both levels into m_settings.
    if (m_lastError == 0) {
        LineControl(kLineDtr, 1);
        LineControl(kLineRts, 1);
    }
}

GFComPosix::~GFComPosix()
{
    // ReleasePort still runs after Close, because Close gives back no use slot.
    if (m_fd >= 0)
        Close();
    ReleasePort();
}

// Each part resets its marker (-1, false), so a second call does nothing.
void GFComPosix::ReleasePort()
{
    if (m_fd >= 0) {
        (void)m_ops.Close(m_fd);
        m_fd = -1;
    }
    if (m_ownSlot) {
        ComUseRelease(m_portIndex);
        m_ownSlot = false;
    }
}

int GFComPosix::MapLastError(int err)
{
    switch (err) {
    case EBUSY: return kComAlreadyOpen;
    case EBADF:
    case EIO:
    case ENXIO:
    case ENODEV: return kComBadPort;
    case ENOMEM: return kComNoMemory;
    default: return kComFailed;
    }
}

int GFComPosix::Open(int)
{
    // The stored index counts, as with the constructor's argument.
    if (m_device.empty()) {
        // Slot claiming happens only when no device path was given; a driver built with a path
        // never touches the use counter.
        if (m_portIndex < 0 || m_portIndex >= kComPorts)
            return Record(kComBadPort);
        // A port whose counter is already nonzero gets kComAlreadyOpen before any device is
        // touched.
        if (!ComUseClaim(m_portIndex))
            return Record(kComAlreadyOpen);
        m_ownSlot = true;
        m_device = ComDevicePath(m_portIndex);
    }
    // CreatePort has already recorded the mapped error; ReleasePort gives back the slot just
    // claimed.
    if (int r = CreatePort(); r != 0) {
        ReleasePort();
        return r;
    }
    platform::ComSettings s;
    (void)m_ops.ReadSettings(m_fd, s);
    s.baudRate = 19200;
    s.byteSize = 8;
    s.parity = platform::kParityNone;
    s.stopBits = platform::kStopBitsOne;
    s.fOutxCtsFlow = 0;
    s.fOutxDsrFlow = 0;
    s.fDtrControl = platform::kDtrControlEnable;
    s.fRtsControl = platform::kRtsControlDisable;
    s.fBinary = 1;
    s.fNull = 0;
    s.eofChar = 0;
    s.evtChar = 0;
    s.xonChar = 0x11;
    s.xoffChar = 0x13;
    // xonLim is a quarter of the receive size: 4096 gives 1024.
    s.xonLim = static_cast<uint16_t>(m_rxSize / 4);
    s.xoffLim = 128;
    {
        std::lock_guard lock(m_errMutex);
        // Baseline counters are taken here, so CollectErrors reports only changes after the open.
        // A device that gives no counters starts with m_noCounts set and is not polled again.
        m_countsKnown = m_ops.ErrorCounts(m_fd, m_lastCounts) == 0;
        m_noCounts = !m_countsKnown;
        m_accErrors = 0;
    }
    if (int err = Apply(s); err != 0) {
        // A port that cannot be set up is not kept: nothing leaks when the
        // owner gives up on this driver.
        ReleasePort();
        return Record(err);
    }
    return m_lastError;
}

int GFComPosix::CreatePort()
{
    int fd = -1;
    // m_fd is set only on success, so a failed open leaves it -1.
    if (int err = m_ops.Open(m_device, fd); err != 0)
        return Record(MapLastError(err));
    m_fd = fd;
    return 0;
}

int GFComPosix::Close()
{
    if (m_fd < 0)
        return 0;
    // Both queues are purged and DTR and RTS dropped first; their results are ignored, so only the
    // close decides the return.
    Flush(0, 0);
    Flush(1, 0);
    (void)m_ops.SetModemLine(m_fd, platform::ModemLine::Dtr, false);
    (void)m_ops.SetModemLine(m_fd, platform::ModemLine::Rts, false);
    int err = m_ops.Close(m_fd);
    // Cleared even when the close fails, so ReleasePort does not close the same number again.
    m_fd = -1;
    return err != 0 ? Record(kComCloseFailed) : 0;
}

int GFComPosix::Apply(const platform::ComSettings& settings)
{
    // A zero rate is refused before any system call, and a rejected block leaves m_settings
    // unchanged.
    if (settings.baudRate == 0)
        return kComBadBaud;
    if (int err = m_ops.ApplySettings(m_fd, settings); err != 0)
        return MapLastError(err);
    m_settings = settings;
    return 0;
}

// Each counter that moved since the last read sets its CE_ bit: parity going from 3 to 4 sets
// kCeRxParity. How many errors happened is not kept. Without a baseline, the first successful read
// only records the counters.
void GFComPosix::CollectErrors()
{
    if (m_noCounts || m_fd < 0)
        return;
    platform::LineErrorCounts now;
    int err = m_ops.ErrorCounts(m_fd, now);
    if (err == ENOTTY || err == EINVAL) {
        m_noCounts = true; // a pseudo-terminal keeps no counters: stop asking
        return;
    }
    // Other failures skip this poll but leave polling on.
    if (err != 0)
        return;
    std::lock_guard lock(m_errMutex);
    if (m_countsKnown) {
        if (now.bufOverrun != m_lastCounts.bufOverrun)
            m_accErrors |= kCeRxOver;
        if (now.overrun != m_lastCounts.overrun)
            m_accErrors |= kCeOverrun;
        if (now.parity != m_lastCounts.parity)
            m_accErrors |= kCeRxParity;
        if (now.frame != m_lastCounts.frame)
            m_accErrors |= kCeFrame;
        if (now.brk != m_lastCounts.brk)
            m_accErrors |= kCeBreak;
    }
    m_lastCounts = now;
    m_countsKnown = true;
}

int GFComPosix::Yield() { return 0; }

int GFComPosix::Refresh()
{
    CollectErrors();
    int bits = 0;
    int err = m_ops.ModemStatus(m_fd, bits);
    // Only the low 8 modem bits are kept; a failed read clears the cache and returns 0.
    m_modemStatus = err == 0 ? (bits & 0xFF) : 0;
    return err == 0 ? 1 : 0;
}

// The selector is ignored, and failed queue reads report 0 bytes.
void GFComPosix::GetBufferStatus(ComBufferStatus& status, int)
{
    CollectErrors();
    int in = 0, out = 0;
    (void)m_ops.QueuedIn(m_fd, in);
    (void)m_ops.QueuedOut(m_fd, out);
    status = {};
    status.rxValid = 1;
    status.rxCount = in;
    status.rxSize = static_cast<int32_t>(m_rxSize);
    status.txValid = 1;
    status.txCount = out;
    status.txSize = static_cast<int32_t>(m_txSize);
    // XOFF and held-send states are not tracked, so the flags are 0 on every call.
    status.flags = 0;
}

// Sizes keep their low 16 bits and 0 leaves a size unchanged: rxSize 0x12000 becomes 0x2000.
// xonLim follows the new receive size; xoffLimit 0 keeps the old limit.
int GFComPosix::SetBufferSizes(unsigned rxSize, unsigned xoffLimit, unsigned txSize)
{
    Flush(0, 0);
    Flush(1, 0);
    if (rxSize != 0)
        m_rxSize = rxSize & 0xFFFF;
    if (txSize != 0)
        m_txSize = txSize & 0xFFFF;
    platform::ComSettings s = m_settings;
    s.xonLim = static_cast<uint16_t>(m_rxSize / 4);
    if (xoffLimit != 0)
        s.xoffLim = static_cast<uint16_t>(xoffLimit);
    Flush(0, 0);
    Flush(1, 0);
    if (int err = Apply(s); err != 0)
        return Record(err);
    return 0;
}

int GFComPosix::SetFlowControl(int inCode, int outCode)
{
    // Worked on a copy: a refused change leaves the block as it was.
    platform::ComSettings s = m_settings;
    s.fInX = 0;
    s.fOutX = 0;
    // RTS and DTR handshakes fall back to plain enable, so the new codes start from a block with
    // no flow control.
    const bool rtsWasHandshake = s.fRtsControl == platform::kRtsControlHandshake;
    if (rtsWasHandshake)
        s.fRtsControl = platform::kRtsControlEnable;
    if (s.fDtrControl == platform::kDtrControlHandshake)
        s.fDtrControl = platform::kDtrControlEnable;
    s.fOutxCtsFlow = 0;
    s.fOutxDsrFlow = 0;
    switch (inCode) {
    case kFlowNone: break;
    case kFlowXonXoff: s.fInX = 1; break;
    case kFlowDtr: s.fDtrControl = platform::kDtrControlHandshake; break;
    case kFlowRts: s.fRtsControl = platform::kRtsControlHandshake; break;
    // A DSR input code is refused with nothing changed; any unknown code records kComBadInFlow and
    // returns kComFailed.
    case kFlowDsr: return Record(kComNotSupported);
    default: Record(kComBadInFlow); return kComFailed;
    }
    switch (outCode) {
    case kFlowNone: break;
    case kFlowXonXoff: s.fOutX = 1; break;
    case kFlowCts: s.fOutxCtsFlow = 1; break;
    case kFlowDsr: s.fOutxDsrFlow = 1; break;
    case kFlowCd: return Record(kComNotSupported);
    default: return Record(kComBadOutFlow);
    }
    if (int err = Apply(s); err != 0)
        return Record(err);
    // Leaving the handshake keeps the line raised.
    if (rtsWasHandshake && s.fRtsControl == platform::kRtsControlEnable)
        (void)m_ops.SetModemLine(m_fd, platform::ModemLine::Rts, true);
    // Stored only after Apply succeeds, so GetFlowControl reports the last accepted pair.
    m_inFlow = inCode;
    m_outFlow = outCode;
    return 0;
}

int GFComPosix::GetFlowControl(int& inCode, int& outCode)
{
    inCode = m_inFlow;
    outCode = m_outFlow;
    return 0;
}

int GFComPosix::SetBreak(int state)
{
    // A negative state only reads back m_break. 1 sets break and any other value clears it but is
    // stored as given: 2 clears break and returns 2.
    if (state < 0)
        return m_break;
    if (m_ops.SetBreak(m_fd, state == 1) != 0)
        return Record(kComBreakFailed);
    m_break = static_cast<int16_t>(state);
    return m_break;
}

int GFComPosix::GetModemLine(int mask)
{
    // Masks 1 and 2 answer from the stored DTR and RTS levels without a system call.
    if (mask == 1)
        return m_dtr;
    if (mask == 2)
        return m_rts;
    int bits = 0;
    if (m_ops.ModemStatus(m_fd, bits) != 0)
        bits = 0; // a port without modem lines (a pty) shows them all off
    return (bits & mask) != 0 ? 1 : 0;
}

int GFComPosix::LineControl(int line, int value)
{
    if (line == kLineBreak)
        return SetBreak(value);
    // -1 reads a line without changing it. For DTR and RTS, nonzero means on, and m_settings
    // follows so later Apply calls keep the level.
    if ((line == kLineDtr || line == kLineRts) && value != -1) {
        const bool on = value != 0;
        if (line == kLineDtr) {
            m_dtr = on ? 1 : 0;
            m_settings.fDtrControl = on ? platform::kDtrControlEnable : platform::kDtrControlDisable;
            (void)m_ops.SetModemLine(m_fd, platform::ModemLine::Dtr, on);
        } else {
            m_rts = on ? 1 : 0;
            m_settings.fRtsControl = on ? platform::kRtsControlEnable : platform::kRtsControlDisable;
            (void)m_ops.SetModemLine(m_fd, platform::ModemLine::Rts, on);
        }
    }
    // Copied once under the lock, so every error answer below comes from one snapshot.
    uint32_t errors;
    {
        std::lock_guard lock(m_errMutex);
        errors = m_accErrors;
    }
    switch (line) {
    case kLineDtr: return GetModemLine(1);
    case kLineRts: return GetModemLine(2);
    case kLineCts: return GetModemLine(platform::kModemCts);
    case kLineDsr: return GetModemLine(platform::kModemDsr);
    case kLineRi: return GetModemLine(platform::kModemRing);
    case kLineCd: return GetModemLine(platform::kModemRlsd);
    case kLineDcts:
    case kLineDdsr:
    case kLineDri:
    case kLineDcd: return 0;
    case kLineOe: return (errors & kCeOverrun) ? 1 : 0;
    case kLinePe: return (errors & kCeRxParity) ? 1 : 0;
    case kLineFe: return (errors & kCeFrame) ? 1 : 0;
    case kLineBd: return (errors & kCeBreak) ? 1 : 0;
    case kLineOv: return (errors & kCeRxOver) ? 1 : 0;
    // Unknown line codes answer 2, outside the 0/1 answers of known lines.
    default: return 2;
    }
}

int GFComPosix::SetPortSettings(uint32_t baud, char parity, int dataBits, int stopBits)
{
    platform::ComSettings s = m_settings;
    switch (parity) {
    case 'N': s.parity = platform::kParityNone; break;
    case 'O': s.parity = platform::kParityOdd; break;
    case 'E': s.parity = platform::kParityEven; break;
    case 'M': s.parity = platform::kParityMark; break;
    case 'S': s.parity = platform::kParitySpace; break;
    default: return Record(kComBadParity);
    }
    s.baudRate = baud;
    // Parity is checked first, so a bad parity wins when both parity and data bits are wrong; the
    // rate is checked only by Apply, which refuses 0.
    if (dataBits < 4 || dataBits > 8)
        return Record(kComBadDataBits);
    s.byteSize = static_cast<uint8_t>(dataBits);
    if (stopBits == 1)
        s.stopBits = platform::kStopBitsOne;
    else if (stopBits == 2)
        s.stopBits = platform::kStopBitsTwo;
    else
        return Record(kComBadStopBits);
    // Five data bits force 1.5 stop bits, once stopBits has passed the 1-or-2 check.
    if (dataBits == 5)
        s.stopBits = platform::kStopBitsOneHalf;
    if (int err = Apply(s); err != 0)
        return Record(err);
    return 0;
}

void GFComPosix::GetPortSettings(long& baud, char& parity, int& dataBits, int& stopBits)
{
    static constexpr char kNames[] = {'N', 'O', 'E', 'M', 'S'};
    baud = static_cast<long>(m_settings.baudRate);
    // A parity value beyond the five names reads as 'N'; any stop setting other than two,
    // including 1.5, reads as 1.
    parity = m_settings.parity < sizeof kNames ? kNames[m_settings.parity] : 'N';
    dataBits = m_settings.byteSize;
    stopBits = m_settings.stopBits == platform::kStopBitsTwo ? 2 : 1;
}

void GFComPosix::GetLineStatus(uint32_t& word)
{
    // Refresh first, so the error bits include counter changes up to this call.
    Refresh();
    static constexpr int kOrder[16] = {kLineDtr,  kLineRts,  kLineBreak, kLineDsr,
                                       kLineCts,  kLineRi,   kLineCd,    kLineDcd,
                                       kLineDri,  kLineDcts, kLineDdsr,  kLineBd,
                                       kLinePe,   kLineFe,   kLineOv,    kLineOe};
    word = 0;
    // Each line gets two bits in kOrder's order: DTR bits 0-1, RTS bits 2-3, through OE in bits
    // 30-31. An answer of 1 sets the low bit of its pair.
    for (int i = 0; i < 16; ++i)
        word |= (static_cast<uint32_t>(LineControl(kOrder[i], -1)) & 3u) << (2 * i);
    // Each line error is reported once.
    std::lock_guard lock(m_errMutex);
    // Until this clear, LineControl reads of OE, PE, FE, BD and OV keep returning 1.
    m_accErrors = 0;
    m_modemStatus = 0;
}

unsigned GFComPosix::WriteBlock(const uint8_t* bytes, unsigned count)
{
    // Room is the send size minus what is queued: txSize 1024 with 1000 queued lets 24 of 100
    // bytes go and records kComTxFull. A failed queue read counts as empty.
    CollectErrors();
    int queued = 0;
    (void)m_ops.QueuedOut(m_fd, queued);
    // More queued than the send size leaves the kernel to take what fits.
    unsigned room = static_cast<unsigned>(queued) > m_txSize
                        ? count
                        : m_txSize - static_cast<unsigned>(queued);
    unsigned k = std::min(count, room);
    std::size_t done = 0;
    if (k > 0 && m_ops.Write(m_fd, bytes, k, done) != 0)
        CollectErrors();
    // Any shortfall, from lack of room or a partial write, records kComTxFull while still
    // returning the count sent.
    if (done < count)
        Record(kComTxFull);
    return static_cast<unsigned>(done);
}

int GFComPosix::PutChar(char c)
{
    const auto byte = static_cast<uint8_t>(c);
    // Returns 0 when the byte went, else kComTxFull, which WriteBlock has just recorded.
    return WriteBlock(&byte, 1) == 1 ? 0 : m_lastError.load();
}

int GFComPosix::PutString(const char* text)
{
    if (!text)
        return 0;
    return static_cast<int>(
        WriteBlock(reinterpret_cast<const uint8_t*>(text), static_cast<unsigned>(std::strlen(text))));
}

int GFComPosix::SendImmediate(char c)
{
    std::size_t done = 0;
    // Writes directly, skipping the room check and error collection that WriteBlock does.
    return m_ops.Write(m_fd, &c, 1, done) == 0 && done == 1 ? 0 : kComFailed;
}

unsigned GFComPosix::ReadBlock(uint8_t* buffer, unsigned count)
{
    CollectErrors();
    int queued = 0;
    // Returns 0 when nothing is queued, the count is 0 or the queue cannot be read; otherwise
    // reads at most the queued bytes.
    if (m_ops.QueuedIn(m_fd, queued) != 0 || queued <= 0 || count == 0)
        return 0;
    unsigned k = std::min(count, static_cast<unsigned>(queued));
    std::size_t done = 0;
    if (m_ops.Read(m_fd, buffer, k, done) != 0)
        CollectErrors();
    return static_cast<unsigned>(done);
}

int GFComPosix::GetChar()
{
    uint8_t byte = 0;
    // A byte 0..255 or the negative kComNothing, so the sign tells data from none.
    return ReadBlock(&byte, 1) == 1 ? byte : kComNothing;
}

int GFComPosix::Flush(int direction, int count)
{
    // Any nonzero direction purges output; direction 0 with count 0 purges input.
    if (direction != 0) {
        (void)m_ops.Purge(m_fd, false, true);
        return 0;
    }
    if (count == 0) {
        (void)m_ops.Purge(m_fd, true, false);
        return 0;
    }
    // Reads up to count bytes one at a time: it returns 0 once input runs dry and kComFailed when
    // all were read. With count 3 and 5 bytes queued, three are read and kComFailed returns.
    for (int i = 0; i < count; ++i)
        if (GetChar() < 0)
            return 0;
    return kComFailed;
}

void GFComPosix::DumpSettings(const ComDumpCallback& callback)
{
    const auto& s = m_settings;
    char line[124];
    std::snprintf(line, sizeof line, "Port type: Linux tty  BaudRate: %-6u  ByteSize: %1d  Parity: %1d",
                  s.baudRate, s.byteSize, s.parity);
    callback(line);
    std::snprintf(line, sizeof line, "StopBits: %1d  fBinary: %1d  fRtsControl: %1d", s.stopBits,
                  s.fBinary, s.fRtsControl);
    callback(line);
    std::snprintf(line, sizeof line,
                  "Parity: %1d  OutCtsFlow: %1d  OutDsrFlow: %1d  DtrControl: %1d  OutX: %1d  InX: %1d",
                  s.fParity, s.fOutxCtsFlow, s.fOutxDsrFlow, s.fDtrControl, s.fOutX, s.fInX);
    callback(line);
    std::snprintf(line, sizeof line, "Null: %1d  XonChar: %02x  XoffChar: %02x", s.fNull, s.xonChar,
                  s.xoffChar);
    callback(line);
    std::snprintf(line, sizeof line, "XonLim: %-5u XoffLim: %-5u EofChr: %02x  EvtChr: %02x",
                  s.xonLim, s.xoffLim, s.eofChar, s.evtChar);
    callback(line);
    ComBufferStatus b;
    GetBufferStatus(b, 7);
    std::snprintf(line, sizeof line,
                  "RX sz/ct: %5d/%-5d  TX sz/ct: %5d/%-5d  BLOCK SENT:%d  BLOCK RECEIVED:%d", b.rxSize,
                  b.rxCount, b.txSize, b.txCount, (b.flags & kBufXoffSent) ? 1 : 0,
                  (b.flags & kBufSendHeld) ? 1 : 0);
    callback(line);
}

int GFComPosix::WaitInput(long timeoutMs)
{
    if (m_fd < 0)
        return kComBadPort;
    const int wake = m_wakeFd.load();
    // Timeouts are clamped to 0..INT_MAX ms, so a negative one becomes 0 and a large long cannot
    // wrap the int.
    int ms = static_cast<int>(std::clamp<long>(timeoutMs, 0, 0x7FFFFFFF));
    bool woken = false;
    if (m_ops.WaitInput(m_fd, wake, ms, woken) != 0) {
        // A port that hung up (a USB adapter pulled) reports at once and for
        // ever: sit out the wait instead of letting the caller spin.
        Record(kComBadPort);
        m_hungUp = true;
        // Returns kComNothing when a stop request ends the sit-out, kComBadPort when it runs its
        // full length.
        return Pause(ms) != 0 ? kComNothing : kComBadPort;
    }
    // A wake ends the wait with kComNothing; input and timeout both give 0.
    return woken ? kComNothing : 0;
}

int GFComPosix::WaitInputOrHangUp(long timeoutMs)
{
    // Once m_hungUp is set this returns kComBadPort without a system call.
    if (m_fd < 0 || m_hungUp.load())
        return kComBadPort;
    const int wake = m_wakeFd.load();
    const int ms = static_cast<int>(std::clamp<long>(timeoutMs, 0, 0x7FFFFFFF));
    bool woken = false;
    if (m_ops.WaitInput(m_fd, wake, ms, woken) != 0) {
        Record(kComBadPort);
        m_hungUp = true;
        return kComBadPort;
    }
    return woken ? kComNothing : 0;
}

int GFComPosix::Pause(long timeoutMs)
{
    int ms = static_cast<int>(std::clamp<long>(timeoutMs, 0, 0x7FFFFFFF));
    return m_ops.Pause(m_wakeFd.load(), ms) ? kComNothing : 0;
}

int GFComPosix::SetEventChar(char c)
{
    platform::ComSettings s = m_settings;
    s.evtChar = static_cast<uint8_t>(c);
    // Returns 1 when the block with the new character was applied and 0 when refused, unlike the
    // 0-on-success codes elsewhere.
    return Apply(s) == 0 ? 1 : 0;
}

int GFComPosix::GetEventMask(uint32_t& mask)
{
    mask = m_eventMask;
    return 0;
}

int GFComPosix::SetEventMask(uint32_t mask)
{
    // The mask is only stored; WaitEvent acts on kEvRxChar alone.
    m_eventMask = mask;
    return 0;
}

int GFComPosix::WaitEvent(uint32_t& events)
{
    events = 0;
    if (!(m_eventMask & kEvRxChar))
        return kComNotSupported;
    // Waits up to INT_MAX ms; a wake or an error ends it with that code.
    if (int r = WaitInput(0x7FFFFFFF); r != 0)
        return r;
    int queued = 0;
    // The queue is checked again after the wait, so a timeout or a failed queue read gives
    // kComNothing.
    if (m_ops.QueuedIn(m_fd, queued) != 0 || queued <= 0)
        return kComNothing;
    events = kEvRxChar;
    return 0;
}
