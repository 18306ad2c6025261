// The start-up file work without windows: settings files, INI values, the
// listing of the object folders, the creation order and the list layout.
#include <cstdio>
#include <fstream>
#include <iterator>

#include <QTest>

#include "engine/settings.h"
#include "engine/util/app_path.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/fake_objects.h"
#include "ui/config_loader.h"

namespace {

void ResetSettings()
{
    g_showTiming = 0;
    g_dailyReset = 0;
    g_maxQueue = 0;
    g_addrZeroToAll = 0;
    g_keepOriginalAddr = 0;
    g_substZeroAddr = 0;
    g_liTracing = 0;
    g_ptyBurstRepeat = 0;
    g_trapHost1.Set("127.0.0.1");
    g_trapPort1 = 162;
    g_trapsEnabled = 0;
    g_trapHost2.Set("127.0.0.1");
    g_trapPort2 = 162;
    for (int i = 0; i < kLiRows; ++i) {
        g_liPsn[i] = 0;
        g_liRegional[i] = 0;
        g_liNational[i] = 0;
        g_nationalPi[i] = 0x6302;
    }
    g_dsRegional = 6;
    g_dsNational = 1;
    g_dsSwitchGroups.Set("PSN_10;PSN_30;PSN_40;PSN_50");
}

// Turns the loader's callbacks into one ordered list of strings, so a test compares the whole
// sequence at once. The casts hold only while LoadConfiguration is given a FakeFactory.
class RecordingSink : public ILoaderSink {
public:
    void OutputCreated(IOutputObject* output) override
    {
        events.push_back("row-out:" + static_cast<FakeOutput*>(output)->stem);
    }
    void InputCreated(IInputObject* input) override
    {
        events.push_back("row-in:" + static_cast<FakeInput*>(input)->stem);
    }
    void InputsLoaded() override { events.push_back("ports"); }
    void ApplyListLayout(const ListLayout& l) override
    {
        events.push_back("layout");
        layout = l;
    }
    std::vector<std::string> events;
    std::optional<ListLayout> layout;
};

// A line end follows every entry, the last one too. {"a","b"} gives "a\nb\n", and an empty list
// gives an empty string.
std::string Lines(std::initializer_list<const char*> lines)
{
    std::string text;
    for (const char* l : lines)
        text += std::string(l) + "\n";
    return text;
}

} // namespace

class LoaderTest : public QObject {
    Q_OBJECT
private slots:
    void init() { ResetSettings(); }

    void missingGuiFileChangesNothing()
    {
        AppFolder app;
        // A missing file returns false and leaves every global as the reset put it.
        QVERIFY(!ReadGuiSettings(app / "config/gui.txt"));
        QCOMPARE(g_showTiming.load(), 0);
        QCOMPARE(g_trapPort1.load(), 162);
    }

    void shortGuiFileTakesDefaults()
    {
        AppFolder app;
        // Eight lines: lines 9 to 13 are missing. The first line is set, so
        // try the one-line file too, where line 1's default turns timing on.
        app.Write("config/gui.txt", Lines({"0", "1", "50", "1", "1", "1", "1", "3"}));
        g_trapsEnabled = 1;
        g_trapHost1.Set("x");
        QVERIFY(ReadGuiSettings(app / "config/gui.txt"));
        QCOMPARE(g_showTiming.load(), 0);
        QCOMPARE(g_dailyReset.load(), 1);
        QCOMPARE(g_maxQueue.load(), 50);
        QCOMPARE(g_ptyBurstRepeat.load(), 3);
        QCOMPARE(g_trapHost1.Get(), std::string("127.0.0.1"));
        QCOMPARE(g_trapPort1.load(), 162);
        QCOMPARE(g_trapsEnabled.load(), 0);
        QCOMPARE(g_trapHost2.Get(), std::string("127.0.0.1"));
        QCOMPARE(g_trapPort2.load(), 162);

        app.Write("config/gui.txt", "");
        QVERIFY(ReadGuiSettings(app / "config/gui.txt"));
        QCOMPARE(g_showTiming.load(), 1);
    }

    void fullGuiFileWithCrLf()
    {
        AppFolder app;
        app.Write("config/gui.txt",
                  "1\r\n0\r\n7\r\n0\r\n1\r\n0\r\n1\r\n2\r\n10.0.0.9\r\n1162\r\n1\r\nhost2\r\n2162\r\n");
        QVERIFY(ReadGuiSettings(app / "config/gui.txt"));
        QCOMPARE(g_showTiming.load(), 1);
        QCOMPARE(g_maxQueue.load(), 7);
        QCOMPARE(g_keepOriginalAddr.load(), 1);
        QCOMPARE(g_liTracing.load(), 1);
        QCOMPARE(g_trapHost1.Get(), std::string("10.0.0.9"));
        QCOMPARE(g_trapPort1.load(), 1162);
        QCOMPARE(g_trapsEnabled.load(), 1);
        QCOMPARE(g_trapHost2.Get(), std::string("host2"));
        QCOMPARE(g_trapPort2.load(), 2162);
    }

    void outOfRangeSettingsAreReported()
    {
        AppFolder app;
        // The event log lives under log/event, so the folder is made first and the messages can be
        // read back.
        CAppPath::Instance().MakePath("log/event/");
        app.Write("config/gui.txt", "1\n0\n0\n0\n0\n0\n0\n2147483647\n127.0.0.1\n70000\n1\n127.0.0.1\n162\n");
        QVERIFY(ReadGuiSettings(app / "config/gui.txt"));
        QCOMPARE(g_ptyBurstRepeat.load(), 255);
        QCOMPARE(g_trapPort2.load(), 162);
        std::ifstream in(app / "log/event/current_event.log");
        const std::string events((std::istreambuf_iterator<char>(in)), {});
        QVERIFY2(events.find("gui.txt line 8: PTY burst repetition 2147483647 is outside 0..255; 255 is used.") !=
                     std::string::npos,
                 events.c_str());
        QVERIFY2(events.find("gui.txt line 10: trap port 70000 is outside 1..65535") != std::string::npos,
                 events.c_str());
        QVERIFY(events.find("line 13") == std::string::npos);
        // A negative burst count is raised to the lower bound, 0.
        app.Write("config/gui.txt", "1\n0\n0\n0\n0\n0\n0\n-4\n");
        QVERIFY(ReadGuiSettings(app / "config/gui.txt"));
        QCOMPARE(g_ptyBurstRepeat.load(), 0);
    }

    // A trap target the resolver would read as another host is not used;
    // names, whole addresses and an empty line are taken as they stand.
    void partialTrapTargetIsNotUsed()
    {
        AppFolder app;
        CAppPath::Instance().MakePath("log/event/");
        app.Write("config/gui.txt", "1\n0\n0\n0\n0\n0\n0\n0\n10.0.0\n162\n1\nnms.example\n162\n");
        QVERIFY(ReadGuiSettings(app / "config/gui.txt"));
        QCOMPARE(g_trapHost1.Get(), std::string());
        QCOMPARE(g_trapHost2.Get(), std::string("nms.example"));
        std::ifstream in(app / "log/event/current_event.log");
        const std::string events((std::istreambuf_iterator<char>(in)), {});
        QVERIFY2(events.find("SETTINGS\tgui.txt line 9: trap target '10.0.0' is neither a whole address nor a host "
                             "name; no trap is sent to that manager.") != std::string::npos,
                 events.c_str());
        QVERIFY(events.find("line 12") == std::string::npos);
        app.Write("config/gui.txt", "1\n0\n0\n0\n0\n0\n0\n0\n10.0.0.9\n162\n1\n\n162\n");
        QVERIFY(ReadGuiSettings(app / "config/gui.txt"));
        QCOMPARE(g_trapHost1.Get(), std::string("10.0.0.9"));
        QCOMPARE(g_trapHost2.Get(), std::string());
    }

    void liConfigRowsAndDefaults()
    {
        AppFolder app;
        // Rows 1..5 (PSN, regional hex, national hex), then lines 16 and 17 only.
        app.Write("config/li.cfg", Lines({"10", "a1", "b1", "20", "zz", "", "30", " 3F", "4", "40", "0", "0",
                                          "50", "ff", "1", "7", "2"}));
        QVERIFY(ReadLiConfig(app / "config/li.cfg"));
        QCOMPARE(g_liPsn[0].load(), 10);
        QCOMPARE(g_liRegional[0].load(), 0xa1);
        QCOMPARE(g_liNational[0].load(), 0xb1);
        QCOMPARE(g_liRegional[1].load(), -1); // no hex digit
        QCOMPARE(g_liNational[1].load(), -1); // empty line
        QCOMPARE(g_liRegional[2].load(), 0x3f);
        QCOMPARE(g_liPsn[4].load(), 50);
        QCOMPARE(g_dsRegional.load(), 7);
        QCOMPARE(g_dsNational.load(), 2);
        QCOMPARE(g_dsSwitchGroups.Get(), std::string("PSN_10;PSN_30;PSN_40;PSN_50"));
        for (int i = 0; i < kLiRows; ++i)
            QCOMPARE(g_nationalPi[i].load(), 0x6302);

        app.Write("config/li.cfg", Lines({"1", "1", "1", "2", "2", "2", "3", "3", "3", "4", "4", "4", "5", "5", "5",
                                          "6", "1", "A;B", "6301", "6302", "6303", "6304", "D3C1"}));
        QVERIFY(ReadLiConfig(app / "config/li.cfg"));
        QCOMPARE(g_dsSwitchGroups.Get(), std::string("A;B"));
        QCOMPARE(g_nationalPi[4].load(), 0xd3c1);
    }

    void iniValues()
    {
        AppFolder app;
        g_logEventPty = 0;
        // Even with no file, the read sets g_logEventPty to its default of 1 over the 0 set just
        // before.
        QCOMPARE(ReadIniSettings(app / "config/ZELK_IP.ini").rdsNamespace, std::string());
        QCOMPARE(g_logEventPty.load(), 1); // missing file: the default "1"
        // The quotes and the spaces around '=' are stripped, keys are read from both sections, and
        // a key the file lacks, objectTypeElement, comes back empty.
        app.Write("config/ZELK_IP.ini", "[xml output]\nm_rdsNamespace = \"urn:rds\"\nschemaLocation=s.xsd\n"
                                        "[Protocol]\nDummyFrame=3\nLogEventPTY=0\n");
        XmlOutputSettings xml = ReadIniSettings(app / "config/ZELK_IP.ini");
        QCOMPARE(xml.rdsNamespace, std::string("urn:rds"));
        QCOMPARE(xml.schemaLocation, std::string("s.xsd"));
        QCOMPARE(xml.objectTypeElement, std::string());
        // The copy the output workers read.
        QCOMPARE(g_xmlOutput.Get().rdsNamespace, std::string("urn:rds"));
        QCOMPARE(g_dummyFrame.load(), 3);
        QCOMPARE(g_logEventPty.load(), 0);
    }

    void stemsInNameOrder()
    {
        AppFolder app;
        // Only names ending in lower-case .txt are listed, and one suffix is cut: a.txt.txt gives
        // a.txt. c.TXT, the .bak file, the bare .txt with its empty stem and the directory are all
        // left out. The result is sorted by name.
        app.Write("config/in/b.txt", "x");
        app.Write("config/in/a.txt.txt", "x");
        app.Write("config/in/c.TXT", "x");
        app.Write("config/in/notes.txt.bak", "x");
        app.Write("config/in/.txt", "x");
        std::filesystem::create_directories(app.path() / "config/in/dir.txt");
        // A file that cannot be read still has its name.
        std::filesystem::create_symlink(app.path() / "nowhere", app.path() / "config/in/dangling.txt");
        const std::vector<std::string> expected{"a.txt", "b", "dangling"};
        QCOMPARE(ListConfigStems(app / "config/in"), expected);
        // A folder that does not exist gives an empty list.
        QVERIFY(ListConfigStems(app / "config/none").empty());
    }

    void loaderOrderLeavesNoGap()
    {
        AppFolder app;
        app.Write("config/out/1.txt", "disabled");
        app.Write("config/out/2.txt", "bad");
        app.Write("config/out/3.txt", "enabled");
        app.Write("config/in/x.txt", "enabled");
        std::filesystem::create_symlink(app.path() / "nowhere", app.path() / "config/in/y.txt");
        FakeFactory factory;
        RecordingSink sink;
        LoadConfiguration(factory, sink);
        // Outputs are created in name order, then inputs. The last number of each output call goes
        // 0, 1, 1. File 2, whose content is "bad", gets no row, and file 3 takes the number it
        // would have had, so the rows leave no gap. The unreadable y still gets a row, and "ports"
        // comes once, after every input.
        const std::vector<std::string> calls{"start", "out:1:0", "out:2:1", "out:3:1", "in:x:0", "in:y:1"};
        QCOMPARE(factory.calls, calls);
        const std::vector<std::string> events{"row-out:1", "row-out:3", "row-in:x", "row-in:y", "ports"};
        QCOMPARE(sink.events, events);
        QCOMPARE(factory.inputs[1]->stem, std::string("y"));
    }

    void filesPastTheTablesAreReported()
    {
        AppFolder app;
        CAppPath::Instance().MakePath("log/event/");
        char name[32];
        // Names count from 000, so the first file left out carries the table size as its number.
        // o360 and o361 are the two outputs past 360, and i255 is the one input past 255.
        for (int i = 0; i < kMaxOutputs + 2; ++i) {
            std::snprintf(name, sizeof name, "config/out/o%03d.txt", i);
            app.Write(name, "disabled");
        }
        for (int i = 0; i < kMaxInputs + 1; ++i) {
            std::snprintf(name, sizeof name, "config/in/i%03d.txt", i);
            app.Write(name, "disabled");
        }
        FakeFactory factory;
        RecordingSink sink;
        LoadConfiguration(factory, sink);
        QCOMPARE(factory.outputs.size(), std::size_t(kMaxOutputs));
        QCOMPARE(factory.inputs.size(), std::size_t(kMaxInputs));
        std::ifstream in(app / "log/event/current_event.log");
        const std::string events((std::istreambuf_iterator<char>(in)), {});
        QVERIFY2(events.find("2 file(s) in config/out past the 360 the server holds are not loaded, from "
                             "'o360.txt' on.") != std::string::npos,
                 events.c_str());
        QVERIFY2(events.find("1 file(s) in config/in past the 255 the server holds are not loaded, from "
                             "'i255.txt' on.") != std::string::npos,
                 events.c_str());
    }

    void emptyFoldersStillStart()
    {
        AppFolder app;
        FakeFactory factory;
        RecordingSink sink;
        LoadConfiguration(factory, sink);
        // With both folders empty, the factory is still started and the sink still told the inputs
        // are loaded. No layout is applied, since there is no list_cfg.txt.
        QCOMPARE(factory.calls, std::vector<std::string>{"start"});
        QCOMPARE(sink.events, std::vector<std::string>{"ports"});
    }

    void layoutRoundTrip()
    {
        AppFolder app;
        WindowPlacement p;
        p.showCmd = 3;
        p.top = 20;
        p.left = 30;
        p.bottom = 520;
        p.right = 830;
        // The column lists are written as order and width pairs: 10 lines for the five input
        // columns and 16 for the eight output columns. The window placement takes the remaining 10
        // of the 36.
        QVERIFY(WriteListLayout(CAppPath::Instance().MakePath("config/list_cfg.txt"), {4, 3, 2, 1, 0}, {10, 11, 12, 13, 14},
                                {0, 1, 2, 3, 4, 5, 7, 6}, {20, 21, 22, 23, 24, 25, 26, 27}, p));
        std::string text = app.Read("config/list_cfg.txt");
        QCOMPARE(std::count(text.begin(), text.end(), '\n'), 36L);
        std::optional<ListLayout> l = ReadListLayout(app / "config/list_cfg.txt");
        QVERIFY(l.has_value());
        QCOMPARE(*l->inputOrder, (std::vector<int>{4, 3, 2, 1, 0}));
        QCOMPARE(l->inputWidths, (std::vector<int>{10, 11, 12, 13, 14}));
        QCOMPARE(*l->outputOrder, (std::vector<int>{0, 1, 2, 3, 4, 5, 7, 6}));
        QCOMPARE(l->outputWidths.back(), 27);
        QVERIFY(l->placement.has_value());
        QCOMPARE(l->placement->showCmd, 3u);
        QCOMPARE(l->placement->top, 20);
        QCOMPARE(l->placement->left, 30);
        QCOMPARE(l->placement->bottom, 520);
        QCOMPARE(l->placement->right, 830);
    }

    void layoutCutShort()
    {
        AppFolder app;
        // Input pairs complete, output list cut after three widths.
        app.Write("config/list_cfg.txt", Lines({"1", "50", "0", "51", "2", "52", "3", "53", "4", "54", "0", "60",
                                                "1", "61", "2", "62", "3"}));
        std::optional<ListLayout> l = ReadListLayout(app / "config/list_cfg.txt");
        QVERIFY(l.has_value());
        QVERIFY(l->inputOrder.has_value());
        QCOMPARE(l->outputWidths, (std::vector<int>{60, 61, 62}));
        QVERIFY(!l->outputOrder.has_value());
        QVERIFY(!l->placement.has_value());
        QVERIFY(!ReadListLayout(app / "config/missing.txt").has_value());
    }

    // What a rewrite would lose: bytes that are not text, lines beyond the
    // record's, and in a file of numbers a line that is none.
    void fileFaults()
    {
        // ConfigFileFault returns an empty string when a file can be rewritten with nothing lost,
        // and otherwise the fault it finds.
        AppFolder app;
        using namespace std::string_literals;
        struct Case {
            const char* legend;
            std::string content;
            int maxLines;
            bool numbersOnly;
            std::string fault;
        } cases[] = {
            {"three lines", "a\nb\nc\n", 3, false, ""},
            {"CRLF, no last line end, tab", "a\r\n\tb\r\nc", 3, false, ""},
            {"trailing empty lines", "a\nb\nc\n\n \r\n", 3, false, ""},
            {"Latin-1 label", "Stra\xDF" "e\n", 3, false, ""},
            {"a fourth line", "a\nb\nc\nd\n", 3, false, "more than 3 lines"},
            {"NUL", "UECP\n\0\x01\n"s, 35, false, "byte 0x00 at offset 5 is not text"},
            {"escape", "ab\x1b[0m\n", 35, false, "byte 0x1B at offset 2 is not text"},
            {"any length", std::string(100, '\n') + "x\n", 0, false, ""},
            {"numbers", "12\n-3\n +4 \r\n0\n", 36, true, ""},
            {"a word", "12\nab\n", 36, true, "line 2 is not a number"},
            {"a gap", "12\n\n5\n", 36, true, "line 2 is not a number"},
            {"two numbers", "1 2\n", 36, true, "line 1 is not a number"},
            {"a lone sign", "-\n", 36, true, "line 1 is not a number"},
            // A Windows editor's byte-order mark is no text of the first line.
            {"byte-order mark", "\xEF\xBB\xBF" "12\n5\n", 36, true, ""},
            {"after a mark", "\xEF\xBB\xBF" "a\x01\n", 3, false, "byte 0x01 at offset 4 is not text"},
            {"a mark inside", "12\n\xEF\xBB\xBF" "5\n", 36, true, "line 2 is not a number"},
        };
        // Offsets count from the file's first byte. The NUL after "UECP\n" is at 5, and the 0x01
        // after a three-byte mark and "a" is at 4. Blank or space-only lines past the limit are
        // not counted, and a limit of 0 sets none. In a numbers-only file, a sign and the spaces
        // around a number pass, but an empty line, two numbers or a lone sign do not.
        for (const Case& c : cases) {
            app.Write("f.txt", c.content);
            QCOMPARE(ConfigFileFault(app / "f.txt", c.maxLines, c.numbersOnly), c.fault);
        }
        // A file that does not exist has no fault.
        QCOMPARE(ConfigFileFault(app / "missing.txt", 3), std::string());
    }

    // The original is kept once per content, never over an earlier copy of
    // something else, and the event log says where.
    void originalKeptBeside()
    {
        AppFolder app;
        std::filesystem::create_directories(app.path() / "log/event");
        const std::string path = app / "config/in/x.txt";
        // The length is given because the bytes hold NULs, where the pointer-only string
        // constructor would stop.
        const std::string garbage("\x7F" "ELF\0\0\x02", 7);
        app.Write("config/in/x.txt", garbage);
        QCOMPARE(KeepOriginal(path, "why"), path + ".bad");
        QCOMPARE(app.Read("config/in/x.txt.bad"), garbage);
        // Loaded again, unchanged: the same copy.
        QCOMPARE(KeepOriginal(path, "why"), path + ".bad");
        app.Write("config/in/x.txt", "other\x01");
        // Different content never overwrites .bad; the next name, .bad.1, takes it.
        QCOMPARE(KeepOriginal(path, "why"), path + ".bad.1");
        QCOMPARE(app.Read("config/in/x.txt.bad"), garbage);
        QCOMPARE(app.Read("config/in/x.txt.bad.1"), std::string("other\x01"));
        const std::string log = app.Read("log/event/current_event.log");
        // Three calls leave three log lines, so the repeated call logs a line as well.
        QCOMPARE(std::count(log.begin(), log.end(), '\n'), 3L);
        QVERIFY(log.find("Config file '" + path + "' cannot be read whole (why); the original is kept as '" + path +
                         ".bad.1'") != std::string::npos);
        // Not in a listing of the folder's files.
        QCOMPARE(ListConfigStems(app / "config/in"), std::vector<std::string>{"x"});
    }

    // A list layout that is not one number a line is not applied; its
    // original is kept.
    void garbageLayoutNotApplied()
    {
        AppFolder app;
        std::filesystem::create_directories(app.path() / "log/event");
        app.Write("config/list_cfg.txt", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
        FakeFactory factory;
        RecordingSink sink;
        // The layout file fails the numbers-only check on its first line. It is kept as .bad, no
        // layout event reaches the sink, and start-up still goes on to "ports".
        LoadConfiguration(factory, sink);
        QCOMPARE(sink.events, std::vector<std::string>{"ports"});
        QCOMPARE(app.Read("config/list_cfg.txt.bad"), std::string("\x89PNG\r\n\x1a\n\0\0", 10));
        QVERIFY(app.Read("log/event/current_event.log").find("config/list_cfg.txt' cannot be read whole (line 1 is not a number)") !=
                std::string::npos);
    }

    void permutationsAndClamping()
    {
        // A permutation of n columns holds each of 0..n-1 exactly once. A repeat, a value of n or
        // above, a short list or a negative value all fail.
        QVERIFY(IsColumnPermutation({1, 0, 2}, 3));
        QVERIFY(!IsColumnPermutation({1, 1, 2}, 3));
        QVERIFY(!IsColumnPermutation({0, 1, 3}, 3));
        QVERIFY(!IsColumnPermutation({0, 1}, 3));
        QVERIFY(!IsColumnPermutation({-1, 0, 1}, 3));
        const Rect screen{0, 0, 1024, 768};
        struct Case {
            Rect wanted, expected;
        } cases[] = {
            {{100, 100, 500, 400}, {100, 100, 500, 400}},   // inside: kept
            {{5000, 4000, 5400, 4300}, {624, 468, 1024, 768}}, // off-screen: moved in
            {{-300, -50, 100, 250}, {0, 0, 400, 300}},      // partly off: moved in
            {{100, 100, 100, 100}, {100, 100, 900, 700}},   // zero size: default size
            {{0, 0, 3000, 2000}, {0, 0, 1024, 768}},        // larger than the screen
        };
        for (const Case& c : cases) {
            // An off-screen window keeps its size and is moved until its far edges meet the
            // screen's: 1024-400 gives 624 and 768-300 gives 468. A zero-size window takes the 800
            // by 600 default from its corner, ending at 900 and 700. One larger than the screen is
            // cut to it.
            const Rect r = ClampToScreen(c.wanted, screen, 800, 600);
            QCOMPARE(r.left, c.expected.left);
            QCOMPARE(r.top, c.expected.top);
            QCOMPARE(r.right, c.expected.right);
            QCOMPARE(r.bottom, c.expected.bottom);
        }
    }
};

QTEST_GUILESS_MAIN(LoaderTest)
#include "test_ui_loader.moc"
