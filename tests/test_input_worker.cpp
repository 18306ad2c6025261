// The worker thread every input part shares: a stop that times out, and a
// start while an old worker is still on its way out, for a worker held up
// on purpose and for the worker of every input type.
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/input.h"
#include "engine/input_worker.h"
#include "engine/uecp_input.h"
#include "engine/util/app_path.h"
#include "engine/view_notifier.h"
#include "feeds/dxa_ews_input.h"
#include "feeds/dxa_input.h"
#include "feeds/gpio_input.h"
#include "feeds/qb17_input.h"
#include "feeds/xml_folder_input.h"
#include "platform/manual_event.h"
#include "tests/support/input_states.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

constexpr const char* kStillStopping = "Cannot start: the input is still stopping.";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Errors(const CInput& input) { return ReadFile(input.GetLogFileName(kInputLogError)); }

// A worker that does not see its stop until the test lets it go, as one
// held up in a blocking call would; Stop gives up on it after 100 ms.
class HeldWorker : public CInputWorker {
public:
    explicit HeldWorker(CInput& input) : CInputWorker(input, 100) {}
    ~HeldWorker() override
    {
        release.Set();
        EndWorker();
    }
    void SetIndex(int) override {}
    int Start() override
    {
        if (const int prepared = PrepareStart(); prepared != kMayLaunch)
            return prepared;
        LaunchWorker([this] {
            ++launches;
            release.Wait(platform::kInfinite);
            WorkerEnded();
        });
        return 0;
    }

    platform::ManualEvent release{false};
    std::atomic<int> launches{0};
};

class InputWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_notifier->SetSink(&sink);
        CAppPath::Instance().MakePath("log/input/");
        CAppPath::Instance().MakePath("log/event/");
        CAppPath::Instance().MakePath("xml_in/sent/");
    }
    void TearDown() override
    {
        for (auto& slot : g_inputs)
            slot = nullptr;
        g_notifier->SetSink(nullptr);
    }

    AppFolder app;
    InputStateSink sink;
};

} // namespace

TEST_F(InputWorkerTest, AStopThatTimesOutKeepsStartsRefusedUntilTheOldWorkerHasEnded)
{
    CInput input;
    HeldWorker worker(input);
    ASSERT_EQ(worker.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return worker.launches.load() == 1; }));
    EXPECT_EQ(worker.Start(), 0); // running and not asked to stop: nothing to do
    EXPECT_EQ(Errors(input).find(kStillStopping), std::string::npos);

    EXPECT_EQ(worker.Stop(), 0); // gives up after the stop wait
    EXPECT_EQ(worker.IsRunning(), 1);
    EXPECT_EQ(worker.Start(), -1);
    EXPECT_EQ(worker.Start(), -1);
    const std::string errors = Errors(input);
    EXPECT_NE(errors.find(kStillStopping), std::string::npos) << errors;
    EXPECT_EQ(worker.launches.load(), 1);

    worker.release.Set();
    ASSERT_TRUE(WaitUntil([&] { return worker.IsRunning() == 0; }));
    worker.release.Reset();
    ASSERT_EQ(worker.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return worker.launches.load() == 2; }));
    EXPECT_EQ(worker.IsRunning(), 1);
}

namespace {

struct TypeCase {
    const char* protocol;
    int startCode; // what each new worker (or its start) posts once
};

// The 35 lines of an input of the protocol, with every device unused and a
// free loopback port to listen on.
std::string InputFile(const std::string& protocol)
{
    std::vector<std::string> lines = {
        "In " + protocol, "", protocol, std::to_string(FreeLoopbackPort()), "", "1", "0.0.0.0", "0", "", "1",
        "49154", "49153", "0.0.0.0", "0", "0", "0", "G", "0", "0", "1", "", "9600", "0.0.0.0", "0.0.0.0", "6668",
        "6669", "0", "0", "", "0", "0", "0", "0", "0", "0"};
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace

TEST_F(InputWorkerTest, EveryTypeStartsANewWorkerRightAfterAStopRequest)
{
    CUECPInput::Register();
    CDXAInput::Register();
    CDXAEwsInput::Register();
    CQB17Input::Register();
    CGPIOInput::Register();
    CXmlFolderInput::Register();
    const TypeCase cases[] = {
        {"UECP", kInputPostListening},  {"DXA", kInputPostListening},
        {"DXA_EWS", kInputPostListening}, {"QB17", 0},
        {"GP I/O", 0},                  {"XML over MMQ", kInputPostConnected},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.protocol);
        app.Write("config/in/w.txt", InputFile(c.protocol));
        CInput input;
        ASSERT_EQ(input.Load("w"), 0);
        input.SetIndex(0);
        g_inputs[0] = &input;
        ASSERT_EQ(input.Start(), 0);
        ASSERT_TRUE(sink.WaitCount(c.startCode, &input, 1));
        for (int round = 2; round <= 4; ++round) {
            input.RequestStop();
            // A start right after a stop request (Stop all, then Start all)
            // waits for the old worker rather than failing, and a start
            // that reports 0 has a new worker, never one on its way out.
            ASSERT_EQ(input.Start(), 0);
            ASSERT_TRUE(sink.WaitCount(c.startCode, &input, round))
                << "no new worker after a start that reported one, round " << round;
            EXPECT_EQ(input.IsRunning(), 1);
        }
        input.Stop();
        EXPECT_EQ(input.IsRunning(), 0);
        const std::string errors = Errors(input);
        EXPECT_EQ(errors.find(kStillStopping), std::string::npos) << errors;
        g_inputs[0] = nullptr;
    }
}
