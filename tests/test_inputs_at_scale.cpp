// A full set of TCP inputs driven the way a whole station drives them: all
// started together and their studios connecting at once, every studio
// leaving at once and a new one taking each port right away (as when a
// studio system restarts), and all inputs stopped and started again now and
// then. Every input must take its studio and route its frames, and every
// frame written must be counted by the inputs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/input.h"
#include "engine/output.h"
#include "engine/uecp_input.h"
#include "engine/util/app_path.h"
#include "engine/view_notifier.h"
#include "tests/support/encoder_outputs.h"
#include "tests/support/file_text.h"
#include "tests/support/peer_process.h"
#include "tests/support/studio_input.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

constexpr int kInputs = kMaxInputs;
constexpr int kOutputs = 8;
constexpr int kRestartEvery = 3;
// Under the sanitizers a round of 500 threads takes ten times as long or
// more (when the other tests run beside it).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 6;
#else
constexpr int kRounds = 30;
#endif

std::string ReadFile(const std::string& path) { return FileText(path); }

// A free port between the ones tests pick for their inputs (20000..32000,
// FreeLoopbackPort) and the ones the system hands out (32768 up: encoders
// bound to port 0, outgoing connections). Studios and outputs of other tests
// and benchmarks on this shared machine look for ports in those ranges and
// keep trying for a while; here none of them lands on these inputs.
int QuietBandPort()
{
    static std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(32001, 32767);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = pick(random);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free)
            return port;
    }
    return 0;
}

// A UECP input on a TCP port that routes to group G<group>.
std::string InputFile(int port, int group)
{
    StudioInputLines lines;
    lines.listenPort = port;
    lines.routingMode = 1;
    lines.logData = 0;
    lines.groups = "G" + std::to_string(group);
    return StudioInputFile("Studio", lines);
}

// Counts the listening and error posts of every input.
class StateCounts : public platform::INotifySink {
public:
    int Post(unsigned message, intptr_t code, void* input) override
    {
        std::lock_guard lock(m_mutex);
        if (message == kWmInputState && (code == kInputPostListening || code == kInputPostError))
            ++m_counts[{input, static_cast<int>(code)}];
        return 1;
    }
    int Count(const CInput& input, int code) const
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_counts.find({const_cast<CInput*>(&input), code});
        return found == m_counts.end() ? 0 : found->second;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::pair<void*, int>, int> m_counts;
};

class InputsAtScale : public ::testing::Test, protected EncoderOutputs {
protected:
    void SetUp() override
    {
        g_notifier->SetSink(&states);
        CUECPInput::Register();
        CAppPath::Instance().MakePath("log/input/");
        CAppPath::Instance().MakePath("log/event/");
        StartEncoderOutputs(kOutputs, [](std::size_t j, COutputConfig& cfg) {
            cfg.address = 0x41 + static_cast<int>(j);
            cfg.groups = "G" + std::to_string(j);
            cfg.enabled = true;
        });
        for (int i = 0; i < kInputs; ++i) {
            auto input = std::make_unique<CInput>();
            input->SetIndex(i);
            g_inputs[static_cast<std::size_t>(i)] = input.get();
            inputs.push_back(std::move(input));
        }
        ports.assign(kInputs, 0);
    }

    void TearDown() override
    {
        for (auto& input : inputs)
            input->Stop();
        StopOutputs();
        g_notifier->SetSink(nullptr);
    }

    // Input k on a free port of its own (a new one when port is 0).
    void PlaceInput(int k)
    {
        int& port = ports[static_cast<std::size_t>(k)];
        while (port == 0 || std::count(ports.begin(), ports.end(), port) > 1)
            port = QuietBandPort();
        const std::string stem = "in" + std::to_string(k);
        app.Write("config/in/" + stem + ".txt", InputFile(port, k % kOutputs));
        ASSERT_EQ(inputs[static_cast<std::size_t>(k)]->Load(stem), 0);
    }

    // Starts every input at once and waits until each listens. This machine
    // is shared: a program elsewhere may have taken a port since it was
    // picked, and that input, which says so in its error log, moves to
    // another one.
    void StartAll()
    {
        std::vector<int> listened(kInputs), failed(kInputs);
        for (int k = 0; k < kInputs; ++k) {
            if (ports[static_cast<std::size_t>(k)] == 0)
                PlaceInput(k);
            listened[static_cast<std::size_t>(k)] = states.Count(*inputs[static_cast<std::size_t>(k)], kInputPostListening);
            failed[static_cast<std::size_t>(k)] = states.Count(*inputs[static_cast<std::size_t>(k)], kInputPostError);
            ASSERT_EQ(inputs[static_cast<std::size_t>(k)]->Start(), 0);
        }
        for (int k = 0; k < kInputs; ++k) {
            const auto at = static_cast<std::size_t>(k);
            CInput& input = *inputs[at];
            for (int attempt = 0;; ++attempt) {
                ASSERT_TRUE(WaitUntil([&] {
                    return states.Count(input, kInputPostListening) > listened[at] ||
                           states.Count(input, kInputPostError) > failed[at];
                })) << "input " << k << " neither listens nor failed";
                if (states.Count(input, kInputPostListening) > listened[at])
                    break;
                ASSERT_LT(attempt, 5) << ReadFile(input.GetLogFileName(kInputLogError));
                ASSERT_TRUE(WaitUntil([&] { return input.IsRunning() == 0; }));
                listened[at] = states.Count(input, kInputPostListening);
                failed[at] = states.Count(input, kInputPostError);
                ports[at] = 0;
                PlaceInput(k);
                ASSERT_EQ(input.Start(), 0);
            }
        }
    }

    // Input k as a failure shows it: port, running or not, its error log.
    std::string Describe(int k) const
    {
        CInput& input = *inputs[static_cast<std::size_t>(k)];
        return "studio " + std::to_string(k) + " on port " + std::to_string(ports[static_cast<std::size_t>(k)]) +
               (input.IsRunning() ? " (running" : " (stopped") + ", error log: '" +
               ReadFile(input.GetLogFileName(kInputLogError)) + "')";
    }

    std::vector<std::string> StudioArgs() const
    {
        std::vector<std::string> args = {"--stdin", "--addr", "0041", "--connect-timeout", "20000"};
        for (int port : ports)
            args.push_back("tcp:" + std::to_string(port));
        return args;
    }

    AppFolder app;
    StateCounts states;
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
            StartAll();
            if (HasFatalFailure())
                return;
        }
        // The studios connect at once, to ports just started or whose last
        // studio has just left. (They only ever look for ports these inputs
        // hold: a port given up between two starts may be another program's.)
        auto studio = std::make_unique<PeerProcess>("sim_studio", StudioArgs());
        if (!studio->WaitReady(30000)) {
            // A studio whose connection the server closed before it was served
            // never comes back (no reconnecting here).
            const std::vector<peer::Record> closes = studio->Records("close");
            std::string some;
            for (std::size_t k = 0; k < closes.size() && k < 5; ++k)
                some += "\n  " + Describe(closes[k].index) + ", " + closes[k].extra;
            FAIL() << "not every studio could connect; " << closes.size()
                   << " connected and were closed by the server before they were served, e.g." << some;
        }
        std::string script;
        for (int k = 0; k < kInputs; ++k)
            script += "@" + std::to_string(k) + " msg 0A000302003" + std::to_string(round % 10) + "\n";
        studio->WriteStdin(script);
        const bool answered = studio->WaitForCount("uecp", kInputs, -1, 20000);
        std::set<int> unanswered;
        for (int k = 0; k < kInputs; ++k)
            unanswered.insert(k);
        for (const peer::Record& r : studio->Records("uecp")) {
            unanswered.erase(r.index);
            EXPECT_EQ(r.Extra("ack").substr(0, 2), "00") << "studio " << r.index;
        }
        std::string lost;
        for (int k : unanswered)
            lost += "\n  " + Describe(k) + (studio->Records("close", k).empty() ? ", still connected" : ", closed");
        ASSERT_TRUE(answered) << unanswered.size() << " studio(s) without an answer:" << lost;
        for (const peer::Record& r : studio->Records("sent"))
            written += r.verdict != "dropped";
        acknowledged += static_cast<long>(studio->Records("uecp").size());
        studio->Stop(); // every studio leaves at once; the next round's come at once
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
