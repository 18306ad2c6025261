#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/fault_reporter.h"
#include "platform/clock.h"

namespace {

// One step of a table: at time ms, an incident of what (or a flush when
// what is null); expected: whether the caller says it in full, and the
// count lines the sink says at that step.
struct Step {
    int64_t ms;
    const char* what; // null: Flush
    bool sayInFull;
    std::vector<std::string> lines;
};

struct IncidentCase {
    const char* name;
    std::vector<Step> steps;
};

const char* kCrc = "frames with a wrong CRC";
const char* kLong = "frames too long";

class FaultReporterIncidents : public ::testing::TestWithParam<IncidentCase> {};

TEST_P(FaultReporterIncidents, SaysFirstAndFoldsRepeats)
{
    std::vector<std::string> said;
    CFaultReporter reporter([&](std::string_view, const std::string& line) { said.push_back(line); },
                            FaultFlush::Manual);
    int index = 0;
    for (const Step& step : GetParam().steps) {
        said.clear();
        if (step.what)
            EXPECT_EQ(reporter.Incident(step.what, step.ms), step.sayInFull) << "step " << index;
        else
            reporter.Flush(step.ms);
        EXPECT_EQ(said, step.lines) << "step " << index;
        ++index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultReporterIncidents,
    ::testing::Values(
        IncidentCase{"FirstInFullRepeatsCountedOnFlush",
                     {{0, kCrc, true, {}},
                      {10, kCrc, false, {}},
                      {999, kCrc, false, {}},
                      {500, nullptr, false, {}},
                      {1000, nullptr, false, {"... and 2 more frames with a wrong CRC in the last second"}},
                      // The next second is quiet: the fold ends without a line.
                      {2000, nullptr, false, {}},
                      {2100, kCrc, true, {}}}},
        IncidentCase{"FloodSaysOneLineASecond",
                     {{0, kCrc, true, {}},
                      {1, kCrc, false, {}},
                      {2, kCrc, false, {}},
                      // The first incident past the second says the count and is counted itself.
                      {1000, kCrc, false, {"... and 2 more frames with a wrong CRC in the last second"}},
                      {1500, kCrc, false, {}},
                      {2000, kCrc, false, {"... and 2 more frames with a wrong CRC in the last second"}},
                      {3000, nullptr, false, {"... and 1 more frame with a wrong CRC in the last second"}},
                      {4000, nullptr, false, {}}}},
        IncidentCase{"KeysFoldApart",
                     {{0, kCrc, true, {}},
                      {5, kLong, true, {}},
                      {6, kCrc, false, {}},
                      {1100, nullptr, false, {"... and 1 more frame with a wrong CRC in the last second"}}}},
        IncidentCase{"LateCountSaysItsSpan",
                     {{0, kCrc, true, {}}, {1, kCrc, false, {}},
                      {7400, nullptr, false, {"... and 1 more frame with a wrong CRC in the last 8 seconds"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaultReporter, CountsAreGroupedByThousands)
{
    EXPECT_EQ(CFaultReporter::FoldLine("frames with a wrong CRC", 5312, 1000),
              "... and 5,312 more frames with a wrong CRC in the last second");
    EXPECT_EQ(CFaultReporter::FoldLine("x", 1234567, 1000), "... and 1,234,567 more x in the last second");
    EXPECT_EQ(CFaultReporter::FoldLine("x", 999, 1000), "... and 999 more x in the last second");
}

TEST(FaultReporter, ReportOfManyAddsItsCount)
{
    std::vector<std::string> said;
    CFaultReporter reporter([&](std::string_view, const std::string& line) { said.push_back(line); },
                            FaultFlush::Manual);
    EXPECT_TRUE(reporter.Incident("frames dropped", 0, 3));
    EXPECT_FALSE(reporter.Incident("frames dropped", 10, 40));
    EXPECT_FALSE(reporter.Incident("frames dropped", 20, 2));
    reporter.Flush(1000);
    EXPECT_EQ(said, std::vector<std::string>{"... and 42 more frames dropped in the last second"});
}

// Lines given with their text: a fold of one line is said as that line (a
// trickle a second apart costs no count line per line); a fold of more as
// its count, made into the sink's line by the wrap; one is "1 more frame".
TEST(FaultReporter, LinesFoldedAloneAreSaidAsThemselves)
{
    std::vector<std::string> said;
    CFaultReporter reporter([&](std::string_view, const std::string& line) { said.push_back(line); },
                            FaultFlush::Manual, [](const std::string& text) { return "<" + text + ">"; });
    const std::string phrase = "lines \"Wrong MFL\"";
    EXPECT_TRUE(reporter.Line("Wrong MFL", phrase, "frame 1", 0));
    EXPECT_FALSE(reporter.Line("Wrong MFL", phrase, "frame 2", 600));
    reporter.Flush(1000);
    EXPECT_EQ(said, std::vector<std::string>{"frame 2"});
    said.clear();
    // The next line within the second after the flush is folded again; two
    // folded are said by their count.
    EXPECT_FALSE(reporter.Line("Wrong MFL", phrase, "frame 3", 1200));
    EXPECT_FALSE(reporter.Line("Wrong MFL", phrase, "frame 4", 1300));
    reporter.Flush(2000);
    EXPECT_EQ(said, std::vector<std::string>{"<... and 2 more lines \"Wrong MFL\" in the last second>"});
    said.clear();
    reporter.Flush(3000); // a quiet second ends the fold
    EXPECT_TRUE(said.empty());
    EXPECT_TRUE(reporter.Line("Wrong MFL", phrase, "frame 5", 3100));
    // A line past the fold's second, before the flush: the fold is said first.
    EXPECT_FALSE(reporter.Line("Wrong MFL", phrase, "frame 6", 3200));
    EXPECT_FALSE(reporter.Line("Wrong MFL", phrase, "frame 7", 4200));
    EXPECT_EQ(said, std::vector<std::string>{"frame 6"});
    EXPECT_EQ(CFaultReporter::FoldLine("frames dropped", 1, 1000), "... and 1 more frame dropped in the last second");
    EXPECT_EQ(CFaultReporter::FoldLine("priority frames dropped", 1, 1000),
              "... and 1 more priority frame dropped in the last second");
    EXPECT_EQ(CFaultReporter::FoldLine("lines \"Frames lost\"", 1, 1000),
              "... and 1 more line \"Frames lost\" in the last second");
    EXPECT_EQ(CFaultReporter::DurationText(850), "850 ms");
    EXPECT_EQ(CFaultReporter::DurationText(12400), "12 s");
    EXPECT_EQ(CFaultReporter::DurationText(200000), "3 min 20 s");
    EXPECT_EQ(CFaultReporter::DurationText(7500000), "2 h 5 min");
}

TEST(FaultReporter, StateSaysFailureAndRecoveryOnceEach)
{
    CFaultReporter reporter(nullptr, FaultFlush::Manual);
    EXPECT_FALSE(reporter.Working("device", 0)) << "a key that never failed has no recovery";
    EXPECT_TRUE(reporter.Failing("device", 100));
    EXPECT_FALSE(reporter.Failing("device", 200));
    EXPECT_FALSE(reporter.Failing("device", 300));
    EXPECT_TRUE(reporter.IsFailing("device"));
    EXPECT_TRUE(reporter.Failing("other", 300)) << "one key's failure does not hide another's";
    FaultSpell spell;
    EXPECT_TRUE(reporter.Working("device", 400, &spell));
    EXPECT_EQ(spell.sinceMs, 100);
    EXPECT_EQ(spell.repeats, 2u);
    EXPECT_FALSE(reporter.Working("device", 500));
    EXPECT_TRUE(reporter.IsFailing("other"));
    // Flapping: every outage and every recovery said.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(reporter.Failing("device", 1000 + i * 10));
        EXPECT_TRUE(reporter.Working("device", 1005 + i * 10));
    }
}

// The clock thread says the count of a flood that stopped, about a second later.
TEST(FaultReporter, ClockSaysCountAfterIncidentsStop)
{
    std::atomic<int> lines{0};
    std::string last;
    std::mutex mutex;
    {
        CFaultReporter reporter(
            [&](std::string_view what, const std::string& line) {
                std::lock_guard lock(mutex);
                EXPECT_EQ(what, kCrc);
                last = line;
                ++lines;
            });
        EXPECT_TRUE(reporter.Incident(kCrc));
        for (int i = 0; i < 5312; ++i)
            reporter.Incident(kCrc);
        const int64_t limit = platform::MonotonicMs() + 30000;
        while (lines.load() == 0 && platform::MonotonicMs() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(lines.load(), 1);
        std::lock_guard lock(mutex);
        EXPECT_NE(last.find("more frames with a wrong CRC in the last"), std::string::npos) << last;
    }
}

// Many threads report into one reporter while it is flushed and destroyed.
TEST(FaultReporter, ThreadsReportWhileClockFlushes)
{
    std::atomic<uint64_t> folded{0};
    std::atomic<uint64_t> inFull{0};
    {
        CFaultReporter reporter([&](std::string_view, const std::string& line) {
            const auto start = line.find("and ") + 4;
            std::string digits;
            for (char c : line.substr(start, line.find(" more") - start))
                if (c != ',')
                    digits += c;
            folded += std::stoull(digits);
        });
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 20000; ++i)
                    if (reporter.Incident(kCrc))
                        ++inFull;
            });
        for (auto& t : threads)
            t.join();
        const int64_t limit = platform::MonotonicMs() + 30000;
        while (folded.load() + inFull.load() < 80000 && platform::MonotonicMs() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(folded.load() + inFull.load(), 80000u) << "every incident is said or counted";
}

} // namespace
