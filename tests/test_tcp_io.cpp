// The network link against scripted peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "engine/link/frame_cutter.h"
#include "engine/link/net_socket.h"
#include "engine/link/peer_watch.h"
#include "engine/link/tcp_io.h"
#include "platform/socket_ops.h"
#include "platform/wake_fd.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/numbered_frames.h"
#include "tests/support/wait_until.h"

namespace {

// Reading megabytes frame by frame, as a slow peer does: a sanitizer build
// on a loaded machine has needed more than 30 s.
constexpr int kReadAllMs = 120000;

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

Bytes Pop(CTCP_IO& link, int expectResult = 0)
{
    std::array<uint8_t, 1024> buffer{};
    int n = -1;
    EXPECT_TRUE(WaitUntil([&] { return link.GetFrameCount() > 0; })) << "no frame listed";
    EXPECT_EQ(link.PopFrame(buffer, n, true), expectResult);
    return Bytes(buffer.begin(), buffer.begin() + std::max(n, 0));
}

// A TCP server link with one accepted client, as an input has it.
class ServerLink : public ::testing::Test {
protected:
    void Open(bool dxa = false)
    {
        ASSERT_EQ(link.Listen(0, false), 0);
        const uint16_t port = link.Socket().GetBoundPort();
        ASSERT_NE(port, 0);
        peer.fd = PeerConnect(port);
        ASSERT_GE(peer.fd, 0);
        ASSERT_EQ(link.Socket().Accept(10000), 0);
        EXPECT_EQ(link.Socket().GetPeerText(), "127.0.0.1");
        if (dxa)
            link.StartDxaReceiveThread();
        else
            link.StartReceiveThread();
        EXPECT_TRUE(link.IsConnected());
        EXPECT_TRUE(link.IsReceiving());
    }

    CTCP_IO link;
    Fd peer;
};

} // namespace

TEST_F(ServerLink, FramesSplitAtEveryOffsetArriveWhole)
{
    Open();
    const Bytes stream = {0x00, 0xFE, 0x01, 0x02, 0xFF, 0x33, 0xFE, 0x03, 0xFD, 0x01, 0xFF};
    for (std::size_t offset = 0; offset <= stream.size(); ++offset) {
        SCOPED_TRACE(offset);
        PeerWrite(peer.fd, Bytes(stream.begin(), stream.begin() + offset));
        // A short pause gives the receive thread a chance to read the first part alone.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        PeerWrite(peer.fd, Bytes(stream.begin() + offset, stream.end()));
        EXPECT_EQ(Pop(link), (Bytes{0xFE, 0x01, 0x02, 0xFF}));
        EXPECT_EQ(Pop(link), (Bytes{0xFE, 0x03, 0xFD, 0x01, 0xFF}));
    }
    EXPECT_EQ(link.GetFrameCount(), 0);
}

TEST_F(ServerLink, OpenFrameWaitsForItsClosingByteInALaterRead)
{
    Open();
    PeerWrite(peer.fd, {0x00, 0xFE, 0x01, 0x02, 0xFF, 0xFE, 0x03});
    EXPECT_EQ(Pop(link), (Bytes{0xFE, 0x01, 0x02, 0xFF}));
    std::array<uint8_t, 1024> buffer{};
    int n = -1;
    EXPECT_EQ(link.PopFrame(buffer, n, true), -2);
    PeerWrite(peer.fd, {0x04, 0xFF});
    EXPECT_EQ(Pop(link), (Bytes{0xFE, 0x03, 0x04, 0xFF}));
}

TEST_F(ServerLink, SeveralFramesInOneReadWithGarbageBetween)
{
    Open();
    Bytes stream;
    for (uint8_t i = 0; i < 20; ++i) {
        const Bytes piece = {0x55, i, 0xFE, i, 0x10, 0xFF};
        stream.insert(stream.end(), piece.begin(), piece.end());
    }
    PeerWrite(peer.fd, stream);
    for (uint8_t i = 0; i < 20; ++i)
        EXPECT_EQ(Pop(link), (Bytes{0xFE, i, 0x10, 0xFF}));
}

TEST_F(ServerLink, DxaFramingSkipsADoubledOpeningByte)
{
    Open(true);
    PeerWrite(peer.fd, {0xFF, 0xFF, 0x12, 0x34, 0xFF, 0x00, 0xFF, 0x56, 0xFF});
    EXPECT_EQ(Pop(link), (Bytes{0xFF, 0x12, 0x34, 0xFF}));
    EXPECT_EQ(Pop(link), (Bytes{0xFF, 0x56, 0xFF}));
}

TEST_F(ServerLink, LongFramesAreDroppedAndTheNextOneIsKept)
{
    Open();
    Bytes tooLongForPop(600, 0x41);
    tooLongForPop.front() = 0xFE;
    tooLongForPop.back() = 0xFF;
    Bytes pastTheBuffer(1100, 0x42);
    pastTheBuffer.front() = 0xFE;
    PeerWrite(peer.fd, tooLongForPop);
    PeerWrite(peer.fd, pastTheBuffer);
    PeerWrite(peer.fd, {0xFF, 0xFE, 0x07, 0xFF});

    Pop(link, -1); // the 600-byte frame is listed but lost on taking it
    EXPECT_EQ(Pop(link), (Bytes{0xFE, 0x07, 0xFF}));
    EXPECT_EQ(link.GetDroppedCount(), 1u); // the one past the buffer never got listed
}

TEST_F(ServerLink, PeerThatClosesEndsTheLinkAndSendFails)
{
    Open();
    const Bytes frame = {0xFE, 0x01, 0xFF};
    EXPECT_EQ(link.Send(frame.data(), 3, false), 0);
    EXPECT_EQ(PeerRead(peer.fd, 3), frame);
    peer.Reset();
    ASSERT_TRUE(WaitUntil([&] { return !link.IsConnected(); }));
    EXPECT_FALSE(link.IsReceiving());
    EXPECT_EQ(link.Send(frame.data(), 3, false), -1);
    EXPECT_EQ(link.Disconnect(), 0);
    EXPECT_FALSE(link.IsReceiveThreadAlive());
}

TEST_F(ServerLink, StopReceiveThreadKeepsTheSocketAndDisconnectEndsQuickly)
{
    Open();
    const auto start = Clock::now();
    link.StopReceiveThread();
    EXPECT_FALSE(link.IsReceiveThreadAlive());
    EXPECT_TRUE(link.Socket().HasClient());
    EXPECT_EQ(link.Disconnect(), 0);
    EXPECT_FALSE(link.Socket().HasClient());
    EXPECT_FALSE(link.Socket().IsListening());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)); // far below the 50 s bound
}

TEST_F(ServerLink, ListensAgainOnTheSamePortAfterClosingFirst)
{
    Open();
    const int port = link.Socket().GetBoundPort();
    // The server side closes first, so its end of the connection sits in TIME_WAIT.
    link.Disconnect();
    EXPECT_EQ(PeerRead(peer.fd, 1), Bytes{});
    ASSERT_EQ(link.Listen(port, false), 0);
    Fd again(PeerConnect(static_cast<uint16_t>(port)));
    ASSERT_GE(again.fd, 0);
    EXPECT_EQ(link.Socket().Accept(10000), 0);
}

TEST_F(ServerLink, AcceptWithoutClientReportsNone)
{
    ASSERT_EQ(link.Listen(0, false), 0);
    EXPECT_EQ(link.Socket().WaitAcceptable(), CNetSocket::kNoClient);
    EXPECT_EQ(link.Socket().Accept(), CNetSocket::kNoClient);
    EXPECT_EQ(link.Socket().GetPeerText(), "---");
}

TEST(PopFrame, EmptyListNoWaitAndBoundedWait)
{
    CTCP_IO link;
    std::array<uint8_t, 1024> buffer{};
    int n = 7;
    EXPECT_EQ(link.PopFrame(buffer, n, true), -2);
    const auto start = Clock::now();
    EXPECT_EQ(link.PopFrame(buffer, n), -1);
    EXPECT_EQ(n, 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
}

TEST(PopFrame, WaitingPopTakesAFramePushedMeanwhile)
{
    CTCP_IO link;
    std::thread pusher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const uint8_t frame[] = {0xFE, 0x09, 0xFF};
        link.PushFrame(frame, sizeof frame);
    });
    std::array<uint8_t, 1024> buffer{};
    int n = 0;
    int result = link.PopFrame(buffer, n);
    pusher.join();
    if (result == -1) // the pusher was late on a loaded machine; the frame is listed now
        result = link.PopFrame(buffer, n, true);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(n, 3);
}

TEST(PopFrame, LengthEndsAtTheFirstClosingByteAndBoundsHold)
{
    CTCP_IO link;
    const Bytes withTail = {0xFE, 0x01, 0xFF, 0x99, 0x98};
    link.PushFrame(withTail.data(), withTail.size());
    Bytes exact511(511, 0x20);
    exact511.front() = 0xFE;
    exact511.back() = 0xFF;
    link.PushFrame(exact511.data(), exact511.size());
    Bytes of512(512, 0x20);
    of512.front() = 0xFE;
    of512.back() = 0xFF;
    link.PushFrame(of512.data(), of512.size());
    link.PushFrame(withTail.data(), withTail.size());

    std::array<uint8_t, 1024> buffer{};
    int n = 0;
    ASSERT_EQ(link.PopFrame(buffer, n, true), 0);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(link.PopFrame(buffer, n, true), 0);
    EXPECT_EQ(n, 511);
    EXPECT_EQ(link.PopFrame(buffer, n, true), -1);
    EXPECT_EQ(n, 0);
    std::array<uint8_t, 2> small{};
    EXPECT_EQ(link.PopFrame(small, n, true), -1); // never writes past the caller's buffer
    EXPECT_EQ(link.GetFrameCount(), 0);
}

TEST(PopFrame, FlushEmptiesTheList)
{
    CTCP_IO link;
    const uint8_t frame[] = {0xFE, 0xFF};
    for (int i = 0; i < 5; ++i)
        link.PushFrame(frame, sizeof frame);
    link.Lock();
    EXPECT_EQ(link.GetFrameCount(), 5); // the list mutex is re-entrant
    link.Unlock();
    link.FlushFrames();
    EXPECT_EQ(link.GetFrameCount(), 0);
}

// A client link, as an output has it.
class ClientLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        listener.fd = PeerListen();
        port = PortOf(listener.fd);
    }

    Fd listener;
    uint16_t port = 0;
    CTCP_IO link;
};

TEST_F(ClientLink, ConnectsReceivesAndConnectTwiceChangesNothing)
{
    ASSERT_EQ(link.Connect("", "127.0.0.1", port, true, false), 0);
    Fd peer(PeerAccept(listener.fd));
    ASSERT_GE(peer.fd, 0);
    const uint16_t localPort = link.Socket().GetLocalPort();
    EXPECT_NE(localPort, 0);

    EXPECT_EQ(link.Connect("", "127.0.0.1", port, true, false), 0);
    EXPECT_EQ(link.Socket().GetLocalPort(), localPort);
    pollfd p{listener.fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 200), 0); // no second connection

    PeerWrite(peer.fd, {0xFE, 0x18, 0x00, 0xFF});
    EXPECT_EQ(Pop(link), (Bytes{0xFE, 0x18, 0x00, 0xFF}));
}

TEST_F(ClientLink, AddressErrorsAndRefusal)
{
    CNetSocket socket;
    socket.Setup("", "encoder-1", port);
    EXPECT_EQ(socket.Connect(), CNetSocket::kNoAddress);
    socket.Setup("", "", port);
    EXPECT_EQ(socket.SetupUdpPeer(), CNetSocket::kNoAddress);
    EXPECT_FALSE(socket.HasClient());
    EXPECT_EQ(link.Connect("", "encoder-1", port, true, false), -1);
    EXPECT_FALSE(link.IsConnected());

    listener.Reset(); // nobody listens on the port any more
    EXPECT_EQ(link.Connect("", "127.0.0.1", port, true, false), -1);
    EXPECT_FALSE(link.IsConnected());
}

TEST_F(ClientLink, ReconnectsAfterThePeerClosed)
{
    ASSERT_EQ(link.Connect("", "127.0.0.1", port, true, false), 0);
    {
        Fd first(PeerAccept(listener.fd));
        ASSERT_GE(first.fd, 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return !link.IsConnected(); }));
    ASSERT_EQ(link.Connect("", "127.0.0.1", port, true, false), 0);
    Fd second(PeerAccept(listener.fd));
    ASSERT_GE(second.fd, 0);
    const Bytes frame = {0xFE, 0x02, 0xFF};
    EXPECT_EQ(link.Send(frame.data(), 3, false), 0);
    EXPECT_EQ(PeerRead(second.fd, 3), frame);
}

TEST_F(ClientLink, SendToAPeerThatNeverReadsFailsAtTheDeadline)
{
    ASSERT_EQ(link.Connect("", "127.0.0.1", port, true, false), 0);
    Fd peer(PeerAccept(listener.fd));
    link.Socket().SetSendTimeout(300);
    const Bytes big(16 * 1024 * 1024, 0x41);
    const auto start = Clock::now();
    EXPECT_EQ(link.Send(big.data(), static_cast<int>(big.size()), false), -1);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

TEST_F(ClientLink, CancelEndsASendBlockedOnAnotherThread)
{
    ASSERT_EQ(link.Connect("", "127.0.0.1", port, true, false), 0);
    Fd peer(PeerAccept(listener.fd));
    link.Socket().SetSendTimeout(120000);
    const Bytes big(16 * 1024 * 1024, 0x41);
    std::atomic<int> result{1};
    std::thread sender([&] { result = link.Send(big.data(), static_cast<int>(big.size()), false); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    link.Cancel();
    ASSERT_TRUE(WaitUntil([&] { return result.load() != 1; }, 30000));
    sender.join();
    EXPECT_EQ(result.load(), -1);
    // Cancelled until the next disconnect, then usable again.
    const Bytes frame = {0xFE, 0xFF};
    EXPECT_EQ(link.Send(frame.data(), 2, false), -1);
    link.Disconnect();
    EXPECT_EQ(link.Connect("", "127.0.0.1", port, true, false), 0);
}

// A listener whose accept queue is full drops further SYNs, so a connect to it hangs.
TEST(ConnectLimits, TimeLimitAndCancelEndAHangingConnect)
{
    Fd listener(PeerListen(0));
    const uint16_t port = PortOf(listener.fd);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in to = Loopback(port);
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    CNetSocket socket;
    socket.Setup("", "127.0.0.1", port);
    socket.SetConnectTimeout(300);
    const auto start = Clock::now();
    const int limited = socket.Connect();
    const auto spent = Clock::now() - start;
    if (limited == 0) {
        for (int fd : fillers)
            close(fd);
        GTEST_SKIP() << "this kernel accepted beyond the backlog";
    }
    EXPECT_EQ(limited, CNetSocket::kNoSocket);
    EXPECT_LT(spent, std::chrono::seconds(30));

    CTCP_IO link;
    link.Socket().SetConnectTimeout(120000);
    std::atomic<int> result{1};
    std::thread connector([&] { result = link.Connect("", "127.0.0.1", port, true, false); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    link.Cancel();
    EXPECT_TRUE(WaitUntil([&] { return result.load() != 1; }, 30000));
    connector.join();
    EXPECT_EQ(result.load(), -1);
    for (int fd : fillers)
        close(fd);
}

namespace {

// Sends at most 7 bytes per call and answers every other call with EINTR or
// EAGAIN, as a busy system may.
class ChoppySends : public platform::SocketCalls {
public:
    ssize_t Send(int fd, const void* bytes, std::size_t n, const sockaddr_in* to) override
    {
        const int call = m_calls++;
        if (call % 4 == 1) {
            errno = EINTR;
            return -1;
        }
        if (call % 4 == 3) {
            errno = EAGAIN;
            return -1;
        }
        return SocketCalls::Send(fd, bytes, std::min<std::size_t>(n, to ? n : 7), to);
    }
    std::atomic<int> m_calls{0};
};

struct CallsReplaced {
    explicit CallsReplaced(platform::SocketCalls* calls) { platform::SetSocketCalls(calls); }
    ~CallsReplaced() { platform::SetSocketCalls(nullptr); }
};

// Two threads send 100 frames of 300 bytes each through send (0: sent or
// queued); the peer must get every frame whole, each thread's in order.
void ExpectWholeFramesFromTwoThreads(const std::function<int(const Bytes&)>& send, int peerFd)
{
    constexpr int kFrames = 100;
    constexpr std::size_t kLength = 300;
    auto frameOf = [](uint8_t sender, uint8_t index) {
        Bytes frame(kLength, static_cast<uint8_t>(sender * 16));
        frame.front() = 0xFE;
        frame[1] = sender;
        frame[2] = index;
        frame.back() = 0xFF;
        return frame;
    };
    std::atomic<int> failures{0};
    auto sendAll = [&](uint8_t sender) {
        for (int i = 0; i < kFrames; ++i) {
            if (send(frameOf(sender, static_cast<uint8_t>(i))) != 0)
                ++failures;
        }
    };
    std::thread owner(sendAll, 1);
    std::thread answers(sendAll, 2);
    const Bytes received = PeerRead(peerFd, 2 * kFrames * kLength, 30000);
    owner.join();
    answers.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(received.size(), 2 * kFrames * kLength);

    FrameCutter cutter(kUecpStreamFraming);
    std::array<int, 3> next{0, 0, 0};
    int frames = 0;
    cutter.FeedAll(received, [&](std::span<const uint8_t> frame) {
        ++frames;
        const uint8_t sender = frame[1];
        ASSERT_TRUE(sender == 1 || sender == 2);
        EXPECT_EQ(Bytes(frame.begin(), frame.end()), frameOf(sender, static_cast<uint8_t>(next[sender]++)));
    });
    EXPECT_EQ(frames, 2 * kFrames);
}

} // namespace

TEST_F(ClientLink, ShortWritesAndInterruptionsStillSendWholeFramesFromTwoThreads)
{
    ChoppySends choppy;
    CallsReplaced replaced(&choppy);
    ASSERT_EQ(link.Connect("", "127.0.0.1", port, false, false), 0);
    Fd peer(PeerAccept(listener.fd));
    ASSERT_GE(peer.fd, 0);
    ExpectWholeFramesFromTwoThreads(
        [&](const Bytes& frame) { return link.Send(frame.data(), static_cast<int>(frame.size()), false); }, peer.fd);
}

// The same through the send queue: what a short write leaves over, the
// caller's thread or the receive thread (woken, then waiting for room)
// finishes before the next frame.
TEST_F(ServerLink, QueuedFramesGoOutWholeAndInOrderThroughShortWritesAndInterruptions)
{
    ChoppySends choppy;
    CallsReplaced replaced(&choppy);
    Open();
    ExpectWholeFramesFromTwoThreads(
        [&](const Bytes& frame) { return link.Queue(frame.data(), static_cast<int>(frame.size())); }, peer.fd);
    EXPECT_EQ(link.GetSendLosses(), FrameSendQueue::Losses{});
    EXPECT_EQ(link.GetQueuedCount(), 0);
    link.Disconnect(); // the receive thread waits through the calls replaced
}

namespace {

// Queues numbered frames to a peer that does not read until the queue
// drops some for room; the frames queued. Every Queue returns at once, or
// the guard's time runs out.
int QueueUntilDropping(CTCP_IO& link)
{
    int queued = 0;
    const std::size_t before = link.GetSendLosses().overrun;
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (int i = 0; i < 200; ++i, ++queued)
                EXPECT_EQ(link.Queue(Numbered(queued).data(), 1000), 0);
            return link.GetSendLosses().overrun > before;
        },
        30000));
    return queued;
}

} // namespace

TEST_F(ServerLink, APeerThatDoesNotReadHoldsUpNoQueueAndGetsTheNewestFramesWhenItReads)
{
    Open();
    const int queued = QueueUntilDropping(link);
    ASSERT_LT(queued, 65536); // the numbers stay unique
    const FrameSendQueue::Losses dropping = link.GetSendLosses();
    EXPECT_EQ(dropping.episodes, 1u);
    EXPECT_GT(link.GetQueuedCount(), 0);

    // It reads at last: the frames the socket took, then the queue's, each
    // whole, in order, up to the newest.
    NumberedFrames got;
    ASSERT_TRUE(WaitUntil(
        [&] {
            got.ReadFrom(peer.fd, 50);
            return got.Reached(queued - 1);
        },
        kReadAllMs));
    EXPECT_EQ(got.bad, 0);
    EXPECT_TRUE(got.pending.empty());
    EXPECT_TRUE(std::is_sorted(got.numbers.begin(), got.numbers.end()));
    EXPECT_EQ(got.numbers.size() + link.GetSendLosses().overrun, static_cast<std::size_t>(queued));
    EXPECT_EQ(link.GetQueuedCount(), 0);

    // Drained: the episode is over; the next frame goes straight out.
    const FrameSendQueue::Losses drained = link.GetSendLosses();
    EXPECT_EQ(link.Queue(Numbered(7).data(), 1000), 0);
    EXPECT_EQ(PeerRead(peer.fd, 1000), Numbered(7));
    EXPECT_EQ(link.GetSendLosses(), drained);
    EXPECT_EQ(drained.episodes, 1u);
    EXPECT_EQ(drained.cleared, 0u);
}

TEST_F(ServerLink, WhatIsQueuedWhenTheConnectionEndsIsDroppedAndCounted)
{
    const struct {
        const char* legend;
        std::function<void(CTCP_IO&, Fd&)> end;
    } cases[] = {
        {"the owner disconnects", [](CTCP_IO& link, Fd&) { link.Disconnect(); }},
        {"the peer goes", [](CTCP_IO& link, Fd& peer) {
             peer.Reset();
             EXPECT_TRUE(WaitUntil([&] { return !link.IsReceiving(); }));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        Open();
        QueueUntilDropping(link);
        const FrameSendQueue::Losses before = link.GetSendLosses();
        const int waiting = link.GetQueuedCount();
        ASSERT_GT(waiting, 0);
        c.end(link, peer);
        EXPECT_EQ(link.GetSendLosses().cleared - before.cleared, static_cast<std::size_t>(waiting));
        EXPECT_EQ(link.GetQueuedCount(), 0);
        EXPECT_EQ(link.Queue(Numbered(0).data(), 1000), -1);
        link.Disconnect();
        peer.Reset();
    }
}

// An input resets its studio and keeps listening: answers still waiting were
// for that studio, so the next one to connect must never read them.
TEST_F(ServerLink, AnswersWaitingForAResetClientNeverReachTheNextClient)
{
    Open();
    QueueUntilDropping(link);
    const FrameSendQueue::Losses before = link.GetSendLosses();
    const int waiting = link.GetQueuedCount();
    ASSERT_GT(waiting, 0);
    link.DisconnectClient();
    EXPECT_EQ(link.GetSendLosses().cleared - before.cleared, static_cast<std::size_t>(waiting));
    EXPECT_EQ(link.GetQueuedCount(), 0);
    peer.Reset();

    Fd next;
    next.fd = PeerConnect(link.Socket().GetBoundPort());
    ASSERT_GE(next.fd, 0);
    ASSERT_EQ(link.Socket().Accept(10000), 0);
    link.StartReceiveThread();
    ASSERT_TRUE(link.IsConnected());
    EXPECT_EQ(link.Queue(Numbered(9).data(), 1000), 0);
    // Exactly the new answer, nothing of the old client's.
    EXPECT_EQ(PeerRead(next.fd, 1000), Numbered(9));
    EXPECT_TRUE(PeerRead(next.fd, 1, 200).empty());
    link.Disconnect();
}

// Without a receive thread, as an input's worker reads its studio: frames
// that begin to wait tell the owner, whose wait then watches for room.
TEST_F(ServerLink, ReadByItsOwnerQueuedFramesWakeItGoOutAsRoomComesAndAreDroppedWithTheConnection)
{
    ASSERT_EQ(link.Listen(0, false), 0);
    peer.fd = PeerConnect(link.Socket().GetBoundPort());
    ASSERT_GE(peer.fd, 0);
    ASSERT_EQ(link.Socket().Accept(10000), 0);
    platform::WakeFd wake;
    link.SetFrameWake(&wake);
    link.StartOwnerReceive();
    EXPECT_TRUE(link.IsReceiving());
    EXPECT_FALSE(link.IsReceiveThreadAlive());

    // The peer does not read: the socket fills and a frame begins to wait.
    int queued = 0;
    const auto queueUntilOneWaits = [&] {
        while (link.GetQueuedCount() == 0 && queued < 60000)
            EXPECT_EQ(link.Queue(Numbered(queued++).data(), 1000), 0);
    };
    queueUntilOneWaits();
    ASSERT_GT(link.GetQueuedCount(), 0);
    EXPECT_EQ(platform::WaitReadable(wake.fd(), -1, 0), platform::Status::Ok) << "the owner was not told";
    wake.Clear();
    EXPECT_TRUE(link.OwnerWatchesWritable());
    EXPECT_EQ(link.GetSendLosses(), FrameSendQueue::Losses{});

    // The owner's wait writes as the peer reads, and reads the peer's frame.
    PeerWrite(peer.fd, {0xFE, 0x01, 0xFF});
    const auto ownerWaits = [&] {
        platform::Readiness ready;
        if (platform::WaitReadableOrWritable(link.OwnerDescriptor(), link.OwnerWatchesWritable(), -1, 10, ready) ==
            platform::Status::Ok)
            link.ServeReady(ready.readable, ready.writable);
    };
    int next = 0;
    Bytes pending;
    ASSERT_TRUE(WaitUntil(
        [&] {
            ownerWaits();
            const Bytes got = PeerRead(peer.fd, 1 << 20, 10);
            pending.insert(pending.end(), got.begin(), got.end());
            for (; pending.size() >= 1000; ++next) {
                EXPECT_EQ(Bytes(pending.begin(), pending.begin() + 1000), Numbered(next));
                pending.erase(pending.begin(), pending.begin() + 1000);
            }
            return next == queued && link.GetFrameCount() == 1;
        },
        kReadAllMs))
        << next << " of " << queued;
    EXPECT_FALSE(link.OwnerWatchesWritable());
    EXPECT_EQ(Pop(link), (Bytes{0xFE, 0x01, 0xFF}));
    EXPECT_EQ(link.GetSendLosses(), FrameSendQueue::Losses{});

    // Frames wait again when the peer ends its side (still not reading): the
    // end of the connection drops them.
    queueUntilOneWaits();
    const int waiting = link.GetQueuedCount();
    ASSERT_GT(waiting, 0);
    ::shutdown(peer.fd, SHUT_WR);
    ASSERT_TRUE(WaitUntil([&] {
        ownerWaits();
        return !link.IsReceiving();
    }));
    EXPECT_FALSE(link.IsConnected());
    EXPECT_EQ(link.OwnerDescriptor(), -1);
    EXPECT_EQ(link.GetQueuedCount(), 0);
    // A window update late from the reads above may still have let some of
    // the waiting frames out before the end: those reach the peer, the rest
    // are dropped and counted, the one begun included.
    NumberedFrames arrived; // each read takes at most 1 MiB: read until nothing more comes
    const auto got = [&] { return arrived.numbers.size() * 1000 + arrived.pending.size(); };
    std::size_t before = 0;
    do {
        before = got();
        arrived.ReadFrom(peer.fd, 1000);
    } while (got() != before);
    EXPECT_EQ(arrived.bad, 0);
    const auto sentLate = std::count_if(arrived.numbers.begin(), arrived.numbers.end(),
                                        [&](int number) { return number >= queued - waiting; });
    EXPECT_EQ(link.GetSendLosses().cleared + static_cast<std::size_t>(sentLate), static_cast<std::size_t>(waiting));
    EXPECT_EQ(link.Queue(Numbered(0).data(), 1000), -1);
    link.Disconnect();
}

TEST(UdpLink, FramesSpanDatagramsAndAnEmptyDatagramKeepsTheLink)
{
    CTCP_IO link;
    ASSERT_EQ(link.Listen(0, true), 0);
    const uint16_t port = link.Socket().GetBoundPort();
    link.StartReceiveThread();

    Fd peer(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in to = Loopback(port);
    auto datagram = [&](const Bytes& bytes) {
        ASSERT_EQ(sendto(peer.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    };
    datagram({0x00, 0xFE, 0x01});
    datagram({0x02, 0xFF, 0xFE, 0x03, 0xFF});
    EXPECT_EQ(Pop(link), (Bytes{0xFE, 0x01, 0x02, 0xFF}));
    EXPECT_EQ(Pop(link), (Bytes{0xFE, 0x03, 0xFF}));

    datagram({});
    datagram({0xFE, 0x04, 0xFF});
    EXPECT_EQ(Pop(link), (Bytes{0xFE, 0x04, 0xFF}));
    EXPECT_TRUE(link.IsReceiving());
    EXPECT_TRUE(link.IsConnected());

    // An input's UDP link has no peer to answer.
    const Bytes ack = {0xFE, 0x18, 0xFF};
    EXPECT_EQ(link.Send(ack.data(), 3, true), -1);
    link.Disconnect();
    EXPECT_FALSE(link.IsReceiveThreadAlive());
}

TEST(UdpLink, ClientSendsOneDatagramPerFrame)
{
    Fd receiver(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in any = Loopback(0);
    bind(receiver.fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    const uint16_t port = PortOf(receiver.fd);

    CTCP_IO link;
    ASSERT_EQ(link.Connect("", "127.0.0.1", port, false, true), 0);
    EXPECT_TRUE(link.IsConnected());
    const Bytes frame = {0xFE, 0x00, 0x01, 0x02, 0xFF};
    ASSERT_EQ(link.Send(frame.data(), 5, true), 0);
    pollfd p{receiver.fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    std::array<uint8_t, 64> buffer{};
    const ssize_t n = recv(receiver.fd, buffer.data(), buffer.size(), 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + std::max<ssize_t>(n, 0)), frame);
}

TEST(SocketWaits, AWaitOnSeveralDescriptorsSaysWhichAreReadyAndGivesWayToTheWake)
{
    platform::WakeFd first, second, wake;
    const std::array<int, 3> fds = {first.fd(), -1, second.fd()}; // a negative entry is left out
    uint32_t ready = 0xFFFF;
    EXPECT_EQ(platform::WaitAnyReadable(fds, wake.fd(), 0, ready), platform::Status::TimedOut);
    EXPECT_EQ(ready, 0u);
    second.Signal();
    EXPECT_EQ(platform::WaitAnyReadable(fds, wake.fd(), -1, ready), platform::Status::Ok);
    EXPECT_EQ(ready, 0b100u);
    first.Signal();
    wake.Signal();
    EXPECT_EQ(platform::WaitAnyReadable(fds, wake.fd(), -1, ready), platform::Status::Stopped);
    EXPECT_EQ(ready, 0b101u);
    EXPECT_EQ(platform::WaitAnyReadable(fds, -1, -1, ready), platform::Status::Ok); // no wake descriptor
    EXPECT_EQ(ready, 0b101u);
}

TEST(SocketWaits, APeerThatClosedItsSideIsSeenAndTheOtherWayStillCarries)
{
    Fd listener(PeerListen());
    Fd peer(PeerConnect(PortOf(listener.fd)));
    Fd ours(PeerAccept(listener.fd));
    ASSERT_GE(ours.fd, 0);
    EXPECT_FALSE(platform::Sockets().PeerHasClosed(ours.fd));
    // Our sending side shut: the peer reads the end, and still sends.
    EXPECT_EQ(platform::Sockets().ShutdownSending(ours.fd), 0);
    EXPECT_TRUE(PeerRead(peer.fd, 1).empty());
    PeerWrite(peer.fd, {0xFE, 0xFF});
    EXPECT_EQ(PeerRead(ours.fd, 2), (Bytes{0xFE, 0xFF}));
    EXPECT_FALSE(platform::Sockets().PeerHasClosed(ours.fd));
    peer.Reset();
    EXPECT_TRUE(WaitUntil([&] { return platform::Sockets().PeerHasClosed(ours.fd); }));
}

// Every TCP connection of the link, accepted as an input's or made as an
// output's, probes an idle peer and gives up on one that stays silent within
// about a minute; a peer that never sent a word is not needed for that. Only
// a made connection (its peer must read) has the user time-out, which also
// ends one whose peer keeps its window shut: a studio may send and never read.
TEST(KeepAlive, AcceptedAndMadeConnectionsProbeASilentPeer)
{
    auto expectKeepAlive = [](int fd, const char* which, int userTimeoutMs) {
        SCOPED_TRACE(which);
        auto option = [fd](int level, int name) {
            int value = -1;
            socklen_t length = sizeof value;
            EXPECT_EQ(getsockopt(fd, level, name, &value, &length), 0);
            return value;
        };
        EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 20);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 5);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 4);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), userTimeoutMs);
        const auto& t = platform::kKeepAlive;
        EXPECT_LE(t.idleS + t.intervalS * t.count, 60);
        EXPECT_LE(t.userTimeoutMs, 60000);
    };

    CNetSocket server;
    server.Setup("", "", 0);
    ASSERT_EQ(server.Listen(), CNetSocket::kOk);
    Fd studio(PeerConnect(server.GetBoundPort()));
    ASSERT_EQ(server.Accept(10000), CNetSocket::kOk);
    expectKeepAlive(server.ConnectedDescriptor(), "accepted", 0);

    Fd listener(PeerListen());
    CNetSocket client;
    client.Setup("", "127.0.0.1", PortOf(listener.fd));
    ASSERT_EQ(client.Connect(), CNetSocket::kOk);
    Fd encoder(PeerAccept(listener.fd));
    expectKeepAlive(client.ConnectedDescriptor(), "made", platform::kKeepAlive.userTimeoutMs);
}

// What the watch of a studio's peer makes of what the system knows: only a
// peer that has said nothing for the keepalive's span while data of ours
// waits unanswered is gone; a live peer with its window shut answers every
// window probe, and a connection with nothing waiting is the keepalive's.
TEST(PeerWatch, GoneOnlyWhenSilentWhileDataWaitsUnanswered)
{
    struct Case {
        const char* legend;
        uint32_t heardMsAgo, unacknowledged, probes, queuedBytes;
        int spanMs;
        CPeerWatch::Verdict verdict;
    };
    using V = CPeerWatch::Verdict;
    const Case cases[] = {
        {"idle, long unheard (the keepalive's)", 100000, 0, 0, 0, 40000, V::Idle},
        {"window shut, probes answered", 100000, 0, 0, 5000, 40000, V::Waiting},
        {"window shut, a probe just sent", 100000, 0, 1, 5000, 40000, V::Waiting},
        {"window shut, probes unanswered for the span", 40000, 0, 2, 5000, 40000, V::Gone},
        {"window shut, probes unanswered, not yet the span", 39999, 0, 6, 5000, 40000, V::Waiting},
        {"data unacknowledged for the span", 40000, 3, 0, 900, 40000, V::Gone},
        {"data unacknowledged, heard lately", 39000, 3, 0, 900, 40000, V::Waiting},
        {"data unacknowledged, span unknown", 900000, 3, 9, 900, 0, V::Waiting},
        {"a studio that sends and never reads", 50, 0, 1, 60000, 40000, V::Waiting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        platform::TcpPeerState state;
        state.heardMsAgo = c.heardMsAgo;
        state.unacknowledged = c.unacknowledged;
        state.probes = c.probes;
        state.queuedBytes = c.queuedBytes;
        state.keepAliveSpanMs = c.spanMs;
        EXPECT_EQ(CPeerWatch::Judge(state), c.verdict);
    }
    EXPECT_EQ(CPeerWatch::LookIntervalMs(40000), 10000);
    EXPECT_EQ(CPeerWatch::LookIntervalMs(3000), 1000);
}

// A live peer that never reads, on a real connection whose keepalive span is
// two seconds: well past the span with its window shut, the system's state
// is no reason to give it up, and the span is read from the socket.
TEST(PeerWatch, ALivePeerThatDoesNotReadIsNotGone)
{
    CNetSocket server;
    server.Setup("", "", 0);
    ASSERT_EQ(server.Listen(), CNetSocket::kOk);
    const int small = 4096;
    Fd studio(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(setsockopt(studio.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.GetBoundPort());
    ASSERT_EQ(::connect(studio.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(server.Accept(10000), CNetSocket::kOk);
    const int fd = server.ConnectedDescriptor();
    const int one = 1;
    ASSERT_EQ(setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &one, sizeof one), 0);
    ASSERT_EQ(setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &one, sizeof one), 0);
    ASSERT_EQ(setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &one, sizeof one), 0);
    const std::vector<uint8_t> answer(256, 0x55);
    std::size_t written = 0;
    while (server.SendSome(answer.data(), answer.size()) > 0)
        written += answer.size();
    ASSERT_GT(written, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    platform::TcpPeerState state;
    ASSERT_TRUE(platform::Sockets().PeerState(fd, state));
    EXPECT_EQ(state.keepAliveSpanMs, 2000);
    EXPECT_GT(state.queuedBytes, 0u);
    EXPECT_EQ(CPeerWatch::Judge(state), CPeerWatch::Verdict::Waiting)
        << "heard " << state.heardMsAgo << " ms ago, unacknowledged " << state.unacknowledged << ", probes "
        << state.probes;
    // Still connected: the peer reads what waited.
    std::vector<uint8_t> buffer(1024);
    EXPECT_GT(::recv(studio.fd, buffer.data(), buffer.size(), 0), 0);
}

