// The bounded send queue on its own: bounds, which frames it drops, what
// goes out and in which order, and the overrun episodes, without sockets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/link/send_queue.h"

namespace {

// One step on the queue: push a frame (its text's bytes), let bytes go out,
// or clear it.
struct Step {
    // Kind picks the field a step uses: Push reads frame, Write reads bytes, and Clear reads
    // neither, so the unused fields keep their defaults.
    enum Kind { Push, Write, Clear } kind;
    std::string frame = {};  // Push
    std::size_t bytes = 0;   // Write: how many (at most what Next offers)
};
// The three makers keep the case table short; Write passes an empty frame only to reach bytes by
// position, and Clear leaves both fields at their defaults.
Step Push(std::string frame) { return {Step::Push, std::move(frame)}; }
Step Write(std::size_t bytes) { return {Step::Write, {}, bytes}; }
Step Clear() { return {Step::Clear}; }

// One table row holds the bounds given to the constructor, the steps, and every byte expected on
// the wire. It also holds the three loss counters and the value Overrunning should have after the
// steps, before the final drain.
struct QueueCase {
    const char* legend;
    std::size_t maxFrames;
    std::size_t maxBytes;
    std::vector<Step> steps;
    std::string wire;      // every byte written, the steps' and then the rest
    FrameSendQueue::Losses lost;
    bool overrunningBeforeDrain;
};

// Runs the steps, then writes what is left in pieces of up to three bytes.
std::string RunSteps(FrameSendQueue& queue, const std::vector<Step>& steps, bool& overrunning)
{
    std::string wire;
    // Each write takes the span Next offers, appends at most n of its bytes and reports them with
    // Written, so a step can stop inside a frame. For example, Write(2) on a lone "AAA" puts "AA"
    // out and leaves "A".
    auto write = [&](std::size_t n) {
        const std::span<const uint8_t> next = queue.Next();
        // Asking for more than is offered writes only what is offered: Write(5) against a 3-byte
        // span appends 3 bytes.
        n = std::min(n, next.size());
        wire.append(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(n));
        queue.Written(n);
    };
    for (const Step& step : steps) {
        switch (step.kind) {
        case Step::Push:
            queue.Push(std::span(reinterpret_cast<const uint8_t*>(step.frame.data()), step.frame.size()));
            break;
        case Step::Write:
            write(step.bytes);
            break;
        case Step::Clear:
            queue.Clear();
            break;
        }
    }
    // Sampled before draining, because a queue that drains ends the overrun episode and would read
    // false afterwards.
    overrunning = queue.Overrunning();
    // Three-byte pieces make longer frames go out over several Next and Written rounds, until
    // Empty holds.
    while (!queue.Empty())
        write(3);
    return wire;
}

TEST(FrameSendQueue, BoundsDropTheOldestFramesNotBegunAndTheWireKeepsWholeFramesInOrder)
{
    // Worked byte-bound row: with maxBytes 8, AAA, BBB and CC fill exactly 8. DDDDD makes 13;
    // dropping AAA leaves 10, still over, and dropping BBB leaves 7. The wire is therefore
    // CCDDDDD, with overrun 2 in one episode.
    const QueueCase cases[] = {
        {"within the bounds everything goes out in order", 3, 100,
         {Push("AAA"), Push("BB"), Write(2), Push("CCCC")}, "AAABBCCCC", {0, 0, 0}, false},
        {"the frame bound drops the oldest", 3, 100,
         {Push("AA"), Push("BB"), Push("CC"), Push("DD"), Push("EE")}, "CCDDEE", {2, 1, 0}, true},
        {"the byte bound drops as many oldest as it takes", 10, 8,
         {Push("AAA"), Push("BBB"), Push("CC"), Push("DDDDD")}, "CCDDDDD", {2, 1, 0}, true},
        {"a frame begun is finished; the next oldest goes", 2, 100,
         {Push("AAAA"), Write(1), Push("BB"), Push("CC")}, "AAAACC", {1, 1, 0}, true},
        {"beside a frame begun without room the new frame is dropped", 1, 100,
         {Push("AAAA"), Write(2), Push("BB")}, "AAAA", {1, 1, 0}, true},
        {"a frame longer than the byte bound is dropped itself", 10, 4,
         {Push("AA"), Push("BBBBB"), Push("CC")}, "AACC", {1, 1, 0}, true},
        {"an empty frame is nothing to send", 1, 100,
         {Push("AA"), Push("")}, "AA", {0, 0, 0}, false},
        {"drops make one episode until the queue drains; the next drop begins another", 1, 100,
         {Push("AA"), Push("BB"), Push("CC"), Write(2), Push("DD"), Push("EE")}, "CCEE", {3, 2, 0}, true},
        {"a queue that drains between drops ends the episode", 1, 100,
         {Push("AA"), Push("BB"), Write(2)}, "BB", {1, 1, 0}, false},
        {"clear drops everything, a frame begun too, and ends the episode", 2, 100,
         {Push("AA"), Push("BB"), Push("CC"), Write(1), Clear(), Push("DD")}, "BDD", {1, 1, 2}, false},
    };
    for (const QueueCase& c : cases) {
        SCOPED_TRACE(c.legend);
        FrameSendQueue queue(c.maxFrames, c.maxBytes);
        bool overrunning = false;
        EXPECT_EQ(RunSteps(queue, c.steps, overrunning), c.wire);
        EXPECT_EQ(queue.Lost().overrun, c.lost.overrun);
        EXPECT_EQ(queue.Lost().episodes, c.lost.episodes);
        EXPECT_EQ(queue.Lost().cleared, c.lost.cleared);
        EXPECT_EQ(overrunning, c.overrunningBeforeDrain);
        // RunSteps drained the queue, so every row must end not overrunning and with no bytes
        // held.
        EXPECT_FALSE(queue.Overrunning()); // drained
        EXPECT_EQ(queue.Bytes(), 0u);
    }
}

TEST(FrameSendQueue, HoldsAtMostItsBoundsAndKeepsTheNewest)
{
    FrameSendQueue queue; // the link's own bounds
    // Each 11-byte frame carries its index i in bytes 1 and 2, high byte then low byte, so the
    // oldest frame kept can be named.
    const std::vector<uint8_t> answer(11, 0x18);
    for (int i = 0; i < 1000; ++i) {
        std::vector<uint8_t> frame = answer;
        frame[1] = static_cast<uint8_t>(i >> 8);
        frame[2] = static_cast<uint8_t>(i);
        // Push keeps returning true while older frames are dropped to make room.
        ASSERT_TRUE(queue.Push(frame));
        ASSERT_LE(queue.Frames(), FrameSendQueue::kMaxFrames);
    }
    EXPECT_EQ(queue.Frames(), FrameSendQueue::kMaxFrames);
    EXPECT_EQ(queue.Lost().overrun, 1000 - FrameSendQueue::kMaxFrames);
    // After 1000 pushes the oldest kept frame is the first one not dropped, index 1000 −
    // kMaxFrames; only its low byte is compared.
    EXPECT_EQ(queue.Next()[2], static_cast<uint8_t>(1000 - FrameSendQueue::kMaxFrames));

    // 200 frames of 796 bytes reach the byte bound instead. The queue then holds as many whole
    // frames as kMaxBytes fits, by integer division.
    const std::vector<uint8_t> longest(796, 0x42);
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(queue.Push(longest));
    EXPECT_LE(queue.Bytes(), FrameSendQueue::kMaxBytes);
    EXPECT_EQ(queue.Frames(), FrameSendQueue::kMaxBytes / longest.size());
}

} // namespace
