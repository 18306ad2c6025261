// The serial link on a pseudo-terminal mapped as COM5, with the line
// settings from a temporary user profile.
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/link/sio.h"
#include "platform/serial_ops.h"
#include "platform/wake_fd.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// One row: a port name and the index GetPortIndex must give, or kSioNoPort for a refused name.
struct IndexCase {
    const char* name;
    int index;
};

class PortIndexTable : public ::testing::TestWithParam<IndexCase> {};

TEST_P(PortIndexTable, ParsesNamesExactly)
{
    EXPECT_EQ(CSIO::GetPortIndex(GetParam().name), GetParam().index) << GetParam().name;
}

// Only COM1 to COM66, written exactly, are accepted, with an index one less than the number. A
// number past 66, a leading zero, anything after the digits, lower case, another prefix, a bare
// COM and the empty string all give kSioNoPort.
INSTANTIATE_TEST_SUITE_P(Names, PortIndexTable,
                         ::testing::Values(IndexCase{"COM1", 0}, IndexCase{"COM9", 8},
                                           IndexCase{"COM10", 9}, IndexCase{"COM66", 65},
                                           IndexCase{"COM67", kSioNoPort},
                                           IndexCase{"COM100", kSioNoPort},
                                           IndexCase{"COM0", kSioNoPort},
                                           IndexCase{"COM01", kSioNoPort},
                                           IndexCase{"COM1x", kSioNoPort},
                                           IndexCase{"com1", kSioNoPort},
                                           IndexCase{"LPT1", kSioNoPort},
                                           IndexCase{"COM", kSioNoPort}, IndexCase{"", kSioNoPort}));

// Points XDG_CONFIG_HOME at a temporary folder for the fixture's life, so each CSIO reads its
// profile from there. Profile writes its [Settings] section with CR LF line ends.
class SioProfile : public ::testing::Test {
protected:
    void Profile(const std::string& settings)
    {
        config.Write("Local AppWizard-Generated Applications/ZELK_IP.ini", "[Settings]\r\n" + settings);
    }
    // Declared before xdg because members are built in declaration order, so the folder exists
    // when xdg reads its path.
    TempDir config;
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
};

TEST_F(SioProfile, DefaultsWithoutAProfile)
{
    // With no profile file the defaults are COM2, 9600 baud, 8 data bits, no parity, 1 stop bit
    // and no handshake; GetDescription joins them in that order.
    CSIO link;
    EXPECT_EQ(link.PortName(), "COM2");
    EXPECT_EQ(link.Baud(), 9600);
    EXPECT_EQ(link.DataBits(), 8);
    EXPECT_EQ(link.Parity(), 'N');
    EXPECT_EQ(link.StopBits(), 1);
    EXPECT_EQ(link.Handshake(), "none");
    EXPECT_EQ(link.GetDescription(), "COM2 9600 8,N,1 none");
}

TEST_F(SioProfile, ParityNamesAreCaseSensitive)
{
    const std::pair<const char*, char> cases[] = {
        {"even", 'E'}, {"odd", 'O'}, {"none", 'N'}, {"Even", 'N'}, {"ODD", 'N'}, {"mark", 'N'}};
    // Each round rewrites the profile and builds a new CSIO, whose constructor reads it. Only the
    // exact lower-case names map, so "Even", "ODD" and "mark" give 'N'.
    for (auto [text, parity] : cases) {
        Profile(std::string("Parity=") + text + "\r\n");
        CSIO link;
        EXPECT_EQ(link.Parity(), parity) << text;
    }
}

class Sio : public SioProfile {
protected:
    void SetUp() override
    {
        // Maps COM5 to the slave, on top of the profile folder the base fixture set.
        app.Write("config/ZELK_IP.ini", "[Serial Ports]\nCOM5=" + pty.slavePath() + "\n");
    }
    // An open link on COM5 at 9600 baud with the profile's line settings.
    void OpenLink(CSIO& link)
    {
        link.SetPortName("COM5");
        link.SetBaud(9600);
        ASSERT_EQ(link.Open(), 0);
    }
    uint32_t LineRate() const
    {
        uint32_t baud = 0;
        platform::detail::GetBaudTermios2(pty.slave(), baud);
        return baud;
    }

    AppFolder app;
    PtyPair pty;
};

// A device path longer than any COM name is opened as it stands, never cut.
TEST_F(Sio, ALongDevicePathOpensWhole)
{
    // The path is /dev/, then eighty "./" steps, then the slave path without its first five
    // characters. It names the same device but is far longer than any COM name.
    std::string path = "/dev/";
    for (int i = 0; i < 80; ++i)
        path += "./";
    path += pty.slavePath().substr(5);
    CSIO link;
    link.SetPortName(path);
    EXPECT_EQ(link.PortName(), path);
    ASSERT_EQ(link.Open(), 0);
    // rfind at position 0 tests that the description begins with the whole path followed by a
    // space.
    EXPECT_EQ(link.GetDescription().rfind(path + " ", 0), 0u);
    link.Close();
}

TEST_F(Sio, OpenAppliesTheSettingsAndCloseRestoresThem)
{
    // Profile values the open must apply: the stop bits and RTS/CTS appear in the slave's termios,
    // and the 7 data bits are read from the driver's settings.
    Profile("DataBits=7\r\nStopBits=2\r\nHandshake=RTS/CTS\r\n");
    CSIO link;
    link.SetPortName("COM5");
    link.SetBaud(38400);
    ASSERT_EQ(link.Open(), 0);
    // ComUseCount(4) counts the links on COM5, index 4.
    EXPECT_EQ(ComUseCount(4), 1u);
    EXPECT_EQ(LineRate(), 38400u);
    termios t{};
    tcgetattr(pty.slave(), &t);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_EQ(link.Driver()->Settings().byteSize, 7);
    link.Close();
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(ComUseCount(4), 0u);
    tcgetattr(pty.slave(), &t);
    // Close puts back the slave's rate and flags as they were at open.
    EXPECT_EQ(LineRate(), 19200u); // as the port was set up when opened
    EXPECT_FALSE(t.c_cflag & (CSTOPB | CRTSCTS));
}

TEST_F(Sio, ASecondLinkOnTheSamePortFailsAndLeavesTheFirst)
{
    CSIO first, second;
    OpenLink(first);
    second.SetPortName("COM5");
    // The second open fails with -1 and the in-use reason, leaving COM5's count at 1; the first
    // link still writes a frame through.
    EXPECT_EQ(second.Open(), -1);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.OpenFailure(), "the port is in use by another input or output, or by another program");
    EXPECT_EQ(ComUseCount(4), 1u);
    const Bytes frame = {0xFE, 0x01, 0xFF};
    EXPECT_EQ(first.Write(frame.data(), 3), 0);
    EXPECT_EQ(pty.Receive(3), frame);
}

TEST_F(Sio, RefusedSettingsFailTheOpenAndFreeThePort)
{
    // DataBits=9 is refused, so the open fails and the port is released, with count 0. After a
    // valid profile is reloaded with LoadProfileSettings and the name set again, the same link
    // opens.
    Profile("DataBits=9\r\n");
    CSIO link;
    link.SetPortName("COM5");
    EXPECT_EQ(link.Open(), -1);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(ComUseCount(4), 0u);
    Profile("DataBits=8\r\n");
    link.LoadProfileSettings();
    link.SetPortName("COM5");
    EXPECT_EQ(link.Open(), 0);
}

TEST_F(Sio, LongerNamesNeverOpenAShorterPort)
{
    // COM6 and COM1 exist; COM67 and COM100 must not reach them.
    app.Write("config/ZELK_IP.ini",
              "[Serial Ports]\nCOM6=" + pty.slavePath() + "\nCOM1=" + pty.slavePath() + "\n");
    // None of these is COM1 to COM66 or a path starting with '/'. The open fails before any device
    // is tried, Driver stays null, and the mapped COM6 and COM1 are never reached.
    for (const char* name : {"COM67", "COM100", "COM200", "COM10x", "com1", "COM01", ""}) {
        CSIO link;
        link.SetPortName(name);
        errno = ENOENT; // left by some earlier call: never the reason given
        EXPECT_EQ(link.Open(), -1) << name;
        EXPECT_EQ(link.Driver(), nullptr) << name; // no device was tried
        EXPECT_EQ(link.OpenFailure(), "the name is not COM1 to COM66, nor a device path beginning with '/'") << name;
    }
    // No failed name left any port counted as in use.
    for (int i = 0; i < kComPorts; ++i)
        EXPECT_EQ(ComUseCount(i), 0u);
    CSIO com1;
    com1.SetPortName("COM1");
    EXPECT_EQ(com1.Open(), 0);
    EXPECT_EQ(com1.Driver()->Device(), pty.slavePath());
}

TEST_F(Sio, AMissingDeviceIsSaidAsTheSystemSaysIt)
{
    // COM6 maps to a missing device and COM7 is unmapped; the expected texts show COM7 falling
    // back to /dev/ttyS6.
    app.Write("config/ZELK_IP.ini", "[Serial Ports]\nCOM5=" + pty.slavePath() + "\nCOM6=/nonexistent/ttyUSB9\n");
    // A COM name is said with the device it stands for; a path is that device.
    const std::pair<const char*, const char*> cases[] = {
        {"COM6", "/nonexistent/ttyUSB9: No such file or directory"},
        {"COM7", "/dev/ttyS6: No such file or directory"},
        {"/nonexistent/ttyUSB8", "No such file or directory"},
    };
    for (const auto& [name, failure] : cases) {
        // The COM7 row is skipped where /dev/ttyS6 exists, since the open could then succeed.
        if (std::string(name) == "COM7" && ::access("/dev/ttyS6", F_OK) == 0)
            continue; // the machine has that port
        CSIO link;
        link.SetPortName(name);
        EXPECT_EQ(link.Open(), -1) << name;
        EXPECT_EQ(link.OpenFailure(), failure) << name;
        // COM6's slot, index 5, stays free after each failure.
        EXPECT_EQ(ComUseCount(5), 0u);
    }
    CSIO link;
    link.SetPortName("COM5");
    EXPECT_EQ(link.Open(), 0);
    // A successful open leaves OpenFailure empty.
    EXPECT_EQ(link.OpenFailure(), "");
}

// A Windows editor's "UTF-8 with BOM" puts three bytes before the first
// section: it is still the first section, and COM5 opens the mapped device.
TEST_F(Sio, AByteOrderMarkBeforeTheFirstSectionKeepsIt)
{
    // Three BOM bytes come first, then the section with CR LF line ends and an empty [Settings]
    // section after it.
    app.Write("config/ZELK_IP.ini", "\xEF\xBB\xBF[Serial Ports]\r\nCOM5=" + pty.slavePath() + "\r\n[Settings]\r\n");
    CSIO link;
    OpenLink(link);
    EXPECT_EQ(link.Driver()->Device(), pty.slavePath());
}

TEST_F(Sio, ADevicePathNameOpensThatDevice)
{
    CSIO link;
    link.SetPortName(pty.slavePath());
    ASSERT_EQ(link.Open(), 0);
    CSIO second;
    second.SetPortName(pty.slavePath());
    // Exclusive use holds for a path name as it does for a COM name.
    EXPECT_EQ(second.Open(), -1); // still exclusive
    pty.Send({0xFE, 0x12, 0xFF});
    uint8_t buf[kSioUecpMax];
    int n = 0;
    // A UECP frame, running from 0xFE to 0xFF, arrives as 3 bytes through the path-named link.
    ASSERT_EQ(link.ReadUECPFrame(buf, n), 0);
    EXPECT_EQ(n, 3);
}

// One row: dxa picks ReadDxaFrame over ReadUECPFrame, input is what the pseudo-terminal sends, and
// frame is the bytes the read must return.
struct FrameCase {
    const char* legend;
    bool dxa;
    Bytes input;
    Bytes frame;
};

class SioFrames : public Sio, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(SioFrames, CutsTheFrame)
{
    const auto& c = GetParam();
    CSIO link;
    OpenLink(link);
    pty.Send(c.input);
    uint8_t buf[kSioUecpMax];
    int n = -1;
    ASSERT_EQ(c.dxa ? link.ReadDxaFrame(buf, n) : link.ReadUECPFrame(buf, n), 0) << c.legend;
    EXPECT_EQ(Bytes(buf, buf + n), c.frame) << c.legend;
}

// UECP frames run from 0xFE to 0xFF: leading noise is dropped, a doubled start yields one frame,
// and 0xFE or 0x00 inside a frame is data. DXA frames start and end with 0xFF, so FF FF 12 FF
// yields FF 12 FF rather than an empty frame, and bytes before the first 0xFF are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, SioFrames,
    ::testing::Values(FrameCase{"uecp noise and doubled start", false, {0x33, 0xFE, 0xFE, 0x12, 0xFF},
                                {0xFE, 0x12, 0xFF}},
                      FrameCase{"uecp start inside is data", false, {0xFE, 0x01, 0xFE, 0xFF},
                                {0xFE, 0x01, 0xFE, 0xFF}},
                      FrameCase{"uecp byte values 00", false, {0xFE, 0x00, 0x00, 0xFF},
                                {0xFE, 0x00, 0x00, 0xFF}},
                      FrameCase{"dxa doubled start", true, {0xFF, 0xFF, 0x12, 0xFF}, {0xFF, 0x12, 0xFF}},
                      FrameCase{"dxa noise first", true, {0x01, 0x02, 0xFF, 0x05, 0x06, 0xFF},
                                {0xFF, 0x05, 0x06, 0xFF}}),
    [](const auto& info) {
        // GoogleTest parameter names may hold only letters, digits and underscores, so every other
        // character of the legend becomes '_'.
        std::string name = info.param.legend;
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST_F(Sio, FramesEndAtTheirLengthCap)
{
    CSIO link;
    OpenLink(link);
    Bytes input = {0xFE};
    // One start byte is followed by 800 bytes with no end, and the read still returns 0, cut at
    // kSioUecpMax bytes.
    input.insert(input.end(), 800, 0x01);
    pty.Send(input);
    uint8_t buf[kSioUecpMax];
    int n = 0;
    ASSERT_EQ(link.ReadUECPFrame(buf, n), 0);
    EXPECT_EQ(n, kSioUecpMax);
    // The driver is flushed and the link closed and reopened before the DXA half, whose 300 bytes
    // after 0xFF are cut at kSioDxaMax.
    link.Driver()->Flush(0, 0);
    link.Close();

    OpenLink(link);
    input.assign(1, 0xFF);
    input.insert(input.end(), 300, 0x02);
    pty.Send(input);
    ASSERT_EQ(link.ReadDxaFrame(buf, n), 0);
    EXPECT_EQ(n, kSioDxaMax);
}

TEST_F(Sio, FrameTrickledByteByByteArrivesWhole)
{
    CSIO link;
    OpenLink(link);
    // The five bytes arrive 40 ms apart, about 200 ms in all, so the read must wait across the
    // gaps for the end byte.
    std::thread trickle([&] {
        for (uint8_t b : {0xFE, 0x00, 0x01, 0x02, 0xFF}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            pty.Send({b});
        }
    });
    uint8_t buf[kSioUecpMax];
    int n = 0;
    ASSERT_EQ(link.ReadUECPFrame(buf, n), 0);
    trickle.join();
    EXPECT_EQ(Bytes(buf, buf + n), (Bytes{0xFE, 0x00, 0x01, 0x02, 0xFF}));
}

TEST_F(Sio, ReaderGivesUpAfterASecondOfSilenceAlsoInsideAFrame)
{
    CSIO link;
    OpenLink(link);
    uint8_t buf[kSioUecpMax];
    int n = 0;
    auto t0 = Clock::now();
    // With no input the read returns -1 after about one second; the 10-second bound only shows
    // that it does end.
    EXPECT_EQ(link.ReadUECPFrame(buf, n), -1);
    auto spent = Clock::now() - t0;
    EXPECT_GE(spent, std::chrono::milliseconds(990));
    EXPECT_LT(spent, std::chrono::seconds(10));

    // A DXA frame begun but never ended also gives up after a second of silence.
    pty.Send({0xFF, 0x12});
    t0 = Clock::now();
    EXPECT_EQ(link.ReadDxaFrame(buf, n), -1);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(990));
}

TEST_F(Sio, AReaderThatGivesUpForgetsTheFrameBegunAndLeavesLaterFramesWaiting)
{
    CSIO link;
    OpenLink(link);
    uint8_t buf[kSioUecpMax];
    int n = 0;
    // 0x00 is noise, then FE 01 begins a frame that never ends; the failed read still leaves those
    // bytes in buf and n.
    pty.Send({0x00, 0xFE, 0x01});
    EXPECT_EQ(link.ReadUECPFrame(buf, n), -1);
    EXPECT_EQ(Bytes(buf, buf + n), (Bytes{0xFE, 0x01})); // what came of the frame
    // The rest of that frame is noise now; both frames after it come one per read.
    pty.Send({0x02, 0xFF, 0xFE, 0x03, 0xFF, 0xFE, 0xFE, 0x04, 0xFF});
    // The later input FE FE 04 FF gives FE 04 FF, because the doubled start counts once.
    ASSERT_EQ(link.ReadUECPFrame(buf, n), 0);
    EXPECT_EQ(Bytes(buf, buf + n), (Bytes{0xFE, 0x03, 0xFF}));
    ASSERT_EQ(link.ReadUECPFrame(buf, n), 0);
    EXPECT_EQ(Bytes(buf, buf + n), (Bytes{0xFE, 0x04, 0xFF}));
}

TEST_F(Sio, WakeDescriptorEndsAReaderAtOnce)
{
    platform::WakeFd wake;
    CSIO link;
    // The descriptor is given before the open and signalled before the read, so the read ends in
    // under 900 ms rather than after the second it waits for silence.
    link.SetWakeFd(wake.fd());
    OpenLink(link);
    wake.Signal();
    uint8_t buf[kSioUecpMax];
    int n = 0;
    auto t0 = Clock::now();
    EXPECT_EQ(link.ReadUECPFrame(buf, n), -1);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(900));
}

TEST_F(Sio, ReaderOnAHungUpPortGivesUpWithoutSpinning)
{
    CSIO link;
    OpenLink(link);
    // Closing the master hangs up the slave; the read still returns -1 only after about its usual
    // second.
    pty.CloseMaster();
    uint8_t buf[kSioUecpMax];
    int n = 0;
    auto t0 = Clock::now();
    EXPECT_EQ(link.ReadUECPFrame(buf, n), -1);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(900));
}

TEST_F(Sio, WriteToAPortNobodyDrainsGivesUpAfterTheRetries)
{
    CSIO link;
    OpenLink(link);
    // 1 MiB with nobody reading the master side cannot all be taken, so Write returns -1 after at
    // least 900 ms of tries.
    Bytes big(1 << 20, 0x55);
    auto t0 = Clock::now();
    EXPECT_EQ(link.Write(big.data(), static_cast<int>(big.size())), -1);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(900));
    CSIO closed;
    // A link that was never opened refuses a write with -1.
    EXPECT_EQ(closed.Write(big.data(), 1), -1);
}

TEST_F(Sio, FramesFromTwoWritersNeverInterleave)
{
    CSIO link;
    OpenLink(link);
    constexpr int kFrames = 150;
    constexpr int kLength = 40;
    // Each frame is 0xFE, then 38 fill bytes of the writer's value, then 0xFF.
    auto writer = [&](uint8_t fill) {
        Bytes frame(kLength, fill);
        frame.front() = 0xFE;
        frame.back() = 0xFF;
        for (int i = 0; i < kFrames; ++i)
            ASSERT_EQ(link.Write(frame.data(), kLength), 0);
    };
    std::thread a(writer, 0x0A), b(writer, 0x0B);
    // Collects both writers' 12,000 bytes, with a 30000 wait.
    Bytes all = pty.Receive(2 * kFrames * kLength, 30000);
    a.join();
    b.join();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(2 * kFrames * kLength));
    // Every 40-byte slot must start with 0xFE, end with 0xFF and hold one fill value throughout,
    // which shows no frame was split by the other writer's bytes.
    for (std::size_t f = 0; f < all.size(); f += kLength) {
        ASSERT_EQ(all[f], 0xFE);
        ASSERT_EQ(all[f + kLength - 1], 0xFF);
        for (int i = 2; i < kLength - 1; ++i)
            ASSERT_EQ(all[f + i], all[f + 1]) << "frame at " << f;
    }
}

TEST_F(Sio, AckBytesKeepOnlyAckAndNak)
{
    CSIO link;
    OpenLink(link);
    // 0x41 is neither ACK nor NAK and is left out.
    pty.Send({0x06, 0x41, 0x15, 0x06});
    // The pause lets the bytes reach the slave before the first read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint8_t buf[8];
    int n = 0;
    ASSERT_EQ(link.ReadAckBytes(buf, sizeof buf, n), 0);
    // All four may not have been queued at the first look: read the rest.
    Bytes got(buf, buf + n);
    // Reads repeat until the three kept bytes are in, stopping early if a read fails.
    while (got.size() < 3) {
        if (link.ReadAckBytes(buf, sizeof buf, n) != 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(got, (Bytes{0x06, 0x15, 0x06}));
}

} // namespace
