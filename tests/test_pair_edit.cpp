// A main/backup pair edit through real inputs and their files: every file
// is written before any input changes; a write that fails takes the whole
// edit back on disk and in memory; a file that cannot be set back either is
// named, and what runs matches what each file holds as far as it can.
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/input.h"
#include "engine/input_helper.h"
#include "engine/pair_edit.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

// Pair lines as the failures show them: {partner, seconds, main}.
void PrintTo(const MirrorSettings& m, std::ostream* os)
{
    *os << "{\"" << m.partner << "\", " << m.switchOverSeconds << ", " << m.isMain << "}";
}

namespace {

namespace fs = std::filesystem;

// The 35 lines of a UECP TCP input with its label, port and pair lines.
std::vector<std::string> InputLines(const std::string& label, int port, const MirrorSettings& mirror)
{
    return {label,     "", "UECP", std::to_string(port), "", "0", "0.0.0.0", "0", "", "0", "49154", "49153",
            "0.0.0.0", "0", "0", "0", "", "0", "0", "1", "COM1", "9600", "0.0.0.0", "0.0.0.0", "6668", "6669",
            "0", "0", mirror.partner, std::to_string(mirror.switchOverSeconds), std::to_string(mirror.isMain),
            "0", "0", "0", "0"};
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(text.substr(from, end - from));
    return lines;
}

// What the edit did to the inputs, in order: "write b", "set b".
using Journal = std::vector<std::string>;

// A real input as the input list hands it to the edit. beforeWrite runs
// before each write (a folder going bad while the edit writes).
class InputMember : public IPairMember {
public:
    InputMember(CInput& input, Journal& journal, const std::function<void(const std::string&)>& beforeWrite)
        : m_input(input), m_journal(journal), m_beforeWrite(beforeWrite)
    {
    }
    std::string Stem() const override { return m_input.GetFileName(); }
    MirrorSettings Mirror() const override
    {
        const InputConfig& c = m_input.Config();
        return {c.partner, c.switchOverSeconds, c.isMain};
    }

private:
    SaveResult WriteMirror(const MirrorSettings& m) override
    {
        m_journal.push_back("write " + Stem());
        if (m_beforeWrite)
            m_beforeWrite(Stem());
        const bool ok = m_input.SaveMirror(m.partner, m.switchOverSeconds, m.isMain) == 0;
        const int error = errno;
        return SaveResultOf(m_input.FilePath(), ok, error);
    }
    void SetMirror(const MirrorSettings& m) override
    {
        m_journal.push_back("set " + Stem());
        m_input.SetMirror(m.partner, m.switchOverSeconds, m.isMain);
    }

    CInput& m_input;
    Journal& m_journal;
    const std::function<void(const std::string&)>& m_beforeWrite;
};

// Inputs a, b, c and d in the input table: a (main) and b a pair with 10 s,
// c (main) and d a pair with 20 s.
class PairEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Add("a", 8101, {"b", 10, 1});
        Add("b", 8102, {"a", 10, 0});
        Add("c", 8103, {"d", 20, 1});
        Add("d", 8104, {"c", 20, 0});
    }
    void TearDown() override
    {
        for (auto& slot : g_inputs)
            slot = nullptr;
    }
    void Add(const std::string& stem, int port, const MirrorSettings& mirror)
    {
        app.Write("config/in/" + stem + ".txt", FileOfLines(InputLines(stem, port, mirror)));
        auto input = std::make_unique<CInput>();
        ASSERT_EQ(input->Load(stem), 0);
        input->SetIndex(static_cast<int>(inputs.size()));
        g_inputs[inputs.size()] = input.get();
        originals[stem] = app.Read("config/in/" + stem + ".txt");
        byStem[stem] = input.get();
        inputs.push_back(std::move(input));
    }
    std::string PathOf(const std::string& stem) const { return app / ("config/in/" + stem + ".txt"); }
    // The file turns into a folder of that name: every write of it fails.
    void Break(const std::string& stem) const
    {
        fs::remove(PathOf(stem));
        fs::create_directory(PathOf(stem));
    }
    // What the dialog does before the edit: the edited input's file and
    // memory get its new lines.
    void Edited(const std::string& stem, const MirrorSettings& after)
    {
        ASSERT_EQ(byStem.at(stem)->SaveMirror(after.partner, after.switchOverSeconds, after.isMain), 0);
        byStem.at(stem)->SetMirror(after.partner, after.switchOverSeconds, after.isMain);
    }
    MirrorSettings InMemory(const std::string& stem) const
    {
        const InputConfig& c = byStem.at(stem)->Config();
        return {c.partner, c.switchOverSeconds, c.isMain};
    }
    // The pairs whose members name each other, as "ab", each with the
    // number of its active members.
    std::map<std::string, int> MutualPairs() const
    {
        std::map<std::string, int> pairs;
        for (const auto& [stem, input] : byStem) {
            const std::string& name = input->Config().partner;
            const int partner = CInputHelper::FindMutualPartner(stem, name);
            if (partner < 0 || name < stem)
                continue;
            pairs[stem + name] = (input->IsActive() != 0) + (g_inputs[partner].load()->IsActive() != 0);
        }
        return pairs;
    }

    AppFolder app;
    std::vector<std::unique_ptr<CInput>> inputs;
    std::map<std::string, CInput*> byStem;
    std::map<std::string, std::string> originals; // file text at the start
};

// Input a goes from partner b to partner c (12 s, main): b is let go, d no
// longer names c, c names a as backup. The three files are written in that
// order; the edit stands only when all are.
TEST_F(PairEditTest, EveryFileIsWrittenBeforeAnyInputChangesOrTheEditIsTakenBack)
{
    using M = MirrorSettings;
    const M before{"b", 10, 1}, after{"c", 12, 1};
    const M made[] = {{"c", 12, 1}, {"", 10, 0}, {"a", 12, 0}, {"", 20, 0}}; // a, b, c, d once made
    const M asBefore[] = {{"b", 10, 1}, {"a", 10, 0}, {"d", 20, 1}, {"c", 20, 0}};
    struct Case {
        const char* name;
        std::set<std::string> broken;  // files that are folders before the edit
        std::string breaksOnWriteOf;   // when this input's file is written...
        std::string breaks;            // ...this one's turns into a folder
        std::string failed;            // the file whose write failed ("" none)
        std::vector<std::string> written; // the files written with new lines, in order
        std::set<std::string> notSetBack;
        Journal journal;
        std::map<std::string, M> memory; // the pair lines in memory afterwards
        std::map<std::string, M> files;  // and in the files that are files
        std::map<std::string, int> pairs; // mutual pairs and their active members
    };
    const Case cases[] = {
        {"every file written: the edit is made",
         {}, "", "", "", {"b", "d", "c"}, {},
         {"write b", "write d", "write c", "set b", "set d", "set c"},
         {{"a", made[0]}, {"b", made[1]}, {"c", made[2]}, {"d", made[3]}},
         {{"a", made[0]}, {"b", made[1]}, {"c", made[2]}, {"d", made[3]}},
         {{"ac", 1}}},
        {"the second file fails: the first is set back, a undone",
         {"d"}, "", "", "d", {"b"}, {},
         {"write b", "write d", "write b", "write a", "set a"},
         {{"a", asBefore[0]}, {"b", asBefore[1]}, {"c", asBefore[2]}, {"d", asBefore[3]}},
         {{"a", asBefore[0]}, {"b", asBefore[1]}, {"c", asBefore[2]}},
         {{"ab", 1}, {"cd", 1}}},
        {"the last file fails: both written are set back, newest first",
         {"c"}, "", "", "c", {"b", "d"}, {},
         {"write b", "write d", "write c", "write d", "write b", "write a", "set a"},
         {{"a", asBefore[0]}, {"b", asBefore[1]}, {"c", asBefore[2]}, {"d", asBefore[3]}},
         {{"a", asBefore[0]}, {"b", asBefore[1]}, {"d", asBefore[3]}},
         {{"ab", 1}, {"cd", 1}}},
        {"the first file fails: nothing else is written",
         {"b"}, "", "", "b", {}, {},
         {"write b", "write a", "set a"},
         {{"a", asBefore[0]}, {"b", asBefore[1]}, {"c", asBefore[2]}, {"d", asBefore[3]}},
         {{"a", asBefore[0]}, {"c", asBefore[2]}, {"d", asBefore[3]}},
         {{"ab", 1}, {"cd", 1}}},
        // The edited input's own file cannot be set back: it keeps its new
        // lines on disk and in memory, and works alone (c names d again).
        {"the edited input's file cannot be set back",
         {"c"}, "c", "a", "c", {"b", "d"}, {"a"},
         {"write b", "write d", "write c", "write d", "write b", "write a"},
         {{"a", made[0]}, {"b", asBefore[1]}, {"c", asBefore[2]}, {"d", asBefore[3]}},
         {{"b", asBefore[1]}, {"d", asBefore[3]}},
         {{"cd", 1}}},
        // A partner's file that was written cannot be set back: it is named,
        // its input keeps its old lines, and the pair a-b stands in memory.
        {"a written file cannot be set back",
         {"c"}, "c", "b", "c", {"b", "d"}, {"b"},
         {"write b", "write d", "write c", "write d", "write b", "write a", "set a"},
         {{"a", asBefore[0]}, {"b", asBefore[1]}, {"c", asBefore[2]}, {"d", asBefore[3]}},
         {{"a", asBefore[0]}, {"d", asBefore[3]}},
         {{"ab", 1}, {"cd", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& slot : g_inputs)
            slot = nullptr;
        inputs.clear();
        byStem.clear();
        fs::remove_all(app.path() / "config/in");
        SetUp();
        Edited("a", after);
        Journal journal;
        for (const std::string& stem : c.broken)
            Break(stem);
        const std::function<void(const std::string&)> beforeWrite = [&](const std::string& stem) {
            if (stem == c.breaksOnWriteOf)
                Break(c.breaks);
        };
        std::vector<std::unique_ptr<InputMember>> members;
        std::vector<IPairMember*> list;
        for (const auto& input : inputs) {
            members.push_back(std::make_unique<InputMember>(*input, journal, beforeWrite));
            list.push_back(members.back().get());
        }
        const PairEditResult result = CPairEdit(list).Apply("a", before, after, before);

        EXPECT_TRUE(result.concerned);
        EXPECT_EQ(journal, c.journal);
        if (c.failed.empty()) {
            EXPECT_FALSE(result.failed.Failed());
        } else {
            EXPECT_EQ(result.failed.path, PathOf(c.failed));
            EXPECT_EQ(result.failed.reason, "Is a directory");
        }
        std::vector<std::string> written;
        for (const std::string& stem : c.written)
            written.push_back(PathOf(stem));
        EXPECT_EQ(result.written, written);
        std::set<std::string> notSetBack;
        std::vector<std::string> said;
        for (const SaveResult& file : result.notSetBack) {
            notSetBack.insert(fs::path(file.path).stem().string());
            said.push_back("'" + file.path + "' could not be set back either: " + file.reason +
                           "; the file keeps the new main/backup lines.");
        }
        EXPECT_EQ(notSetBack, c.notSetBack);
        EXPECT_EQ(result.NotSetBackLines(), said);
        for (const auto& [stem, want] : c.memory) {
            EXPECT_EQ(InMemory(stem), want) << stem;
        }
        for (const auto& [stem, want] : c.files) {
            // The pair lines as expected, every other line as it was.
            std::vector<std::string> lines = Lines(app.Read("config/in/" + stem + ".txt"));
            ASSERT_EQ(lines.size(), 35u) << stem;
            EXPECT_EQ((M{lines[28], std::stoi(lines[29]), std::stoi(lines[30])}), want) << stem;
            std::vector<std::string> original = Lines(originals.at(stem));
            lines.erase(lines.begin() + 28, lines.begin() + 31);
            original.erase(original.begin() + 28, original.begin() + 31);
            EXPECT_EQ(lines, original) << stem;
        }
        EXPECT_EQ(MutualPairs(), c.pairs);
        // No temporary file is left beside the inputs' files.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(app.path() / "config/in"))
            ++entries;
        EXPECT_EQ(entries, 4u);
    }
}

// An edit that changes none of the pair lines writes nothing; one whose new
// partner is not in the list changes only what is there.
TEST_F(PairEditTest, NothingToChangeWritesNothing)
{
    Journal journal;
    const std::function<void(const std::string&)> none;
    std::vector<std::unique_ptr<InputMember>> members;
    std::vector<IPairMember*> list;
    for (const auto& input : inputs) {
        members.push_back(std::make_unique<InputMember>(*input, journal, none));
        list.push_back(members.back().get());
    }
    const PairEditResult same = CPairEdit(list).Apply("a", {"b", 10, 1}, {"b", 10, 1}, {"b", 10, 1});
    EXPECT_FALSE(same.concerned);
    EXPECT_TRUE(journal.empty());

    // c leaves d for an input "x" that is not in the list: only d is let go.
    Edited("c", {"x", 20, 1});
    const PairEditResult gone = CPairEdit(list).Apply("c", {"d", 20, 1}, {"x", 20, 1}, {"d", 20, 1});
    EXPECT_TRUE(gone.concerned);
    EXPECT_FALSE(gone.failed.Failed());
    EXPECT_EQ(journal, (Journal{"write d", "set d"}));
    EXPECT_EQ(gone.written, (std::vector<std::string>{PathOf("d")}));
    EXPECT_EQ(InMemory("d"), (MirrorSettings{"", 20, 0}));
    EXPECT_EQ(Lines(app.Read("config/in/d.txt")).at(28), "");
}

} // namespace
