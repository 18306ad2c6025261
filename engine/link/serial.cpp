#include "engine/link/serial.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/tick.h"

namespace {

// A time-out measured on the millisecond tick from the moment it is made.
class Deadline {
public:
    explicit Deadline(long timeoutMs)
        : m_start(platform::TickMs()), m_timeout(timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : 0)
    {
    }
    bool Reached() const { return Elapsed() >= m_timeout; }
    long Remaining() const
    {
        uint32_t spent = Elapsed();
        return spent >= m_timeout ? 0 : static_cast<long>(m_timeout - spent);
    }

private:
    uint32_t Elapsed() const { return platform::TickDiff(platform::TickMs(), m_start); }
    uint32_t m_start;
    uint32_t m_timeout;
};

} // namespace

// ---------------------------------------------------------------- PortSettings

PortSettings::PortSettings(GFSerial* port)
{
    if (port)
        Attach(port);
}

PortSettings::~PortSettings() { Restore(); }

int PortSettings::Attach(GFSerial* port)
{
    m_driver = port ? port->Driver() : nullptr;
    Read();
    return Apply();
}

int PortSettings::Read()
{
    if (!m_driver)
        return kComFailed;
    m_driver->GetPortSettings(m_savedBaud, m_savedParity, m_savedDataBits, m_savedStopBits);
    return 0;
}

int PortSettings::Apply()
{
    if (!m_driver)
        return kComFailed;
    if (m_driver->SetPortSettings(static_cast<uint32_t>(m_baud), m_parity, m_dataBits, m_stopBits) != 0)
        return kComFailed;
    return 0;
}

int PortSettings::Set(long baud, char parity, int dataBits, int stopBits)
{
    m_baud = baud;
    m_parity = parity;
    m_dataBits = dataBits;
    m_stopBits = stopBits;
    return Apply();
}

namespace {
// Stores the new value; a refused apply brings the old one back.
template <typename T, typename Apply>
T Change(T& field, T value, Apply apply)
{
    T old = field;
    field = value;
    if (apply() != 0)
        field = old;
    return field;
}
} // namespace

long PortSettings::SetBaud(long baud) { return Change(m_baud, baud, [this] { return Apply(); }); }
char PortSettings::SetParity(char parity) { return Change(m_parity, parity, [this] { return Apply(); }); }
int PortSettings::SetDataBits(int dataBits) { return Change(m_dataBits, dataBits, [this] { return Apply(); }); }
int PortSettings::SetStopBits(int stopBits) { return Change(m_stopBits, stopBits, [this] { return Apply(); }); }

void PortSettings::Restore()
{
    if (!m_driver)
        return;
    m_baud = m_savedBaud;
    m_parity = m_savedParity;
    m_dataBits = m_savedDataBits;
    m_stopBits = m_savedStopBits;
    Apply();
}

void PortSettings::Dump(const ComDumpCallback& callback) const
{
    char line[81];
    std::snprintf(line, sizeof line, "Old Port - Baud: %6ld    Parity: %c    Data: %d    Stop: %d    ",
                  m_savedBaud, m_savedParity, m_savedDataBits, m_savedStopBits);
    callback(line);
    std::snprintf(line, sizeof line, "New Port - Baud: %6ld    Parity: %c    Data: %d    Stop: %d    ",
                  m_baud, m_parity, m_dataBits, m_stopBits);
    callback(line);
}

// ------------------------------------------------------------------ LineStatus

LineStatus::LineStatus(GFSerial* port) : m_driver(port ? port->Driver() : nullptr) { Init(); }

LineStatus::LineStatus(GFComLink* driver) : m_driver(driver) { Init(); }

LineStatus::~LineStatus() { Restore(); }

void LineStatus::Init()
{
    if (!m_driver)
        return;
    Refresh();
    m_driver->GetFlowControl(m_firstIn, m_firstOut);
    m_currentIn = m_firstIn;
    m_currentOut = m_firstOut;
}

int LineStatus::SetFlow(int inCode, int outCode)
{
    m_currentIn = inCode;
    m_currentOut = outCode;
    return m_driver ? m_driver->SetFlowControl(inCode, outCode) : kComFailed;
}

int LineStatus::GetFlow(int& inCode, int& outCode)
{
    int r = m_driver ? m_driver->GetFlowControl(m_currentIn, m_currentOut) : kComFailed;
    inCode = m_currentIn;
    outCode = m_currentOut;
    return r;
}

int LineStatus::Refresh()
{
    if (!m_driver)
        return kComFailed;
    m_driver->GetLineStatus(m_word);
    return 0;
}

int LineStatus::SendBreak(long milliseconds)
{
    SetBreak(1);
    // The break lasts at least until the deadline; a stop request cuts it.
    Deadline deadline(milliseconds);
    do {
        if (m_driver->Pause(deadline.Remaining()) < 0)
            break;
    } while (!deadline.Reached());
    return SetBreak(0);
}

int LineStatus::SetDTR(int on)
{
    SetField(0, m_driver->LineControl(kLineDtr, on));
    return DTR();
}

int LineStatus::SetRTS(int on)
{
    SetField(1, m_driver->LineControl(kLineRts, on));
    return RTS();
}

int LineStatus::SetBreak(int on)
{
    SetField(2, m_driver->LineControl(kLineBreak, on) != 0 ? 1 : 0);
    return Break();
}

void LineStatus::Restore()
{
    if (m_driver)
        SetFlow(m_firstIn, m_firstOut);
}

namespace {

const char* InFlowName(int code)
{
    switch (code) {
    case kFlowXonXoff: return "XONXOFF";
    case kFlowDtr: return "DTR    ";
    case kFlowRts: return "RTS    ";
    default: return "NONE   ";
    }
}

const char* OutFlowName(int code)
{
    switch (code) {
    case kFlowXonXoff: return "XONXOFF";
    case kFlowCts: return "CTS    ";
    case kFlowDsr: return "DSR    ";
    case 14: return "RI     ";
    case kFlowCd: return "DCD    ";
    default: return "NONE   ";
    }
}

} // namespace

void LineStatus::Dump(const ComDumpCallback& callback) const
{
    char line[81];
    std::snprintf(line, sizeof line, "Old Flow IN: %7s  OUT: %7s   New Flow IN: %7s  OUT: %7s   ",
                  InFlowName(m_firstIn), OutFlowName(m_firstOut), InFlowName(m_currentIn),
                  OutFlowName(m_currentOut));
    callback(line);
    LineStatus fresh(*this);
    fresh.m_driver = nullptr; // the copy must not restore anything
    if (m_driver)
        m_driver->GetLineStatus(fresh.m_word);
    auto c = [](int v) { return v ? '1' : '0'; };
    std::snprintf(line, sizeof line, "DTR: %c  RTS: %c  OE: %c  PE: %c  FE: %c  BD: %c  OV: %c  ",
                  c(fresh.DTR()), c(fresh.RTS()), c(fresh.OE()), c(fresh.PE()), c(fresh.FE()),
                  c(fresh.BD()), c(fresh.OV()));
    callback(line);
    std::snprintf(line, sizeof line,
                  "DSR: %c  CTS: %c  RI: %c  CD: %c  DDSR: %c  DCTS: %c  DRI: %c  DCD: %c  ",
                  c(fresh.DSR()), c(fresh.CTS()), c(fresh.RI()), c(fresh.CD()), c(fresh.DDSR()),
                  c(fresh.DCTS()), c(fresh.DRI()), c(fresh.DCD()));
    callback(line);
}

// -------------------------------------------------------------------- GFSerial

GFSerial::GFSerial(GFComLink* driver) : m_driver(driver)
{
    if (m_driver->LastError() != 0)
        return;
    m_settings = std::make_unique<PortSettings>(this);
    m_settings->Set(9600, 'N', 8, 1);
    m_lineStatus = std::make_unique<LineStatus>(this);
    m_driver->SetFlowControl(kFlowNone, kFlowNone);
}

GFSerial::~GFSerial()
{
    m_lineStatus.reset();
    m_settings.reset();
}

int GFSerial::ReadChar(long timeoutMs)
{
    Deadline deadline(timeoutMs);
    for (;;) {
        int c = m_driver->GetChar();
        if (c >= 0)
            return c;
        if (deadline.Reached())
            return kComNothing;
        if (int r = m_driver->WaitInput(deadline.Remaining()); r < 0)
            return r;
    }
}

int GFSerial::WriteChar(char c)
{
    int r = m_driver->PutChar(c);
    if (m_charDelay <= 0)
        return r;
    if (int y = m_driver->Pause(m_charDelay); y < 0)
        return y;
    return r;
}

int GFSerial::Flush(int count) { return m_driver->Flush(0, count); }
int GFSerial::FlushSend() { return m_driver->Flush(1, 0); }

int GFSerial::SetRxBufferSize(unsigned size, unsigned xoffLimit)
{
    return m_driver->SetBufferSizes(size, xoffLimit, 0);
}

int GFSerial::SetTxBufferSize(unsigned size) { return m_driver->SetBufferSizes(0, 0, size); }

int GFSerial::ReadString(char* buffer, unsigned maximum, int terminator, long timeoutMs)
{
    if (!buffer)
        return 0;
    unsigned count = 0;
    Deadline deadline(timeoutMs);
    while (count < maximum) {
        int c = ReadChar(0);
        if (c >= 0) {
            buffer[count++] = static_cast<char>(c);
            if (terminator != -1 && c == terminator)
                break;
            continue;
        }
        if (deadline.Reached())
            break;
        if (int r = m_driver->WaitInput(deadline.Remaining()); r < 0) {
            buffer[count] = '\0';
            return r;
        }
    }
    buffer[count] = '\0';
    return static_cast<int>(count);
}

int GFSerial::ReadBlock(uint8_t* buffer, unsigned count, long timeoutMs)
{
    if (!buffer)
        return 0;
    unsigned got = 0;
    Deadline deadline(timeoutMs);
    for (;;) {
        got += m_driver->ReadBlock(buffer + got, count - got);
        if (got >= count || deadline.Reached())
            break;
        if (int r = m_driver->WaitInput(deadline.Remaining()); r < 0) {
            buffer[got] = 0;
            return r;
        }
    }
    buffer[got] = 0;
    return static_cast<int>(got);
}

int GFSerial::WriteBlock(const uint8_t* bytes, unsigned count)
{
    if (!bytes)
        return 0;
    return static_cast<int>(m_driver->WriteBlock(bytes, count));
}

int GFSerial::WriteString(const char* text, int terminator)
{
    if (!text || terminator < -3 || terminator > 255)
        return 0;
    const int length = static_cast<int>(std::strlen(text));
    int count = m_driver->PutString(text);
    if (count < length)
        return count;
    switch (terminator) {
    case -1: break;
    case -3:
        if (WriteChar('\r') == 0) {
            ++count;
            if (WriteChar('\n') == 0)
                ++count;
        }
        break;
    case -2:
        if (WriteChar('\n') == 0)
            ++count;
        break;
    default:
        if (WriteChar(static_cast<char>(terminator)) == 0)
            ++count;
        break;
    }
    return count;
}

int GFSerial::Printf(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0 || n >= static_cast<int>(sizeof text))
        return kComFailed;
    return WriteString(text, -1);
}

int GFSerial::SendImmediate(char c) { return m_driver->SendImmediate(c); }

int GFSerial::GetRxCount()
{
    ComBufferStatus s;
    m_driver->GetBufferStatus(s, 1);
    return s.rxCount;
}

int GFSerial::GetTxCount()
{
    ComBufferStatus s;
    m_driver->GetBufferStatus(s, 2);
    return s.txCount;
}

void GFSerial::GetBufferStatus(ComBufferStatus& status) { m_driver->GetBufferStatus(status, 7); }

int GFSerial::GetStatus(uint16_t& summary)
{
    int err = m_driver->TakeLastError();
    summary = 0;
    if (err != 0)
        return err;
    if (!m_lineStatus)
        return 0;
    m_lineStatus->Refresh();
    if (m_lineStatus->PE())
        summary |= kSerialParityError;
    if (m_lineStatus->FE())
        summary |= kSerialFramingError;
    if (m_lineStatus->OV())
        summary |= kSerialOverflow;
    if (m_lineStatus->OE())
        summary |= kSerialOverrun;
    if (m_lineStatus->BD())
        summary |= kSerialBreak;
    return 0;
}

int GFSerial::Yield() { return m_driver->Yield(); }

void GFSerial::Dump(const ComDumpCallback& callback)
{
    callback("");
    m_driver->DumpSettings(callback);
    if (m_settings)
        m_settings->Dump(callback);
    if (m_lineStatus)
        m_lineStatus->Dump(callback);
}

GFSerial& GFSerial::operator<<(char c)
{
    WriteChar(c);
    return *this;
}

GFSerial& GFSerial::operator<<(const char* text)
{
    WriteString(text, -2);
    return *this;
}

GFSerial& GFSerial::operator>>(int& value)
{
    value = ReadChar(0);
    return *this;
}
