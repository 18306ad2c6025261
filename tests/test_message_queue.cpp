// The spool-folder message queues and the sender on top of them: format
// names, atomic arrival with the header and the body as sent, receive and
// peek with time-outs, acknowledgements, and the failures (missing queue,
// names that would leave mq/, a write that cannot complete).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "feeds/msmq_sender.h"
#include "platform/message_queue.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> Files(const fs::path& folder)
{
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

class Spool : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(app.path() / "mq/127.0.0.1/private$/TA-Notify"); }
    fs::path Queue() const { return app.path() / "mq/127.0.0.1/private$/TA-Notify"; }
    MqQueue Open(int access, const std::string& name = "DIRECT=TCP:127.0.0.1\\PRIVATE$\\TA-Notify")
    {
        MqQueueInfo info;
        info.SetBaseFolder(app.path().string() + "/");
        info.SetFormatName(name);
        MqQueue queue;
        int code = -1;
        EXPECT_TRUE(info.Open(access, queue, code)) << MqErrorName(code);
        return queue;
    }
    AppFolder app;
};

} // namespace

TEST(MessageQueueNames, FormatNamesAndFolders)
{
    std::string name;
    CMSMQSender::BuildFormatName(name, "192.0.2.5", "TA-Notify", 1);
    EXPECT_EQ(name, "DIRECT=TCP:192.0.2.5\\PRIVATE$\\TA-Notify");
    CMSMQSender::BuildFormatName(name, "192.0.2.5", "TA-Notify", 0);
    EXPECT_EQ(name, "DIRECT=TCP:192.0.2.5\\TA-Notify");

    struct Case {
        const char* formatName;
        const char* folder; // nullptr: refused
    } cases[] = {
        {"DIRECT=TCP:192.0.2.5\\PRIVATE$\\TA-Notify", "mq/192.0.2.5/private$/TA-Notify/"},
        {"direct=os:host\\private$\\q", "mq/host/private$/q/"},
        {"DIRECT=TCP:192.0.2.5\\TA-Notify", "mq/192.0.2.5/TA-Notify/"},
        {"DIRECT=TCP:..\\PRIVATE$\\q", nullptr},
        {"DIRECT=TCP:h\\PRIVATE$\\..", nullptr},
        {"DIRECT=TCP:h\\PRIVATE$\\a/b", nullptr},
        {"DIRECT=TCP:h/..\\q", nullptr},
        {"DIRECT=TCP:\\PRIVATE$\\q", nullptr},
        {"DIRECT=TCP:h\\PRIVATE$\\", nullptr},
        {"DIRECT=TCP:h\\x\\y", nullptr},
        {"DIRECT=HTTP:h\\q", nullptr},
        {"h\\q", nullptr},
    };
    for (const Case& c : cases) {
        std::string folder;
        int code = 0;
        const bool ok = MqFolderOfFormatName(c.formatName, folder, code);
        EXPECT_EQ(ok, c.folder != nullptr) << c.formatName;
        if (c.folder)
            EXPECT_EQ(folder, c.folder) << c.formatName;
        else
            EXPECT_EQ(code, kMqBadFormatName) << c.formatName;
    }
    EXPECT_FALSE(MqIsSinglePathComponent(std::string("a\0b", 3)));
}

TEST_F(Spool, MessageArrivesWholeWithItsHeaderAndBomFirstBody)
{
    MqQueue receiver = Open(kMqReceiveAccess);
    CMSMQSender sender;
    ASSERT_TRUE(sender.SetQueue("127.0.0.1", "TA-Notify", 1, 1));
    const std::u16string body = u"\xFEFF<?xml version=\"1.0\"?>\u00e9";
    int32_t status = -1, error = -1;
    // The receiver waits on the folder while the sender writes.
    MqMessage got;
    bool found = false;
    int code = -1;
    std::thread send([&] { EXPECT_TRUE(sender.Send(body.c_str(), "ZELK TA Log", &status, &error)); });
    ASSERT_TRUE(receiver.PeekCurrent(got, 10000, found, code));
    send.join();
    ASSERT_TRUE(found);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(error, 0);

    // One file, under its final name only: no temporary left.
    const auto files = Files(Queue());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string().substr(0, 1), "m");
    const std::string bytes = ReadFile(files[0]);
    const std::size_t bodyAt = bytes.find("\n\n") + 2;
    const std::string header = bytes.substr(0, bodyAt);
    EXPECT_EQ(header.rfind("ZELK-MQ 1\nid=", 0), 0u) << header;
    for (const char* line : {"\nlabel=ZELK TA Log\n", "\ntransactional=1\n", "\nack=0\n", "\nadmin=\n",
                             "\nbody-type=8\n", "\nbody-length=46\n"})
        EXPECT_NE(header.find(line), std::string::npos) << line << header;
    // The mark is the body's first character, little-endian.
    EXPECT_EQ(bytes.substr(bodyAt, 4), std::string("\xFF\xFE<\0", 4));
    EXPECT_EQ(bytes.size() - bodyAt, body.size() * 2);

    EXPECT_EQ(got.label, "ZELK TA Log");
    EXPECT_TRUE(got.transactional);
    ASSERT_EQ(got.body.size(), body.size() * 2);
    EXPECT_EQ(got.body[0], 0xFF);
    EXPECT_EQ(got.body[1], 0xFE);
    EXPECT_EQ(got.body[got.body.size() - 2], 0xE9);

    // Receiving takes it; the next receive times out as "no message".
    MqMessage taken;
    ASSERT_TRUE(receiver.Receive(taken, 0, found, code));
    EXPECT_TRUE(found);
    EXPECT_EQ(taken.id, got.id);
    EXPECT_TRUE(Files(Queue()).empty());
    ASSERT_TRUE(receiver.Receive(taken, 50, found, code));
    EXPECT_FALSE(found);
    EXPECT_EQ(code, kMqOk);
}

TEST_F(Spool, ReceiveWakesOnArrivalAndKeepsTheOrder)
{
    MqQueue receiver = Open(kMqReceiveAccess);
    MqQueue sender = Open(kMqSendAccess);
    int code = 0;
    std::thread send([&] {
        for (int i = 0; i < 3; ++i) {
            MqMessage m;
            m.label = "m" + std::to_string(i);
            EXPECT_TRUE(sender.Send(m, false, code));
        }
    });
    std::vector<std::string> labels;
    while (labels.size() < 3) {
        MqMessage m;
        bool found = false;
        int rcode = 0;
        ASSERT_TRUE(receiver.Receive(m, 10000, found, rcode));
        ASSERT_TRUE(found);
        labels.push_back(m.label);
    }
    send.join();
    EXPECT_EQ(labels, (std::vector<std::string>{"m0", "m1", "m2"}));
    // Access kinds are kept apart.
    MqMessage m;
    EXPECT_FALSE(receiver.Send(m, false, code));
    EXPECT_EQ(code, kMqAccessDenied);
    bool found = false;
    EXPECT_FALSE(sender.Receive(m, 0, found, code));
    EXPECT_EQ(code, kMqAccessDenied);
}

TEST_F(Spool, AcknowledgementsOfArrival)
{
    fs::create_directories(app.path() / "mq/127.0.0.1/private$/acks");
    CMSMQSender sender;
    ASSERT_TRUE(sender.SetQueue("127.0.0.1", "TA-Notify", 1, 0));
    ASSERT_TRUE(sender.SetAckQueue("127.0.0.1", "acks", 1, 2000));
    // An acknowledgement of another message is passed over and left in place.
    {
        MqQueue acks = Open(kMqSendAccess, "DIRECT=TCP:127.0.0.1\\PRIVATE$\\acks");
        MqMessage other;
        other.messageClass = kMqClassAckReachQueue;
        int code = 0;
        ASSERT_TRUE(acks.Send(other, false, code));
    }
    int32_t status = -1, error = -1;
    EXPECT_TRUE(sender.Send(u"\xFEFFx", "ZELK Test Data", &status, &error));
    EXPECT_EQ(status, kMqClassAckReachQueue);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(Files(app.path() / "mq/127.0.0.1/private$/acks").size(), 1u);

    // An admin queue that does not exist: no acknowledgement within the time-out.
    ASSERT_TRUE(sender.SetAckQueue("127.0.0.1", "none", 1, 100));
    EXPECT_FALSE(sender.Send(u"\xFEFFx", "ZELK Test Data", &status, &error));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(error, kMqQueueNotFound); // the admin queue could not be opened
}

// Entries named like messages that are no regular file (a FIFO without a
// writer would block its reader for good, a folder or link is no message)
// are passed over by receive and peek and named once while they stay.
TEST_F(Spool, EntriesThatAreNoRegularFileArePassedOverAndNamedOnce)
{
    ASSERT_EQ(::mkfifo((Queue() / "m0000000000000000-fifo.msg").c_str(), 0644), 0);
    fs::create_directories(Queue() / "m0000000000000001-folder.msg");
    fs::create_symlink("/dev/zero", Queue() / "m0000000000000002-link.msg");
    MqQueue receiver = Open(kMqReceiveAccess);
    MqQueue sender = Open(kMqSendAccess);
    int code = 0;
    for (const char* label : {"one", "two"}) {
        MqMessage m;
        m.label = label;
        ASSERT_TRUE(sender.Send(m, false, code));
    }
    MqMessage m;
    bool found = false;
    ASSERT_TRUE(receiver.PeekCurrent(m, 0, found, code)) << MqErrorName(code);
    ASSERT_TRUE(found);
    EXPECT_EQ(m.label, "one");
    std::vector<std::string> skipped = receiver.TakeSkipped();
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{"m0000000000000000-fifo.msg",
                                                                "m0000000000000001-folder.msg",
                                                                "m0000000000000002-link.msg"}));
    ASSERT_TRUE(receiver.Receive(m, 0, found, code)) << MqErrorName(code);
    EXPECT_EQ(m.label, "one");
    ASSERT_TRUE(receiver.Receive(m, 0, found, code)) << MqErrorName(code);
    EXPECT_EQ(m.label, "two");
    ASSERT_TRUE(receiver.Receive(m, 50, found, code));
    EXPECT_FALSE(found);
    EXPECT_TRUE(receiver.TakeSkipped().empty()); // named once
    // Gone and back: named again.
    fs::remove(Queue() / "m0000000000000001-folder.msg");
    ASSERT_TRUE(receiver.Receive(m, 0, found, code));
    fs::create_directories(Queue() / "m0000000000000001-folder.msg");
    ASSERT_TRUE(receiver.Receive(m, 0, found, code));
    EXPECT_EQ(receiver.TakeSkipped(), std::vector<std::string>{"m0000000000000001-folder.msg"});
    EXPECT_TRUE(fs::is_fifo(Queue() / "m0000000000000000-fifo.msg"));

    // The acknowledgement wait of a sender passes a FIFO over too.
    fs::create_directories(app.path() / "mq/127.0.0.1/private$/acks");
    ASSERT_EQ(::mkfifo((app.path() / "mq/127.0.0.1/private$/acks/m0000000000000000-fifo.msg").c_str(), 0644), 0);
    CMSMQSender acked;
    ASSERT_TRUE(acked.SetQueue("127.0.0.1", "TA-Notify", 1, 0));
    ASSERT_TRUE(acked.SetAckQueue("127.0.0.1", "acks", 1, 2000));
    int32_t status = -1, error = -1;
    EXPECT_TRUE(acked.Send(u"\xFEFFx", "ZELK Test Data", &status, &error));
    EXPECT_EQ(status, kMqClassAckReachQueue);
}

TEST_F(Spool, FailuresGiveFalseAndACode)
{
    CMSMQSender sender;
    int32_t status = -1, error = 0;
    // A queue folder that does not exist.
    ASSERT_TRUE(sender.SetQueue("127.0.0.1", "missing", 1, 0));
    EXPECT_FALSE(sender.Send(u"\xFEFFx", "ZELK TA Log", &status, &error));
    EXPECT_EQ(error, kMqQueueNotFound);
    EXPECT_EQ(status, 0);

    // Names that would leave mq/ are refused before anything is written.
    for (const char* host : {"..", "a/b", "", "h\\PRIVATE$"}) {
        int code = 0;
        EXPECT_FALSE(sender.SetQueue(host, "q", 1, 0, &code)) << host;
        EXPECT_EQ(code, kMqBadFormatName);
        error = 0;
        EXPECT_FALSE(sender.Send(u"\xFEFFx", "ZELK TA Log", &status, &error));
        EXPECT_EQ(error, kMqBadFormatName);
    }
    int code = 0;
    EXPECT_FALSE(sender.SetQueue("127.0.0.1", "../../../etc", 1, 0, &code));
    EXPECT_EQ(code, kMqBadFormatName);
    EXPECT_FALSE(sender.SetQueue("127.0.0.1", std::string("q\0x", 3), 1, 0, &code));

    // Nothing but the prepared queue folder under the application folder.
    std::size_t entries = 0;
    for (auto it = fs::recursive_directory_iterator(app.path()); it != fs::recursive_directory_iterator(); ++it)
        ++entries;
    EXPECT_EQ(entries, 4u); // mq, 127.0.0.1, private$, TA-Notify
}

TEST_F(Spool, AWriteThatCannotCompleteLeavesNoFile)
{
    // A file-size limit below the message plays a full disk: the write fails.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CMSMQSender sender;
    ASSERT_TRUE(sender.SetQueue("127.0.0.1", "TA-Notify", 1, 0));
    int32_t status = -1, error = 0;
    const bool sent = sender.Send(u"\xFEFF<a long enough body/>", "ZELK TA Log", &status, &error);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(sent);
    EXPECT_EQ(error, kMqWriteFailed);
    EXPECT_TRUE(Files(Queue()).empty()); // neither the message nor its temporary

    // A receiver meets a damaged message: false with a code, and it is put aside.
    std::ofstream(Queue() / "m0000-bad.msg") << "not a message";
    MqQueue receiver = Open(kMqReceiveAccess);
    MqMessage m;
    bool found = false;
    int code = 0;
    EXPECT_FALSE(receiver.Receive(m, 0, found, code));
    EXPECT_EQ(code, kMqReadFailed);
    EXPECT_TRUE(receiver.Receive(m, 0, found, code));
    EXPECT_FALSE(found);
}
