// A UECP input end to end over real sockets: the simulated studio (or a
// socket of the test) sends frames, the input routes them to running
// outputs, the outputs deliver them to simulated encoders, and
// acknowledgements and encoder answers come back to the studio.
#include <algorithm>
#include <filesystem>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "engine/event_log.h"
#include "engine/input.h"
#include "engine/li_state.h"
#include "engine/output.h"
#include "engine/settings.h"
#include "engine/uecp_input.h"
#include "engine/view_notifier.h"
#include "platform/socket_ops.h"
#include "tests/support/encoder_outputs.h"
#include "tests/support/fake_clock.h"
#include "tests/support/file_text.h"
#include "tests/support/input_states.h"
#include "tests/support/look_up_gate.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/peer_process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/studio_input.h"
#include "tests/support/wait_until.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trap_receiver.h"
#include "tests/support/trap_settings.h"
#include "tools/peer/net.h"
#include "tools/peer/wire.h"

namespace {

using Bytes = std::vector<uint8_t>;
using peer::Record;

Bytes Hex(const std::string& text) { return peer::FromHex(text).value_or(Bytes{}); }

std::string ReadFile(const std::string& path) { return FileText(path); }

// Faults a log accounts for: each line holding full counts one, each count
// line of phrase ("... and 5,312 more <phrase> in the last ...") its count.
uint64_t Accounted(const std::string& text, const std::string& full, const std::string& phrase)
{
    std::istringstream in(text);
    uint64_t n = 0;
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("... and ");
        if (at != std::string::npos && line.find(" more " + phrase + " in the last") != std::string::npos) {
            std::string digits;
            for (char c : line.substr(at + 8, line.find(" more", at) - at - 8))
                if (c != ',')
                    digits += c;
            n += std::stoull(digits);
        } else if (line.find(full) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

using StateSink = InputStateSink;

// The parts made by CInput::Start, so a test reaches the bound port.
std::vector<CUECPInput*> g_parts;

struct OutputSpec {
    int address = 0;
    std::string groups = {};
    std::string regionalGroups = {};
    int substitutePsn = 0;
    int spareAddress = 0;
    int dsIndex = 0;
    int readIgnoreAck = 0; // 0: answers are read and passed back
};

// Input file lines that the tests change, by line number (listenPort 0:
// a free one is picked).
using InputLines = StudioInputLines;

std::string InputFile(const std::string& label, const InputLines& l) { return StudioInputFile(label, l); }

// Every output's error log, for the message of a failed delivery (the first
// lines of each file: enough to tell a missed answer from a lost encoder).
std::string OutputErrorLogs()
{
    std::string text;
    const std::filesystem::path folder = CAppPath::Instance().GetBaseDir() + "log/output";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".err")
            continue;
        const std::string lines = ReadFile(entry.path().string());
        text += entry.path().filename().string() + ":\n" + lines.substr(0, 1500) + "\n";
    }
    return text;
}

class UecpInputTest : public ::testing::Test, protected EncoderOutputs {
protected:
    void SetUp() override
    {
        g_notifier->SetSink(&sink);
        g_parts.clear();
        CInput::SetPartFactory(kInputUecp, &RecordedPart<CUECPInput, CUECPInput, g_parts>);
        CAppPath::Instance().MakePath("log/input/");
        CAppPath::Instance().MakePath("log/output/");
        CAppPath::Instance().MakePath("log/event/");
        g_addrZeroToAll = 0;
        g_ptyBurstRepeat = 0;
        g_liTracing = 0;
        ResetLiState();
    }
    void TearDown() override
    {
        for (auto& input : inputs)
            input->Stop();
        StopOutputs();
        inputs.clear();
        g_notifier->SetSink(nullptr);
        CUECPInput::Register();
        g_addrZeroToAll = 0;
        g_ptyBurstRepeat = 0;
        g_liTracing = 0;
        g_maxQueue = 0;
        for (std::size_t i = 0; i < kLiRows; ++i)
            g_liPsn[i] = g_liRegional[i] = g_liNational[i] = 0;
        ResetLiState();
    }

    // Encoders that acknowledge every frame, one running output on each.
    void StartOutputs(const std::vector<OutputSpec>& specs)
    {
        StartEncoderOutputs(specs.size(), [&](std::size_t i, COutputConfig& cfg) {
            cfg.address = specs[i].address;
            cfg.groups = specs[i].groups;
            cfg.regionalGroups = specs[i].regionalGroups;
            cfg.substitutePsn = specs[i].substitutePsn;
            cfg.spareAddress = specs[i].spareAddress;
            cfg.dsIndex = specs[i].dsIndex;
            cfg.enabled = true;
            cfg.readIgnoreAck = specs[i].readIgnoreAck;
        });
    }

    // Starts a UECP input on a free TCP (or UDP) port; the port it listens on.
    CInput& StartInput(const std::string& stem, InputLines lines, int* port)
    {
        if (lines.listenPort == 0)
            lines.listenPort = FreeLoopbackPort();
        app.Write("config/in/" + stem + ".txt", InputFile("In " + stem, lines));
        CInput& ref = LoadInput(inputs, stem);
        const int started = ref.Start();
        if (port) {
            EXPECT_EQ(started, 0);
            EXPECT_TRUE(sink.WaitCount(lines.udp ? kInputPostConnected : kInputPostListening, &ref, 1));
            *port = g_parts.back()->GetBoundPort();
        }
        return ref;
    }

    std::unique_ptr<PeerProcess> Studio(int port, const std::string& transport = "tcp")
    {
        auto studio = std::make_unique<PeerProcess>(
            "sim_studio", std::vector<std::string>{"--stdin", "--addr", "0000", transport + ":" + std::to_string(port)});
        EXPECT_TRUE(studio->WaitReady());
        return studio;
    }

    static void Send(PeerProcess& studio, const Bytes& frame) { studio.WriteStdin(peer::ToHex(frame) + "\n"); }

    // Sends frame until the studio has answers more records. The encoders are
    // a thread of this test: on a busy machine one may answer later than an
    // output waits, and the output then renews its connection and the answer
    // is lost. Only then is the frame sent again, at most five times. The
    // times it was sent; 0 when the answers did not come.
    int SendUntilAnswered(PeerProcess& studio, const Bytes& frame, std::size_t answers)
    {
        const auto renewals = [&] {
            int n = 0;
            for (const auto& o : outputs)
                n += o->GetCounters().reconnects;
            return n;
        };
        for (int sent = 1; sent <= 5; ++sent) {
            const std::size_t had = studio.Records("uecp").size();
            const int renewedBefore = renewals();
            Send(studio, frame);
            const auto answered = [&] { return studio.Records("uecp").size() >= had + answers; };
            if (!WaitUntil([&] { return answered() || renewals() > renewedBefore; }, 15000))
                return 0;
            if (answered())
                return sent;
        }
        return 0;
    }

    // Messages (MEC and data) that encoder e received.
    std::vector<Bytes> Received(int e) const
    {
        std::vector<Bytes> out;
        for (const Record& r : encoders->Records("uecp", e))
            out.push_back(peer::ParseUecp(r.bytes).message);
        return out;
    }
    std::vector<peer::UecpFrame> Acks(const PeerProcess& studio) const
    {
        std::vector<peer::UecpFrame> out;
        for (const Record& r : studio.Records("uecp"))
            out.push_back(peer::ParseUecp(r.bytes));
        return out;
    }

    AppFolder app;
    StateSink sink;
    std::vector<std::unique_ptr<CInput>> inputs;
};

TEST_F(UecpInputTest, AddressRoutingWithWildcardsAndEncoderAnswersComeBack)
{
    StartOutputs({{0x0041, ""}, {0x0042, ""}, {0x0081, ""}});
    int port = 0;
    CInput& input = StartInput("a", {}, &port);
    auto studio = Studio(port);
    ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &input, 1));

    // Site 1, any encoder: outputs 0x0041 and 0x0042, not 0x0081. The
    // encoders' acknowledgements come back, each with its encoder's address.
    const int sent = SendUntilAnswered(*studio, peer::BuildUecp(0x0040, 0x21, Hex("0A0003050061626364")), 2);
    ASSERT_GT(sent, 0) << OutputErrorLogs();
    const std::vector<peer::UecpFrame> all = Acks(*studio);
    const std::vector<peer::UecpFrame> acks(all.end() - 2, all.end());
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 0));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 1));
    EXPECT_EQ(Received(0).at(0), Hex("0A0003050061626364"));
    std::vector<int> addresses;
    for (const peer::UecpFrame& f : acks) {
        EXPECT_EQ(f.verdict, peer::Verdict::Ok);
        EXPECT_EQ(f.mec(), 0x18);
        addresses.push_back(f.address);
    }
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (std::vector<int>{0x0041, 0x0042}));

    // Address 0000 reaches nobody while the switch is off: the system answers 09.
    const std::size_t had = studio->Records("uecp").size();
    Send(*studio, peer::BuildUecp(0x0000, 0x22, Hex("0A000303006162")));
    ASSERT_TRUE(studio->WaitForCount("uecp", had + 1));
    EXPECT_EQ(studio->Records("uecp").at(had).Extra("ack"), "09:22");
    g_addrZeroToAll = 1;
    Send(*studio, peer::BuildUecp(0x0000, 0x23, Hex("0A000303006162")));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 2));
    ASSERT_TRUE(WaitUntil([&] { return Received(1).size() > 1 && Received(1).back() == Hex("0A000303006162"); }));
    EXPECT_TRUE(sink.WaitCount(kInputPostCounters, &input, sent + 2));
    const std::string counters = FormatText("%d/0/1", sent + 1);
    EXPECT_TRUE(WaitUntil([&] { return input.GetCountersText() == counters; })) << input.GetCountersText();
    const std::string errors = ReadFile(input.GetLogFileName(kInputLogError));
    EXPECT_NE(errors.find("'No Target with UECP-Address:0000'"), std::string::npos);
}

TEST_F(UecpInputTest, GroupRoutingGivesOneCopyPerNameAndAcknowledges)
{
    // The encoders' answers go back to no studio in this mode: not awaited,
    // so that one late on a busy machine renews no connection and drops no
    // copy still queued.
    StartOutputs({{.address = 0x0001, .groups = "A;B", .readIgnoreAck = 1},
                  {.address = 0x0002, .groups = "B", .readIgnoreAck = 1},
                  {.address = 0x0003, .groups = "C", .readIgnoreAck = 1}});
    int port = 0;
    InputLines lines;
    lines.routingMode = 1;
    lines.groups = "A;B";
    StartInput("g", lines, &port);
    auto studio = Studio(port);
    Send(*studio, peer::BuildUecp(0x0000, 0x31, Hex("02000050533132333435")));
    ASSERT_TRUE(studio->WaitForCount("uecp", 1));
    EXPECT_EQ(studio->Records("uecp").at(0).Extra("ack"), "00:31");
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 0)) << OutputErrorLogs();
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 1)) << OutputErrorLogs();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(encoders->Records("uecp", 0).size(), 2u);
    EXPECT_TRUE(encoders->Records("uecp", 2).empty());
}

// Routing reads each output's address, groups and connection from a table
// the outputs keep up to date: a change must reach the next frame routed.
TEST_F(UecpInputTest, RoutingFollowsAnOutputsNewAddressGroupsAndConnection)
{
    // Output 1's answers are not under test (its frames are awaited at the
    // encoder): not awaited, so that one late on a busy machine renews no
    // connection and drops no copy still queued.
    StartOutputs({{.address = 0x0041, .groups = "A"}, {.address = 0x0042, .groups = "B", .readIgnoreAck = 1}});
    int addressPort = 0;
    int groupPort = 0;
    InputLines byGroup;
    byGroup.routingMode = 1;
    byGroup.groups = "C";
    StartInput("a", {}, &addressPort);
    StartInput("g", byGroup, &groupPort);
    auto studio = Studio(addressPort);
    auto groupStudio = Studio(groupPort);
    const Bytes message = Hex("0A000303006162");
    auto ack = [](const PeerProcess& s, std::size_t i) { return s.Records("uecp").at(i).Extra("ack"); };

    COutputConfig cfg = *outputs[0]->GetConfig();
    cfg.address = 0x0043;
    outputs[0]->SetConfig(cfg, 0);
    Send(*studio, peer::BuildUecp(0x0041, 0x61, message));
    ASSERT_TRUE(studio->WaitForCount("uecp", 1));
    EXPECT_EQ(ack(*studio, 0), "09:61");
    const int sent = SendUntilAnswered(*studio, peer::BuildUecp(0x0043, 0x62, message), 1); // the encoder's answer
    ASSERT_GT(sent, 0) << OutputErrorLogs();
    ASSERT_TRUE(encoders->WaitForCount("uecp", static_cast<std::size_t>(sent), 0));

    // A stopped output is no target; once connected again it is.
    ASSERT_EQ(outputs[1]->Stop(), 0);
    Send(*studio, peer::BuildUecp(0x0042, 0x63, message));
    ASSERT_TRUE(studio->WaitForCount("uecp", 3));
    EXPECT_EQ(ack(*studio, 2), "09:63");
    ASSERT_EQ(outputs[1]->Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return outputs[1]->IsConnected() != 0; }));
    Send(*studio, peer::BuildUecp(0x0042, 0x64, message));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 1));

    // Groups: C is nobody's until output 1 takes it; output 0 leaves A.
    Send(*groupStudio, peer::BuildUecp(0, 0x71, message));
    ASSERT_TRUE(groupStudio->WaitForCount("uecp", 1));
    EXPECT_EQ(ack(*groupStudio, 0), "09:71");
    cfg = *outputs[1]->GetConfig();
    cfg.groups = "B;C";
    outputs[1]->SetConfig(cfg, 1);
    Send(*groupStudio, peer::BuildUecp(0, 0x72, message));
    ASSERT_TRUE(groupStudio->WaitForCount("uecp", 2));
    EXPECT_EQ(ack(*groupStudio, 1), "00:72");
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 1));
    cfg.groups = "B";
    outputs[1]->SetConfig(cfg, 1);
    Send(*groupStudio, peer::BuildUecp(0, 0x73, message));
    ASSERT_TRUE(groupStudio->WaitForCount("uecp", 3));
    EXPECT_EQ(ack(*groupStudio, 2), "09:73");
    EXPECT_EQ(encoders->Records("uecp", 0).size(), static_cast<std::size_t>(sent));
    EXPECT_EQ(encoders->Records("uecp", 1).size(), 2u);
}

TEST_F(UecpInputTest, PsnRoutingAllRequestsBurstAndNationalRewrite)
{
    // By PSN the encoders' answers go back to no studio: not awaited, so
    // that one late on a busy machine renews no connection and drops no
    // frame still queued.
    StartOutputs({{.address = 0x0001, .groups = "PSN_03", .readIgnoreAck = 1},
                  {.address = 0x0002, .groups = "All", .readIgnoreAck = 1},
                  {.address = 0x0003, .groups = "PSN_07;PSN_10", .readIgnoreAck = 1},
                  {.address = 0x0004, .groups = "PSN_22", .readIgnoreAck = 1},
                  {.address = 0x0005, .groups = "PSN_23", .substitutePsn = 9, .readIgnoreAck = 1}});
    int port = 0;
    InputLines lines;
    lines.routingMode = 2;
    StartInput("p", lines, &port);
    auto studio = Studio(port);
    g_ptyBurstRepeat = 3;
    g_liPsn[1] = 22; // national entry for PSN 22
    Send(*studio, peer::BuildUecp(0, 1, Hex("0A00030400616263")));     // RT on PSN 3: PSN_03 only
    Send(*studio, peer::BuildUecp(0, 2, Hex("020003505331323334353637"))); // PS on PSN 3: also "All"
    Send(*studio, peer::BuildUecp(0, 3, Hex("1703020007")));            // request PS of PSN 7
    Send(*studio, peer::BuildUecp(0, 4, Hex("07000A01")));              // PTY 1 on PSN 10: burst
    Send(*studio, peer::BuildUecp(0, 5, Hex("07000A02")));              // PTY 2: once
    Send(*studio, peer::BuildUecp(0, 6, Hex("01001612AB")));            // PI on PSN 22
    Send(*studio, peer::BuildUecp(0, 7, Hex("01001712AB")));            // PI on PSN 23, substitute PSN 9
    ASSERT_TRUE(studio->WaitForCount("uecp", 7));
    for (const Record& r : studio->Records("uecp"))
        EXPECT_EQ(r.Extra("ack").substr(0, 2), "00") << r.Extra("ack");
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 0));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 3, 1)); // PS, PI 22 and PI 23 go to "All"
    ASSERT_TRUE(encoders->WaitForCount("uecp", 6, 2)); // request + 4 burst + 1
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 3));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 4));
    EXPECT_EQ(Received(0).at(0), Hex("0A00030400616263"));
    EXPECT_EQ(Received(2).at(0), Hex("1703020007"));
    const std::vector<Bytes> third = Received(2);
    EXPECT_EQ(std::count(third.begin(), third.end(), Hex("07000A01")), 4);
    EXPECT_EQ(std::count(third.begin(), third.end(), Hex("07000A02")), 1);
    // National mode: PSN 22 goes as PSN 20 with the second national PI.
    EXPECT_EQ(Received(3).at(0), Hex("0100146302"));
    // PSN 23 (no LI entry: national) takes the output's substitute PSN.
    EXPECT_EQ(Received(4).at(0), Hex("0100096302"));
}

TEST_F(UecpInputTest, LiFramesSwitchToRegionalAndQueueDataSetSelects)
{
    // Answers not awaited, as by PSN they go back to no studio.
    StartOutputs({{.address = 0x0001, .groups = "PSN_10;PSN_30", .readIgnoreAck = 1},
                  {.address = 0x0002, .groups = "PSN_99", .readIgnoreAck = 1}});
    int port = 0;
    InputLines lines;
    lines.routingMode = 2;
    StartInput("li", lines, &port);
    auto studio = Studio(port);
    g_liTracing = 1;
    const int psns[kLiRows] = {10, 30, 40, 50, 60};
    for (std::size_t i = 0; i < kLiRows; ++i) {
        g_liPsn[i] = psns[i];
        g_liRegional[i] = 0x1000 + static_cast<int>(i);
        g_liNational[i] = 0x2000 + static_cast<int>(i);
    }
    for (int i = 0; i < kLiRows; ++i) {
        Bytes message{0x2E, 0x00, static_cast<uint8_t>(psns[i]), 0x10, static_cast<uint8_t>(i)};
        Send(*studio, peer::BuildUecp(0, static_cast<uint8_t>(i), message));
    }
    ASSERT_TRUE(studio->WaitForCount("uecp", kLiRows));
    EXPECT_EQ(g_liState.mode.load(), kLiRegional);
    // Output 0 is in two DS-switch groups: two data-set selects for DS 6.
    ASSERT_TRUE(encoders->WaitFor([](const std::vector<Record>& records) {
        return std::count_if(records.begin(), records.end(), [](const Record& r) {
                   return r.index == 0 && peer::ParseUecp(r.bytes).message == Hex("1C06");
               }) == 2;
    }));
    EXPECT_TRUE(encoders->Records("uecp", 1).empty());
    const std::string events = app.Read("log/event/current_event.log");
    EXPECT_NE(events.find("Switched to 'Regional Mode'"), std::string::npos);
    EXPECT_EQ(events.find("Switched to 'Regional Mode'"), events.rfind("Switched to 'Regional Mode'"));
}

TEST_F(UecpInputTest, BlockCommandByPortIdAndSpareSwitch)
{
    StartOutputs({{0x0041, ""}, {0x0050, "", "", 0, 0x0041, 1}});
    int port = 0;
    InputLines lines;
    lines.portId = 3;
    CInput& input = StartInput("k", lines, &port);
    auto studio = Studio(port);
    // "Kj", subtype 2, enable 0, Port IDs 3 and 7: blocks this input.
    Send(*studio, peer::BuildUecp(0, 0x40, Hex("2D084B6A020000030007")));
    ASSERT_TRUE(studio->WaitForCount("uecp", 1));
    EXPECT_EQ(studio->Records("uecp").at(0).Extra("ack"), "00:40"); // local command
    EXPECT_TRUE(sink.WaitCount(kInputPostBlocked, &input, 1));
    EXPECT_EQ(input.m_blocked.load(), 1);
    Send(*studio, peer::BuildUecp(0x0041, 0x41, Hex("0A000303006162")));
    ASSERT_TRUE(studio->WaitForCount("uecp", 2));
    EXPECT_EQ(studio->Records("uecp").at(1).Extra("ack"), "09:41");
    // Unblock, then the frame goes through (answered by the encoder).
    Send(*studio, peer::BuildUecp(0, 0x42, Hex("2D084B6A020100030007")));
    ASSERT_TRUE(studio->WaitForCount("uecp", 3));
    EXPECT_EQ(input.m_blocked.load(), 0);
    Send(*studio, peer::BuildUecp(0x0041, 0x43, Hex("0A000303006162")));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 0));
    // Spare switch: address 0041, on, DS 2 -> the output whose spare is 0041 with DS index 1.
    Send(*studio, peer::BuildUecp(0, 0x44, Hex("2D0700000100410102")));
    ASSERT_TRUE(WaitUntil([&] { return outputs[1]->IsSpareRedirect() != 0; }));
    Send(*studio, peer::BuildUecp(0, 0x45, Hex("2D0700000100410002")));
    ASSERT_TRUE(WaitUntil([&] { return outputs[1]->IsSpareRedirect() == 0; }));
    EXPECT_EQ(outputs[0]->IsSpareRedirect(), 0);
}

TEST_F(UecpInputTest, RejectedFramesAndTheReplySwitches)
{
    StartOutputs({{0x0041, ""}});
    int port = 0;
    CInput& input = StartInput("r", {}, &port);
    auto studio = Studio(port);
    Bytes bad = peer::BuildUecp(0x0041, 0x51, Hex("0A000303006162"));
    bad[bad.size() - 2] ^= 0x01;
    Send(*studio, bad);
    // Too short to hold a CRC: answered as a wrong CRC with the header's SQC.
    Send(*studio, Hex("FE004152FF"));
    ASSERT_TRUE(studio->WaitForCount("uecp", 2));
    EXPECT_EQ(studio->Records("uecp").at(0).Extra("ack"), "01:51");
    EXPECT_EQ(studio->Records("uecp").at(0).Extra("addr"), "0041");
    EXPECT_EQ(studio->Records("uecp").at(1).Extra("ack"), "01:52");
    EXPECT_TRUE(sink.WaitCount(kInputPostCounters, &input, 2));
    EXPECT_TRUE(WaitUntil([&] { return input.GetCountersText() == "0/0/2"; })) << input.GetCountersText();
    EXPECT_NE(ReadFile(input.GetLogFileName(kInputLogError)).find("'Wrong CRC'"), std::string::npos);
    input.Stop();

    // Line 33: no acknowledgements; encoder answers still come back.
    InputLines quiet;
    quiet.noAck = 1;
    int port2 = 0;
    StartInput("q", quiet, &port2);
    auto studio2 = Studio(port2);
    Send(*studio2, bad);
    const int sent = SendUntilAnswered(*studio2, peer::BuildUecp(0x0041, 0x52, Hex("0A000303006162")), 1);
    ASSERT_GT(sent, 0) << OutputErrorLogs();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(studio2->Records("uecp").size(), 1u);
    // The encoder's acknowledgement (of the SQC the output gave the frame).
    EXPECT_EQ(studio2->Records("uecp").at(0).Extra("addr"), "0041");
    EXPECT_EQ(studio2->Records("uecp").at(0).Extra("ack").substr(0, 3), "00:");

    // Line 34: nothing at all goes back.
    InputLines silent;
    silent.noSendBack = 1;
    int port3 = 0;
    StartInput("s", silent, &port3);
    auto studio3 = Studio(port3);
    Send(*studio3, bad);
    Send(*studio3, peer::BuildUecp(0x0041, 0x53, Hex("0A000303006162")));
    ASSERT_TRUE(encoders->WaitForCount("uecp", static_cast<std::size_t>(sent) + 1, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(studio3->Records("uecp").empty());
}

// A studio that sends nothing but frames with a wrong CRC: the first is
// written as it stands, the rest are counted into at most one line a second,
// so the error log grows by a few lines, not a line per frame; every frame
// is said or counted.
TEST_F(UecpInputTest, AFloodOfBadFramesIsFoldedIntoCountLines)
{
    StartOutputs({{0x0041, ""}});
    InputLines quiet;
    quiet.noAck = 1; // the studio does not read
    int port = 0;
    CInput& input = StartInput("flood", quiet, &port);
    Fd studio(PeerConnect(static_cast<uint16_t>(port)));
    ASSERT_GE(studio.fd, 0);
    Bytes bad = peer::BuildUecp(0x0041, 0x51, Hex("0A000303006162"));
    bad[bad.size() - 2] ^= 0x01;
    constexpr int kFrames = 20000;
    Bytes all;
    for (int i = 0; i < kFrames; ++i)
        all.insert(all.end(), bad.begin(), bad.end());
    PeerWrite(studio.fd, all);
    ASSERT_TRUE(WaitUntil([&] { return input.GetCountersText() == "0/0/20000"; }, 60000)) << input.GetCountersText();
    // Said or counted: the count of the last second comes about a second later.
    const std::string path = input.GetLogFileName(kInputLogError);
    auto accounted = [&] {
        std::istringstream in(ReadFile(path));
        uint64_t n = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find("'Wrong CRC'") != std::string::npos)
                ++n;
            const auto at = line.find("'... and ");
            if (at != std::string::npos && line.find("more frames with a wrong CRC in the last") != std::string::npos) {
                std::string digits;
                for (char c : line.substr(at + 9, line.find(" more") - at - 9))
                    if (c != ',')
                        digits += c;
                n += std::stoull(digits);
            }
        }
        return n;
    };
    EXPECT_TRUE(WaitUntil([&] { return accounted() == kFrames; }, 30000)) << accounted();
    const std::string text = ReadFile(path);
    EXPECT_EQ(Occurrences(text, "'Wrong CRC'"), 1u);
    // 20,000 lines of a frame each were 2 MB; now a line a second at most.
    EXPECT_LT(text.size(), 20000u) << text.size();
    input.Stop();
}

TEST_F(UecpInputTest, HandBuiltFramesFromTheByteLayout)
{
    // Frames as an independent encoder would write them: CRC-16 (0x1021,
    // start FFFF, inverted) over address to message, high byte first, and
    // FD/FE/FF inside stuffed as FD 00/01/02.
    auto crc = [](const Bytes& b) {
        uint16_t c = 0xFFFF;
        for (std::size_t i = 1; i < b.size(); ++i) {
            c ^= static_cast<uint16_t>(b[i] << 8);
            for (int k = 0; k < 8; ++k)
                c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
        }
        return static_cast<uint16_t>(~c);
    };
    auto build = [&](Bytes body) {
        const uint16_t c = crc(body);
        body.push_back(static_cast<uint8_t>(c >> 8));
        body.push_back(static_cast<uint8_t>(c));
        Bytes line{0xFE};
        for (std::size_t i = 1; i < body.size(); ++i) {
            if (body[i] >= 0xFD) {
                line.push_back(0xFD);
                line.push_back(static_cast<uint8_t>(body[i] - 0xFD));
            } else {
                line.push_back(body[i]);
            }
        }
        line.push_back(0xFF);
        return line;
    };
    StartOutputs({{0x0041, "G"}});
    int port = 0;
    InputLines lines;
    lines.routingMode = 1;
    lines.groups = "G";
    StartInput("h", lines, &port);
    // The test's own socket stands for the studio.
    bool inProgress = false;
    std::string error;
    peer::Fd fd = peer::StartConnectTcp(port, inProgress, error);
    ASSERT_TRUE(fd) << error;
    ASSERT_TRUE(WaitUntil([&] { return !inProgress || peer::ConnectResult(fd.get()) == 0; }));
    // PS "\xFE\xFFRDS   " on DSN 0 PSN 0, SQC 0xFD: stuffed three times.
    const Bytes line = build({0xFE, 0x00, 0x41, 0xFD, 0x0B, 0x02, 0x00, 0x00, 0xFE, 0xFF, 'R', 'D', 'S', ' ', ' ', ' '});
    std::size_t sent = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const long n = peer::WriteSome(fd.get(), line.data() + sent, line.size() - sent);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        return sent == line.size();
    }));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 0));
    EXPECT_EQ(Received(0).at(0), Hex("020000FEFF524453202020"));
    // The acknowledgement answers SQC FD, which goes stuffed.
    Bytes answer;
    ASSERT_TRUE(WaitUntil([&] {
        uint8_t buffer[64];
        const long n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0)
            answer.insert(answer.end(), buffer, buffer + n);
        return !answer.empty() && answer.back() == 0xFF;
    }));
    const peer::UecpFrame ack = peer::ParseUecp(answer);
    EXPECT_EQ(ack.verdict, peer::Verdict::Ok);
    EXPECT_EQ(ack.address, 0x0041);
    EXPECT_EQ(ack.message, Hex("1800FD"));
}

TEST_F(UecpInputTest, FramesTheLinkDropsReachTheDropCounterAndTheErrorLog)
{
    Bytes pastTheBuffer(1100, 0x42); // never listed; the studio stays connected
    pastTheBuffer.front() = 0xFE;
    Bytes tooLongToHandOut(601, 0x41); // listed, lost when taken; the studio stays connected too
    tooLongToHandOut.front() = 0xFE;
    tooLongToHandOut.back() = 0xFF;
    const struct {
        const char* stem;
        Bytes frame;
        int listens;
    } cases[] = {{"long", pastTheBuffer, 1}, {"taken", tooLongToHandOut, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        int port = 0;
        CInput& input = StartInput(c.stem, {}, &port);
        Fd studio(PeerConnect(static_cast<uint16_t>(port)));
        ASSERT_GE(studio.fd, 0);
        ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &input, 1));
        PeerWrite(studio.fd, c.frame);
        ASSERT_TRUE(WaitUntil([&] { return input.GetCountersText() == "0/0/1"; })) << input.GetCountersText();
        EXPECT_NE(ReadFile(input.GetLogFileName(kInputLogError))
                      .find("Link dropped 1 frame(s) (too long or receive list full)."),
                  std::string::npos);
        EXPECT_TRUE(sink.WaitCount(kInputPostListening, &input, c.listens));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(sink.Count(kInputPostListening, &input), c.listens);
        // The same connection goes on: the next frame is read and routed
        // (no output here, so it counts as dropped with its own line).
        PeerWrite(studio.fd, peer::BuildUecp(0x0041, 1, {0x02, 0x00, 0x00, 0x41}));
        ASSERT_TRUE(WaitUntil([&] { return input.GetCountersText() == "0/0/2"; })) << input.GetCountersText();
        EXPECT_NE(ReadFile(input.GetLogFileName(kInputLogError)).find("No Target with UECP-Address:0041"),
                  std::string::npos);
    }
}

// Accepted sockets get a small send buffer, so that a studio that does not
// read fills it after a few hundred answers (the kernel would otherwise grow
// it to megabytes).
class SmallSendBuffers : public platform::SocketCalls {
public:
    SmallSendBuffers() { platform::SetSocketCalls(this); }
    ~SmallSendBuffers() override { platform::SetSocketCalls(nullptr); }
    int Accept(int fd, sockaddr_in& peer) override
    {
        const int client = SocketCalls::Accept(fd, peer);
        const int size = 4096;
        if (client >= 0 && ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0)
            ++shrunk;
        return client;
    }
    std::atomic<int> shrunk{0};
};

// The link threads wait through these calls until TearDown has stopped
// them, so the calls stay in place until then.
class UecpInputSmallSendBuffers : public UecpInputTest {
protected:
    SmallSendBuffers small;
};

// A studio that writes frames on a thread of its own and never reads, with
// a small receive buffer. (With the smallest one Linux at times stops taking
// the studio's own frames once that buffer is full.)
class DeafStudio {
public:
    explicit DeafStudio(int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const int size = 4096;
        ::setsockopt(m_fd.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        const sockaddr_in to = Loopback(static_cast<uint16_t>(port));
        connected = ::connect(m_fd.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    ~DeafStudio() { StopWriting(); }
    // Writes rounds of one frame per address, a round every roundMs.
    void StartWriting(std::vector<uint16_t> addresses, int roundMs)
    {
        m_writer = std::thread([this, addresses, roundMs] {
            while (!m_stop.load()) {
                for (uint16_t address : addresses) {
                    const int i = written.load();
                    const Bytes message{0x0A, 0x00, 0x03, 0x04, 0x00, 'D', static_cast<uint8_t>(i >> 8),
                                        static_cast<uint8_t>(i)};
                    const Bytes frame = peer::BuildUecp(address, static_cast<uint8_t>(i), message);
                    const auto sent = ::send(m_fd.fd, frame.data(), frame.size(), MSG_NOSIGNAL);
                    if (sent != static_cast<ssize_t>(frame.size()))
                        return;
                    ++written;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(roundMs));
            }
        });
    }
    void StopWriting()
    {
        m_stop = true;
        if (m_writer.joinable())
            m_writer.join();
    }
    // Reads what has come so far (waiting at most waitMs for the first byte).
    Bytes ReadNow(int waitMs) { return PeerRead(m_fd.fd, 1 << 20, waitMs); }

    bool connected = false;
    std::atomic<int> written{0};

private:
    Fd m_fd;
    std::atomic<bool> m_stop{false};
    std::thread m_writer;
};

int DropCount(CInput& input)
{
    int in = 0, out = 0, dropped = -1;
    std::sscanf(input.GetCountersText().c_str(), "%d/%d/%d", &in, &out, &dropped);
    return dropped;
}

std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Frames with a given first text byte (RT "D..." or "G...") that the
// encoders got, counted as they come: the test looks every few milliseconds
// while thousands arrive, and copying them all at each look would hold up
// the encoders' answers (they share the lock of the records).
class MarkedFrames {
public:
    explicit MarkedFrames(const InProcessEncoders& encoders) : m_encoders(encoders) {}
    std::size_t Count(uint8_t mark)
    {
        for (const Record& r : m_encoders.RecordsSince(m_seen)) {
            if (r.kind != "uecp")
                continue;
            const Bytes message = peer::ParseUecp(r.bytes).message;
            if (message.size() > 5)
                ++m_counts[message[5]];
        }
        return m_counts[mark];
    }

private:
    const InProcessEncoders& m_encoders;
    std::size_t m_seen = 0;
    std::map<uint8_t, std::size_t> m_counts;
};

TEST_F(UecpInputSmallSendBuffers, AStudioThatDoesNotReadLosesItsOldestAnswersAndHoldsUpNobodyElse)
{
    constexpr int kOutputs = 8;
    std::vector<OutputSpec> specs;
    std::vector<uint16_t> addresses;
    for (int k = 0; k < kOutputs; ++k) {
        specs.push_back({0x0041 + k});
        addresses.push_back(static_cast<uint16_t>(0x0041 + k));
    }
    StartOutputs(specs);
    int deafPort = 0, goodPort = 0;
    CInput& deafInput = StartInput("deaf", {}, &deafPort); // both route by address:
    CInput& goodInput = StartInput("good", {}, &goodPort); // every output answers both studios
    DeafStudio deaf(deafPort);
    ASSERT_TRUE(deaf.connected);
    ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &deafInput, 1));
    ASSERT_EQ(small.shrunk.load(), 1);

    // Far more answers than its socket and the answer queue hold: once they
    // are full, the deaf studio's answers would block whoever writes them.
    // About 30 frames/s per output, well within what an output sends (100/s)
    // even in a slow build, so the reading studio's frames wait behind no
    // growing backlog.
    MarkedFrames marked(*encoders);
    deaf.StartWriting(addresses, 32);
    ASSERT_TRUE(WaitUntil([&] { return deaf.written.load() >= 1600; }, 40000));

    // Meanwhile a studio that reads gets every frame delivered and answered.
    auto good = Studio(goodPort);
    constexpr int kGoodFrames = 3 * kOutputs;
    for (int i = 0; i < kGoodFrames; ++i)
        Send(*good, peer::BuildUecp(addresses[static_cast<std::size_t>(i % kOutputs)], static_cast<uint8_t>(i),
                                    Bytes{0x0A, 0x00, 0x03, 0x03, 0x00, 'G', static_cast<uint8_t>(i)}));
    // The outputs still carry the deaf studio's backlog: generous waits for
    // sanitizer builds on a loaded machine.
    EXPECT_TRUE(WaitUntil([&] { return marked.Count('G') == kGoodFrames; }, 60000))
        << marked.Count('G') << " of " << kGoodFrames << " frames of the reading studio delivered\n"
        << OutputErrorLogs();
    ASSERT_TRUE(good->WaitForCount("uecp", kGoodFrames, -1, 60000))
        << good->Records("uecp").size() << " of " << kGoodFrames << " answers to the reading studio";
    EXPECT_TRUE(sink.WaitCount(kInputPostCounters, &goodInput, kGoodFrames));
    EXPECT_TRUE(WaitUntil([&] { return goodInput.GetCountersText() == FormatText("%d/0/0", kGoodFrames); }))
        << goodInput.GetCountersText();

    // Every frame of the deaf studio reached its encoder too: no output waits on it.
    deaf.StopWriting();
    const int deafFrames = deaf.written.load();
    const auto deafFramesDelivered = [&] {
        return marked.Count('D') == static_cast<std::size_t>(deafFrames);
    };
    EXPECT_TRUE(WaitUntil(deafFramesDelivered, 15000))
        << marked.Count('D') << " of " << deafFrames << " frames of the deaf studio delivered";
    const int dropped = DropCount(deafInput);
    EXPECT_GT(dropped, 0);
    const std::string errors = ReadFile(deafInput.GetLogFileName(kInputLogError));
    EXPECT_EQ(Occurrences(errors, "Answers to client ( 127.0.0.1 ) dropped: it does not read ("), 1u) << errors;
    EXPECT_EQ(Occurrences(ReadFile(goodInput.GetLogFileName(kInputLogError)), "dropped"), 0u);

    // When it reads at last, it gets the newest answers, each whole: with the
    // dropped ones (counted also after its last frame), one per frame it wrote.
    std::size_t answers = 0;
    Bytes pending;
    auto readUntilAllAccountedFor = [&] {
        const Bytes got = deaf.ReadNow(50);
        pending.insert(pending.end(), got.begin(), got.end());
        for (auto stop = std::find(pending.begin(), pending.end(), 0xFF); stop != pending.end();
             stop = std::find(pending.begin(), pending.end(), 0xFF)) {
            const peer::UecpFrame answer = peer::ParseUecp(Bytes(pending.begin(), stop + 1));
            EXPECT_EQ(answer.verdict, peer::Verdict::Ok);
            EXPECT_EQ(answer.mec(), 0x18);
            pending.erase(pending.begin(), stop + 1);
            ++answers;
        }
        return static_cast<int>(answers) + DropCount(deafInput) >= deafFrames;
    };
    ASSERT_TRUE(WaitUntil(readUntilAllAccountedFor, 15000))
        << answers << " answers read and " << DropCount(deafInput) << " dropped of " << deafFrames;
    EXPECT_EQ(static_cast<int>(answers) + DropCount(deafInput), deafFrames);
    EXPECT_TRUE(pending.empty());
    // A frame's answer goes out before the frame is counted.
    EXPECT_TRUE(WaitUntil([&] {
        return deafInput.GetCountersText() == FormatText("%d/0/%d", deafFrames, DropCount(deafInput));
    })) << deafInput.GetCountersText();
}

TEST_F(UecpInputTest, TimeoutResetsTheLinkAndTheStudioCanReconnect)
{
    StartOutputs({{0x0041, ""}});
    int port = 0;
    InputLines lines;
    lines.timeout = 1;
    CInput& input = StartInput("t", lines, &port);
    auto studio = Studio(port);
    ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &input, 1));
    // (1 + 1) s without a frame: closed (code 3) and listening again (code 0).
    ASSERT_TRUE(sink.WaitCount(kInputPostClosed, &input, 1, 15000));
    ASSERT_TRUE(sink.WaitCount(kInputPostListening, &input, 2));
    ASSERT_TRUE(studio->WaitForCount("close", 1));
    const std::string events = app.Read("log/event/current_event.log");
    EXPECT_NE(events.find("INPUT_TIMEOUT\tInput " + std::to_string(input.GetPort()) + " (In t) reached timeout (1s)."),
              std::string::npos);
}

// A trap manager given by a name whose look-up hangs (a DNS outage): a
// studio whose frames overflow a slow output's queue still has every frame
// acknowledged and every overflow written to the event log while the traps
// wait; once the name resolves, the manager receives every trap.
TEST_F(UecpInputTest, ATrapManagerWhoseNameHangsHoldsUpNoFrameAndNoEventLine)
{
    TrapReceiver manager;
    ASSERT_TRUE(manager.Start());
    LookUpGate gate("trap-manager.test", "127.0.0.1");
    g_eventLog.SetTrapResolver(gate.Resolver());
    TrapSettings traps(0, "trap-manager.test", manager.Port(), "", 162);
    peer::EncoderSpec slow;
    slow.options.mode = peer::AnswerMode::Delay;
    slow.options.delayMs = 300;
    StartEncoderOutputs({slow}, [](std::size_t, COutputConfig& cfg) {
        cfg.groups = "A";
        cfg.enabled = true;
    });
    g_maxQueue = 3;
    int port = 0;
    InputLines lines; // group routing: the input acknowledges once it has routed
    lines.routingMode = 1;
    lines.groups = "A";
    StartInput("q", lines, &port);
    auto studio = Studio(port);
    auto overflowLines = [&] {
        const std::string events = app.Read("log/event/current_event.log");
        std::size_t n = 0;
        for (std::size_t at = events.find("\tQUEUE_OVERFLOW\t"); at != std::string::npos;
             at = events.find("\tQUEUE_OVERFLOW\t", at + 1))
            ++n;
        return static_cast<int>(n);
    };
    // Overflows the event log accounts for: the first in full, the rest in count lines.
    auto overflows = [&] {
        return static_cast<int>(
            Accounted(app.Read("log/event/current_event.log"), "reached queue limit", "frames dropped at the queue limit"));
    };
    // Frames one after the other, each sent once the last one is
    // acknowledged; their acknowledgement delays (median and largest, in
    // microseconds) go to the test's output.
    const int frames = 26;
    auto burst = [&](int round) {
        const std::size_t before = studio->Records("uecp").size();
        for (int i = 0; i < frames; ++i) {
            Send(*studio, peer::BuildUecp(0x0000, static_cast<uint8_t>(i), Hex("0A0003050061626364")));
            ASSERT_TRUE(studio->WaitForCount("uecp", before + static_cast<std::size_t>(i) + 1))
                << "round " << round << ", frame " << i;
        }
        const auto sent = studio->Records("sent");
        const auto acks = studio->Records("uecp");
        std::vector<int64_t> delays;
        for (std::size_t i = before; i < acks.size() && i < sent.size(); ++i)
            delays.push_back(acks[i].timeUs - sent[i].timeUs);
        std::sort(delays.begin(), delays.end());
        if (!delays.empty())
            std::printf("round %d: %zu acknowledgements, delay median %lld us, largest %lld us\n", round,
                        delays.size(), static_cast<long long>(delays[delays.size() / 2]),
                        static_cast<long long>(delays.back()));
    };

    // Traps off: the usual delays.
    // The drops are counted once the queue has drained: a frame's drop may
    // be counted a moment after its studio has the acknowledgement.
    burst(1);
    EXPECT_TRUE(WaitUntil([&] { return outputs[0]->GetQueueLength() == 0; }));
    const int droppedOff = outputs[0]->GetCounters().dropped;
    EXPECT_GT(droppedOff, 0);
    EXPECT_TRUE(WaitUntil([&] { return overflows() == droppedOff; })) << overflows();
    const int linesOff = overflowLines();

    // Traps on, the look-up hanging: the same.
    g_trapsEnabled = 1;
    burst(2);
    EXPECT_TRUE(WaitUntil([&] { return outputs[0]->GetQueueLength() == 0; }));
    const int dropped = outputs[0]->GetCounters().dropped - droppedOff;
    EXPECT_GT(dropped, 0);
    // Folded: every overflow said or counted, a trap for each line.
    EXPECT_TRUE(WaitUntil([&] { return overflows() == droppedOff + dropped; })) << overflows();
    const int trapped = overflowLines() - linesOff;
    EXPECT_EQ(gate.Finished(), 0);

    gate.Open();
    const auto got = manager.WaitForTraps(static_cast<std::size_t>(trapped));
    ASSERT_EQ(got.size(), static_cast<std::size_t>(trapped));
    for (const ReceivedTrap& t : got)
        EXPECT_EQ(t.Value(kTrapOidText).rfind("QUEUE_OVERFLOW: Output 127.0.0.1:", 0), 0u) << t.Value(kTrapOidText);
    EXPECT_EQ(gate.Begun(), 1);
}

TEST_F(UecpInputTest, BytesOfAFrameThatNeverClosesDoNotHoldOffTheTimeout)
{
    // The worker reads its studio itself: every byte ends its wait, but only
    // a whole frame counts as data.
    int port = 0;
    InputLines lines;
    lines.timeout = 1;
    CInput& input = StartInput("trickle", lines, &port);
    Fd studio(PeerConnect(static_cast<uint16_t>(port)));
    ASSERT_GE(studio.fd, 0);
    ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &input, 1));
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        PeerWrite(studio.fd, {0xFE});
        for (int i = 0; i < 150 && !done.load(); ++i) {
            const uint8_t byte = 0x41;
            if (::send(studio.fd, &byte, 1, MSG_NOSIGNAL) != 1)
                return; // the input has closed the connection
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const bool closed = sink.WaitCount(kInputPostClosed, &input, 1, 15000);
    done = true;
    trickle.join();
    ASSERT_TRUE(closed);
    ASSERT_TRUE(sink.WaitCount(kInputPostListening, &input, 2));
    EXPECT_NE(ReadFile(input.GetLogFileName(kInputLogInfo)).find("Input Timeout. Port reset."), std::string::npos);
    EXPECT_EQ(input.GetCountersText(), "0/0/0");
}

TEST_F(UecpInputTest, SilentMainHandsOverAndStoppingTheActiveHandsOverAtOnce)
{
    StartOutputs({{0x0041, ""}});
    InputLines main;
    main.partner = "b";
    main.switchOver = 1;
    main.isMain = 1;
    InputLines backup = main;
    backup.partner = "a";
    backup.isMain = 0;
    int portA = 0, portB = 0;
    CInput& a = StartInput("a", main, &portA);
    CInput& b = StartInput("b", backup, &portB);
    auto studioA = Studio(portA);
    auto studioB = Studio(portB);
    // The main's frame is in before the backup's: a main silent since its
    // start longer than the switch-over time (the studios come up slowly on
    // a busy machine) would rightly hand over to a backup's frame first.
    Send(*studioA, peer::BuildUecp(0x0041, 1, Hex("0A0003020061")));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 0));
    Send(*studioB, peer::BuildUecp(0x0041, 2, Hex("0A0003020062")));
    // The backup's frame was dropped; it keeps receiving and the main goes silent.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(encoders->Records("uecp", 0).size(), 1u);
    ASSERT_TRUE(WaitUntil(
        [&] {
            Send(*studioB, peer::BuildUecp(0x0041, 3, Hex("0A0003020063")));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return b.IsActive() == 1;
        },
        15000));
    EXPECT_EQ(a.IsActive(), 0);
    Send(*studioB, peer::BuildUecp(0x0041, 4, Hex("0A0003020064")));
    ASSERT_TRUE(WaitUntil([&] {
        for (const Bytes& m : Received(0))
            if (m == Hex("0A0003020064"))
                return true;
        return false;
    }));
    EXPECT_NE(app.Read("log/event/current_event.log").find("PORT_SWITCH"), std::string::npos);
    // Stopping the active backup hands the role back at once.
    b.Stop();
    EXPECT_EQ(a.IsActive(), 1);
    EXPECT_EQ(b.IsActive(), 0);
}

// Two inputs run unpaired; then the pair is made the way the input dialog
// makes it: the edited main is stopped, its file gets partner, role and
// switch-over time and is read again, and the running backup is told
// through SetMirror. The backup's link opened before it had a partner and
// no studio ever connects to it: its switch-over check still follows the
// pair, and hands the active role back once the main's studio sends.
TEST_F(UecpInputTest, APairMadeWhileTheBackupRunsHandsTheRoleBackToTheMain)
{
    FakeClock clock{2024, 5, 3, 14, 0, 0};
    StartOutputs({{0x0041, ""}});
    InputLines lines;
    int portA = 0, portB = 0;
    CInput& a = StartInput("a", lines, &portA);
    CInput& b = StartInput("b", lines, &portB);
    ASSERT_EQ(b.IsActive(), 0);

    ASSERT_EQ(a.Stop(), 0);
    InputLines main = lines;
    main.listenPort = portA;
    main.partner = "b";
    main.switchOver = 5;
    main.isMain = 1;
    app.Write("config/in/a.txt", InputFile("In a", main));
    ASSERT_EQ(a.Load("a"), 0);
    a.m_partnerIndex = -1;
    b.SetMirror("a", 5, 0);
    // The backup sees the main stopped and takes the role, without a studio.
    ASSERT_TRUE(WaitUntil([&] { return b.IsActive() == 1; }));
    EXPECT_EQ(a.IsActive(), 0);
    ASSERT_EQ(a.Start(), 0);
    ASSERT_TRUE(sink.WaitCount(kInputPostListening, &a, 2));
    auto studio = Studio(portA);

    // While the backup is active the main's frames go nowhere: they are
    // not written as sent to the output, and are counted in Drop with a line.
    Send(*studio, peer::BuildUecp(0x0041, 1, Hex("0A0003020061")));
    ASSERT_TRUE(WaitUntil([&] { return a.GetCountersText() == "0/0/1"; })) << a.GetCountersText();
    // The worker writes its lines around the count: wait for them too.
    EXPECT_TRUE(WaitUntil([&] {
        return ReadFile(a.GetLogFileName(kInputLogError))
                   .find("Frames not forwarded: the partner input is the active one.") != std::string::npos;
    }));
    std::string data;
    EXPECT_TRUE(WaitUntil([&] {
        data = ReadFile(a.GetLogFileName(kInputLogData));
        return data.find("NoOutput") != std::string::npos;
    })) << data;
    EXPECT_EQ(data.find("Out 0"), std::string::npos) << data;
    EXPECT_TRUE(encoders->Records("uecp", 0).empty());

    // The backup stays idle past the switch-over time: the main takes over
    // with its next frames, which reach the encoder and are answered.
    clock.Advance(6);
    int sequence = 2;
    ASSERT_TRUE(WaitUntil(
        [&] {
            Send(*studio, peer::BuildUecp(0x0041, sequence++, Hex("0A0003020062")));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            return !encoders->Records("uecp", 0).empty();
        },
        5000));
    EXPECT_EQ(a.IsActive(), 1);
    EXPECT_EQ(b.IsActive(), 0);
    EXPECT_TRUE(WaitUntil([&] { return !Acks(*studio).empty(); }));
    EXPECT_TRUE(WaitUntil([&] { return app.Read("log/event/current_event.log").find("PORT_SWITCH") != std::string::npos; }));
}

// The main's silence is measured on the monotonic clock: a step of the wall
// clock right after the main's last frame neither keeps the silent main on
// air (a step back) nor hands over early (a step forward). The backup's
// studio sends all the time; its frames reach the encoder once the main has
// been silent for more than the switch-over time.
TEST_F(UecpInputTest, SwitchOverOnTimeWhenTheWallClockSteps)
{
    FakeClock clock{2024, 5, 3, 14, 0, 0};
    StartOutputs({{0x0041, ""}});
    for (const int step : {-3600, 3600}) {
        SCOPED_TRACE(step);
        const std::string a = step < 0 ? "back_a" : "fwd_a", b = step < 0 ? "back_b" : "fwd_b";
        InputLines main;
        main.partner = b;
        main.switchOver = 2;
        main.isMain = 1;
        InputLines backup = main;
        backup.partner = a;
        backup.isMain = 0;
        int portA = 0, portB = 0;
        CInput& inA = StartInput(a, main, &portA);
        CInput& inB = StartInput(b, backup, &portB);
        auto studioA = Studio(portA);
        auto studioB = Studio(portB);
        ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &inA, 1));
        ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &inB, 1));
        ASSERT_EQ(inA.IsActive(), 1);
        ASSERT_EQ(inB.IsActive(), 0);
        const std::size_t before = encoders->Records("uecp", 0).size();
        int sequence = 1;
        // The main's frame is in before the backup's: the main has been
        // silent since its start, and on a busy machine the studios may
        // take longer than the switch-over time to come up, so a backup's
        // frame first could rightly take the role before the main's arrives.
        Send(*studioA, peer::BuildUecp(0x0041, sequence++, Hex("0A000302006D")));
        ASSERT_TRUE(encoders->WaitForCount("uecp", before + 1, 0));
        Send(*studioB, peer::BuildUecp(0x0041, sequence++, Hex("0A000302006B")));
        const Record mainLast = encoders->Records("uecp", 0).back();
        ASSERT_EQ(peer::ParseUecp(mainLast.bytes).message.back(), 0x6D);
        clock.Step(step);

        // The backup sends every 100 ms until its frames reach the encoder.
        const auto first = [&]() -> std::optional<Record> {
            for (const Record& r : encoders->Records("uecp", 0))
                if (r.timeUs > mainLast.timeUs && peer::ParseUecp(r.bytes).message.back() == 0x6B)
                    return r;
            return std::nullopt;
        };
        ASSERT_TRUE(WaitUntil(
            [&] {
                Send(*studioB, peer::BuildUecp(0x0041, sequence++ & 0xFF, Hex("0A000302006B")));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return first().has_value();
            },
            8000));
        const int64_t afterMs = (first()->timeUs - mainLast.timeUs) / 1000;
        // Due between 2 and 3 s after the main's frame (whole seconds); the
        // rest of the bound is a busy machine's share. A wall clock stepped
        // back would have held the main for an hour.
        EXPECT_GT(afterMs, 2000);
        EXPECT_LT(afterMs, 5000);
        EXPECT_EQ(inA.IsActive(), 0);
        EXPECT_EQ(inB.IsActive(), 1);
        EXPECT_NE(app.Read("log/event/current_event.log").find("PORT_SWITCH\tSwitched input from " +
                                                               std::to_string(portA)),
                  std::string::npos);
        inA.Stop();
        inB.Stop();
    }
}

TEST_F(UecpInputTest, UdpInputRoutesAndSendsNothingBack)
{
    StartOutputs({{0x0041, "G"}});
    int port = 0;
    InputLines lines;
    lines.udp = 1;
    lines.routingMode = 1;
    lines.groups = "G";
    StartInput("u", lines, &port);
    auto studio = Studio(port, "udp");
    Send(*studio, peer::BuildUecp(0x0041, 1, Hex("0A0003020061")));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(studio->Records("uecp").empty());
}

TEST_F(UecpInputTest, SerialInputRoutesAndAcknowledgesOnItsLine)
{
    TempDir profile; // the line settings come from the user profile: keep the test's own
    ScopedEnv xdg("XDG_CONFIG_HOME", profile.path().string());
    StartOutputs({{0x0041, "G"}});
    PtyPair pty;
    app.Write("config/ZELK_IP.ini", "[Serial Ports]\nCOM5=" + pty.slavePath() + "\n");
    InputLines lines;
    lines.network = 0;
    lines.comPort = "COM5";
    lines.routingMode = 1;
    lines.groups = "G";
    CInput& input = StartInput("s", lines, nullptr);
    ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &input, 1));

    // Noise before the frame, and the frame split over two writes.
    const Bytes frame = peer::BuildUecp(0x0000, 0x31, Hex("0A0003050061626364"));
    const Bytes first = {0x33, 0x00, frame[0], frame[1], frame[2], frame[3], frame[4]};
    pty.Send(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.Send(Bytes(frame.begin() + 5, frame.end()));

    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 0));
    EXPECT_EQ(Received(0).at(0), Hex("0A0003050061626364"));
    // Routed by group: the system acknowledges on the serial line itself.
    // 11 bytes, or more where its sequence counter or CRC needs stuffing.
    Bytes rawAck = pty.Receive(11);
    while (!rawAck.empty() && rawAck.back() != 0xFF) {
        const Bytes more = pty.Receive(1);
        if (more.empty())
            break;
        rawAck.push_back(more[0]);
    }
    const peer::UecpFrame ack = peer::ParseUecp(rawAck);
    EXPECT_EQ(ack.verdict, peer::Verdict::Ok);
    EXPECT_EQ(ack.mec(), 0x18);
    EXPECT_EQ(ack.message, Hex("180031"));
    EXPECT_TRUE(sink.WaitCount(kInputPostCounters, &input, 1));
    EXPECT_TRUE(WaitUntil([&] { return input.GetCountersText() == "1/0/0"; })) << input.GetCountersText();

    input.Stop();
    EXPECT_EQ(input.IsRunning(), 0);
}

TEST_F(UecpInputTest, ASerialPortThatCannotOpenIsSaidWithItsReason)
{
    TempDir profile;
    ScopedEnv xdg("XDG_CONFIG_HOME", profile.path().string());
    app.Write("config/ZELK_IP.ini", "[Serial Ports]\nCOM6=/nonexistent/ttyUSB9\n");
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"COM200", "the name is not COM1 to COM66, nor a device path beginning with '/'"},
        {"com5", "the name is not COM1 to COM66, nor a device path beginning with '/'"},
        {"COM6", "/nonexistent/ttyUSB9: No such file or directory"}, // the device tried
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputLines lines;
        lines.network = 0;
        lines.comPort = c.name;
        CInput& input = StartInput(std::string("s") + c.name, lines, nullptr);
        ASSERT_TRUE(sink.WaitCount(kInputPostError, &input, 1));
        const std::string what = std::string("open serial port ") + c.name + ": " + c.reason;
        EXPECT_TRUE(WaitUntil([&] {
            return ReadFile(input.GetLogFileName(kInputLogError))
                       .find(std::string("'Input ") + c.name + " (In s" + c.name + ") cannot " + what +
                             ". Tried again every second.'") !=
                   std::string::npos;
        })) << ReadFile(input.GetLogFileName(kInputLogError));
        EXPECT_NE(app.Read("log/event/current_event.log").find(" cannot " + what + "."), std::string::npos)
            << app.Read("log/event/current_event.log");
        input.Stop();
    }
}

TEST_F(UecpInputTest, SerialLineThatHangsUpIsReopenedWhenTheDeviceIsBack)
{
    TempDir profile;
    ScopedEnv xdg("XDG_CONFIG_HOME", profile.path().string());
    StartOutputs({{0x0041, "G"}});
    auto first = std::make_unique<PtyPair>();
    app.Write("config/ZELK_IP.ini", "[Serial Ports]\nCOM5=" + first->slavePath() + "\n");
    InputLines lines;
    lines.network = 0;
    lines.comPort = "COM5";
    lines.routingMode = 1;
    lines.groups = "G";
    CInput& input = StartInput("h", lines, nullptr);
    ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &input, 1));

    // The adapter is pulled: the reason goes to the error log and the event
    // log, and the input keeps running, trying to open the port again.
    first->CloseMaster();
    ASSERT_TRUE(WaitUntil([&] {
        return ReadFile(input.GetLogFileName(kInputLogError)).find("Serial port COM5 hung up. Port reset.") !=
               std::string::npos;
    }));
    EXPECT_TRUE(WaitUntil([&] {
        return app.Read("log/event/current_event.log").find("INPUT_HANGUP\tInput COM5 (In h) lost its line.") !=
               std::string::npos;
    })) << app.Read("log/event/current_event.log");
    EXPECT_EQ(input.IsRunning(), 1);

    // The device comes back (here under another pty, named in the INI file).
    PtyPair second;
    app.Write("config/ZELK_IP.ini", "[Serial Ports]\nCOM5=" + second.slavePath() + "\n");
    first.reset();
    ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &input, 2, 10000));
    second.Send(peer::BuildUecp(0x0000, 0x32, Hex("0A0003050061626364")));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 1, 0));
    EXPECT_TRUE(WaitUntil([&] { return input.GetCountersText() == "1/0/0"; })) << input.GetCountersText();
    // The return is said where the hang-up was, once each, though the port
    // was tried many times meanwhile: the error log and the event log end
    // with the line being back.
    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    const std::string errors = ReadFile(input.GetLogFileName(kInputLogError));
    EXPECT_EQ(count(errors, "hung up"), 1u) << errors;
    EXPECT_LE(count(errors, "cannot open serial port COM5"), 1u) << errors;
    EXPECT_EQ(count(errors, "'Serial port COM5 open again.'"), 1u) << errors;
    const std::string events = app.Read("log/event/current_event.log");
    EXPECT_EQ(count(events, "INPUT_HANGUP\tInput COM5 (In h) lost its line."), 1u) << events;
    EXPECT_EQ(count(events, "INPUT_RECOVERED\tInput COM5 (In h) has its line again."), 1u) << events;
    EXPECT_LT(events.find("INPUT_HANGUP"), events.find("INPUT_RECOVERED")) << events;
    input.Stop();
    EXPECT_EQ(input.IsRunning(), 0);
}

// ---------------------------------------------------------------- clients beside the served one

// What a studio sees that connects, writes one frame and waits for the answer.
enum class Visit {
    Acknowledged, // an acknowledgement came
    Closed,       // the server ended the connection
    Unanswered,   // neither within the wait: the frame went nowhere
    NotWritten,   // the connection ended before the frame could be written
};

// Connects (again while the port refuses: it may be between two listens),
// writes frame and reads until a whole frame or the end of the connection.
Visit VisitOnce(int port, const Bytes& frame, int waitMs = 5000)
{
    Fd fd;
    if (!WaitUntil([&] { return (fd.fd = PeerConnect(static_cast<uint16_t>(port))) >= 0; }))
        return Visit::NotWritten;
    if (send(fd.fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
        return Visit::NotWritten;
    Bytes answer;
    std::array<uint8_t, 256> buffer{};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (answer.empty() || answer.back() != 0xFF) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd.fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1)
            return Visit::Unanswered;
        const ssize_t n = recv(fd.fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return Visit::Closed;
        answer.insert(answer.end(), buffer.begin(), buffer.begin() + n);
    }
    return peer::ParseUecp(answer).mec() == 0x18 ? Visit::Acknowledged : Visit::Unanswered;
}

// In, Out and Drop of an input.
std::array<int, 3> Counters(CInput& input)
{
    std::array<int, 3> c{};
    std::sscanf(input.GetCountersText().c_str(), "%d/%d/%d", &c[0], &c[1], &c[2]);
    return c;
}

int CountOf(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(UecpInputTest, EveryFrameOfAStudioThatComesAndGoesIsAnsweredOrCounted)
{
    // A studio that connects, sends one frame and closes, a hundred times in
    // a row; in the second case another studio is served all the while and
    // sends a frame between the visits. Each frame written is acknowledged or
    // its connection closed, and the input counts it: In, or Drop with the
    // line of the refused client.
    StartOutputs({{0x0041, "G"}});
    const struct {
        const char* stem;
        bool anotherServed;
    } cases[] = {{"again", false}, {"beside", true}};
    constexpr int kVisits = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        InputLines lines;
        lines.routingMode = 1; // the input acknowledges every frame itself
        lines.groups = "G";
        int port = 0;
        CInput& input = StartInput(c.stem, lines, &port);
        Fd served;
        if (c.anotherServed) {
            served.fd = PeerConnect(static_cast<uint16_t>(port));
            ASSERT_GE(served.fd, 0);
            ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &input, 1));
        }
        int written = 0, acknowledged = 0, closed = 0;
        for (int i = 0; i < kVisits; ++i) {
            const Visit visit = VisitOnce(port, peer::BuildUecp(0x0041, static_cast<uint8_t>(i), Hex("0A00030100")));
            ASSERT_NE(visit, Visit::Unanswered) << "visit " << i;
            written += visit != Visit::NotWritten;
            acknowledged += visit == Visit::Acknowledged;
            closed += visit == Visit::Closed;
            if (c.anotherServed) {
                PeerWrite(served.fd, peer::BuildUecp(0x0041, static_cast<uint8_t>(i), Hex("0A00030101")));
                ++written;
                Bytes answer;
                while (answer.size() < 64 && (answer.empty() || answer.back() != 0xFF)) {
                    const Bytes byte = PeerRead(served.fd, 1);
                    ASSERT_EQ(byte.size(), 1u) << "visit " << i;
                    answer.push_back(byte[0]);
                }
                ASSERT_EQ(peer::ParseUecp(answer).mec(), 0x18) << "visit " << i;
                ++acknowledged;
            }
        }
        ASSERT_TRUE(WaitUntil([&] {
            const auto n = Counters(input);
            return n[0] + n[2] >= written;
        })) << input.GetCountersText() << " of " << written << " frames written";
        input.Stop();
        const auto n = Counters(input);
        EXPECT_EQ(n[0] + n[2], written) << input.GetCountersText();
        EXPECT_EQ(n[0], acknowledged) << input.GetCountersText();
        // Each refused client said in full or counted in a fold line.
        const std::string refused = "refused: port " + std::to_string(port) + " serves another client.";
        EXPECT_TRUE(WaitUntil([&] {
            return Accounted(ReadFile(input.GetLogFileName(kInputLogError)), refused, "clients refused") ==
                   static_cast<uint64_t>(closed);
        })) << ReadFile(input.GetLogFileName(kInputLogError));
        if (c.anotherServed) {
            EXPECT_EQ(closed, kVisits);
        }
    }
}

TEST_F(UecpInputTest, AStudioWaitingWhenTheInputStopsIsClosedAndItsFrameCounted)
{
    StartOutputs({{0x0041, "G"}});
    InputLines lines;
    lines.routingMode = 1;
    lines.groups = "G";
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        int port = 0;
        CInput& input = StartInput("w" + std::to_string(round), lines, &port);
        Fd served(PeerConnect(static_cast<uint16_t>(port)));
        ASSERT_GE(served.fd, 0);
        ASSERT_TRUE(sink.WaitCount(kInputPostConnected, &input, 1));
        // The log is named after the port, which an earlier round may have had.
        const std::string refused = "Client ( 127.0.0.1 ) refused: port ";
        const std::size_t refusedBefore = CountOf(ReadFile(input.GetLogFileName(kInputLogError)), refused);
        // The kernel completes the second connection at once; its frame is written.
        Fd waiting(PeerConnect(static_cast<uint16_t>(port)));
        ASSERT_GE(waiting.fd, 0);
        PeerWrite(waiting.fd, peer::BuildUecp(0x0041, 1, Hex("0A00030100")));
        input.Stop();
        const Bytes answer = PeerRead(waiting.fd, 11, 5000);
        EXPECT_NE(peer::ParseUecp(answer).mec(), 0x18);
        pollfd p{waiting.fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << "the connection was left open";
        uint8_t byte = 0;
        EXPECT_LE(recv(waiting.fd, &byte, 1, 0), 0);
        EXPECT_EQ(input.GetCountersText(), "0/0/1");
        EXPECT_EQ(CountOf(ReadFile(input.GetLogFileName(kInputLogError)), refused) - refusedBefore, 1u);
    }
}

TEST_F(UecpInputTest, ConnectionKindOtherThanSerialOrNetworkRefusesToStart)
{
    InputLines lines;
    lines.network = 2;
    CInput& input = StartInput("x", lines, nullptr);
    EXPECT_EQ(input.IsRunning(), 0);
    EXPECT_EQ(input.Start(), -1);
    EXPECT_NE(ReadFile(input.GetLogFileName(kInputLogError)).find("connection kind 2"), std::string::npos);
}

} // namespace

TEST_F(UecpInputTest, PortsOutsideTheirRangeRefuseToStart)
{
    // 70000 would bind 4464 and 65536 a random port: refused, with a line.
    for (int listenPort : {70000, 65536, -1}) {
        SCOPED_TRACE(listenPort);
        InputLines lines;
        lines.listenPort = listenPort;
        CInput& input = StartInput("p" + std::to_string(inputs.size()), lines, nullptr);
        EXPECT_EQ(input.IsRunning(), 0);
        EXPECT_NE(ReadFile(input.GetLogFileName(kInputLogError))
                      .find("Cannot start: port " + std::to_string(listenPort) + " is outside 1..65535."),
                  std::string::npos);
        EXPECT_TRUE(sink.WaitCount(kInputPostError, &input, 1));
    }
}

// A port another program holds (an outgoing connection may take a port for
// a while): said once with the reason, tried again every second while the
// input stays running, served once it is free, and that said too.
TEST_F(UecpInputTest, PortTakenByAnotherProgramIsWaitedFor)
{
    for (const bool udp : {false, true}) {
        SCOPED_TRACE(udp ? "udp" : "tcp");
        Fd taken(udp ? PeerBindUdp() : PeerListen());
        InputLines lines;
        lines.listenPort = PortOf(taken.fd);
        lines.udp = udp ? 1 : 0;
        CInput& input = StartInput(udp ? "busy_u" : "busy_t", lines, nullptr);
        ASSERT_TRUE(sink.WaitCount(kInputPostError, &input, 1));
        const std::string port = std::to_string(lines.listenPort);
        const std::string label = udp ? "In busy_u" : "In busy_t";
        const std::string line =
            "Input " + port + " (" + label + ") cannot listen on port " + port + ": Address already in use.";
        ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadFile(input.GetLogFileName(kInputLogError)), line) == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // tried again meanwhile
        EXPECT_EQ(input.IsRunning(), 1);
        EXPECT_TRUE(input.RetriesAfterError());
        const std::string said = "'" + line + " Tried again every second.'";
        EXPECT_EQ(CountOf(ReadFile(input.GetLogFileName(kInputLogError)), said), 1);
        EXPECT_EQ(CountOf(app.Read("log/event/current_event.log"),
                          "INPUT_ERROR\t" + line + " Tried again every second.\n"),
                  1)
            << app.Read("log/event/current_event.log");

        taken.Reset();
        const std::string back = "INPUT_RECOVERED\tInput " + port + " (" + label + ") listens on port " + port + " now.\n";
        EXPECT_TRUE(WaitUntil([&] { return CountOf(app.Read("log/event/current_event.log"), back) == 1; }))
            << app.Read("log/event/current_event.log");
        EXPECT_EQ(CountOf(ReadFile(input.GetLogFileName(kInputLogError)), said), 1);
        input.Stop();
    }
}

// Two inputs of one type on one port (files written by hand) share the names
// of their logs: the line of the one that cannot listen names it, and none
// blames the one that listens.
TEST_F(UecpInputTest, ASecondInputOnAPortNamesItselfInItsLine)
{
    int port = 0;
    CInput& first = StartInput("first", InputLines{}, &port);
    InputLines lines;
    lines.listenPort = port;
    CInput& second = StartInput("second", lines, nullptr);
    ASSERT_TRUE(sink.WaitCount(kInputPostError, &second, 1));
    EXPECT_TRUE(first.IsRunning());
    const std::string p = std::to_string(port);
    const std::string said =
        "'Input " + p + " (In second) cannot listen on port " + p + ": Address already in use. Tried again every second.'";
    ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadFile(second.GetLogFileName(kInputLogError)), said) == 1; }));
    const std::string errors = ReadFile(second.GetLogFileName(kInputLogError));
    EXPECT_EQ(CountOf(errors, "In first"), 0) << errors;
    second.Stop();
}

namespace {

// Every accept fails, as when the process has no descriptor left.
class NoAccepts : public platform::SocketCalls {
public:
    int Accept(int, sockaddr_in&) override
    {
        ++calls;
        errno = EMFILE;
        return -1;
    }
    std::atomic<int> calls{0};
};

} // namespace

TEST_F(UecpInputTest, AClientThatCannotBeAcceptedGivesALineAndThePortListensAfresh)
{
    NoAccepts noAccepts;
    platform::SetSocketCalls(&noAccepts);
    int port = 0;
    CInput& input = StartInput("n", {}, &port);
    Fd studio(PeerConnect(static_cast<uint16_t>(port)));
    ASSERT_GE(studio.fd, 0);
    EXPECT_TRUE(sink.WaitCount(kInputPostError, &input, 1));
    // The client left waiting would wake every accept at once (thousands of
    // times in this pause): the port is opened afresh instead, and the input
    // waits for the next client. (A stray client from another program on
    // this shared machine may add an accept or two.)
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(noAccepts.calls.load(), 10);
    input.Stop();
    platform::SetSocketCalls(nullptr);
    EXPECT_NE(ReadFile(input.GetLogFileName(kInputLogError))
                  .find("A client could not be accepted on port " + std::to_string(port) + "."),
              std::string::npos);
}
