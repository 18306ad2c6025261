// A full set of TCP inputs driven the way a whole station drives them: all
// started together while their studios connect, every studio leaving at
// once and a new one taking each port right away (as when a studio system
// restarts), and all inputs stopped and started again now and then. Every
// input must take its studio and route its frames, and every frame written
// must be counted by the inputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/input.h"
#include "engine/output.h"
#include "engine/uecp_input.h"
#include "engine/util/app_path.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "tools/peer/wire.h"

namespace {

constexpr int kInputs = kMaxInputs;
constexpr int kOutputs = 8;
constexpr int kRestartEvery = 3;
// Under the sanitizers a round of 500 threads takes ten times as long.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 12;
#else
constexpr int kRounds = 30;
#endif

// A UECP input on a TCP port that routes to group G<group>.
std::string InputFile(int port, int group)
{
    std::string text;
    const std::vector<std::string> lines = {"Studio", "", "UECP", std::to_string(port), "", "1", "0.0.0.0", "0", "",
                                            "1", "49154", "49153", "0.0.0.0", "0", "0", "0",
                                            "G" + std::to_string(group), "0", "0", "1", "", "9600", "0.0.0.0",
                                            "0.0.0.0", "6668", "6669", "0", "0", "", "0", "0", "0", "0", "0", "0"};
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

class InputsAtScale : public ::testing::Test {
protected:
    void SetUp() override
    {
        CUECPInput::Register();
        CAppPath::Instance().MakePath("log/input/");
        CAppPath::Instance().MakePath("log/event/");
        encoders = std::make_unique<InProcessEncoders>(std::vector<peer::EncoderSpec>(kOutputs));
        ASSERT_TRUE(encoders->ok()) << encoders->error();
        for (int j = 0; j < kOutputs; ++j) {
            COutputConfig cfg;
            cfg.name = "out" + std::to_string(j);
            cfg.host = "127.0.0.1";
            cfg.port = encoders->Port(j);
            cfg.address = 0x41 + j;
            cfg.groups = "G" + std::to_string(j);
            cfg.enabled = true;
            auto output = std::make_unique<COutput>();
            output->SetConfig(cfg, j);
            g_outputs[static_cast<std::size_t>(j)] = output.get();
            ASSERT_EQ(output->Start(), 0);
            outputs.push_back(std::move(output));
        }
        std::set<int> taken;
        for (int i = 0; i < kInputs; ++i) {
            int port = 0;
            while (port == 0 || taken.count(port))
                port = FreeLoopbackPort();
            taken.insert(port);
            ports.push_back(port);
            const std::string stem = "in" + std::to_string(i);
            app.Write("config/in/" + stem + ".txt", InputFile(port, i % kOutputs));
            auto input = std::make_unique<CInput>();
            ASSERT_EQ(input->Load(stem), 0);
            input->SetIndex(i);
            g_inputs[static_cast<std::size_t>(i)] = input.get();
            inputs.push_back(std::move(input));
        }
    }

    void TearDown() override
    {
        for (auto& input : inputs)
            input->Stop();
        for (auto& output : outputs)
            output->Stop();
        for (auto& slot : g_inputs)
            slot = nullptr;
        for (auto& slot : g_outputs)
            slot = nullptr;
    }

    std::vector<std::string> StudioArgs() const
    {
        std::vector<std::string> args = {"--stdin", "--addr", "0041", "--connect-timeout", "20000"};
        for (int port : ports)
            args.push_back("tcp:" + std::to_string(port));
        return args;
    }

    AppFolder app;
    std::unique_ptr<InProcessEncoders> encoders;
    std::vector<std::unique_ptr<COutput>> outputs;
    std::vector<std::unique_ptr<CInput>> inputs;
    std::vector<int> ports;
};

TEST_F(InputsAtScale, EveryInputTakesItsStudioAndRoutesItsFramesThroughStartsResetsAndStops)
{
    long written = 0, acknowledged = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round % kRestartEvery == 0) {
            for (auto& input : inputs)
                input->Stop();
            for (auto& input : inputs)
                ASSERT_EQ(input->Start(), 0);
        }
        // The studios connect at once: to ports that are starting to listen
        // (their connects are refused and tried again), or whose last studio
        // has just left.
        PeerProcess studio("sim_studio", StudioArgs());
        if (!studio.WaitReady(30000)) {
            // A studio whose connection the server closed before it was served
            // never comes back (no reconnecting here).
            const std::vector<peer::Record> closes = studio.Records("close");
            std::string some;
            for (std::size_t k = 0; k < closes.size() && k < 5; ++k)
                some += " " + std::to_string(closes[k].index) + " (port " +
                        std::to_string(ports[static_cast<std::size_t>(closes[k].index)]) + ", " + closes[k].extra + ")";
            FAIL() << "not every studio could connect; " << closes.size()
                   << " connected and were closed by the server before they were served, e.g." << some;
        }
        std::string script;
        for (int k = 0; k < kInputs; ++k)
            script += "@" + std::to_string(k) + " msg 0A000305003" + std::to_string(round % 10) + "\n";
        studio.WriteStdin(script);
        const bool answered = studio.WaitForCount("uecp", kInputs, -1, 20000);
        std::set<int> unanswered;
        for (int k = 0; k < kInputs; ++k)
            unanswered.insert(k);
        for (const peer::Record& r : studio.Records("uecp")) {
            unanswered.erase(r.index);
            EXPECT_EQ(r.Extra("ack").substr(0, 2), "00") << "studio " << r.index;
        }
        std::string lost;
        for (int k : unanswered)
            lost += " " + std::to_string(k) + "(port " + std::to_string(ports[static_cast<std::size_t>(k)]) +
                    (studio.Records("close", k).empty() ? ", still connected)" : ", closed by the server)");
        ASSERT_TRUE(answered) << unanswered.size() << " studio(s) without an answer:" << lost;
        for (const peer::Record& r : studio.Records("sent"))
            written += r.verdict != "dropped";
        acknowledged += static_cast<long>(studio.Records("uecp").size());
        studio.Stop(); // every studio leaves at once; the next round's come at once
    }
    for (auto& input : inputs)
        input->Stop();
    long in = 0, dropped = 0;
    for (auto& input : inputs) {
        int n[3] = {0, 0, 0};
        std::sscanf(input->GetCountersText().c_str(), "%d/%d/%d", &n[0], &n[1], &n[2]);
        in += n[0];
        dropped += n[2];
    }
    EXPECT_EQ(written, static_cast<long>(kRounds) * kInputs);
    EXPECT_EQ(in + dropped, written);
    EXPECT_EQ(in, acknowledged);
}

} // namespace
