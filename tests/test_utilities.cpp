/*
 * Tests for the engine's utility layer: the field parser, hex and decimal text helpers, line
 * readers, the list CSV save and load, whole-file replacement, the app path builder, the view
 * notifier with its per-row change marks, the reentrant mutex, the manual event, INI profile
 * access and the monotonic clock. Most tests write their input into a TempDir, read it back
 * through the code under test, and compare exact strings or numbers. g_notifier,
 * CAppPath::Instance and the clock offset are process-wide, so the tests that touch them put the
 * sink back to null and the offset back to 0 before they end.
 */
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/util/app_path.h"
#include "engine/util/mutex_lock.h"
#include "engine/util/parser.h"
#include "engine/util/utils.h"
#include "engine/view_notifier.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/line_reader.h"
#include "platform/manual_event.h"
#include "platform/profile.h"
#include "platform/tick.h"
#include "tests/support/temp_dir.h"

namespace {

// One row of the GetField table: input text, separator, field index, the expected return and the
// expected field text; a negative result means the index lies past the last field.
struct FieldCase {
    const char* text;
    char sep;
    int n;
    int result;
    const char* field;
};

class GetFieldTable : public ::testing::TestWithParam<FieldCase> {};

TEST_P(GetFieldTable, Reads)
{
    const auto& c = GetParam();
    CParser p(c.sep);
    std::string out;
    // The return is the length of the field that was found, or -1 when the index is past the last
    // field.
    EXPECT_EQ(p.GetField(c.text, c.n, out), c.result);
    EXPECT_EQ(out, c.field);
    // GetError reports only the last call: -1 after a failed lookup, 0 after a found field, even
    // an empty one.
    EXPECT_EQ(p.GetError(), c.result < 0 ? -1 : 0);
}

// "A;B;" has a trailing separator, so field 2 exists and is empty (0), while "A;B" has no field 2
// (-1). GetField gives quotes no special meaning: field 1 of "\"a,b\",c" is b", two characters
// long.
INSTANTIATE_TEST_SUITE_P(Fields, GetFieldTable,
                         ::testing::Values(FieldCase{"A;B", ';', 0, 1, "A"},
                                           FieldCase{"A;B", ';', 1, 1, "B"},
                                           FieldCase{"A;B", ';', 2, -1, ""},
                                           FieldCase{"A;;B", ';', 1, 0, ""},
                                           FieldCase{"A;;B", ';', 2, 1, "B"},
                                           FieldCase{"A;B;", ';', 2, 0, ""},
                                           FieldCase{"", ',', 0, 0, ""},
                                           FieldCase{"\"a,b\",c", ',', 1, 2, "b\""}));

TEST(Parser, QuotedFieldsKeepSeparatorsInsideQuotes)
{
    CParser p(',');
    // The line ends in a newline, so the last field is empty and field 3 does not exist.
    const std::string line = "\"0\",\"a,b\",\"\"\n";
    std::string out;
    ASSERT_TRUE(p.GetQuotedField(line, 0, out));
    EXPECT_EQ(out, "0");
    ASSERT_TRUE(p.GetQuotedField(line, 1, out));
    // The comma inside the quotes stays part of the field, and the quotes themselves are stripped.
    EXPECT_EQ(out, "a,b");
    ASSERT_TRUE(p.GetQuotedField(line, 2, out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(p.GetQuotedField(line, 3, out));
    EXPECT_EQ(p.GetError(), -1);
    // One character or none: only field 0, and it is empty.
    EXPECT_TRUE(p.GetQuotedField("x", 0, out));
    EXPECT_EQ(out, "");
    // Empty text has a field 0 at most, so field 1 fails.
    EXPECT_FALSE(p.GetQuotedField("", 1, out));
}

TEST(Parser, NumberFields)
{
    CParser p(',');
    EXPECT_EQ(p.GetHexField("1a,ff,zz", 0), 0x1a);
    EXPECT_EQ(p.GetHexField("1a,ff,zz", 1), 0xff);
    // "zz" is not hexadecimal, so the field reads as -1 and the error is set; an index past the
    // end (field 3) also gives -1.
    EXPECT_EQ(p.GetHexField("1a,ff,zz", 2), -1);
    EXPECT_EQ(p.GetError(), -1);
    EXPECT_EQ(p.GetHexField("1a,ff,zz", 3), -1);
    EXPECT_EQ(p.GetIntField("12,-7", 1), -7);
    // A successful read clears the error left by the failed hex reads above.
    EXPECT_EQ(p.GetError(), 0);
    EXPECT_DOUBLE_EQ(p.GetFloatField("87.6", 0), 87.6);
    EXPECT_DOUBLE_EQ(CParser::RoundFloat(0.99999), 1.0);
}

TEST(Utilities, HexHelpers)
{
    // Empty text reads as 0, not as an error; any non-hex character gives -1.
    EXPECT_EQ(HexTextToInt(""), 0);
    EXPECT_EQ(HexTextToInt("41"), 0x41);
    EXPECT_EQ(HexTextToInt("xyz"), -1);

    const uint8_t bytes[] = {0xFE, 0x00, 0xFF};
    // Each byte becomes two uppercase digits, joined by commas with no trailing comma; a count of
    // zero gives an empty string.
    EXPECT_EQ(BytesToHexText(bytes, 3), "FE,00,FF");
    EXPECT_EQ(BytesToHexText(bytes, 0), "");

    EXPECT_EQ(IsInHexList(0x0a, "01,0a,2d"), 1);
    EXPECT_EQ(IsInHexList(0x2d, "01,0a,2d"), 1);
    EXPECT_EQ(IsInHexList(0x02, "01,0a,2d"), 0);
    // The scan stops at the first field that is not hexadecimal.
    EXPECT_EQ(IsInHexList(0x2d, "01,zz,2d"), 0);
    EXPECT_EQ(IsInHexList(0x00, ""), 0);
}

TEST(Utilities, Trimming)
{
    std::string a = "abc\r\n\r\n";
    // The return is the count of characters removed: four for "\r\n\r\n". TrimFieldEnd also strips
    // commas, spaces and tabs, so ", \t\r\n" gives 5.
    EXPECT_EQ(TrimLineEnd(a), 4);
    EXPECT_EQ(a, "abc");
    std::string b = "abc, \t\r\n";
    EXPECT_EQ(TrimFieldEnd(b), 5);
    EXPECT_EQ(b, "abc");
    // Each '/', '\\', '\n' and each dot of ".." is replaced one-for-one by '_', so the length
    // never changes.
    EXPECT_EQ(SafeFileComponent("a/b\\c\nd"), "a_b_c_d");
    EXPECT_EQ(SafeFileComponent(".."), "__");
}

TEST(Utilities, ReadIntLineAndConfigLines)
{
    TempDir dir;
    dir.Write("f.txt", "12\r\n-3\n" + std::string(80, '7') + "\n5");
    std::FILE* f = std::fopen((dir / "f.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    int v = 99;
    bool eof = false;
    // v starts at 99 so a read that fails to set it would show.
    ReadIntLine(f, v, eof);
    EXPECT_EQ(v, 12);
    ReadIntLine(f, v, eof);
    EXPECT_EQ(v, -3);
    ReadIntLine(f, v, eof); // over-long line is consumed whole
    ReadIntLine(f, v, eof);
    EXPECT_EQ(v, 5);
    // "5" has no newline but is still read whole, and eof stays false until the next read finds
    // nothing.
    EXPECT_FALSE(eof);
    ReadIntLine(f, v, eof);
    EXPECT_TRUE(eof);
    // At end of file v keeps the last value read.
    EXPECT_EQ(v, 5);
    std::fclose(f);

    dir.Write("g.txt", "first line that is long\r\nsecond\n");
    f = std::fopen((dir / "g.txt").c_str(), "r");
    std::string line;
    // With a limit of 5 the line is cut to "first" and the rest of it, CRLF included, is skipped,
    // so the next call starts at "second".
    ASSERT_TRUE(platform::ReadConfigLine(f, line, 5));
    EXPECT_EQ(line, "first");
    ASSERT_TRUE(platform::ReadConfigLine(f, line, 5));
    EXPECT_EQ(line, "secon");
    EXPECT_FALSE(platform::ReadConfigLine(f, line, 5));
    std::fclose(f);

    // A cut inside a run of carriage returns: what a save writes back reads the same.
    dir.Write("h.txt", "ab\rcd\r\nabc\r\n");
    f = std::fopen((dir / "h.txt").c_str(), "r");
    // The first three characters are "ab\r"; the trailing CR is dropped and the rest of that line
    // is skipped through its newline, so the next read is "abc".
    ASSERT_TRUE(platform::ReadConfigLine(f, line, 3));
    EXPECT_EQ(line, "ab");
    ASSERT_TRUE(platform::ReadConfigLine(f, line, 3));
    EXPECT_EQ(line, "abc");
    std::fclose(f);
}

TEST(Utilities, ListCsvRoundTrip)
{
    TempDir dir;
    // Each row is an image flag and its cells; the save writes the flag first, then the cells,
    // every value quoted, lines ending in LF only.
    std::vector<ListCsvRow> rows = {{1, {"0041", "12", "1", "PSN_10;PSN_30"}},
                                    {0, {"0042", "", "0", "a,b"}}};
    EXPECT_EQ(SaveListCsv(rows, 4, dir / "t.txt"), 2);
    EXPECT_EQ(dir.Read("t.txt"), "\"1\",\"0041\",\"12\",\"1\",\"PSN_10;PSN_30\"\n"
                                 "\"0\",\"0042\",\"\",\"0\",\"a,b\"\n");
    std::vector<ListCsvRow> back;
    ASSERT_EQ(LoadListCsv(dir / "t.txt", back), 0);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].image, 1);
    EXPECT_EQ(back[0].cells, rows[0].cells);
    EXPECT_EQ(back[1].cells, rows[1].cells);
    // Zero columns is refused with -1, as a missing file is on load.
    EXPECT_EQ(SaveListCsv(rows, 0, dir / "u.txt"), -1);
    EXPECT_EQ(LoadListCsv(dir / "missing.txt", back), -1);
    // Each row keeps the line it was read from; a kept row is written back as it.
    EXPECT_EQ(back[1].line, "\"0\",\"0042\",\"\",\"0\",\"a,b\"");
    dir.Write("n.txt", "# a note, by hand\n\"0\",\"half\"\r\n");
    back.clear();
    ASSERT_EQ(LoadListCsv(dir / "n.txt", back), 0);
    ASSERT_EQ(back.size(), 2u);
    // Unkept rows are rebuilt from their cells: "# a note" reads as image 0, " by hand" is the
    // first cell, absent cells are padded to four empty ones and the CRLF is dropped.
    EXPECT_EQ(ListCsvText(back, 4), "\"0\",\" by hand\",\"\",\"\",\"\"\n\"0\",\"half\",\"\",\"\",\"\"\n");
    back[0].kept = back[1].kept = true;
    // Kept rows are written back as their original lines, each followed by a plain LF.
    EXPECT_EQ(ListCsvText(back, 4), "# a note, by hand\n\"0\",\"half\"\n");
}

TEST(Utilities, ListCsvLongLineStaysOneRow)
{
    // A line past what a row holds is cut, never read as a second row.
    TempDir dir;
    dir.Write("t.txt", "\"0\",\"" + std::string(9000, 'x') + "\",\"tail\"\n\"1\",\"next\"\r\n");
    std::vector<ListCsvRow> back;
    ASSERT_EQ(LoadListCsv(dir / "t.txt", back), 0);
    ASSERT_EQ(back.size(), 2u);
    ASSERT_EQ(back[0].cells.size(), 1u);
    // The first five characters of the cut line are the "0"," prefix, so the single cell holds the
    // rest of the cut line; "tail" falls beyond the cut and is lost.
    EXPECT_EQ(back[0].cells[0], std::string(kListCsvLineChars - 5, 'x'));
    EXPECT_EQ(back[1].image, 1);
    // The rest of the long line is skipped through its newline, so the next row is read whole.
    EXPECT_EQ(back[1].cells, std::vector<std::string>{"next"});
}

TEST(Utilities, DecimalTextToIntReadsLikeAtoi)
{
    const struct {
        const char* text;
        int value;
    } cases[] = {{"12abc", 12}, {"", 0}, {"abc", 0}, {"  -7", -7}, {"+5x", 5}, {"99999999999", INT_MAX},
                 {"-99999999999", INT_MIN}};
    for (const auto& c : cases)
        EXPECT_EQ(DecimalTextToInt(c.text), c.value) << c.text;
}

TEST(FileOps, ReplaceFileContentAllOrNothing)
{
    TempDir dir;
    const std::string path = dir / "gui.txt";
    ASSERT_TRUE(platform::ReplaceFileContent(path, "1\n2\n"));
    EXPECT_EQ(dir.Read("gui.txt"), "1\n2\n");
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(platform::ReplaceFileContent(path, "3\n"));
    EXPECT_EQ(dir.Read("gui.txt"), "3\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A folder that does not exist: nothing written, no temporary file left.
    EXPECT_FALSE(platform::ReplaceFileContent(dir / "none/gui.txt", "x"));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // Only gui.txt is left: the failed call leaves no file behind.
    EXPECT_EQ(entries, 1);
}

TEST(AppPath, MakePathCreatesFolders)
{
    AppFolder app;
    // The result is the app folder plus the relative path, and every folder named on the way is
    // created.
    std::string p = CAppPath::Instance().MakePath("log/event/");
    EXPECT_EQ(p, app.path().string() + "/log/event/");
    EXPECT_TRUE(std::filesystem::is_directory(app.path() / "log"));
    EXPECT_TRUE(std::filesystem::is_directory(app.path() / "log/event"));
    p = CAppPath::Instance().MakePath("config/in/x.txt");
    EXPECT_TRUE(std::filesystem::is_directory(app.path() / "config/in"));
    // With a file name at the end only the folders up to the last slash are made; the file itself
    // is not.
    EXPECT_FALSE(std::filesystem::exists(app.path() / "config/in/x.txt"));
}

// Keeps the last post it received and returns 1, so the test can see whether a call reached it.
struct RecordingSink : platform::INotifySink {
    int Post(unsigned message, intptr_t first, void* second) override
    {
        lastMessage = message;
        lastFirst = first;
        lastSecond = second;
        return 1;
    }
    unsigned lastMessage = 0;
    intptr_t lastFirst = 0;
    void* lastSecond = nullptr;
};

TEST(ViewNotifier, PostsToSinkOnly)
{
    RecordingSink sink;
    // With no sink set, Post delivers nothing and returns 0.
    EXPECT_EQ(g_notifier->Post(kWmInputState, 1, nullptr), 0); // no view yet
    g_notifier->SetSink(&sink);
    int obj = 0;
    EXPECT_EQ(g_notifier->Post(kWmOutputState, 2, &obj), 1);
    // The sink receives the message number as posted, here checked against its literal value.
    EXPECT_EQ(sink.lastMessage, 0x0400u + 50);
    EXPECT_EQ(sink.lastFirst, 2);
    EXPECT_EQ(sink.lastSecond, &obj);
    // A sink that keeps no row marks gets changed figures and state codes
    // of rows as ordinary posts.
    platform::RowChange change;
    EXPECT_EQ(g_notifier->PostChanged(kWmInputState, &obj, change), 1);
    EXPECT_EQ(sink.lastFirst, 2);
    EXPECT_EQ(g_notifier->PostState(kWmInputState, 4, &obj, change), 1);
    EXPECT_EQ(sink.lastFirst, 4);
    // This sink keeps no marks, so the change object is left unmarked.
    EXPECT_FALSE(change.IsMarked());
    g_notifier->SetSink(nullptr);
    // Once the sink is cleared, change posts return 0 again.
    EXPECT_EQ(g_notifier->PostChanged(kWmInputState, &obj, change), 0);
}

// The marks of one row: only the first mark since the view took one wakes
// it; a state post takes a waiting mark with it; the view takes a mark only
// once it has handled every state post made before.
TEST(RowChange, MarksAndStatePosts)
{
    platform::RowChange change;
    // Mark returns true only for the first mark since the view last took one.
    EXPECT_TRUE(change.Mark());
    EXPECT_FALSE(change.Mark());
    EXPECT_TRUE(change.TakeMark(0));
    EXPECT_FALSE(change.TakeMark(0));

    change.Mark();
    // State posts are numbered from 1; each one reports whether a mark was waiting and takes that
    // mark with it.
    const platform::RowChange::StatePost first = change.BeginStatePost();
    EXPECT_EQ(first.number, 1u);
    EXPECT_TRUE(first.markedBefore);
    EXPECT_FALSE(change.IsMarked());
    EXPECT_TRUE(change.Mark()); // after the post: wakes again
    // TakeMark(0) says the view has handled no state posts, yet post 1 has been made, so the mark
    // must wait.
    EXPECT_FALSE(change.TakeMark(0)); // post 1 is still on its way
    EXPECT_TRUE(change.IsMarked());
    const platform::RowChange::StatePost second = change.BeginStatePost();
    EXPECT_EQ(second.number, 2u);
    EXPECT_TRUE(second.markedBefore);
    // The second post took the pending mark, so the third finds none.
    EXPECT_FALSE(change.BeginStatePost().markedBefore);
    EXPECT_EQ(change.PostsMade(), 3u);
    change.Mark();
    // Three posts have been made; a view that has handled only two cannot take the mark.
    EXPECT_FALSE(change.TakeMark(2));
    EXPECT_TRUE(change.TakeMark(3));
}

// Marks from many threads while the view takes them: every mark made after
// the view's last take is still there for the next one, so a row never ends
// on stale figures.
TEST(RowChange, NoMarkLostBetweenThreads)
{
    platform::RowChange change;
    std::atomic<int> figures{0};
    std::atomic<int> wakes{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            // Four workers each add 20000 figures, 80000 in all, and mark after every one.
            for (int n = 0; n < 20000; ++n) {
                figures.fetch_add(1);
                if (change.Mark())
                    wakes.fetch_add(1);
            }
        });
    int shown = 0;
    int takes = 0;
    std::thread view([&] {
        while (!stop.load()) {
            if (change.TakeMark(0)) {
                shown = figures.load();
                ++takes;
            }
            std::this_thread::yield();
        }
    });
    for (std::thread& w : workers)
        w.join();
    stop = true;
    view.join();
    // One last take after every thread has stopped picks up a mark that arrived after the view's
    // final loop.
    if (change.TakeMark(0)) {
        shown = figures.load();
        ++takes;
    }
    EXPECT_EQ(shown, 80000);
    // Each mark that returned true is matched by exactly one take that returned true.
    EXPECT_EQ(takes, wakes.load());
}

TEST(MutexLock, ReentrantAndTimed)
{
    CMutexLock m;
    ASSERT_TRUE(m.Lock());
    ASSERT_TRUE(m.Lock()); // the owner may relock
    bool other = true;
    // Lock with a timeout of 20 fails in another thread while this thread holds the lock.
    std::thread t([&] { other = m.Lock(20); });
    t.join();
    EXPECT_FALSE(other);
    m.Unlock();
    // Locked twice, so it takes two unlocks before another thread can get it.
    m.Unlock();
    std::thread t2([&] {
        other = m.Lock(20);
        if (other)
            m.Unlock();
    });
    t2.join();
    EXPECT_TRUE(other);
}

TEST(ManualEvent, StaysSetUntilReset)
{
    platform::ManualEvent e;
    // The event starts unset, so a short wait times out.
    EXPECT_FALSE(e.Wait(1));
    std::thread t([&] { e.Set(); });
    EXPECT_TRUE(e.Wait(platform::kInfinite));
    t.join();
    // A manual event stays set, so later waits succeed at once until Reset.
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
}

TEST(Utilities, OnlyRegularFilesAreRead)
{
    // A FIFO without a writer or a link to an endless device would block the
    // reader or never end; both read as missing, at once.
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.ini");
    dir.Write("plain.ini", "[Protocol]\nDummyFrame=4\n");
    for (const char* name : {"fifo.ini", "zero.ini"}) {
        SCOPED_TRACE(name);
        // Both paths are refused before any read, and ProfileInt falls back to its default.
        EXPECT_EQ(platform::OpenRegularFile(dir / name), nullptr);
        EXPECT_EQ(platform::ProfileInt(dir / name, "Protocol", "DummyFrame", 7), 7);
    }
    EXPECT_EQ(platform::ProfileInt(dir / "plain.ini", "Protocol", "DummyFrame", 7), 4);
}

TEST(Utilities, OverLongLinesAreCutNotHeld)
{
    TempDir dir;
    dir.Write("long.txt", std::string(1 << 20, 'x') + "\r\nnext\r\n" + std::string(40, 'y') + "\r\n");
    std::FILE* f = platform::OpenRegularFile(dir / "long.txt");
    ASSERT_NE(f, nullptr);
    std::string line;
    ASSERT_TRUE(platform::ReadConfigLine(f, line));
    // With no limit given, the line is cut at kMaxConfigLine and the rest of it is skipped.
    EXPECT_EQ(line.size(), platform::kMaxConfigLine);
    ASSERT_TRUE(platform::ReadConfigLine(f, line));
    EXPECT_EQ(line, "next");
    // A field cut keeps the CR of a line just one longer out of the text.
    ASSERT_TRUE(platform::ReadConfigLine(f, line, 40));
    EXPECT_EQ(line, std::string(40, 'y'));
    EXPECT_FALSE(platform::ReadConfigLine(f, line));
    std::fclose(f);
}

TEST(Profile, WindowsRules)
{
    TempDir dir;
    // Section and key names match regardless of case, and only the first matching section counts,
    // so DummyFrame is 3, not 9. Values are trimmed and surrounding quotes are stripped.
    dir.Write("z.ini", "[protocol]\r\nDUMMYFRAME = 3 \r\nName=\"quoted value\"\r\nEmpty=\r\n"
                       "Long=abcdefghij\r\n[Protocol]\r\nDummyFrame=9\r\n[Other]\r\nx=1\r\n");
    const std::string ini = dir / "z.ini";
    EXPECT_EQ(platform::ProfileInt(ini, "Protocol", "DummyFrame", 0), 3);
    EXPECT_EQ(platform::ProfileInt(ini, "Protocol", "Missing", 7), 7);
    EXPECT_EQ(platform::ProfileString(ini, "PROTOCOL", "name", "d"), "quoted value");
    EXPECT_EQ(platform::ProfileString(ini, "Protocol", "Empty", "d"), "");
    // A size of 5 holds four characters and a terminator.
    EXPECT_EQ(platform::ProfileString(ini, "Protocol", "Long", "", 5), "abcd");
    EXPECT_EQ(platform::ProfileString(ini, "Nope", "x", "def"), "def");
    EXPECT_EQ(platform::ProfileString(dir / "none.ini", "a", "b", "def"), "def");

    // The missing sub folder and file are created; the second write replaces the first value
    // rather than adding a key.
    ASSERT_TRUE(platform::WriteProfileString(dir / "sub/p.ini", "Settings", "Speed", "9600"));
    ASSERT_TRUE(platform::WriteProfileString(dir / "sub/p.ini", "Settings", "Speed", "19200"));
    ASSERT_TRUE(platform::WriteProfileString(dir / "sub/p.ini", "Settings", "ComPort", "COM2"));
    EXPECT_EQ(platform::ProfileInt(dir / "sub/p.ini", "Settings", "Speed", 0), 19200);
    EXPECT_EQ(platform::ProfileString(dir / "sub/p.ini", "Settings", "ComPort", ""), "COM2");
}

TEST(Profile, NumbersPastTheIntRangeAreHeldAtItsEnds)
{
    // Wrapped, 4294967297 would read as 1: a switch turned on, a one-frame setting.
    TempDir dir;
    dir.Write("n.ini", "[Protocol]\nDummyFrame=4294967297\nLogEventPTY=-4294967296\n");
    // Numbers beyond the int range are held at its ends in both the profile reader and
    // ReadIntLine.
    EXPECT_EQ(platform::ProfileInt(dir / "n.ini", "Protocol", "DummyFrame", 0), INT_MAX);
    EXPECT_EQ(platform::ProfileInt(dir / "n.ini", "Protocol", "LogEventPTY", 0), INT_MIN);

    dir.Write("n.txt", "4294967297\n-4294967297\n");
    std::FILE* f = std::fopen((dir / "n.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    int v = 0;
    bool eof = false;
    ReadIntLine(f, v, eof);
    EXPECT_EQ(v, INT_MAX);
    ReadIntLine(f, v, eof);
    EXPECT_EQ(v, INT_MIN);
    std::fclose(f);
}

TEST(Profile, SectionLinesAsTheyStandWithinTheBuffer)
{
    TempDir dir;
    dir.Write("z.ini", "[WebIO]\r\n 10.0.0.1,49153 \r\n\r\n; a note\r\nkey=value\r\n[webio]\r\nlater,1\r\n"
                       "[Other]\r\nx\r\n");
    const std::string ini = dir / "z.ini";
    bool cut = true;
    // Blank lines and ';' lines are skipped, the others are trimmed, and a later section with the
    // same name is ignored.
    EXPECT_EQ(platform::ProfileSectionLines(ini, "WEBIO", 2048, &cut),
              (std::vector<std::string>{"10.0.0.1,49153", "key=value"}))
        << "the first section of the name only";
    EXPECT_FALSE(cut);
    // Each line takes its length and a zero, the list one more zero: 15 + 10 + 1 bytes.
    EXPECT_EQ(platform::ProfileSectionLines(ini, "WebIO", 26, &cut).size(), 2u);
    EXPECT_FALSE(cut);
    // One byte short of the 26 needed, so the second line is dropped whole and cut is set.
    EXPECT_EQ(platform::ProfileSectionLines(ini, "WebIO", 25, &cut), (std::vector<std::string>{"10.0.0.1,49153"}));
    EXPECT_TRUE(cut) << "a line that does not fit whole is left out";
    EXPECT_TRUE(platform::ProfileSectionLines(ini, "Missing", 2048).empty());
}

// Every duration is measured on one clock: the test offset that moves it
// moves the millisecond counts, the tick and every deadline alike.
TEST(MonotonicClock, ItsTestOffsetMovesEveryDuration)
{
    const int64_t ms = platform::MonotonicMs();
    const uint32_t tick = platform::TickMs();
    const platform::MonotonicClock::time_point now = platform::MonotonicClock::now();
    const platform::Deadline deadline = platform::Deadline::In(60 * 60 * 1000);
    EXPECT_FALSE(deadline.Passed());
    // A two-hour offset moves every reading taken afterwards, including the one-hour deadline made
    // before it.
    platform::SetMonotonicOffsetMs(2 * 60 * 60 * 1000);
    EXPECT_GE(platform::MonotonicMs() - ms, 2 * 60 * 60 * 1000);
    // One second of slack allows for ms / 1000 rounding down.
    EXPECT_GE(platform::MonotonicSeconds() - ms / 1000, 2 * 60 * 60 - 1);
    // TickDiff compares the 32-bit ticks, so the difference holds even if the tick has wrapped.
    EXPECT_GE(platform::TickDiff(platform::TickMs(), tick), 2u * 60 * 60 * 1000);
    EXPECT_GE(platform::MonotonicClock::now() - now, std::chrono::hours(2));
    EXPECT_TRUE(deadline.Passed());
    // A passed deadline reports zero milliseconds left, never a negative count.
    EXPECT_EQ(deadline.LeftMs(), 0);
    // Clearing the offset puts the clock back, so the deadline is pending again and later tests
    // see the real clock.
    platform::SetMonotonicOffsetMs(0);
    EXPECT_FALSE(deadline.Passed());
}

} // namespace
