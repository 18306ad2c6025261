// The TA time-out of an output without a link: what arms it, what an answer
// late, missing, positive or negative does, the reset's pace and lines, a
// restart; and the one writer of the TA state file: it gathers the outputs'
// changes into few writes, says a fault of the file once and its end once,
// refuses moments out of range and drops the lines of outputs that are gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/event_log.h"
#include "engine/ta_state_file.h"
#include "engine/ta_state_keeper.h"
#include "engine/ta_watch.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace fs = std::filesystem;

namespace {

// Time-out in seconds given to FrameWritten, ResetDue and ResetSecond. A TA on written at second t
// becomes due for reset at t + 4, since 3 seconds passed is not more than the time-out.
constexpr int kTimeout = 3;

// One step of a case: what the send cycle tells the watch at second t.
enum class Do { WriteTaOn, WriteTaOff, WritePty31, WritePty5, Answer, Reset, LateAnswer };

// t is the step's second, answer is used by Answer, Reset and LateAnswer, and code is the
// encoder's refusal code carried into the error line.
struct Step {
    Do what;
    int64_t t;
    TaAnswer answer = TaAnswer::Unjudged; // Answer, Reset
    int code = 0;
};

struct Expect {
    int state;          // TA as shown
    bool armed;
    int64_t resetAt;    // ResetSecond (-1 none)
    int notifications;  // steps that told the TA targets
    int errors;         // error lines
    int pty = 0;        // PTY as shown
    int ptyNotifications = 0; // steps that told the PTY targets
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    Expect expect;
};

// Plays one step. The write steps only inform the watch and return; the others yield a TaStep
// whose notify, notifyPty and error fields are counted.
void RunStep(CTaWatch& w, const Step& s, int& notifications, int& ptyNotifications, int& errors, int& resetLines)
{
    TaStep step;
    switch (s.what) {
    case Do::WriteTaOn:
        // The third value is the flags written: 3 has bit 0 set, which the table reads through
        // Flags() & 1 as TA on, and 2 has it clear. 5 and 7 are the values BeginReset repeats in
        // "03,5,7,2".
        w.FrameWritten(5, 7, 3, kTimeout, s.t, 1000 + s.t);
        return;
    case Do::WriteTaOff:
        w.FrameWritten(5, 7, 2, kTimeout, s.t, 1000 + s.t);
        return;
    case Do::WritePty31:
        w.PtyWritten(31);
        return;
    case Do::WritePty5:
        w.PtyWritten(5);
        return;
    case Do::LateAnswer:
        step = w.LateResetAnswer(s.answer, s.code, s.t);
        break;
    case Do::Answer:
        step = w.FrameAnswered(s.answer, s.code);
        break;
    case Do::Reset: {
        // A Reset row must name a second at which the reset is due, or this step fails. BeginReset
        // then sets say when the reset line is to be written, and ResetDone judges the answer.
        ASSERT_TRUE(w.ResetDue(s.t, kTimeout)) << "at " << s.t;
        bool say = false;
        EXPECT_EQ(w.BeginReset(s.t, say), "03,5,7,2"); // TA off, TP kept
        resetLines += say ? 1 : 0;
        step = w.ResetDone(s.answer, s.code, s.t);
        break;
    }
    }
    // Counts steps, not notifications within a step; each flag adds at most one.
    notifications += step.notify ? 1 : 0;
    ptyNotifications += step.notifyPty ? 1 : 0;
    errors += step.error.empty() ? 0 : 1;
}

} // namespace

TEST(TaWatch, TableOfFramesAnswersAndResets)
{
    using A = TaAnswer;
    // Expect reads as {state, armed, resetAt, notifications, errors, pty, ptyNotifications}. For
    // example, TA on written at 100 and answered positively is on and armed, resets at 104, and
    // gives one TA notification and no errors. A repeat taken at 102 moves the reset to 106, while
    // a refused repeat leaves it at 104.
    const Case cases[] = {
        {"TA on acknowledged: on, reset after the time-out",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Positive}}, {1, true, 104, 1, 0}},
        {"TA on over a one-way link: on at once",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Unjudged}}, {1, true, 104, 1, 0}},
        {"TA on whose answer is late or none: may be on, shown and told so, the reset stays armed",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Missing}}, {1, true, 104, 1, 0}},
        {"a repeat of TA on unanswered while on: nothing new to tell",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Positive},
          {Do::WriteTaOn, 101}, {Do::Answer, 101, A::Missing}}, {1, true, 105, 1, 0}},
        {"TA on refused: not on, nothing to reset, said once",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Negative, 1},
          {Do::WriteTaOn, 101}, {Do::Answer, 101, A::Negative, 1}}, {0, false, -1, 0, 1}},
        {"TA on refused twice, then taken: the refusal said once, its end with the count",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Negative, 1}, {Do::WriteTaOn, 101},
          {Do::Answer, 101, A::Negative, 1}, {Do::WriteTaOn, 102}, {Do::Answer, 102, A::Positive}},
         {1, true, 106, 1, 2}},
        {"a repeat of TA on refused: the first one's time-out stands",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Positive},
          {Do::WriteTaOn, 102}, {Do::Answer, 102, A::Negative, 1}}, {1, true, 104, 1, 1}},
        {"a repeat of TA on taken: the time-out runs from it",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Positive},
          {Do::WriteTaOn, 102}, {Do::Answer, 102, A::Positive}}, {1, true, 106, 2, 0}},
        {"TA off taken: off, disarmed",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Positive},
          {Do::WriteTaOff, 101}, {Do::Answer, 101, A::Positive}}, {0, false, -1, 2, 0}},
        {"TA off refused: TA stays on, and its reset",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Positive},
          {Do::WriteTaOff, 101}, {Do::Answer, 101, A::Negative, 2}}, {1, true, 104, 1, 1}},
        {"TA off unanswered: the reset stays armed",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Positive},
          {Do::WriteTaOff, 101}, {Do::Answer, 101, A::Missing}}, {1, true, 104, 1, 0}},
        {"reset acknowledged: off, every target told",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Positive},
          {Do::Reset, 104, A::Positive}}, {0, false, -1, 2, 0}},
        {"reset after a late answer to TA on: off, targets told on and off",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Missing},
          {Do::Reset, 104, A::Positive}}, {0, false, -1, 2, 0}},
        {"reset whose acknowledgement comes after its wait: off, no more tries",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Positive},
          {Do::Reset, 104, A::Missing}, {Do::LateAnswer, 104, A::Positive}}, {0, false, -1, 2, 1}},
        {"reset refused after its wait: tried again calmly",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Positive},
          {Do::Reset, 104, A::Missing}, {Do::LateAnswer, 104, A::Negative, 1}},
         {1, true, 104 + CTaWatch::kRefusedRetrySeconds, 1, 1}},
        {"an acknowledgement with no reset waiting is not the reset's",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Positive},
          {Do::LateAnswer, 101, A::Positive}}, {1, true, 104, 1, 0}},
        {"after a TA/TP message written since, a late acknowledgement is not the reset's",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Positive}, {Do::Reset, 104, A::Missing},
          {Do::WriteTaOn, 104}, {Do::Answer, 104, A::Missing}, {Do::LateAnswer, 104, A::Positive}},
         {1, true, 108, 1, 1}},
        {"PTY 31 taken: alarm shown and told",
         {{Do::WritePty31, 100}, {Do::Answer, 100, A::Positive}}, {0, false, -1, 0, 0, 31, 1}},
        {"PTY 31 unanswered: may be on the air, shown and told",
         {{Do::WritePty31, 100}, {Do::Answer, 100, A::Missing}}, {0, false, -1, 0, 0, 31, 1}},
        {"PTY 31 refused: no alarm, nobody told, said once",
         {{Do::WritePty31, 100}, {Do::Answer, 100, A::Negative, 1},
          {Do::WritePty31, 101}, {Do::Answer, 101, A::Negative, 1}}, {0, false, -1, 0, 1, 0, 0}},
        {"PTY 31 refused, then taken: the refusal said once, its end with the count",
         {{Do::WritePty31, 100}, {Do::Answer, 100, A::Negative, 1}, {Do::WritePty31, 101},
          {Do::Answer, 101, A::Negative, 1}, {Do::WritePty31, 102}, {Do::Answer, 102, A::Positive}},
         {0, false, -1, 0, 2, 31, 1}},
        {"PTY 31 twice, then PTY 5: told on once and off once",
         {{Do::WritePty31, 100}, {Do::Answer, 100, A::Positive}, {Do::WritePty31, 101},
          {Do::Answer, 101, A::Positive}, {Do::WritePty5, 102}, {Do::Answer, 102, A::Unjudged}},
         {0, false, -1, 0, 0, 5, 2}},
        {"PTY 5 refused while the alarm is on: the alarm stays, said",
         {{Do::WritePty31, 100}, {Do::Answer, 100, A::Positive}, {Do::WritePty5, 101},
          {Do::Answer, 101, A::Negative, 2}}, {0, false, -1, 0, 1, 31, 1}},
        {"PTY 5 unanswered while the alarm is on: the alarm stays",
         {{Do::WritePty31, 100}, {Do::Answer, 100, A::Positive}, {Do::WritePty5, 101},
          {Do::Answer, 101, A::Missing}}, {0, false, -1, 0, 0, 31, 1}},
        {"reset unanswered: tried every second, said once",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Positive},
          {Do::Reset, 104, A::Missing}, {Do::Reset, 105, A::Missing}}, {1, true, 106, 1, 1}},
        {"reset refused: tried again calmly, said once",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Positive},
          {Do::Reset, 104, A::Negative, 1}, {Do::Reset, 114, A::Negative, 1}},
         {1, true, 114 + CTaWatch::kRefusedRetrySeconds, 1, 1}},
        {"reset refused, then taken",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Positive},
          {Do::Reset, 104, A::Negative, 1}, {Do::Reset, 114, A::Positive}}, {0, false, -1, 2, 1}},
        {"reset written on a one-way link: off",
         {{Do::WriteTaOn, 100}, {Do::Answer, 100, A::Unjudged},
          {Do::Reset, 104, A::Unjudged}}, {0, false, -1, 2, 0}},
    };
    // A fresh watch for each row, so no state passes from one row to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTaWatch w;
        int notifications = 0, ptyNotifications = 0, errors = 0, resetLines = 0;
        for (const Step& s : c.steps)
            RunStep(w, s, notifications, ptyNotifications, errors, resetLines);
        EXPECT_EQ(w.State(), c.expect.state);
        EXPECT_EQ(w.Armed(), c.expect.armed);
        EXPECT_EQ(w.ResetSecond(kTimeout), c.expect.resetAt);
        EXPECT_EQ(notifications, c.expect.notifications);
        EXPECT_EQ(errors, c.expect.errors);
        EXPECT_EQ(w.Pty(), c.expect.pty);
        EXPECT_EQ(ptyNotifications, c.expect.ptyNotifications);
        // The shown state must agree with State in every row.
        EXPECT_EQ(w.Shown().state, w.State());
        EXPECT_LE(resetLines, 1) << "\"TA active timeout. TA reset.\" once per TA";
        // An entry for the state file exists just while a reset is armed, so a restart can take
        // over only a pending reset.
        EXPECT_EQ(w.Entry("out").has_value(), c.expect.armed);
        if (!c.expect.armed) {
            EXPECT_EQ(w.Flags() & 1, w.State()); // off as a TA-off message leaves it
        }
    }
}

// A run of refusals is said by its first line and ended by a line with its
// count, for TA on, TA off and PTY alike.
TEST(TaWatch, ARunOfRefusalsIsSaidOnceAndEndedWithItsCount)
{
    // Keeps only non-empty error texts, so the list holds exactly the lines the watch asks to be
    // written.
    CTaWatch w;
    std::vector<std::string> lines;
    auto answer = [&](TaAnswer a) {
        const TaStep step = w.FrameAnswered(a, 1);
        if (!step.error.empty())
            lines.push_back(step.error);
    };
    // Three TA on refusals give one line, and the acceptance that follows ends the run with its
    // count of 3.
    for (int i = 0; i < 3; ++i) {
        w.FrameWritten(5, 7, 3, kTimeout, 100 + i, 1100 + i);
        answer(TaAnswer::Negative);
    }
    w.FrameWritten(5, 7, 3, kTimeout, 103, 1103);
    answer(TaAnswer::Positive);
    // TA off is refused at 104 and taken at 105, a run of one, so the end line says "refusal" in
    // the singular.
    w.FrameWritten(5, 7, 2, kTimeout, 104, 1104);
    answer(TaAnswer::Negative);
    w.FrameWritten(5, 7, 2, kTimeout, 105, 1105);
    answer(TaAnswer::Positive);
    // PTY refusals form their own run, with their own first line and end line.
    w.PtyWritten(31);
    answer(TaAnswer::Negative);
    w.PtyWritten(31);
    answer(TaAnswer::Positive);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "TA on refused by the encoder (code 1).",
                         "TA on accepted by the encoder again after 3 refusals.",
                         "TA off refused by the encoder (code 1): TA may still be on.",
                         "TA off accepted by the encoder again after 1 refusal.",
                         "PTY 31 refused by the encoder (code 1): no PTY alarm.",
                         "PTY accepted by the encoder again after 1 refusal.",
                     }));
}

TEST(TaWatch, NotDueBeforeTheTimeOutNorWithoutOne)
{
    CTaWatch w;
    // Written at 100 with the 3-second time-out.
    w.FrameWritten(5, 7, 3, kTimeout, 100, 1100);
    EXPECT_FALSE(w.ResetDue(103, kTimeout)); // 3 s, not more
    EXPECT_TRUE(w.ResetDue(104, kTimeout));
    EXPECT_FALSE(w.ResetDue(104, 0)); // the time-out switched off
    CTaWatch off;
    // A time-out of 0 at the write leaves the watch unarmed and with no entry to store.
    off.FrameWritten(5, 7, 3, 0, 100, 1100);
    EXPECT_FALSE(off.Armed());
    EXPECT_EQ(off.Entry("out"), std::nullopt);
}

TEST(TaWatch, RestartTakesTheStoredEntryOver)
{
    CTaWatch w;
    // The stored moment does not set the reset time: the reset is due 4 seconds after 90, the
    // second passed to Restore, which gives 94.
    w.Restore({"out", 1765713600, 5, 7, 3}, 90);
    EXPECT_EQ(w.State(), 1);
    EXPECT_EQ(w.ResetSecond(kTimeout), 94);
    EXPECT_EQ(w.Entry("out"), (TaStateEntry{"out", 1765713600, 5, 7, 3}));
    bool say = false;
    EXPECT_EQ(w.BeginReset(94, say), "03,5,7,2");
    // A restored TA still says the reset line once.
    EXPECT_TRUE(say);
    EXPECT_TRUE(w.ResetDone(TaAnswer::Positive, 0, 94).notify);
    // Once the reset is acknowledged the entry is gone.
    EXPECT_EQ(w.Entry("out"), std::nullopt);
}

// ---------------------------------------------------------------- the state file

TEST(TaStateFile, MomentsOutOfRangeAreNoEntry)
{
    std::vector<TaStateBadLine> bad;
    // Lines are tab-separated: output, moment and three numbers. -1, the largest int64 and
    // 253402300800 are refused, and 253402300799 is the largest moment taken.
    const auto read = CTaStateFile::Parse("a\t-1\t0\t0\t3\n"
                                          "b\t9223372036854775807\t0\t0\t3\n"
                                          "c\t253402300800\t0\t0\t3\n"
                                          "d\t253402300799\t0\t0\t3\n",
                                          &bad);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].output, "d");
    ASSERT_EQ(bad.size(), 3u);
    EXPECT_EQ(bad[2], (TaStateBadLine{3, "c\t253402300800\t0\t0\t3"}));
}

namespace {

class TaStateKeeperTest : public ::testing::Test {
protected:
    // The event log's folder must exist before its file can be written.
    void SetUp() override { fs::create_directories(app.path() / "log/event"); }
    std::string File() const { return app.Read("ta_state.txt"); }
    std::string Events() const { return app.Read("log/event/current_event.log"); }
    // Counts matches that may overlap, since each search resumes one byte past the last hit.
    static int Count(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    AppFolder app;
};

} // namespace

// Sixty outputs' changes at once: the file ends up with all of them, written
// by the keeper's thread, a damaged line and the line of an output that is
// gone each said once, not once per output.
TEST_F(TaStateKeeperTest, GathersTheOutputsAndSaysEachFaultOnce)
{
    app.Write("ta_state.txt", "gone_output\t1765713600\t1\t2\t3\n"
                              "out000\tnoon\t5\t7\t3\n"
                              "out001\t1765713600\t5\t7\t3\n");
    std::vector<std::string> outputs;
    for (int i = 0; i < 60; ++i)
        outputs.push_back("out0" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    CTaStateKeeper& keeper = CTaStateKeeper::Instance();
    keeper.Load(outputs);
    EXPECT_EQ(keeper.Find("out001"), (TaStateEntry{"out001", 1765713600, 5, 7, 3}));
    EXPECT_EQ(keeper.Find("gone_output"), std::nullopt);
    for (const std::string& o : outputs)
        keeper.Hand(o, TaStateEntry{o, 1765713700, 1, 2, 3});
    // Sixty entries are handed and then out001 is removed, so the file settles at 59 lines. The
    // test waits because the writes come from the keeper's thread.
    keeper.Hand("out001", std::nullopt);
    ASSERT_TRUE(WaitUntil([&] { return Count(File(), "\n") == 59; }, 10000)) << File();
    EXPECT_EQ(File().find("out001\t"), std::string::npos);
    EXPECT_EQ(File().find("gone_output"), std::string::npos);
    const std::string events = Events();
    // The unreadable line and the dropped output are each said once, although sixty changes came.
    EXPECT_EQ(Count(events, "line 2 ('out000\tnoon\t5\t7\t3') is no TA state"), 1) << events;
    EXPECT_EQ(Count(events, "output 'gone_output' (TA on since "), 1) << events;
    EXPECT_EQ(Count(events, "ta_state.txt'"), 2) << events;
    // The damaged file is kept aside under one name, and that is said once.
    EXPECT_EQ(Count(events, "the file is kept as '"), 1) << events;
}

// A damaged file (here 100,000 bad lines, which a reader walking the text
// from its start for each line took half a minute over) is read in one pass,
// kept aside whole before the rewrite that leaves its bad lines out, and
// said in one line naming the copy.
TEST_F(TaStateKeeperTest, ADamagedFileIsKeptAsideAndSaidInOneLine)
{
    std::string damaged = "out001\t1765713600\t5\t7\t3\n";
    // One good line followed by 100,000 lines of "x".
    for (int i = 0; i < 100000; ++i)
        damaged += "x\n";
    app.Write("ta_state.txt", damaged);
    CTaStateKeeper& keeper = CTaStateKeeper::Instance();
    keeper.Load({"out001"});
    EXPECT_EQ(keeper.Find("out001"), (TaStateEntry{"out001", 1765713600, 5, 7, 3}));
    // The copy holds the damaged bytes exactly, taken before the rewrite.
    EXPECT_EQ(app.Read("ta_state.txt.bad"), damaged);
    // The rewrite keeps only the good line.
    ASSERT_TRUE(WaitUntil([&] { return File() == "out001\t1765713600\t5\t7\t3\n"; }, 10000)) << File().size();
    const std::string events = Events();
    // The whole event log is one line naming the first bad line, the count of bad lines and the
    // copy's path.
    EXPECT_EQ(Count(events, "\n"), 1) << events;
    EXPECT_NE(events.find("ta_state.txt': line 2 ('x') is no TA state and is left out (100000 line(s)); the file is "
                          "kept as '" + (app.path() / "ta_state.txt.bad").string() + "'."),
              std::string::npos)
        << events;
}

// A file past the size bound is no TA state file: not read, kept aside, said.
TEST_F(TaStateKeeperTest, AFileLargerThanTheBoundIsNotReadButKeptAside)
{
    // One byte over the bound, all 0x01 bytes.
    const std::string huge(CTaStateFile::kMaxFileBytes + 1, '\x01');
    app.Write("ta_state.txt", huge);
    CTaStateKeeper& keeper = CTaStateKeeper::Instance();
    keeper.Load({"a"});
    EXPECT_EQ(keeper.Find("a"), std::nullopt);
    // Kept aside whole, though not read.
    EXPECT_EQ(app.Read("ta_state.txt.bad").size(), huge.size());
    const std::string events = Events();
    EXPECT_NE(events.find("ta_state.txt' is larger than 1048576 bytes: it is not read, its entries are not taken "
                          "over; the file is kept as '"),
              std::string::npos)
        << events;
    // At the bound the file is read (and its one bad line said).
    app.Write("ta_state.txt", std::string(CTaStateFile::kMaxFileBytes - 1, 'x') + "\n");
    // The file is exactly kMaxFileBytes long, kMaxFileBytes − 1 x's plus the newline, so it is
    // read.
    const TaStateRead read = CTaStateFile::Read((app.path() / "ta_state.txt").string());
    EXPECT_FALSE(read.tooLarge);
    ASSERT_EQ(read.badLines.size(), 1u);
    // The bad line's text is cut to kBadLineTextBytes.
    EXPECT_EQ(read.badLines[0].text.size(), CTaStateFile::kBadLineTextBytes);
}

// A bad line is named by its start, never cut inside a character; an earlier
// copy with the same bytes is taken again, one with other bytes is kept.
TEST_F(TaStateKeeperTest, ABadLineIsNamedByItsStartAndEarlierCopiesStay)
{
    std::string line = "x";
    // "x" followed by 100 two-byte ü characters makes 201 bytes.
    for (int i = 0; i < 100; ++i)
        line += "\xC3\xBC"; // ü
    app.Write("ta_state.txt", line + "\n");
    const std::string path = (app.path() / "ta_state.txt").string();
    TaStateRead read = CTaStateFile::Read(path);
    ASSERT_EQ(read.badLines.size(), 1u);
    // The text is kBadLineTextBytes − 1 bytes, one short of the bound, because cutting at the
    // bound would split a ü.
    EXPECT_EQ(read.badLines[0].text, line.substr(0, CTaStateFile::kBadLineTextBytes - 1));
    EXPECT_EQ(read.keptAs, path + ".bad");
    EXPECT_EQ(CTaStateFile::Read(path).keptAs, path + ".bad") << "the same bytes: the copy there is taken";
    app.Write("ta_state.txt", "y\n");
    // Different bytes do not overwrite .bad but go to .bad.1, and the first copy stays as it was.
    EXPECT_EQ(CTaStateFile::Read(path).keptAs, path + ".bad.1");
    EXPECT_EQ(app.Read("ta_state.txt.bad"), line + "\n");
    EXPECT_EQ(app.Read("ta_state.txt.bad.1"), "y\n");
}

// A folder where the file belongs: said once with its reason, however many
// changes come; said once more when the file can be written again.
TEST_F(TaStateKeeperTest, AFileThatCannotBeWrittenIsSaidOnceAndItsEndOnce)
{
    // A folder at the file's path makes both reading and writing fail with "Is a directory".
    fs::create_directories(app.path() / "ta_state.txt");
    CTaStateKeeper& keeper = CTaStateKeeper::Instance();
    keeper.Load({"a", "b"});
    // Ten changes in all, yet the cannot-write line must still be said only once.
    for (int i = 0; i < 5; ++i) {
        keeper.Hand("a", TaStateEntry{"a", 1765713700 + i, 1, 2, 3});
        keeper.Hand("b", TaStateEntry{"b", 1765713700 + i, 1, 2, 3});
    }
    ASSERT_TRUE(WaitUntil([&] { return Count(Events(), "CONFIG\tCannot write file: '") == 1; }, 10000)) << Events();
    EXPECT_NE(Events().find("ta_state.txt' cannot be read (Is a directory)"), std::string::npos) << Events();
    // The write failure is said with its reason and with what it means for a restart.
    EXPECT_NE(Events().find("ta_state.txt' (Is a directory). A restart would not reset a TA that is on."),
              std::string::npos)
        << Events();
    // A change handed just before the folder is removed is expected to reach the file, so the
    // keeper writes again once it can; the 15-second wait allows for that.
    keeper.Hand("a", TaStateEntry{"a", 1765713800, 1, 2, 3});
    fs::remove(app.path() / "ta_state.txt");
    ASSERT_TRUE(WaitUntil([&] { return File().find("a\t1765713800\t") != std::string::npos; }, 15000));
    // The recovery is said once, and the failure line is not repeated.
    EXPECT_TRUE(WaitUntil([&] { return Count(Events(), "is written again.") == 1; }, 5000)) << Events();
    EXPECT_EQ(Count(Events(), "CONFIG\tCannot write file: '"), 1) << Events();
}
