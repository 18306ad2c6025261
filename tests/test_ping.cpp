// Ping: a real echo to 127.0.0.1, and a replaced ICMP layer for every answer
// that loopback cannot give (no traffic may leave this machine).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>

#include "engine/link/ping.h"
#include "platform/socket_ops.h"
#include "support/fake_icmp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Echo payload of n bytes, all 'E' unless another value is given.
Bytes Data(std::size_t n, uint8_t value = 'E')
{
    return Bytes(n, value);
}

} // namespace

TEST(Ping, LoopbackAnswers)
{
    // Skips where no ICMP socket can be opened instead of failing.
    if (!CPing::LoadIcmp())
        GTEST_SKIP() << "no ICMP socket may be opened here";
    CPing ping;
    echo_reply reply;
    // The arguments after the reply are TTL 50, a 1000 ms time out and a 32-byte payload; 1 means
    // a matching reply came back.
    ASSERT_EQ(ping.Ping("127.0.0.1", reply, 50, 1000, 32), 1);
    EXPECT_EQ(reply.address, htonl(INADDR_LOOPBACK));
    EXPECT_LT(reply.roundTripTime, 1000u);
}

TEST(Ping, ReplyMustMatchSizeAndContent)
{
    struct Case {
        const char* legend;
        std::function<std::vector<Bytes>(const Bytes&)> answer;
        int expected;
    };
    const std::vector<Case> cases = {
        {"the echo as sent", [](const Bytes& r) { return std::vector<Bytes>{FakeIcmp::ReplyTo(r, Data(32))}; }, 1},
        {"one byte short", [](const Bytes& r) { return std::vector<Bytes>{FakeIcmp::ReplyTo(r, Data(31))}; }, 0},
        {"one byte more", [](const Bytes& r) { return std::vector<Bytes>{FakeIcmp::ReplyTo(r, Data(33))}; }, 0},
        {"a byte that is not E",
         [](const Bytes& r) {
             Bytes data = Data(32);
             // One payload byte changed while the size stays right must still be refused.
             data[17] = 'F';
             return std::vector<Bytes>{FakeIcmp::ReplyTo(r, data)};
         },
         0},
        {"our own request and another ping's reply first",
         [](const Bytes& r) {
             Bytes other = FakeIcmp::ReplyTo(r, Data(32));
             // Byte 7 is the low byte of the sequence number, so the XOR gives a reply to a
             // different ping.
             other[7] ^= 0x55; // another sequence number
             // The fake first returns the request itself and the foreign reply; Ping must skip
             // both and accept the third.
             return std::vector<Bytes>{r, other, FakeIcmp::ReplyTo(r, Data(32))};
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        FakeIcmp icmp(c.answer);
        CPing ping;
        echo_reply reply;
        EXPECT_EQ(ping.Ping("192.0.2.7", reply, 50, 1000, 32), c.expected);
        // The TTL passed to Ping must reach the ICMP layer.
        EXPECT_EQ(icmp.lastTtl.load(), 50);
        if (c.expected) {
            EXPECT_EQ(reply.address, inet_addr("192.0.2.7"));
        }
    }
}

TEST(Ping, NoReplyFailsWithinTheTimeOut)
{
    FakeIcmp icmp([](const Bytes&) { return std::vector<Bytes>{}; });
    CPing ping;
    echo_reply reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ping.Ping("192.0.2.7", reply, 50, 300, 32), 0);
    const auto spent = std::chrono::steady_clock::now() - start;
    // 290 rather than 300 ms allows for timer granularity; the upper bound only catches a hang.
    EXPECT_GE(spent, std::chrono::milliseconds(290));
    EXPECT_LT(spent, std::chrono::seconds(30));
    // Exactly one request goes out, with no retry within the time out.
    EXPECT_EQ(icmp.sends.load(), 1);
}

namespace {
class NoNames : public platform::SocketCalls {
public:
    bool ResolveName(const std::string&, in_addr&) override { return false; }
};
} // namespace

TEST(Ping, UnresolvedNameSendsNothing)
{
    NoNames names;
    // Name lookup is replaced for this test and restored with nullptr at the end.
    platform::SetSocketCalls(&names);
    FakeIcmp icmp([](const Bytes& r) { return std::vector<Bytes>{FakeIcmp::ReplyTo(r, Data(32))}; });
    CPing ping;
    echo_reply reply;
    // The default arguments are used; a failed lookup must return 0 before anything is sent.
    EXPECT_EQ(ping.Ping("encoder-1", reply), 0);
    EXPECT_EQ(icmp.sends.load(), 0);
    platform::SetSocketCalls(nullptr);
}

TEST(Ping, EchoRequestIsWellFormed)
{
    const Bytes request = CPing::BuildEchoRequest(0x1234, 0x0102, 32);
    // An 8-byte ICMP header plus 32 payload bytes; type 8 and code 0, identifier high byte at 4,
    // sequence low byte at 7.
    ASSERT_EQ(request.size(), 40u);
    EXPECT_EQ(request[0], 8);
    EXPECT_EQ(request[1], 0);
    EXPECT_EQ(request[4], 0x12);
    EXPECT_EQ(request[7], 0x02);
    EXPECT_EQ(CPing::Checksum(request), 0); // a correct checksum sums to zero
    EXPECT_EQ(Bytes(request.begin() + 8, request.end()), Data(32));
    // With 31 payload bytes the checksum has to handle an odd length.
    EXPECT_EQ(CPing::Checksum(CPing::BuildEchoRequest(7, 9, 31)), 0); // odd length
}

TEST(Ping, RawRepliesAreMatchedByIdAndSequence)
{
    const Bytes request = CPing::BuildEchoRequest(0x1234, 5, 4);
    // A 20-byte IPv4 header whose first byte 45 gives version 4 and five 32-bit words of header.
    Bytes raw(20, 0);
    raw[0] = 0x45;
    Bytes reply = FakeIcmp::ReplyTo(request, Data(4));
    raw.insert(raw.end(), reply.begin(), reply.end());
    using Check = CPing::ReplyCheck;
    EXPECT_EQ(CPing::CheckEchoReply(raw, true, 0x1234, true, 5, 4), Check::Correct);
    EXPECT_EQ(CPing::CheckEchoReply(raw, true, 0x4321, true, 5, 4), Check::NotOurs);
    EXPECT_EQ(CPing::CheckEchoReply(raw, true, 0x1234, true, 6, 4), Check::NotOurs);
    // With both flags false the bare ICMP reply is accepted even though the identifier differs.
    EXPECT_EQ(CPing::CheckEchoReply(reply, false, 0x4321, false, 5, 4), Check::Correct);
    // A three-byte buffer is too short to hold a reply and is reported as NotOurs.
    EXPECT_EQ(CPing::CheckEchoReply(Bytes{0x45, 0, 0}, true, 0x1234, true, 5, 4), Check::NotOurs);
}
