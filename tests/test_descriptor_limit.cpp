// The start-up raise of the descriptor limit (each test runs in its own process).
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/descriptor_limit.h"

namespace {

TEST(DescriptorLimit, SoftLimitRisesToTheHardLimit)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 64)
        GTEST_SKIP() << "hard limit too low to lower the soft one";
    rlimit lowered = limit;
    lowered.rlim_cur = 32;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    EXPECT_EQ(platform::RaiseDescriptorLimit(), static_cast<uint64_t>(limit.rlim_max));
    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, limit.rlim_max);
    EXPECT_EQ(now.rlim_max, limit.rlim_max); // the hard limit is left alone
    // Already at the hard limit: nothing changes.
    EXPECT_EQ(platform::RaiseDescriptorLimit(), static_cast<uint64_t>(limit.rlim_max));
}

} // namespace
