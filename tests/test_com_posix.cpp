// The serial driver on real pseudo-terminals; modem lines and line errors,
// which a pty cannot show, through replaced descriptor operations.
#include <sys/file.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/link/com_posix.h"
#include "platform/serial_ops.h"
#include "platform/serial_termios.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace {

// Port indexes count from zero, so 4 is the COM5 entry that SetUp writes to the ini.
constexpr int kCom5 = 4;

// Modem lines and error counters set by the test; data stays on the pty.
class FakeLines : public platform::SerialOps {
public:
    // modem is atomic, so the test can change it while the driver reads it without taking the
    // mutex.
    int ModemStatus(int, int& bits) override
    {
        bits = modem;
        return 0;
    }
    int ErrorCounts(int, platform::LineErrorCounts& c) override
    {
        // counts and calls are shared with the test body, which takes the same mutex before
        // reading or changing them.
        std::lock_guard lock(mutex);
        c = counts;
        return 0;
    }
    int SetModemLine(int, platform::ModemLine line, bool on) override
    {
        std::lock_guard lock(mutex);
        // Each request is appended in order, so a test can check which line changes came last.
        calls.emplace_back(line, on);
        return 0;
    }
    std::atomic<int> modem{0};
    std::mutex mutex;
    platform::LineErrorCounts counts;
    std::vector<std::pair<platform::ModemLine, bool>> calls;
};

class ComPosix : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The ini maps COM5 to the pty's slave, so opening index kCom5 opens the pty; a test may
        // rewrite the file to point a port elsewhere.
        app.Write("config/ZELK_IP.ini", "[Serial Ports]\r\nCOM5=" + pty.slavePath() + "\r\n");
    }
    termios Attr() const
    {
        termios t{};
        // Reads the slave's settings directly, independent of what the driver reports about
        // itself.
        tcgetattr(pty.slave(), &t);
        return t;
    }
    uint32_t LineRate() const
    {
        uint32_t baud = 0;
        // Gives the rate as a plain number, which the table compares with rates such as 14400 and
        // 56000.
        platform::detail::GetBaudTermios2(pty.slave(), baud);
        return baud;
    }
    // Waits until the driver sees at least n bytes queued.
    static bool WaitQueued(GFComLink& driver, int n)
    {
        // Five-second cap. WaitInput(100) blocks until data arrives or 100 ms pass, so the loop
        // polls rxCount without spinning.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            ComBufferStatus s;
            driver.GetBufferStatus(s, 1);
            if (s.rxCount >= n)
                return true;
            driver.WaitInput(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    AppFolder app;
    PtyPair pty;
};

TEST_F(ComPosix, OpenSetsUpRawPortAt19200And8N1)
{
    // The 4096 and 2048 reappear in DumpSettings as the RX and TX sizes.
    GFComPosix d(kCom5, 4096, 2048, 0);
    ASSERT_EQ(d.LastError(), 0);
    EXPECT_EQ(d.Device(), pty.slavePath());
    EXPECT_EQ(ComUseCount(kCom5), 1u);
    termios t = Attr();
    EXPECT_EQ(LineRate(), 19200u);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    // The XON and XOFF characters are set to 0x11 and 0x13 even while flow control is off.
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    EXPECT_EQ(d.Settings().xonLim, 1024);
    EXPECT_EQ(d.Settings().xoffLim, 128);
    // A value of -1 only reads the line; DTR and RTS are both raised by the open.
    EXPECT_EQ(d.LineControl(kLineDtr, -1), 1);
    EXPECT_EQ(d.LineControl(kLineRts, -1), 1);
    long baud;
    char parity;
    int data, stop;
    d.GetPortSettings(baud, parity, data, stop);
    EXPECT_EQ(baud, 19200);
    EXPECT_EQ(parity, 'N');
    EXPECT_EQ(data, 8);
    EXPECT_EQ(stop, 1);
}

TEST_F(ComPosix, SecondOpenInProcessGets838AndLeavesFirstHolder)
{
    // Held through a unique_ptr so the first holder can be destroyed mid-test and the count seen
    // to drop.
    auto first = std::make_unique<GFComPosix>(kCom5, 4096, 2048, 0);
    ASSERT_EQ(first->LastError(), 0);
    {
        GFComPosix second(kCom5, 4096, 2048, 0);
        EXPECT_EQ(second.LastError(), kComAlreadyOpen);
        EXPECT_FALSE(second.IsOpen());
    }
    EXPECT_EQ(ComUseCount(kCom5), 1u);
    // The refused second open left the first holder's descriptor working: a byte sent now still
    // reaches it.
    pty.Send({0x42});
    ASSERT_TRUE(WaitQueued(*first, 1));
    EXPECT_EQ(first->GetChar(), 0x42);
    first.reset();
    EXPECT_EQ(ComUseCount(kCom5), 0u);
    GFComPosix again(kCom5, 4096, 2048, 0);
    EXPECT_EQ(again.LastError(), 0);
}

TEST_F(ComPosix, DeviceHeldByAnotherOpenerIsRefused)
{
    // An exclusive non-blocking flock from another descriptor makes the device look held. The
    // driver's open fails while this lock stands and succeeds once the descriptor is closed.
    int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    GFComPosix d(kCom5, 4096, 2048, 0);
    EXPECT_EQ(d.LastError(), kComAlreadyOpen);
    EXPECT_EQ(ComUseCount(kCom5), 0u); // a failed open keeps no count
    ::close(other);
    GFComPosix retry(kCom5, 4096, 2048, 0);
    EXPECT_EQ(retry.LastError(), 0);
}

TEST_F(ComPosix, BadIndexOrMissingDeviceFailsWithoutTouchingTheTable)
{
    // 100 and 81 lie past the table and -5 before it; 80 is still a valid slot, as ComUseClaim(80)
    // shows below.
    for (int index : {100, 81, -5}) {
        GFComPosix d(index, 4096, 2048, 0);
        EXPECT_EQ(d.LastError(), kComBadPort) << index;
    }
    for (int i = 0; i < kComPorts; ++i)
        EXPECT_EQ(ComUseCount(i), 0u);
    // COM7 points at a path that does not exist. A valid index whose open fails gives kComFailed
    // rather than kComBadPort and leaves no count.
    app.Write("config/ZELK_IP.ini", "[Serial Ports]\nCOM7=" + (app / "no-such-tty") + "\n");
    GFComPosix missing(6, 4096, 2048, 0);
    EXPECT_EQ(missing.LastError(), kComFailed);
    EXPECT_EQ(ComUseCount(6), 0u);
}

TEST_F(ComPosix, DeviceNamesFollowTheIniElseTtyS)
{
    EXPECT_EQ(ComDevicePath(kCom5), pty.slavePath());
    // Ports missing from the ini fall back to /dev/ttyS followed by the index: 0 gives ttyS0 and 9
    // gives ttyS9.
    EXPECT_EQ(ComDevicePath(0), "/dev/ttyS0");
    EXPECT_EQ(ComDevicePath(9), "/dev/ttyS9");
}

// One row of the table: the arguments to SetPortSettings, the expected return (which LastError
// must then match), and the cflag bits the encoded settings must have set or clear.
struct SettingsCase {
    uint32_t baud;
    char parity;
    int data;
    int stop;
    int result;
    tcflag_t cflagSet;     // bits that must be set
    tcflag_t cflagClear;   // bits that must be clear
};

class PortSettingsTable : public ComPosix, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(PortSettingsTable, AppliesOrRefusesWithoutChangingThePort)
{
    const auto& c = GetParam();
    GFComPosix d(kCom5, 4096, 2048, 0);
    ASSERT_EQ(d.LastError(), 0);
    // A snapshot taken before the call, so a refused call can be shown to have stored nothing.
    const platform::ComSettings before = d.Settings();
    EXPECT_EQ(d.SetPortSettings(c.baud, c.parity, c.data, c.stop), c.result);
    EXPECT_EQ(d.LastError(), c.result);
    if (c.result != 0) {
        EXPECT_EQ(d.Settings().baudRate, before.baudRate);
        EXPECT_EQ(d.Settings().byteSize, before.byteSize);
        // A refused call leaves the line at the 19200 set by the open.
        EXPECT_EQ(LineRate(), 19200u);
        return;
    }
    EXPECT_EQ(LineRate(), c.baud);
    // A pty drops parity bits from its termios; check the encoding instead.
    termios t{};
    platform::EncodeComSettings(d.Settings(), t);
    EXPECT_EQ(t.c_cflag & c.cflagSet, c.cflagSet);
    EXPECT_EQ(t.c_cflag & c.cflagClear, 0u);
}

// Mark parity ('M') sets PARODD and space parity ('S') clears it; both use CMSPAR with PARENB.
// Rows with a nonzero result check only the refusal, so their flag masks are 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortSettingsTable,
    ::testing::Values(
        SettingsCase{9600, 'E', 7, 1, 0, CS7 | PARENB, PARODD | CSTOPB | CMSPAR},
        SettingsCase{38400, 'O', 8, 2, 0, CS8 | PARENB | PARODD | CSTOPB, CMSPAR},
        SettingsCase{4800, 'M', 8, 1, 0, PARENB | CMSPAR | PARODD, CSTOPB},
        SettingsCase{4800, 'S', 8, 1, 0, PARENB | CMSPAR, PARODD},
        // 5-bit words always get 1.5 stop bits (CSTOPB on a UART).
        SettingsCase{1200, 'N', 5, 1, 0, CSTOPB, PARENB},
        // Rates without a B-constant, and rates past 16 bits, reach the line whole.
        SettingsCase{14400, 'N', 8, 1, 0, 0, 0}, SettingsCase{56000, 'N', 8, 1, 0, 0, 0},
        SettingsCase{115200, 'N', 8, 1, 0, 0, 0},
        SettingsCase{9600, 'X', 8, 1, kComBadParity, 0, 0},
        SettingsCase{9600, 'N', 3, 1, kComBadDataBits, 0, 0},
        SettingsCase{9600, 'N', 9, 1, kComBadDataBits, 0, 0},
        SettingsCase{9600, 'N', 8, 0, kComBadStopBits, 0, 0},
        SettingsCase{9600, 'N', 8, 3, kComBadStopBits, 0, 0},
        SettingsCase{0, 'N', 8, 1, kComBadBaud, 0, 0}));

// Two stop bits requested with five data bits are accepted and stored as kStopBitsOneHalf.
TEST_F(ComPosix, FiveDataBitsReportOneAndAHalfStopBits)
{
    GFComPosix d(kCom5, 4096, 2048, 0);
    ASSERT_EQ(d.SetPortSettings(1200, 'N', 5, 2), 0);
    EXPECT_EQ(d.Settings().stopBits, platform::kStopBitsOneHalf);
}

struct FlowCase {
    // The in and out codes for SetFlowControl, its return and LastError afterwards. The last two
    // can differ: in-code 2 returns kComFailed but records kComBadInFlow.
    int in, out, result, lastError;
};

class FlowTable : public ComPosix, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(FlowTable, RefusedCodes)
{
    const auto& c = GetParam();
    GFComPosix d(kCom5, 4096, 2048, 0);
    EXPECT_EQ(d.SetFlowControl(c.in, c.out), c.result);
    EXPECT_EQ(d.LastError(), c.lastError);
    int in = -1, out = -1;
    d.GetFlowControl(in, out);
    EXPECT_EQ(in, 0); // a refused change stores nothing
    EXPECT_EQ(out, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlowTable,
                         ::testing::Values(FlowCase{13, 0, kComNotSupported, kComNotSupported},
                                           FlowCase{0, 15, kComNotSupported, kComNotSupported},
                                           FlowCase{2, 0, kComFailed, kComBadInFlow},
                                           FlowCase{0, 14, kComBadOutFlow, kComBadOutFlow}));

TEST_F(ComPosix, FlowControlReachesTermiosAndLeavingRtsCtsKeepsRtsRaised)
{
    FakeLines ops;
    // The last argument sends modem-line and error-counter calls to ops, while reads and writes
    // still go to the pty.
    GFComPosix d(kCom5, 4096, 2048, 0, {}, &ops);
    ASSERT_EQ(d.LastError(), 0);
    ASSERT_EQ(d.SetFlowControl(kFlowRts, kFlowCts), 0);
    EXPECT_TRUE(Attr().c_cflag & CRTSCTS);
    // RTS/CTS sets CRTSCTS on the pty itself and records RTS as handshake-controlled.
    EXPECT_EQ(d.Settings().fRtsControl, platform::kRtsControlHandshake);
    ASSERT_EQ(d.SetFlowControl(kFlowXonXoff, kFlowXonXoff), 0);
    termios t = Attr();
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE(t.c_iflag & IXON);
    EXPECT_TRUE(t.c_iflag & IXOFF);
    // Leaving the handshake puts RTS under plain enable and raises it through SetModemLine, which
    // is the last call recorded below.
    EXPECT_EQ(d.Settings().fRtsControl, platform::kRtsControlEnable);
    {
        std::lock_guard lock(ops.mutex);
        ASSERT_FALSE(ops.calls.empty());
        EXPECT_EQ(ops.calls.back(), std::make_pair(platform::ModemLine::Rts, true));
    }
    ASSERT_EQ(d.SetFlowControl(kFlowNone, kFlowNone), 0);
    EXPECT_FALSE(Attr().c_iflag & (IXON | IXOFF));
    int in, out;
    d.GetFlowControl(in, out);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(out, 0);
}

TEST_F(ComPosix, LineCodesAndPackedStatusFromModemLinesAndErrorCounters)
{
    FakeLines ops;
    GFComPosix d(kCom5, 4096, 2048, 0, {}, &ops);
    ASSERT_EQ(d.LastError(), 0);
    // CTS and RI are raised; DSR and CD are low.
    ops.modem = platform::kModemCts | platform::kModemRing;
    EXPECT_EQ(d.LineControl(kLineCts, -1), 1);
    EXPECT_EQ(d.LineControl(kLineDsr, -1), 0);
    EXPECT_EQ(d.LineControl(kLineRi, -1), 1);
    EXPECT_EQ(d.LineControl(kLineCd, -1), 0);
    // The change-indicator codes read 0 here.
    for (int line : {kLineDcts, kLineDdsr, kLineDri, kLineDcd})
        EXPECT_EQ(d.LineControl(line, -1), 0) << line;
    // Code 5 returns 2, a value none of the readable lines gives.
    EXPECT_EQ(d.LineControl(5, -1), 2);
    EXPECT_EQ(d.LineControl(kLineBreak, -1), 0);
    // A value of 0 instead of -1 sets the line: DTR is dropped and its stored control becomes
    // kDtrControlDisable.
    EXPECT_EQ(d.LineControl(kLineDtr, 0), 0);
    EXPECT_EQ(d.Settings().fDtrControl, platform::kDtrControlDisable);

    {
        std::lock_guard lock(ops.mutex);
        // Parity grows by 1 and buffer overrun by 2, while framing stays unchanged; GetLineStatus
        // flags only the counters that grew since its previous call.
        ops.counts.parity += 1;
        ops.counts.bufOverrun += 2;
    }
    uint32_t word = 0;
    // Each flag takes two bits. For example, (word >> 8) & 3 is 1 because CTS is raised, and bits
    // 28-29 carry OV from the buffer-overrun counter.
    d.GetLineStatus(word);
    // byte 0: DTR RTS break DSR; byte 1: CTS RI CD DCD; byte 3: PE FE OV OE
    EXPECT_EQ(word & 3u, 0u);          // DTR dropped above
    EXPECT_EQ((word >> 2) & 3u, 1u);   // RTS
    EXPECT_EQ((word >> 8) & 3u, 1u);   // CTS
    EXPECT_EQ((word >> 10) & 3u, 1u);  // RI
    EXPECT_EQ((word >> 24) & 3u, 1u);  // PE
    EXPECT_EQ((word >> 26) & 3u, 0u);  // FE
    EXPECT_EQ((word >> 28) & 3u, 1u);  // OV
    // Each line error is reported once.
    d.GetLineStatus(word);
    EXPECT_EQ((word >> 24) & 3u, 0u);
    EXPECT_EQ((word >> 28) & 3u, 0u);
}

TEST_F(ComPosix, ReadsOnlyWhatIsQueuedAndFlushCountsWhatItDiscards)
{
    GFComPosix d(kCom5, 4096, 2048, 0);
    ASSERT_EQ(d.LastError(), 0);
    uint8_t buf[16];
    // With nothing queued, ReadBlock returns 0 and GetChar returns kComNothing without blocking.
    EXPECT_EQ(d.ReadBlock(buf, sizeof buf), 0u);
    EXPECT_EQ(d.GetChar(), kComNothing);

    pty.Send({1, 2, 3});
    ASSERT_TRUE(WaitQueued(d, 3));
    // Flush(0, 5) discards up to 5 queued bytes. With 3 queued, all go and it returns 0. With 7
    // queued, it discards 5 and returns kComFailed, leaving bytes 6 and 7 to read.
    EXPECT_EQ(d.Flush(0, 5), 0);
    EXPECT_EQ(d.GetChar(), kComNothing);

    pty.Send({1, 2, 3, 4, 5, 6, 7});
    ASSERT_TRUE(WaitQueued(d, 7));
    EXPECT_EQ(d.Flush(0, 5), kComFailed);
    EXPECT_EQ(d.ReadBlock(buf, sizeof buf), 2u);
    EXPECT_EQ(buf[0], 6);
    EXPECT_EQ(buf[1], 7);
}

TEST_F(ComPosix, WriteIntoAFullPtyHandsOverWhatFitsAndRecords805)
{
    GFComPosix d(kCom5, 4096, 2048, 0);
    ASSERT_EQ(d.LastError(), 0);
    // Blocks of 2048 bytes, the TX size given on open.
    std::vector<uint8_t> block(2048, 0x55);
    unsigned total = 0, last = 0;
    // Nobody reads the master: the pty fills up.
    for (int i = 0; i < 4096; ++i) {
        last = d.WriteBlock(block.data(), static_cast<unsigned>(block.size()));
        total += last;
        if (last < block.size())
            break;
    }
    ASSERT_LT(last, block.size());
    EXPECT_GT(total, 0u);
    EXPECT_EQ(d.LastError(), kComTxFull);
    // Every byte that WriteBlock counted as handed over can be read from the master, so a short
    // write reports exactly what went out.
    EXPECT_EQ(pty.Receive(total, 5000).size(), total);
}

TEST_F(ComPosix, CloseRecords829NeverAndDropsLines)
{
    FakeLines ops;
    auto d = std::make_unique<GFComPosix>(kCom5, 4096, 2048, 0, std::string{}, &ops);
    ASSERT_EQ(d->LastError(), 0);
    // Close drops DTR and then RTS through the line operations; these are the last two calls
    // recorded.
    EXPECT_EQ(d->Close(), 0);
    EXPECT_FALSE(d->IsOpen());
    {
        std::lock_guard lock(ops.mutex);
        ASSERT_GE(ops.calls.size(), 2u);
        EXPECT_EQ(ops.calls[ops.calls.size() - 2], std::make_pair(platform::ModemLine::Dtr, false));
        EXPECT_EQ(ops.calls.back(), std::make_pair(platform::ModemLine::Rts, false));
    }
    EXPECT_EQ(ComUseCount(kCom5), 1u); // the holder gives its count back when deleted
    d.reset();
    EXPECT_EQ(ComUseCount(kCom5), 0u);
}

TEST_F(ComPosix, WaitInputEndsOnDataOrWakeAndSitsOutAHangUp)
{
    GFComPosix d(kCom5, 4096, 2048, 0);
    ASSERT_EQ(d.LastError(), 0);
    // The sender waits 100 ms so that WaitInput is already blocking when the byte arrives. The 5 s
    // bound shows it returned on the data, well before its 10 s timeout.
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty.Send({0x7E});
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(d.WaitInput(10000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    sender.join();

    // Empties the queue so the next wait cannot end on the earlier byte.
    d.Flush(0, 0);
    pty.CloseMaster();
    t0 = std::chrono::steady_clock::now();
    // After the master closes, WaitInput does not return at once on the hang-up. It sits out its
    // 300 ms (checked with 50 ms slack) and then reports kComBadPort.
    EXPECT_EQ(d.WaitInput(300), kComBadPort);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
}

TEST_F(ComPosix, DumpSettingsGivesSixLines)
{
    GFComPosix d(kCom5, 4096, 2048, 0);
    std::vector<std::string> lines;
    // DumpSettings hands each line to the callback; the test collects them to compare text.
    d.DumpSettings([&](const char* l) { lines.emplace_back(l); });
    ASSERT_EQ(lines.size(), 6u);
    // XonChar 11 and XoffChar 13 are the 0x11 and 0x13 set on open, printed in hex.
    EXPECT_EQ(lines[3], "Null: 0  XonChar: 11  XoffChar: 13");
    EXPECT_EQ(lines[4], "XonLim: 1024  XoffLim: 128   EofChr: 00  EvtChr: 00");
    EXPECT_EQ(lines[5], "RX sz/ct:  4096/0      TX sz/ct:  2048/0      BLOCK SENT:0  BLOCK RECEIVED:0");
}

TEST(ComUseTable, BoundsChecked)
{
    // Indexes outside 0 to 80 are refused by add and release, and their count reads 0.
    EXPECT_FALSE(ComUseAdd(81));
    EXPECT_FALSE(ComUseRelease(-1));
    EXPECT_EQ(ComUseCount(500), 0u);
    ASSERT_TRUE(ComUseClaim(80));
    // A claim fails on a slot that is already claimed.
    EXPECT_FALSE(ComUseClaim(80));
    EXPECT_TRUE(ComUseRelease(80));
    EXPECT_TRUE(ComUseRelease(80)); // never below 0
    EXPECT_EQ(ComUseCount(80), 0u);
}

TEST(ComLinkBase, UnimplementedOperationReportsAndExits)
{
    // A link that derives from GFComLink without overriding anything, so GetChar reaches the base
    // version.
    struct Bare : GFComLink {
        Bare() : GFComLink(0) {}
    };
    // EXPECT_EXIT runs the block in a child process. The base version must print the message on
    // stderr and exit with code 1; the pattern accepts any number after "comlink,".
    EXPECT_EXIT(
        {
            Bare b;
            b.GetChar();
        },
        ::testing::ExitedWithCode(1), "Pure Virtual function called @comlink,[0-9]+\nUnable to continue execution");
}

} // namespace
