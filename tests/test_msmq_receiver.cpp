// The queue receiver and the XML input's arrival path: the body rules, every
// waiting message drained and deleted only after it was handled, files that
// cannot be read or handled set aside with one line, and XML message
// documents sent into the spool reaching simulated encoders by UECP
// address, site and encoder, address 0 and group.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/input.h"
#include "engine/output.h"
#include "engine/util/app_path.h"
#include "feeds/msmq_receiver.h"
#include "feeds/msmq_sender.h"
#include "feeds/uecp2xml.h"
#include "feeds/xml_folder_input.h"
#include "platform/message_queue.h"
#include "tests/support/encoder_outputs.h"
#include "tests/support/file_text.h"
#include "tests/support/input_states.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tools/peer/wire.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kQueue = "xml-in";

std::string ReadAll(const fs::path& path) { return FileText(path.string()); }

// The occurrence count is narrowed to int so it compares directly with the int literals in
// EXPECT_EQ.
int CountOf(const std::string& text, const std::string& what) { return static_cast<int>(Occurrences(text, what)); }

using Counters = InputCounters;

// A text body always reaches the callback with FF FE in front: the mark is kept when present and
// added when absent, so an empty text body becomes just those two bytes. Byte and 16-bit array
// bodies pass unchanged, and any other type (0x11 here) makes CallbackBody return false with out
// left empty.
TEST(QueueBody, WhatTheCallbackGets)
{
    const struct {
        const char* name;
        int type;
        Bytes body;
        bool called;
        Bytes expected;
    } cases[] = {
        {"text with its mark", platform::kMqBodyText, {0xFF, 0xFE, 'a', 0, 'b', 0}, true, {0xFF, 0xFE, 'a', 0, 'b', 0}},
        {"text without mark", platform::kMqBodyText, {'a', 0, 'b', 0}, true, {0xFF, 0xFE, 'a', 0, 'b', 0}},
        {"empty text", platform::kMqBodyText, {}, true, {0xFF, 0xFE}},
        {"bytes", platform::kMqBodyBytes, Bytes(100, 7), true, Bytes(100, 7)},
        {"16-bit array", CMSMQReceiver::kBodyShorts, Bytes(100, 9), true, Bytes(100, 9)},
        {"other type", 0x11, Bytes(4, 1), false, {}},
    };
    for (const auto& c : cases) {
        platform::MqMessage m;
        m.bodyType = c.type;
        m.body = c.body;
        Bytes out;
        EXPECT_EQ(CMSMQReceiver::CallbackBody(m, out), c.called) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

// Files in the queue folder are counted by name prefix: "m" for waiting messages, ".c-" for
// claimed ones and ".bad-" for those set aside.
class QueueTest : public ::testing::Test {
public:
    // Messages still waiting or claimed, and those set aside.
    int Waiting() const { return FilesWith("m"); }
    int Claimed() const { return FilesWith(".c-"); }
    int Aside() const { return FilesWith(".bad-"); }

protected:
    // The queue folder must exist before any queue is opened, because a missing folder fails with
    // kMqQueueNotFound.
    void SetUp() override { fs::create_directories(Folder()); }
    fs::path Folder() const { return app.path() / "mq" / kHost / "private$" / kQueue; }
    std::string FormatName() const { return std::string("DIRECT=TCP:") + kHost + "\\PRIVATE$\\" + kQueue; }

    // Writes one message straight through platform::MqQueue rather than CMSMQSender, so a test can
    // choose any body type (even an unsupported one like 0x11) and raw bytes with no UTF-16 mark.
    // An ASSERT here returns from this helper only, not from the calling test.
    void SendRaw(int type, const Bytes& body, const std::string& label)
    {
        platform::MqQueueInfo info;
        info.SetBaseFolder(app.path().string() + "/");
        info.SetFormatName(FormatName());
        platform::MqQueue queue;
        int code = 0;
        ASSERT_TRUE(info.Open(platform::kMqSendAccess, queue, code)) << platform::MqErrorName(code);
        platform::MqMessage m;
        m.bodyType = type;
        m.body = body;
        m.label = label;
        ASSERT_TRUE(queue.Send(m, false, code)) << platform::MqErrorName(code);
    }
    // rfind(prefix, 0) == 0 is a starts-with test on top-level entries only. Because ".c-" and
    // ".bad-" begin with a dot, claimed and set-aside files are never counted as waiting "m"
    // files.
    int FilesWith(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& e : fs::directory_iterator(Folder()))
            n += e.path().filename().string().rfind(prefix, 0) == 0;
        return n;
    }

    AppFolder app;
};

// The receiver thread (callback and error sink) and the test thread both touch this, so every
// access holds mutex. claimedDuringCall stays -1 until the first callback records how many claimed
// files exist at that moment.
struct Collected {
    std::mutex mutex;
    std::vector<std::string> labels;
    std::vector<Bytes> bodies;
    std::vector<std::string> errors;
    int claimedDuringCall = -1;
    std::size_t Count()
    {
        std::lock_guard lock(mutex);
        return labels.size();
    }
};

TEST_F(QueueTest, EveryWaitingMessageIsHandledThenDeleted)
{
    Collected got;
    for (int i = 0; i < 3; ++i)
        SendRaw(platform::kMqBodyBytes, Bytes{static_cast<uint8_t>(i)}, "early" + std::to_string(i));
    CMSMQReceiver receiver;
    ASSERT_TRUE(receiver.SetQueue(kHost, kQueue, 1, 0));
    receiver.SetErrorSink([&](const std::string& text) {
        std::lock_guard lock(got.mutex);
        got.errors.push_back(text);
    });
    // The callback is a captureless lambda passed as a plain function pointer with a void*
    // context, so the fixture is reached through this static pointer instead of a capture.
    static QueueTest* s_test = nullptr;
    s_test = this;
    auto callback = [](const uint8_t* data, uint32_t length, const std::string& label, void* context) {
        auto& c = *static_cast<Collected*>(context);
        std::lock_guard lock(c.mutex);
        // The message is claimed, not yet deleted, while it is handled.
        if (c.claimedDuringCall < 0)
            c.claimedDuringCall = s_test->Claimed();
        c.labels.push_back(label);
        c.bodies.emplace_back(data, data + length);
        return true;
    };
    // error starts at -1, so the later check for 0 proves Start wrote it.
    int error = -1;
    ASSERT_TRUE(receiver.Start(callback, &got, &error));
    EXPECT_EQ(error, 0);
    // The three messages were queued before Start, so this wait shows Start drains what is already
    // waiting, not only new arrivals.
    ASSERT_TRUE(WaitUntil([&] { return got.Count() == 3; }));
    // A burst: one wake-up may announce many; none is left behind.
    for (int i = 0; i < 20; ++i)
        SendRaw(platform::kMqBodyText, Bytes{'x', 0}, "late" + std::to_string(i));
    ASSERT_TRUE(WaitUntil([&] { return got.Count() == 23; })) << got.Count();
    receiver.Stop();
    {
        std::lock_guard lock(got.mutex);
        EXPECT_EQ(got.labels.front(), "early0");
        // labels[3] is "late0" because the three early messages came first. bodies[3] shows a text
        // body sent as just 'x',0 arriving with FF FE prefixed.
        EXPECT_EQ(got.labels[3], "late0");
        EXPECT_EQ(got.labels.back(), "late19");
        EXPECT_EQ(got.bodies[0], Bytes{0});
        EXPECT_EQ(got.bodies[3], (Bytes{0xFF, 0xFE, 'x', 0}));
        // A value of 1 means exactly one file was renamed to .c- while its callback ran: the
        // message is claimed during handling and deleted only afterwards.
        EXPECT_EQ(got.claimedDuringCall, 1);
        EXPECT_TRUE(got.errors.empty());
    }
    EXPECT_EQ(Waiting() + Claimed() + Aside(), 0);
    EXPECT_EQ(receiver.Handled(), 23u);

    // Stopped: one message at a time, synchronously.
    SendRaw(platform::kMqBodyText, Bytes{0xFF, 0xFE, 'y', 0}, "sync");
    Bytes data;
    std::string label;
    // With the receiver stopped, Receive takes one message synchronously. The last argument is a
    // time-out, and 0 checks once and returns false when nothing is waiting.
    ASSERT_TRUE(receiver.Receive(data, label, 5000));
    EXPECT_EQ(label, "sync");
    EXPECT_EQ(data, (Bytes{0xFF, 0xFE, 'y', 0}));
    EXPECT_FALSE(receiver.Receive(data, label, 0));
    EXPECT_EQ(Waiting() + Claimed(), 0);
}

// Three files end up set aside and one claimed file remains. Only three error lines are written:
// the unfinished claim, the unreadable file and the odd body type. The message the callback
// rejects produces no receiver line, since the callback reports it itself.
TEST_F(QueueTest, UnreadableAndRejectedMessagesAreSetAsideOnce)
{
    Collected got;
    CMSMQReceiver receiver;
    ASSERT_TRUE(receiver.SetQueue(kHost, kQueue, 1, 0));
    receiver.SetErrorSink([&](const std::string& text) {
        std::lock_guard lock(got.mutex);
        got.errors.push_back(text);
    });
    auto callback = [](const uint8_t*, uint32_t, const std::string& label, void* context) {
        auto& c = *static_cast<Collected*>(context);
        std::lock_guard lock(c.mutex);
        c.labels.push_back(label);
        return label != "reject";
    };
    // A message file that is no message, dropped in as one, and one an
    // earlier run claimed and never finished.
    std::ofstream(Folder() / "m0000000000000000-garbage.msg") << "not a message";
    std::ofstream(Folder() / ".c-m0000000000000001-left.msg") << "half done";
    SendRaw(platform::kMqBodyBytes, Bytes{1}, "reject");
    SendRaw(0x11, Bytes{1}, "odd type");
    SendRaw(platform::kMqBodyBytes, Bytes{1}, "keep");
    ASSERT_TRUE(receiver.Start(callback, &got));
    // Setting aside and calling back both happen on the receiver thread with no fixed order
    // between them, so the wait covers both conditions at once.
    ASSERT_TRUE(WaitUntil([&] { return receiver.SetAside() == 3 && got.Count() == 2; }));
    receiver.Stop();
    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.labels, (std::vector<std::string>{"reject", "keep"}));
    ASSERT_EQ(got.errors.size(), 3u); // the rejecting callback writes its own
    EXPECT_NE(got.errors[0].find("m0000000000000001-left.msg was taken but not finished"), std::string::npos)
        << got.errors[0];
    EXPECT_NE(got.errors[1].find("cannot be read was set aside as .bad-m0000000000000000-garbage.msg"),
              std::string::npos)
        << got.errors[1];
    EXPECT_NE(got.errors[2].find("(body of type 0x11)"), std::string::npos) << got.errors[2];
    EXPECT_EQ(Aside(), 3);
    EXPECT_EQ(Waiting(), 0);
    EXPECT_EQ(Claimed(), 1);
}

// A FIFO named like a message (oldest of all) would hold a reader that
// opened it: it is passed over with one line, and the messages behind it
// are read, then and later.
TEST_F(QueueTest, FifoNamedLikeAMessageIsPassedOverWithOneLine)
{
    // The all-zero number makes the FIFO sort before every real message, so the receiver meets it
    // first. Opened for reading without a writer, it would block that reader.
    const fs::path fifo = Folder() / "m0000000000000000-fifo.msg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    SendRaw(platform::kMqBodyBytes, Bytes{1}, "first");
    Collected got;
    CMSMQReceiver receiver;
    ASSERT_TRUE(receiver.SetQueue(kHost, kQueue, 1, 0));
    receiver.SetErrorSink([&](const std::string& text) {
        std::lock_guard lock(got.mutex);
        got.errors.push_back(text);
    });
    auto callback = [](const uint8_t*, uint32_t, const std::string& label, void* context) {
        auto& c = *static_cast<Collected*>(context);
        std::lock_guard lock(c.mutex);
        c.labels.push_back(label);
        return true;
    };
    ASSERT_TRUE(receiver.Start(callback, &got));
    ASSERT_TRUE(WaitUntil([&] { return got.Count() == 1; }));
    SendRaw(platform::kMqBodyBytes, Bytes{2}, "second");
    ASSERT_TRUE(WaitUntil([&] { return got.Count() == 2; }));
    receiver.Stop();
    {
        std::lock_guard lock(got.mutex);
        EXPECT_EQ(got.labels, (std::vector<std::string>{"first", "second"}));
        // There is exactly one line even though the FIFO stays in place through later scans; it is
        // named only once while it remains.
        ASSERT_EQ(got.errors.size(), 1u);
        EXPECT_NE(got.errors[0].find("m0000000000000000-fifo.msg is no regular file and is passed over"),
                  std::string::npos)
            << got.errors[0];
    }
    // The FIFO is neither removed nor renamed aside; it is only passed over.
    EXPECT_TRUE(fs::is_fifo(fifo));

    // Stopped, a synchronous receive passes it over too.
    SendRaw(platform::kMqBodyBytes, Bytes{3}, "sync");
    Bytes data;
    std::string label;
    // Receiving "sync" with a zero time-out shows the synchronous path skips the FIFO without
    // blocking on it.
    ASSERT_TRUE(receiver.Receive(data, label, 0));
    EXPECT_EQ(label, "sync");
}

// A bad host already fails in SetQueue with kMqBadFormatName, and Start then fails too. A
// well-formed name whose folder is missing passes SetQueue but fails at Start with
// kMqQueueNotFound. The null callbacks are never called, since Start fails first.
TEST_F(QueueTest, StartFailsWithoutTheQueue)
{
    CMSMQReceiver receiver;
    int error = 0;
    EXPECT_FALSE(receiver.SetQueue("..", kQueue, 1, 0, &error));
    EXPECT_EQ(error, platform::kMqBadFormatName);
    EXPECT_FALSE(receiver.Start(nullptr, nullptr, &error));
    ASSERT_TRUE(receiver.SetQueue(kHost, "missing", 1, 0));
    EXPECT_FALSE(receiver.Start(nullptr, nullptr, &error));
    EXPECT_EQ(error, platform::kMqQueueNotFound);
    EXPECT_FALSE(receiver.IsStarted());
}

// ---- the XML input's arrival path against simulated encoders ----

class XmlQueueInput : public QueueTest, protected EncoderOutputs {
protected:
    // log/input/ must exist because Errors() iterates it, and std::filesystem::directory_iterator
    // throws on a missing folder.
    void SetUp() override
    {
        QueueTest::SetUp();
        CAppPath::Instance().MakePath("log/input/");
    }
    // part is destroyed before the outputs are stopped, so the input goes away before the encoders
    // it sends to.
    void TearDown() override
    {
        part.reset();
        StopOutputs();
    }

    struct OutputSpec {
        int address;
        std::string groups;
    };
    // Each spec becomes one enabled output. Its position in specs is the encoder index used by
    // Received(e) and WaitForCount.
    void StartOutputs(const std::vector<OutputSpec>& specs)
    {
        StartEncoderOutputs(specs.size(), [&](std::size_t i, COutputConfig& cfg) {
            cfg.address = specs[i].address;
            cfg.groups = specs[i].groups;
            cfg.enabled = true;
        });
    }

    void StartInput()
    {
        std::string text = std::string("XML q\n\nXML over MMQ\n0\n") + kQueue + "\n1\n" + kHost + "\n";
        for (int line = 8; line <= 35; ++line)
            text += line == 15 ? "1\n" : line == 10 ? "1\n" : "0\n";
        app.Write("config/in/q.txt", text);
        ASSERT_EQ(input.Load("q"), 0);
        input.SetIndex(0);
        // The input is registered at index 0 in g_inputs, matching the SetIndex(0) calls on both
        // the input and the folder input.
        g_inputs[0] = &input;
        part = std::make_unique<CXmlFolderInput>(input);
        part->SetIndex(0);
        part->Init(kHost, kQueue, false);
        int error = -1;
        // The static OnMSMQMessage gets part.get() as its context, the same
        // function-pointer-plus-context shape the tests above use.
        ASSERT_TRUE(part->Receiver().Start(&CXmlFolderInput::OnMSMQMessage, part.get(), &error))
            << platform::MqErrorName(error);
    }

    // One document sent as the outputs send their notifications.
    void Send(const std::function<void(CUECP2XML&)>& fill)
    {
        // Builds one CUECP2XML document, renders it as UTF-16 and sends it through CMSMQSender. A
        // null status pointer is passed, so only the error code is checked.
        CUECP2XML doc;
        fill(doc);
        std::u16string body;
        ASSERT_TRUE(doc.DocumentUtf16(body));
        CMSMQSender sender;
        ASSERT_TRUE(sender.SetQueue(kHost, kQueue, 1, 0));
        int32_t error = 0;
        ASSERT_TRUE(sender.Send(body.c_str(), "ZELK Test Data", nullptr, &error)) << error;
    }

    // Each UECP record encoder e received is parsed, checked to have parsed Ok, and returned as
    // the hex of its message bytes, so sequences compare as strings.
    std::vector<std::string> Received(int e) const
    {
        std::vector<std::string> out;
        for (const peer::Record& r : encoders->Records("uecp", e)) {
            const peer::UecpFrame f = peer::ParseUecp(r.bytes);
            EXPECT_EQ(f.verdict, peer::Verdict::Ok);
            out.push_back(peer::ToHex(f.message));
        }
        return out;
    }

    // Every file under log/input is concatenated, so the counts cover all log files whatever their
    // names.
    std::string Errors() const
    {
        std::string all;
        for (const auto& e : fs::directory_iterator(app.path() / "log/input"))
            all += ReadAll(e.path());
        return all;
    }
    Counters CountersOf() { return ::CountersOf(input); }

    CInput input;
    std::unique_ptr<CXmlFolderInput> part;
};

// Gives the hex of the PTY command bytes for a value; for example, Pty(3) is the hex of 07 00 00
// 03.
std::string Pty(int pty) { return peer::ToHex(Bytes{0x07, 0x00, 0x00, static_cast<uint8_t>(pty)}); }

// Encoder 0 (0x40, group A) gets PTY 2 (site 1), 3 (address 0), then 6 and TA (group A). Encoder 1
// (0x41) gets 1, 2, 3, 6 and TA. Encoder 2 (0x81, site 2 encoder 1, group G1) gets 3, 4 and 5.
TEST_F(XmlQueueInput, DocumentsReachTheEncodersTheirAddressesName)
{
    // Site 1 encoder 0, site 1 encoder 1, site 2 encoder 1 in group G1.
    StartOutputs({{0x40, "A"}, {0x41, ""}, {0x81, "B;G1"}});
    StartInput();
    Send([](CUECP2XML& d) { d.AddUECPAddress(0x41); d.AddPTY(1, 0, 0); });
    Send([](CUECP2XML& d) { d.AddUECPAddress(0x40); d.AddPTY(2, 0, 0); });   // site 1, any encoder
    Send([](CUECP2XML& d) { d.AddUECPAddress(0x0000); d.AddPTY(3, 0, 0); }); // every output
    Send([](CUECP2XML& d) { d.AddSiteEncoderAddress(2, 1); d.AddPTY(4, 0, 0); });
    Send([](CUECP2XML& d) { d.AddGroupAddress("G1"); d.AddPTY(5, 0, 0); });
    // Two addresses, two commands: each command to each.
    Send([](CUECP2XML& d) {
        d.AddUECPAddress(0x41);
        d.AddGroupAddress("A");
        d.AddPTY(6, 0, 0);
        d.AddTATP(1, 1, 0, 0);
    });
    const std::string ta = peer::ToHex(Bytes{0x03, 0x00, 0x00, 0x03});
    ASSERT_TRUE(encoders->WaitForCount("uecp", 4, 0));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 5, 1));
    ASSERT_TRUE(encoders->WaitForCount("uecp", 3, 2));
    EXPECT_EQ(Received(0), (std::vector<std::string>{Pty(2), Pty(3), Pty(6), ta}));
    EXPECT_EQ(Received(1), (std::vector<std::string>{Pty(1), Pty(2), Pty(3), Pty(6), ta}));
    EXPECT_EQ(Received(2), (std::vector<std::string>{Pty(3), Pty(4), Pty(5)}));
    ASSERT_TRUE(WaitUntil([&] { return part->Receiver().Handled() == 6; }));
    // Each command counts once per output it reaches: 1 + 2 + 3 + 1 + 1 + 2×2 = 12, which equals
    // the 4 + 5 + 3 records seen above.
    EXPECT_EQ(CountersOf().in, 12);
    EXPECT_EQ(CountersOf().dropped, 0);
    EXPECT_EQ(Waiting() + Claimed() + Aside(), 0);
}

// Every one of the eight documents ends as dropped with one error line. Nothing counts as in and
// no encoder record is sent. The log line of a refused raw document names its label.
TEST_F(XmlQueueInput, DocumentsThatGiveNothingLeaveErrorLines)
{
    StartOutputs({{0x40, ""}});
    StartInput();
    Send([](CUECP2XML& d) { d.AddPTY(1, 0, 0); });                          // no address
    Send([](CUECP2XML& d) { d.AddUECPAddress(0x40); });                     // no command
    Send([](CUECP2XML& d) { d.AddUECPAddress(0x81); d.AddPTY(2, 0, 0); }); // no such output
    Send([](CUECP2XML& d) { d.AddIPAddress("127.0.0.1"); d.AddPTY(3, 0, 0); });
    Send([](CUECP2XML& d) { d.AddGroupAddress("none"); d.AddPTY(4, 0, 0); });
    Send([](CUECP2XML& d) { d.AddSiteEncoderAddress(3, 2); d.AddPTY(5, 0, 0); });
    // Broken and cut-short documents, as bytes.
    SendRaw(platform::kMqBodyBytes, Bytes{'<', 'm', '_', 'r', 'd', 's'}, "cut");
    SendRaw(platform::kMqBodyBytes, Bytes{0xFF, 0xFE, '<', 0, '!', 0, 'D', 0}, "wide junk");
    // Handled reaches 8 even though two messages could not be parsed, because a message counts as
    // handled before its file is dealt with.
    ASSERT_TRUE(WaitUntil([&] { return part->Receiver().Handled() == 8; }));
    const std::string errors = Errors();
    EXPECT_EQ(CountOf(errors, "Address Count is '0' in XML Data"), 1) << errors;
    EXPECT_EQ(CountOf(errors, "Message Count is '0' in XML Data"), 1);
    EXPECT_EQ(CountOf(errors, "No Target with UECP-Address:0081"), 1);
    EXPECT_EQ(CountOf(errors, "No Target with IP-Address: 127.0.0.1"), 1);
    EXPECT_EQ(CountOf(errors, "No Target in Group: none"), 1);
    EXPECT_EQ(CountOf(errors, "No Target with UECP-Address: Site:003 Encoder:02"), 1);
    // Both raw byte documents, the cut one and the one that starts with a mark, are refused as not
    // well-formed.
    EXPECT_EQ(CountOf(errors, "XML Data refused (not a well-formed document"), 2) << errors;
    EXPECT_EQ(CountOf(errors, "label 'cut'"), 1);
    EXPECT_EQ(CountersOf().dropped, 8);
    EXPECT_EQ(CountersOf().in, 0);
    EXPECT_TRUE(encoders->Records("uecp", 0).empty());
    // The two that could not be read are kept; the rest is gone. A message
    // counts as handled before its file is set aside or removed.
    EXPECT_TRUE(WaitUntil([&] { return Aside() == 2 && Waiting() + Claimed() == 0; }));
    EXPECT_EQ(Aside(), 2);
    EXPECT_EQ(Waiting() + Claimed(), 0);
}

} // namespace
