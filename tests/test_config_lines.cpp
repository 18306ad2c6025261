// The configuration line reader in both its forms, and the field tables that
// drive a record's Load and Save, on a small record of their own.
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/input.h"
#include "engine/output_config.h"
#include "engine/util/config_lines.h"
#include "engine/util/utils.h"
#include "platform/line_reader.h"
#include "tests/support/temp_dir.h"

namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FilePtr Open(const std::string& path, const char* mode)
{
    return FilePtr(std::fopen(path.c_str(), mode), &std::fclose);
}

int ParseLength(const std::string& line)
{
    return static_cast<int>(line.size());
}

TEST(ConfigLineSource, BothFormsAndTheEndOfTheFile)
{
    TempDir dir;
    // The last line has no line end.
    dir.Write("f.txt", "12\r\n1a\nabcdefghij\r\n1\n" + std::string(30, '9') + "\nhello\nlast");
    FilePtr f = Open(dir / "f.txt", "r");
    ASSERT_TRUE(f);
    ConfigLineSource in(f.get(), 8);

    int number = -7;
    EXPECT_TRUE(in.Number(number));
    EXPECT_EQ(number, 12);
    EXPECT_TRUE(in.Hex(number));
    EXPECT_EQ(number, 0x1A);
    std::string text;
    EXPECT_TRUE(in.Text(text, 4)); // cut to the field, CR gone
    EXPECT_EQ(text, "abcd");
    bool flag = false;
    EXPECT_TRUE(in.Flag(flag));
    EXPECT_TRUE(flag);
    // A number line is cut to the reader's size before it is read.
    EXPECT_EQ(in.NumberOr(-1), 99999999);
    EXPECT_EQ(in.TextOr("x"), "hello");
    EXPECT_EQ(in.ParsedOr(ParseLength, -1), 4);

    // Ended: the value forms give what the caller named, the field forms
    // leave the field, and every later line stays missing.
    EXPECT_EQ(in.NumberOr(162), 162);
    EXPECT_EQ(in.TextOr("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(in.ParsedOr(ParseLength, 0x6302), 0x6302);
    text = "kept";
    number = 5;
    flag = true;
    EXPECT_FALSE(in.Text(text));
    EXPECT_FALSE(in.Number(number));
    EXPECT_FALSE(in.Hex(number));
    EXPECT_FALSE(in.Flag(flag));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(number, 5);
    EXPECT_TRUE(flag);
    std::string line = "x";
    EXPECT_FALSE(in.Next(line));
    EXPECT_EQ(line, "");
}

// A UTF-8 byte-order mark belongs to no line: the first line reads as it
// stands; bytes that only begin like a mark stay, and a mark inside the file
// is text.
TEST(ConfigLineSource, AByteOrderMarkAtTheStartIsSkipped)
{
    TempDir dir;
    const struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"\xEF\xBB\xBF" "12\r\nlabel\n", {"12", "label"}},
        {"\xEF\xBB\xBF", {}},
        {"\xEF\xBB\xBF\n7\n", {"", "7"}},
        {"\xEF\xBBx\n", {"\xEF\xBBx"}},
        {"\xEFx\n", {"\xEFx"}},
        {"a\n\xEF\xBB\xBF" "b\n", {"a", "\xEF\xBB\xBF" "b"}},
    };
    for (const auto& c : cases) {
        dir.Write("f.txt", c.text);
        FilePtr f = Open(dir / "f.txt", "r");
        ConfigLineSource in(f.get(), 80);
        std::vector<std::string> lines;
        for (std::string line; in.Next(line);)
            lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << c.text;
    }
    // Its number reads as a number, so the value is not lost to a default.
    dir.Write("n.txt", "\xEF\xBB\xBF" "42\n");
    FilePtr f = Open(dir / "n.txt", "r");
    ConfigLineSource in(f.get(), 80);
    EXPECT_EQ(in.NumberOr(-1), 42);
}

TEST(ConfigLineSource, EmptyFileAndNoFileHaveNoLines)
{
    TempDir dir;
    dir.Write("empty.txt", "");
    FilePtr f = Open(dir / "empty.txt", "r");
    ConfigLineSource empty(f.get(), 10);
    EXPECT_EQ(empty.NumberOr(3), 3);
    ConfigLineSource none(nullptr, 10);
    EXPECT_EQ(none.TextOr("d"), "d");
}

// A record of each kind of line and each rule for a missing one.
struct Record {
    std::string name = "new";
    int count = 10;
    int code = 0xAB;
    bool on = true;
    std::string kept = "fresh";
    std::string tail = "fresh tail";
    int later = 10;
};

constexpr ConfigLine<Record> kRecordLines[] = {
    {1, &Record::name, LineKind::Text, 5, {}, "name"},
    {2, &Record::count, LineKind::Decimal},
    {3, &Record::code, LineKind::Hex},
    {4, &Record::on, LineKind::Flag},
    {5, &Record::kept, LineKind::Text, 20, kKeepWhenMissing, "kept"},
    {6, &Record::tail, LineKind::Text, 3, MissingReadsAs("default"), "tail"},
    {7, &Record::later, LineKind::Decimal, 0, MissingReadsAs("77")},
};
static_assert(ConfigLinesValid(kRecordLines));

// Tables the check refuses.
constexpr ConfigLine<Record> kSkippedLine[] = {{1, &Record::name, LineKind::Text, 5},
                                               {3, &Record::count, LineKind::Decimal}};
constexpr ConfigLine<Record> kTextOnNumber[] = {{1, &Record::count, LineKind::Text, 5}};
constexpr ConfigLine<Record> kFlagOnNumber[] = {{1, &Record::count, LineKind::Flag}};
constexpr ConfigLine<Record> kNumberOnFlag[] = {{1, &Record::on, LineKind::Decimal}};
constexpr ConfigLine<Record> kTextWithoutSize[] = {{1, &Record::name, LineKind::Text}};
constexpr ConfigLine<Record> kTextWithoutName[] = {{1, &Record::name, LineKind::Text, 5}};
constexpr ConfigLine<Record> kSizeOnNumber[] = {{1, &Record::count, LineKind::Decimal, 4}};
constexpr ConfigLine<Record> kReadsAsNothing[] = {{1, &Record::count, LineKind::Decimal, 0, {MissingLine::ReadsAs}}};
static_assert(!ConfigLinesValid(kSkippedLine));
static_assert(!ConfigLinesValid(kTextOnNumber));
static_assert(!ConfigLinesValid(kFlagOnNumber));
static_assert(!ConfigLinesValid(kNumberOnFlag));
static_assert(!ConfigLinesValid(kTextWithoutSize));
static_assert(!ConfigLinesValid(kTextWithoutName));
static_assert(!ConfigLinesValid(kSizeOnNumber));
static_assert(!ConfigLinesValid(kReadsAsNothing));

// A line longer than its field is cut where a character begins, never
// inside one, so what is kept is text and reads back the same; the length
// of the whole line tells the caller of the cut. Carriage returns at the
// end are no part of the line.
TEST(ConfigLineSource, ALongLineIsCutOnACharacterBoundary)
{
    TempDir dir;
    const struct {
        const char* line;
        std::size_t field;
        const char* kept;
        std::size_t lineBytes;
    } cases[] = {
        {"abcde", 5, "abcde", 5},                                 // at the limit: whole
        {"abcdef", 5, "abcde", 6},                                // ASCII one over
        {"abcd\xC3\xA9", 5, "abcd", 6},                           // an é would be split
        {"a\xC3\xBC\xE2\x82\xAC", 5, "a\xC3\xBC", 6},             // a € would be split after two bytes
        {"a\xC3\xBC\xE2\x82\xAC", 6, "a\xC3\xBC\xE2\x82\xAC", 6}, // at the limit
        {"\xF0\x9F\x98\x80x", 3, "", 5},                          // a four-byte character
        {"\xC3\xA9\xC3\xA9\xC3\xA9\r", 5, "\xC3\xA9\xC3\xA9", 6}, // CRLF: the CR is no part of it
        {"abc\r\r\r", 3, "abc", 3},                               // no cut: only line-end CRs past it
        {"\x80\x80\x80\x80\x80", 3, "\x80\x80\x80", 5},           // no characters at all: cut where it falls
    };
    for (const auto& c : cases) {
        dir.Write("f.txt", std::string(c.line) + "\nnext\n");
        FilePtr f = Open(dir / "f.txt", "r");
        std::string line;
        std::size_t bytes = 0;
        ASSERT_TRUE(platform::ReadConfigLine(f.get(), line, c.field, &bytes)) << c.line;
        EXPECT_EQ(line, c.kept) << c.line;
        EXPECT_EQ(bytes, c.lineBytes) << c.line;
        ASSERT_TRUE(platform::ReadConfigLine(f.get(), line));
        EXPECT_EQ(line, "next") << "the rest of a cut line never spills into the next";
    }
    // A record's table lists the text lines it cut, by line and field.
    dir.Write("r.txt", "\xC3\xA4\xC3\xA4\xC3\xA4\n1\n2\n1\nkept\nabcd\n");
    FilePtr f = Open(dir / "r.txt", "r");
    ConfigLineSource in(f.get(), 10);
    Record record;
    std::vector<ConfigLineCut> cuts;
    ReadConfigLines<Record>(in, kRecordLines, record, Record{}, nullptr, &cuts);
    EXPECT_EQ(record.name, "\xC3\xA4\xC3\xA4");
    EXPECT_EQ(record.tail, "abc");
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_EQ(ConfigLineCutText(cuts[0]), "line 1 (name) is 6 bytes long; its field keeps 4");
    EXPECT_EQ(ConfigLineCutText(cuts[1]), "line 6 (tail) is 4 bytes long; its field keeps 3");
}

Record Load(const TempDir& dir, const std::string& text, Record record)
{
    dir.Write("r.txt", text);
    FilePtr f = Open(dir / "r.txt", "r");
    ConfigLineSource in(f.get(), 10);
    ReadConfigLines<Record>(in, kRecordLines, record, Record{});
    return record;
}

std::string Save(const TempDir& dir, const Record& record)
{
    {
        FilePtr f = Open(dir / "w.txt", "w");
        EXPECT_TRUE(WriteConfigLines<Record>(f.get(), kRecordLines, record));
    }
    return dir.Read("w.txt");
}

TEST(ConfigLineTable, EveryKindReadsAndWritesItsLine)
{
    TempDir dir;
    const Record r = Load(dir, "abcdefg\r\n-42\nff\n2\nkeep me\nxyzzy\n5\n", Record{});
    EXPECT_EQ(r.name, "abcde");
    EXPECT_EQ(r.count, -42);
    EXPECT_EQ(r.code, 0xFF);
    EXPECT_FALSE(r.on); // only 1 is on
    EXPECT_EQ(r.kept, "keep me");
    EXPECT_EQ(r.tail, "xyz");
    EXPECT_EQ(r.later, 5);
    EXPECT_EQ(Save(dir, r), "abcde\n-42\nff\n0\nkeep me\nxyz\n5\n");

    Record negative;
    negative.code = -1;
    negative.on = true;
    EXPECT_EQ(Save(dir, negative), "new\n10\nffffffff\n1\nfresh\nfresh tail\n10\n");
}

// A number line whose value stands is written back as the file held it;
// one whose value changed, and every text line, as the writer writes it.
TEST(ConfigLineTable, NumberLinesKeepTheirTextWhileTheirValueStands)
{
    TempDir dir;
    const std::string file = "name\n0042\n00ff\n01\nk\nt\n05\n";
    dir.Write("r.txt", file);
    FilePtr f = Open(dir / "r.txt", "r");
    ConfigLineSource in(f.get(), 10);
    Record r;
    std::vector<std::string> asRead;
    ReadConfigLines<Record>(in, kRecordLines, r, Record{}, &asRead);
    ASSERT_EQ(asRead.size(), std::size_t(7));
    EXPECT_EQ(ConfigLinesText<Record>(kRecordLines, r, asRead), file);
    r.count = 43;
    r.on = false;
    EXPECT_EQ(ConfigLinesText<Record>(kRecordLines, r, asRead), "name\n43\n00ff\n0\nk\nt\n05\n");
    // Without the lines as read: every line as the writer writes it.
    EXPECT_EQ(ConfigLinesText<Record>(kRecordLines, r), "name\n43\nff\n0\nk\nt\n5\n");
}

TEST(ConfigLineTable, DecimalsPastTheIntRangeAreHeldAtItsEnds)
{
    // Wrapped, 4294967297 would be 1 and switch the flag on.
    TempDir dir;
    const Record r = Load(dir, "n\n4294967296\nff\n4294967297\nk\nt\n9999999999\n", Record{});
    EXPECT_EQ(r.count, 2147483647);
    EXPECT_FALSE(r.on);
    EXPECT_EQ(r.later, 2147483647);
}

TEST(ConfigLineTable, MissingLinesFollowTheirRule)
{
    TempDir dir;
    Record before;
    before.name = "before";
    before.count = 1;
    before.code = 2;
    before.on = false;
    before.kept = "before";
    before.tail = "before";
    before.later = 1;
    struct Case {
        const char* text;
        Record expected;
    } cases[] = {
        // Lines 1 to 4: a new record's value; 5: as it was; 6 and 7: as if
        // the file held their default line (cut to the field).
        {"", {"new", 10, 0xAB, true, "before", "def", 77}},
        {"a\n3\n", {"a", 3, 0xAB, true, "before", "def", 77}},
        {"a\n3\n1\n0\n\n", {"a", 3, 1, false, "", "def", 77}},
        {"a\n3\n1\n0\nk\nt", {"a", 3, 1, false, "k", "t", 77}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Record r = Load(dir, c.text, before);
        EXPECT_EQ(r.name, c.expected.name);
        EXPECT_EQ(r.count, c.expected.count);
        EXPECT_EQ(r.code, c.expected.code);
        EXPECT_EQ(r.on, c.expected.on);
        EXPECT_EQ(r.kept, c.expected.kept);
        EXPECT_EQ(r.tail, c.expected.tail);
        EXPECT_EQ(r.later, c.expected.later);
    }
}

// The second guard behind the dialogs: no writer of a line-based file puts a
// line break into a one-line field. The save is refused (errno EINVAL) and
// the file on disk stays as it was, every later line in its place.
TEST(ConfigLineWriters, ALineBreakInAFieldIsRefusedAndTheFileKept)
{
    AppFolder app;
    app.Write("config/out/enc.txt", "kept\n");
    app.Write("config/in/st.txt", "kept\n");
    app.Write("config/dxa_uecp.txt", "kept\n");
    const struct {
        const char* what;
        const char* file;
        std::function<bool()> save; // true when the writer stored the file
    } writers[] = {
        {"output label", "config/out/enc.txt",
         [] {
             COutputConfig c;
             c.name = "enc";
             c.label = "Enc\n1";
             return c.Save() == 0;
         }},
        {"output MMQ name", "config/out/enc.txt",
         [] {
             COutputConfig c;
             c.name = "enc";
             c.msmqQueue = "queue\r\n";
             return c.Save() == 0;
         }},
        {"input label", "config/in/st.txt",
         [] {
             CInput input;
             input.SetFileName("st");
             input.Config().label = "Studio\n8000";
             return input.Save() == 0;
         }},
        {"input queue name", "config/in/st.txt",
         [] {
             CInput input;
             input.SetFileName("st");
             input.Config().queueName = "\n";
             return input.Save() == 0;
         }},
        {"address table comment", "config/dxa_uecp.txt",
         [&app] {
             const std::vector<ListCsvRow> rows{{0, {"first", "1"}}, {0, {"two\nlines", "2"}}};
             return SaveListCsv(rows, 2, app / "config/dxa_uecp.txt") >= 0;
         }},
    };
    for (const auto& w : writers) {
        errno = 0;
        EXPECT_FALSE(w.save()) << w.what;
        EXPECT_EQ(errno, EINVAL) << w.what;
        EXPECT_EQ(app.Read(w.file), "kept\n") << w.what;
    }
    // The same records without the line break are written.
    COutputConfig c;
    c.name = "enc";
    c.label = "Enc 1";
    EXPECT_EQ(c.Save(), 0);
    EXPECT_NE(app.Read("config/out/enc.txt").find("\nEnc 1\n"), std::string::npos);
}

TEST(ConfigLineWriters, TheOneLineCheckAndTheLineAppender)
{
    EXPECT_TRUE(platform::FitsOneLine(""));
    EXPECT_TRUE(platform::FitsOneLine("a\tb\rc")); // the reader keeps these inside a line
    EXPECT_FALSE(platform::FitsOneLine("a\nb"));
    std::string text = "x\n";
    EXPECT_TRUE(platform::AppendConfigLine(text, "y"));
    EXPECT_FALSE(platform::AppendConfigLine(text, "z\n"));
    EXPECT_EQ(text, "x\ny\n");
}

} // namespace
