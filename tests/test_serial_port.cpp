// The serial port object, its settings and line-status objects over the
// driver on a pseudo-terminal.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/link/com_posix.h"
#include "engine/link/serial.h"
#include "platform/serial_ops.h"
#include "platform/wake_fd.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
// Index of COM5, counting from zero, handed to the driver; SetUp maps COM5 to the
// pseudo-terminal's slave.
constexpr int kCom5 = 4;

// SerialOps override whose ErrorCounts fills only the parity count, taken from a counter the test
// raises, and returns 0.
class ErrorCounters : public platform::SerialOps {
public:
    int ErrorCounts(int, platform::LineErrorCounts& c) override
    {
        c.parity = parity.load();
        return 0;
    }
    std::atomic<uint32_t> parity{0};
};

class SerialPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mapping must be on disk before the driver is built. LastError is checked right after
        // construction, and the port object is made only over a driver without error.
        app.Write("config/ZELK_IP.ini", "[Serial Ports]\nCOM5=" + pty.slavePath() + "\n");
        driver = std::make_unique<GFComPosix>(kCom5, 4096, 2048, 0, std::string{}, &ops);
        ASSERT_EQ(driver->LastError(), 0);
        port = std::make_unique<GFSerial>(driver.get());
    }
    uint32_t LineRate() const
    {
        uint32_t baud = 0;
        // Reads the slave's rate with the termios2 query; baud stays 0 if the query leaves it
        // untouched.
        platform::detail::GetBaudTermios2(pty.slave(), baud);
        return baud;
    }
    std::string Received(std::size_t n) const
    {
        auto bytes = pty.Receive(n, 5000);
        return std::string(bytes.begin(), bytes.end());
    }

    AppFolder app;
    PtyPair pty;
    ErrorCounters ops;
    std::unique_ptr<GFComPosix> driver;
    std::unique_ptr<GFSerial> port;
};

TEST_F(SerialPort, RunsAt9600AndPutsThePortBackWhenDeleted)
{
    EXPECT_EQ(LineRate(), 9600u);
    ASSERT_NE(port->GetPortSettings(), nullptr);
    EXPECT_EQ(port->GetPortSettings()->Baud(), 9600);
    int in = -1, out = -1;
    driver->GetFlowControl(in, out);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(out, 0);
    // Deleting the port object puts back the 19200 the line had when it was opened, while the
    // driver below it stays open.
    port.reset();
    EXPECT_EQ(LineRate(), 19200u); // the settings saved when the port was opened
    EXPECT_TRUE(driver->IsOpen());
}

TEST_F(SerialPort, ReadCharReturnsQueuedBytesOrTimesOut)
{
    auto t0 = Clock::now();
    // A zero wait returns kComNothing at once, well under 100 ms.
    EXPECT_EQ(port->ReadChar(0), kComNothing);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(100));

    // 0x00 and 0xFF come back as byte values, distinct from kComNothing.
    pty.Send({0x00, 0xFF});
    EXPECT_EQ(port->ReadChar(5000), 0x00);
    EXPECT_EQ(port->ReadChar(5000), 0xFF);

    t0 = Clock::now();
    EXPECT_EQ(port->ReadChar(500), kComNothing);
    // The empty 500 wait must last its full time, less a 5 ms margin.
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(495));
}

TEST_F(SerialPort, ReadCharWaitsForALateByte)
{
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        pty.Send({0x41});
    });
    EXPECT_EQ(port->ReadChar(10000), 0x41);
    late.join();
}

TEST_F(SerialPort, WakeDescriptorCutsAWaitShort)
{
    platform::WakeFd wake;
    // With the wake descriptor set, its Signal at 100 ms ends the 20000 wait early with
    // kComNothing. The 10-second bound only has to tell an early end from a full wait.
    driver->SetWakeFd(wake.fd());
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        wake.Signal();
    });
    auto t0 = Clock::now();
    EXPECT_EQ(port->ReadChar(20000), kComNothing);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
    stopper.join();
}

TEST_F(SerialPort, ReadStringStopsAtTerminatorMaximumOrTimeOut)
{
    pty.Send({'a', 'b', '\n', 'c', 'd', 'e', 'f'});
    char buf[8];
    // The first call stops after the terminator and keeps it, giving 3 bytes. With terminator -1
    // the second call stops at its maximum of 3. The third finds only 'f' and returns 1 when its
    // 300 wait ends. Each result is NUL-terminated, which buf's 8 bytes hold for a maximum of 7.
    EXPECT_EQ(port->ReadString(buf, 7, '\n', 5000), 3);
    EXPECT_STREQ(buf, "ab\n");
    EXPECT_EQ(port->ReadString(buf, 3, -1, 5000), 3);
    EXPECT_STREQ(buf, "cde");
    EXPECT_EQ(port->ReadString(buf, 7, -1, 300), 1);
    EXPECT_STREQ(buf, "f");
}

TEST_F(SerialPort, ReadBlockCollectsUntilCountOrTimeOut)
{
    pty.Send({1, 2, 3});
    uint8_t buf[6];
    // Five bytes are asked for and three came, so the call returns 3 once its 300 wait runs out.
    EXPECT_EQ(port->ReadBlock(buf, 5, 300), 3);
    EXPECT_EQ(buf[2], 3);
    EXPECT_EQ(buf[3], 0);
    // A null buffer with a zero wait returns 0.
    EXPECT_EQ(port->ReadBlock(nullptr, 5, 0), 0);
}

// One row: the text, the terminator code, the count WriteString returns, and the bytes expected on
// the line.
struct WriteStringCase {
    const char* text;
    int terminator;
    int result;
    const char* line;
};

class WriteStringTable : public SerialPort, public ::testing::WithParamInterface<WriteStringCase> {};

TEST_P(WriteStringTable, WritesTextAndTerminator)
{
    const auto& c = GetParam();
    EXPECT_EQ(port->WriteString(c.text, c.terminator), c.result);
    const std::string expected = c.line;
    EXPECT_EQ(Received(expected.size()), expected);
}

// -3 appends CR LF, -2 appends LF, -1 appends nothing, and a byte value such as 0x21 is appended
// as itself. 300 and -4 are out of range, so 0 is returned and nothing is sent; Received checks
// this by reading zero bytes.
INSTANTIATE_TEST_SUITE_P(Cases, WriteStringTable,
                         ::testing::Values(WriteStringCase{"abc", -3, 5, "abc\r\n"},
                                           WriteStringCase{"abc", -2, 4, "abc\n"},
                                           WriteStringCase{"abc", -1, 3, "abc"},
                                           WriteStringCase{"abc", 0x21, 4, "abc!"},
                                           WriteStringCase{"abc", 300, 0, ""},
                                           WriteStringCase{"abc", -4, 0, ""}));

TEST_F(SerialPort, PrintfFitsIn511Characters)
{
    const std::string fits(511, 'x');
    // 511 characters fit and are all sent; 512 fail with kComFailed, and the transmit count reads
    // 0 afterwards.
    EXPECT_EQ(port->Printf("%s", fits.c_str()), 511);
    EXPECT_EQ(Received(511), fits);
    const std::string tooLong(512, 'y');
    EXPECT_EQ(port->Printf("%s", tooLong.c_str()), kComFailed);
    EXPECT_EQ(port->GetTxCount(), 0);
}

TEST_F(SerialPort, GetStatusReportsALineErrorOnceAndAPendingErrorFirst)
{
    // 99 shows that the call writes the summary.
    uint16_t summary = 99;
    EXPECT_EQ(port->GetStatus(summary), 0);
    EXPECT_EQ(summary, 0);
    // Raising the parity count makes the next GetStatus report kSerialParityError; the call after
    // that sees no new count and reports 0.
    ops.parity = 1;
    EXPECT_EQ(port->GetStatus(summary), 0);
    EXPECT_EQ(summary, kSerialParityError);
    EXPECT_EQ(port->GetStatus(summary), 0);
    EXPECT_EQ(summary, 0);

    // The refused change parks kComBadDataBits, which the next GetStatus returns once.
    EXPECT_EQ(port->GetPortSettings()->SetDataBits(9), 8); // refused: the old value stays
    EXPECT_EQ(port->GetStatus(summary), kComBadDataBits);
    EXPECT_EQ(port->GetStatus(summary), 0);
}

TEST_F(SerialPort, SettingsChangesApplyOrRollBack)
{
    PortSettings* s = port->GetPortSettings();
    EXPECT_EQ(s->SetBaud(14400), 14400);
    EXPECT_EQ(LineRate(), 14400u);
    // An unknown parity keeps 'N' and leaves kComBadParity with the driver.
    EXPECT_EQ(s->SetParity('Q'), 'N');
    EXPECT_EQ(driver->TakeLastError(), kComBadParity);
    EXPECT_EQ(s->SetStopBits(2), 2);
    // Set applies rate, parity, data bits and stop bits together and returns 0 on success.
    EXPECT_EQ(s->Set(38400, 'E', 7, 1), 0);
    EXPECT_EQ(LineRate(), 38400u);
}

TEST(PortSettingsAlone, WithoutAPortRefusesEveryChange)
{
    PortSettings s;
    // A PortSettings with no port refuses every call, and its setters return the kept values, 1200
    // baud and 'N'.
    EXPECT_EQ(s.Apply(), kComFailed);
    EXPECT_EQ(s.Read(), kComFailed);
    EXPECT_EQ(s.SetBaud(9600), 1200);
    EXPECT_EQ(s.SetParity('E'), 'N');
    EXPECT_EQ(s.Set(9600, 'E', 7, 2), kComFailed);
}

TEST_F(SerialPort, LineStatusRestoresTheFlowItFound)
{
    {
        // On destruction the LineStatus object restores the flow it found, none in and none out,
        // as the checks after its scope show.
        LineStatus line(port.get());
        EXPECT_EQ(line.SetFlow(kFlowRts, kFlowCts), 0);
        int in, out;
        driver->GetFlowControl(in, out);
        EXPECT_EQ(in, kFlowRts);
        // SetRTS and SetDTR return the level just set.
        EXPECT_EQ(line.SetRTS(0), 0);
        EXPECT_EQ(line.SetDTR(1), 1);
        EXPECT_EQ(line.SendBreak(50), 0);
    }
    int in, out;
    driver->GetFlowControl(in, out);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(out, 0);
}

TEST_F(SerialPort, DumpShowsDriverSettingsAndLines)
{
    LineStatus* line = port->GetLineStatus();
    line->SetFlow(kFlowXonXoff, kFlowCts);
    std::vector<std::string> lines;
    port->Dump([&](const char* l) { lines.emplace_back(l); });
    // Twelve lines: one empty, six from the driver, the old and new port settings, then the flow
    // row and the two modem-line rows.
    ASSERT_EQ(lines.size(), 1u + 6u + 2u + 3u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[7], "Old Port - Baud:  19200    Parity: N    Data: 8    Stop: 1    ");
    EXPECT_EQ(lines[8], "New Port - Baud:   9600    Parity: N    Data: 8    Stop: 1    ");
    EXPECT_EQ(lines[9], "Old Flow IN: NONE     OUT: NONE      New Flow IN: XONXOFF  OUT: CTS       ");
    EXPECT_EQ(lines[10], "DTR: 1  RTS: 1  OE: 0  PE: 0  FE: 0  BD: 0  OV: 0  ");
    EXPECT_EQ(lines[11], "DSR: 0  CTS: 0  RI: 0  CD: 0  DDSR: 0  DCTS: 0  DRI: 0  DCD: 0  ");
}

TEST(SerialOverFailedDriver, MakesNoObjectsAndReportsTheErrorOnce)
{
    // Index 100 is no mapped port, so the driver does not open. The port object then makes no
    // settings or line objects, and GetStatus reports kComBadPort once and 0 after that.
    GFComPosix driver(100, 4096, 2048, 0);
    GFSerial port(&driver);
    EXPECT_EQ(port.GetPortSettings(), nullptr);
    EXPECT_EQ(port.GetLineStatus(), nullptr);
    uint16_t summary;
    EXPECT_EQ(port.GetStatus(summary), kComBadPort);
    EXPECT_EQ(port.GetStatus(summary), 0);
}

} // namespace
