// The routing pieces of a UECP input that need no thread and no socket:
// address matching, PSNs, the DXA conversion with its bounds, PTY 31 block
// commands, the acknowledgement rule, the address table, main/backup
// switch-over and the LI state.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/util/app_path.h"
#include "engine/input.h"
#include "engine/input_helper.h"
#include "engine/li_state.h"
#include "engine/settings.h"
#include "engine/routing.h"
#include "engine/uecp_input.h"
#include "engine/view_notifier.h"
#include "platform/clock.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// CRC-16 (poly 0x1021, start 0xFFFF, inverted) written out here, so frames
// of these tests do not come from the codec under test.
uint16_t Crc(const Bytes& b, std::size_t from, std::size_t to)
{
    uint16_t crc = 0xFFFF;
    for (std::size_t i = from; i < to; ++i) {
        crc ^= static_cast<uint16_t>(b[i] << 8);
        for (int k = 0; k < 8; ++k)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

// Unstuffed frame: FE, address, SQC, MFL, message, CRC, FF.
Bytes Frame(int address, int sqc, const Bytes& message)
{
    Bytes f{0xFE, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), static_cast<uint8_t>(sqc),
            static_cast<uint8_t>(message.size())};
    f.insert(f.end(), message.begin(), message.end());
    const uint16_t crc = Crc(f, 1, f.size());
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc));
    f.push_back(0xFF);
    return f;
}

int Len(const Bytes& b) { return static_cast<int>(b.size()); }

class RoutingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        input = std::make_unique<CInput>();
        part = std::make_unique<CUECPInput>(*input);
        g_addrZeroToAll = 0;
        ResetLiState();
    }
    void TearDown() override
    {
        g_addrZeroToAll = 0;
        g_liTracing = 0;
        for (int i = 0; i < kLiRows; ++i) {
            g_liPsn[static_cast<std::size_t>(i)] = 0;
            g_liRegional[static_cast<std::size_t>(i)] = 0;
            g_liNational[static_cast<std::size_t>(i)] = 0;
        }
        ResetLiState();
        for (auto& slot : g_inputs)
            slot = nullptr;
    }

    AppFolder app;
    std::unique_ptr<CInput> input;
    std::unique_ptr<CUECPInput> part;
};

TEST_F(RoutingTest, AddressWildcardsAndTheZeroSwitch)
{
    struct Case {
        int output, frame, zeroToAll;
        bool match;
    } cases[] = {
        {0x0041, 0x0041, 0, true},  {0x0041, 0x0040, 0, true},  // site 1, any encoder
        {0x0041, 0x0001, 0, true},                              // any site, encoder 1
        {0x0041, 0x0042, 0, false}, {0x0041, 0x0081, 0, false},
        {0x0041, 0x0000, 0, false}, {0x0041, 0x0000, 1, true},
        {0x0000, 0x0000, 0, true},  // an output of address 0 takes 0 anyway
        {0xFFFF, 0xFFC0, 0, true},  {0xFFFF, 0x003F, 0, true},  {0xFFBF, 0xFFFF, 0, false},
    };
    for (const Case& c : cases) {
        g_addrZeroToAll = c.zeroToAll;
        EXPECT_EQ(CRouter::MatchAddress(c.output, c.frame), c.match)
            << std::hex << c.output << " " << c.frame << " " << c.zeroToAll;
    }
}

TEST_F(RoutingTest, PsnByMecAndForRequests)
{
    struct Case {
        Bytes message;
        int psn;
    } cases[] = {
        {{0x0A, 0x00, 0x03, 0x05, 0x00, 'a'}, 3},
        {{0x02, 0x00, 0x03, 'P', 'S', '1', '2', '3', '4', '5', '6'}, 3},
        {{0x2E, 0x00, 0x15, 0x12, 0x34}, 0x15},
        {{0x17, 0x03, 0x02, 0x00, 0x07}, 7},    // request for PS of PSN 7
        {{0x17, 0x03, 0x0D, 0x00, 0x07}, -1},   // request for a MEC without PSN
        {{0x0D, 0x00, 0x03}, -1},
        {{0x17, 0x03, 0x02}, -1},               // request cut before its PSN
        {{0x07}, -1},                           // PSN position is the CRC: not read
    };
    for (const Case& c : cases) {
        const Bytes f = Frame(0, 1, c.message);
        EXPECT_EQ(CUECPInput::GetPsn(f.data(), Len(f)), c.psn) << int(c.message[0]);
    }
}

TEST_F(RoutingTest, DxaConversionTable)
{
    struct Case {
        const char* name;
        Bytes message;
        Bytes dxaBody; // between the 4-byte head and 00 00 FF; empty: fails
    } cases[] = {
        {"PI", {0x01, 0x00, 0x03, 0x63, 0x02}, {0x80, 0x05, 0x01, 0x00, 0x03, 0x63, 0x02}},
        {"PS", {0x02, 0x01, 0x02, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'},
         {0x80, 0x0B, 0x02, 0x01, 0x02, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}},
        {"TA/TP", {0x03, 0x00, 0x0A, 0x03}, {0x80, 0x08, 0x03, 0x00, 0x0A, 1, 0x04, 0x00, 0x0A, 1}},
        {"TP only", {0x03, 0x00, 0x0A, 0x02}, {0x80, 0x08, 0x03, 0x00, 0x0A, 1, 0x04, 0x00, 0x0A, 0}},
        {"DI", {0x04, 0x00, 0x01, 0x09}, {0x80, 0x04, 0x08, 0x00, 0x01, 0x09}},
        {"MS", {0x05, 0x00, 0x01, 0x01}, {0x80, 0x04, 0x07, 0x00, 0x01, 0x01}},
        // PIN day 17, hour 13, minute 45: 10001 01101 101101
        {"PIN", {0x06, 0x00, 0x01, 0x8B, 0x6D}, {0x80, 0x06, 0x05, 0x00, 0x01, 0x17, 0x13, 0x45}},
        {"PTY", {0x07, 0x00, 0x0A, 0x01}, {0x80, 0x04, 0x06, 0x00, 0x0A, 0x01}},
        {"RT", {0x0A, 0x00, 0x02, 0x04, 0x00, 'a', 'b', 'c'}, {0x80, 0x07, 0x09, 0x00, 0x02, 0x03, 'a', 'b', 'c'}},
        {"24", {0x24, 0x03, 1, 2, 3, 4, 5}, {0x45, 0x00, 0x01, 0x14, 1, 2, 3, 4, 5}},
        {"25", {0x25, 0x00, 1, 2, 3, 4, 5}, {0x44, 0x00, 0x01, 1, 2, 3, 4, 5}},
        {"25 with byte 6 set", {0x25, 0x01, 1, 2, 3, 4, 5}, {}},
        {"26", {0x26, 0x04, 0x00, 0x07, 0xA1, 0xA2}, {0x43, 0x07, 0xA1, 0xA2}},
        {"26 with byte 7 set", {0x26, 0x04, 0x01, 0x07, 0xA1, 0xA2}, {}},
        {"30", {0x30, 0x03, 0x09, 0xB1, 0xB2}, {0x51, 0x08, 0x02, 0, 0, 0, 0, 0x09, 0xB1, 0xB2}},
        {"not in the table (0D)", {0x0D, 0x00, 0x00}, {}},
        // Bounds: every byte a row needs must lie inside the message.
        {"PS cut short", {0x02, 0x00, 0x01, 'A', 'B'}, {}},
        {"RT longer than the frame", {0x0A, 0x00, 0x02, 0x40, 0x00, 'a'}, {}},
        {"RT with n 0 (count -1)", {0x0A, 0x00, 0x02, 0x00, 0x00}, {}},
        {"26 with byte 6 below 2", {0x26, 0x01, 0x00, 0x07}, {}},
        {"26 longer than the frame", {0x26, 0x10, 0x00, 0x07, 0xA1}, {}},
        {"30 with byte 6 0", {0x30, 0x00, 0x09}, {}},
        {"30 longer than the frame", {0x30, 0x20, 0x09, 0xB1}, {}},
        {"24 cut short", {0x24, 0x03, 1, 2}, {}},
    };
    for (const Case& c : cases) {
        const Bytes f = Frame(0x0041, 5, c.message);
        const int n = part->ConvertToDxa(f.data(), Len(f), 0x1234);
        if (c.dxaBody.empty()) {
            EXPECT_EQ(n, 0) << c.name;
            continue;
        }
        Bytes expected{0xFF, 0x12, 0x34, 0x00};
        expected.insert(expected.end(), c.dxaBody.begin(), c.dxaBody.end());
        expected.insert(expected.end(), {0x00, 0x00, 0xFF});
        ASSERT_EQ(n, Len(expected)) << c.name;
        EXPECT_EQ(Bytes(part->GetDxaFrame(), part->GetDxaFrame() + n), expected) << c.name;
    }
}

TEST_F(RoutingTest, WrongStuffingAnswersTheRawHeader)
{
    const Bytes noStop{0xFE, 0x01, 0x42, 0x37, 0x02, 0x0A};
    EXPECT_EQ(part->HandleFrame(noStop.data(), Len(noStop)), kUecpWrongStuffing);
    EXPECT_EQ(part->AckAddress(), 0x0142);
    EXPECT_EQ(part->AckSequence(), 0x37);
    const Bytes stub{0x00, 0x01};
    EXPECT_EQ(part->HandleFrame(stub.data(), Len(stub)), kUecpWrongStuffing);
    EXPECT_EQ(part->AckAddress(), 0);
    EXPECT_EQ(part->AckSequence(), 0);
}

// A frame whose CRC is right but whose counts disagree with its length is
// refused before routing, with its own code; frames whose counts agree go on
// to routing (here: no output, so "no target"). A field may hold a further
// message after one with a MEL.
TEST_F(RoutingTest, FramesWhoseCountsDisagreeWithTheirLengthAreRefused)
{
    auto withMfl = [](Bytes f, int mfl) {
        f[4] = static_cast<uint8_t>(mfl);
        const uint16_t crc = Crc(f, 1, f.size() - 3);
        f[f.size() - 3] = static_cast<uint8_t>(crc >> 8);
        f[f.size() - 2] = static_cast<uint8_t>(crc);
        return f;
    };
    const Bytes ps = Frame(0x0001, 9, {0x02, 0x00, 0x00, 'Z'});
    struct Case {
        const char* name;
        Bytes frame;
        int code;
    } cases[] = {
        {"as a studio sent it: MFL 200 for 4 bytes",
         {0xFE, 0x00, 0x01, 0x09, 0xC8, 0x02, 0x00, 0x00, 0x5A, 0x19, 0x00, 0xFF}, kUecpWrongMfl},
        {"PS, MFL right", ps, kUecpNoTarget},
        {"PS, MFL one short", withMfl(ps, 3), kUecpWrongMfl},
        {"PS, MFL one over", withMfl(ps, 5), kUecpWrongMfl},
        {"MFL 0, no message", Frame(0x0001, 1, {}), kUecpNoTarget},
        {"MFL 0 over a message", withMfl(ps, 0), kUecpWrongMfl},
        {"RT, MEL right", Frame(0x0001, 2, {0x0A, 0x00, 0x00, 0x03, 0x00, 'a', 'b'}), kUecpNoTarget},
        {"RT, MEL past the field", Frame(0x0001, 2, {0x0A, 0x00, 0x00, 0x04, 0x00, 'a', 'b'}), kUecpWrongMel},
        {"RT without its MEL byte", Frame(0x0001, 2, {0x0A, 0x00, 0x00}), kUecpWrongMel},
        {"RT, then a PS in the same field",
         Frame(0x0001, 2, {0x0A, 0x00, 0x00, 0x02, 0x00, 'a', 0x02, 0x00, 0x00, 'Z'}), kUecpNoTarget},
        {"request, MEL past the field", Frame(0x0001, 3, {0x17, 0x03, 0x01, 0x00}), kUecpWrongMel},
        {"MSC, MEL right", Frame(0x0001, 3, {0x2D, 0x03, 'R', 'S', 0x01}), kUecpNoTarget},
        {"group sequence, MEL past the field", Frame(0x0001, 3, {0x16, 0x00, 0x05, 0x04}), kUecpWrongMel},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(part->HandleFrame(c.frame.data(), Len(c.frame)), c.code) << c.name;
        EXPECT_EQ(part->AckSequence(), c.frame[3]) << c.name;
    }
    EXPECT_EQ(CUECPInput::AckDue(kUecpWrongMfl, 0, 0), 1);
    EXPECT_EQ(CUECPInput::AckText(kUecpWrongMfl, 9), "18,08,09");
}

TEST_F(RoutingTest, Mec26TakesAtMost200Bytes)
{
    for (int b6 : {202, 203}) {
        Bytes message{0x26, static_cast<uint8_t>(b6), 0x00, 0x07};
        message.resize(4 + static_cast<std::size_t>(b6 - 2), 0x55);
        const Bytes f = Frame(0x0041, 1, message);
        const int n = part->ConvertToDxa(f.data(), Len(f), 0x0001);
        if (b6 == 202)
            EXPECT_EQ(n, 4 + 2 + 200 + 3);
        else
            EXPECT_EQ(n, 0);
    }
}

TEST_F(RoutingTest, AcknowledgementRule)
{
    // code, routing mode, local command -> acknowledgement
    EXPECT_EQ(CUECPInput::AckDue(0, 0, 0), 0); // the encoder answers instead
    EXPECT_EQ(CUECPInput::AckDue(0, 1, 0), 1);
    EXPECT_EQ(CUECPInput::AckDue(0, 2, 0), 1);
    EXPECT_EQ(CUECPInput::AckDue(0, 0, 1), 1);
    EXPECT_EQ(CUECPInput::AckDue(1, 0, 0), 1);
    EXPECT_EQ(CUECPInput::AckDue(12, 0, 0), 1);
    EXPECT_EQ(CUECPInput::AckText(9, 0xAB), "18,09,ab");
    EXPECT_EQ(CUECPInput::AckText(0x0C, 3), "18,0c,03");
}

TEST_F(RoutingTest, PortIdsOfABlockCommandStopAtTheMessageEnd)
{
    // byte 6 = 8: (8 - 4) / 2 = 2 IDs: 3 and 7.
    Bytes f = Frame(0, 1, {0x2D, 0x08, 'K', 'j', 0x02, 0x00, 0x00, 0x03, 0x00, 0x07});
    EXPECT_EQ(CUECPInput::ReadPortIds(f.data(), Len(f)), (std::vector<int>{3, 7}));
    // byte 6 claims 200 IDs; only the one in the frame is read.
    f = Frame(0, 1, {0x2D, 0xFF, 'K', 'j', 0x02, 0x00, 0x01, 0x05});
    EXPECT_EQ(CUECPInput::ReadPortIds(f.data(), Len(f)), (std::vector<int>{0x0105}));
    // odd count rounds up, but the half ID would be the CRC: not taken.
    f = Frame(0, 1, {0x2D, 0x05, 'K', 'j', 0x02, 0x00, 0x00});
    EXPECT_TRUE(CUECPInput::ReadPortIds(f.data(), Len(f)).empty());
}

TEST_F(RoutingTest, AddressTableRowsAndLookup)
{
    app.Write("config/dxa_uecp.txt",
              "\"0\",\"Studio A\",\"1234\",\"Addr.\",\"0041\",\"001\",\"01\",\"\"\n"
              "\"0\",\"x\",\"0100\",\"Group\",\"0042\",\"001\",\"02\",\"A;B\"\r\n"
              "\"0\",\"short line\"\n"
              "\"0\",\"no groups field\",\"0007\",\"Addr.\",\"0043\"");
    ASSERT_EQ(input->LoadAddressTable(), 1);
    ASSERT_EQ(input->AddressTable().size(), 3u);
    const address_data& g = input->AddressTable()[1];
    EXPECT_EQ(g.uecpAddress, 0x0042u);
    EXPECT_EQ(g.dxaAddress, 0x0100u);
    EXPECT_EQ(g.useAddress, 0u);
    EXPECT_EQ(g.groups, "A;B");

    int dxa = 0;
    std::string groups;
    EXPECT_EQ(part->LookupDxaAddress(0x0041, dxa, groups), 0);
    EXPECT_EQ(dxa, 0x1234);
    EXPECT_EQ(part->LookupDxaAddress(0x0042, dxa, groups), 1);
    EXPECT_EQ(groups, "A;B");
    EXPECT_EQ(part->LookupDxaAddress(0x0043, dxa, groups), 0);
    EXPECT_EQ(dxa, 0x0007);
    EXPECT_EQ(part->LookupDxaAddress(0x0044, dxa, groups), -1);

    std::filesystem::remove(app / "config/dxa_uecp.txt");
    EXPECT_EQ(input->LoadAddressTable(), 0);
    EXPECT_TRUE(input->AddressTable().empty());
}

TEST_F(RoutingTest, LiTrackingSwitchesTheModeOnceAndBack)
{
    TempDir logs;
    const int psns[kLiRows] = {10, 30, 40, 50, 60};
    for (int i = 0; i < kLiRows; ++i) {
        g_liPsn[static_cast<std::size_t>(i)] = psns[i];
        g_liRegional[static_cast<std::size_t>(i)] = 0x1000 + i;
        g_liNational[static_cast<std::size_t>(i)] = 0x2000 + i;
    }
    for (int i = 0; i < kLiRows - 1; ++i)
        EXPECT_EQ(ApplyLiFrame(psns[i], 0x1000 + i).modeChanged, 0);
    EXPECT_EQ(g_liState.mode.load(), kLiNational);
    EXPECT_EQ(ApplyLiFrame(60, 0x1004).modeChanged, kLiRegional);
    EXPECT_EQ(ApplyLiFrame(60, 0x1004).modeChanged, 0); // already regional
    EXPECT_EQ(CUECPInput::GetLiState(30), kLiRegional);
    EXPECT_EQ(CUECPInput::GetLiState(99), kLiNational); // no entry names it
    EXPECT_EQ(ApplyLiFrame(30, 0x2001).modeChanged, kLiNational);
    EXPECT_EQ(CUECPInput::GetLiState(30), kLiNational);
    EXPECT_EQ(ApplyLiFrame(30, 0x7777).modeChanged, 0); // value of neither kind
}

// ---- main/backup ----

struct Posted {
    unsigned message;
    intptr_t code;
    void* object;
};

class RecordingSink : public platform::INotifySink {
public:
    int Post(unsigned message, intptr_t first, void* second) override
    {
        std::lock_guard lock(mutex);
        posts.push_back({message, first, second});
        return 1;
    }
    int Count(intptr_t code, void* object)
    {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const Posted& p : posts)
            n += p.message == kWmInputState && p.code == code && p.object == object;
        return n;
    }
    std::mutex mutex;
    std::vector<Posted> posts;
};

// A part that only says whether it runs.
class StubPart : public CInputPart {
public:
    explicit StubPart(int running) : m_running(running) {}
    void SetIndex(int) override {}
    int Start() override { return m_running = 1, 0; }
    int Stop() override { return m_running = 0, 0; }
    int RequestStop() override { return 0; }
    int IsRunning() override { return m_running; }
    std::atomic<int> m_running;
};

class PairTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_notifier->SetSink(&sink);
        CAppPath::Instance().MakePath("log/event/");
        CInput::SetPartFactory(kInputUecp, [](CInput&) -> std::unique_ptr<CInputPart> {
            return std::make_unique<StubPart>(0);
        });
        a = Make("a", "b", 1, 100);
        b = Make("b", "a", 0, 101);
        ASSERT_EQ(a->Start(), 0);
        ASSERT_EQ(b->Start(), 0);
    }
    void TearDown() override
    {
        g_notifier->SetSink(nullptr);
        CUECPInput::Register();
        for (auto& slot : g_inputs)
            slot = nullptr;
    }
    CInput* Make(const std::string& stem, const std::string& partner, int main, int port)
    {
        app.Write("config/in/" + stem + ".txt",
                  "L" + stem + "\n\nUECP\n" + std::to_string(port) +
                      "\n\n0\n0.0.0.0\n0\n\n1\n1\n1\n0.0.0.0\n0\n0\n0\n\n0\n0\n1\nCOM1\n9600\n0.0.0.0\n0.0.0.0\n1\n1\n0\n0\n" +
                      partner + "\n10\n" + std::to_string(main) + "\n5\n0\n0\n0\n");
        inputs.push_back(std::make_unique<CInput>());
        CInput* input = inputs.back().get();
        EXPECT_EQ(input->Load(stem), 0);
        input->SetIndex(static_cast<int>(inputs.size() - 1));
        g_inputs[inputs.size() - 1] = input;
        return input;
    }
    AppFolder app;
    RecordingSink sink;
    FakeClock clock{2024, 5, 3, 14, 0, 0};
    std::vector<std::unique_ptr<CInput>> inputs;
    CInput* a = nullptr;
    CInput* b = nullptr;
};

std::string EventLog(const AppFolder& app)
{
    std::error_code ec;
    if (!std::filesystem::exists(app / "log/event/current_event.log", ec))
        return {};
    return app.Read("log/event/current_event.log");
}

TEST_F(PairTest, BothReceivingOnlyTheMainForwards)
{
    a->m_lastDataTime = platform::MonotonicSeconds();
    b->m_lastDataTime = platform::MonotonicSeconds();
    EXPECT_EQ(a->CheckSwitchOver(), 1);
    EXPECT_EQ(b->CheckSwitchOver(), 0);
    clock.Advance(60); // both silent alike: no hand-over
    EXPECT_EQ(a->CheckSwitchOver(), 1);
    EXPECT_EQ(b->CheckSwitchOver(), 0);
    EXPECT_EQ(EventLog(app).find("PORT_SWITCH"), std::string::npos);
}

TEST_F(PairTest, SilentMainHandsOverOnceThePartnerIsNewerThanTheSwitchOverTime)
{
    const int64_t t0 = platform::MonotonicSeconds();
    a->m_lastDataTime = t0;
    clock.Advance(11);
    b->m_lastDataTime = t0 + 10; // only 10 s newer: not yet
    EXPECT_EQ(a->CheckSwitchOver(), 1);
    b->m_lastDataTime = t0 + 11;
    EXPECT_EQ(a->CheckSwitchOver(), 0);
    EXPECT_EQ(a->IsActive(), 0);
    EXPECT_EQ(b->IsActive(), 1);
    EXPECT_EQ(a->m_lastDataTime.load(), t0 + 11);
    EXPECT_EQ(b->CheckSwitchOver(), 1);
    EXPECT_NE(EventLog(app).find("PORT_SWITCH\tSwitched input from 100 ( La ) to 101 ( Lb ).\n"),
              std::string::npos);
    EXPECT_EQ(sink.Count(2, a), 1);
    EXPECT_EQ(sink.Count(2, b), 1);
}

TEST_F(PairTest, PartnerNotRunningKeepsTheActiveOne)
{
    ASSERT_EQ(b->Stop(), 0); // b is not active: no hand-over
    EXPECT_EQ(a->IsActive(), 1);
    a->m_lastDataTime = platform::MonotonicSeconds();
    clock.Advance(100);
    b->m_lastDataTime = platform::MonotonicSeconds();
    EXPECT_EQ(a->CheckSwitchOver(), 1);
}

TEST_F(PairTest, StoppingTheActiveInputHandsOverAtOnce)
{
    ASSERT_EQ(b->Stop(), 0);
    ASSERT_EQ(a->Stop(), 0);
    EXPECT_EQ(a->IsActive(), 0);
    EXPECT_EQ(b->IsActive(), 1); // even though b does not run
    EXPECT_NE(EventLog(app).find("PORT_SWITCH"), std::string::npos);
}

TEST_F(PairTest, BackupTakesOverOnItsFirstPollWhileTheMainIsStopped)
{
    a->SetActive(1);
    ASSERT_EQ(b->Stop(), 0);
    // a stops without handing over (say it was not active at that moment).
    a->SetActive(0);
    ASSERT_EQ(a->Stop(), 0);
    a->SetActive(1);
    ASSERT_EQ(b->Start(), 0);
    EXPECT_EQ(b->CheckSwitchOver(), 1);
    EXPECT_EQ(b->IsActive(), 1);
    EXPECT_EQ(a->IsActive(), 0);
    EXPECT_EQ(EventLog(app).find("PORT_SWITCH"), std::string::npos);
    EXPECT_EQ(sink.Count(2, a), 1);
}

// The window's thread edits the pair (its lines, a reload of a member's
// file, a stop and start that hands the role over) while both members'
// workers poll with ever newer frames and a switch-over time of 0, so that
// the role moves back and forth between them all the time. After each round
// exactly one member is active, and of two fresh members exactly one
// forwards.
TEST_F(PairTest, EditsAgainstSwitchOversLeaveExactlyOneActiveMember)
{
    const int64_t t0 = platform::MonotonicSeconds();
    clock.Advance(1000000);
    std::atomic<int64_t> frames{0};
    std::atomic<int> switches{0};
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> stop{false};
        const auto worker = [&](CInput* self) {
            while (!stop.load()) {
                self->m_lastDataTime = t0 + ++frames;
                const int was = self->IsActive();
                self->m_mayForward = self->CheckSwitchOver();
                switches += was != self->IsActive();
            }
        };
        std::thread workerA(worker, a), workerB(worker, b);
        const int main = round % 2;
        for (int edit = 0; edit < 4; ++edit) {
            switch ((round + edit) % 4) {
            case 0: a->SetMirror("b", 0, main); break;
            case 1: b->SetMirror("a", 0, 1 - main); break;
            case 2: ASSERT_EQ(a->Reload(), 0); break;
            case 3:
                ASSERT_EQ(b->Stop(), 0);
                std::this_thread::yield();
                ASSERT_EQ(b->Start(), 0);
                break;
            }
            std::this_thread::yield();
        }
        stop = true;
        workerA.join();
        workerB.join();
        ASSERT_EQ(a->IsActive() + b->IsActive(), 1);
        a->m_lastDataTime = platform::MonotonicSeconds();
        b->m_lastDataTime = platform::MonotonicSeconds();
        ASSERT_EQ(a->CheckSwitchOver() + b->CheckSwitchOver(), 1);
    }
    EXPECT_GT(switches.load(), 0);
}

// Workers that poll their pair with ever newer frames, and can be held so
// that the test looks at the flags between the window thread's edits.
class PairWorkers {
public:
    PairWorkers(std::vector<CInput*> members, int64_t t0)
    {
        for (CInput* self : members)
            m_threads.emplace_back([this, self, t0] {
                while (!m_stop.load()) {
                    if (m_hold.load()) {
                        ++m_held;
                        while (m_hold.load() && !m_stop.load())
                            std::this_thread::yield();
                        --m_held;
                        continue;
                    }
                    self->m_lastDataTime = t0 + ++m_frames;
                    const int was = self->IsActive();
                    self->m_mayForward = self->CheckSwitchOver();
                    m_switches += was != self->IsActive();
                }
            });
    }
    ~PairWorkers()
    {
        m_stop = true;
        for (std::thread& t : m_threads)
            t.join();
    }
    // Every worker waits outside its check until Release.
    void Hold()
    {
        m_hold = true;
        while (m_held.load() != static_cast<int>(m_threads.size()))
            std::this_thread::yield();
    }
    void Release()
    {
        m_hold = false;
        while (m_held.load() != 0)
            std::this_thread::yield();
    }
    int Switches() const { return m_switches.load(); }

private:
    std::atomic<bool> m_stop{false}, m_hold{false};
    std::atomic<int> m_held{0}, m_switches{0};
    std::atomic<int64_t> m_frames{0};
    std::vector<std::thread> m_threads;
};

// The window's thread gives a another partner, b and c in turn, as the
// dialog does (the one left goes alone, a names the new one, which names a
// back), while the workers of all three switch the role to and fro. A move
// a worker decided against the former partner must not be made against the
// pair as it stands after the edit: after every edit the new pair has
// exactly one active member.
TEST_F(PairTest, PartnerEditsAgainstSwitchOversLeaveTheNewPairOneActiveMember)
{
    CInput* c = Make("c", "", 0, 102);
    ASSERT_EQ(c->Start(), 0);
    const int64_t t0 = platform::MonotonicSeconds();
    clock.Advance(1000000);
    a->SetMirror("b", 0, 1);
    b->SetMirror("a", 0, 0);
    int broken = 0;
    int rounds = 0;
    {
        PairWorkers workers({a, b, c}, t0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        for (; rounds < 20000 && std::chrono::steady_clock::now() < until; ++rounds) {
            CInput* next = rounds % 2 == 0 ? c : b;
            CInput* left = next == c ? b : c;
            const int main = (rounds / 2) % 2;
            left->SetMirror("", 0, 0);
            a->SetMirror(next->GetFileName(), 0, main);
            next->SetMirror("a", 0, 1 - main);
            std::this_thread::yield();
            workers.Hold();
            broken += a->IsActive() + next->IsActive() != 1;
            workers.Release();
        }
        EXPECT_GT(workers.Switches(), 0);
    }
    EXPECT_EQ(broken, 0) << "of " << rounds << " rounds";
}

// A part that says when a call reaches it after its end has begun: its
// destructor marks it dead and keeps its memory a while, and IsRunning looks
// at the mark before and after a short pause.
class MortalPart : public CInputPart {
public:
    static inline std::atomic<int> s_callsIntoDead{0};
    ~MortalPart() override
    {
        m_dead = true;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    void SetIndex(int) override {}
    int Start() override { return m_running = 1, 0; }
    int Stop() override { return m_running = 0, 0; }
    int RequestStop() override { return 0; }
    int IsRunning() override
    {
        const bool dead = m_dead.load();
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        if (dead || m_dead.load())
            ++s_callsIntoDead;
        return m_running;
    }
    std::atomic<int> m_running{0};
    std::atomic<bool> m_dead{false};
};

// The window's thread stops a, reloads it as DXA or UECP in turn and starts
// it again, while b's worker asks whether its partner runs: no call may
// reach a part that is being freed.
TEST_F(PairTest, APartnerAskingWhetherTheOtherRunsNeverReachesAFreedPart)
{
    const auto mortal = [](CInput&) -> std::unique_ptr<CInputPart> { return std::make_unique<MortalPart>(); };
    CInput::SetPartFactory(kInputUecp, mortal);
    CInput::SetPartFactory(kInputDxa, mortal);
    MortalPart::s_callsIntoDead = 0;
    const std::string uecpFile = app.Read("config/in/a.txt");
    std::string dxaFile = uecpFile;
    dxaFile.replace(dxaFile.find("\nUECP\n"), 6, "\nDXA\n");
    std::atomic<bool> stop{false};
    std::thread partnerWorker([&] {
        while (!stop.load()) {
            a->IsRunning();
            b->m_mayForward = b->CheckSwitchOver();
        }
    });
    for (int round = 0; round < 600; ++round) {
        ASSERT_EQ(a->Stop(), 0);
        app.Write("config/in/a.txt", round % 2 == 0 ? dxaFile : uecpFile);
        ASSERT_EQ(a->Reload(), 0);
        ASSERT_EQ(a->Start(), 0);
    }
    stop = true;
    partnerWorker.join();
    CInput::SetPartFactory(kInputDxa, nullptr);
    EXPECT_EQ(MortalPart::s_callsIntoDead.load(), 0);
}

TEST_F(PairTest, UnknownPartnerForwardsEverything)
{
    inputs[0]->Config().partner = "nobody";
    inputs[0]->SetActive(0);
    EXPECT_EQ(inputs[0]->CheckSwitchOver(), 1);
    EXPECT_EQ(inputs[0]->m_partnerIndex.load(), -1);
    EXPECT_EQ(CInputHelper::FindInputIndex("b"), 1);
    EXPECT_EQ(CInputHelper::FindInputIndex("B"), -1);
}

TEST_F(PairTest, BlockCommandNamesRunningInputsByPortId)
{
    CInput* c = Make("c", "", 0, 102); // Port ID 5 too, not running
    const int ids[] = {5};
    EXPECT_EQ(CInput::SetPty31Block(ids, 1), 0);
    EXPECT_EQ(a->m_blocked.load(), 1);
    EXPECT_EQ(b->m_blocked.load(), 1);
    EXPECT_EQ(c->m_blocked.load(), 0);
    EXPECT_EQ(sink.Count(32, a), 1);
    const int other[] = {4, 6};
    CInput::SetPty31Block(other, 0);
    EXPECT_EQ(a->m_blocked.load(), 1);
    CInput::SetPty31Block(ids, 0);
    EXPECT_EQ(a->m_blocked.load(), 0);
    EXPECT_EQ(sink.Count(1, a), 1);
}

} // namespace
