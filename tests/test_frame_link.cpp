// The frame-link adapters as inputs and outputs use them, against peers on
// 127.0.0.1 and a pty, and the choice of adapter from the records.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/frame_link_kind.h"
#include "engine/input.h"
#include "engine/link/frame_link.h"
#include "engine/output_config.h"
#include "platform/wake_fd.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/numbered_frames.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- choice

struct InputKindCase {
    int network;
    int useUdp;
    std::optional<FrameLinkKind> kind;
};

TEST(FrameLinkKind, InputRecordsPickTheirLink)
{
    const InputKindCase cases[] = {
        {1, 0, FrameLinkKind::TcpServer}, {1, 1, FrameLinkKind::UdpReceiver},
        {1, 2, FrameLinkKind::TcpServer}, {0, 0, FrameLinkKind::Serial},
        {0, 1, FrameLinkKind::Serial},    {2, 0, std::nullopt},
        {-1, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        InputConfig cfg;
        cfg.network = c.network;
        cfg.useUdp = c.useUdp;
        EXPECT_EQ(InputLinkKind(cfg), c.kind) << "network " << c.network << " udp " << c.useUdp;
    }
}

struct OutputKindCase {
    int medium;
    int udp;
    FrameLinkKind kind;
};

TEST(FrameLinkKind, OutputRecordsPickTheirLink)
{
    const OutputKindCase cases[] = {
        {1, 0, FrameLinkKind::TcpClient}, {1, 1, FrameLinkKind::UdpSender}, {1, 2, FrameLinkKind::UdpSender},
        {0, 0, FrameLinkKind::Serial},    {0, 1, FrameLinkKind::Serial},    {2, 1, FrameLinkKind::Serial},
    };
    for (const auto& c : cases) {
        COutputConfig cfg;
        cfg.medium = c.medium;
        cfg.udp = c.udp;
        EXPECT_EQ(OutputLinkKind(cfg), c.kind) << "medium " << c.medium << " udp " << c.udp;
    }
}

// ---------------------------------------------------------------- network

Bytes Read(IFrameLink& link, FrameWait wait = FrameWait::None, int expect = IFrameLink::kFrame)
{
    std::array<uint8_t, 1024> buffer{};
    int n = -1;
    EXPECT_EQ(link.ReadFrame(buffer, n, wait), expect);
    return Bytes(buffer.begin(), buffer.begin() + std::max(n, 0));
}

// Waits as an idle owner does until something is listed.
bool WaitPending(IFrameLink& link, int wakeFd = -1)
{
    return WaitUntil([&] {
        if (link.Pending() > 0)
            return true;
        link.Wait(200, wakeFd, true);
        return link.Pending() > 0;
    });
}

// Where a client or sender link finds the test's socket.
FrameLinkEndpoint PeerAt(int fd)
{
    FrameLinkEndpoint where;
    where.host = "127.0.0.1";
    where.port = PortOf(fd);
    return where;
}

// An input's TCP server link with the studio connected.
class ServerFrameLink : public ::testing::Test {
protected:
    void OpenWithClient(int clientCheckMs = -1)
    {
        std::atomic<int> port{0};
        std::thread studio([&] {
            ASSERT_TRUE(WaitUntil([&] { return port.load() != 0; }));
            client.fd = PeerConnect(static_cast<uint16_t>(port.load()));
        });
        FrameLinkEndpoint where;
        where.clientCheckMs = clientCheckMs;
        FrameLinkEvents events;
        events.listening = [&] { port = link->LocalPort(); };
        events.clientAccepted = [&](const std::string& address) { accepted = address; };
        EXPECT_EQ(link->Open(where, events), IFrameLink::kOpened);
        studio.join();
        ASSERT_GE(client.fd, 0);
    }

    platform::WakeFd stop;
    std::unique_ptr<IFrameLink> link = MakeFrameLink(FrameLinkKind::TcpServer, {stop.fd(), 0});
    Fd client;
    std::string accepted;
};

TEST_F(ServerFrameLink, ReportsItsClientCarriesFramesBothWaysAndListedFramesOutliveTheClient)
{
    OpenWithClient();
    EXPECT_EQ(accepted, "127.0.0.1");
    EXPECT_EQ(link->PeerAddress(), "127.0.0.1");
    EXPECT_TRUE(link->IsTwoWay());
    EXPECT_FALSE(link->PeerGone());
    EXPECT_EQ(Read(*link, FrameWait::None, IFrameLink::kNoFrame), Bytes{});

    PeerWrite(client.fd, {0x00, 0xFE, 0x01, 0xFF, 0xFE, 0x02, 0xFF});
    const Bytes ack = {0xFE, 0x18, 0xFF};
    EXPECT_EQ(link->Send(ack.data(), 3), 0);
    EXPECT_EQ(PeerRead(client.fd, 3), ack);
    // The studio goes: what it sent before is still handed out, then the link says it has gone.
    client.Reset();
    ASSERT_TRUE(WaitUntil([&] { return link->PeerGone(); }));
    EXPECT_EQ(link->Pending(), 2);
    EXPECT_EQ(Read(*link), (Bytes{0xFE, 0x01, 0xFF}));
    EXPECT_EQ(Read(*link), (Bytes{0xFE, 0x02, 0xFF}));
    EXPECT_EQ(link->Send(ack.data(), 3), -1);
    EXPECT_TRUE(link->Close());
}

TEST_F(ServerFrameLink, AnIdleWaitEndsForAFrameAndForTheCallersWake)
{
    OpenWithClient();
    platform::WakeFd wake;
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        PeerWrite(client.fd, {0xFE, 0x05, 0xFF});
    });
    link->Wait(-1, wake.fd(), true); // no time limit: only the frame ends it
    late.join();
    ASSERT_TRUE(WaitPending(*link));
    EXPECT_EQ(Read(*link), (Bytes{0xFE, 0x05, 0xFF}));
    wake.Signal();
    link->Wait(-1, wake.fd(), true);
}

TEST_F(ServerFrameLink, DroppedFramesAreCountedAndWakeTheOwner)
{
    OpenWithClient();
    Bytes pastTheBuffer(1100, 0x42);
    pastTheBuffer.front() = 0xFE;
    PeerWrite(client.fd, pastTheBuffer);
    link->Wait(-1, -1, true); // the bytes wake an idle owner, which reads them
    ASSERT_TRUE(WaitUntil([&] {
        link->Wait(200, -1, true); // the byte past the buffer may come in a later read
        return link->DroppedFrames() == 1;
    }));

    Bytes tooLongToHandOut(600, 0x41);
    tooLongToHandOut.front() = 0xFE;
    tooLongToHandOut.back() = 0xFF;
    PeerWrite(client.fd, tooLongToHandOut);
    ASSERT_TRUE(WaitPending(*link));
    EXPECT_EQ(Read(*link, FrameWait::None, IFrameLink::kFrameLost), Bytes{});
    EXPECT_EQ(link->DroppedFrames(), 2u);
}

TEST_F(ServerFrameLink, WaitingForAClientChecksAsAskedAndGivesWayToAStop)
{
    std::atomic<int> checks{0};
    std::atomic<int> listening{0};
    FrameLinkEndpoint where;
    where.clientCheckMs = 20;
    FrameLinkEvents events;
    events.listening = [&] { ++listening; };
    events.waitingForClient = [&] {
        if (++checks == 3)
            stop.Signal();
        return 20;
    };
    EXPECT_EQ(link->Open(where, events), IFrameLink::kOpenStopped);
    EXPECT_EQ(listening.load(), 1);
    EXPECT_EQ(checks.load(), 3);

    // Without a check the wait sleeps until the stop.
    stop.Clear();
    where.clientCheckMs = -1;
    checks = 0;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.Signal();
    });
    EXPECT_EQ(link->Open(where, events), IFrameLink::kOpenStopped);
    stopper.join();
    EXPECT_EQ(checks.load(), 0);

    // Without a check but with a check wake: the wake starts the checks,
    // which then follow the interval the owner returns.
    stop.Clear();
    platform::WakeFd checkWake;
    where.clientCheckWake = checkWake.fd();
    checks = 0;
    events.waitingForClient = [&] {
        checkWake.Clear();
        if (++checks == 3)
            stop.Signal();
        return 20;
    };
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        checkWake.Signal();
    });
    EXPECT_EQ(link->Open(where, events), IFrameLink::kOpenStopped);
    waker.join();
    EXPECT_EQ(checks.load(), 3);
    EXPECT_TRUE(link->Close());
}

// The owner's idle waits until done holds; the clients the link refused meanwhile go to refused.
bool OwnerWaits(IFrameLink& link, std::vector<RefusedClient>& refused, const std::function<bool()>& done)
{
    return WaitUntil([&] {
        link.Wait(50, -1, true);
        for (RefusedClient& client : link.TakeRefusedClients())
            refused.push_back(std::move(client));
        return done();
    });
}

// The peer has read the end of its connection (without taking any byte).
bool SawTheEnd(int fd)
{
    pollfd p{fd, POLLIN, 0};
    uint8_t byte = 0;
    return poll(&p, 1, 0) == 1 && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

TEST_F(ServerFrameLink, AnotherClientIsToldAtOnceWhileOneIsServedAndItsFramesCounted)
{
    OpenWithClient();
    const uint16_t port = static_cast<uint16_t>(link->LocalPort());
    Fd second(PeerConnect(port)); // the kernel completes it: the port listens
    ASSERT_GE(second.fd, 0);
    PeerWrite(second.fd, {0xFE, 0x01, 0xFF, 0x33, 0xFE, 0x02, 0xFF, 0xFE, 0x03}); // two frames and one begun
    std::vector<RefusedClient> refused;
    ASSERT_TRUE(OwnerWaits(*link, refused, [&] { return SawTheEnd(second.fd); }));
    EXPECT_TRUE(refused.empty()); // held until it closes too
    second.Reset();
    ASSERT_TRUE(OwnerWaits(*link, refused, [&] { return !refused.empty(); }));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].address, "127.0.0.1");
    EXPECT_EQ(refused[0].because, RefusedBecause::ServingAnother);
    EXPECT_EQ(refused[0].frames, 3);

    // The served client goes on as before.
    PeerWrite(client.fd, {0xFE, 0x04, 0xFF});
    ASSERT_TRUE(WaitPending(*link));
    EXPECT_EQ(Read(*link), (Bytes{0xFE, 0x04, 0xFF}));
    EXPECT_EQ(link->PeerAddress(), "127.0.0.1");
}

TEST_F(ServerFrameLink, MoreRefusedClientsThanItHoldsAreEachCounted)
{
    OpenWithClient();
    const uint16_t port = static_cast<uint16_t>(link->LocalPort());
    constexpr std::size_t kClients = RefusedClients::kMostHeld + 2;
    std::vector<std::unique_ptr<Fd>> others;
    std::vector<RefusedClient> refused;
    for (std::size_t i = 0; i < kClients; ++i) {
        others.push_back(std::make_unique<Fd>(PeerConnect(port)));
        ASSERT_GE(others.back()->fd, 0);
        PeerWrite(others.back()->fd, {0xFE, static_cast<uint8_t>(i), 0xFF});
        ASSERT_TRUE(OwnerWaits(*link, refused, [&] { return SawTheEnd(others.back()->fd); })) << i;
    }
    // The oldest ones made room, with what they had sent.
    EXPECT_EQ(refused.size(), kClients - RefusedClients::kMostHeld);
    others.clear();
    ASSERT_TRUE(OwnerWaits(*link, refused, [&] { return refused.size() == kClients; }));
    for (const RefusedClient& client : refused)
        EXPECT_EQ(client.frames, 1);
}

TEST_F(ServerFrameLink, AClientThatComesWhileTheServedOneLeavesIsServedAfterTheReset)
{
    OpenWithClient();
    const uint16_t port = static_cast<uint16_t>(link->LocalPort());
    PeerWrite(client.fd, {0xFE, 0x01, 0xFF});
    client.Reset();
    Fd next(PeerConnect(port)); // before the owner has noticed that the first one left
    ASSERT_GE(next.fd, 0);
    PeerWrite(next.fd, {0xFE, 0x02, 0xFF});
    std::vector<RefusedClient> refused;
    ASSERT_TRUE(OwnerWaits(*link, refused, [&] { return link->PeerGone(); }));
    EXPECT_EQ(Read(*link), (Bytes{0xFE, 0x01, 0xFF}));
    EXPECT_TRUE(link->Reset());

    // The port kept listening: the waiting client is the next one taken.
    FrameLinkEndpoint where;
    where.clientCheckMs = 100;
    int checks = 0;
    FrameLinkEvents events;
    events.waitingForClient = [&] {
        if (++checks == 50)
            stop.Signal();
        return 100;
    };
    ASSERT_EQ(link->Open(where, events), IFrameLink::kOpened);
    EXPECT_EQ(link->LocalPort(), port);
    ASSERT_TRUE(WaitPending(*link));
    EXPECT_EQ(Read(*link), (Bytes{0xFE, 0x02, 0xFF}));
    EXPECT_TRUE(refused.empty());
    EXPECT_TRUE(link->TakeRefusedClients().empty());
}

TEST_F(ServerFrameLink, ClientsStillWaitingWhenThePortClosesAreToldAndCounted)
{
    // Closed at a stop (the stop descriptor signalled: no grace) and without one.
    for (const bool stopping : {true, false}) {
        SCOPED_TRACE(stopping ? "stopping" : "closing");
        stop.Clear();
        client.Reset();
        OpenWithClient();
        const uint16_t port = static_cast<uint16_t>(link->LocalPort());
        Fd waiting(PeerConnect(port));
        ASSERT_GE(waiting.fd, 0);
        PeerWrite(waiting.fd, {0xFE, 0x01, 0xFF});
        if (stopping)
            stop.Signal();
        EXPECT_TRUE(link->Close());
        EXPECT_TRUE(SawTheEnd(waiting.fd));
        const std::vector<RefusedClient> refused = link->TakeRefusedClients();
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].because, RefusedBecause::PortClosing);
        EXPECT_EQ(refused[0].frames, 1);
        Fd late(PeerConnect(port));
        EXPECT_EQ(late.fd, -1) << "the port still listens";
    }
}

struct SplitCase {
    const char* legend;
    bool dxa;
    Bytes frame;     // written a byte at a time
    Bytes begun;     // written, then the client closes
    Bytes next;      // the next client's first bytes
    Bytes nextFrame; // all that is listed of them
};

TEST_F(ServerFrameLink, AFrameSplitOverManyWritesArrivesWholeAndOneLeftOpenByAClientThatGoesIsForgotten)
{
    // The next client's bytes would close the frame the last one began, had
    // the link kept it.
    const SplitCase cases[] = {
        {"UECP", false, {0xFE, 0x01, 0x02, 0x03, 0xFF}, {0xFE, 0x07, 0x08}, {0x09, 0xFF, 0xFE, 0x0A, 0xFF},
         {0xFE, 0x0A, 0xFF}},
        {"DXA", true, {0xFF, 0xFF, 0x01, 0x02, 0xFF}, {0xFF, 0x07, 0x08}, {0x09, 0xFF, 0xFF, 0x0A, 0xFF},
         {0xFF, 0x0A, 0xFF}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.legend);
        FrameLinkOptions options;
        options.stopFd = stop.fd();
        options.dxaFraming = c.dxa;
        link = MakeFrameLink(FrameLinkKind::TcpServer, options);
        client.Reset();
        OpenWithClient();
        // The owner's wait reads each byte as it comes; only the last one lists the frame.
        for (std::size_t i = 0; i < c.frame.size(); ++i) {
            PeerWrite(client.fd, {c.frame[i]});
            link->Wait(10000, -1, true);
            ASSERT_EQ(link->Pending(), i + 1 == c.frame.size() ? 1 : 0) << "after byte " << i;
        }
        const Bytes whole = c.dxa ? Bytes{0xFF, 0x01, 0x02, 0xFF} : c.frame;
        EXPECT_EQ(Read(*link), whole);

        PeerWrite(client.fd, c.begun);
        client.Reset();
        ASSERT_TRUE(WaitUntil([&] {
            link->Wait(200, -1, true);
            return link->PeerGone();
        }));
        EXPECT_EQ(link->Pending(), 0);
        EXPECT_TRUE(link->Reset());

        OpenWithClient();
        PeerWrite(client.fd, c.next);
        ASSERT_TRUE(WaitPending(*link));
        EXPECT_EQ(Read(*link), c.nextFrame);
        EXPECT_EQ(link->Pending(), 0);
        EXPECT_EQ(link->DroppedFrames(), 0u);
        EXPECT_TRUE(link->Close());
    }
}

// The owner as an input worker runs it, on a thread of its own: sleeps in
// Wait without a time limit and takes every frame listed, until destroyed.
class OwnerLoop {
public:
    explicit OwnerLoop(IFrameLink& link)
        : m_thread([this, &link] {
              std::array<uint8_t, 1024> buffer{};
              while (!m_stopping.load()) {
                  link.Wait(-1, m_stop.fd(), true);
                  int n = 0;
                  while (link.ReadFrame(buffer, n, FrameWait::None) == IFrameLink::kFrame)
                      ++taken;
              }
          })
    {
    }
    ~OwnerLoop()
    {
        m_stopping = true;
        m_stop.Signal();
        m_thread.join();
    }
    OwnerLoop(const OwnerLoop&) = delete;
    OwnerLoop& operator=(const OwnerLoop&) = delete;

    std::atomic<int> taken{0};

private:
    platform::WakeFd m_stop;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

TEST_F(ServerFrameLink, AClientThatStopsReadingWhileItSendsIsStillReadAndGetsItsNewestAnswersWhenItReads)
{
    OpenWithClient();
    OwnerLoop owner(*link);
    std::atomic<int>& taken = owner.taken;
    const auto studioSends = [&](int frames) {
        for (int i = 0; i < frames; ++i)
            PeerWrite(client.fd, {0xFE, static_cast<uint8_t>(i), 0xFF});
    };
    studioSends(100);
    ASSERT_TRUE(WaitUntil([&] { return taken.load() == 100; }));

    // Answers from another thread fill the socket, then the queue, which
    // drops the oldest: every Send returns at once. The numbers queued.
    int queued = 0;
    const auto queueUntilDropping = [&] {
        const std::size_t before = link->SendLosses().overrun;
        return WaitUntil(
            [&] {
                for (int i = 0; i < 200; ++i, ++queued)
                    EXPECT_EQ(link->Send(Numbered(queued).data(), 1000), 0);
                return link->SendLosses().overrun > before;
            },
            30000);
    };
    // The client reads: each answer whole and in order, up to the newest.
    const auto readsUpToTheNewest = [&] {
        NumberedFrames got;
        const bool newest = WaitUntil(
            [&] {
                got.ReadFrom(client.fd, 50);
                return got.Reached(queued - 1);
            },
            120000); // megabytes read as a slow client reads: long in a sanitizer build under load
        EXPECT_EQ(got.bad, 0);
        EXPECT_TRUE(got.pending.empty());
        EXPECT_TRUE(std::is_sorted(got.numbers.begin(), got.numbers.end()));
        return newest ? got.numbers.size() : 0u;
    };

    // The owner sleeps with nothing to write when the answers begin to wait:
    // it must learn of them to write them as room comes.
    ASSERT_TRUE(queueUntilDropping());
    std::size_t read = readsUpToTheNewest();
    ASSERT_GT(read, 0u);

    // Again, and the client goes on sending without reading: the owner
    // still takes every frame.
    ASSERT_TRUE(queueUntilDropping());
    ASSERT_LT(queued, 65536); // the numbers stay unique
    studioSends(100);
    ASSERT_TRUE(WaitUntil([&] { return taken.load() == 200; }));
    EXPECT_EQ(link->DroppedFrames(), 0u);
    const std::size_t readAgain = readsUpToTheNewest();
    ASSERT_GT(readAgain, 0u);
    read += readAgain;

    const FrameSendQueue::Losses losses = link->SendLosses();
    EXPECT_EQ(read + losses.overrun, static_cast<std::size_t>(queued));
    EXPECT_EQ(losses.episodes, 2u);
    EXPECT_EQ(losses.cleared, 0u);
}

TEST(ClientFrameLink, AnswersWithinTheAnswerWaitAndCancelHoldsUntilClose)
{
    Fd listener(PeerListen());
    platform::WakeFd news; // the owner's own wake, shared with the link
    auto link = MakeFrameLink(FrameLinkKind::TcpClient, {-1, 0, &news});
    const FrameLinkEndpoint where = PeerAt(listener.fd);
    ASSERT_EQ(link->Open(where), IFrameLink::kOpened);
    Fd encoder(PeerAccept(listener.fd));
    ASSERT_GE(encoder.fd, 0);
    EXPECT_TRUE(link->IsTwoWay());
    EXPECT_TRUE(link->TakesShortFrames());

    const Bytes frame = {0xFE, 0x00, 0x41, 0x01, 0xFF};
    ASSERT_EQ(link->Send(frame.data(), 5), 0);
    EXPECT_EQ(PeerRead(encoder.fd, 5), frame);
    EXPECT_EQ(Read(*link, FrameWait::Answer, IFrameLink::kNoFrame), Bytes{}); // the encoder is silent
    std::thread answer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PeerWrite(encoder.fd, {0xFE, 0x18, 0x00, 0xFF});
    });
    std::array<uint8_t, 64> buffer{};
    int n = 0;
    int result = link->ReadFrame(buffer, n, FrameWait::Answer);
    answer.join();
    // The answer wakes the owner once: the answer wait, or (too late for
    // that on a loaded machine) the owner's look at the list; never the news
    // wake as well, which would wake its next sleep for nothing.
    EXPECT_EQ(platform::WaitReadable(news.fd(), -1, 0), platform::Status::TimedOut);
    if (result == IFrameLink::kNoFrame) { // a loaded machine took longer than the answer wait
        ASSERT_TRUE(WaitPending(*link));
        result = link->ReadFrame(buffer, n, FrameWait::None);
    }
    ASSERT_EQ(result, IFrameLink::kFrame);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n), (Bytes{0xFE, 0x18, 0x00, 0xFF}));

    link->Cancel();
    EXPECT_EQ(link->Send(frame.data(), 5), -1);
    EXPECT_EQ(link->Open(where), IFrameLink::kOpened); // still connected: stays as it is
    EXPECT_EQ(link->Send(frame.data(), 5), -1);
    link->Close();
    EXPECT_EQ(link->Open(where), IFrameLink::kOpened);
    Fd again(PeerAccept(listener.fd));
    EXPECT_EQ(link->Send(frame.data(), 5), 0);
    EXPECT_EQ(PeerRead(again.fd, 5), frame);

    // Without a look of its own the link tells what its last wait found: the
    // idle wait watches the encoder, so its close ends that wait at once.
    EXPECT_FALSE(link->PeerSeenGone());
    again.Reset();
    platform::WakeFd wake;
    link->Wait(60000, wake.fd(), false);
    EXPECT_TRUE(link->PeerSeenGone());
    EXPECT_TRUE(link->PeerGone());
}

TEST(UdpFrameLink, ReceiverListsFramesAndNeverAnswers)
{
    auto link = MakeFrameLink(FrameLinkKind::UdpReceiver);
    ASSERT_EQ(link->Open({}), IFrameLink::kOpened);
    const uint16_t port = static_cast<uint16_t>(link->LocalPort());
    ASSERT_NE(port, 0);
    EXPECT_FALSE(link->IsTwoWay());
    Fd studio(PeerBindUdp());
    PeerSendTo(studio.fd, port, {0xFE, 0x01});
    PeerSendTo(studio.fd, port, {0x02, 0xFF});
    ASSERT_TRUE(WaitPending(*link));
    EXPECT_EQ(Read(*link), (Bytes{0xFE, 0x01, 0x02, 0xFF}));
    EXPECT_FALSE(link->PeerGone());
    const Bytes ack = {0xFE, 0x18, 0xFF};
    EXPECT_EQ(link->Send(ack.data(), 3), -1);
    EXPECT_TRUE(link->Close());
}

TEST(UdpFrameLink, SenderSendsDatagramsAndNeverLosesItsPeer)
{
    Fd encoder(PeerBindUdp());
    auto link = MakeFrameLink(FrameLinkKind::UdpSender);
    ASSERT_EQ(link->Open(PeerAt(encoder.fd)), IFrameLink::kOpened);
    EXPECT_FALSE(link->IsTwoWay());
    const Bytes frame = {0xFE, 0x00, 0x41, 0x02, 0xFF};
    ASSERT_EQ(link->Send(frame.data(), 5), 0);
    EXPECT_EQ(PeerRead(encoder.fd, 5), frame);
    EXPECT_FALSE(link->PeerGone());
    EXPECT_FALSE(link->PeerSeenGone());
    EXPECT_EQ(Read(*link, FrameWait::Answer, IFrameLink::kNoFrame), Bytes{});
}

// ---------------------------------------------------------------- failed opens

// Each link names what its failed open tried, and why, for its owner's line.
TEST(FrameLinkFailure, EachLinkNamesWhatItTriedAndWhy)
{
    TempDir profile; // a serial open may read the user profile: the test's own
    ScopedEnv xdg{"XDG_CONFIG_HOME", profile.path().string()};
    const uint16_t refusing = FreeLoopbackPort(); // nothing listens there
    Fd taken(PeerListen());
    auto at = [](const std::string& host, int port, const std::string& comPort = {}) {
        FrameLinkEndpoint where;
        where.host = host;
        where.port = port;
        where.comPort = comPort;
        return where;
    };
    struct Case {
        FrameLinkKind kind;
        FrameLinkEndpoint where;
        std::string text;
    };
    const Case cases[] = {
        {FrameLinkKind::TcpClient, at("127.0.0.1", refusing),
         "connect to 127.0.0.1:" + std::to_string(refusing) + ": Connection refused"},
        {FrameLinkKind::TcpClient, at("encoder.example", 6666),
         "connect to encoder.example:6666: the host is not a dotted IPv4 address"},
        {FrameLinkKind::UdpSender, at("encoder.example", 6666),
         "connect to encoder.example:6666: the host is not a dotted IPv4 address"},
        {FrameLinkKind::TcpServer, at("", PortOf(taken.fd)),
         "listen on port " + std::to_string(PortOf(taken.fd)) + ": Address already in use"},
        {FrameLinkKind::Serial, at("", 0, "/dev/zelk-no-such-tty"),
         "open serial port /dev/zelk-no-such-tty: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto link = MakeFrameLink(c.kind);
        ASSERT_EQ(link->Open(c.where), IFrameLink::kOpenFailed);
        EXPECT_EQ(link->FailedOpenText(c.where), c.text);
    }
}

// ---------------------------------------------------------------- serial

class SerialFrameLink : public ::testing::Test {
protected:
    void SetUp() override { app.Write("config/ZELK_IP.ini", "[Serial Ports]\nCOM5=" + pty.slavePath() + "\n"); }
    FrameLinkEndpoint Com5() const
    {
        FrameLinkEndpoint where;
        where.comPort = "COM5";
        where.baudRate = 9600;
        return where;
    }

    TempDir profile; // the line settings come from the user profile: keep the test's own
    ScopedEnv xdg{"XDG_CONFIG_HOME", profile.path().string()};
    AppFolder app;
    PtyPair pty;
    platform::WakeFd stop;
};

TEST_F(SerialFrameLink, CarriesWholeFramesBothWays)
{
    auto link = MakeFrameLink(FrameLinkKind::Serial, {stop.fd(), 0});
    EXPECT_FALSE(link->Close()); // nothing open yet
    ASSERT_EQ(link->Open(Com5()), IFrameLink::kOpened);
    EXPECT_EQ(link->PeerAddress(), "COM5");
    EXPECT_TRUE(link->IsTwoWay());
    EXPECT_FALSE(link->TakesShortFrames());
    const Bytes frame = {0xFE, 0x00, 0x41, 0x03, 0xFF};
    ASSERT_EQ(link->Send(frame.data(), 5), 0);
    EXPECT_EQ(pty.Receive(5), frame);

    EXPECT_EQ(Read(*link, FrameWait::None, IFrameLink::kNoFrame), Bytes{});
    pty.Send({0x33, 0xFE, 0xFE, 0x18, 0xFF});
    ASSERT_TRUE(WaitPending(*link));
    EXPECT_EQ(Read(*link), (Bytes{0xFE, 0x18, 0xFF}));
    pty.Send({0xFE, 0x19, 0xFF});
    EXPECT_EQ(Read(*link, FrameWait::Answer), (Bytes{0xFE, 0x19, 0xFF}));
    EXPECT_FALSE(link->PeerGone());
    EXPECT_EQ(link->DroppedFrames(), 0u);
    EXPECT_TRUE(link->Close());
    EXPECT_FALSE(link->Close());
}

TEST_F(SerialFrameLink, WaitWatchesTheLineOnlyWhenAskedAndEndsOnTheWake)
{
    auto link = MakeFrameLink(FrameLinkKind::Serial, {stop.fd(), 0});
    ASSERT_EQ(link->Open(Com5()), IFrameLink::kOpened);
    pty.Send({0xFE, 0x01, 0xFF});
    ASSERT_TRUE(WaitPending(*link));
    // Bytes left unread must not end a wait that does not read them: an
    // owner that only watches its queue would otherwise never sleep.
    auto t0 = Clock::now();
    link->Wait(150, -1, false);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(140));
    t0 = Clock::now();
    link->Wait(5000, -1, true);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(4000));

    platform::WakeFd wake;
    wake.Signal();
    t0 = Clock::now();
    link->Wait(5000, wake.fd(), false);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(4000));
    // The line's own stop descriptor is back in place: a stop ends a read at once.
    EXPECT_EQ(Read(*link), (Bytes{0xFE, 0x01, 0xFF}));
    stop.Signal();
    t0 = Clock::now();
    EXPECT_EQ(Read(*link, FrameWait::Answer, IFrameLink::kNoFrame), Bytes{});
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(900));
}

TEST_F(SerialFrameLink, CloseLetsTheLastBytesLeaveUnlessAStopComes)
{
    auto link = MakeFrameLink(FrameLinkKind::Serial, {stop.fd(), 300});
    ASSERT_EQ(link->Open(Com5()), IFrameLink::kOpened);
    auto t0 = Clock::now();
    EXPECT_TRUE(link->Close());
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(290));

    ASSERT_EQ(link->Open(Com5()), IFrameLink::kOpened);
    stop.Signal();
    t0 = Clock::now();
    EXPECT_TRUE(link->Close());
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(290));
}

} // namespace
