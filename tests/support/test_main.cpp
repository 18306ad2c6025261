#include <csignal>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // A peer that closes must show up as a failed send, never kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
