/*
 * Carries out serial-port operations on a Linux tty descriptor with termios, ioctl, flock and
 * poll, returning 0 or an errno value. ApplySettings builds a termios from a settings block
 * through EncodeComSettings. It sets a standard rate by its B-constant and any other rate through
 * the termios2 helper after the TCSETS call, and ReadSettings decodes the same bits back. Open
 * takes the port exclusively with flock and TIOCEXCL, and Close drops TIOCEXCL before closing.
 * Read, Write and WaitInput rely on the non-blocking descriptor that Open makes.
 */
#include "platform/serial_ops.h"
#include "platform/serial_termios.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/tick.h"

namespace platform {
namespace {

// Maps each numeric rate to its termios constant; a rate absent here, such as 250000, is set as a
// plain number through termios2 instead.
constexpr std::pair<uint32_t, speed_t> kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Linear search; on a miss speed is left untouched, and false sends ApplySettings down the
// termios2 path.
bool StandardRate(uint32_t baud, speed_t& speed)
{
    for (auto [rate, constant] : kRates)
        if (rate == baud) {
            speed = constant;
            return true;
        }
    return false;
}

// Turns a 0/-1 system-call result into 0 or the errno the call left, so it must be called straight
// after the call, before anything else can change errno.
int Errno(int r) { return r == 0 ? 0 : errno; }

} // namespace

// Starts from cfmakeraw, so echo, canonical input and output processing are off, then clears every
// size, parity, stop-bit and flow bit before setting them from s, so nothing of the previous
// settings survives; the rate bits are left to the caller.
void EncodeComSettings(const ComSettings& s, termios& tio)
{
    ::cfmakeraw(&tio);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (s.byteSize) {
    case 4: // no 4-bit words on a UART; the nearest it has
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    // Any other size, 8 included, gives CS8.
    default: tio.c_cflag |= CS8; break;
    }
    switch (s.parity) {
    case kParityOdd: tio.c_cflag |= PARENB | PARODD; break;
    case kParityEven: tio.c_cflag |= PARENB; break;
    // Mark and space use CMSPAR: with PARODD the parity bit is always 1 (mark), without it always
    // 0 (space); ReadSettings decodes the same pairing.
    case kParityMark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case kParitySpace: tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    // With 5-bit words the UART sends 1.5 stop bits for CSTOPB.
    if (s.stopBits != kStopBitsOne)
        tio.c_cflag |= CSTOPB;
    // Either CTS output flow or RTS handshake turns on CRTSCTS, which governs both directions at
    // once.
    if (s.fOutxCtsFlow || s.fRtsControl == kRtsControlHandshake)
        tio.c_cflag |= CRTSCTS;
    // INPCK is cleared and never set here, so fParity has no effect on the encoding, although
    // ReadSettings still reports the bit.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    if (s.fOutX)
        tio.c_iflag |= IXON;
    if (s.fInX)
        tio.c_iflag |= IXOFF;
    tio.c_cc[VSTART] = s.xonChar;
    tio.c_cc[VSTOP] = s.xoffChar;
    // VMIN and VTIME of 0 make read return at once with whatever is queued, matching the
    // non-blocking descriptor.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

int SerialOps::Open(const std::string& device, int& fd)
{
    // O_NONBLOCK keeps open from waiting for carrier and makes later reads and writes
    // non-blocking; O_NOCTTY keeps the port from becoming the controlling terminal.
    fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = 0;
    if (!::isatty(fd))
        err = ENOTTY;
    // flock also keeps out a second opener running as root, whom TIOCEXCL lets pass.
    else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        err = errno == EWOULDBLOCK ? EBUSY : errno;
    else if (::ioctl(fd, TIOCEXCL) != 0)
        err = errno;
    // Any failed check closes the descriptor and sets fd to -1, so the caller never holds a
    // half-opened port.
    if (err != 0) {
        ::close(fd);
        fd = -1;
    }
    return err;
}

int SerialOps::Close(int fd)
{
    // The lock and TIOCEXCL go with the last descriptor of the open file.
    (void)::ioctl(fd, TIOCNXCL);
    return Errno(::close(fd));
}

int SerialOps::ReadSettings(int fd, ComSettings& s)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return errno;
    uint32_t baud = 0;
    // baudRate changes only when termios2 can read the rate; otherwise it keeps the caller's
    // value.
    if (detail::GetBaudTermios2(fd, baud) == 0)
        s.baudRate = baud;
    switch (tio.c_cflag & CSIZE) {
    case CS5: s.byteSize = 5; break;
    case CS6: s.byteSize = 6; break;
    case CS7: s.byteSize = 7; break;
    default: s.byteSize = 8; break;
    }
    if (!(tio.c_cflag & PARENB))
        s.parity = kParityNone;
    else if (tio.c_cflag & CMSPAR)
        s.parity = (tio.c_cflag & PARODD) ? kParityMark : kParitySpace;
    else
        s.parity = (tio.c_cflag & PARODD) ? kParityOdd : kParityEven;
    // CSTOPB reads back as 1.5 stop bits for 5-bit words and as 2 otherwise; for example, byteSize
    // 5 with CSTOPB gives kStopBitsOneHalf.
    s.stopBits = (tio.c_cflag & CSTOPB) ? (s.byteSize == 5 ? kStopBitsOneHalf : kStopBitsTwo)
                                        : kStopBitsOne;
    s.fParity = (tio.c_iflag & INPCK) ? 1 : 0;
    s.fOutX = (tio.c_iflag & IXON) ? 1 : 0;
    s.fInX = (tio.c_iflag & IXOFF) ? 1 : 0;
    // When CRTSCTS is clear, these fields, like every field without a termios bit, keep the values
    // the caller put in s.
    if (tio.c_cflag & CRTSCTS) {
        s.fOutxCtsFlow = 1;
        s.fRtsControl = kRtsControlHandshake;
    }
    s.xonChar = tio.c_cc[VSTART];
    s.xoffChar = tio.c_cc[VSTOP];
    return 0;
}

int SerialOps::ApplySettings(int fd, const ComSettings& s)
{
    // A rate of 0 is rejected before anything is changed, so the port keeps its settings.
    if (s.baudRate == 0)
        return EINVAL;
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return errno;
    EncodeComSettings(s, tio);
    speed_t speed;
    const bool standard = StandardRate(s.baudRate, speed);
    if (standard) {
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
    }
    // The rate without a B-constant follows through termios2.
    // TCSETS itself rather than tcsetattr: glibc's tcsetattr fails when the
    // driver adjusted some bits and kept none of the others (a pty keeps
    // only CS8 without parity), which made the outcome depend on the
    // previous settings. What the driver cannot do it adjusts, as the
    // kernel documents.
    if (::ioctl(fd, TCSETS, &tio) != 0)
        return errno;
    // The non-standard rate is set after TCSETS because the termios2 helper rewrites only the rate
    // bits on top of the settings just applied.
    if (!standard)
        return detail::SetBaudTermios2(fd, s.baudRate);
    return 0;
}

int SerialOps::QueuedIn(int fd, int& count)
{
    count = 0;
    // count is zeroed first, so a failing ioctl leaves 0 rather than stale data.
    return Errno(::ioctl(fd, FIONREAD, &count));
}

int SerialOps::QueuedOut(int fd, int& count)
{
    count = 0;
    return Errno(::ioctl(fd, TIOCOUTQ, &count));
}

int SerialOps::Read(int fd, void* buffer, std::size_t count, std::size_t& done)
{
    done = 0;
    for (;;) {
        // EINTR retries; EAGAIN means nothing is queued (or, for Write, there is no room) and is
        // reported as success with done 0.
        ssize_t r = ::read(fd, buffer, count);
        if (r >= 0) {
            done = static_cast<std::size_t>(r);
            return 0;
        }
        if (errno == EINTR)
            continue;
        return errno == EAGAIN ? 0 : errno;
    }
}

int SerialOps::Write(int fd, const void* bytes, std::size_t count, std::size_t& done)
{
    done = 0;
    for (;;) {
        // Same retry and EAGAIN handling as Read.
        ssize_t r = ::write(fd, bytes, count);
        if (r >= 0) {
            done = static_cast<std::size_t>(r);
            return 0;
        }
        if (errno == EINTR)
            continue;
        return errno == EAGAIN ? 0 : errno;
    }
}

int SerialOps::ModemStatus(int fd, int& bits)
{
    bits = 0;
    int lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) != 0)
        return errno;
    // Only the four input lines are reported, each as its kModem* bit; DTR and RTS, which this
    // side drives, are left out.
    if (lines & TIOCM_CTS)
        bits |= kModemCts;
    if (lines & TIOCM_DSR)
        bits |= kModemDsr;
    if (lines & TIOCM_RNG)
        bits |= kModemRing;
    if (lines & TIOCM_CAR)
        bits |= kModemRlsd;
    return 0;
}

int SerialOps::SetModemLine(int fd, ModemLine line, bool on)
{
    // Any line other than Dtr means RTS; TIOCMBIS raises and TIOCMBIC lowers only that bit and
    // leaves the other modem lines.
    int bit = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
    return Errno(::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit));
}

int SerialOps::ErrorCounts(int fd, LineErrorCounts& counts)
{
    serial_icounter_struct ic{};
    if (::ioctl(fd, TIOCGICOUNT, &ic) != 0)
        return errno;
    counts.frame = static_cast<uint32_t>(ic.frame);
    counts.overrun = static_cast<uint32_t>(ic.overrun);
    counts.parity = static_cast<uint32_t>(ic.parity);
    counts.brk = static_cast<uint32_t>(ic.brk);
    counts.bufOverrun = static_cast<uint32_t>(ic.buf_overrun);
    return 0;
}

int SerialOps::SetBreak(int fd, bool on)
{
    return Errno(::ioctl(fd, on ? TIOCSBRK : TIOCCBRK));
}

int SerialOps::Purge(int fd, bool receive, bool send)
{
    // With neither receive nor send the chain falls through to TCOFLUSH, so the output queue is
    // flushed.
    int which = receive && send ? TCIOFLUSH : receive ? TCIFLUSH : TCOFLUSH;
    return Errno(::tcflush(fd, which));
}

int SerialOps::WaitInput(int fd, int wake, int timeoutMs, bool& woken)
{
    woken = false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    // A negative wake is left out of the poll, so only the port is watched.
    const nfds_t count = wake >= 0 ? 2 : 1;
    const uint32_t start = TickMs();
    int remaining = timeoutMs;
    for (;;) {
        int r = ::poll(fds, count, remaining);
        if (r > 0) {
            // A wake signal takes precedence over port input when both are ready in the same poll.
            if (count == 2 && (fds[1].revents & POLLIN)) {
                woken = true;
                return 0;
            }
            if (fds[0].revents & POLLNVAL)
                return EBADF;
            if (fds[0].revents & (POLLHUP | POLLERR)) {
                // A hung-up tty also shows POLLIN; only queued bytes are input.
                int queued = 0;
                if (::ioctl(fd, FIONREAD, &queued) != 0 || queued <= 0)
                    return EIO;
            }
            return 0;
        }
        // A timeout also returns 0 with woken false, the same result as input; the queue tells the
        // caller which one happened.
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return errno;
        // After EINTR, poll restarts with only the time left; for example, timeoutMs 500 with 120
        // spent polls again for 380.
        uint32_t spent = TickDiff(TickMs(), start);
        if (spent >= static_cast<uint32_t>(timeoutMs))
            return 0;
        remaining = timeoutMs - static_cast<int>(spent);
    }
}

bool SerialOps::Pause(int wake, int timeoutMs)
{
    pollfd p{wake, POLLIN, 0};
    if (wake < 0) {
        ::poll(nullptr, 0, timeoutMs);
        return false;
    }
    return ::poll(&p, 1, timeoutMs) > 0;
}

SerialOps& DefaultSerialOps()
{
    // Function-local static: built on first use with thread-safe initialisation and kept until the
    // process exits.
    static SerialOps ops;
    return ops;
}

} // namespace platform
