#pragma once
// The serial port library's lowest layer: the port operations every driver
// offers, the result, line and flow codes, and the use counter per port.
// Concurrency: the use counter from any thread; a driver from one thread at a
// time, except one writer (PutChar, WriteBlock) beside one reader.
#include <atomic>
#include <cstdint>
#include <functional>

// Result codes.
constexpr int kComOk = 0;
constexpr int kComFailed = -801;         // a system call failed, a settings apply failed, ...
constexpr int kComNothing = -802;        // nothing arrived
constexpr int kComNotSupported = -803;
constexpr int kComTxFull = -805;         // a write handed over fewer bytes than asked
constexpr int kComBreakFailed = -827;
constexpr int kComBadPort = -828;        // bad port, port not open, hardware error
constexpr int kComCloseFailed = -829;
constexpr int kComBadInFlow = -830;
constexpr int kComBadOutFlow = -832;     // also: invalid default parameters
constexpr int kComNoMemory = -836;
constexpr int kComAlreadyOpen = -838;
constexpr int kComBadBaud = -839;
constexpr int kComBadParity = -840;
constexpr int kComBadStopBits = -841;
constexpr int kComBadDataBits = -842;

// Line codes (LineControl, the packed line-status word, flow codes).
constexpr int kLineDtr = 3, kLineRts = 4, kLineBreak = 7;
constexpr int kLineCts = 12, kLineDsr = 13, kLineRi = 14, kLineCd = 15;
constexpr int kLineDcts = 17, kLineDdsr = 18, kLineDri = 19, kLineDcd = 20;
constexpr int kLineOe = 25, kLinePe = 26, kLineFe = 27, kLineBd = 28, kLineOv = 31;

// Flow codes: input 0 none, 1 XON/XOFF, 3 DTR, 4 RTS; output 0 none,
// 1 XON/XOFF, 12 CTS, 13 DSR.
constexpr int kFlowNone = 0, kFlowXonXoff = 1, kFlowDtr = 3, kFlowRts = 4;
constexpr int kFlowCts = 12, kFlowDsr = 13, kFlowCd = 15;

// Accumulated line-error bits (the Windows CE_ values).
constexpr uint32_t kCeRxOver = 0x0001, kCeOverrun = 0x0002, kCeRxParity = 0x0004,
                   kCeFrame = 0x0008, kCeBreak = 0x0010;

// Buffer status record (GetBufferStatus).
struct ComBufferStatus {
    int32_t rxValid = 0;      // 1
    int32_t rxCount = 0;      // bytes queued for reading
    int32_t rxSize = 0;
    int32_t txValid = 0;      // 1
    int32_t txCount = 0;      // bytes queued for sending
    int32_t txSize = 0;
    uint16_t flags = 0;       // kBufSendHeld | kBufXoffSent
};
constexpr uint16_t kBufXoffSent = 1, kBufSendHeld = 2;

// Use counter: one per port index 0..80 (COM1..COM81).
constexpr int kComPorts = 81;
// The counter of a port; 0 for an index outside the table.
unsigned ComUseCount(int index);
// Adds one; false for an index outside the table.
bool ComUseAdd(int index);
// Takes one (never below 0); false for an index outside the table.
bool ComUseRelease(int index);
// Adds one only when the counter is 0 (the check and the add in one step).
bool ComUseClaim(int index);

// Writes the two lines and ends the process with exit code 1: an operation
// that a driver must provide was called on the base.
[[noreturn]] void ReportPureVirtualCall(const char* source, int line);

using ComDumpCallback = std::function<void(const char* line)>;

class GFComLink {
public:
    virtual ~GFComLink() = default;
    GFComLink(const GFComLink&) = delete;
    GFComLink& operator=(const GFComLink&) = delete;

    virtual int Yield();
    virtual int Refresh();
    virtual int Open(int portIndex);
    virtual int CreatePort();
    virtual int Close();
    virtual void GetBufferStatus(ComBufferStatus& status, int selector);
    virtual int SetBufferSizes(unsigned rxSize, unsigned xoffLimit, unsigned txSize);
    virtual int SetFlowControl(int inCode, int outCode);
    virtual int GetFlowControl(int& inCode, int& outCode);
    virtual int SetBreak(int state);
    virtual int LineControl(int line, int value);
    // The rate is carried in 32 bits: 57,600 and 115,200 must not wrap.
    virtual int SetPortSettings(uint32_t baud, char parity, int dataBits, int stopBits);
    virtual void GetPortSettings(long& baud, char& parity, int& dataBits, int& stopBits);
    virtual void GetLineStatus(uint32_t& word);
    virtual int PutChar(char c);
    virtual int PutString(const char* text);
    virtual unsigned WriteBlock(const uint8_t* bytes, unsigned count);
    virtual int SendImmediate(char c);
    virtual int GetChar();
    virtual unsigned ReadBlock(uint8_t* buffer, unsigned count);
    virtual int Flush(int direction, int count);
    virtual void DumpSettings(const ComDumpCallback& callback);
    virtual int Reserved1() { return kComNotSupported; }
    virtual int Reserved2() { return kComNotSupported; }

    // Waiting without polling: block until input is queued or timeoutMs
    // passes (0), or a stop request ends the wait (a negative code, which
    // ends the caller's wait as a Yield error would).
    virtual int WaitInput(long timeoutMs);
    // A pause of timeoutMs; a negative code when a stop request ends it.
    virtual int Pause(long timeoutMs);

    int PortIndex() const { return m_portIndex; }
    int LastError() const { return m_lastError.load(); }
    // Reads and clears the last error.
    int TakeLastError() { return m_lastError.exchange(0); }

protected:
    explicit GFComLink(int portIndex) : m_portIndex(portIndex) {}
    int Record(int code)
    {
        m_lastError = code;
        return code;
    }

    int m_portIndex;
    std::atomic<int> m_lastError{0};
};
