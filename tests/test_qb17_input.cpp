// The QB17 input end to end: simulated QB17 devices (sim_qb17) on loopback
// addresses, the input started from its file, outputs on simulated encoders
// over TCP and over a pseudo-terminal. Also the notification list on its own.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/codec/uecp.h"
#include "engine/input.h"
#include "engine/link/ping.h"
#include "engine/output.h"
#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "engine/view_notifier.h"
#include "feeds/notify_target.h"
#include "feeds/qb17_input.h"
#include "feeds/qb17_pool.h"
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

// ---- the list on its own

TEST(NotifyTargets, RowsAreReadByTheKindOfTheInput)
{
    // Rows are "output,psn,tp" and end at each ';'. The trailing ';' leaves an empty row, which
    // ends the list, so exactly two rows come back.
    auto tp = ParseNotifyTargets("10.1.1.5:4001,3,1;COM2,3,0;", kNotifyKindTp);
    ASSERT_EQ(tp.size(), 2u);
    EXPECT_EQ(tp[0].output, "10.1.1.5:4001");
    EXPECT_EQ(tp[0].psn, 3);
    EXPECT_EQ(tp[0].tp, 1);
    EXPECT_EQ(tp[1].output, "COM2");
    EXPECT_EQ(tp[1].tp, 0);

    auto pty = ParseNotifyTargets("192.168.100.100:4001,9,31/4;10.1.1.5,2,20;;COM3,1,1/1", kNotifyKindPty);
    ASSERT_EQ(pty.size(), 2u) << "an empty row ends the list";
    EXPECT_EQ(pty[0].output, "192.168.100.100:4001") << "twenty characters fit";
    EXPECT_EQ(pty[0].ptyOn, 31);
    EXPECT_EQ(pty[0].ptyOff, 4);
    EXPECT_EQ(pty[1].ptyOn, 20);
    EXPECT_EQ(pty[1].ptyOff, 0) << "a row without '/' sends 0 on opening";
    EXPECT_TRUE(ParseNotifyTargets("", kNotifyKindTp).empty());
    // A first row with an empty output yields no rows at all, even with a valid COM2 row after it.
    EXPECT_TRUE(ParseNotifyTargets(",3,1;COM2,3,0", kNotifyKindTp).empty());

    // 400 identical rows are cut to kMaxNotifyTargets. Duplicates are kept, not merged, up to that
    // cap.
    std::string many;
    for (int i = 0; i < 400; ++i)
        many += "COM1,1,1;";
    EXPECT_EQ(ParseNotifyTargets(many, kNotifyKindTp).size(), static_cast<std::size_t>(kMaxNotifyTargets));
}

TEST(NotifyTargets, FramesAndMatching)
{
    // The fields are output, psn, tp, ptyOn and ptyOff. The frames below place 0x21 (psn) at index
    // 7, and 31 or 4 (on or off) at index 8.
    NotifyTarget row{"x", 0x21, 1, 31, 4};
    using F = std::array<uint8_t, kNotifyFrameSize>;
    // 0xFE starts the frame and 0xFF ends it. The 4 at index 4 matches the four message bytes 03
    // 00 21 03 that follow. For the TP kind, byte 8 is tp*2 + state: 1*2+1 = 0x03 here, and 1*2+0
    // = 0x02 for state 0.
    EXPECT_EQ(BuildNotifyFrame(row, kNotifyKindTp, 1), (F{0xFE, 0, 0, 1, 4, 0x03, 0, 0x21, 0x03, 0, 0, 0xFF}));
    EXPECT_EQ(BuildNotifyFrame(row, kNotifyKindTp, 0)[8], 0x02);
    // The PTY kind puts 0x07 where TP has 0x03, and sends ptyOn when the contact closes and ptyOff
    // when it opens.
    EXPECT_EQ(BuildNotifyFrame(row, kNotifyKindPty, 1)[5], 0x07);
    EXPECT_EQ(BuildNotifyFrame(row, kNotifyKindPty, 1)[8], 31);
    EXPECT_EQ(BuildNotifyFrame(row, kNotifyKindPty, 0)[8], 4);

    // One config carries both a host and a COM port name. medium decides which of them a row is
    // compared with: 1 matches "host[:port]", 0 matches the COM name.
    COutputConfig tcp;
    tcp.medium = 1;
    tcp.host = "10.1.1.5";
    tcp.port = 80;
    tcp.comPort = "COM2";
    COutputConfig serial = tcp;
    serial.medium = 0;
    struct Case {
        const char* text;
        bool tcp;
        bool serial;
    };
    // The port is compared as a number, so "0080" matches 80 and a bare host matches any port. An
    // empty port after ':', a longer host or a longer COM name never match.
    const Case cases[] = {
        {"10.1.1.5:80", true, false},   {"10.1.1.5:0080", true, false}, {"10.1.1.5", true, false},
        {"10.1.1.5:81", false, false},  {"10.1.1.50", false, false},    {"COM2", false, true},
        {"10.1.1.5:", false, false},    {"COM22", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NotifyTargetMatches(c.text, tcp), c.tcp) << c.text;
        EXPECT_EQ(NotifyTargetMatches(c.text, serial), c.serial) << c.text;
    }
    // These pairs map to the sink codes that the end-to-end tests count: 1, 3, 4, 8 and 16.
    EXPECT_EQ(CQB17Input::LinkStatusCode(0, 0), 3);
    EXPECT_EQ(CQB17Input::LinkStatusCode(-1, -1), 4);
    EXPECT_EQ(CQB17Input::LinkStatusCode(2, 2), 1);
    EXPECT_EQ(CQB17Input::LinkStatusCode(2, -1), 8);
    EXPECT_EQ(CQB17Input::LinkStatusCode(0, 2), 8);
    EXPECT_EQ(CQB17Input::LinkStatusCode(1, 2), 16);
    EXPECT_EQ(CQB17Input::LinkStatusCode(1, -1), 4) << "the one device used is lost";
    EXPECT_EQ(CQB17Input::LinkStatusCode(0, 1), 4);
}

// ---- end to end

struct InputSpec {
    std::string address1 = "0.0.0.0";
    std::string address2 = "0.0.0.0";
    int port1 = 6668;
    int port2 = 6669;
    int opto = 0;
    std::string list;
    int kind = kNotifyKindTp;
};

std::string InputFile(const InputSpec& s)
{
    // The input file is positional. The list sits at index 8, the kind at 13, and the addresses,
    // ports and opto at 22 to 26. Moving an entry feeds its value to another setting.
    const std::vector<std::string> lines = {
        "Contact", "", "QB17", "8000", "", "0", "0.0.0.0", "0", s.list, "1", "49154", "49153", "0.0.0.0",
        std::to_string(s.kind), "1", "0", "", "0", "0", "1", "COM1", "9600", s.address1, s.address2,
        std::to_string(s.port1), std::to_string(s.port2), std::to_string(s.opto), "0", "", "0", "0", "0", "0",
        "1", "0"};
    return FileOfLines(lines);
}

Bytes MessageOf(const peer::Record& r)
{
    // MessageOf strips the UECP framing, so the checks compare only the message bytes, such as 03
    // 00 psn code.
    return peer::ParseUecp(r.bytes).message;
}

class Qb17InputTest : public ::testing::Test, protected EncoderOutputs {
protected:
    void SetUp() override
    {
        // The skip stops the fixture before the sink is attached or anything is registered.
        if (!CPing::LoadIcmp())
            GTEST_SKIP() << "no ICMP socket may be opened here: devices are pinged before they are connected";
        g_notifier->SetSink(&sink);
        CAppPath::Instance().MakePath("log/input/");
        CAppPath::Instance().MakePath("log/event/");
        CQB17Input::Register();
    }
    void TearDown() override
    {
        // The input stops before the outputs and before the sink is detached. That way the code 3
        // that Stop reports still reaches a live sink, as the last test expects.
        if (input)
            input->Stop();
        StopOutputs();
        g_notifier->SetSink(nullptr);
    }

    void SetReadDelay(int ms)
    {
        // The pool is a process-wide instance. LoadSettings makes it read the new ReadDelay, and
        // writing the file alone would leave the value it had.
        folder.Write("config/ZELK_IP.ini", FormatText("[QB17 Connect]\nReadDelay=%d\n", ms));
        CQB17Pool::Instance().LoadSettings();
    }

    // One running output on each encoder (TCP, or serial on a pty).
    void StartOutputs(const std::vector<peer::Transport>& kinds)
    {
        StartEncoderOutputs(EncoderSpecs(kinds));
    }

    void StartInput(const InputSpec& spec)
    {
        folder.Write("config/in/contact.txt", InputFile(spec));
        // This loads config/in/contact.txt, the file written just above, as input 0.
        input = LoadInputIn(0, "contact");
        ASSERT_EQ(input->GetType(), kInputQb17);
        ASSERT_EQ(input->Start(), 0);
        ASSERT_TRUE(WaitUntil([&] { return input->IsRunning() != 0; }));
    }

    // A spec naming the first of devices, and the second too when both.
    static InputSpec DevicesOf(const PeerProcess& devices, bool both = false)
    {
        InputSpec spec;
        spec.address1 = devices.At(0).host;
        spec.port1 = devices.Port(0);
        if (both) {
            spec.address2 = devices.At(1).host;
            spec.port2 = devices.Port(1);
        }
        return spec;
    }

    std::vector<peer::Record> Frames(int encoder) const { return encoders->Records("uecp", encoder); }

    void Control(PeerProcess& devices, const std::string& line)
    {
        // Every control line answers with one "control" record. Waiting on the running total means
        // this line took effect before the test goes on.
        devices.WriteStdin(line + "\n");
        ++controls;
        ASSERT_TRUE(devices.WaitForCount("control", controls));
    }

    AppFolder folder;
    InputStateSink sink;
    std::unique_ptr<CInput> input;
    std::size_t controls = 0;
};

TEST_F(Qb17InputTest, AFlippedContactReachesExactlyTheOutputsOfTheList)
{
    PeerProcess devices("sim_qb17", {"--quiet-polls", "127.0.0.2"});
    ASSERT_TRUE(devices.WaitReady());
    StartOutputs({peer::Transport::Tcp, peer::Transport::Tcp, peer::Transport::Pty});
    InputSpec spec = DevicesOf(devices);
    // opto chooses the watched contact. "set 0 2 1" flips contact 2 of device 0, while contact 3
    // below is ignored.
    spec.opto = 2;
    spec.kind = kNotifyKindTp;
    // By ip:port, a row that names no output, and a serial output by its COM port name.
    spec.list = FormatText("127.0.0.1:%d,3,1;10.9.9.9:1,4,1;COM9,5,0;", encoders->Port(0));
    StartInput(spec);
    ASSERT_TRUE(devices.WaitForCount("connect", 1));
    ASSERT_TRUE(WaitUntil([&] { return sink.Count(16) >= 1; })) << "one device connected, the other unused";

    Control(devices, "set 0 2 1");
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 0));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 2));
    // Row psn 3 with tp 1 and the contact closed gives 03 00 03 03 (1*2+1). Row psn 5 with tp 0
    // gives 03 00 05 01 (0*2+1).
    EXPECT_EQ(MessageOf(Frames(0).at(0)), (Bytes{0x03, 0x00, 0x03, 0x03}));
    EXPECT_EQ(MessageOf(Frames(2).at(0)), (Bytes{0x03, 0x00, 0x05, 0x01}));

    Control(devices, "set 0 2 0");
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 0));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 2));
    EXPECT_EQ(MessageOf(Frames(0).at(1)), (Bytes{0x03, 0x00, 0x03, 0x02}));
    EXPECT_EQ(MessageOf(Frames(2).at(1)), (Bytes{0x03, 0x00, 0x05, 0x00}));
    // Another contact of the device changes nothing here.
    Control(devices, "set 0 3 1");
    // Waiting on the counters shows the third control was handled before the frame counts are
    // checked, so a late extra frame could not slip past.
    ASSERT_TRUE(WaitUntil([&] { return input->GetCountersText() == "2/2/2"; })) << input->GetCountersText();
    EXPECT_TRUE(Frames(1).empty()) << "an output the list does not name";
    EXPECT_EQ(Frames(0).size(), 2u);

    input->Stop();
    EXPECT_EQ(input->IsRunning(), 0);
    // Stop releases the last use of the device, which closes its connection.
    EXPECT_TRUE(devices.WaitForCount("close", 1)) << "the last user released the device";
    EXPECT_GE(sink.Count(3), 1);
}

TEST_F(Qb17InputTest, BothContactsChangingInOnePassGiveOneNotification)
{
    // A ReadDelay of 1500 ms leaves room for both devices' changes to land in one pass.
    SetReadDelay(1500);
    PeerProcess devices("sim_qb17", {"--quiet-polls", "127.0.0.3/2"});
    ASSERT_TRUE(devices.WaitReady());
    StartOutputs({peer::Transport::Tcp});
    InputSpec spec = DevicesOf(devices, true);
    spec.list = FormatText("127.0.0.1:%d,1,1;", encoders->Port(0));
    StartInput(spec);
    ASSERT_TRUE(devices.WaitForCount("connect", 2));
    ASSERT_TRUE(WaitUntil([&] { return sink.Count(1) >= 1; })) << "both connected";

    // A contact the input does not watch starts a pass; the next comes no
    // sooner than ReadDelay later, when both new states are in.
    Control(devices, "set 0 7 1");
    // '*' sets contact 0 on both devices. One frame with the on code follows, and the counters
    // show a single notification, not two.
    Control(devices, "set * 0 1");
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 0));
    EXPECT_EQ(MessageOf(Frames(0).at(0)), (Bytes{0x03, 0x00, 0x01, 0x03}));
    ASSERT_TRUE(WaitUntil([&] { return input->GetCountersText() == "1/1/0"; })) << input->GetCountersText();

    // TA(2) alone going back to 0 while TA(1) stays 1: a notification of its own.
    Control(devices, "set 1 0 0");
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 0));
    EXPECT_EQ(MessageOf(Frames(0).at(1)), (Bytes{0x03, 0x00, 0x01, 0x02}));
    EXPECT_TRUE(WaitUntil([&] { return input->GetCountersText() == "2/2/0"; })) << input->GetCountersText();
    EXPECT_EQ(Frames(0).size(), 2u);
}

TEST_F(Qb17InputTest, PtyKindSendsTheOnAndOffCodes)
{
    PeerProcess devices("sim_qb17", {"--quiet-polls", "127.0.0.5"});
    ASSERT_TRUE(devices.WaitReady());
    StartOutputs({peer::Transport::Tcp, peer::Transport::Tcp});
    InputSpec spec = DevicesOf(devices);
    spec.kind = kNotifyKindPty;
    // Leading zeros in the port still name the output.
    spec.list = FormatText("127.0.0.1:0%d,9,31/4;127.0.0.1:%d,9,20;", encoders->Port(0), encoders->Port(1));
    StartInput(spec);
    ASSERT_TRUE(devices.WaitForCount("connect", 1));

    Control(devices, "set 0 0 1");
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 0));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 1));
    EXPECT_EQ(MessageOf(Frames(0).at(0)), (Bytes{0x07, 0x00, 0x09, 31}));
    EXPECT_EQ(MessageOf(Frames(1).at(0)), (Bytes{0x07, 0x00, 0x09, 20}));
    Control(devices, "set 0 0 0");
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 0));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 1));
    EXPECT_EQ(MessageOf(Frames(0).at(1)), (Bytes{0x07, 0x00, 0x09, 4}));
    // The second row has no "/off" part, so its off code is 0.
    EXPECT_EQ(MessageOf(Frames(1).at(1)), (Bytes{0x07, 0x00, 0x09, 0})) << "a missing off value means 0";
}

TEST_F(Qb17InputTest, ADeviceThatDropsTheConnectionIsReportedAndConnectedAgain)
{
    // A ReadDelay of 100 ms makes passes come often, so the drop is seen quickly.
    SetReadDelay(100);
    PeerProcess devices("sim_qb17", {"--quiet-polls", "127.0.0.6/2"});
    ASSERT_TRUE(devices.WaitReady());
    StartOutputs({peer::Transport::Tcp});
    InputSpec spec = DevicesOf(devices, true);
    spec.list = FormatText("127.0.0.1:%d,1,1;", encoders->Port(0));
    StartInput(spec);
    ASSERT_TRUE(WaitUntil([&] { return sink.Count(1) >= 1; })) << "both connected";

    // Device 2 goes away: one connected, the other down.
    Control(devices, "down 1");
    ASSERT_TRUE(WaitUntil([&] { return sink.Count(8) >= 1; }));
    const std::string errors = FileText(input->GetLogFileName(kInputLogError));
    // The failed read of the dropped device is written to the error log, while the input itself
    // keeps running.
    EXPECT_NE(errors.find("GetInputStatus Fail!"), std::string::npos) << errors;
    EXPECT_TRUE(input->IsRunning());

    // Back again: connected, and its contact is heard.
    const int before = sink.Count(1);
    Control(devices, "up 1");
    ASSERT_TRUE(WaitUntil([&] { return sink.Count(1) > before; }));
    // The third argument selects device 1.
    EXPECT_TRUE(devices.WaitForCount("connect", 2, 1)); // the device may note it after the input
    Control(devices, "set 1 0 1");
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 0));
    EXPECT_EQ(MessageOf(Frames(0).at(0)), (Bytes{0x03, 0x00, 0x01, 0x03}));

    input->Stop();
    // Three closes in all: device 1's dropped connection and its new one, plus device 0's.
    ASSERT_TRUE(devices.WaitForCount("close", 3)) << "both devices released";
    // The dropped device holds no use left after Stop, so its lost use was not counted twice.
    EXPECT_EQ(CQB17Pool::Instance().GetUseCount(spec.address2, spec.port2), 0);
}

TEST_F(Qb17InputTest, ADeviceThatStaysConnectedButStopsAnsweringIsLostAndConnectedAgain)
{
    SetReadDelay(100);
    PeerProcess devices("sim_qb17", {"--quiet-polls", "127.0.0.10"});
    ASSERT_TRUE(devices.WaitReady());
    StartOutputs({peer::Transport::Tcp});
    InputSpec spec = DevicesOf(devices);
    spec.list = FormatText("127.0.0.1:%d,1,1;", encoders->Port(0));
    StartInput(spec);
    ASSERT_TRUE(WaitUntil([&] { return sink.Count(16) >= 1; })) << "connected, the other device unused";
    Control(devices, "set 0 0 1");
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 0));

    // The device keeps the connection but answers no poll: after
    // kReportSilenceMs without a report it is lost, with one line naming it
    // and the reason, and connected again; the row shows it lost however
    // often the silent device is connected again.
    Control(devices, "silent 0 1");
    // Three connects means the first connection plus at least two renewals of the silent one, and
    // each renewal closes the one before.
    ASSERT_TRUE(devices.WaitForCount("connect", 3));
    EXPECT_TRUE(devices.WaitForCount("close", 2)) << "the silent connection was closed";
    ASSERT_TRUE(WaitUntil([&] { return sink.Count(4) >= 1; })) << "the row shows the device lost";
    std::string errors = FileText(input->GetLogFileName(kInputLogError));
    // The loss is logged once, though the silent device is connected again many times. The 3000 in
    // the text is the silence limit.
    EXPECT_EQ(Occurrences(errors, "GetInputStatus Fail!"), 1u) << errors;
    EXPECT_EQ(Occurrences(errors, FormatText("TA(1) %s:%d: no status report within 3000 ms. TA(1) is not watched.",
                                             spec.address1.c_str(), spec.port1)),
              1u)
        << errors;
    // Code 16 still counted once shows that reconnecting a silent device does not show it as
    // connected.
    EXPECT_EQ(sink.Count(16), 1) << "not shown connected while lost";

    // Answering again: its contact is heard on the new connection, and the
    // error log says its return.
    Control(devices, "silent 0 0");
    // A second 16 appears only once reports arrive again.
    ASSERT_TRUE(WaitUntil([&] { return sink.Count(16) >= 2; })) << "watched again";
    errors = FileText(input->GetLogFileName(kInputLogError));
    EXPECT_EQ(Occurrences(errors, FormatText("TA(1) %s:%d connected again.", spec.address1.c_str(), spec.port1)), 1u)
        << errors;
    Control(devices, "set 0 0 0");
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 0));
    EXPECT_EQ(MessageOf(Frames(0).at(1)), (Bytes{0x03, 0x00, 0x01, 0x02}));
    // Only the two contact changes reach the output. Losing and regaining the device sends no
    // frame.
    EXPECT_EQ(Frames(0).size(), 2u) << "the loss itself sends nothing";
    // The counters follow the hand-over to the output, which may be sent first.
    EXPECT_TRUE(WaitUntil([&] { return input->GetCountersText() == "2/2/0"; })) << input->GetCountersText();
}

TEST_F(Qb17InputTest, WithoutDevicesTheInputWaitsQuietlyAndStops)
{
    // Code 2 then 0 is all that is reported while no device is configured, and Stop adds a 3.
    StartInput(InputSpec{});
    ASSERT_TRUE(WaitUntil([&] { return sink.Count(0) >= 1; }));
    EXPECT_EQ(sink.Codes(), (std::vector<int>{2, 0}));
    input->Stop();
    EXPECT_EQ(input->IsRunning(), 0);
    EXPECT_EQ(sink.Codes(), (std::vector<int>{2, 0, 3}));
    EXPECT_EQ(input->GetCountersText(), "0/0/0");
}

} // namespace
