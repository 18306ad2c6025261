// XML drop-folder input: the text extraction and frame as tables, the drop
// list's choices without a folder, and the worker against simulated
// encoders: files renamed in and written slowly in place, several texts,
// no target, no markers, entries that are no regular file, a file that
// cannot be moved, two inputs on one folder, forwarding off, stopping.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "tests/support/input_state_sink.h"
#include "tests/support/peer_process.h"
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

// ---- the worker ----

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int CountOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

struct Counters {
    int in = 0, out = 0, dropped = 0;
};

class XmlFolderTest : public ::testing::Test {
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
        for (auto& output : outputs)
            output->Stop();
        for (auto& slot : g_inputs)
            slot = nullptr;
        for (auto& slot : g_outputs)
            slot = nullptr;
        inputs.clear();
        outputs.clear();
        encoders.reset();
        g_notifier->SetSink(nullptr);
    }

    // One encoder and one running output per group list.
    void StartOutputs(const std::vector<std::string>& groups)
    {
        encoders = std::make_unique<InProcessEncoders>(std::vector<peer::EncoderSpec>(groups.size()));
        ASSERT_TRUE(encoders->ok()) << encoders->error();
        for (std::size_t i = 0; i < groups.size(); ++i) {
            COutputConfig cfg;
            cfg.name = "out" + std::to_string(i);
            cfg.host = "127.0.0.1";
            cfg.port = encoders->Port(static_cast<int>(i));
            cfg.address = 0x41;
            cfg.groups = groups[i];
            cfg.enabled = true;
            auto output = std::make_unique<COutput>();
            output->SetConfig(cfg, static_cast<int>(i));
            g_outputs[i] = output.get();
            outputs.push_back(std::move(output));
        }
        for (auto& output : outputs) {
            ASSERT_EQ(output->Start(), 0);
            ASSERT_TRUE(WaitUntil([&] { return output->IsConnected() != 0; }));
        }
    }

    CInput& StartInput(const std::string& queue)
    {
        std::string text = "XML " + queue + "\n\nXML over MMQ\n0\n" + queue + "\n1\n0.0.0.0\n";
        for (int line = 8; line <= 35; ++line)
            text += line == 15 ? "1\n" : line == 10 ? "1\n" : "0\n";
        app.Write("config/in/" + queue + ".txt", text);
        auto input = std::make_unique<CInput>();
        EXPECT_EQ(input->Load(queue), 0);
        EXPECT_EQ(input->GetType(), kInputXmlMmq);
        const std::size_t slot = inputs.size();
        input->SetIndex(static_cast<int>(slot));
        g_inputs[slot] = input.get();
        CInput& ref = *input;
        inputs.push_back(std::move(input));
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

    static Counters CountersOf(CInput& input)
    {
        Counters c;
        std::sscanf(input.GetCountersText().c_str(), "%d/%d/%d", &c.in, &c.out, &c.dropped);
        return c;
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
    InputStateSink sink;
    std::unique_ptr<InProcessEncoders> encoders;
    std::vector<std::unique_ptr<COutput>> outputs;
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
    EXPECT_EQ(CountOf(Errors(input), "Invalid Radio text length."), 2);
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

// The name in xml_in/sent is a folder: the file cannot go there, stays in
// the input's work folder and is never sent again.
TEST_F(XmlFolderTest, FileThatCannotBeMovedIsSentOnceAndNamed)
{
    StartOutputs({"XML_File"});
    fs::create_directories(app.path() / "xml_in/sent/stuck.xml/inside");
    CInput& input = StartInput("q1");
    Drop("stuck.xml", Line("Once"));
    ASSERT_TRUE(WaitUntil([&] { return CountersOf(input).in == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(Received(0), (std::vector<std::string>{kClear, RtMessage("Once")}));
    const std::string errors = Errors(input);
    EXPECT_EQ(CountOf(errors, "Cannot move file stuck.xml to xml_in/sent"), 1) << errors;
    EXPECT_TRUE(fs::exists(app.path() / "xml_in" / CXmlFolderInput::WorkFolderName(0) / "stuck.xml"));
    EXPECT_FALSE(Waiting("stuck.xml"));
    EXPECT_EQ(CountersOf(input).in, 1);
}

// A file an earlier run claimed but never finished is named at start, not sent again.
TEST_F(XmlFolderTest, FileLeftInTheWorkFolderIsNamedAtStart)
{
    StartOutputs({"XML_File"});
    app.Write("xml_in/" + CXmlFolderInput::WorkFolderName(0) + "/half.xml", Line("Half"));
    CInput& input = StartInput("q1");
    ASSERT_TRUE(WaitUntil([&] { return Errors(input).find("half.xml") != std::string::npos; }));
    EXPECT_NE(Errors(input).find("File half.xml was taken but not finished; it stays in xml_in/.work_0."),
              std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(encoders->Records("uecp", 0).empty());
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
