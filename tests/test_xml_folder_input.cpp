// XML drop-folder input: the text extraction and frame as tables, the drop
// list's choices without a folder, and the worker against simulated
// encoders: files renamed in and written slowly in place, several texts,
// no target, no markers, entries that are no regular file, a file that
// cannot be moved, two inputs on one folder, forwarding off, stopping.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/input.h"
#include "engine/output.h"
#include "engine/util/app_path.h"
#include "engine/view_notifier.h"
#include "feeds/xml_drop_list.h"
#include "feeds/xml_folder_input.h"
#include "platform/file_ops.h"
#include "platform/read_lease.h"
#include "tests/support/encoder_outputs.h"
#include "tests/support/file_text.h"
#include "tests/support/input_states.h"
#include "tests/support/peer_process.h"
#include "tests/support/studio_input.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tools/peer/wire.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

std::string Line(const std::string& text) { return "  <STRING_1><![CDATA[" + text + "]]></STRING_1>\n"; }

// ---- pure pieces ----

TEST(XmlRadioText, FoundOnlyWithTheThreeMarkersInOrderInOneLine)
{
    const struct {
        const char* line;
        bool found;
        const char* text;
    } cases[] = {
        {"<STRING_1><![CDATA[Hello]]></STRING_1>", true, "Hello"},
        {"xx <STRING_77 a='b'> <![CDATA[a <b> c]]></STRING_77> yy\n", true, "a <b> c"},
        {"<STRING_1><![CDATA[]]></STRING_1>", true, ""},
        {"<STRING_1><![CDATA[one]]></STRING_1><STRING_2><![CDATA[two]]></STRING_2>", true, "one"},
        {"<STRING_1><![CDATA[Hello]]>", false, ""},         // end marker missing
        {"<![CDATA[Hello]]></STRING_1>", false, ""},         // start marker missing
        {"<![CDATA[x<STRING_1>Hello]]></STRING_1>", false, ""}, // CDATA before STRING_
        {"<STRING_1>Hello]]></STRING_1><![CDATA[", false, ""},
        {"<string_1><![CDATA[Hello]]></string_1>", false, ""}, // markers are case-sensitive
        {"", false, ""},
    };
    for (const auto& c : cases) {
        const auto text = CXmlFolderInput::FindRadioText(c.line);
        EXPECT_EQ(text.has_value(), c.found) << c.line;
        if (text && c.found) {
            EXPECT_EQ(*text, c.text) << c.line;
        }
    }
}

TEST(XmlRadioText, RtFrameByteForByte)
{
    std::array<uint8_t, CXmlFolderInput::kMaxFrame> frame{};
    ASSERT_EQ(CXmlFolderInput::BuildRTFrame("Hello", frame), 18);
    EXPECT_EQ(peer::ToHex(frame.data(), 18), "FE0000000A0A00000648" "48656C6C6F" "0000FF");
    ASSERT_EQ(CXmlFolderInput::BuildRTFrame(std::string(64, 'x'), frame), 77);
    EXPECT_EQ(frame[4], 69);
    EXPECT_EQ(frame[8], 65);
    EXPECT_EQ(CXmlFolderInput::BuildRTFrame(std::string(65, 'x'), frame), 0);
    EXPECT_EQ(CXmlFolderInput::BuildRTFrame("", frame), 0);
    EXPECT_EQ(peer::ToHex(CXmlFolderInput::kClearFrame.data(), 12), "FE00000004" "0A00000000" "00FF");
}

// ---- the drop list ----

platform::DirEntry Entry(const std::string& name, uint64_t inode, int64_t size, bool regular = true)
{
    platform::DirEntry e;
    e.name = name;
    e.inode = inode;
    e.size = size;
    e.mtimeNs = size * 1000;
    e.regular = regular;
    return e;
}

TEST(XmlDropListTest, AnnouncedAtOnceListedOnceSettled)
{
    XmlDropList list;
    EXPECT_TRUE(XmlDropList::IsDropName("a.XML"));
    EXPECT_FALSE(XmlDropList::IsDropName("a.xml.tmp"));
    list.NoLease("a.xml"); // where no lease tells of writers
    list.Announce("b.xml");
    auto d = list.Decide({Entry("a.xml", 1, 10), Entry("b.xml", 2, 10), Entry("c.txt", 3, 1)}, 1000);
    EXPECT_EQ(d.take, std::vector<std::string>{"b.xml"});
    EXPECT_EQ(d.settleWaitMs, 1000);
    list.Forget("b.xml");
    // a.xml grows: it has to settle again.
    d = list.Decide({Entry("a.xml", 1, 20)}, 1500);
    EXPECT_TRUE(d.take.empty());
    EXPECT_EQ(d.settleWaitMs, 1000);
    d = list.Decide({Entry("a.xml", 1, 20)}, 2400);
    EXPECT_TRUE(d.take.empty());
    EXPECT_EQ(d.settleWaitMs, 100);
    d = list.Decide({Entry("a.xml", 1, 20)}, 2500);
    EXPECT_EQ(d.take, std::vector<std::string>{"a.xml"});
    EXPECT_EQ(d.settleWaitMs, -1);
}

// Where leases tell whether a writer holds a file, a listed file is tried at
// once; one a writer holds is tried again when announced or a second later.
// A file no lease can be had for falls back to the settle rule.
TEST(XmlDropListTest, ListedFilesAreTriedAtOnceAndBusyOnesLater)
{
    XmlDropList list;
    auto d = list.Decide({Entry("a.xml", 1, 10), Entry("b.xml", 2, 10)}, 1000);
    EXPECT_EQ(d.take, (std::vector<std::string>{"a.xml", "b.xml"}));
    EXPECT_EQ(d.unsettled, (std::vector<std::string>{"a.xml", "b.xml"}));
    list.Busy(Entry("a.xml", 1, 10), 1000);
    list.NoLease("b.xml");
    d = list.Decide({Entry("a.xml", 1, 10), Entry("b.xml", 2, 10)}, 1400);
    EXPECT_TRUE(d.take.empty());
    EXPECT_EQ(d.settleWaitMs, 600);
    // b.xml has stood unchanged for 1 s: the settle rule takes it.
    d = list.Decide({Entry("a.xml", 1, 12), Entry("b.xml", 2, 10)}, 2000);
    EXPECT_EQ(d.take, (std::vector<std::string>{"a.xml", "b.xml"}));
    EXPECT_EQ(d.unsettled, std::vector<std::string>{"a.xml"}); // it changed at 2000
    // Busy again; the writer's close announces it before the second is up.
    list.Busy(Entry("a.xml", 1, 12), 2000);
    d = list.Decide({Entry("a.xml", 1, 12)}, 2100);
    EXPECT_TRUE(d.take.empty());
    list.Announce("a.xml");
    d = list.Decide({Entry("a.xml", 1, 14)}, 2200);
    EXPECT_EQ(d.take, std::vector<std::string>{"a.xml"});
    EXPECT_TRUE(d.unsettled.empty());
}

// A file a writer keeps open is named once when it has been held for
// kLongHoldMs; a new file under that name starts anew.
TEST(XmlDropListTest, AFileHeldOpenLongIsNamedOnce)
{
    constexpr uint32_t kLong = XmlDropList::kLongHoldMs;
    XmlDropList list;
    for (uint32_t at = 1000; at < 1000 + kLong; at += 1000) {
        list.Busy(Entry("a.xml", 1, 10), at);
        EXPECT_TRUE(list.Decide({Entry("a.xml", 1, 10)}, at + 999).longHeld.empty()) << at;
    }
    list.Busy(Entry("a.xml", 1, 10), 1000 + kLong);
    EXPECT_EQ(list.Decide({Entry("a.xml", 1, 10)}, 1000 + kLong).longHeld, std::vector<std::string>{"a.xml"});
    list.Busy(Entry("a.xml", 1, 10), 2000 + kLong);
    EXPECT_TRUE(list.Decide({Entry("a.xml", 1, 10)}, 3000 + kLong).longHeld.empty()) << "once";
    // Another file under the name: its own time.
    list.Busy(Entry("a.xml", 2, 10), 4000 + kLong);
    EXPECT_TRUE(list.Decide({Entry("a.xml", 2, 10)}, 4000 + kLong).longHeld.empty());
    EXPECT_EQ(list.Decide({Entry("a.xml", 2, 10)}, 4000 + 2 * kLong).longHeld, std::vector<std::string>{"a.xml"});
    // Taken (forgotten) and held again: named again.
    list.Forget("a.xml");
    list.Busy(Entry("a.xml", 2, 10), 5000 + 2 * kLong);
    EXPECT_EQ(list.Decide({Entry("a.xml", 2, 10)}, 5000 + 3 * kLong).longHeld, std::vector<std::string>{"a.xml"});
}

TEST(XmlDropListTest, NotRegularNamedOnceAndRefusedPassedOver)
{
    XmlDropList list;
    auto d = list.Decide({Entry("dir.xml", 5, 0, false), Entry("x.xml", 6, 1)}, 0);
    EXPECT_EQ(d.notRegular, std::vector<std::string>{"dir.xml"});
    d = list.Decide({Entry("dir.xml", 5, 0, false), Entry("x.xml", 6, 1)}, 5000);
    EXPECT_TRUE(d.notRegular.empty());
    EXPECT_EQ(d.take, std::vector<std::string>{"x.xml"});
    list.Refuse(Entry("x.xml", 6, 1));
    list.Announce("x.xml");
    d = list.Decide({Entry("x.xml", 6, 1)}, 9000);
    EXPECT_TRUE(d.take.empty());
    // A new file under that name is taken again.
    list.Announce("x.xml");
    d = list.Decide({Entry("x.xml", 7, 1)}, 9000);
    EXPECT_EQ(d.take, std::vector<std::string>{"x.xml"});
}

// ---- the file operations under it ----

std::string ReadAll(const fs::path& path) { return FileText(path.string()); }


// A folder on another file system than dir, or empty: /dev/shm (tmpfs) or
// the build folder.
fs::path OtherFileSystem(const fs::path& dir)
{
    struct stat here {};
    if (::stat(dir.c_str(), &here) != 0)
        return {};
    for (const fs::path& candidate : {fs::path("/dev/shm"), fs::path(ZELK_BINARY_DIR)}) {
        struct stat there {};
        if (::stat(candidate.c_str(), &there) == 0 && S_ISDIR(there.st_mode) && there.st_dev != here.st_dev &&
            ::access(candidate.c_str(), W_OK) == 0)
            return candidate;
    }
    return {};
}

// A scratch folder under another file system's folder, removed at the end.
struct ScratchAway {
    explicit ScratchAway(const fs::path& other, const TempDir& mine)
        : path(other / ("zelk-away-" + mine.path().filename().string()))
    {
        fs::create_directories(path);
    }
    ~ScratchAway() { fs::remove_all(path); }
    fs::path path;
};

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileMove, ReplacesWithinAndAcrossFileSystemsAndLeavesNoHalfFile)
{
    TempDir dir;
    const fs::path other = OtherFileSystem(dir.path());
    if (other.empty())
        GTEST_SKIP() << "no writable folder on another file system than " << dir.path()
                     << " (tried /dev/shm and the build folder)";
    ScratchAway away(other, dir);
    fs::create_directories(dir.path() / "near");
    const std::string big(300000, 'b');
    for (const fs::path& to : {dir.path() / "near", away.path}) {
        dir.Write("a", big);
        ::chmod((dir.path() / "a").c_str(), 0640);
        std::ofstream(to / "a") << "older";
        EXPECT_EQ(platform::MoveFileReplacing((dir.path() / "a").string(), (to / "a").string()), 0) << to;
        EXPECT_FALSE(fs::exists(dir.path() / "a")) << to;
        EXPECT_EQ(ReadAll(to / "a"), big) << to;
        EXPECT_EQ(fs::status(to / "a").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
            << to;
        EXPECT_EQ(Names(to), std::vector<std::string>{"a"}) << to;
        // No folder there: the file stays where it is, nothing is left behind.
        dir.Write("b", "bee");
        EXPECT_EQ(platform::MoveFileReplacing((dir.path() / "b").string(), (to / "none/b").string()), ENOENT) << to;
        EXPECT_EQ(ReadAll(dir.path() / "b"), "bee") << to;
        EXPECT_EQ(Names(to), std::vector<std::string>{"a"}) << to;
    }
}

TEST(FileMove, NamesWithASuffixFitAndNeverSplitACharacter)
{
    const struct {
        std::string name, suffix;
        std::size_t max;
        std::string want;
    } cases[] = {
        {"a.xml", ".1", 255, "a.xml.1"},
        {std::string(250, 'n'), ".XXXXXX", 255, std::string(248, 'n') + ".XXXXXX"},
        {std::string(255, 'n'), ".1000", 255, std::string(250, 'n') + ".1000"},
        {"ab\xC3\xA4" "cd", ".1", 5, "ab.1"}, // the cut would fall inside the two bytes of "ä"
        {"ab\xC3\xA4" "cd", ".1", 6, "ab\xC3\xA4.1"},
        {"abc", ".XXXXXX", 4, ".XXXXXX"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::NameWithSuffix(c.name, c.suffix, c.max), c.want) << c.name << " " << c.max;
    TempDir dir;
    EXPECT_EQ(platform::LongestNameIn(dir.path().string()), 255u);
}

// Names of the longest lengths a file system takes move within and across
// file systems (the temporary copy's name is cut to fit), and a file whose
// content is replaced keeps its long name.
TEST(FileMove, TheLongestNamesMoveAcrossFileSystems)
{
    TempDir dir;
    const fs::path other = OtherFileSystem(dir.path());
    if (other.empty())
        GTEST_SKIP() << "no writable folder on another file system than " << dir.path();
    ScratchAway away(other, dir);
    fs::create_directories(dir.path() / "near");
    for (const fs::path& to : {dir.path() / "near", away.path}) {
        for (std::size_t length = 248; length <= 255; ++length) {
            const std::string name = std::string(length - 4, 'n') + ".xml";
            dir.Write(name, "text " + std::to_string(length));
            std::ofstream(to / name) << "older";
            EXPECT_EQ(platform::MoveFileReplacing((dir.path() / name).string(), (to / name).string()), 0)
                << to << " " << length;
            EXPECT_EQ(ReadAll(to / name), "text " + std::to_string(length)) << to << " " << length;
            EXPECT_FALSE(fs::exists(dir.path() / name));
            EXPECT_TRUE(platform::ReplaceFileContent((to / name).string(), "replaced")) << to << " " << length;
            EXPECT_EQ(ReadAll(to / name), "replaced");
            fs::remove(to / name);
        }
        EXPECT_TRUE(fs::is_empty(to)) << "no temporary file left in " << to;
    }
}

TEST(FileLease, TellsWhetherAWriterHoldsTheFileAndHoldsOffANewOne)
{
    using State = platform::ReadLease::State;
    TempDir dir;
    dir.Write("f", "x");
    const std::string f = (dir.path() / "f").string();
    {
        const int fd = ::open(f.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        platform::ReadLease lease(f);
        EXPECT_EQ(lease.state(), State::Writing);
        ::close(fd);
    }
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
    fs::create_symlink(f, dir.path() / "link");
    fs::create_directory(dir.path() / "folder");
    EXPECT_EQ(platform::ReadLease(dir / "fifo").state(), State::NotRegular);
    EXPECT_EQ(platform::ReadLease(dir / "link").state(), State::NotRegular);
    EXPECT_EQ(platform::ReadLease(dir / "folder").state(), State::NotRegular);
    EXPECT_EQ(platform::ReadLease(dir / "none").state(), State::Gone);

    platform::ReadLease lease(f);
    ASSERT_EQ(lease.state(), State::Held);
    // A writer that comes while it is held waits for its release (and the
    // kernel's notice of it does not end the process).
    std::atomic<bool> opened{false};
    std::thread writer([&] {
        const int fd = ::open(f.c_str(), O_WRONLY | O_CLOEXEC);
        opened = true;
        if (fd >= 0)
            ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(opened.load());
    lease.Release();
    writer.join();
    EXPECT_TRUE(opened.load());
}

// ---- the worker ----

using StateSink = InputStateSink;

int CountOf(const std::string& text, const std::string& what) { return static_cast<int>(Occurrences(text, what)); }

using Counters = InputCounters;

class XmlFolderTest : public ::testing::Test, protected EncoderOutputs {
protected:
    void SetUp() override
    {
        g_notifier->SetSink(&sink);
        CXmlFolderInput::Register();
        CAppPath::Instance().MakePath("log/input/");
        CAppPath::Instance().MakePath("xml_in/sent/");
    }
    void TearDown() override
    {
        for (auto& input : inputs)
            input->Stop();
        StopOutputs();
        inputs.clear();
        g_notifier->SetSink(nullptr);
    }

    // One encoder and one running output per group list.
    void StartOutputs(const std::vector<std::string>& groups)
    {
        StartEncoderOutputs(groups.size(), [&](std::size_t i, COutputConfig& cfg) {
            cfg.address = 0x41;
            cfg.groups = groups[i];
            cfg.enabled = true;
        });
    }

    CInput& LoadXmlInput(const std::string& queue)
    {
        std::string text = "XML " + queue + "\n\nXML over MMQ\n0\n" + queue + "\n1\n0.0.0.0\n";
        for (int line = 8; line <= 35; ++line)
            text += line == 15 ? "1\n" : line == 10 ? "1\n" : "0\n";
        app.Write("config/in/" + queue + ".txt", text);
        CInput& ref = LoadInput(inputs, queue);
        EXPECT_EQ(ref.GetType(), kInputXmlMmq);
        return ref;
    }

    CInput& StartInput(const std::string& queue)
    {
        CInput& ref = LoadXmlInput(queue);
        EXPECT_EQ(ref.Start(), 0);
        EXPECT_EQ(sink.Count(1, &ref), 1);
        return ref;
    }

    // Written beside the folder, then renamed in: the watch announces it.
    void Drop(const std::string& name, const std::string& content)
    {
        app.Write(name + ".part", content);
        fs::rename(app.path() / (name + ".part"), app.path() / "xml_in" / name);
    }

    std::string Errors(CInput& input)
    {
        const std::string own = input.GetLogFileName(kInputLogError);
        const std::string tail = own.substr(own.rfind("XML-MMQ"));
        std::string all;
        for (const auto& e : fs::directory_iterator(app.path() / "log/input"))
            if (e.path().filename().string().find(tail) != std::string::npos)
                all += ReadAll(e.path());
        return all;
    }

    // Messages (MEC and data) encoder e received, as hex.
    std::vector<std::string> Received(int e) const
    {
        std::vector<std::string> out;
        for (const peer::Record& r : encoders->Records("uecp", e)) {
            const peer::UecpFrame f = peer::ParseUecp(r.bytes);
            EXPECT_EQ(f.verdict, peer::Verdict::Ok);
            EXPECT_EQ(f.mfl, f.message.size());
            out.push_back(peer::ToHex(f.message));
        }
        return out;
    }

    bool Sent(const std::string& name) const { return fs::exists(app.path() / "xml_in/sent" / name); }
    bool Waiting(const std::string& name) const { return fs::exists(app.path() / "xml_in" / name); }

    static std::string RtMessage(const std::string& text)
    {
        return "0A0000" + peer::ToHex(Bytes{static_cast<uint8_t>(text.size() + 1), 0x48}) +
               peer::ToHex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    static constexpr const char* kClear = "0A000000";

    AppFolder app;
    StateSink sink;
    std::vector<std::unique_ptr<CInput>> inputs;
};

TEST_F(XmlFolderTest, DroppedFileSendsClearThenTextToTheGroupAndMoves)
{
    StartOutputs({"XML_File", "Other", "A;XML_File"});
    CInput& input = StartInput("q1");
    Drop("news.XML", "<?xml version='1.0'?>\n<RT>\n" + Line("Hello") + "</RT>\n");
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 0));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 2));
    EXPECT_EQ(Received(0), (std::vector<std::string>{kClear, RtMessage("Hello")}));
    EXPECT_EQ(Received(2), Received(0));
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(input).in == 1; }));
    EXPECT_TRUE(Sent("news.XML"));
    EXPECT_FALSE(Waiting("news.XML"));
    const Counters c = CountersOf(input);
    EXPECT_EQ(c.out, 4); // clear and text to two outputs
    EXPECT_EQ(c.dropped, 0);
    EXPECT_GE(sink.Count(2, &input), 1);
    EXPECT_TRUE(encoders->Records("uecp", 1).empty());
    input.Stop();
    EXPECT_EQ(sink.Count(3, &input), 1);
    EXPECT_EQ(input.IsRunning(), 0);
}

TEST_F(XmlFolderTest, OneClearForManyTextsAndBadLengthsAreSkipped)
{
    StartOutputs({"XML_File"});
    CInput& input = StartInput("q1");
    // Markers split over two lines, or over two 1,022-byte pieces of one line, give no text.
    const std::string longLine = std::string(1010, ' ') + "<STRING_1><![CDATA[Far]]></STRING_1>\n";
    Drop("a.xml", Line("One") + Line(std::string(65, 'x')) + Line("") + "<STRING_1>\n<![CDATA[split]]></STRING_1>\n" +
                      longLine + Line("Two") + Line(std::string(64, 'y')));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 4, 0));
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(input).in == 1; }));
    EXPECT_EQ(Received(0),
              (std::vector<std::string>{kClear, RtMessage("One"), RtMessage("Two"), RtMessage(std::string(64, 'y'))}));
    const std::string longText = "Invalid Radio text length: 65 bytes in file a.xml, a radio text is 1 to 64 bytes. "
                                 "Not sent.";
    const std::string emptyText = "Invalid Radio text length: 0 bytes in file a.xml";
    // The second within a second of the first is folded and said as it stands.
    EXPECT_TRUE(WaitUntil([&] {
        const std::string errors = Errors(input);
        return CountOf(errors, longText) == 1 && CountOf(errors, emptyText) == 1;
    })) << Errors(input);
    EXPECT_EQ(CountersOf(input).dropped, 2);
    EXPECT_TRUE(Sent("a.xml"));
}

TEST_F(XmlFolderTest, NoTargetStopsReadingButTheFileStillMoves)
{
    StartOutputs({"Other"});
    CInput& input = StartInput("q1");
    Drop("a.xml", Line("One") + Line("Two"));
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(input).in == 1; }));
    const std::string errors = Errors(input);
    EXPECT_EQ(CountOf(errors, "No Target in Group: XML_File"), 1) << errors;
    EXPECT_EQ(CountersOf(input).dropped, 1);
    EXPECT_EQ(CountersOf(input).out, 0);
    EXPECT_TRUE(Sent("a.xml"));
    EXPECT_TRUE(encoders->Records("uecp", 0).empty());
}

TEST_F(XmlFolderTest, FileWithoutTextsIsNamedCountedAndMoved)
{
    StartOutputs({"XML_File"});
    CInput& input = StartInput("q1");
    Drop("empty.xml", "<RT><STRING_1>no cdata</STRING_1></RT>\n");
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(input).in == 1; }));
    EXPECT_EQ(CountOf(Errors(input), "No valid XML tags found in file:empty.xml"), 1);
    EXPECT_EQ(CountersOf(input).dropped, 1);
    EXPECT_TRUE(Sent("empty.xml"));
    EXPECT_TRUE(encoders->Records("uecp", 0).empty());
}

// Sixty characters of UTF-8 are 69 bytes: refused by their length in bytes,
// in one line that names the file; the tags were there, so no line says
// they were not.
TEST_F(XmlFolderTest, ATextTooLongInBytesIsSaidOnceWithItsLength)
{
    StartOutputs({"XML_File"});
    CInput& input = StartInput("q1");
    std::string text;
    for (int i = 0; i < 9; ++i)
        text += "\xC3\xA4"; // ä
    text += std::string(51, 'a');
    ASSERT_EQ(text.size(), 69u);
    Drop("long.xml", Line(text));
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(input).in == 1; }));
    const std::string errors = Errors(input);
    EXPECT_EQ(CountOf(errors, "'Invalid Radio text length: 69 bytes in file long.xml, a radio text is 1 to 64 bytes. "
                              "Not sent.'"),
              1)
        << errors;
    EXPECT_EQ(CountOf(errors, "No valid XML tags"), 0) << errors;
    EXPECT_EQ(CountersOf(input).dropped, 1);
    EXPECT_TRUE(Sent("long.xml"));
    EXPECT_TRUE(encoders->Records("uecp", 0).empty());
}

// A dropper that writes in place, slowly, with the file open all the time:
// the text goes out once, whole, after the close.
TEST_F(XmlFolderTest, FileWrittenSlowlyInPlaceIsTakenWholeOnce)
{
    StartOutputs({"XML_File"});
    CInput& input = StartInput("q1");
    const std::string content = "<RT>\n" + Line("Written slowly") + "</RT>\n";
    {
        std::ofstream out(app.path() / "xml_in/slow.xml", std::ios::binary);
        for (std::size_t i = 0; i < content.size(); i += 8) {
            out << content.substr(i, 8) << std::flush;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(input).in == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Received(0), (std::vector<std::string>{kClear, RtMessage("Written slowly")}));
    EXPECT_EQ(CountersOf(input).in, 1);
    EXPECT_EQ(CountersOf(input).dropped, 0);
}

// A file that was there before the input started is found by listing.
TEST_F(XmlFolderTest, FileFoundByListingIsTakenOnceSettled)
{
    StartOutputs({"XML_File"});
    app.Write("xml_in/old.xml", Line("Old"));
    CInput& input = StartInput("q1");
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 0));
    EXPECT_EQ(Received(0), (std::vector<std::string>{kClear, RtMessage("Old")}));
    ASSERT_TRUE(WaitUntil([&] { return Sent("old.xml"); }));
    EXPECT_EQ(CountersOf(input).in, 1);
}

TEST_F(XmlFolderTest, OnlyRegularFilesAreTakenAndOthersNamedOnce)
{
    StartOutputs({"XML_File"});
    fs::create_directories(app.path() / "xml_in/folder.xml");
    app.Write("target.txt", Line("Through a link"));
    fs::create_symlink(app.path() / "target.txt", app.path() / "xml_in/link.xml");
    CInput& input = StartInput("q1");
    Drop("real.xml", Line("Real"));
    ASSERT_TRUE(WaitUntil([&] { return Sent("real.xml"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // a few listings more
    const std::string errors = Errors(input);
    EXPECT_EQ(CountOf(errors, "Not a regular file, not taken: folder.xml"), 1) << errors;
    EXPECT_EQ(CountOf(errors, "Not a regular file, not taken: link.xml"), 1) << errors;
    EXPECT_TRUE(fs::is_symlink(app.path() / "xml_in/link.xml"));
    EXPECT_TRUE(fs::is_directory(app.path() / "xml_in/folder.xml"));
    EXPECT_EQ(Received(0), (std::vector<std::string>{kClear, RtMessage("Real")}));
    EXPECT_EQ(CountersOf(input).dropped, 2);
}

// The name in xml_in/sent is a folder: the file cannot go there. Its texts
// have gone out; it is deleted with one line, so later files of that name
// (droppers reuse one name) are taken and sent as well.
TEST_F(XmlFolderTest, FileThatCannotBeMovedIsDeletedAndLaterOnesOfItsNameAreSent)
{
    StartOutputs({"XML_File"});
    fs::create_directories(app.path() / "xml_in/sent/stuck.xml/inside");
    CInput& input = StartInput("q1");
    const fs::path work = app.path() / "xml_in" / CXmlFolderInput::WorkFolderName(0);
    Drop("stuck.xml", Line("First"));
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(input).in == 1; }));
    EXPECT_EQ(CountOf(Errors(input), "Cannot move file stuck.xml to xml_in/sent"), 1);
    EXPECT_NE(Errors(input).find("It is deleted."), std::string::npos) << Errors(input);
    EXPECT_TRUE(fs::is_empty(work));
    Drop("stuck.xml", Line("Second"));
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(input).in == 2; }));
    fs::remove_all(app.path() / "xml_in/sent/stuck.xml");
    Drop("stuck.xml", Line("Third"));
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(input).in == 3; }));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 6, 0));
    EXPECT_EQ(Received(0), (std::vector<std::string>{kClear, RtMessage("First"), kClear, RtMessage("Second"), kClear,
                                                     RtMessage("Third")}));
    const std::string errors = Errors(input);
    EXPECT_EQ(CountOf(errors, "Cannot move file stuck.xml to xml_in/sent"), 2) << errors;
    EXPECT_EQ(CountOf(errors, "Cannot take file"), 0) << errors;
    EXPECT_EQ(ReadAll(app.path() / "xml_in/sent/stuck.xml"), Line("Third"));
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_EQ(CountersOf(input).dropped, 2);
}

// A file an earlier run claimed but never finished is named at start, not
// sent again, and does not keep a new file of its name from being taken.
TEST_F(XmlFolderTest, FileLeftInTheWorkFolderIsNamedAtStartAndBlocksNothing)
{
    StartOutputs({"XML_File"});
    app.Write("xml_in/" + CXmlFolderInput::WorkFolderName(0) + "/half.xml", Line("Half"));
    CInput& input = StartInput("q1");
    ASSERT_TRUE(WaitUntil([&] { return Errors(input).find("half.xml") != std::string::npos; }));
    EXPECT_NE(Errors(input).find("File half.xml was taken but not finished; it stays in xml_in/.work_0."),
              std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(encoders->Records("uecp", 0).empty());
    Drop("half.xml", Line("Whole"));
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(input).in == 1; }));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 0));
    EXPECT_EQ(Received(0), (std::vector<std::string>{kClear, RtMessage("Whole")}));
    EXPECT_EQ(ReadAll(app.path() / "xml_in/sent/half.xml"), Line("Whole"));
    EXPECT_EQ(ReadAll(app.path() / "xml_in" / CXmlFolderInput::WorkFolderName(0) / "half.xml"), Line("Half"));
    EXPECT_EQ(CountersOf(input).dropped, 0);
}

// xml_in/sent is a link to a folder on another file system: files are
// copied there whole (replacing an older one) and deleted from xml_in.
TEST_F(XmlFolderTest, SentOnAnotherFileSystemGetsWholeCopies)
{
    const fs::path other = OtherFileSystem(app.path());
    if (other.empty())
        GTEST_SKIP() << "no writable folder on another file system than " << app.path()
                     << " (tried /dev/shm and the build folder)";
    ScratchAway scratch(other, app);
    const fs::path& away = scratch.path;
    fs::remove_all(app.path() / "xml_in/sent");
    fs::create_directory_symlink(away, app.path() / "xml_in/sent");
    std::ofstream(away / "b.xml") << "older";

    StartOutputs({"XML_File"});
    CInput& input = StartInput("q1");
    const std::string big = Line("Big") + std::string(200000, ' ') + "\n";
    Drop("a.xml", big);
    Drop("b.xml", Line("Newer"));
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(input).in == 2; }));
    EXPECT_EQ(ReadAll(away / "a.xml"), big);
    EXPECT_EQ(ReadAll(away / "b.xml"), Line("Newer"));
    EXPECT_EQ(Names(away), (std::vector<std::string>{"a.xml", "b.xml"})); // no temporary file left
    EXPECT_FALSE(Waiting("a.xml"));
    EXPECT_TRUE(fs::is_empty(app.path() / "xml_in" / CXmlFolderInput::WorkFolderName(0)));
    EXPECT_EQ(CountersOf(input).dropped, 0);
    EXPECT_EQ(Errors(input).find("Cannot"), std::string::npos) << Errors(input);
}

// A name of 255 bytes, the longest the file systems take: archived on
// another file system whole, under its name; a second file of that name,
// claimed while the first still stands in the work folder, is claimed under
// a numbered name cut to fit and archived under its own name too.
TEST_F(XmlFolderTest, TheLongestNamesAreArchivedOnAnotherFileSystem)
{
    const fs::path other = OtherFileSystem(app.path());
    if (other.empty())
        GTEST_SKIP() << "no writable folder on another file system than " << app.path();
    ScratchAway scratch(other, app);
    fs::remove_all(app.path() / "xml_in/sent");
    fs::create_directory_symlink(scratch.path, app.path() / "xml_in/sent");
    const std::string name = std::string(251, 'n') + ".xml";
    const fs::path work = app.path() / "xml_in" / CXmlFolderInput::WorkFolderName(0);
    app.Write("xml_in/" + CXmlFolderInput::WorkFolderName(0) + "/" + name, Line("Left"));

    StartOutputs({"XML_File"});
    CInput& input = StartInput("q1");
    app.Write("stage/" + name, Line("Long")); // written in another folder, then renamed in
    fs::rename(app.path() / "stage" / name, app.path() / "xml_in" / name);
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(input).in == 1; }));
    EXPECT_EQ(ReadAll(scratch.path / name), Line("Long"));
    EXPECT_EQ(Names(scratch.path), std::vector<std::string>{name});
    EXPECT_EQ(Names(work), std::vector<std::string>{name}) << "the earlier run's file stays";
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 0));
    EXPECT_EQ(Received(0), (std::vector<std::string>{kClear, RtMessage("Long")}));
    EXPECT_EQ(CountersOf(input).dropped, 0);
    const std::string errors = Errors(input);
    EXPECT_EQ(errors.find("Cannot"), std::string::npos) << errors;
}

// A writer that closes one descriptor while it holds another open for
// writing, and then pauses longer than a second: the file is not taken
// until the last writer has closed it, and its whole text goes out once.
TEST_F(XmlFolderTest, FileHeldOpenForWritingWaitsForItsLastWriter)
{
    StartOutputs({"XML_File"});
    CInput& input = StartInput("q1");
    const std::string path = (app.path() / "xml_in/held.xml").string();
    const std::string first = "<RT>\n  <STRING_1><![CDATA[Held";
    const std::string rest = " open]]></STRING_1>\n</RT>\n";
    const int a = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(a, 0);
    ASSERT_EQ(::write(a, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    const int b = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(b, 0);
    ::close(a); // closed after writing: announced
    std::this_thread::sleep_for(std::chrono::milliseconds(1600)); // past the 1 s rule
    EXPECT_TRUE(Waiting("held.xml"));
    EXPECT_EQ(CountersOf(input).in, 0);
    ASSERT_EQ(::write(b, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    ::close(b);
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(input).in == 1; }));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 0));
    EXPECT_EQ(Received(0), (std::vector<std::string>{kClear, RtMessage("Held open")}));
    EXPECT_EQ(CountersOf(input).dropped, 0);
    EXPECT_EQ(Errors(input).find("lease"), std::string::npos) << Errors(input);
}

// A writer that keeps its file open: the file waits, and after 10 s one
// line names it and says why; once closed it is taken whole.
TEST_F(XmlFolderTest, AFileHeldOpenLongIsNamedOnceAndTakenWhenClosed)
{
    StartOutputs({"XML_File"});
    CInput& input = StartInput("q1");
    const std::string path = (app.path() / "xml_in/kept.xml").string();
    const std::string text = Line("Kept open");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    const std::string line = "File kept.xml has been open for writing for 10 s: it is taken once its writer closes it.";
    ASSERT_TRUE(WaitUntil([&] { return Errors(input).find(line) != std::string::npos; },
                          XmlDropList::kLongHoldMs + 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // a few listings more
    EXPECT_EQ(CountOf(Errors(input), "kept.xml"), 1) << Errors(input);
    EXPECT_TRUE(Waiting("kept.xml"));
    ::close(fd);
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(input).in == 1; }));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 2, 0));
    EXPECT_EQ(Received(0), (std::vector<std::string>{kClear, RtMessage("Kept open")}));
    EXPECT_EQ(CountersOf(input).dropped, 0);
}

// The worker's step on its own: a file another input took first, or one a
// writer still holds, is no file taken (no pause after it, no counter, no
// line); a file that is there is taken.
TEST_F(XmlFolderTest, OnlyAFileTakenCostsAPause)
{
    StartOutputs({"XML_File"});
    CInput& input = LoadXmlInput("q1");
    CXmlFolderInput part(input);
    platform::DirEntry gone = Entry("gone.xml", 1, 10);
    EXPECT_FALSE(part.ProcessFile(gone, true));
    EXPECT_FALSE(part.ProcessFile(gone, false));

    app.Write("xml_in/open.xml", Line("Open"));
    std::ofstream writer(app.path() / "xml_in/open.xml", std::ios::app);
    platform::DirEntry open = Entry("open.xml", 2, 10);
    EXPECT_FALSE(part.ProcessFile(open, false));
    EXPECT_TRUE(Waiting("open.xml"));
    writer.close();

    EXPECT_TRUE(part.ProcessFile(open, true));
    EXPECT_TRUE(Sent("open.xml"));
    const Counters c = CountersOf(input);
    EXPECT_EQ(c.in, 1);
    EXPECT_EQ(c.dropped, 0);
    EXPECT_EQ(Errors(input), "");
}

TEST_F(XmlFolderTest, AFileOfTheSameNameInSentIsReplaced)
{
    StartOutputs({"XML_File"});
    app.Write("xml_in/sent/same.xml", "older");
    CInput& input = StartInput("q1");
    const std::string content = Line("Newer");
    Drop("same.xml", content);
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(input).in == 1; }));
    EXPECT_EQ(ReadAll(app.path() / "xml_in/sent/same.xml"), content);
}

// Two inputs on one folder: every file is sent by exactly one of them.
TEST_F(XmlFolderTest, TwoInputsNeverSendTheSameFile)
{
    StartOutputs({"XML_File"});
    CInput& a = StartInput("qa");
    CInput& b = StartInput("qb");
    constexpr int kFiles = 6;
    for (int i = 0; i < kFiles; ++i)
        Drop("f" + std::to_string(i) + ".xml", Line("Text " + std::to_string(i)));
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(a).in + CountersOf(b).in == kFiles; }, 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::map<std::string, int> texts;
    for (const std::string& m : Received(0))
        if (m != kClear)
            ++texts[m];
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(kFiles));
    for (const auto& [m, n] : texts)
        EXPECT_EQ(n, 1) << m;
    EXPECT_EQ(CountersOf(a).in + CountersOf(b).in, kFiles);
    for (int i = 0; i < kFiles; ++i)
        EXPECT_TRUE(Sent("f" + std::to_string(i) + ".xml"));
}

// A blocked input still logs and counts its copies, but queues none.
TEST_F(XmlFolderTest, BlockedInputCountsOutButQueuesNothing)
{
    StartOutputs({"XML_File"});
    CInput& input = StartInput("q1");
    input.m_blocked = 1;
    Drop("a.xml", Line("Held"));
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(input).in == 1; }));
    EXPECT_EQ(CountersOf(input).out, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(encoders->Records("uecp", 0).empty());
    input.m_blocked = 0;
}

// A stop is seen during the wait and during the pause after a file.
TEST_F(XmlFolderTest, StopEndsTheWaitAndThePause)
{
    StartOutputs({"XML_File"});
    CInput& input = StartInput("q1");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    input.Stop();
    EXPECT_EQ(input.IsRunning(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    ASSERT_EQ(input.Start(), 0);
    Drop("a.xml", Line("One"));
    Drop("b.xml", Line("Two"));
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(input).in == 1; }));
    start = std::chrono::steady_clock::now();
    input.RequestStop();
    ASSERT_TRUE(WaitUntil([&] { return input.IsRunning() == 0; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The second file waits for the next start.
    EXPECT_EQ(CountersOf(input).in, 1);
    EXPECT_EQ(static_cast<int>(Waiting("a.xml")) + static_cast<int>(Waiting("b.xml")), 1);
}

} // namespace
