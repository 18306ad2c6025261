#pragma once
// The serial driver for Linux ttys: the port operations of GFComLink done with
// termios and ioctl through a platform::SerialOps object, on a port opened
// exclusively in raw non-blocking mode. Settings termios cannot express (DTR
// handshake, DSR output flow, XON/XOFF limits, the event character) are kept
// and shown by DumpSettings but do not reach the line.
// Concurrency: as GFComLink; SetWakeFd from any thread.
#include <atomic>
#include <mutex>
#include <string>

#include "engine/link/com_link.h"
#include "platform/serial_ops.h"

constexpr int kNoPortIndex = -1;

// Event mask bit that WaitEvent can report (input arrived).
constexpr uint32_t kEvRxChar = 0x0001;

// The device of COM<index+1> by the rule above.
std::string ComDevicePath(int index);

class GFComPosix : public GFComLink {
public:
    // Opens and sets up the port (see Open) unless noOpen is nonzero. The
    // outcome is the last error: 0 when the port is open, DTR and RTS raised.
    GFComPosix(int portIndex, uint16_t rxSize, uint16_t txSize, int noOpen,
               std::string device = {}, platform::SerialOps* ops = nullptr);
    ~GFComPosix() override;

    int Yield() override;
    int Refresh() override;
    int Open(int portIndex) override;
    int CreatePort() override;
    int Close() override;
    void GetBufferStatus(ComBufferStatus& status, int selector) override;
    int SetBufferSizes(unsigned rxSize, unsigned xoffLimit, unsigned txSize) override;
    int SetFlowControl(int inCode, int outCode) override;
    int GetFlowControl(int& inCode, int& outCode) override;
    int SetBreak(int state) override;
    int LineControl(int line, int value) override;
    int SetPortSettings(uint32_t baud, char parity, int dataBits, int stopBits) override;
    void GetPortSettings(long& baud, char& parity, int& dataBits, int& stopBits) override;
    void GetLineStatus(uint32_t& word) override;
    int PutChar(char c) override;
    int PutString(const char* text) override;
    unsigned WriteBlock(const uint8_t* bytes, unsigned count) override;
    int SendImmediate(char c) override;
    int GetChar() override;
    unsigned ReadBlock(uint8_t* buffer, unsigned count) override;
    int Flush(int direction, int count) override;
    void DumpSettings(const ComDumpCallback& callback) override;
    int WaitInput(long timeoutMs) override;
    // As WaitInput, but a port that has hung up returns kComBadPort at once,
    // for an owner that then closes it (see IsHungUp).
    int WaitInputOrHangUp(long timeoutMs);
    // The line hung up (a USB adapter pulled, the far end of a pty closed):
    // the port stays useless until it is opened again.
    bool IsHungUp() const { return m_hungUp.load(); }
    int Pause(long timeoutMs) override;

    int SetEventChar(char c);
    int GetEventMask(uint32_t& mask);
    int SetEventMask(uint32_t mask);
    // Blocks until an event of the mask happens (input, for kEvRxChar) or a
    // stop request: 0 with the bits, or a negative code.
    int WaitEvent(uint32_t& events);
    // 1 for mask 1 the DTR state, 2 the RTS state; otherwise 1 when the
    // modem status (read afresh) has a bit of the mask.
    int GetModemLine(int mask);
    // errno of a failed system call to the library's code.
    static int MapLastError(int err);

    // A descriptor whose readability ends every wait at once (-1: none).
    void SetWakeFd(int fd) { m_wakeFd = fd; }
    const std::string& Device() const { return m_device; }
    const platform::ComSettings& Settings() const { return m_settings; }
    bool IsOpen() const { return m_fd >= 0; }

private:
    int Apply(const platform::ComSettings& settings);
    void CollectErrors();
    void ReleasePort();

    platform::SerialOps& m_ops;
    std::string m_device;
    bool m_ownSlot = false;         // holds a use-counter slot
    int m_fd = -1;
    platform::ComSettings m_settings;
    int m_inFlow = 0;
    int m_outFlow = 0;
    int m_rts = 0;
    int m_dtr = 0;
    int16_t m_break = 0;
    std::mutex m_errMutex;          // guards the error fields below
    uint32_t m_accErrors = 0;
    platform::LineErrorCounts m_lastCounts;
    bool m_countsKnown = false;
    std::atomic<bool> m_noCounts{false};  // the device has no error counters
    std::atomic<int> m_modemStatus{0};
    uint32_t m_eventMask = 0;
    unsigned m_txSize = 0;
    unsigned m_rxSize = 0;
    std::atomic<int> m_wakeFd{-1};
    std::atomic<bool> m_hungUp{false};
};
