// The pieces the simulated devices share: control lines, device arguments,
// the bounded outbox, the event loop and the pace of generated frames.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/peer/control_line.h"
#include "tools/peer/event_loop.h"
#include "tools/peer/options.h"
#include "tools/peer/outbox.h"
#include "tools/peer/send_pace.h"

namespace {

// ---------------------------------------------------------------- control lines

TEST(PeerControlLine, DeviceAndArguments)
{
    // Each row is a line parsed for three devices; when ok is false only the error text is
    // compared, because the parsed parts are not checked.
    struct Case {
        const char* line;
        bool ok;
        const char* verb;
        std::vector<int> targets;
        std::vector<std::string> args;
        const char* error;
    };
    // Blank lines parse to an empty verb; "*" stands for every device, 0 to 2; a verb with no
    // target, a target of 3 or more, a negative one or one with trailing letters each fail and
    // name what was refused.
    const Case cases[] = {
        {"", true, "", {}, {}, ""},
        {"   ", true, "", {}, {}, ""},
        {"set 1 4 1", true, "set", {1}, {"4", "1"}, ""},
        {"  flip\t* 3  ", true, "flip", {0, 1, 2}, {"3"}, ""},
        {"close", false, "", {}, {}, "no device in 'close'"},
        {"close 3", false, "", {}, {}, "no device '3'"},
        {"close -1", false, "", {}, {}, "no device '-1'"},
        {"close 1x", false, "", {}, {}, "no device '1x'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        peer::ControlLine line;
        // A verb set in advance shows that the parser replaces what the line held, so a blank line
        // ends with an empty verb and not "stale".
        line.verb = "stale";
        std::string error;
        // The 3 is the number of devices, so only targets 0, 1 and 2 are accepted.
        EXPECT_EQ(peer::ParseControlLine(c.line, 3, line, error), c.ok);
        EXPECT_EQ(error, c.error);
        if (!c.ok)
            continue;
        EXPECT_EQ(line.verb, c.verb);
        EXPECT_EQ(line.targets, c.targets);
        EXPECT_EQ(line.args, c.args);
    }
}

TEST(PeerControlLine, NumbersAndHexArguments)
{
    peer::ControlLine line;
    std::string error;
    // One device, so 0 is the target and the arguments are, by index, "0x1F", "31", "70000", "fe"
    // and "00".
    ASSERT_TRUE(peer::ParseControlLine("word 0 0x1F 31 70000 fe 00", 1, line, error));
    long n = -1;
    // Number takes index, lowest, highest, the output and, last, whether a 0x form is allowed.
    EXPECT_FALSE(line.Number(0, 0, 0xFFFF, n)) << "0x only where hex is asked for";
    EXPECT_TRUE(line.Number(0, 0, 0xFFFF, n, true));
    EXPECT_EQ(n, 0x1F);
    EXPECT_TRUE(line.Number(1, 0, 31, n));
    EXPECT_EQ(n, 31);
    // 31 is above the highest of 30 and is refused.
    EXPECT_FALSE(line.Number(1, 0, 30, n));
    // 70000 is above 0xFFFF, so it is refused even with hex allowed.
    EXPECT_FALSE(line.Number(2, 0, 0xFFFF, n, true));
    EXPECT_FALSE(line.Number(9, 0, 10, n)) << "a missing argument";
    EXPECT_EQ(n, 31) << "a refused number leaves the last value";

    ASSERT_TRUE(peer::ParseControlLine("raw 0 FE 00 41", 1, line, error));
    EXPECT_EQ(line.HexBytes(), (peer::Bytes{0xFE, 0x00, 0x41}));
    ASSERT_TRUE(peer::ParseControlLine("raw 0 FE0 041", 1, line, error));
    // "FE0" and "041" join to "FE0041", which reads as FE 00 41.
    EXPECT_EQ(line.HexBytes(), (peer::Bytes{0xFE, 0x00, 0x41})) << "parts join before they are read";
    ASSERT_TRUE(peer::ParseControlLine("raw 0 FE 0", 1, line, error));
    // "FE" and "0" join to three hex digits, an odd count, and the result tests false.
    EXPECT_FALSE(line.HexBytes());
}

// ---------------------------------------------------------------- device arguments

TEST(PeerDeviceArgument, CountAndLoopbackHosts)
{
    struct Case {
        const char* argument;
        bool ok;
        std::vector<std::string> hosts;
    };
    const Case cases[] = {
        {"127.0.0.2", true, {"127.0.0.2"}},
        {"127.0.0.254/3", true, {"127.0.0.254", "127.0.0.255", "127.0.1.0"}},
        {"127.255.255.255/2", true, {"127.255.255.255", "128.0.0.0"}},
        {"10.0.0.1", false, {}},
        {"localhost", false, {}},
        {"127.0.0.1/0", false, {}},
        {"127.0.0.1/251", false, {}},
        {"127.0.0.1/x", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        std::string_view rest;
        long count = 0;
        std::vector<std::string> hosts;
        std::string error;
        // LoopbackHosts runs only when the count was split off; the next checks expect an error
        // text exactly when either step failed.
        const bool ok = peer::SplitDeviceCount(c.argument, rest, count, error) &&
                        peer::LoopbackHosts(std::string(rest), count, hosts, error);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(ok, error.empty()) << error;
        if (ok) {
            EXPECT_EQ(hosts, c.hosts);
        }
    }
}

// ---------------------------------------------------------------- outbox

struct SocketPair {
    SocketPair()
    {
        int fds[2];
        // Non-blocking, so a write to a full socket returns at once instead of waiting for the
        // reader.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        ours = peer::Fd(fds[0]);
        theirs = peer::Fd(fds[1]);
        // A small send buffer lets a few 1000-byte blocks fill the socket, so the Blocked result
        // is reached quickly.
        int small = 4096;
        setsockopt(ours.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    peer::Bytes ReadAll()
    {
        peer::Bytes got;
        uint8_t chunk[65536];
        // The read end is non-blocking too, so this stops once nothing is buffered and returns
        // only what has arrived so far.
        for (ssize_t n; (n = ::read(theirs.get(), chunk, sizeof chunk)) > 0;)
            got.insert(got.end(), chunk, chunk + n);
        return got;
    }
    peer::Fd ours, theirs;
};

TEST(PeerOutbox, KeepsOrderWhileBlockedAndDrainsWhenRead)
{
    SocketPair pair;
    peer::Outbox out;
    peer::Bytes sent;
    peer::Bytes block(1000);
    // Each block is filled with its round number, so a lost, repeated or reordered block shows in
    // the final compare.
    int round = 0;
    peer::Outbox::Result result = peer::Outbox::Result::Written;
    // A Blocked write still counts as sent, because what the socket did not take waits in the
    // outbox.
    while (result == peer::Outbox::Result::Written) {
        for (uint8_t& b : block)
            b = static_cast<uint8_t>(round);
        ++round;
        ASSERT_TRUE(out.Fits(block.size()));
        result = out.Write(pair.ours.get(), block);
        sent.insert(sent.end(), block.begin(), block.end());
        ASSERT_LT(round, 100000) << "the socket never filled";
    }
    ASSERT_EQ(result, peer::Outbox::Result::Blocked);
    EXPECT_FALSE(out.Empty());
    const peer::Bytes tail = {0xAA, 0xBB};
    EXPECT_EQ(out.Write(pair.ours.get(), tail), peer::Outbox::Result::Queued) << "never ahead of what waits";
    sent.insert(sent.end(), tail.begin(), tail.end());

    peer::Bytes got;
    // Reading and flushing take turns until nothing waits; the bound keeps a stuck outbox from
    // looping for ever.
    for (int i = 0; i < 100000 && !out.Empty(); ++i) {
        const peer::Bytes part = pair.ReadAll();
        got.insert(got.end(), part.begin(), part.end());
        ASSERT_NE(out.Flush(pair.ours.get()), peer::Outbox::Result::Failed);
    }
    EXPECT_TRUE(out.Empty());
    const peer::Bytes rest = pair.ReadAll();
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, sent);
    // With nothing waiting, a flush has nothing to do and reports Written.
    EXPECT_EQ(out.Flush(pair.ours.get()), peer::Outbox::Result::Written);
}

TEST(PeerOutbox, BoundedBacklogAndAClosedPeer)
{
    SocketPair pair;
    peer::Outbox out;
    // Twice the backlog limit, yet it fits because nothing waits; the socket takes part of it and
    // the rest waits.
    const peer::Bytes big(2 * peer::Outbox::kMaxPending, 0x41);
    EXPECT_TRUE(out.Fits(big.size())) << "nothing waits: any size may be tried";
    ASSERT_EQ(out.Write(pair.ours.get(), big), peer::Outbox::Result::Blocked);
    const peer::Bytes block(4096, 0x42);
    int queued = 0;
    // Blocks are queued until Fits refuses; reaching 1000 would mean the backlog has no bound.
    while (out.Fits(block.size()) && queued < 1000) {
        ASSERT_EQ(out.Write(pair.ours.get(), block), peer::Outbox::Result::Queued);
        ++queued;
    }
    EXPECT_LT(queued, 1000) << "a reader that never reads must not grow the backlog without end";
    EXPECT_FALSE(out.Fits(block.size()));

    // With the reader closed, the waiting bytes cannot be sent, and a fresh outbox writing
    // directly fails the same way.
    pair.theirs.Reset();
    EXPECT_EQ(out.Flush(pair.ours.get()), peer::Outbox::Result::Failed);
    peer::Outbox fresh;
    EXPECT_EQ(fresh.Write(pair.ours.get(), {1, 2, 3}), peer::Outbox::Result::Failed);
}

// ---------------------------------------------------------------- event loop

struct Pipe {
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        read = peer::Fd(fds[0]);
        write = peer::Fd(fds[1]);
    }
    // Put expects the pipe to take the whole text in one write.
    void Put(const std::string& text) { EXPECT_EQ(::write(write.get(), text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    peer::Fd read, write;
};

TEST(PeerEventLoop, TimersInDeadlineOrderAndControlLinesWhole)
{
    peer::EventLoop loop;
    std::string error;
    ASSERT_TRUE(loop.Open(error)) << error;
    Pipe stop, control;
    std::vector<std::string> seen;
    // Equal deadlines keep the order they were asked in; a part line waits
    // for its end; a line cut off by the end of the stream is not taken. The
    // line ends 580 ms before the later timers, and the timers are asked for
    // within 590 ms of each other even on a loaded machine, so it keeps the order.
    loop.After(600, [&] { seen.push_back("t600a"); });
    // Asked for after t600a but due at once, so it runs first.
    loop.After(0, [&] { seen.push_back("t0"); });
    loop.After(600, [&] { seen.push_back("t600b"); });
    // At 10 ms half a line goes out; the inner timer at about 20 ms ends it with "3\n", then sends
    // "close 1" with no line end and closes the stream, so that line is never handed on.
    loop.After(10, [&] {
        seen.push_back("t10");
        control.Put("flip 0 ");
        loop.After(10, [&] {
            control.Put("3\nclose 1");
            control.write.Reset();
        });
    });
    // The stop pipe ends Run at 900 ms, after every other timer.
    loop.After(900, [&] { stop.Put("x"); });
    int idles = 0;
    peer::EventLoop::Handlers handlers;
    handlers.control = [&](const std::string& line) { seen.push_back("line:" + line); };
    handlers.idle = [&] { ++idles; };
    // No event is expected; one would appear in seen and fail the compare.
    handlers.event = [&](uint64_t, uint32_t) { seen.push_back("event"); };
    ASSERT_EQ(loop.Run(stop.read.get(), control.read.get(), handlers, error), 0) << error;
    EXPECT_EQ(seen, (std::vector<std::string>{"t0", "t10", "line:flip 0 3", "t600a", "t600b"}));
    // The loop sleeps between wake-ups rather than turning on the ended stream.
    EXPECT_LT(idles, 50);
}

// ---------------------------------------------------------------- pace of generated frames

TEST(PeerSendPace, GeneratesAtTheRateThenSaysSentAllAndExits)
{
    std::FILE* records = std::tmpfile();
    ASSERT_TRUE(records);
    peer::SendPace pace;
    // Three frames, then an exit 50 ms after the last one.
    pace.rate = 1000; // one a millisecond
    pace.count = 3;
    pace.exitAfterMs = 50;
    std::vector<long> made;
    auto generate = [&](long n) { made.push_back(n); };
    const int64_t t0 = 1000000;

    // A deadline of 0 means none; 1 means due at once.
    EXPECT_EQ(pace.NextDueUs(false), 0) << "the script is not done";
    EXPECT_EQ(pace.NextDueUs(true), 1) << "the first frame is due at once";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(pace.Step(t0, records, generate));
    EXPECT_EQ(made, (std::vector<long>{0}));
    // Frame 0 was made at t0, so frame 1 is due one period, 1000 us, later.
    EXPECT_EQ(pace.NextDueUs(true), t0 + 1000);
    EXPECT_FALSE(pace.Step(t0 + 999, records, generate));
    EXPECT_EQ(made.size(), 1u);
    // Frames 1 and 2 were due at t0 + 1000 and t0 + 2000; both are made in this step, which
    // reaches the count of 3.
    EXPECT_FALSE(pace.Step(t0 + 2500, records, generate)) << "late: catches up, then arms the exit";
    EXPECT_EQ(made, (std::vector<long>{0, 1, 2}));
    EXPECT_FALSE(pace.Step(t0 + 2600, records, generate));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SENT ALL\n") << "said once";
    // The exit is set 50 ms, 50000 us, after the step that sent the last frame.
    EXPECT_EQ(pace.NextDueUs(true), t0 + 2500 + 50000);
    // True tells the caller to exit; no frame is made past the count.
    EXPECT_TRUE(pace.Step(t0 + 52500, records, generate));
    EXPECT_EQ(made.size(), 3u);
    std::fclose(records);

    peer::SendPace none; // no rate, no exit: SENT ALL at once and then nothing due
    testing::internal::CaptureStdout();
    EXPECT_FALSE(none.Step(t0, stdout, generate));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SENT ALL\n");
    EXPECT_EQ(none.NextDueUs(true), 0);
}

TEST(PeerSendPace, EarliestDeadline)
{
    // 0 is no deadline, never the earliest of two.
    const int64_t cases[][3] = {{0, 0, 0}, {0, 5, 5}, {5, 0, 5}, {7, 5, 5}, {5, 7, 5}};
    // Earliest ignores a 0 and picks the smaller of two nonzero deadlines.
    for (const auto& c : cases)
        EXPECT_EQ(peer::Earliest(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

} // namespace
