/*
 * Exercises the input side of the engine with gtest. It covers the 35-line config file that
 * CInput::Load reads and Save writes, with its defaults, cut fields and CR LF handling. It also
 * covers the protocol-to-type mapping, the port text each row shows, main/backup pairing and
 * switch-over through the global g_inputs table, dispatch to a per-type worker part, and the
 * hourly port logs with their health reports, escaping and folding of repeats. Most tests build
 * inputs through InputTest::Add, which writes a config file under the fixture's app folder, loads
 * it and registers the input in g_inputs at the next slot. TearDown empties that table and every
 * part factory, and the log tests freeze time with a FakeClock so file names and stamps are fixed.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/util/app_path.h"
#include "engine/input.h"
#include "engine/pair_roles.h"
#include "engine/input_helper.h"
#include "engine/log_health.h"
#include "engine/output_config.h"
#include "engine/util/utils.h"
#include "engine/view_notifier.h"
#include "tests/support/fake_clock.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;

// One value per config line in file order, 35 in all. Tests index it from 0: 2 is the protocol, 14
// log data, 19 the network switch, 20 the COM port, 28 the partner stem and 30 the main flag, so
// most cases change one entry and keep the rest.
std::vector<std::string> FullLines()
{
    return {"Studio A", "spare", "UECP", "8001", "queue", "1", "10.1.1.1", "3",
            "10.0.0.5:6666;1;1;3;5", "1", "49000", "49001", "10.1.1.2", "1", "1", "1",
            "G1;G2", "1", "30", "0", "COM3", "19200", "10.2.2.1", "10.2.2.2", "7001", "7002",
            "2", "1", "partner", "15", "1", "42", "1", "0", "1"};
}

// Appends end after each of the first count entries, so the text ends with a terminator just as a
// saved file does. A count above the vector's size is clamped: three entries joined with count 35
// give three lines.
std::string Join(const std::vector<std::string>& lines, std::size_t count, const char* end = "\n")
{
    std::string out;
    for (std::size_t i = 0; i < count && i < lines.size(); ++i)
        out += lines[i] + end;
    return out;
}

// Every input and table slot this test created goes at the end.
class InputTest : public ::testing::Test {
protected:
    // Nulls every g_inputs slot before the fixture's unique_ptrs destroy the inputs, so the table
    // never points at freed objects. It also resets each type's part factory, so a factory one
    // test set never serves another.
    void TearDown() override
    {
        for (auto& slot : g_inputs)
            slot = nullptr;
        for (int t = 0; t < kInputTypeCount; ++t)
            CInput::SetPartFactory(t, nullptr);
    }
    // Writes lines as config/in/<stem>.txt, loads it, and registers the input in g_inputs at the
    // slot equal to its position in inputs, giving it that index too. Slots therefore follow call
    // order from 0; a stem used twice in one test rewrites the file but still takes a new slot.
    CInput& Add(const std::string& stem, const std::vector<std::string>& lines)
    {
        app.Write("config/in/" + stem + ".txt", Join(lines, lines.size()));
        auto input = std::make_unique<CInput>();
        EXPECT_EQ(input->Load(stem), 0);
        // Taking the slot from inputs.size() keeps g_inputs and inputs in step, which is why the
        // tests that empty the table mid-test also clear inputs.
        std::size_t slot = inputs.size();
        input->SetIndex(static_cast<int>(slot));
        g_inputs[slot] = input.get();
        inputs.push_back(std::move(input));
        return *inputs.back();
    }

    // Root that app.Write and app.Read resolve relative paths against; config and log folders live
    // under it.
    AppFolder app;
    // Owns what Add created; g_inputs only holds raw pointers into these.
    std::vector<std::unique_ptr<CInput>> inputs;
};

TEST_F(InputTest, FullFileRoundTripsByteForByte)
{
    // All 35 lines; the checks pick fields from the start, middle and end of the file, then Save
    // must give back the very same text.
    const std::string text = Join(FullLines(), 35);
    app.Write("config/in/a.txt", text);
    CInput input;
    ASSERT_EQ(input.Load("a"), 0);
    const InputConfig& c = input.Config();
    EXPECT_EQ(c.label, "Studio A");
    EXPECT_EQ(c.listenPort, 8001);
    EXPECT_TRUE(c.enabled);
    EXPECT_TRUE(c.transactional);
    EXPECT_EQ(c.groups, "G1;G2");
    EXPECT_EQ(c.network, 0);
    EXPECT_EQ(c.comPort, "COM3");
    EXPECT_EQ(c.partner, "partner");
    EXPECT_EQ(c.isMain, 1);
    EXPECT_EQ(input.IsActive(), 1);
    EXPECT_EQ(c.portId, 42);
    EXPECT_EQ(c.noSendBack, 0);
    EXPECT_EQ(c.useUdp, 1);
    // GetFileName returns the stem passed to Load, without folder or extension.
    EXPECT_EQ(input.GetFileName(), "a");
    ASSERT_EQ(input.Save(), 0);
    EXPECT_EQ(app.Read("config/in/a.txt"), text);
}

// Every field set to a value no other line and no default holds: Save
// writes each to its own line, and Load reads each back from it.
TEST_F(InputTest, EveryFieldHasItsOwnLine)
{
    CInput input;
    // This input was never loaded, so the stem Save writes to is set by hand.
    input.SetFileName("every");
    // Each number is 1000 plus its line position and each text is "text N", so two fields swapped
    // in Save or Load would land on a wrong line; the two bools can only show as 1.
    input.Config() = InputConfig{
        .label = "text 1", .spare = "text 2", .protocol = "text 3", .listenPort = 1004, .queueName = "text 5",
        .routingMode = 1006, .ipAddress = "text 7", .gpioInput = 1008, .notifyList = "text 9", .enabled = true,
        .webIoPort1 = 1011, .webIoPort2 = 1012, .webIoAddress2 = "text 13", .notifyKind = 1014, .logData = 1015,
        .transactional = true, .groups = "text 17", .highPriority = 1018, .timeoutSeconds = 1019, .network = 1020,
        .comPort = "COM21", .baudRate = 1022, .qb17Address1 = "text 23", .qb17Address2 = "text 24",
        .qb17Port1 = 1025, .qb17Port2 = 1026, .qb17Input = 1027, .useAddressTable = 1028, .partner = "text 29",
        .switchOverSeconds = 1030, .isMain = 1031, .portId = 1032, .noAck = 1033, .noSendBack = 1034,
        .useUdp = 1035};
    const std::vector<std::string> lines{
        "text 1", "text 2", "text 3", "1004", "text 5", "1006", "text 7", "1008", "text 9", "1", "1011", "1012",
        "text 13", "1014", "1015", "1", "text 17", "1018", "1019", "1020", "COM21", "1022", "text 23", "text 24",
        "1025", "1026", "1027", "1028", "text 29", "1030", "1031", "1032", "1033", "1034", "1035"};
    ASSERT_EQ(input.Save(), 0);
    EXPECT_EQ(app.Read("config/in/every.txt"), Join(lines, 35));

    // A second input loads what was saved and saves it under another stem, so Load is checked
    // against the same lines as Save.
    CInput loaded;
    ASSERT_EQ(loaded.Load("every"), 0);
    loaded.SetFileName("again");
    ASSERT_EQ(loaded.Save(), 0);
    EXPECT_EQ(app.Read("config/in/again.txt"), Join(lines, 35));
}

TEST_F(InputTest, CrlfFileLoadsAndIsWrittenWithLineFeeds)
{
    // Every line ends in CR LF; comPort and label compare without the CR, so Load drops it, and
    // Save writes plain LF.
    app.Write("config/in/a.txt", Join(FullLines(), 35, "\r\n"));
    CInput input;
    ASSERT_EQ(input.Load("a"), 0);
    EXPECT_EQ(input.Config().comPort, "COM3");
    EXPECT_EQ(input.Config().label, "Studio A");
    EXPECT_TRUE(input.Config().enabled);
    ASSERT_EQ(input.Save(), 0);
    EXPECT_EQ(app.Read("config/in/a.txt"), Join(FullLines(), 35));
}

// What Load should give for a file cut to its first lines entries: a field holds the file's value
// when its line is present and the default otherwise.
struct CutCase {
    std::size_t lines;
    int noSendBack;
    const char* comPort;
    const char* qb17Address;
    int qb17Port2;
    int network;
};

// Joins the InputTest set-up and tear-down to a parameter of one CutCase.
class InputCutFile : public InputTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(InputCutFile, MissingLinesTakeTheirDefaults)
{
    const CutCase& k = GetParam();
    app.Write("config/in/a.txt", Join(FullLines(), k.lines));
    CInput input;
    ASSERT_EQ(input.Load("a"), 0);
    const InputConfig& c = input.Config();
    EXPECT_EQ(c.noSendBack, k.noSendBack);
    EXPECT_EQ(c.comPort, k.comPort);
    EXPECT_EQ(c.qb17Address1, k.qb17Address);
    EXPECT_EQ(c.qb17Port2, k.qb17Port2);
    EXPECT_EQ(c.network, k.network);
    EXPECT_EQ(c.logData, 1); // line 15 is always there
}

// With 15 lines every later field takes its default (noSendBack 1, COM1, network 1). Twenty-five
// lines reach comPort, the first QB17 address and network, but not qb17Port2, which stays 6669.
// Thirty-three still miss noSendBack, and 34 is the first count that carries its 0. The lambda
// turns each count into a name such as 25lines.
INSTANTIATE_TEST_SUITE_P(Lines, InputCutFile,
                         ::testing::Values(CutCase{15, 1, "COM1", "127.0.0.1", 6669, 1},
                                           CutCase{25, 1, "COM3", "10.2.2.1", 6669, 0},
                                           CutCase{33, 1, "COM3", "10.2.2.1", 7002, 0},
                                           CutCase{34, 0, "COM3", "10.2.2.1", 7002, 0},
                                           CutCase{35, 0, "COM3", "10.2.2.1", 7002, 0}),
                         [](const auto& info) { return std::to_string(info.param.lines) + "lines"; });

// Save always writes all 35 lines: the first 15 as read, the rest as the defaults Load filled in,
// in file order.
TEST_F(InputTest, FileOfFifteenLinesSavesAllThirtyFive)
{
    app.Write("config/in/a.txt", Join(FullLines(), 15));
    CInput input;
    ASSERT_EQ(input.Load("a"), 0);
    ASSERT_EQ(input.Save(), 0);
    const auto full = FullLines();
    std::vector<std::string> expect(full.begin(), full.begin() + 15);
    // The 20 defaults from transactional to useUdp; noSendBack defaults to 1, where the flags
    // around it default to 0.
    for (const char* l : {"0", "", "0", "0", "1", "COM1", "9600", "127.0.0.1", "127.0.0.1", "6668",
                          "6669", "0", "0", "", "0", "0", "0", "0", "1", "0"})
        expect.push_back(l);
    EXPECT_EQ(app.Read("config/in/a.txt"), Join(expect, 35));
}

// A second, shorter file is loaded into the same input. The groups entry, absent from the 16-line
// file, keeps the first load's value, while highPriority, also absent, falls back to its default
// 0.
TEST_F(InputTest, MissingGroupLineKeepsTheValue)
{
    app.Write("config/in/a.txt", Join(FullLines(), 35));
    CInput input;
    ASSERT_EQ(input.Load("a"), 0);
    app.Write("config/in/b.txt", Join(FullLines(), 16));
    ASSERT_EQ(input.Load("b"), 0);
    EXPECT_EQ(input.Config().groups, "G1;G2");
    EXPECT_EQ(input.Config().highPriority, 0);
}

TEST_F(InputTest, OverLongLinesAreCutAndNeverShiftTheNextLine)
{
    auto lines = FullLines();
    // Each field has its own limit: 400 characters of label keep 252, 9500 of notifyList keep 8998
    // and 1500 of groups keep 1021. The rest of an over-long line is dropped rather than read as
    // the next field, as the neighbours spare, enabled, highPriority and baudRate confirm.
    lines[0] = std::string(400, 'L');
    lines[8] = std::string(9500, 'N');
    lines[16] = std::string(1500, 'G');
    // A device path is kept whole, as long as paths go.
    lines[20] = "/dev/serial/by-id/" + std::string(4000, 'p');
    app.Write("config/in/a.txt", Join(lines, 35));
    CInput input;
    ASSERT_EQ(input.Load("a"), 0);
    const InputConfig& c = input.Config();
    EXPECT_EQ(c.label, std::string(252, 'L'));
    EXPECT_EQ(c.spare, "spare");
    EXPECT_EQ(c.notifyList, std::string(8998, 'N'));
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.groups, std::string(1021, 'G'));
    EXPECT_EQ(c.highPriority, 1);
    EXPECT_EQ(c.comPort, lines[20]);
    EXPECT_EQ(c.baudRate, 19200);
}

TEST_F(InputTest, FlagsAreTrueOnlyForOneAndSavedAsOneOrZero)
{
    auto lines = FullLines();
    // Only the text 1 reads as true, so 2 and -1 both read false, and Save writes each flag back
    // as 1 or 0 whatever the file held.
    lines[9] = "2";
    lines[15] = "-1";
    app.Write("config/in/a.txt", Join(lines, 35));
    CInput input;
    ASSERT_EQ(input.Load("a"), 0);
    EXPECT_FALSE(input.Config().enabled);
    EXPECT_FALSE(input.Config().transactional);
    input.Config().enabled = true;
    ASSERT_EQ(input.Save(), 0);
    lines[9] = "1";
    lines[15] = "0";
    EXPECT_EQ(app.Read("config/in/a.txt"), Join(lines, 35));
}

TEST_F(InputTest, MissingFileChangesNothing)
{
    // Load returns -1 and leaves the input as constructed: default label, empty file name, UECP
    // type.
    CInput input;
    EXPECT_EQ(input.Load("absent"), -1);
    EXPECT_EQ(input.Config().label, "new input");
    EXPECT_EQ(input.GetFileName(), "");
    EXPECT_EQ(input.GetType(), kInputUecp);
}

TEST_F(InputTest, FilesThatAreNotRegularReadAsMissing)
{
    // A FIFO in the folder would block start-up in the GUI thread; a link to
    // /dev/zero would never end. Both are refused at once.
    for (const char* folder : {"config/in", "config/out"}) {
        // A FIFO and a link are placed in both config folders, so CInput and COutputConfig each
        // get both kinds of entry.
        std::filesystem::create_directories(app.path() / folder);
        ASSERT_EQ(::mkfifo((app.path() / folder / "fifo.txt").c_str(), 0600), 0);
        std::filesystem::create_symlink("/dev/zero", app.path() / folder / "zero.txt");
    }
    for (const char* stem : {"fifo", "zero"}) {
        SCOPED_TRACE(stem);
        CInput input;
        EXPECT_EQ(input.Load(stem), -1);
        EXPECT_EQ(input.Config().label, "new input");
        COutputConfig output;
        EXPECT_EQ(output.Load(stem), -1);
    }
}

// Type codes come from an exact match on the protocol text. Case matters, and DXA_EWS needs its
// underscore even though its display name has a space. Any other text, the empty one included,
// gives -1, whose name is No Type.
TEST(InputTypes, ProtocolNamesGiveTypeCodesAndNames)
{
    struct Case {
        const char* protocol;
        int type;
        const char* name;
    };
    for (const Case& c : {Case{"UECP", 0, "UECP"}, Case{"XML over MMQ", 1, "MMQ"},
                          Case{"GP I/O", 2, "GP I/O"}, Case{"QB17", 3, "QB17"},
                          Case{"DXA", 4, "DXA"}, Case{"DXA_EWS", 5, "DXA EWS"},
                          Case{"uecp", -1, "No Type"}, Case{"DXA EWS", -1, "No Type"},
                          Case{"", -1, "No Type"}}) {
        SCOPED_TRACE(c.protocol);
        EXPECT_EQ(InputTypeOfProtocol(c.protocol), c.type);
        EXPECT_EQ(InputTypeName(c.type), c.name);
    }
}

TEST_F(InputTest, PortTextForEveryType)
{
    struct Case {
        const char* protocol;
        const char* network;
        const char* expected;
    };
    // For the UECP and DXA kinds the network entry picks the port: 1 shows the listen port, 0 the
    // COM port. XML over MMQ shows the queue and GP I/O its address with the input number. QB17
    // shows its first address with qb17Input plus one, so a stored 2 shows 3. Any other protocol
    // shows No Info, and with the partner emptied the text is the same with or without partner
    // detail.
    for (const Case& c : {Case{"UECP", "1", "8001"}, Case{"UECP", "0", "COM3"},
                          Case{"DXA", "1", "8001"}, Case{"DXA_EWS", "0", "COM3"},
                          Case{"XML over MMQ", "1", "queue"}, Case{"GP I/O", "1", "10.1.1.1 -> 3"},
                          Case{"QB17", "1", "10.2.2.1 -> 3"}, Case{"Other", "1", "No Info"}}) {
        SCOPED_TRACE(c.protocol);
        auto lines = FullLines();
        lines[2] = c.protocol;
        lines[19] = c.network;
        lines[28] = ""; // no partner
        // Stems p0, p1 and so on come from the slot count, so each case gets its own file and
        // slot.
        CInput& input = Add(std::string("p") + std::to_string(inputs.size()), lines);
        EXPECT_EQ(input.GetPortInfo(false), c.expected);
        EXPECT_EQ(input.GetPortInfo(true), c.expected);
    }
    // Line 8 and line 27 = 0: the GP I/O number as stored, the QB17 number + 1.
    auto lines = FullLines();
    lines[2] = "GP I/O";
    lines[7] = "0";
    EXPECT_EQ(Add("g0", lines).GetPortInfo(false), "10.1.1.1 -> 0");
    // lines keeps the GP I/O entry set to 0, which QB17 ignores; only the protocol and the QB17
    // input number change here.
    lines[2] = "QB17";
    lines[26] = "0";
    EXPECT_EQ(Add("q0", lines).GetPortInfo(false), "10.2.2.1 -> 1");
}

TEST_F(InputTest, PortTextNamesThePartner)
{
    // The main listens on the network and the backup uses COM4; each names the other, and the main
    // flags set the roles.
    auto main = FullLines();
    main[19] = "1";
    main[28] = "backup";
    main[30] = "1";
    auto backup = FullLines();
    backup[19] = "0";
    backup[20] = "COM4";
    backup[28] = "main";
    backup[30] = "0";
    CInput& m = Add("main", main);
    CInput& b = Add("backup", backup);
    // With partner detail the main's text points outward to the backup with ->, and the backup's
    // text points back to the main with <-, each side's own port first.
    EXPECT_EQ(m.GetPortInfo(false), "8001");
    EXPECT_EQ(m.GetPortInfo(true), "8001 -> COM4");
    EXPECT_EQ(b.GetPortInfo(true), "COM4 <- 8001");
    // A partner that is not in the table adds nothing.
    m.Config().partner = "gone";
    EXPECT_EQ(m.GetPortInfo(true), "8001");
    // Nor does one that does not name the input back: each works alone.
    EXPECT_EQ(b.GetPortInfo(true), "COM4");
    // Both name a partner again, but not each other, so neither pairs.
    m.Config().partner = "backup";
    b.Config().partner = "other";
    EXPECT_EQ(m.GetPortInfo(true), "8001");
    EXPECT_EQ(b.GetPortInfo(true), "COM4");
}

// A partner named while the worker may run is looked up anew, and one let
// go leaves the input forwarding on its own.
TEST_F(InputTest, MirrorChangedWhileRunningIsLookedUpAnew)
{
    auto lines = FullLines();
    lines[28] = "";
    CInput& a = Add("a", lines);
    auto namingA = lines;
    namingA[28] = "a"; // a partner counts when it names the input back
    Add("b", namingA);
    CInput& c = Add("c", namingA);
    EXPECT_FALSE(a.HasPartner());
    // SetMirror takes the partner stem, the switch-over seconds and the main flag. Naming b makes
    // HasPartner true before ResolvePartner has filled in b's slot, which is 1.
    a.SetMirror("b", 10, 0);
    EXPECT_TRUE(a.HasPartner());
    a.ResolvePartner();
    EXPECT_EQ(a.m_partnerIndex.load(), 1);
    a.SetMirror("c", 20, 1);
    EXPECT_EQ(a.m_partnerIndex.load(), 2); // looked up anew with the change, not the former slot
    a.ResolvePartner();
    EXPECT_EQ(a.m_partnerIndex.load(), 2);
    EXPECT_EQ(a.Config().switchOverSeconds, 20);
    // Both sides keep network 0 from FullLines, so each shows COM3, and the arrow points outward
    // because the last SetMirror made a a main.
    EXPECT_EQ(a.GetPortInfo(true), "COM3 -> COM3");
    a.SetActive(0);
    c.SetActive(1);
    // An empty stem drops the partner even though c is active and still names a.
    a.SetMirror("", 20, 1);
    EXPECT_FALSE(a.HasPartner());
    EXPECT_EQ(a.CheckSwitchOver(), 1); // an inactive input without partner forwards
}

// Inputs of the kinds that do not pair (GP I/O, QB17, XML) named as
// partners: said once at load, in the event log as CONFIG, and the UECP input
// works alone, forwarding every frame, whichever side was loaded first.
TEST_F(InputTest, APartnerOfAKindThatDoesNotPairIsSaidOnceAndTheInputWorksAlone)
{
    // The event log's folder has to exist before the reports can write to it.
    CAppPath::Instance().MakePath("log/event/");
    for (const char* protocol : {"GP I/O", "QB17", "XML over MMQ"}) {
        SCOPED_TRACE(protocol);
        // The table is nulled before inputs destroys its objects, so Add starts again at slot 0
        // and no slot points at a freed input. The event log is removed so each round counts only
        // its own lines.
        for (auto& slot : g_inputs)
            slot = nullptr;
        inputs.clear();
        std::filesystem::remove(app.path() / "log/event/current_event.log");
        auto lines = FullLines();
        lines[28] = "other";
        lines[30] = "1";
        CInput& uecp = Add("uecp", lines);
        // Reports are made right after each Add, so the UECP input is reported before the other
        // kind exists.
        CInputHelper::ReportPairFaults(uecp);
        auto otherLines = FullLines();
        otherLines[2] = protocol;
        otherLines[28] = "uecp";
        otherLines[30] = "0";
        CInput& other = Add("other", otherLines);
        CInputHelper::ReportPairFaults(other);
        const std::string events = app.Read("log/event/current_event.log");
        std::size_t said = 0;
        for (std::size_t at = events.find("CONFIG\t"); at != std::string::npos; at = events.find("CONFIG\t", at + 1))
            ++said;
        EXPECT_EQ(said, 2u) << events; // the UECP input's line and the other kind's own
        EXPECT_NE(events.find("input (only UECP, DXA and DXA EWS inputs pair as main and backup)"), std::string::npos)
            << events;
        // FindMutualPartner refuses the pair, and the inactive UECP input still forwards through
        // CheckSwitchOver.
        EXPECT_EQ(CInputHelper::FindMutualPartner("uecp", "other"), -1);
        uecp.SetActive(0);
        EXPECT_EQ(uecp.CheckSwitchOver(), 1);
    }
}

// A partner that is no loaded input (a typing slip, a file deleted): said
// once after the load on the naming input's account, and only then, since a
// partner loaded later in the folder is no fault; the input works alone.
TEST_F(InputTest, APartnerThatIsNoLoadedInputIsSaidOnceAfterTheLoad)
{
    CAppPath::Instance().MakePath("log/event/");
    auto lines = FullLines();
    lines[28] = "studio_b"; // loaded after it: no line
    CInput& a = Add("studio_a", lines);
    CInputHelper::ReportPairFaults(a);
    lines[28] = "studio_a";
    lines[30] = lines[30] == "0" ? "1" : "0"; // the other role
    CInput& b = Add("studio_b", lines);
    CInputHelper::ReportPairFaults(b);
    lines[28] = "studio_x"; // no such input
    CInput& c = Add("studio_c", lines);
    CInputHelper::ReportPairFaults(c);
    auto gpio = FullLines();
    gpio[2] = "GP I/O";
    gpio[28] = "nowhere"; // said already as a kind that does not pair
    Add("contacts", gpio);
    // Called once after every input is loaded. It reports only names that match no loaded input
    // and passes over the GP I/O input's unknown partner, so studio_c's line is the single CONFIG
    // entry.
    CInputHelper::ReportMissingPartners();
    const std::string events = app.Read("log/event/current_event.log");
    std::size_t said = 0;
    for (std::size_t at = events.find("CONFIG\t"); at != std::string::npos; at = events.find("CONFIG\t", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << events;
    EXPECT_NE(events.find("'studio_c'"), std::string::npos) << events;
    EXPECT_NE(events.find("its partner 'studio_x' is no input loaded from config/in: it works alone."),
              std::string::npos)
        << events;
    c.SetActive(0);
    EXPECT_EQ(c.CheckSwitchOver(), 1);
}

// Records the state posts the main view would get, by row.
class StateSink : public platform::INotifySink {
public:
    // Keeps only input-state messages, pairing the code with the key, which the test compares with
    // input addresses; returns 1 for every message.
    int Post(unsigned message, intptr_t code, void* key) override
    {
        if (message == kWmInputState)
            posts.emplace_back(static_cast<int>(code), key);
        return 1;
    }
    std::vector<std::pair<int, void*>> posts;
};

TEST_F(InputTest, TakingOverFromAStoppedPartnerRepaintsBothRows)
{
    auto lines = FullLines();
    CInput& a = Add("a", lines);
    CInput& b = Add("b", lines);
    // a is the main and b the backup. b holds the role but has no running worker, so a's
    // CheckSwitchOver takes the role over.
    a.SetMirror("b", 5, 1);
    b.SetMirror("a", 5, 0);
    a.SetActive(0);
    b.SetActive(1); // active, but not running
    StateSink sink;
    // The sink is set only around the call, so set-up posts are not recorded, and it is unset
    // before the sink leaves scope.
    g_notifier->SetSink(&sink);
    a.CheckSwitchOver();
    g_notifier->SetSink(nullptr);
    EXPECT_NE(a.IsActive(), 0);
    EXPECT_EQ(b.IsActive(), 0);
    using Post = std::pair<int, void*>;
    // The partner's row is posted first, then a's own, both with code 2.
    EXPECT_EQ(sink.posts, (std::vector<Post>{{2, &b}, {2, &a}}));
}

// The main's worker starts after its backup's took the role because the
// main did not run yet (a start of the server, rows started in name order):
// the main takes it back, without an event line, unless the backup has had
// frames since its start or got the role from a main that stopped.
TEST_F(InputTest, AMainThatStartsLateTakesBackOnlyARoleTakenOverWithoutFrames)
{
    CAppPath::Instance().MakePath("log/event/");
    struct Case {
        const char* name;
        bool backupHadFrames;
        bool roleHandedOver; // the main was active and stopped, rather than never running
        bool mainIsMain;     // line 31 of the starting input
        bool mainActiveAfter;
    };
    // Only the first case gives the role back: there the backup took it from a main that never ran
    // and has seen no frames. Frames since start, a role handed over by a running main, or a
    // starting input that is itself the backup all leave the backup active.
    const Case cases[] = {
        {"taken over, no frames", false, false, true, true},
        {"taken over, frames since", true, false, true, false},
        {"handed over by a stopping main", false, true, true, false},
        {"the starting input is the backup", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& slot : g_inputs)
            slot = nullptr;
        inputs.clear();
        auto lines = FullLines();
        CInput& main = Add("main", lines);
        CInput& backup = Add("backup", lines);
        main.SetMirror("backup", 5, c.mainIsMain ? 1 : 0);
        backup.SetMirror("main", 5, c.mainIsMain ? 0 : 1);
        // A hand-over from an active main writes the one PORT_SWITCH line the test expects across
        // all cases.
        if (c.roleHandedOver) {
            main.SetActive(1);
            backup.SetActive(0);
            EXPECT_EQ(main.HandOver(), 1);
        } else {
            main.SetActive(0);
            backup.SetActive(0);
            backup.CheckSwitchOver(); // the main's worker does not run: the backup takes over
        }
        ASSERT_NE(backup.IsActive(), 0);
        // Sets directly whether the backup has had frames since its start, which
        // CPairRoles::Started weighs.
        backup.m_framesSinceStart = c.backupHadFrames;
        // Called as when the main's worker starts; it decides whether the starting input reclaims
        // the role.
        CPairRoles::Started(main);
        EXPECT_EQ(main.IsActive() != 0, c.mainActiveAfter);
        EXPECT_EQ(backup.IsActive() != 0, !c.mainActiveAfter);
    }
    // The event log is kept across cases, so this count covers all four rounds: the three
    // takeovers by CheckSwitchOver and the take-back add no PORT_SWITCH line.
    const std::string events = app.Read("log/event/current_event.log");
    std::size_t switches = 0;
    for (std::size_t at = events.find("PORT_SWITCH"); at != std::string::npos; at = events.find("PORT_SWITCH", at + 1))
        ++switches;
    EXPECT_EQ(switches, 1u) << events; // the hand-over's own line only
}

TEST_F(InputTest, CountersAddUpAcrossThreads)
{
    CInput input;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                // Four threads each add 1, 2 and 3 a thousand times, so the counters must read
                // 4000, 8000 and 12000 with no lost update; GetCountersText joins them
                // in/out/dropped with slashes.
                input.AddIn(1);
                input.AddOut(2);
                input.AddDropped(3);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(input.GetCountersText(), "4000/8000/12000");
    input.ResetCounters();
    EXPECT_EQ(input.GetCountersText(), "0/0/0");
}

// A worker standing in for a type's part, to see the dispatch.
class TestPart : public CInputPart {
public:
    // Static, so the test can read what the part saw although CInput owns the instance the factory
    // made; it starts at -2 so a forwarded index 0 stands apart from none.
    static inline std::atomic<int> s_index{-2};
    // Counts RequestStop calls over every TestPart made; within this file only one test calls it,
    // so it reads 1 there.
    static inline std::atomic<int> s_requests{0};
    void SetIndex(int index) override { s_index = index; }
    int Start() override
    {
        m_running = 1;
        return 0;
    }
    int Stop() override
    {
        m_running = 0;
        return 0;
    }
    int RequestStop() override
    {
        ++s_requests;
        return 0;
    }
    int IsRunning() override { return m_running; }
    // Set by Start and cleared by Stop; IsRunning returns it, so the input's IsRunning shows the
    // part's state.
    std::atomic<int> m_running{0};
};

TEST_F(InputTest, StartStopAndRunningGoToThePartOfTheType)
{
    // The QB17 factory hands out a TestPart; TearDown removes it afterwards.
    CInput::SetPartFactory(kInputQb17, [](CInput&) -> std::unique_ptr<CInputPart> {
        return std::make_unique<TestPart>();
    });
    auto lines = FullLines();
    lines[2] = "QB17";
    CInput& input = Add("q", lines);
    EXPECT_EQ(input.IsRunning(), 0);
    ASSERT_EQ(input.Start(), 0);
    // Start passed on the slot Add gave, 0, and a later SetIndex on the input reaches the running
    // part too.
    EXPECT_EQ(TestPart::s_index.load(), 0);
    EXPECT_NE(input.IsRunning(), 0);
    input.SetIndex(5);
    EXPECT_EQ(TestPart::s_index.load(), 5);
    EXPECT_EQ(input.RequestStop(), 0);
    EXPECT_EQ(TestPart::s_requests.load(), 1);
    EXPECT_EQ(input.Stop(), 0);
    EXPECT_EQ(input.IsRunning(), 0);
}

TEST_F(InputTest, TypesWithoutAWorkerRefuseToStartAndSaySo)
{
    CAppPath::Instance().MakePath("log/input/");
    // The frozen clock makes the error log's name carry a known day and hour.
    FakeClock clock(2024, 5, 3, 14, 2, 3);
    auto lines = FullLines();
    lines[2] = "DXA";
    lines[19] = "1";
    CInput& dxa = Add("d", lines);
    // With no DXA part registered, Start fails with -1 and writes a line to the DXA error log,
    // named after the listen port since network is 1; Stop on it still returns 0.
    EXPECT_EQ(dxa.Start(), -1);
    EXPECT_EQ(dxa.IsRunning(), 0);
    EXPECT_EQ(dxa.Stop(), 0);
    EXPECT_EQ(app.Read("log/input/03.05.2024_14_DXA_8001.err.log"),
              "  14:02:03\t-\t-\t'Cannot start: input type 'DXA' is not available.'\t-- N/A --\n");

    // For an unknown protocol, Start and Stop both return -1 and RequestStop returns 0.
    lines[2] = "Telex";
    CInput& none = Add("n", lines);
    EXPECT_EQ(none.GetTypeName(), "No Type");
    EXPECT_EQ(none.Start(), -1);
    // Its line goes to an error log of its own, named after its file.
    EXPECT_EQ(app.Read("log/input/03.05.2024_14_No-Type_n.err.log"),
              "  14:02:03\t-\t-\t'Cannot start: unknown protocol 'Telex'.'\t-- N/A --\n");
    // The data log of an unknown type follows the same No-Type-plus-stem pattern.
    EXPECT_EQ(none.GetLogFileName(kInputLogData), app / "log/input/03.05.2024_14_No-Type_n.log");
    EXPECT_EQ(none.Stop(), -1);
    EXPECT_EQ(none.IsRunning(), 0);
    EXPECT_EQ(none.RequestStop(), 0);
    // Such an input still loads and saves unchanged.
    ASSERT_EQ(none.Save(), 0);
    EXPECT_EQ(app.Read("config/in/n.txt"), Join(lines, 35));
}

// ---- port logs ----

class InputLogTest : public InputTest {
protected:
    // Makes the input log folder so every log test starts with it present.
    void SetUp() override { CAppPath::Instance().MakePath("log/input/"); }
    std::string Log(const std::string& name) { return app.Read("log/input/" + name); }
    // One frozen clock for each log test; file names take its day and hour, and each line its
    // time.
    FakeClock clock{2024, 5, 3, 14, 2, 3};
};

// The bytes count up from 0, truncated to 8 bits, then the first is set to FE and the sixth to 0A
// when there is one. For length 8 the dump is FE,01,02,03,04,0A,06,07; for 768 the last byte is
// 767 mod 256, which is FF.
out_data UecpRecord(int length)
{
    out_data r;
    r.sourceInput = 0;
    r.length = length;
    for (int i = 0; i < length; ++i)
        r.frame[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
    r.frame[0] = 0xFE;
    if (length > 5)
        r.frame[5] = 0x0A;
    return r;
}

TEST_F(InputLogTest, LogDataOnWritesEveryLog)
{
    auto lines = FullLines();
    // Network 1 names the files after the listen port, and logData 1 turns on the data log.
    lines[19] = "1";
    lines[14] = "1";
    CInput& input = Add("u", lines);
    COutputConfig out;
    out.host = "10.0.0.5";
    out.label = "Enc A";
    COutputConfig serial;
    serial.medium = 0;
    serial.comPort = "COM7";
    serial.label = "Enc B";
    const out_data rec = UecpRecord(8);
    const uint8_t frame[] = {0xFE, 0x00, 0x41, 0x01, 0x02, 0x18, 0x0A, 0xFF};
    const uint8_t dxa[] = {0xFF, 0x01, 0x02, 0x03, 0x44, 0xFF};

    // A network output shows as host/label and a medium 0 output as COM port/label; a null output
    // prints NoOutput with one extra tab. LogDxaFrame's last argument picks the mark, 0 for > and
    // 1 for <. Info and errors go to files of their own, and an error without a frame ends in --
    // N/A --.
    EXPECT_EQ(input.LogDataLine("UECP to DXA Conversion -> "), 0);
    EXPECT_EQ(input.LogForward(rec, &out, kInputLogData), 0);
    EXPECT_EQ(input.LogForward(rec, &serial, kInputLogData), 0);
    EXPECT_EQ(input.LogForward(rec, nullptr, kInputLogData), 0);
    EXPECT_EQ(input.LogReply(frame, 8, out), 0);
    EXPECT_EQ(input.LogDxaFrame(dxa, 6, kInputLogData, 0), 0);
    EXPECT_EQ(input.LogDxaFrame(dxa, 6, kInputLogData, 1), 0);
    EXPECT_EQ(input.LogInfo("Client connected"), 0);
    EXPECT_EQ(input.LogError(frame, 8, "Wrong CRC", 0), 0);
    EXPECT_EQ(input.LogError(nullptr, 0, "Input blocked", 0), 0);

    EXPECT_EQ(Log("03.05.2024_14_UECP_8001.log"),
              "\t\t\tUECP to DXA Conversion -> \n"
              "> 14:02:03\tRT\t'10.0.0.5/Enc A'\tFE,01,02,03,04,0A,06,07\n"
              "> 14:02:03\tRT\t'COM7/Enc B'\tFE,01,02,03,04,0A,06,07\n"
              "> 14:02:03\tRT\tNoOutput\t\tFE,01,02,03,04,0A,06,07\n"
              "< 14:02:03\tACK\t10.0.0.5\t'Enc A'\tFE,00,41,01,02,18,0A,FF\n"
              "> 14:02:03\tIH\t\t\tFF,01,02,03,44,FF\n"
              "< 14:02:03\tIH\t\t\tFF,01,02,03,44,FF\n");
    EXPECT_EQ(Log("03.05.2024_14_UECP_8001.info.log"), "  14:02:03\tClient connected\n");
    EXPECT_EQ(Log("03.05.2024_14_UECP_8001.err.log"),
              "  14:02:03\tACK\t-\t'Wrong CRC'\tFE,00,41,01,02,18,0A,FF\n"
              "  14:02:03\t-\t-\t'Input blocked'\t-- N/A --\n");
}

TEST_F(InputLogTest, LogDataOffWritesOnlyErrors)
{
    auto lines = FullLines();
    lines[14] = "0";
    CInput& input = Add("u", lines);
    COutputConfig out;
    const out_data rec = UecpRecord(8);
    // With logData 0 and network 0 only LogError writes, even with its last argument 1, so the
    // folder holds just the error log named after COM3.
    EXPECT_EQ(input.LogDataLine("x"), 0);
    EXPECT_EQ(input.LogForward(rec, &out, kInputLogData), 0);
    EXPECT_EQ(input.LogReply(rec.frame.data(), 8, out), 0);
    EXPECT_EQ(input.LogDxaFrame(rec.frame.data(), 8, kInputLogData, 0), 0);
    EXPECT_EQ(input.LogInfo("x"), 0);
    EXPECT_EQ(input.LogError(nullptr, 0, "state", 1), 0);
    std::vector<std::string> files;
    // Lists what the calls left in the folder.
    for (const auto& e : fs::directory_iterator(app.path() / "log/input"))
        files.push_back(e.path().filename().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], "03.05.2024_14_UECP_COM3.err.log");
}

TEST_F(InputLogTest, LoggingSwitchedOnWhileAWorkerLogs)
{
    auto lines = FullLines();
    lines[14] = "0";
    CInput& input = Add("u", lines);
    std::atomic<bool> stop{false};
    // A worker logs while the operator switches "Log Data" on.
    std::thread worker([&] {
        while (!stop.load())
            input.LogInfo("tick");
    });
    // Switched from the test thread while the worker calls LogInfo. The wait ends once an info
    // line reaches the file, and Save must then write logData as 1.
    input.SetLogData(1);
    ASSERT_TRUE(WaitUntil([&] { return !Log("03.05.2024_14_UECP_COM3.info.log").empty(); }));
    stop = true;
    worker.join();
    EXPECT_EQ(input.IsLogging(), 1);
    ASSERT_EQ(input.Save(), 0);
    lines[14] = "1";
    EXPECT_EQ(app.Read("config/in/u.txt"), Join(lines, lines.size()));
}

TEST_F(InputLogTest, FileNamesPerTypeStayInTheFolder)
{
    struct Case {
        const char* protocol;
        int line;           // 0-based line to change, -1 none
        const char* value;
        const char* name;
    };
    for (const Case& c : {
             // Names are day_hour_kind_detail. UECP and DXA use the COM port or the listen port,
             // as network chooses. Path separators in a text become underscores, so ../../x stays
             // inside log/input as .._.._x. XML joins address and queue; GP I/O and QB17 join
             // address and input number, taking the second address when the first is all zeros. An
             // unknown kind uses the file stem: t8, since it is the ninth Add.
             Case{"UECP", -1, "", "03.05.2024_14_UECP_COM3.log"},
             Case{"DXA", 19, "1", "03.05.2024_14_DXA_8001.log"},
             Case{"DXA_EWS", 20, "../../x", "03.05.2024_14_DXA_EWS_.._.._x.log"},
             Case{"XML over MMQ", 4, "a/b\\c", "03.05.2024_14_XML-MMQ_10.1.1.1_a_b_c.log"},
             Case{"GP I/O", -1, "", "03.05.2024_14_GP-IO_10.1.1.1_3.log"},
             Case{"GP I/O", 6, "0.0.0.0", "03.05.2024_14_GP-IO_10.1.1.2_3.log"},
             Case{"QB17", -1, "", "03.05.2024_14_QB-17_10.2.2.1_2.log"},
             Case{"QB17", 22, "0.0.0.0", "03.05.2024_14_QB-17_10.2.2.2_2.log"},
             Case{"Other", -1, "", "03.05.2024_14_No-Type_t8.log"},
         }) {
        SCOPED_TRACE(c.name);
        auto lines = FullLines();
        lines[2] = c.protocol;
        if (c.line >= 0)
            lines[static_cast<std::size_t>(c.line)] = c.value;
        CInput& input = Add("t" + std::to_string(inputs.size()), lines);
        EXPECT_EQ(input.GetLogFileName(kInputLogData),
                  CAppPath::Instance().GetBaseDir() + "log/input/" + c.name);
    }
    auto lines = FullLines();
    CInput& input = Add("ext", lines);
    std::string time;
    // Given a pointer, GetLogFileName also fills in the time of day the name was built from.
    EXPECT_EQ(input.GetLogFileName(kInputLogError, &time),
              CAppPath::Instance().GetBaseDir() + "log/input/03.05.2024_14_UECP_COM3.err.log");
    EXPECT_EQ(time, "14:02:03");
    EXPECT_EQ(input.GetLogFileName(kInputLogInfo),
              CAppPath::Instance().GetBaseDir() + "log/input/03.05.2024_14_UECP_COM3.info.log");
}

TEST_F(InputLogTest, EveryHourStartsANewFile)
{
    // The file is chosen per call from the clock's day and hour: 14:59:59 still goes to the 14
    // file, 15:00:00 opens the next, and midnight opens one under the next day.
    CInput& input = Add("u", FullLines());
    input.LogInfo("a");
    clock.Set(2024, 5, 3, 14, 59, 59);
    input.LogInfo("b");
    clock.Set(2024, 5, 3, 15, 0, 0);
    input.LogInfo("c");
    clock.Set(2024, 5, 4, 0, 0, 0);
    input.LogInfo("d");
    EXPECT_EQ(Log("03.05.2024_14_UECP_COM3.info.log"), "  14:02:03\ta\n  14:59:59\tb\n");
    EXPECT_EQ(Log("03.05.2024_15_UECP_COM3.info.log"), "  15:00:00\tc\n");
    EXPECT_EQ(Log("04.05.2024_00_UECP_COM3.info.log"), "  00:00:00\td\n");
}

// Records the log-health posts the main view would get.
class HealthSink : public platform::INotifySink {
public:
    // Keeps the first argument of each log-health message, 1 or 0 in these tests.
    int Post(unsigned message, intptr_t first, void*) override
    {
        if (message == kWmLogHealth)
            states.push_back(static_cast<int>(first));
        return 1;
    }
    std::vector<int> states;
};

TEST_F(InputLogTest, AFolderThatCannotBeWrittenIsReportedOnceEachWay)
{
    HealthSink sink;
    g_notifier->SetSink(&sink);
    CInput& input = Add("u", FullLines());
    // A file where the folder should be: the folder cannot be made.
    fs::remove_all(app.path() / "log/input");
    app.Write("log/input", "");
    // Texts apart: the writer would fold repeats of one text.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(input.LogError(nullptr, 0, "lost " + std::to_string(i), 0), -1);
    // g_logHealth holds the failure, and its text names the folder, the file and the system's
    // reason.
    EXPECT_TRUE(g_logHealth.IsFailing());
    EXPECT_NE(g_logHealth.StatusText().find("Logs cannot be written: " + (app / "log/input/")), std::string::npos)
        << g_logHealth.StatusText();
    EXPECT_NE(g_logHealth.StatusText().find(".err.log (Not a directory)"), std::string::npos)
        << g_logHealth.StatusText();
    // With the file gone the writes make the folder again and succeed, which clears the failure.
    fs::remove(app.path() / "log/input");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(input.LogError(nullptr, 0, "kept " + std::to_string(i), 0), 0);
    EXPECT_FALSE(g_logHealth.IsFailing());
    g_notifier->SetSink(nullptr);
    // One post when writing failed, one when it worked again; none in between.
    EXPECT_EQ(sink.states, (std::vector<int>{1, 0}));
}

// One folder that cannot be written beside working ones: each folder's
// failure and recovery is said once, however the writes to the folders
// interleave; the status line names what fails while it fails.
TEST_F(InputLogTest, EachFolderIsReportedOnItsOwn)
{
    HealthSink sink;
    g_notifier->SetSink(&sink);
    CInput& input = Add("u", FullLines());
    COutputConfig output;
    output.host = "10.0.0.5";
    const std::string inputFolder = (app / "log/input/");
    const std::string outputFolder = (app / "log/output/");
    // Replaces a folder with an empty file of the same name, so nothing can be written under it.
    auto block = [&](const char* folder) {
        fs::remove_all(app.path() / folder);
        app.Write(folder, "");
    };
    int written = 0; // texts apart: the writer would fold repeats of one text
    // Writes n error lines to the input log and the output log alike; written keeps every text new
    // across calls.
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i, ++written) {
            input.LogError(nullptr, 0, "frame " + std::to_string(written), 0);
            output.LogError("frame " + std::to_string(written));
        }
    };
    ::testing::internal::CaptureStderr();
    block("log/input");
    frames(10);
    // Ten failed writes, yet only one post so far.
    EXPECT_EQ(sink.states, (std::vector<int>{1}));
    std::string status = g_logHealth.StatusText();
    EXPECT_EQ(status.find("Logs cannot be written: " + inputFolder), 0u) << status;
    EXPECT_EQ(status.find("log/output"), std::string::npos) << status;
    // The output folder still works, so its error file got lines.
    EXPECT_FALSE(app.Read("log/output/03.05.2024_14_10.0.0.5_6666.err").empty());

    block("log/output");
    frames(10);
    status = g_logHealth.StatusText();
    EXPECT_NE(status.find(inputFolder), std::string::npos) << status;
    EXPECT_NE(status.find(outputFolder), std::string::npos) << status;

    // With the input folder working again the state stays failing, and the status drops the input
    // folder.
    fs::remove(app.path() / "log/input");
    frames(10);
    EXPECT_TRUE(g_logHealth.IsFailing());
    status = g_logHealth.StatusText();
    EXPECT_EQ(status.find("Logs cannot be written: " + outputFolder), 0u) << status;
    EXPECT_EQ(status.find("log/input"), std::string::npos) << status;

    fs::remove(app.path() / "log/output");
    frames(10);
    EXPECT_FALSE(g_logHealth.IsFailing());
    EXPECT_EQ(g_logHealth.StatusText(), "Logs are written again: " + outputFolder);
    const std::string said = ::testing::internal::GetCapturedStderr();
    g_notifier->SetSink(nullptr);
    // One post per change of a folder: 1 while any folder fails, and 0 only once none does.
    EXPECT_EQ(sink.states, (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(said, "zelk_ip: Logs cannot be written: " + inputFolder + "03.05.2024_14_UECP_COM3.err.log (Not a directory)\n" +
                        "zelk_ip: Logs cannot be written: " + outputFolder +
                        "03.05.2024_14_10.0.0.5_6666.err (Not a directory)\n" +
                        "zelk_ip: Logs are written again: " + inputFolder + "\n" +
                        "zelk_ip: Logs are written again: " + outputFolder + "\n");
}

// One file that cannot be written (a directory in its place) beside working
// files of the same folder: one line when it starts failing, none while the
// others work, one when that same file works again.
TEST_F(InputLogTest, OneFileThatCannotBeWrittenIsReportedOnItsOwn)
{
    // Both inputs share the folder; only COM4 gives working a file name of its own.
    CInput& broken = Add("u", FullLines());
    std::vector<std::string> other = FullLines();
    other[20] = "COM4";
    CInput& working = Add("w", other);
    const std::string file = broken.GetLogFileName(kInputLogError);
    // A directory at the exact file path makes opening that file fail while the folder itself
    // stays usable.
    fs::create_directories(file);
    ::testing::internal::CaptureStderr();
    // Texts apart: the writer would fold repeats of one text.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(broken.LogError(nullptr, 0, "frame " + std::to_string(i), 0), -1);
        EXPECT_EQ(working.LogError(nullptr, 0, "frame " + std::to_string(i), 0), 0);
    }
    EXPECT_TRUE(g_logHealth.IsFailing());
    fs::remove(file);
    for (int i = 20; i < 23; ++i) {
        EXPECT_EQ(broken.LogError(nullptr, 0, "frame " + std::to_string(i), 0), 0);
        EXPECT_EQ(working.LogError(nullptr, 0, "frame " + std::to_string(i), 0), 0);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(g_logHealth.IsFailing());
    // Twenty failures print one line and three good writes one recovery line, each naming the
    // file.
    EXPECT_EQ(said, "zelk_ip: Logs cannot be written: " + file + " (Is a directory)\n" +
                        "zelk_ip: Logs are written again: " + file + "\n");
}

// Control characters of a text from outside are shown escaped: a name can
// neither end a log line nor forge the next one.
// The error log's one writer folds repeats of a reason whatever their
// frames, per port: the first in full, the rest as one count; a port's
// flood never hides another port's line; an output's repeats fold the same.
TEST_F(InputLogTest, RepeatsOfAReasonAreFoldedPerPort)
{
    CInput& flooded = Add("u", FullLines());
    std::vector<std::string> other = FullLines();
    other[20] = "COM4";
    CInput& quiet = Add("w", other);
    COutputConfig output;
    output.host = "10.0.0.5";
    // Each frame differs in one byte, so folding goes by the reason alone; the output logs one
    // fixed text 50 times.
    for (uint8_t i = 0; i < 50; ++i) {
        const uint8_t frame[] = {0xFE, 0x00, 0x01, i, 0x09, 0x02, 0x00, 0x00, 0x41, 0x00, 0x00, 0xFF};
        EXPECT_EQ(flooded.LogError(frame, sizeof frame, "Wrong Message Field Length", 0), 0);
        output.LogError("Answer from encoder holds no UECP frame: FE,00,01,FF");
    }
    quiet.LogError(nullptr, 0, "Wrong Message Field Length", 0);
    const std::string said = Log("03.05.2024_14_UECP_COM3.err.log");
    // Read at once, the file holds the reason a single time, and the quiet port's own line is
    // there too.
    EXPECT_EQ(Occurrences(said, "Wrong Message Field Length"), 1u) << said;
    EXPECT_EQ(Occurrences(Log("03.05.2024_14_UECP_COM4.err.log"), "Wrong Message Field Length"), 1u);
    // The summary comes later, so the test waits for it; it counts the other 49 lines under the
    // reason.
    ASSERT_TRUE(WaitUntil([&] { return Log("03.05.2024_14_UECP_COM3.err.log").find("... and") != std::string::npos; }));
    EXPECT_NE(Log("03.05.2024_14_UECP_COM3.err.log")
                  .find("\t-\t-\t'... and 49 more lines \"Wrong Message Field Length\" in the last second'\t-- N/A --\n"),
              std::string::npos)
        << Log("03.05.2024_14_UECP_COM3.err.log");
    ASSERT_TRUE(WaitUntil([&] { return app.Read("log/output/03.05.2024_14_10.0.0.5_6666.err").find("... and") != std::string::npos; }));
    EXPECT_EQ(app.Read("log/output/03.05.2024_14_10.0.0.5_6666.err"),
              "14:02:03\tAnswer from encoder holds no UECP frame: FE,00,01,FF\n"
              "14:02:03\t... and 49 more lines \"Answer from encoder holds no UECP frame: FE,00,01,FF\" in the last second\n");
}

TEST_F(InputLogTest, ControlCharactersInTextsAreEscaped)
{
    CInput& input = Add("u", FullLines());
    // A newline, a carriage return and byte 01 in the text are written as \n, \r and \x01, while
    // the tab stays, so the file holds one line.
    input.LogError(nullptr, 0, "Cannot read a\n07:00:00\tFAKE LINE\rb\x01.xml", 0);
    const std::string text = FileText(input.GetLogFileName(kInputLogError));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("'Cannot read a\\n07:00:00\tFAKE LINE\\rb\\x01.xml'"), std::string::npos) << text;
    // SafeLine keeps the tab and the last newline but escapes 7F and the newline before it.
    EXPECT_EQ(CLogHealth::SafeLine("a\tb\x7F\n\n"), "a\tb\\x7F\\n\n");
}

TEST_F(InputLogTest, LongFrameIsDumpedWholeAndAMissingFolderIsMade)
{
    CInput& input = Add("u", FullLines());
    const out_data rec = UecpRecord(768);
    ASSERT_EQ(input.LogForward(rec, nullptr, kInputLogData), 0);
    std::string line = Log("03.05.2024_14_UECP_COM3.log");
    // Each byte takes three characters, two hex digits and a comma, or the newline for the last
    // one, so 768 bytes add 2304 to the prefix; nothing is cut.
    EXPECT_EQ(line.size(), std::string("> 14:02:03\tRT\tNoOutput\t\t").size() + 768 * 3);
    EXPECT_EQ(line.substr(line.size() - 4), ",FF\n");

    // A missing folder is made, and the line is written.
    fs::remove_all(app.path() / "log");
    EXPECT_EQ(input.LogError(nullptr, 0, "x", 0), 0);
    EXPECT_EQ(input.LogInfo("x"), 0);
    EXPECT_NE(Log("03.05.2024_14_UECP_COM3.err.log").find("'x'"), std::string::npos);
    EXPECT_FALSE(g_logHealth.IsFailing());
}

TEST_F(InputLogTest, LinesOfManyThreadsNeverMix)
{
    CInput& input = Add("u", FullLines());
    const out_data rec = UecpRecord(700);
    std::vector<std::thread> threads;
    // Four threads write 50 lines each of a 700-byte frame.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                input.LogForward(rec, nullptr, kInputLogData);
        });
    for (auto& t : threads)
        t.join();
    std::string text = Log("03.05.2024_14_UECP_COM3.log");
    const std::string expected = "> 14:02:03\tRT\tNoOutput\t\t" +
                                 BytesToHexText(rec.frame.data(), 700) + "\n";
    std::size_t count = 0;
    // The file is walked one expected line at a time, so any mixing of two writes breaks a
    // compare, and all 200 lines must be whole.
    for (std::size_t p = 0; p < text.size(); p += expected.size(), ++count)
        ASSERT_EQ(text.compare(p, expected.size(), expected), 0) << "line " << count;
    EXPECT_EQ(count, 200u);
}

} // namespace
