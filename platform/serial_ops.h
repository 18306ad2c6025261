#pragma once
// Descriptor operations of a serial port: the only place that sees termios,
// ioctl, flock and poll for serial lines. The driver reaches them through a
// SerialOps object, so a test can replace what a pseudo-terminal cannot show
// (modem lines, line-error counters). Calls return 0 or the errno of the
// failing call. The default object has no state: any threads at once.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The port's settings block, laid out after the fields the driver works
// with (numbering as the Windows device-control block it stands for).
struct ComSettings {
    uint32_t baudRate = 0;
    uint8_t byteSize = 8;       // 5..8 on the line (4 is stored, applied as 5)
    uint8_t parity = 0;         // kParity*
    uint8_t stopBits = 0;       // kStopBits*
    uint8_t fBinary = 1;
    uint8_t fParity = 0;
    uint8_t fOutxCtsFlow = 0;   // CTS holds our sending
    uint8_t fOutxDsrFlow = 0;   // stored only: termios has no DSR flow control
    uint8_t fDtrControl = 1;    // kDtrControl*; handshake is stored only
    uint8_t fRtsControl = 0;    // kRtsControl*
    uint8_t fOutX = 0;          // XON/XOFF holds our sending (IXON)
    uint8_t fInX = 0;           // we send XON/XOFF (IXOFF)
    uint8_t fNull = 0;
    uint8_t xonChar = 0x11;
    uint8_t xoffChar = 0x13;
    uint8_t eofChar = 0;
    uint8_t evtChar = 0;
    uint16_t xonLim = 0;        // stored only: the kernel picks its own limits
    uint16_t xoffLim = 0;
};

constexpr uint8_t kParityNone = 0, kParityOdd = 1, kParityEven = 2, kParityMark = 3,
                  kParitySpace = 4;
constexpr uint8_t kStopBitsOne = 0, kStopBitsOneHalf = 1, kStopBitsTwo = 2;
constexpr uint8_t kDtrControlDisable = 0, kDtrControlEnable = 1, kDtrControlHandshake = 2;
constexpr uint8_t kRtsControlDisable = 0, kRtsControlEnable = 1, kRtsControlHandshake = 2;

// Modem status bits (the Windows values, which the line-status word keeps).
constexpr int kModemCts = 0x10, kModemDsr = 0x20, kModemRing = 0x40, kModemRlsd = 0x80;

enum class ModemLine { Dtr, Rts };

// Cumulative line-error counters of the port since it was opened.
struct LineErrorCounts {
    uint32_t frame = 0;
    uint32_t overrun = 0;     // UART overrun
    uint32_t parity = 0;
    uint32_t brk = 0;
    uint32_t bufOverrun = 0;  // receive buffer overflow
};

class SerialOps {
public:
    virtual ~SerialOps() = default;

    // Opens the device read/write, non-blocking, without becoming its
    // controlling terminal, and holds it exclusively (TIOCEXCL and flock).
    // A device held by someone else gives EBUSY.
    virtual int Open(const std::string& device, int& fd);
    virtual int Close(int fd);

    // The port's current settings (raw mode fields the driver does not
    // keep are not reported).
    virtual int ReadSettings(int fd, ComSettings& settings);
    // Raw mode, receiver on, modem control lines ignored for opening; then
    // the block: rate (rates without a B-constant through termios2), size,
    // parity incl. mark/space, stop bits, RTS/CTS, XON/XOFF and their
    // characters. A rate of 0 gives EINVAL.
    virtual int ApplySettings(int fd, const ComSettings& settings);

    virtual int QueuedIn(int fd, int& count);
    virtual int QueuedOut(int fd, int& count);
    // Non-blocking: done is what moved; nothing to read / no room is 0, done 0.
    virtual int Read(int fd, void* buffer, std::size_t count, std::size_t& done);
    virtual int Write(int fd, const void* bytes, std::size_t count, std::size_t& done);

    virtual int ModemStatus(int fd, int& bits);  // kModem* bits
    virtual int SetModemLine(int fd, ModemLine line, bool on);
    virtual int ErrorCounts(int fd, LineErrorCounts& counts);
    virtual int SetBreak(int fd, bool on);
    virtual int Purge(int fd, bool receive, bool send);

    // Blocks until the descriptor has input, wake is signalled (woken set)
    // or timeoutMs passes: 0. A descriptor that hung up or is in error
    // without input gives EIO (EBADF when not open).
    virtual int WaitInput(int fd, int wake, int timeoutMs, bool& woken);
    // Sleeps timeoutMs unless wake is signalled first; true when woken.
    virtual bool Pause(int wake, int timeoutMs);
};

// The real system calls; lives for the whole process.
SerialOps& DefaultSerialOps();

namespace detail {
// termios2 access (kept in its own file: <asm/termbits.h> and <termios.h>
// cannot meet in one translation unit).
int SetBaudTermios2(int fd, uint32_t baud);
int GetBaudTermios2(int fd, uint32_t& baud);
} // namespace detail

} // namespace platform
