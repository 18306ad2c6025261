// The QB17 device client and pool against simulated QB17 devices (sim_qb17)
// on loopback: status reports read, relays switched, connections shared by
// use count, lost and made again, and hostile bytes from a device.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "feeds/qb17_client.h"
#include "feeds/qb17_pool.h"
#include "feeds/qb17_relay_pool.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tools/peer/wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Report(const std::array<uint8_t, 32>& states, uint8_t flag = 0)
{
    const uint8_t head[] = {0x2D, 0x25, 0x51, 0x42, 0x01, 0x01, flag};
    Bytes message(sizeof head + states.size());
    std::copy(std::begin(head), std::end(head), message.begin());
    std::copy(states.begin(), states.end(), message.begin() + sizeof head);
    return peer::BuildUecp(0, 1, message);
}

int Handle(CQB17Client& client, const Bytes& frame)
{
    return client.HandleFrame(frame.data(), static_cast<int>(frame.size()));
}

// Devices of one sim_qb17 process; a control line is applied once its
// "control" record is back.
class Devices {
public:
    explicit Devices(std::vector<std::string> args) : m_process("sim_qb17", std::move(args))
    {
        m_ready = m_process.WaitReady();
    }
    bool Ready() const { return m_ready; }
    PeerProcess& Process() { return m_process; }
    std::string Ip(int k) const { return m_process.At(k).host; }
    int Port(int k) const { return m_process.Port(k); }
    void Control(const std::string& line)
    {
        m_process.WriteStdin(line + "\n");
        ++m_controls;
        ASSERT_TRUE(m_process.WaitForCount("control", m_controls));
        EXPECT_EQ(m_process.Records("control").back().verdict, "ok") << line;
    }

private:
    PeerProcess m_process;
    bool m_ready = false;
    std::size_t m_controls = 0;
};

} // namespace

TEST(QB17Client, HandleFrameTakesAcknowledgementsAndWholeStatusReports)
{
    CQB17Client client;
    std::array<uint8_t, 32> states{};
    states[0] = 1;
    states[31] = 7;
    states[5] = 0xFE; // stuffed on the line
    EXPECT_EQ(Handle(client, Report(states)), 0);
    EXPECT_EQ(client.GetStatusCount(), 1);
    EXPECT_EQ(client.GetStatusValue(0), 1);
    EXPECT_EQ(client.GetStatusValue(5), 0xFE);
    EXPECT_EQ(client.GetStatusValue(31), 7);

    struct Case {
        const char* legend;
        Bytes frame;
        int result;
    };
    std::array<uint8_t, 32> other{};
    other.fill(1);
    Bytes shortReport{0x2D, 0x25, 0x51, 0x42, 0x01, 0x01, 0x00, 1, 1, 1};
    const Case cases[] = {
        {"acknowledgement gives its code", peer::BuildAck(0, 1, 5, 9), 5},
        {"report with byte 11 not 0", Report(other, 1), 0},
        {"report shorter than 32 states", peer::BuildUecp(0, 1, shortReport), 0},
        {"other message", peer::BuildUecp(0, 1, {0x02, 0x00, 0x00, 0x41}), 0},
        {"no frame at all", Bytes{0x01, 0x02, 0x03}, 0},
        {"bare start and stop", Bytes{0xFE, 0xFF}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Handle(client, c.frame), c.result) << c.legend;
        EXPECT_EQ(client.GetStatusCount(), 1) << c.legend;
        EXPECT_EQ(client.GetStatusValue(1), 0) << c.legend;
    }
}

TEST(QB17Client, SendWithoutConnectionFailsAndStatusIsUnknown)
{
    CQB17Client client;
    const uint8_t frame[] = {0xFE, 0x00, 0xFF};
    EXPECT_EQ(client.Send(frame, 3), -1);
    EXPECT_EQ(client.SetOutput(1, 1), -1);
    EXPECT_EQ(client.GetInputStatus(0), CQB17Client::kNoReport);
    EXPECT_EQ(client.Disconnect(), 0);
}

TEST(QB17Pool, TwoUsersShareOneConnectionAndTheLastReleaseClosesIt)
{
    AppFolder folder;
    Devices devices({"127.0.0.2"});
    ASSERT_TRUE(devices.Ready());
    const std::string ip = devices.Ip(0);
    const int port = devices.Port(0);
    CQB17Pool pool;
    EXPECT_EQ(pool.ReadDelay(), CQB17Pool::kDefaultReadDelayMs);

    ASSERT_EQ(pool.Connect(ip, port), 0);
    ASSERT_EQ(pool.Connect(ip, port), 0);
    EXPECT_EQ(pool.GetUseCount(ip, port), 2);
    ASSERT_TRUE(devices.Process().WaitForCount("connect", 1));

    // The reader polls; a contact set at the device is read.
    devices.Control("set 0 4 1");
    EXPECT_TRUE(WaitUntil([&] { return pool.GetInputStatus(ip, port, 4) == 1; }));
    EXPECT_EQ(pool.GetInputStatus(ip, port, 3), 0);
    EXPECT_TRUE(devices.Process().WaitForCount("uecp", 2)); // polls keep coming

    EXPECT_EQ(pool.Release(ip, port), 1);
    EXPECT_EQ(pool.IsConnected(ip, port), 1);
    EXPECT_EQ(pool.GetUseCount(ip, port), 1);
    EXPECT_EQ(pool.Release(ip, port), 1);
    EXPECT_EQ(pool.IsConnected(ip, port), 0);
    EXPECT_TRUE(devices.Process().WaitForCount("close", 1));
    EXPECT_EQ(devices.Process().Records("connect").size(), 1u);
    // The slot keeps the device; a device never tried is not in the pool.
    EXPECT_EQ(pool.Find(ip, port), 0);
    EXPECT_EQ(pool.Release("127.0.0.9", port), 0);
    EXPECT_EQ(pool.GetInputStatus("127.0.0.9", port, 0), -1);
    EXPECT_EQ(pool.SetOutput("127.0.0.9", port, 1, 1), 0);
}

TEST(QB17Pool, RelayCommandsReachTheDeviceOnlyWhileConnected)
{
    AppFolder folder;
    Devices devices({"--quiet-polls", "127.0.0.3"});
    ASSERT_TRUE(devices.Ready());
    const std::string ip = devices.Ip(0);
    const int port = devices.Port(0);
    CQB17Pool pool;
    ASSERT_EQ(pool.Connect(ip, port), 0);
    EXPECT_EQ(pool.SetOutput(ip, port, 3, 1), 0);
    EXPECT_EQ(pool.SetOutput(ip, port, 0x12, 0), 0);
    ASSERT_TRUE(devices.Process().WaitForCount("uecp", 2));
    const auto frames = devices.Process().Records("uecp");
    EXPECT_EQ(frames[0].verdict, "ok");
    EXPECT_EQ(frames[0].Extra("relay"), "03:01");
    EXPECT_EQ(frames[1].Extra("relay"), "12:00");
    EXPECT_EQ(frames[0].Extra("addr"), "0000");
    pool.Release(ip, port);
    // A device whose connection is closed takes no command.
    EXPECT_EQ(pool.SetOutput(ip, port, 3, 0), -1);
}

TEST(QB17Pool, ALostConnectionReadsAsLostUntilTheNextConnect)
{
    AppFolder folder;
    Devices devices({"127.0.0.4"});
    ASSERT_TRUE(devices.Ready());
    const std::string ip = devices.Ip(0);
    const int port = devices.Port(0);
    CQB17Pool pool;
    platform::WakeFd news;
    ASSERT_EQ(pool.Connect(ip, port), 0);
    ASSERT_TRUE(pool.AddWatcher(ip, port, &news));
    devices.Control("set 0 0 1");
    ASSERT_TRUE(WaitUntil([&] { return pool.GetInputStatus(ip, port, 0) == 1; }));

    news.Clear();
    devices.Control("close 0");
    EXPECT_TRUE(WaitUntil([&] { return pool.GetInputStatus(ip, port, 0) == -1; }));
    EXPECT_EQ(pool.IsConnected(ip, port), 0);
    EXPECT_EQ(platform::WaitReadable(news.fd(), -1, 10000), platform::Status::Ok); // the watcher heard of it

    // Connected again (one more use count, as every successful Connect gives).
    ASSERT_EQ(pool.Connect(ip, port), 0);
    EXPECT_EQ(pool.GetUseCount(ip, port), 2);
    devices.Control("set 0 0 0");
    EXPECT_TRUE(WaitUntil([&] { return pool.GetInputStatus(ip, port, 0) == 0; }));
    EXPECT_TRUE(devices.Process().WaitForCount("connect", 2));
    pool.RemoveWatcher(ip, port, &news);
    pool.Release(ip, port);
    pool.Release(ip, port);
    EXPECT_EQ(pool.IsConnected(ip, port), 0);
}

TEST(QB17Pool, GarbageLongRunsAndSplitReportsNeverStopTheReader)
{
    AppFolder folder;
    Devices devices({"--quiet-polls", "127.0.0.5"});
    ASSERT_TRUE(devices.Ready());
    const std::string ip = devices.Ip(0);
    const int port = devices.Port(0);
    CQB17Pool pool;
    ASSERT_EQ(pool.Connect(ip, port), 0);
    const CQB17Client* client = pool.Client(pool.Find(ip, port));
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return client->GetStatusCount() > 0; }));

    devices.Control("raw 0 01 02 FF FE 2D FF 00 FE FD 07 FF");   // junk and broken frames
    devices.Control("long 0 3000");                              // far past the 1,024-byte buffer
    devices.Control("raw 0 FE 00 00 01 27 2D 25 51 42 01 01 00"); // a report cut short by the next start
    devices.Control("set 0 9 1");
    EXPECT_TRUE(WaitUntil([&] { return pool.GetInputStatus(ip, port, 9) == 1; }));
    EXPECT_GE(client->GetOverflows(), 1u);
    EXPECT_EQ(pool.IsConnected(ip, port), 1);

    // Reports in pieces of 3 bytes, 2 ms apart, span many receives.
    devices.Control("split 0 3 2");
    devices.Control("set 0 9 0");
    EXPECT_TRUE(WaitUntil([&] { return pool.GetInputStatus(ip, port, 9) == 0; }));
    // A device answering late is read all the same.
    devices.Control("split 0 0");
    devices.Control("delay 0 400");
    devices.Control("set 0 30 1");
    EXPECT_TRUE(WaitUntil([&] { return pool.GetInputStatus(ip, port, 30) == 1; }));
    pool.Release(ip, port);
}

TEST(QB17Pool, FiftySlotsHoldTheirDevicesAndTheFiftyFirstIsRefused)
{
    AppFolder folder;
    CQB17Pool pool;
    // Ports where nothing listens: every connect fails, yet each claims a slot.
    const int closedPort = FreeLoopbackPort();
    for (int i = 0; i < CQB17Pool::kSlotCount; ++i)
        EXPECT_EQ(pool.Connect("127.0.1." + std::to_string(i + 1), closedPort), -1);
    EXPECT_EQ(pool.FindFree(), -1);
    EXPECT_EQ(pool.Find("127.0.1.50", closedPort), 49);
    Devices devices({"127.0.0.6"});
    ASSERT_TRUE(devices.Ready());
    EXPECT_EQ(pool.Connect(devices.Ip(0), devices.Port(0)), -1);
    EXPECT_EQ(devices.Process().Records("connect").size(), 0u);
    // Two texts of one address are two devices.
    EXPECT_EQ(pool.Find("127.0.1.01", closedPort), -1);
}

TEST(QB17Pool, ReadDelayComesFromTheIniFile)
{
    AppFolder folder;
    folder.Write("config/ZELK_IP.ini", "[QB17 Connect]\r\nReadDelay=350\r\n");
    CQB17Pool pool;
    EXPECT_EQ(pool.ReadDelay(), 350);
}

TEST(QB17Pool, ADeviceThatDoesNotAnswerTheConnectHoldsUpNoOtherDevice)
{
    AppFolder folder;
    // A listener whose backlog is full: further connects hang until their time limit.
    Fd listener(PeerListen(0));
    const uint16_t stuckPort = PortOf(listener.fd);
    std::vector<std::unique_ptr<Fd>> fillers;
    bool stuck = false;
    for (int i = 0; i < 8 && !stuck; ++i) {
        auto fd = std::make_unique<Fd>(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        sockaddr_in to = Loopback(stuckPort);
        connect(fd->fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd->fd, POLLOUT, 0};
        stuck = poll(&p, 1, 300) == 0;
        fillers.push_back(std::move(fd));
    }
    if (!stuck)
        GTEST_SKIP() << "this kernel accepted beyond the backlog";

    Devices devices({"127.0.0.7"});
    ASSERT_TRUE(devices.Ready());
    CQB17Pool pool;
    std::atomic<int> stuckResult{1};
    std::thread hanging([&] { stuckResult = pool.Connect("127.0.0.1", stuckPort); });
    ASSERT_TRUE(WaitUntil([&] { return pool.Find("127.0.0.1", stuckPort) >= 0; }));
    EXPECT_EQ(pool.Connect(devices.Ip(0), devices.Port(0)), 0);
    EXPECT_EQ(pool.Find(devices.Ip(0), devices.Port(0)), 1);
    EXPECT_EQ(stuckResult.load(), 1) << "the other connect was still waiting";
    hanging.join();
    EXPECT_EQ(stuckResult.load(), -1);
    pool.Release(devices.Ip(0), devices.Port(0));
}

TEST(QB17Pool, ThePoolEndsItsReadersAndClosesItsConnectionsWhenItGoes)
{
    AppFolder folder;
    Devices devices({"--quiet-polls", "127.0.0.8/2"});
    ASSERT_TRUE(devices.Ready());
    {
        CQB17Pool pool;
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(pool.Connect(devices.Ip(k), devices.Port(k)), 0);
        for (int k = 0; k < 2; ++k) {
            const CQB17Client* client = pool.Client(pool.Find(devices.Ip(k), devices.Port(k)));
            ASSERT_TRUE(WaitUntil([&] { return client->GetStatusCount() > 0; }));
        }
        // Still in use when the pool goes.
    }
    EXPECT_TRUE(devices.Process().WaitForCount("close", 2));
}

// The outputs' relays on a device a QB17 input reads too: when the device
// drops the connection and the input connects it again first, the relays
// are set again on the new connection; the uses stay counted, and the last
// relay user gives the device back to the input alone.
TEST(QB17RelayPool, RelaysAreSetAgainOnAConnectionAnInputRenewed)
{
    AppFolder folder;
    Devices devices({"--quiet-polls", "127.0.0.9"});
    ASSERT_TRUE(devices.Ready());
    const std::string ip = devices.Ip(0);
    const int port = devices.Port(0);
    CQB17Pool pool;
    CQB17RelayPool relays(pool);
    const auto relaysSet = [&] {
        std::vector<std::string> out;
        for (const auto& r : devices.Process().Records("uecp"))
            if (!r.Extra("relay").empty())
                out.push_back(r.Extra("relay"));
        return out;
    };
    ASSERT_EQ(pool.Connect(ip, port), 0); // the input
    ASSERT_EQ(relays.Connect(ip, port), 0);
    EXPECT_EQ(pool.GetUseCount(ip, port), 2);
    relays.SetOutput(ip, port, 5, 1);
    ASSERT_TRUE(WaitUntil([&] { return relaysSet() == std::vector<std::string>{"05:01"}; }));

    devices.Control("close 0");
    ASSERT_TRUE(WaitUntil([&] { return pool.GetInputStatus(ip, port, 0) == -1; }));
    // The input's own way back: its lost use ends, a new connect follows.
    pool.Release(ip, port);
    ASSERT_EQ(pool.Connect(ip, port), 0);
    ASSERT_TRUE(WaitUntil([&] { return relaysSet() == std::vector<std::string>{"05:01", "05:01"}; }))
        << testing::PrintToString(relaysSet());
    EXPECT_TRUE(WaitUntil([&] { return pool.GetUseCount(ip, port) == 2; }));
    EXPECT_EQ(devices.Process().Records("connect").size(), 2u);

    // A resend the keeper has not quite finished gives the use back when it ends.
    relays.Release(ip, port);
    EXPECT_TRUE(WaitUntil([&] { return pool.GetUseCount(ip, port) == 1; })) << pool.GetUseCount(ip, port);
    EXPECT_EQ(pool.IsConnected(ip, port), 1);
    pool.Release(ip, port);
    EXPECT_EQ(pool.IsConnected(ip, port), 0);
}

// A device no output names any longer is not tried again.
TEST(QB17RelayPool, AReleasedDeviceIsNoLongerTried)
{
    AppFolder folder;
    Devices devices({"--quiet-polls", "127.0.0.9"});
    ASSERT_TRUE(devices.Ready());
    const std::string ip = devices.Ip(0);
    const int port = devices.Port(0);
    devices.Control("down 0");
    CQB17Pool pool;
    CQB17RelayPool relays(pool);
    ASSERT_EQ(relays.Connect(ip, port), 0); // taken on, though it does not answer
    relays.SetOutput(ip, port, 1, 1);
    relays.Release(ip, port);
    devices.Control("up 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * CQB17RelayPool::kRetryMs));
    EXPECT_TRUE(devices.Process().Records("connect").empty());
    EXPECT_EQ(pool.GetUseCount(ip, port), 0);
}
