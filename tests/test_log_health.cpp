// The log health: what a failed write is put down to, when a cause starts
// and ends, and a line cut short by a full disk.
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/log_health.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unwritable.h"

namespace {

namespace fs = std::filesystem;

TEST(LogHealth, AnHourlyFileBelongsToTheLogOfEveryHour)
{
    const struct {
        const char* path;
        const char* log;
    } cases[] = {
        {"/a/log/input/03.05.2024_14_UECP_COM3.err.log", "/a/log/input/UECP_COM3.err.log"},
        {"/a/log/output/31.12.2026_23_10.0.0.5_6666.err", "/a/log/output/10.0.0.5_6666.err"},
        {"/a/log/event/current_event.log", "/a/log/event/current_event.log"},
        {"/a/log/event/24.12.2009.log", "/a/log/event/24.12.2009.log"},
        {"/a/log/input/03.05.2024-14_x.log", "/a/log/input/03.05.2024-14_x.log"},
        {"/a/03.05.24_14_x.log", "/a/03.05.24_14_x.log"},
        {"03.05.2024_14_x.log", "x.log"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CLogHealth::LogOf(c.path), c.log) << c.path;
}

TEST(LogHealth, AFailureIsPutDownToItsFolderOrToItsLog)
{
    const std::string file = "/a/log/input/03.05.2024_14_UECP_COM3.err.log";
    const std::string folder = "/a/log/input/";
    const std::string log = "/a/log/input/UECP_COM3.err.log";
    const struct {
        int error;
        bool exists;
        std::string cause;
    } cases[] = {
        {ENOSPC, true, folder},  {EDQUOT, true, folder},  {EROFS, true, folder},
        {ENOTDIR, false, folder}, {EIO, true, folder},
        {EACCES, false, folder}, // the folder refuses a new file
        {EPERM, false, folder},
        {EACCES, true, log},     // a file the server may not write
        {EISDIR, true, log},     {EFBIG, true, log},       {0, true, log},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CLogHealth::CauseOf(file, c.error, c.exists), c.cause) << c.error << " " << c.exists;
}

// Writes reported one after the other: what is said on stderr, and whether
// anything fails after each.
struct Write {
    bool ok;
    std::string path;
    int error;
    std::string said; // "" for nothing
};

void Play(const char* name, const std::vector<Write>& writes, const std::string& statusAtEnd)
{
    SCOPED_TRACE(name);
    CLogHealth health;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        ::testing::internal::CaptureStderr();
        health.Report(writes[i].ok, writes[i].path, writes[i].error);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), writes[i].said) << "write " << i;
    }
    EXPECT_EQ(health.StatusText(), statusAtEnd);
}

TEST(LogHealth, EachCauseIsSaidOnceAndEndsOnlyByAWriteOfWhatFailed)
{
    const std::string in = "/nowhere/log/input/";
    const std::string a14 = in + "03.05.2024_14_UECP_COM3.err.log";
    const std::string a15 = in + "03.05.2024_15_UECP_COM3.err.log";
    const std::string b14 = in + "03.05.2024_14_UECP_COM4.err.log";
    const std::string b15 = in + "03.05.2024_15_UECP_COM4.err.log";
    const std::string nospc = " (No space left on device)\n";
    Play("a full disk: a file that still fits into its last block ends nothing",
         {{false, a14, ENOSPC, "zelk_ip: Logs cannot be written: " + a14 + nospc},
          {true, b14, 0, ""},
          {false, a14, ENOSPC, ""},
          {true, b14, 0, ""},
          {false, b14, ENOSPC, ""},
          {true, b14, 0, "zelk_ip: Logs are written again: " + in + "\n"},
          {true, a14, 0, ""}},
         "Logs are written again: " + in);
    Play("a file of its own fault ends with the next hour's file of its log",
         {{false, a14, EISDIR, "zelk_ip: Logs cannot be written: " + a14 + " (Is a directory)\n"},
          {true, b14, 0, ""},
          {true, b15, 0, ""},
          {true, a15, 0, "zelk_ip: Logs are written again: " + a15 + "\n"}},
         "Logs are written again: " + a15);
    Play("a folder that refuses new files is one cause, hour after hour",
         {{false, a14, EACCES, "zelk_ip: Logs cannot be written: " + a14 + " (Permission denied)\n"},
          {false, b14, EACCES, ""},
          {false, a15, EACCES, ""},
          {false, b15, EACCES, ""}},
         "Logs cannot be written: " + a14 + " (Permission denied)");
    Play("two causes of one log end together",
         {{false, a14, EISDIR, "zelk_ip: Logs cannot be written: " + a14 + " (Is a directory)\n"},
          {false, a15, ENOSPC, "zelk_ip: Logs cannot be written: " + a15 + nospc},
          {true, a15, 0,
           "zelk_ip: Logs are written again: " + in + "\nzelk_ip: Logs are written again: " + a15 + "\n"}},
         "Logs are written again: " + a15);
}

// A full disk cuts the line being written; once there is room again, the cut
// line is ended before the next one is written, never glued to it. Files
// that still fit into their last block neither end the failure nor start one.
TEST(LogHealth, ALineCutByAFullDiskIsEndedBeforeTheNext)
{
    TempDir dir;
    const std::string folder = (dir.path() / "log").string();
    fs::create_directories(folder);
    dir.Write("log/a.log", "first\n");
    dir.Write("log/b.log", "first\n");
    FullFileSystem full(folder);
    if (!full.Failure().empty())
        GTEST_SKIP() << full.Failure();
    CLogHealth health;
    const std::string line(99, 'x');
    ::testing::internal::CaptureStderr();
    int written = 0;
    while (health.Append(folder + "/a.log", line + "\n") && written < 1000)
        ++written;
    ASSERT_LT(written, 1000);
    // b.log has the rest of its block: its lines fit, and say nothing.
    EXPECT_TRUE(health.Append(folder + "/b.log", "fits\n"));
    EXPECT_FALSE(health.Append(folder + "/a.log", line + "\n"));
    EXPECT_TRUE(health.IsFailing());
    fs::remove(fs::path(folder) / ".filler");
    EXPECT_TRUE(health.Append(folder + "/b.log", "fits\n"));
    EXPECT_TRUE(health.IsFailing()); // b.log fitted before too: it proves nothing
    EXPECT_TRUE(health.Append(folder + "/a.log", "after\n"));
    EXPECT_FALSE(health.IsFailing());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "zelk_ip: Logs cannot be written: " + folder + "/a.log (No space left on device)\n" +
                        "zelk_ip: Logs are written again: " + folder + "/\n");
    std::istringstream text(dir.Read("log/a.log"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(text, l);)
        lines.push_back(l);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "first");
    EXPECT_EQ(lines.back(), "after");
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(line.starts_with(lines[i])) << "line " << i << ": " << lines[i];
    // The cut line is there, ended: the disk took part of it.
    EXPECT_NE(lines[lines.size() - 2], line);
}

} // namespace
