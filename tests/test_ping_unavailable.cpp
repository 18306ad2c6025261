// A run where no ICMP socket can be opened: every ping fails without trying
// again, and the operator hears of it once. Its own program, because which
// socket works is found once per process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/link/ping.h"
#include "support/fake_icmp.h"

TEST(PingUnavailable, FailsEveryTimeAndReportsOnce)
{
    FakeIcmp icmp([](const std::vector<uint8_t>&) { return std::vector<std::vector<uint8_t>>{}; }, true);
    std::vector<std::string> reports;
    CPing::SetReportHook([&](const std::string& text) { reports.push_back(text); });
    CPing ping;
    echo_reply reply;
    EXPECT_EQ(ping.Ping("127.0.0.1", reply), 0);
    EXPECT_EQ(ping.Ping("127.0.0.1", reply), 0);
    EXPECT_EQ(CPing::LoadIcmp(), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("ICMP"), std::string::npos);
    EXPECT_EQ(icmp.opens.load(), 2); // datagram, then raw, tried once in the run
    EXPECT_EQ(icmp.sends.load(), 0);
    CPing::SetReportHook(nullptr);
}
