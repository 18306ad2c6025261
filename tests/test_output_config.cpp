/*
 * Checks that COutputConfig loads and saves its 43-line text file under config/out, and that it
 * writes per-output logs under log/output. FullLines gives a complete file, and Join cuts it to
 * any length or line ending. OutputConfigTest routes message boxes into a RecordingBox and clears
 * g_inputs after each test. OutputLogTest adds a FakeClock and an output with data logging on, so
 * file names and timestamps are fixed.
 */
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/util/app_path.h"
#include "engine/input.h"
#include "engine/message_box.h"
#include "engine/output_config.h"
#include "engine/util/utils.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One value per file line, in file order: index i holds line i+1, so lines[4] is the hex address,
// lines[28] the COM port and lines[32] the MEC list.
std::vector<std::string> FullLines()
{
    return {"10.0.0.5", "6667", "Encoder 1", "G1;G2", "1a2b", "1", "1", "mq-host", "TA-Q", "1",
            "10.9.0.1", "49001", "10.9.0.2", "49002", "3", "1", "10.9.0.3", "49003", "10.9.0.4",
            "49004", "4", "1", "3f", "2", "1", "120", "LOG1", "0", "COM3", "19200", "1", "1",
            "01,0a,2d", "1", "60", "1", "1", "ff", "25", "0", "1", "21", "R1;R2"};
}

// Only the first count lines are used, and count is clamped to the list, so 43 gives the whole
// file and 25 a file cut after its 25th line. Every line gets the terminator, the last included,
// because Save's output is compared against this text byte for byte.
std::string Join(const std::vector<std::string>& lines, std::size_t count, const char* end = "\n")
{
    std::string out;
    for (std::size_t i = 0; i < count && i < lines.size(); ++i)
        out += lines[i] + end;
    return out;
}

// Keeps each shown text and icon in call order, so a test can check both how many messages
// appeared and what they said.
class RecordingBox : public IMessageBoxSink {
public:
    void Show(const std::string& text, int icon) override
    {
        shown.push_back(text);
        icons.push_back(icon);
    }
    std::vector<std::string> shown;
    std::vector<int> icons;
};

class OutputConfigTest : public ::testing::Test {
protected:
    void SetUp() override { SetMessageBoxSink(&box); }
    // The sink is reset so nothing reaches this box once the fixture is gone. g_inputs is cleared
    // because SentAndAnswerLines points it at inputs that die with that test.
    void TearDown() override
    {
        SetMessageBoxSink(nullptr);
        for (auto& slot : g_inputs)
            slot = nullptr;
    }
    AppFolder app;
    RecordingBox box;
};

// Hex lines are read as hex: "1a2b" becomes 0x1A2B, "3f" becomes 0x3F and "ff" becomes 0xFF.
// Saving unchanged must then reproduce the text exactly, with no message shown.
TEST_F(OutputConfigTest, FullFileRoundTripsByteForByte)
{
    const std::string text = Join(FullLines(), 43);
    app.Write("config/out/enc.txt", text);
    COutputConfig c;
    ASSERT_EQ(c.Load("enc"), 0);
    EXPECT_EQ(c.name, "enc");
    EXPECT_EQ(c.host, "10.0.0.5");
    EXPECT_EQ(c.port, 6667);
    EXPECT_EQ(c.address, 0x1A2B);
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.spareAddress, 0x3F);
    EXPECT_EQ(c.medium, 0);
    EXPECT_EQ(c.comPort, "COM3");
    EXPECT_EQ(c.mecList, "01,0a,2d");
    EXPECT_EQ(c.clockAddress, 0xFF);
    EXPECT_EQ(c.frameDelay, 25);
    EXPECT_EQ(c.readIgnoreAck, 0);
    EXPECT_EQ(c.substitutePsn, 21);
    EXPECT_EQ(c.regionalGroups, "R1;R2");
    ASSERT_EQ(c.Save(), 0);
    EXPECT_EQ(app.Read("config/out/enc.txt"), text);
    EXPECT_TRUE(box.shown.empty());
}

// Every field set to a value no other line and no default holds: Save
// writes each to its own line (hex lines in hex), and Load reads each back
// from it.
TEST_F(OutputConfigTest, EveryFieldHasItsOwnLine)
{
    COutputConfig c{
        .host = "text 1", .groups = "text 4", .label = "text 3", .port = 1002, .address = 0x1005, .enabled = true,
        .taToQb17 = 1010, .taDevicePort1 = 1012, .taDevicePort2 = 1014, .taDeviceOutput = 1015,
        .taDeviceAddress1 = "text 11", .taDeviceAddress2 = "text 13", .ptyToQb17 = 1016, .taResetSeconds = 1026,
        .ptyDeviceAddress1 = "text 17", .ptyDeviceAddress2 = "text 19", .ptyDevicePort1 = 1018,
        .ptyDevicePort2 = 1020, .ptyDeviceOutput = 1021, .spareAddress = 0x1023, .dsIndex = 1024, .toMsmq = 1007,
        .msmqHost = "text 8", .msmqQueue = "text 9", .logData = 1022, .msmqTransactional = 1025,
        .loggingGroups = "text 27", .medium = 1028, .comPort = "COM29", .baudRate = 1030, .unidirectional = 1031,
        .readIgnoreAck = 1040, .udp = 1032, .shortFrame = 1041, .substitutePsn = 1042, .regionalGroups = "text 43",
        .mecList = "text 33", .mecMode = 1034, .clockInterval = 1035, .clockUtc = 1036, .clockUecp = 1037,
        .clockAddress = 0x1038, .frameDelay = 1039, .name = "every", .linesAsRead = {}};
    const std::vector<std::string> lines{
        "text 1", "1002", "text 3", "text 4", "1005", "1", "1007", "text 8", "text 9", "1010", "text 11", "1012",
        "text 13", "1014", "1015", "1016", "text 17", "1018", "text 19", "1020", "1021", "1022", "1023", "1024",
        "1025", "1026", "text 27", "1028", "COM29", "1030", "1031", "1032", "text 33", "1034", "1035", "1036",
        "1037", "1038", "1039", "1040", "1041", "1042", "text 43"};
    ASSERT_EQ(c.Save(), 0);
    EXPECT_EQ(app.Read("config/out/every.txt"), Join(lines, 43));

    // The loaded record is saved under another name, so the comparison checks what Load read
    // rather than the file it read from.
    COutputConfig loaded;
    ASSERT_EQ(loaded.Load("every"), 0);
    loaded.name = "again";
    ASSERT_EQ(loaded.Save(), 0);
    EXPECT_EQ(app.Read("config/out/again.txt"), Join(lines, 43));
}

// Load drops the carriage returns, and Save writes plain newlines, so a CRLF file comes back
// LF-only.
TEST_F(OutputConfigTest, CrlfFileLoadsTheSame)
{
    app.Write("config/out/enc.txt", Join(FullLines(), 43, "\r\n"));
    COutputConfig c;
    ASSERT_EQ(c.Load("enc"), 0);
    EXPECT_EQ(c.address, 0x1A2B);
    EXPECT_EQ(c.comPort, "COM3");
    EXPECT_EQ(c.label, "Encoder 1");
    ASSERT_EQ(c.Save(), 0);
    EXPECT_EQ(app.Read("config/out/enc.txt"), Join(FullLines(), 43));
}

TEST_F(OutputConfigTest, FileOfTwentyFiveLinesTakesTheDefaults)
{
    app.Write("config/out/enc.txt", Join(FullLines(), 25));
    COutputConfig c;
    ASSERT_EQ(c.Load("enc"), 0);
    EXPECT_EQ(c.msmqTransactional, 1);
    EXPECT_EQ(c.taResetSeconds, 0);
    EXPECT_EQ(c.loggingGroups, "");
    EXPECT_EQ(c.medium, 1);
    EXPECT_EQ(c.comPort, "COM1");
    EXPECT_EQ(c.baudRate, 9600);
    EXPECT_EQ(c.readIgnoreAck, 1);
    EXPECT_EQ(c.mecList, "");
    EXPECT_EQ(c.clockAddress, 0);
    EXPECT_EQ(c.substitutePsn, 0);
    EXPECT_EQ(c.regionalGroups, "");
}

TEST_F(OutputConfigTest, FileCutBeforeLineSixteenKeepsNewRecordValues)
{
    COutputConfig c;
    c.label = "old";
    app.Write("config/out/enc.txt", Join(FullLines(), 15));
    ASSERT_EQ(c.Load("enc"), 0);
    EXPECT_EQ(c.taDeviceOutput, 3);
    EXPECT_EQ(c.ptyDeviceAddress1, "127.0.0.1");
    EXPECT_EQ(c.ptyDevicePort1, 49154);
    EXPECT_EQ(c.logData, 0);
    EXPECT_EQ(c.label, "Encoder 1");
}

// The line-6 flag is true only for "1": the cases with "2", "0" and "-1" all give false. An empty
// address line gives 0 without a refusal.
TEST_F(OutputConfigTest, HexAndFlagLines)
{
    // An address that is no hexadecimal 0..ffff (read as -1 it would match
    // frames to ffff) is taken as 0 and handed back as it stands.
    struct Case {
        const char* line5;
        const char* line6;
        int address;
        bool enabled;
        const char* refused;
    };
    for (const Case& k : {Case{"1a2b", "1", 0x1A2B, true, nullptr}, Case{"", "2", 0, false, nullptr},
                          Case{"xyz", "0", 0, false, "xyz"}, Case{"FFFF", "-1", 0xFFFF, false, nullptr},
                          Case{"10000", "1", 0, true, "10000"}}) {
        SCOPED_TRACE(k.line5);
        auto lines = FullLines();
        lines[4] = k.line5;
        lines[5] = k.line6;
        app.Write("config/out/enc.txt", Join(lines, 43));
        COutputConfig c;
        std::optional<std::string> refused;
        // refused receives the address text that was turned down and stays empty otherwise.
        ASSERT_EQ(c.Load("enc", &refused), 0);
        EXPECT_EQ(c.address, k.address);
        EXPECT_EQ(c.enabled, k.enabled);
        EXPECT_EQ(refused, k.refused ? std::optional<std::string>(k.refused) : std::nullopt);
    }
    // Save writes hex in lower case without padding: 0x41 as "41" and 0xABC as "abc".
    COutputConfig c;
    c.name = "w";
    c.enabled = true;
    c.address = 0x41;
    c.clockAddress = 0xABC;
    ASSERT_EQ(c.Save(), 0);
    auto text = app.Read("config/out/w.txt");
    EXPECT_EQ(text.substr(0, text.find("\n0\n127.0.0.1")),
              "127.0.0.1\n6666\nNew Output\n\n41\n1");
    EXPECT_NE(text.find("\nabc\n"), std::string::npos);
}

// Each field has its own length cap: 99 for the label, 254 for the regional groups and 764 for the
// MEC list, while a device path is kept whole. The neighbouring groups, baud and mecMode lines
// still read right, so a cut never shifts the following lines.
TEST_F(OutputConfigTest, OverLongLinesAreCutWithoutShifting)
{
    auto lines = FullLines();
    lines[2] = std::string(300, 'L');
    // A device path is kept whole, as long as paths go.
    lines[28] = "/dev/serial/by-id/" + std::string(4000, 'p');
    lines[32] = "";
    // Entries 0–9 take 2 characters, 10–15 take 3, 16–99 take 2 and 100–199 take 3. That is 506
    // characters plus 199 commas, 1005 in all, well past the 764 kept.
    for (int m = 0; m < 200; ++m)
        lines[32] += (m ? "," : "") + std::string(m < 16 ? "0" : "") + std::to_string(m);
    lines[42] = std::string(400, 'R');
    app.Write("config/out/enc.txt", Join(lines, 43));
    COutputConfig c;
    ASSERT_EQ(c.Load("enc"), 0);
    EXPECT_EQ(c.label, std::string(99, 'L'));
    EXPECT_EQ(c.groups, "G1;G2");
    EXPECT_EQ(c.comPort, lines[28]);
    EXPECT_EQ(c.baudRate, 19200);
    // The MEC list is kept beyond 254 characters, up to its field.
    EXPECT_EQ(c.mecList, lines[32].substr(0, 764));
    EXPECT_GT(c.mecList.size(), 254u);
    EXPECT_EQ(c.mecMode, 1);
    EXPECT_EQ(c.regionalGroups, std::string(254, 'R'));
}

// A failed Load returns -1 and leaves every field, name included, as it was. It shows one
// exclamation message naming the full path.
TEST_F(OutputConfigTest, MissingFileShowsAMessageAndChangesNothing)
{
    COutputConfig c;
    c.label = "kept";
    EXPECT_EQ(c.Load("absent"), -1);
    EXPECT_EQ(c.label, "kept");
    EXPECT_EQ(c.name, "");
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0], "Cannot load config file: '" + CAppPath::Instance().GetBaseDir() +
                                "config/out/absent.txt'");
    EXPECT_EQ(box.icons[0], kMessageExclamation);
}

// A network medium gives host:port; medium 0 gives the COM port alone.
TEST_F(OutputConfigTest, AddressText)
{
    COutputConfig c;
    c.host = "192.168.1.2";
    c.port = 4000;
    EXPECT_EQ(c.GetAddressText(), "192.168.1.2:4000");
    c.medium = 0;
    c.comPort = "COM3";
    EXPECT_EQ(c.GetAddressText(), "COM3");
}

// ---- output logs ----

class OutputLogTest : public OutputConfigTest {
protected:
    void SetUp() override
    {
        OutputConfigTest::SetUp();
        // The folder is created and logData switched on, so data logs are written unless a test
        // turns them off.
        CAppPath::Instance().MakePath("log/output/");
        out.host = "10.0.0.5";
        out.port = 6666;
        out.logData = 1;
    }
    std::string Log(const std::string& name) { return app.Read("log/output/" + name); }
    // Sorted so the comparison does not depend on directory iteration order.
    std::vector<std::string> Files()
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(app.path() / "log/output"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Every timestamp written below comes from this clock as 14:07:08.
    FakeClock clock{2009, 3, 3, 14, 7, 8};
    COutputConfig out;
};

// The frame repeats the 10-byte pattern up to length. A length of 768 gives 76 full repeats plus 8
// bytes.
out_data Record(int source, int kind, int length)
{
    out_data r;
    r.sourceInput = source;
    r.kind = kind;
    r.length = length;
    const uint8_t bytes[] = {0xFE, 0x00, 0x41, 0x05, 0x03, 0x02, 0x00, 0xFD, 0x01, 0xFF};
    for (int i = 0; i < length; ++i)
        r.frame[static_cast<std::size_t>(i)] = bytes[i % 10];
    return r;
}

// Names are the clock prefix plus host_port for a network medium, or the COM port for medium 0.
// The suffix is .info for LogInfo and .err for LogError. Slashes in host or port become
// underscores, so "../x" yields ".._x" inside the folder. Info lines start with two spaces.
TEST_F(OutputLogTest, FileNamesFollowTheMedium)
{
    std::string time;
    EXPECT_EQ(out.GetLogFilePrefix(&time),
              CAppPath::Instance().GetBaseDir() + "log/output/03.03.2009_14_");
    EXPECT_EQ(time, "14:07:08");
    out.LogInfo("tcp");
    out.host = "192.168.1.2";
    out.port = 4000;
    out.LogInfo("tcp2");
    out.medium = 0;
    out.comPort = "COM3";
    out.LogInfo("serial");
    out.LogError("e");
    // Configuration text never leaves the folder.
    out.comPort = "../x";
    out.LogError("e");
    out.medium = 1;
    out.host = "../../etc/a";
    out.LogError("e");
    EXPECT_EQ(Files(), (std::vector<std::string>{
                           "03.03.2009_14_.._.._etc_a_4000.err", "03.03.2009_14_.._x.err",
                           "03.03.2009_14_10.0.0.5_6666.info", "03.03.2009_14_192.168.1.2_4000.info",
                           "03.03.2009_14_COM3.err", "03.03.2009_14_COM3.info"}));
    EXPECT_EQ(Log("03.03.2009_14_COM3.info"), "  14:07:08\tserial\n");
}

// With logData 0, sent, answer and info calls write nothing yet still return 0. Connection events
// and errors still go to the .err file, with no leading spaces.
TEST_F(OutputLogTest, LogDataOffLeavesDataAndInfoUntouched)
{
    out.logData = 0;
    EXPECT_EQ(out.LogSent(Record(-1, 0, 10)), 0);
    EXPECT_EQ(out.LogAnswer(nullptr, 0, -1), 0);
    EXPECT_EQ(out.LogInfo("x"), 0);
    EXPECT_EQ(out.LogConnectionLost(), 0);
    EXPECT_EQ(out.LogConnectionRecovered(), 0);
    EXPECT_EQ(out.LogError("MEC 0x'0A' ( RT ) blocked by MEC filter rule."), 0);
    EXPECT_EQ(Files(), std::vector<std::string>{"03.03.2009_14_10.0.0.5_6666.err"});
    EXPECT_EQ(Log("03.03.2009_14_10.0.0.5_6666.err"),
              "14:07:08\tConnection lost!\n14:07:08\tConnection recovered!\n"
              "14:07:08\tMEC 0x'0A' ( RT ) blocked by MEC filter rule.\n");
}

TEST_F(OutputLogTest, SentAndAnswerLines)
{
    // Source input 0: a UECP input on TCP port 8000 with a partner on COM4.
    auto main = std::make_unique<CInput>();
    main->SetFileName("m");
    main->Config().partner = "b";
    main->Config().isMain = 1;
    auto backup = std::make_unique<CInput>();
    backup->SetFileName("b");
    backup->Config().network = 0;
    backup->Config().comPort = "COM4";
    backup->Config().partner = "m";
    // These are raw pointers to objects owned here; TearDown clears them after the objects are
    // destroyed.
    g_inputs[0] = main.get();
    g_inputs[1] = backup.get();

    const uint8_t answer[] = {0xFE, 0x00, 0x41, 0x05, 0x02, 0x18, 0x00, 0x12, 0x34, 0xFF};
    // Sent lines start with "> " and answers with "< ". The description column names the source
    // input: input 0 shows as "8000 -> COM4" and its backup as "COM4 <- 8000". A zero-length
    // record leaves the hex column empty.
    EXPECT_EQ(out.LogSent(Record(-1, 0, 10)), 0);
    EXPECT_EQ(out.LogSent(Record(0, 0, 10)), 0);
    EXPECT_EQ(out.LogSent(Record(1, 1, 6)), 0);
    EXPECT_EQ(out.LogSent(Record(0, 0, 0)), 0);
    EXPECT_EQ(out.LogAnswer(nullptr, 0, -1), 0);
    EXPECT_EQ(out.LogAnswer(answer, 10, -1), 0);
    EXPECT_EQ(out.LogAnswer(answer, 10, 0), 0);
    EXPECT_EQ(Log("03.03.2009_14_10.0.0.5_6666.log"),
              "> 14:07:08\tRTC\tZELK generated\tFE,00,41,05,03,02,00,FD,01,FF\n"
              "> 14:07:08\tPS\t'8000 -> COM4/UECP'\tFE,00,41,05,03,02,00,FD,01,FF\n"
              "> 14:07:08\tPG\t'COM4 <- 8000/UECP'\tFE,00,41,05,03,02\n"
              "> 14:07:08\t00\t'8000 -> COM4/UECP'\t\n"
              "< 14:07:08\t\tNo Answer From Encoder!\n"
              "< 14:07:08\tACK\tFrom Encoder\tFE,00,41,05,02,18,00,12,34,FF\n"
              "< 14:07:08\tACK\tUECP\t'8000 -> COM4'\tFE,00,41,05,02,18,00,12,34,FF\n");
}

// Four threads each write 50 lines of 768 bytes, 200 in all. The file must be exactly 200 copies
// of the expected line, so any interleaving or lost write fails at its position.
TEST_F(OutputLogTest, LinesOfManyThreadsNeverMix)
{
    const out_data rec = Record(-1, 0, 768);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                out.LogSent(rec);
        });
    for (auto& t : threads)
        t.join();
    const std::string expected = "> 14:07:08\tRTC\tZELK generated\t" +
                                 BytesToHexText(rec.frame.data(), 768) + "\n";
    std::string text = Log("03.03.2009_14_10.0.0.5_6666.log");
    std::size_t count = 0;
    for (std::size_t p = 0; p < text.size(); p += expected.size(), ++count)
        ASSERT_EQ(text.compare(p, expected.size(), expected), 0) << "line " << count;
    EXPECT_EQ(count, 200u);
}

// A missing folder is recreated on the next log call. When a plain file sits in its place, every
// kind of log call returns -1.
TEST_F(OutputLogTest, AMissingFolderIsMadeAndOneThatCannotBeMadeFails)
{
    fs::remove_all(app.path() / "log/output");
    EXPECT_EQ(out.LogInfo("x"), 0);
    EXPECT_TRUE(fs::is_directory(app.path() / "log/output"));
    fs::remove_all(app.path() / "log/output");
    app.Write("log/output", "");
    EXPECT_EQ(out.LogConnectionLost(), -1);
    EXPECT_EQ(out.LogInfo("x"), -1);
    EXPECT_EQ(out.LogSent(Record(-1, 0, 10)), -1);
}

} // namespace

// Save replaces the file whole; when it cannot, nothing is left beside it.
TEST_F(OutputConfigTest, SaveReplacesTheFileWhole)
{
    app.Write("config/out/enc.txt", Join(FullLines(), 43));
    COutputConfig c;
    ASSERT_EQ(c.Load("enc"), 0);
    c.label = "Edited";
    ASSERT_EQ(c.Save(), 0);
    auto lines = FullLines();
    lines[2] = "Edited";
    EXPECT_EQ(app.Read("config/out/enc.txt"), Join(lines, 43));

    // A folder in the file's place cannot be replaced.
    c.name = "folder";
    fs::create_directory(app.path() / "config/out/folder.txt");
    EXPECT_EQ(c.Save(), -1);
    EXPECT_TRUE(fs::is_directory(app.path() / "config/out/folder.txt"));
    // Only enc.txt and the folder remain, so a failed Save leaves no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(app.path() / "config/out"), fs::directory_iterator()), 2);
}
