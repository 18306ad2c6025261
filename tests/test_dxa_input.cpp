// DXA and DXA-EWS inputs end to end over real sockets and a pty: a studio
// (a socket of the test, or the simulated DXA studio) sends DXA frames, the
// input routes or converts them for running outputs, and the simulated
// encoders' own decoders check what arrives.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/input.h"
#include "engine/output.h"
#include "engine/settings.h"
#include "engine/uecp_input.h"
#include "engine/util/app_path.h"
#include "engine/view_notifier.h"
#include "feeds/dxa_ews_input.h"
#include "feeds/dxa_input.h"
#include "tests/support/encoder_outputs.h"
#include "tests/support/file_text.h"
#include "tests/support/hex_words.h"
#include "tests/support/input_states.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/peer_process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/studio_input.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tools/peer/wire.h"

namespace {

using Bytes = std::vector<uint8_t>;
using peer::Record;

Bytes Hex(const std::string& text) { return HexWords(text); }

std::string ReadFile(const std::string& path) { return FileText(path); }

using StateSink = InputStateSink;

// The parts made by CInput::Start, so a test reaches the bound port.
std::vector<CDXAInput*> g_parts;

struct OutputSpec {
    int address = 0;
    std::string groups = {};
};

struct InputLines : StudioInputLines {
    InputLines() { protocol = "DXA"; }
};

std::string InputFile(const std::string& label, int port, InputLines l)
{
    l.listenPort = port;
    return StudioInputFile(label, l);
}

class DxaInputTest : public ::testing::Test, protected EncoderOutputs {
protected:
    void SetUp() override
    {
        g_notifier->SetSink(&sink);
        g_parts.clear();
        CInput::SetPartFactory(kInputDxa, &RecordedPart<CDXAInput, CDXAInput, g_parts>);
        CInput::SetPartFactory(kInputDxaEws, &RecordedPart<CDXAEwsInput, CDXAInput, g_parts>);
        CAppPath::Instance().MakePath("log/input/");
        CAppPath::Instance().MakePath("log/event/");
        g_dummyFrame = 0;
        g_keepOriginalAddr = 1; // the records' addresses reach the encoders
    }
    void TearDown() override
    {
        for (auto& input : inputs)
            input->Stop();
        StopOutputs();
        inputs.clear();
        g_notifier->SetSink(nullptr);
        CDXAInput::Register();
        CDXAEwsInput::Register();
        g_dummyFrame = 0;
        g_keepOriginalAddr = 0;
    }

    void StartOutputs(const std::vector<OutputSpec>& specs)
    {
        StartEncoderOutputs(specs.size(), [&](std::size_t i, COutputConfig& cfg) {
            cfg.address = specs[i].address;
            cfg.groups = specs[i].groups;
            cfg.enabled = true;
        });
    }

    // Starts an input; over TCP on a free port (set in *port once it listens).
    CInput& StartInput(const std::string& stem, const InputLines& lines, int* port)
    {
        app.Write("config/in/" + stem + ".txt", InputFile("In " + stem, lines.network == 1 ? FreeLoopbackPort() : 0, lines));
        CInput& ref = LoadInput(inputs, stem);
        EXPECT_EQ(ref.Start(), 0);
        if (port) {
            EXPECT_TRUE(sink.WaitCount(kInputPostListening, &ref, 1));
            *port = g_parts.back()->GetBoundPort();
        }
        return ref;
    }

    // The messages (MEC and data) of the UECP frames encoder e received; every frame must check.
    std::vector<Bytes> Uecp(int e) const
    {
        std::vector<Bytes> out;
        for (const Record& r : encoders->Records("uecp", e)) {
            const peer::UecpFrame f = peer::ParseUecp(r.bytes);
            EXPECT_EQ(f.verdict, peer::Verdict::Ok) << peer::ToHex(r.bytes);
            out.push_back(f.message);
        }
        return out;
    }
    // The DXA frames encoder e received, decoded by its own decoder.
    std::vector<peer::DxaFrame> Dxa(int e) const
    {
        std::vector<peer::DxaFrame> out;
        for (const Record& r : encoders->Records("dxa", e))
            out.push_back(peer::ParseDxa(r.bytes));
        return out;
    }
    std::string Errors(const CInput& input) const { return ReadFile(input.GetLogFileName(kInputLogError)); }
    // The error log once it holds `text` (counters go up before the lines
    // are written, so a test that saw the counters waits for the line).
    std::string ErrorsWith(const CInput& input, const std::string& text) const
    {
        WaitUntil([&] { return Errors(input).find(text) != std::string::npos; });
        return Errors(input);
    }
    std::string Data(const CInput& input) const { return ReadFile(input.GetLogFileName(kInputLogData)); }

    AppFolder app;
    StateSink sink;
    std::vector<std::unique_ptr<CInput>> inputs;
};

} // namespace

TEST_F(DxaInputTest, AddressForwardingPassesCheckedFramesOnAndCountsEveryOneThatIsNot)
{
    StartOutputs({{0x1234}, {0x0041}, {0x1234}});
    outputs[2]->Stop(); // not connected: skipped
    int port = 0;
    CInput& input = StartInput("a", {}, &port);
    Fd studio(PeerConnect(static_cast<uint16_t>(port)));
    ASSERT_GE(studio.fd, 0);
    ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &input, 1));

    // A frame with stuffed bytes goes on unchanged (the output numbers it
    // and stuffs it again), to the output of its address only.
    const Bytes data = Hex("0E 09 01 02 0A F0 FF F5 41 42");
    PeerWrite(studio.fd, peer::BuildDxa(0x1234, 0x07, 0x80, data));
    ASSERT_TRUE(encoders->WaitForCount("dxa", 1, 0));
    const peer::DxaFrame got = Dxa(0).at(0);
    EXPECT_EQ(got.verdict, peer::Verdict::Ok);
    EXPECT_EQ(got.address, 0x1234);
    EXPECT_EQ(got.command, 0x80);
    EXPECT_EQ(got.data, data);

    Bytes wrongSum = peer::BuildDxa(0x1234, 1, 0x80, Hex("00"));
    wrongSum[wrongSum.size() - 2] ^= 0x01;
    Bytes longFrame(600, 0x11); // listed by the link, too long to hand out
    longFrame.front() = longFrame.back() = 0xFF;
    for (const Bytes& frame : {wrongSum, Hex("FF 12 FF"), longFrame, Hex("FF 12 34 01 80 F0 FF"),
                               peer::BuildDxa(0x9999, 1, 0x80, Hex("00"))})
        PeerWrite(studio.fd, frame);
    // The studio stays connected: the next frame still arrives.
    PeerWrite(studio.fd, peer::BuildDxa(0x1234, 0x08, 0x01, Hex("00 00 01 01 02 03 04 05")));
    ASSERT_TRUE(encoders->WaitForCount("dxa", 2, 0));
    EXPECT_EQ(Dxa(0).at(1).command, 0x01);
    ASSERT_TRUE(WaitUntil([&] { return input.GetCountersText() == "3/0/5"; })) << input.GetCountersText();
    EXPECT_EQ(sink.Count(kInputPostListening, &input), 1);
    EXPECT_TRUE(encoders->Records("dxa", 1).empty());
    const std::string errors = ErrorsWith(input, "'No target found'");
    // Wrong sum, 3 bytes, 7 bytes: the first in full, the other two folded
    // into the count line that comes about a second later.
    EXPECT_EQ(Occurrences(errors, "'Wrong CRC'"), 1u) << errors;
    EXPECT_TRUE(WaitUntil([&] {
        return FileText(input.GetLogFileName(kInputLogError))
                   .find("'... and 2 more frames with a wrong CRC in the last") != std::string::npos;
    })) << FileText(input.GetLogFileName(kInputLogError));
    EXPECT_NE(errors.find("Link dropped 1 frame(s)"), std::string::npos);
    EXPECT_EQ(Occurrences(errors, "'No target found'"), 1u);
}

TEST_F(DxaInputTest, WrongStuffingIsDroppedWithItsLine)
{
    StartOutputs({{0x1234}});
    int port = 0;
    CInput& input = StartInput("s", {}, &port);
    Fd studio(PeerConnect(static_cast<uint16_t>(port)));
    ASSERT_GE(studio.fd, 0);
    // F0 followed by a value a byte cannot carry, with a right check sum.
    Bytes frame = Hex("FF 12 34 01 80 F0 20 00 00 FF");
    const unsigned sum = 0x12 + 0x34 + 0x01 + 0x80 + 0xF0 + 0x20;
    frame[7] = static_cast<uint8_t>((sum / 1000) << 4 | sum / 100 % 10);
    frame[8] = static_cast<uint8_t>((sum / 10 % 10) << 4 | sum % 10);
    PeerWrite(studio.fd, frame);
    ASSERT_TRUE(WaitUntil([&] { return input.GetCountersText() == "0/0/1"; })) << input.GetCountersText();
    EXPECT_NE(ErrorsWith(input, "'Wrong Byte Stuffing'").find("'Wrong Byte Stuffing'"), std::string::npos);
}

TEST_F(DxaInputTest, GroupForwardingGivesOneCopyPerNameAndAnEmptyListNone)
{
    StartOutputs({{0x0001, "A;B"}, {0x0002, "B"}, {0x0003, "C"}});
    int port = 0;
    InputLines lines;
    lines.routingMode = 1;
    lines.groups = "A;B";
    CInput& input = StartInput("g", lines, &port);
    InputLines none = lines;
    none.groups = "";
    int emptyPort = 0;
    CInput& empty = StartInput("e", none, &emptyPort);
    Fd studio(PeerConnect(static_cast<uint16_t>(port)));
    Fd other(PeerConnect(static_cast<uint16_t>(emptyPort)));
    ASSERT_GE(studio.fd, 0);
    ASSERT_GE(other.fd, 0);
    const Bytes frame = peer::BuildDxa(0x4711, 0x09, 0x44, Hex("00 01 01 02 03 04 05"));
    PeerWrite(studio.fd, frame);
    PeerWrite(other.fd, frame);
    ASSERT_TRUE(encoders->WaitForCount("dxa", 2, 0));
    ASSERT_TRUE(encoders->WaitForCount("dxa", 1, 1));
    ASSERT_TRUE(WaitUntil([&] { return empty.GetCountersText() == "1/0/1"; })) << empty.GetCountersText();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(encoders->Records("dxa", 0).size(), 2u);
    EXPECT_TRUE(encoders->Records("dxa", 2).empty());
    for (const peer::DxaFrame& f : Dxa(0)) {
        EXPECT_EQ(f.verdict, peer::Verdict::Ok);
        EXPECT_EQ(f.address, 0x4711);
    }
    EXPECT_EQ(input.GetCountersText(), "1/0/0");
    EXPECT_EQ(Occurrences(ErrorsWith(empty, "'No target found'"), "'No target found'"), 1u);
}

TEST_F(DxaInputTest, AddressTableConvertsToUecpByFirstMatchByAddressAndByGroups)
{
    app.Write("config/dxa_uecp.txt",
              "\"0\",\"first\",\"1234\",\"Addr.\",\"0041\",\"001\",\"01\",\"\"\n"
              "\"0\",\"second - never used\",\"1234\",\"Group\",\"0042\",\"001\",\"02\",\"G\"\n"
              "\"0\",\"groups\",\"5678\",\"Group\",\"0043\",\"001\",\"03\",\"G\"\n");
    app.Write("config/psn_tp.txt", "1\n0\n");
    StartOutputs({{0x0041}, {0x0042, "G"}, {0x0044, "G"}});
    int port = 0;
    InputLines lines;
    lines.useTable = 1;
    CInput& input = StartInput("t", lines, &port);
    EXPECT_EQ(g_parts.back()->GetPsnTpTable()[0], 1);
    Fd studio(PeerConnect(static_cast<uint16_t>(port)));
    ASSERT_GE(studio.fd, 0);

    // PI, PS and TA items: three frames in list order, TP from the table.
    const Bytes eon = Hex("15 01 01 02 12 AB 02 01 02 41 42 43 44 45 46 47 48 04 03 02 01");
    PeerWrite(studio.fd, peer::BuildDxa(0x1234, 0x11, 0x80, eon));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 3, 0));
    const std::vector<Bytes> first = Uecp(0);
    EXPECT_EQ(first.at(0), Hex("01 01 02 12 AB"));
    EXPECT_EQ(first.at(1), Hex("02 01 02 41 42 43 44 45 46 47 48"));
    EXPECT_EQ(first.at(2), Hex("03 03 00 03"));

    // By group: both outputs of G, the frame converted for each; the item
    // lines once, the conversion lines once per output.
    PeerWrite(studio.fd, peer::BuildDxa(0x5678, 0x12, 0x80, eon));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 3, 1));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 3, 2));
    EXPECT_EQ(Uecp(2).at(1), Hex("02 01 02 41 42 43 44 45 46 47 48"));
    // An address not in the table reaches nobody.
    PeerWrite(studio.fd, peer::BuildDxa(0x9999, 0x13, 0x80, eon));
    ASSERT_TRUE(WaitUntil([&] { return input.GetCountersText() == "3/0/1"; })) << input.GetCountersText();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(encoders->Records("uecp", 0).size(), 3u);

    const std::string data = Data(input);
    EXPECT_EQ(Occurrences(data, "--- DXA to UECP ---"), 3u);
    EXPECT_EQ(Occurrences(data, "--- DXA to UECP END ---"), 2u);
    EXPECT_EQ(Occurrences(data, "DXA80: DSN:01 PSN:02 PS:ABCDEFGH"), 2u); // once per frame
    EXPECT_EQ(Occurrences(ErrorsWith(input, "'No target found'"), "'No target found'"), 1u);
}

TEST_F(DxaInputTest, AConversionThatRunsPastTheFrameKeepsWhatItQueued)
{
    app.Write("config/dxa_uecp.txt", "\"0\",\"x\",\"1234\",\"Addr.\",\"0041\",\"001\",\"01\",\"\"\n");
    StartOutputs({{0x0041}});
    int port = 0;
    InputLines lines;
    lines.useTable = 1;
    CInput& input = StartInput("c", lines, &port);
    Fd studio(PeerConnect(static_cast<uint16_t>(port)));
    ASSERT_GE(studio.fd, 0);
    // Three in-house blocks announced, two present.
    PeerWrite(studio.fd, peer::BuildDxa(0x1234, 1, 0x44, Hex("00 03 01 02 03 04 05 06 07 08 09 0A")));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 0));
    EXPECT_EQ(Uecp(0).at(1), Hex("25 00 06 07 08 09 0A"));
    ASSERT_TRUE(WaitUntil([&] { return input.GetCountersText() == "1/0/1"; })) << input.GetCountersText();
    EXPECT_NE(ErrorsWith(input, "'Frame length does not match ( IH )!'").find("'Frame length does not match ( IH )!'"), std::string::npos);
}

TEST_F(DxaInputTest, AnOverLongRadiotextIsCutAndATaItemAfterItStillReachesTheEncoder)
{
    app.Write("config/dxa_uecp.txt", "\"0\",\"x\",\"1234\",\"Addr.\",\"0041\",\"001\",\"01\",\"\"\n");
    StartOutputs({{0x0041}});
    int port = 0;
    InputLines lines;
    lines.useTable = 1;
    CInput& input = StartInput("rt", lines, &port);
    Fd studio(PeerConnect(static_cast<uint16_t>(port)));
    ASSERT_GE(studio.fd, 0);
    // RT of 80 characters, then a TA item (DSN 3, on).
    const std::string text(80, 'r');
    Bytes eon = Hex("59 09 01 02 50");
    eon.insert(eon.end(), text.begin(), text.end());
    for (uint8_t b : Hex("04 03 02 01"))
        eon.push_back(b);
    PeerWrite(studio.fd, peer::BuildDxa(0x1234, 0x21, 0x80, eon));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 0));
    Bytes rt = Hex("0A 01 02 41 00");
    rt.insert(rt.end(), 64, 'r');
    EXPECT_EQ(Uecp(0).at(0), rt);
    EXPECT_EQ(Uecp(0).at(1), Hex("03 03 00 01"));
    const std::string errors = ErrorsWith(input, "Radio text of 80 characters cut to 64 ( EON )!");
    EXPECT_EQ(Occurrences(errors, "Radio text of 80 characters cut to 64 ( EON )!"), 1u) << errors;
    EXPECT_EQ(errors.find("Frame length does not match"), std::string::npos) << errors;
    EXPECT_EQ(input.GetCountersText(), "1/0/0") << "nothing was dropped";
}

TEST_F(DxaInputTest, DisconnectGivesClosedThenListeningAndTheTimeoutResetsThePort)
{
    StartOutputs({{0x1234}});
    int port = 0;
    InputLines lines;
    lines.timeout = 1;
    CInput& input = StartInput("d", lines, &port);
    {
        Fd studio(PeerConnect(static_cast<uint16_t>(port)));
        ASSERT_GE(studio.fd, 0);
        ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &input, 1));
    }
    ASSERT_TRUE(sink.WaitCount(kInputPostListening, &input, 2));
    EXPECT_EQ(sink.Codes(&input), (std::vector<int>{kInputPostListening, kInputPostConnected, kInputPostClosed,
                                                    kInputPostListening}));
    EXPECT_NE(ReadFile(input.GetLogFileName(kInputLogInfo)).find("disconnected from Port"), std::string::npos);

    // A studio that stays silent: (1 + 1) s later the port is reset.
    Fd silent(PeerConnect(static_cast<uint16_t>(port)));
    ASSERT_GE(silent.fd, 0);
    ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &input, 2));
    const auto connected = std::chrono::steady_clock::now();
    ASSERT_TRUE(sink.WaitCount(kInputPostClosed, &input, 2, 15000));
    EXPECT_GE(std::chrono::steady_clock::now() - connected, std::chrono::milliseconds(1900));
    ASSERT_TRUE(sink.WaitCount(kInputPostListening, &input, 3));
    EXPECT_NE(ReadFile(input.GetLogFileName(kInputLogInfo)).find("Input Timeout. Port reset."), std::string::npos);
    EXPECT_NE(ReadFile(input.GetLogFileName(kInputLogError))
                  .find("Client ( 127.0.0.1 ) on port " + std::to_string(port) +
                        " ended: nothing came from it within the input time-out (1 s). Port reset."),
              std::string::npos);
    EXPECT_NE(app.Read("log/event/current_event.log").find("reached timeout (1s)"), std::string::npos);
    EXPECT_EQ(input.IsRunning(), 1);

    // Stop and start again: one worker, listening afresh.
    input.Stop();
    EXPECT_EQ(input.IsRunning(), 0);
    EXPECT_EQ(input.Start(), 0);
    ASSERT_TRUE(sink.WaitCount(kInputPostListening, &input, 4));
}

TEST_F(DxaInputTest, AFrameSplitOverManyWritesIsForwardedAndOneLeftOpenByAStudioThatGoesIsNot)
{
    StartOutputs({{0x1234}});
    int port = 0;
    CInput& input = StartInput("split", {}, &port);
    const Bytes first = peer::BuildDxa(0x1234, 0x01, 0x80, Hex("0E 01 02 03 04 05 06"));
    {
        Fd studio(PeerConnect(static_cast<uint16_t>(port)));
        ASSERT_GE(studio.fd, 0);
        ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &input, 1));
        for (uint8_t byte : first) {
            PeerWrite(studio.fd, {byte});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(encoders->WaitForCount("dxa", 1, 0));
        // The next frame only begun when the studio goes.
        const Bytes begun = peer::BuildDxa(0x1234, 0x02, 0x80, Hex("0E 11 12 13 14 15 16"));
        PeerWrite(studio.fd, Bytes(begun.begin(), begun.begin() + 6));
    }
    ASSERT_TRUE(sink.WaitCount(kInputPostListening, &input, 2));

    // The next studio's first bytes would complete it, had the input kept it.
    const Bytes begun = peer::BuildDxa(0x1234, 0x02, 0x80, Hex("0E 11 12 13 14 15 16"));
    const Bytes next = peer::BuildDxa(0x1234, 0x03, 0x80, Hex("0E 21 22 23 24 25 26"));
    Fd studio(PeerConnect(static_cast<uint16_t>(port)));
    ASSERT_GE(studio.fd, 0);
    ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &input, 2));
    Bytes rest(begun.begin() + 6, begun.end());
    rest.insert(rest.end(), next.begin(), next.end());
    PeerWrite(studio.fd, rest);
    ASSERT_TRUE(encoders->WaitForCount("dxa", 2, 0));
    ASSERT_TRUE(WaitUntil([&] { return input.GetCountersText() == "2/0/0"; })) << input.GetCountersText();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // nothing more comes
    const std::vector<peer::DxaFrame> got = Dxa(0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, Hex("0E 01 02 03 04 05 06"));
    EXPECT_EQ(got[1].data, Hex("0E 21 22 23 24 25 26"));
    EXPECT_EQ(input.GetCountersText(), "2/0/0");
}

TEST_F(DxaInputTest, SerialInputCutsDxaFramesFromTheLine)
{
    TempDir profile;
    ScopedEnv xdg("XDG_CONFIG_HOME", profile.path().string());
    StartOutputs({{0x1234}});
    PtyPair pty;
    app.Write("config/ZELK_IP.ini", "[Serial Ports]\nCOM5=" + pty.slavePath() + "\n");
    InputLines lines;
    lines.network = 0;
    lines.comPort = "COM5";
    CInput& input = StartInput("serial", lines, nullptr);
    ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &input, 1));
    // Noise, then a frame split over two writes.
    const Bytes frame = peer::BuildDxa(0x1234, 0x03, 0x80, Hex("05 06 01 02 0A"));
    pty.Send({0x33, 0x00});
    pty.Send(Bytes(frame.begin(), frame.begin() + 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.Send(Bytes(frame.begin() + 4, frame.end()));
    ASSERT_TRUE(encoders->WaitForCount("dxa", 1, 0));
    EXPECT_EQ(Dxa(0).at(0).data, Hex("05 06 01 02 0A"));
    EXPECT_EQ(input.GetCountersText(), "1/0/0");
    input.Stop();
    EXPECT_EQ(input.IsRunning(), 0);
}

// A pause of more than a second inside a frame on the line: the frame is
// lost, as a serial reader gives up after a second without a byte, but it
// leaves its line with the bytes that came and counts in Drop. The frame
// after it comes through whole.
TEST_F(DxaInputTest, ASerialFramePausedForMoreThanASecondIsDroppedWithItsLine)
{
    TempDir profile;
    ScopedEnv xdg("XDG_CONFIG_HOME", profile.path().string());
    StartOutputs({{0x1234}});
    PtyPair pty;
    app.Write("config/ZELK_IP.ini", "[Serial Ports]\nCOM5=" + pty.slavePath() + "\n");
    InputLines lines;
    lines.network = 0;
    lines.comPort = "COM5";
    CInput& input = StartInput("paused", lines, nullptr);
    ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &input, 1));
    const Bytes paused = peer::BuildDxa(0x1234, 0x03, 0x80, Hex("05 06 01 02 0A"));
    const Bytes next = peer::BuildDxa(0x1234, 0x04, 0x80, Hex("05 06 01 02 0B"));
    pty.Send(Bytes(paused.begin(), paused.begin() + 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Bytes rest(paused.begin() + 5, paused.end());
    rest.insert(rest.end(), next.begin(), next.end());
    pty.Send(rest);
    ASSERT_TRUE(encoders->WaitForCount("dxa", 1, 0));
    ASSERT_TRUE(WaitUntil([&] { return input.GetCountersText() == "1/0/1"; })) << input.GetCountersText();
    EXPECT_EQ(Dxa(0).at(0).data, Hex("05 06 01 02 0B"));
    const std::string errors = ErrorsWith(input, "Frame incomplete");
    EXPECT_EQ(Occurrences(errors, "\tEON\t-\t'Frame incomplete: no byte for 1 s inside it.'\tFF,12,34,03,80\n"), 1u)
        << errors;
    EXPECT_EQ(Occurrences(errors, "\n"), 1u) << errors;
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // nothing more comes
    EXPECT_EQ(encoders->Records("dxa", 0).size(), 1u);
    input.Stop();
}

// ---- DXA-EWS ----

namespace {

// A content frame of the given blocks; byte 5 as given.
Bytes Content(int areaLength, const std::vector<Bytes>& blocks)
{
    Bytes data{static_cast<uint8_t>(areaLength)};
    for (const Bytes& b : blocks)
        data.insert(data.end(), b.begin(), b.end());
    return peer::BuildDxa(0x0001, 0x01, 0x46, data);
}

Bytes Trigger(uint8_t command = 0x47, uint8_t value = 3)
{
    return peer::BuildDxa(0x0001, 0x02, command, {0x00, value});
}

Bytes Join(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

TEST_F(DxaInputTest, EwsEchoesTheContentAndQueuesAWarningPerTriggeredBlockToItsGroups)
{
    StartOutputs({{0x0001, "E;F"}, {0x0002, "E"}, {0x0003, "X"}});
    int port = 0;
    InputLines lines;
    lines.protocol = "DXA_EWS";
    lines.groups = "E;F";
    lines.noSendBack = 1; // the echo goes back anyway
    CInput& input = StartInput("ews", lines, &port);
    EXPECT_EQ(input.Config().routingMode, 1); // always by groups
    Fd studio(PeerConnect(static_cast<uint16_t>(port)));
    ASSERT_GE(studio.fd, 0);

    const Bytes content = Content(14, {Hex("AA BB E5 01 02 03 04"), Hex("AA BB 02 F5 06 07 08")});
    PeerWrite(studio.fd, Join({content, Trigger(), Trigger()}));
    // The echo is the content frame as it was sent.
    EXPECT_EQ(PeerRead(studio.fd, content.size()), content);
    ASSERT_TRUE(encoders->WaitForCount("uecp", 4, 0));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 1));
    std::vector<Bytes> expected = {Hex("2B 05 01 02 03 04"), Hex("2B 02 F5 06 07 08")};
    const std::vector<Bytes> first = Uecp(0);
    EXPECT_EQ(std::count(first.begin(), first.end(), expected[0]), 2);
    EXPECT_EQ(std::count(first.begin(), first.end(), expected[1]), 2);
    EXPECT_EQ(Uecp(1), expected);
    for (const Record& r : encoders->Records("uecp", 1)) {
        const peer::UecpFrame f = peer::ParseUecp(r.bytes);
        EXPECT_EQ(f.address, 0);
        EXPECT_EQ(f.unstuffed.size(), 14u);
    }
    EXPECT_TRUE(encoders->Records("uecp", 2).empty());
    ASSERT_TRUE(WaitUntil([&] { return input.GetCountersText() == "3/1/0"; })) << input.GetCountersText();
    // The routing mode is written with the file.
    ASSERT_EQ(input.Save(), 0);
    std::istringstream file(app.Read("config/in/ews.txt"));
    std::string line;
    for (int i = 0; i < 6; ++i)
        std::getline(file, line);
    EXPECT_EQ(line, "1");
}

TEST_F(DxaInputTest, EwsTriggerFaultsAndMissingTriggers)
{
    StartOutputs({{0x0001, "E"}});
    int port = 0;
    InputLines lines;
    lines.protocol = "DXA_EWS";
    lines.groups = "E";
    CInput& input = StartInput("ews", lines, &port);
    Fd studio(PeerConnect(static_cast<uint16_t>(port)));
    ASSERT_GE(studio.fd, 0);
    const Bytes block = Hex("00 00 01 11 12 13 14");

    // Three blocks (byte 5 = 23 gives 3): a trigger with a wrong check sum
    // (skipped, not dropped), one with trigger value 2 (dropped), a good one.
    Bytes badSum = Trigger();
    badSum[badSum.size() - 2] ^= 0x01;
    const Bytes three = Content(23, {block, block, block});
    PeerWrite(studio.fd, Join({three, badSum, Trigger(0x47, 2), Trigger()}));
    EXPECT_EQ(PeerRead(studio.fd, three.size()).size(), three.size());
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 0));
    ASSERT_TRUE(WaitUntil([&] { return input.GetCountersText() == "4/1/1"; })) << input.GetCountersText();
    // Counters go up before the error lines are written: wait for the lines.
    EXPECT_TRUE(WaitUntil([&] {
        const std::string errors = Errors(input);
        return Occurrences(errors, "'Wrong CRC'") == 1u && Occurrences(errors, "'EWS trigger ( 3 ) not found!'") == 1u;
    })) << Errors(input);

    // Byte 5 = 13 is one block; a wrong command is dropped.
    const Bytes one = Content(13, {block});
    PeerWrite(studio.fd, Join({one, Trigger(0x48, 3)}));
    EXPECT_EQ(PeerRead(studio.fd, one.size()).size(), one.size());
    ASSERT_TRUE(WaitUntil([&] { return input.GetCountersText() == "6/2/2"; })) << input.GetCountersText();
    EXPECT_TRUE(WaitUntil([&] { return Errors(input).find("'EWS MEC ( 47 ) not found!'") != std::string::npos; })) << Errors(input);

    // No block: echoed, dropped with its line. Byte 5 larger than the frame:
    // only the blocks present count.
    PeerWrite(studio.fd, Content(6, {Hex("01 02 03 04 05 06")}));
    ASSERT_TRUE(WaitUntil([&] { return input.GetCountersText() == "7/3/3"; })) << input.GetCountersText();
    EXPECT_TRUE(WaitUntil([&] { return Errors(input).find("'DXA content: no ack frames...'") != std::string::npos; })) << Errors(input);
    PeerWrite(studio.fd, Join({Content(70, {block}), Trigger()}));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 0));
    ASSERT_TRUE(WaitUntil([&] { return input.GetCountersText() == "9/4/3"; })) << input.GetCountersText();

    // A trigger that comes after the content frame was handled is not waited for.
    PeerWrite(studio.fd, Content(7, {block}));
    ASSERT_TRUE(WaitUntil([&] { return Errors(input).find("Error while reading data...") != std::string::npos; }));
    EXPECT_EQ(input.GetCountersText(), "10/5/3");
}

TEST_F(DxaInputTest, TheSimulatedStudioConvertsStampedFramesAndRecordsTheEwsEcho)
{
    app.Write("config/dxa_uecp.txt", "\"0\",\"x\",\"1234\",\"Group\",\"0041\",\"001\",\"01\",\"G\"\n");
    StartOutputs({{0x0041, "G"}, {0x0042, "G;E"}});
    int port = 0;
    InputLines lines;
    lines.useTable = 1;
    CInput& input = StartInput("sim", lines, &port);
    {
        PeerProcess studio("sim_dxa_studio", {"--addr", "1234", "--rate", "50", "--count", "3",
                                              "tcp:" + std::to_string(port)});
        ASSERT_TRUE(studio.WaitReady());
        ASSERT_TRUE(studio.WaitForLine("SENT ALL"));
        // The radiotext of each EON frame reaches both encoders with its stamp.
        ASSERT_TRUE(encoders->WaitForCount("uecp", 3, 0));
        ASSERT_TRUE(encoders->WaitForCount("uecp", 3, 1));
        for (const Record& r : encoders->Records("uecp", 1)) {
            EXPECT_TRUE(r.Ok());
            EXPECT_FALSE(r.Extra("lat").empty());
            EXPECT_EQ(peer::ParseUecp(r.bytes).mec(), 0x0A);
        }
        EXPECT_TRUE(WaitUntil([&] { return input.GetCountersText() == "3/0/0"; })) << input.GetCountersText();
    }

    // An EWS studio on a pty: the input opens the slave.
    TempDir profile;
    ScopedEnv xdg("XDG_CONFIG_HOME", profile.path().string());
    PeerProcess ews("sim_dxa_studio", {"--stdin", "pty"});
    ASSERT_TRUE(ews.WaitReady());
    app.Write("config/ZELK_IP.ini", "[Serial Ports]\nCOM7=" + ews.Path(0) + "\n");
    InputLines ewsLines;
    ewsLines.protocol = "DXA_EWS";
    ewsLines.network = 0;
    ewsLines.comPort = "COM7";
    ewsLines.groups = "E";
    CInput& ewsInput = StartInput("ews", ewsLines, nullptr);
    ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &ewsInput, 1));
    ews.WriteStdin("ews 0000011112131400000222232425\n");
    ASSERT_TRUE(ews.WaitForCount("dxa", 1));
    const Record echo = ews.Records("dxa").at(0);
    EXPECT_TRUE(echo.Ok());
    // The echo is the content frame as sent: the burst up to its first end byte.
    const Bytes sent = ews.Records("sent").at(0).bytes;
    ASSERT_GT(sent.size(), echo.bytes.size());
    EXPECT_EQ(echo.bytes, Bytes(sent.begin(), sent.begin() + static_cast<long>(echo.bytes.size())));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 5, 1));
    const std::vector<Bytes> warnings = Uecp(1);
    EXPECT_EQ(warnings.at(3), Hex("2B 01 11 12 13 14"));
    EXPECT_EQ(warnings.at(4), Hex("2B 02 22 23 24 25"));
}

TEST_F(DxaInputTest, PsnTpTableTakesAtMost256LinesAndIsZeroWithoutItsFile)
{
    CInput input;
    {
        CDXAInput part(input);
        EXPECT_EQ(part.LoadPsnTpTable(), 0);
        for (int v : part.GetPsnTpTable())
            EXPECT_EQ(v, 0);
    }
    std::string text;
    for (int k = 0; k < 300; ++k)
        text += std::to_string(k % 2) + (k == 3 ? " trailing\r\n" : "\r\n");
    app.Write("config/psn_tp.txt", text);
    CDXAInput part(input);
    const CDXAInput::PsnTpTable& table = part.GetPsnTpTable();
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[1], 1);
    EXPECT_EQ(table[3], 1);
    EXPECT_EQ(table[255], 1);
}

TEST_F(DxaInputTest, PsnTpValuesPastTheIntRangeKeepTheirTpAsTheDialogShowsIt)
{
    // The table dialog shows 4294967296 as TP on; wrapped it would be 0.
    app.Write("config/psn_tp.txt", "4294967296\n-4294967296\n99999999999999999999\n");
    CInput input;
    CDXAInput part(input);
    const CDXAInput::PsnTpTable& table = part.GetPsnTpTable();
    EXPECT_EQ(table[0], 2147483647);
    EXPECT_EQ(table[1], -2147483647 - 1);
    EXPECT_EQ(table[2], 2147483647);
    EXPECT_EQ(table[3], 0);
}

TEST_F(DxaInputTest, AStartWhileTheOldWorkerStillEndsNeverMakesASecondOne)
{
    int port = 0;
    CInput& input = StartInput("r", {}, &port);
    for (int round = 0; round < 5; ++round) {
        input.RequestStop();
        // Refused (with its line) while the old worker ends, then a new one listens.
        ASSERT_TRUE(WaitUntil([&] { return input.Start() == 0; }));
        ASSERT_TRUE(sink.WaitCount(kInputPostListening, &input, round + 2));
        EXPECT_EQ(input.IsRunning(), 1);
    }
    Fd studio(PeerConnect(static_cast<uint16_t>(g_parts.back()->GetBoundPort())));
    ASSERT_GE(studio.fd, 0);
    ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &input, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sink.Count(kInputPostListening, &input), 6); // one worker, one listen per start
}

TEST_F(DxaInputTest, OnlyTheActiveOfAMainBackupPairForwardsAndStoppingItHandsOver)
{
    StartOutputs({{0x1234}});
    InputLines main;
    main.partner = "b";
    main.switchOver = 60;
    main.isMain = 1;
    InputLines backup = main;
    backup.partner = "a";
    backup.isMain = 0;
    int portA = 0, portB = 0;
    CInput& a = StartInput("a", main, &portA);
    CInput& b = StartInput("b", backup, &portB);
    Fd studioA(PeerConnect(static_cast<uint16_t>(portA)));
    Fd studioB(PeerConnect(static_cast<uint16_t>(portB)));
    ASSERT_GE(studioA.fd, 0);
    ASSERT_GE(studioB.fd, 0);
    PeerWrite(studioB.fd, peer::BuildDxa(0x1234, 1, 0x80, Hex("05 06 01 02 0B")));
    PeerWrite(studioA.fd, peer::BuildDxa(0x1234, 2, 0x80, Hex("05 06 01 02 0A")));
    ASSERT_TRUE(encoders->WaitForCount("dxa", 1, 0));
    // The backup's frame went nowhere: counted in Drop, with one line saying why.
    ASSERT_TRUE(WaitUntil([&] { return b.GetCountersText() == "0/0/1"; })) << b.GetCountersText();
    EXPECT_TRUE(WaitUntil([&] {
        return ReadFile(b.GetLogFileName(kInputLogError))
                   .find("Frames not forwarded: the partner input is the active one.") != std::string::npos;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(encoders->Records("dxa", 0).size(), 1u); // the backup's frame was not queued
    EXPECT_EQ(Dxa(0).at(0).data, Hex("05 06 01 02 0A"));
    a.Stop();
    EXPECT_EQ(b.IsActive(), 1);
    PeerWrite(studioB.fd, peer::BuildDxa(0x1234, 3, 0x80, Hex("05 06 01 02 0C")));
    ASSERT_TRUE(encoders->WaitForCount("dxa", 2, 0));
    EXPECT_EQ(Dxa(0).at(1).data, Hex("05 06 01 02 0C"));
}
