// The GP I/O input end to end: simulated Web-IO devices (sim_webio) on
// 127.0.0.2 and 127.0.0.3, the input started from its file, outputs on
// simulated encoders over TCP and over a pseudo-terminal.
#include <chrono>
#include <cstdlib>
#include <thread>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/input.h"
#include "engine/link/ping.h"
#include "engine/output.h"
#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "engine/util/utils.h"
#include "engine/view_notifier.h"
#include "feeds/gpio_input.h"
#include "feeds/web_io_pool.h"
#include "tests/support/encoder_outputs.h"
#include "tests/support/file_text.h"
#include "tests/support/input_states.h"
#include "tests/support/peer_process.h"
#include "tests/support/studio_input.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tools/peer/wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct InputSpec {
    std::string address1 = "0.0.0.0";
    std::string address2 = "0.0.0.0";
    int port1 = 49154;
    int port2 = 49153;
    int bit = 0;
    std::string list;
    int kind = kNotifyKindTp;
};

std::string InputFile(const InputSpec& s)
{
    const std::vector<std::string> lines = {
        "Contact", "", "GP I/O", "8000", "", "0", s.address1, std::to_string(s.bit), s.list, "1",
        std::to_string(s.port1), std::to_string(s.port2), s.address2, std::to_string(s.kind), "1", "0", "", "0",
        "0", "1", "COM1", "9600", "0.0.0.0", "0.0.0.0", "6668", "6669", "0", "0", "", "0", "0", "0", "0", "1", "0"};
    return FileOfLines(lines);
}

Bytes MessageOf(const peer::Record& r)
{
    return peer::ParseUecp(r.bytes).message;
}

// The pool the inputs of a test use.
CWebIOPool* g_pool = nullptr;
// How long reads must go on without a failure to end the outage of a device
// lost again soon after a return.
constexpr uint32_t kTestSteadyMs = 3000;

std::unique_ptr<CInputPart> MakePart(CInput& input)
{
    return std::make_unique<CGPIOInput>(input, g_pool, kTestSteadyMs);
}

class GpioInputTest : public ::testing::Test, protected EncoderOutputs {
protected:
    void SetUp() override
    {
        if (!CPing::LoadIcmp())
            GTEST_SKIP() << "no ICMP socket may be opened here: devices are pinged before they are connected";
        g_notifier->SetSink(&sink);
        CAppPath::Instance().MakePath("log/input/");
        CAppPath::Instance().MakePath("log/event/");
        CInput::SetPartFactory(kInputGpio, &MakePart);
    }
    void TearDown() override
    {
        if (input)
            input->Stop();
        StopOutputs();
        g_notifier->SetSink(nullptr);
        input.reset();
        g_pool = nullptr;
    }

    // Devices on 127.0.0.2 and 127.0.0.3, listed (port + shift) in the INI file.
    void StartDevices(int readDelayMs, int listedPortShift = 0)
    {
        devices = std::make_unique<PeerProcess>("sim_webio",
                                                std::vector<std::string>{"--password", "pw", "127.0.0.2/2"});
        ASSERT_TRUE(devices->WaitReady());
        std::string ini = FormatText("[WebIO Connect]\nPassword=pw\nReadDelay=%d\n[WebIO]\n", readDelayMs);
        for (int k = 0; k < 2; ++k)
            ini += FormatText("%s,%d,%s\n", devices->At(k).host.c_str(), devices->Port(k) + listedPortShift,
                              devices->At(k).extra.substr(5).c_str());
        folder.Write("config/ZELK_IP.ini", serialPorts + ini);
        pool = std::make_unique<CWebIOPool>();
        g_pool = pool.get();
    }

    void StartOutputs(const std::vector<peer::Transport>& kinds)
    {
        StartEncoderOutputs(EncoderSpecs(kinds));
    }

    // 0 started, -1 refused.
    int StartInput(const InputSpec& spec)
    {
        folder.Write("config/in/contact.txt", InputFile(spec));
        input = LoadInputIn(0, "contact");
        EXPECT_EQ(input->GetType(), kInputGpio);
        return input->Start();
    }

    InputSpec BothDevices() const
    {
        InputSpec spec;
        spec.address1 = devices->At(0).host;
        spec.port1 = devices->Port(0);
        spec.address2 = devices->At(1).host;
        spec.port2 = devices->Port(1);
        return spec;
    }

    std::vector<peer::Record> Frames(int encoder) const { return encoders->Records("uecp", encoder); }

    void Control(const std::string& line)
    {
        devices->WriteStdin(line + "\n");
        ++controls;
        ASSERT_TRUE(devices->WaitForCount("control", controls));
        ASSERT_EQ(devices->Records("control").back().verdict, "ok") << line;
    }

    AppFolder folder;
    InputStateSink sink;
    std::unique_ptr<PeerProcess> devices;
    std::unique_ptr<CWebIOPool> pool;
    std::unique_ptr<CInput> input;
    std::size_t controls = 0;
};

TEST_F(GpioInputTest, AChangedBitSendsTheNotificationsAndTheInfoLineShowsTheMaskedWord)
{
    StartOutputs({peer::Transport::Tcp, peer::Transport::Tcp, peer::Transport::Pty});
    StartDevices(400);
    InputSpec spec = BothDevices();
    spec.bit = 3;
    // By ip:port, a row that names no output, and a serial output by its COM port name.
    spec.list = FormatText("127.0.0.1:%d,3,1;10.9.9.9:1,4,1;COM9,5,0;", encoders->Port(0));
    ASSERT_EQ(StartInput(spec), 0);
    ASSERT_TRUE(WaitUntil([&] { return sink.Count(1) >= 1; })) << "both devices connected";
    EXPECT_TRUE(devices->WaitForCount("login", 2));

    Control("bit 0 3 1");
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 0));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 2));
    EXPECT_EQ(MessageOf(Frames(0).at(0)), (Bytes{0x03, 0x00, 0x03, 0x03}));
    EXPECT_EQ(MessageOf(Frames(2).at(0)), (Bytes{0x03, 0x00, 0x05, 0x01}));

    // TA(2) closes too: a notification of its own, with value 1 again.
    Control("bit 1 3 1");
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 0));
    EXPECT_EQ(MessageOf(Frames(0).at(1)), (Bytes{0x03, 0x00, 0x03, 0x03}));
    // Both open in one pass: one notification. Other bits change nothing.
    // A pass asks both devices at once; once both answers of one pass are
    // in, the next pass is a read interval away (a change that lands while
    // one device's read is answered and the other's is not is read in two
    // passes, as it should be).
    auto lastRead = [&](int device) {
        const std::vector<peer::Record> reads = devices->Records("read", device);
        return reads.empty() ? int64_t{0} : reads.back().timeUs;
    };
    const int64_t since = std::max(lastRead(0), lastRead(1));
    ASSERT_TRUE(WaitUntil([&] {
        const int64_t first = lastRead(0), second = lastRead(1);
        return first > since && second > since && std::llabs(first - second) < 150000;
    }));
    Control("word * 0x0FF7");
    ASSERT_TRUE(encoders->WaitForCount("uecp", 3, 0));
    EXPECT_EQ(MessageOf(Frames(0).at(2)), (Bytes{0x03, 0x00, 0x03, 0x02})) << "both open: one notification";
    ASSERT_TRUE(WaitUntil([&] { return input->GetCountersText() == "3/3/3"; })) << input->GetCountersText();
    EXPECT_TRUE(Frames(1).empty()) << "an output the list does not name";

    input->Stop();
    EXPECT_EQ(input->IsRunning(), 0);
    EXPECT_EQ(Frames(0).size(), 3u);
    const std::string info = FileText(input->GetLogFileName(kInputLogInfo));
    EXPECT_NE(info.find("TA(1) change from 0 to: 8 - TA(2) = 0"), std::string::npos) << info;
    EXPECT_NE(info.find("TA(2) change from 0 to: 8 - TA(1) = 8"), std::string::npos) << info;
    EXPECT_NE(info.find("TA(1) change from 8 to: 0 - TA(2) = 0"), std::string::npos) << info;
    EXPECT_EQ(info.find("TA(2) change from 8"), std::string::npos) << "taken along with TA(1)\n" << info;
    EXPECT_GE(sink.Count(2), 3);
    EXPECT_EQ(sink.Codes().back(), 3);
    // The data log shows each frame as the encoder got it (the output's
    // address, counter and CRC), not as the input built it.
    // The output writes a frame's line once the write has returned: the
    // encoder may have the frame a moment before the line is there.
    const std::string dataLog = input->GetLogFileName(kInputLogData);
    for (const peer::Record& r : Frames(0)) {
        const peer::UecpFrame sent = peer::ParseUecp(r.bytes);
        ASSERT_EQ(sent.verdict, peer::Verdict::Ok);
        const std::string hex = BytesToHexText(sent.unstuffed.data(), sent.unstuffed.size());
        EXPECT_TRUE(WaitUntil([&] { return FileText(dataLog).find(hex) != std::string::npos; }))
            << hex << " not in\n" << FileText(dataLog);
    }
    EXPECT_EQ(pool->Device(0)->IsConnected(), 1) << "the connection stays open after the input stopped";
}

TEST_F(GpioInputTest, ABitOutside0To11RefusesToStart)
{
    StartDevices(100);
    for (int bit : {12, -1}) {
        InputSpec spec = BothDevices();
        spec.bit = bit;
        EXPECT_EQ(StartInput(spec), -1) << bit;
        EXPECT_EQ(input->IsRunning(), 0);
        const std::string errors = FileText(input->GetLogFileName(kInputLogError));
        EXPECT_NE(errors.find(FormatText("Cannot start: the I/O bit %d is outside 0..11.", bit)), std::string::npos)
            << errors;
    }
    EXPECT_TRUE(devices->Records("connect").empty());
    EXPECT_TRUE(sink.Codes().empty());
}

TEST_F(GpioInputTest, ADeviceListedUnderAnotherPortIsNeverConnected)
{
    StartDevices(100, 1);
    InputSpec spec = BothDevices();
    spec.address2 = "0.0.0.0";
    ASSERT_EQ(StartInput(spec), 0);
    ASSERT_TRUE(WaitUntil([&] { return sink.Count(4) >= 1; })) << "the row shows the device lost";
    ASSERT_TRUE(WaitUntil([&] { return pool->LastError(spec.address1, spec.port1).find("not listed") == 0; }));
    // Tried again every second; the row stays as it is (no flicker).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(sink.Count(4), 1);
    EXPECT_EQ(sink.Count(1), 0);
    EXPECT_TRUE(devices->Records("connect").empty());
    input->Stop();
    const std::string errors = FileText(input->GetLogFileName(kInputLogError));
    EXPECT_NE(errors.find("cannot be connected: not listed in [WebIO]"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("cannot be connected", errors.find("cannot be connected") + 1), std::string::npos)
        << "one line, not one per attempt\n" << errors;
}

TEST_F(GpioInputTest, ADeviceThatDropsTheConnectionIsLoggedInAgain)
{
    StartOutputs({peer::Transport::Tcp});
    StartDevices(100);
    InputSpec spec = BothDevices();
    spec.list = FormatText("127.0.0.1:%d,1,1;", encoders->Port(0));
    ASSERT_EQ(StartInput(spec), 0);
    ASSERT_TRUE(WaitUntil([&] { return sink.Count(1) >= 1; }));

    Control("drop 1");
    ASSERT_TRUE(WaitUntil([&] { return sink.Count(1) >= 2; })) << "connected again";
    const std::string errors = FileText(input->GetLogFileName(kInputLogError));
    EXPECT_NE(errors.find("GetInputStatus Fail!"), std::string::npos) << errors;
    ASSERT_TRUE(devices->WaitForCount("login", 4, 1));
    const auto logins = devices->Records("login", 1);
    ASSERT_EQ(logins.size(), 4u) << "log-in, status 2, log-out, log-in";
    EXPECT_EQ(logins[1].Extra("status"), "2");
    EXPECT_EQ(logins[2].Extra("cmd"), "3");
    EXPECT_EQ(logins[2].Extra("prev"), logins[2].Extra("session"));
    EXPECT_EQ(devices->Records("login", 0).size(), 1u) << "the device still connected is not logged in again";

    Control("bit 1 0 1");
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 0));
    EXPECT_EQ(MessageOf(Frames(0).at(0)), (Bytes{0x03, 0x00, 0x01, 0x03}));
}

// Every attempt at a device is one binary connection (taken, or taken and dropped at once).
std::vector<peer::Record> BinaryConnects(const PeerProcess& devices, int k)
{
    std::vector<peer::Record> out;
    for (const peer::Record& r : devices.Records("connect", k))
        if (r.Extra("link") == "bin")
            out.push_back(r);
    return out;
}

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(GpioInputTest, ADeviceThatTakesTheLogInButFailsEveryReadIsTriedAgainAfterAPauseWithOneErrorPerStreak)
{
    StartDevices(100);
    Control("hangup 0 1");                           // drops the binary connection at once
    Control("answer 1 000000000800 0C00 0200 0100"); // answers with other fields
    // One input a device, so that each goes its own way.
    InputSpec first;
    first.address1 = devices->At(0).host;
    first.port1 = devices->Port(0);
    InputSpec second;
    second.address1 = devices->At(1).host;
    second.port1 = devices->Port(1);
    ASSERT_EQ(StartInput(first), 0);
    folder.Write("config/in/contact2.txt", InputFile(second));
    std::unique_ptr<CInput> other = LoadInputIn(1, "contact2");
    ASSERT_EQ(other->Start(), 0);
    ASSERT_TRUE(WaitUntil([&] {
        return BinaryConnects(*devices, 0).size() >= 3 && BinaryConnects(*devices, 1).size() >= 3;
    })) << "attempts go on";

    // The first device is mended: the streak ends with an info line.
    Control("hangup 0 0");
    ASSERT_TRUE(WaitUntil([&] {
        return FileText(input->GetLogFileName(kInputLogInfo)).find("read again after") != std::string::npos;
    }, 30000));
    input->Stop();
    other->Stop();
    g_inputs.at(1) = nullptr;

    struct Case {
        CInput* input;
        int device;
        const char* reason;
    };
    for (const Case& c : {Case{input.get(), 0, "read: the device closed the connection."},
                          Case{other.get(), 1, "not an input state"}}) {
        const auto attempts = BinaryConnects(*devices, c.device);
        for (std::size_t i = 1; i < attempts.size(); ++i)
            EXPECT_GE(attempts[i].timeUs - attempts[i - 1].timeUs, 990 * 1000)
                << "device " << c.device << ", attempt " << i << ": a pause before every new log-in";
        const std::string errors = FileText(c.input->GetLogFileName(kInputLogError));
        EXPECT_EQ(Occurrences(errors, "GetInputStatus Fail!"), 1u) << "one line a streak\n" << errors;
        EXPECT_EQ(Occurrences(errors, c.reason), 1u) << errors;
        const std::string info = FileText(c.input->GetLogFileName(kInputLogInfo));
        EXPECT_EQ(Occurrences(info, "connected."), 1u) << "the first connection only\n" << info;
    }
    const std::string mended = FileText(input->GetLogFileName(kInputLogInfo));
    EXPECT_NE(mended.find(FormatText("TA(1) %s:%d read again after ", devices->At(0).host.c_str(), devices->Port(0))),
              std::string::npos)
        << mended;
    // The row says each device lost once, not on every failed read, and the
    // mended one watched again.
    EXPECT_EQ(sink.Count(4, input.get()), 1);
    EXPECT_EQ(sink.Count(4, other.get()), 1);
    EXPECT_EQ(sink.Count(1, input.get()), 2);
    EXPECT_EQ(sink.Count(1, other.get()), 1);
}

// A device that serves one read a connection, or a few, and then hangs up:
// its contact is still read and notified. Its first outage is said, and its
// end at the next good read; lost again soon after that return, the device
// is said lost once more, and that outage ends only once reads have gone on
// without a failure for the steady time: no line per hang-up.
TEST_F(GpioInputTest, ADeviceThatHangsUpAfterEveryFewReadsWritesItsLinesOnce)
{
    StartOutputs({peer::Transport::Tcp});
    StartDevices(100);
    InputSpec spec = BothDevices();
    spec.address2 = "0.0.0.0";
    spec.list = FormatText("127.0.0.1:%d,1,1;", encoders->Port(0));
    const std::string back = FormatText("TA(1) %s:%d connected again.", devices->At(0).host.c_str(), devices->Port(0));
    int word = 0;
    for (const int reads : {1, 3}) {
        SCOPED_TRACE(FormatText("%d reads a connection", reads));
        Control(FormatText("readsper 0 %d", reads));
        if (!input) {
            ASSERT_EQ(StartInput(spec), 0);
        }
        const std::size_t connects = BinaryConnects(*devices, 0).size();
        ASSERT_TRUE(WaitUntil([&] { return BinaryConnects(*devices, 0).size() >= connects + 2; }, 15000));
        word ^= 1;
        Control(FormatText("word 0 %d", word));
        ASSERT_TRUE(encoders->WaitForCount("uecp", static_cast<std::size_t>(reads == 1 ? 1 : 2), 0))
            << "the contact is still read";
        ASSERT_TRUE(WaitUntil([&] { return BinaryConnects(*devices, 0).size() >= connects + 4; }, 15000));
        // The device's reads are recorded as they arrive: the last
        // connection's may still be on their way.
        EXPECT_TRUE(devices->WaitForCount("read", static_cast<std::size_t>(reads) * 4, 0))
            << devices->Records("read", 0).size() << " reads";
        const std::string errors = FileText(input->GetLogFileName(kInputLogError));
        const std::string info = FileText(input->GetLogFileName(kInputLogInfo));
        EXPECT_EQ(Occurrences(errors, "GetInputStatus Fail!"), 2u) << errors;
        EXPECT_EQ(Occurrences(errors, "read: the device closed the connection. TA(1) is not watched."), 2u) << errors;
        EXPECT_EQ(Occurrences(errors, back), 1u) << errors;
        EXPECT_EQ(errors.find("reply bytes within"), std::string::npos) << errors;
        EXPECT_EQ(Occurrences(info, "connected."), 1u) << info;
        EXPECT_EQ(Occurrences(info, "read again"), 1u) << info;
    }

    Control("readsper 0 0");
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(FileText(input->GetLogFileName(kInputLogError)), back) == 2; },
                          30000));
    const std::size_t connects = BinaryConnects(*devices, 0).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(BinaryConnects(*devices, 0).size(), connects) << "the connection stands";
    EXPECT_EQ(Occurrences(FileText(input->GetLogFileName(kInputLogError)), "GetInputStatus Fail!"), 2u);
    EXPECT_EQ(Occurrences(FileText(input->GetLogFileName(kInputLogInfo)), "read again after"), 2u);
}

// Two inputs watch one device, whose reads take long: stopping one (its
// read cut short) leaves the other's use of the device as it was: no
// failed read, no error state, no new log-in, and its contact still read.
TEST_F(GpioInputTest, StoppingOneOfTwoInputsOnADeviceLeavesTheOtherUndisturbed)
{
    StartDevices(100);
    Control("lag 0 800");
    InputSpec spec = BothDevices();
    spec.address2 = "0.0.0.0";
    ASSERT_EQ(StartInput(spec), 0);
    folder.Write("config/in/contact2.txt", InputFile(spec));
    std::unique_ptr<CInput> other = LoadInputIn(1, "contact2");
    ASSERT_EQ(other->Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return sink.Count(1, input.get()) >= 1 && sink.Count(1, other.get()) >= 1; }));
    ASSERT_TRUE(devices->WaitForCount("read", 3, 0));
    for (int stop = 0; stop < 3; ++stop) {
        // Stopped while a read waits for the device (its own, or the other's before its own).
        const std::size_t reads = devices->Records("read", 0).size();
        ASSERT_TRUE(devices->WaitForCount("read", reads + 1, 0));
        const auto start = std::chrono::steady_clock::now();
        input->Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(CWebIO::kReplyTimeoutMs));
        ASSERT_EQ(input->Start(), 0);
    }
    input->Stop();
    const std::size_t reads = devices->Records("read", 0).size();
    ASSERT_TRUE(devices->WaitForCount("read", reads + 2, 0));
    Control("bit 0 0 1");
    ASSERT_TRUE(WaitUntil([&] {
        return FileText(other->GetLogFileName(kInputLogInfo)).find("TA(1) change from 0 to: 1") != std::string::npos;
    }));
    other->Stop();
    g_inputs.at(1) = nullptr;
    const std::string errors = FileText(other->GetLogFileName(kInputLogError)) + FileText(input->GetLogFileName(kInputLogError));
    EXPECT_EQ(errors.find("GetInputStatus Fail!"), std::string::npos) << errors;
    EXPECT_EQ(sink.Count(4, other.get()), 0) << "the other input never went to the error state";
    EXPECT_EQ(devices->Records("login", 0).size(), 1u) << "never logged in again";
    EXPECT_EQ(BinaryConnects(*devices, 0).size(), 1u);
}

TEST_F(GpioInputTest, AStopCutsTheWaitForASilentDeviceShort)
{
    StartDevices(100);
    InputSpec spec = BothDevices();
    spec.address2 = "0.0.0.0";
    ASSERT_EQ(StartInput(spec), 0);
    ASSERT_TRUE(WaitUntil([&] { return sink.Count(1) >= 1; }));
    Control("silent 0 1");
    // A read the device took once it fell silent (its record follows the
    // control's) is left unanswered: the stop comes while it waits. A read
    // taken just before the snapshot of a count could be that one already.
    const int64_t silentSinceUs = devices->Records("control").back().timeUs;
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<peer::Record> reads = devices->Records("read", 0);
        return !reads.empty() && reads.back().timeUs >= silentSinceUs;
    })) << "a read the device leaves unanswered";
    input->Stop();
    EXPECT_EQ(input->IsRunning(), 0);
    // Not how long the stop took (a busy machine stretches any time): a read
    // that waited out the reply limit leaves the device's error behind.
    const std::string deviceError = pool->LastError(devices->At(0).host, devices->Port(0));
    EXPECT_EQ(deviceError.find("within"), std::string::npos) << "not the 3,000 ms reply limit: " << deviceError;
    const std::string errors = FileText(input->GetLogFileName(kInputLogError));
    EXPECT_EQ(errors.find("GetInputStatus Fail!"), std::string::npos) << "a stop is no device fault\n" << errors;
}

// Two devices, the second down from the start: the first is connected and
// read all the same, and its contact goes out; the row is half red (one
// watched, one not) and the error log names TA(2) as not watched, once. When
// the second comes up, the row is whole again and its contact goes out too;
// when it goes down again, the first is still read.
TEST_F(GpioInputTest, OneDeviceDownNeverStopsTheOtherFromBeingWatched)
{
    StartOutputs({peer::Transport::Tcp});
    StartDevices(100);
    Control("down 1");
    InputSpec spec = BothDevices();
    spec.list = FormatText("127.0.0.1:%d,1,1;", encoders->Port(0));
    ASSERT_EQ(StartInput(spec), 0);
    ASSERT_TRUE(devices->WaitForCount("read", 2, 0)) << "TA(1) is read while TA(2) is down";
    EXPECT_TRUE(WaitUntil([&] { return sink.Count(8) >= 1; }));
    EXPECT_EQ(sink.Count(1), 0);
    Control("bit 0 0 1");
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 0));
    EXPECT_EQ(MessageOf(Frames(0).at(0)), (Bytes{0x03, 0x00, 0x01, 0x03}));
    std::string errors = FileText(input->GetLogFileName(kInputLogError));
    EXPECT_EQ(Occurrences(errors, "TA(2) is not watched."), 1u) << errors;
    EXPECT_NE(errors.find(FormatText("TA(2) %s:%d cannot be connected: ", devices->At(1).host.c_str(),
                                     devices->Port(1))),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("TA(1)"), std::string::npos) << errors;

    Control("up 1");
    ASSERT_TRUE(WaitUntil([&] { return sink.Count(1) >= 1; })) << "both watched";
    Control("bit 1 0 1");
    ASSERT_TRUE(WaitUntil([&] {
        return FileText(input->GetLogFileName(kInputLogInfo)).find("TA(2) change from 0 to: 1") != std::string::npos;
    }));

    const int halfRed = sink.Count(8);
    Control("down 1");
    ASSERT_TRUE(WaitUntil([&] { return sink.Count(8) > halfRed; })) << "TA(2) not watched again";
    Control("bit 0 0 0");
    ASSERT_TRUE(WaitUntil([&] {
        return FileText(input->GetLogFileName(kInputLogInfo)).find("TA(1) change from 1 to: 0") != std::string::npos;
    }));
    input->Stop();
    EXPECT_EQ(input->IsRunning(), 0);
}

TEST(GpioRowCode, HalfRedWhileOneDeviceIsWatchedAndTheOtherIsNot)
{
    constexpr int kTo = ContactDeviceLinks::kLinkToConnect, kFailed = ContactDeviceLinks::kLinkFailed,
                  kUnused = ContactDeviceLinks::kLinkUnused, kUp = ContactDeviceLinks::kLinkConnected;
    struct Case {
        int link1, link2, code;
    } cases[] = {
        {kUp, kUp, 1},     {kUp, kUnused, 1},  {kUnused, kUp, 1},   {kUp, kFailed, 8},  {kTo, kUp, 8},
        {kFailed, kUp, 8}, {kUp, kTo, 8},      {kFailed, kTo, 4},   {kTo, kUnused, 4},  {kFailed, kFailed, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CGPIOInput::RowCode(c.link1, c.link2), c.code) << c.link1 << " " << c.link2;
}

TEST_F(GpioInputTest, WithoutDevicesTheInputPollsNothingAndStops)
{
    StartDevices(100);
    ASSERT_EQ(StartInput(InputSpec{}), 0);
    ASSERT_TRUE(WaitUntil([&] { return sink.Count(1) >= 1; }));
    EXPECT_EQ(sink.Codes(), (std::vector<int>{0, 1}));
    input->Stop();
    EXPECT_EQ(input->IsRunning(), 0);
    EXPECT_EQ(sink.Codes(), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(input->GetCountersText(), "0/0/0");
    EXPECT_TRUE(devices->Records("connect").empty());
}

} // namespace

namespace {

// Which good read ends an outage, without sockets: the first after an
// outage; after a return followed soon by a new loss (a device that hangs up
// after a read or a few), only reads without a failure for the steady time.
TEST(DeviceReturnRule, TheFirstGoodReadEndsAnOutageUnlessTheDeviceWasLostSoonAfterItsReturn)
{
    constexpr int64_t kSteady = 1000;
    struct Step {
        char what; // 'f' failed, 'r' good read
        int64_t atMs;
        bool ends; // for 'r'
    };
    const std::vector<Step> steps = {
        {'f', 0, false},    {'f', 100, false},  {'r', 200, true},   // a plain outage ends at once
        {'f', 500, false},  {'r', 600, false},  {'r', 900, false},  // lost 300 ms after the return
        {'f', 1000, false}, {'r', 1100, false}, {'r', 2000, false}, // a failure starts the steady time again
        {'r', 2100, true},                                          // 1,000 ms of good reads
        {'f', 9000, false}, {'r', 9100, true},                      // long after the return: a plain outage
    };
    DeviceReturnRule rule(kSteady);
    for (const Step& s : steps) {
        if (s.what == 'f')
            rule.Failed(s.atMs);
        else
            EXPECT_EQ(rule.EndsOutage(s.atMs), s.ends) << "read at " << s.atMs;
    }
}

} // namespace
