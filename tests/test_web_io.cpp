// The Web-IO device client and pool: the log-in and register messages on
// their own, then against simulated Web-IO devices (sim_webio) on 127.0.0.2
// and 127.0.0.3: log-in bytes, status 2, the reply check, the 300 ms cache,
// devices that refuse or drop, and the [WebIO] list.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/message_box.h"
#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "feeds/web_io.h"
#include "feeds/web_io_pool.h"
#include "platform/wake_fd.h"
#include "platform/wakeable_mutex.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- the wire

TEST(WebIoWire, LoginRequestCarriesTheEncodedPasswordReversedAddressAndLowBytesFirst)
{
    // As typed, but for what would end or split the request line or its query.
    EXPECT_EQ(PercentEncode("Az09-._~!$'()*,/:;@[]"), "Az09-._~!$'()*,/:;@[]");
    EXPECT_EQ(PercentEncode("a b&c%=?#+/\xE4"), "a%20b%26c%25%3D%3F%23%2B/%E4");
    EXPECT_EQ(PercentEncode(std::string("\t\r\n\x7F\x00", 5)), "%09%0D%0A%7F%00");
    EXPECT_EQ(PercentEncode(""), "");

    // inet_pton leaves the address in network order in s_addr, which is the form BuildWebIoLogin
    // takes.
    in_addr local{};
    inet_pton(AF_INET, "192.168.1.10", &local);
    EXPECT_EQ(BuildWebIoLogin("p&w", kWebIoLogin, local.s_addr, 0x1234, 49153),
              Concat(Text("GET /bin?LPW=p%26w&"), {0, 0, 4, 0, 0x0A, 0x01, 0xA8, 0xC0, 0, 0, 0x01, 0xC0}))
        << "a log-in names no previous port";
    // The log-out carries command 3 and the previous port 0x1234 as 0x34,0x12, and an empty
    // password leaves "LPW=&" with nothing between.
    EXPECT_EQ(BuildWebIoLogin("", kWebIoLogout, local.s_addr, 0x1234, 49153),
              Concat(Text("GET /bin?LPW=&"), {0, 0, 3, 0, 0x0A, 0x01, 0xA8, 0xC0, 0x34, 0x12, 0x01, 0xC0}));
}

TEST(WebIoWire, RepliesAreCheckedByLengthAndFields)
{
    // One log-in reply, whether CheckWebIoLoginReply accepts it, and the status it must write
    // back.
    struct LoginCase {
        const char* legend;
        Bytes reply;
        bool accepted;
        int status;
    };
    // A reply the check accepts: 20 bytes with byte 10 equal to 2 and the status, 1, in byte 11.
    Bytes ok(20, 0);
    ok[10] = 2;
    ok[11] = 1;
    // Copies the bytes and changes the one at the given index, so each case differs from its base
    // in a single byte.
    auto with = [](Bytes b, std::size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    // By these cases, the status is taken from byte 11 whenever the reply reaches it, even a
    // 15-byte reply that is refused, and is -1 for 8 bytes. Acceptance needs at least 20 bytes,
    // byte 10 equal to 2 and a status other than 2.
    const LoginCase logins[] = {
        {"status 1", ok, true, 1},
        {"status 4", with(ok, 11, 4), true, 4},
        {"status 2: a log-in is open", with(ok, 11, 2), false, 2},
        {"byte 10 not 2", with(ok, 10, 3), false, 1},
        {"short", Bytes(ok.begin(), ok.begin() + 15), false, 1},
        {"too short for a status", Bytes(ok.begin(), ok.begin() + 8), false, -1},
        {"longer: what follows the 20 bytes is not looked at", Concat(ok, {0xEE, 0xEE}), true, 1},
    };
    for (const LoginCase& c : logins) {
        // Set to 99 so that each case shows the check writes a status, never leaving the old
        // value.
        int status = 99;
        EXPECT_EQ(CheckWebIoLoginReply(c.reply, status), c.accepted) << c.legend;
        EXPECT_EQ(status, c.status) << c.legend;
    }

    // Read as low-byte-first 16-bit fields, bytes 4-5 hold 8, bytes 6-7 hold 12, bytes 8-9 hold 1,
    // and the last two bytes 0x08,0x01 make the word 0x0108; no case changes the first four bytes.
    const Bytes state{0xAA, 0xBB, 0xCC, 0xDD, 8, 0, 12, 0, 1, 0, 0x08, 0x01};
    struct ReadCase {
        const char* legend;
        Bytes reply;
        bool valid;
    };
    const ReadCase reads[] = {
        {"input state", state, true},
        {"field 2 not 8", with(state, 4, 9), false},
        {"field 3 not 12", with(state, 6, 13), false},
        {"field 4 not 1", with(state, 8, 2), false},
        {"high byte of a field", with(state, 5, 1), false},
        {"short", Bytes(state.begin(), state.begin() + 11), false},
        {"too long", Concat(state, {0, 0}), false},
        {"nothing", Bytes{}, false},
    };
    for (const ReadCase& c : reads) {
        // 0xFFFF is never a parsed word in these cases, so finding it afterwards shows a failed
        // parse leaves the word as it was.
        uint16_t word = 0xFFFF;
        EXPECT_EQ(ParseWebIoInputState(c.reply, word), c.valid) << c.legend;
        EXPECT_EQ(word, c.valid ? 0x0108 : 0xFFFF) << c.legend;
    }

    // The read request is 8 bytes, with 1 in bytes 4-5 and its own length, 8, in bytes 6-7.
    EXPECT_EQ(BuildWebIoReadRequest(), (std::array<uint8_t, 8>{0, 0, 0, 0, 1, 0, 8, 0}));
    // Output 3 on: command 9, length 12, then 8 (bit 3) in both of the last two fields.
    EXPECT_EQ(BuildWebIoSetOutputs(3, true), (std::array<uint8_t, 12>{0, 0, 0, 0, 9, 0, 12, 0, 8, 0, 8, 0}));
    // Output 11 off: bit 11 is 0x0800, sent as 0x00,0x08, and the last field is 0x07FF.
    EXPECT_EQ(BuildWebIoSetOutputs(11, false),
              (std::array<uint8_t, 12>{0, 0, 0, 0, 9, 0, 12, 0, 0x00, 0x08, 0xFF, 0x07}));
}

// ---- the list

class Boxes : public IMessageBoxSink {
public:
    // Records each box in the order shown; the mutex guards both vectors, so entry i of texts and
    // of icons belong to one box.
    void Show(const std::string& text, int icon) override
    {
        std::lock_guard lock(m_mutex);
        texts.push_back(text);
        icons.push_back(icon);
    }
    std::vector<std::string> texts;
    std::vector<int> icons;

private:
    std::mutex m_mutex;
};

TEST(WebIoPool, TheListIsReadFromTheIniFile)
{
    // Each pool below reads config/ZELK_IP.ini under this folder.
    AppFolder folder;
    Boxes boxes;
    // Boxes the pool shows land in boxes rather than on screen.
    SetMessageBoxSink(&boxes);
    {
        // With no INI file: load result -1, no devices, the 500 ms default read delay, and Connect
        // and GetInputs answer 0 for an address that is not listed.
        CWebIOPool pool;
        EXPECT_EQ(pool.LoadResult(), -1);
        EXPECT_EQ(pool.DeviceCount(), 0);
        EXPECT_EQ(pool.ReadDelay(), 500);
        uint16_t word = 0;
        EXPECT_EQ(pool.Connect("192.168.1.50", 49153), 0);
        EXPECT_EQ(pool.GetInputs("192.168.1.50", 49153, word), 0);
    }
    // The missing file gives exactly one box, shown with the exclamation icon.
    ASSERT_EQ(boxes.texts, (std::vector<std::string>{"WebIO section in 'ZELK_IP.ini' not found!"}));
    EXPECT_EQ(boxes.icons.at(0), kMessageExclamation);

    // CRLF line endings, one device with a third field of 8080, and one line that names no device.
    std::string ini = "[WebIO Connect]\r\nPassword=0123456789012345678901234567890123\r\nReadDelay=250\r\n"
                      "[WebIO]\r\n192.168.1.50,49153\r\n192.168.1.51,49153,8080\r\nnot a device\r\n";
    // 60 more devices, so the list runs past the pool's cap.
    for (int i = 0; i < 60; ++i)
        ini += FormatText("10.0.0.%d,49154\n", i);
    folder.Write("config/ZELK_IP.ini", ini);
    CWebIOPool pool;
    // The pool already loaded with the sink in place, so the count check below shows the good file
    // raised no box.
    SetMessageBoxSink(nullptr);
    EXPECT_EQ(pool.LoadResult(), 0);
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(pool.ReadDelay(), 250);
    EXPECT_EQ(pool.DeviceCount(), CWebIOPool::kMaxDevices) << "the line that is no device is left out";
    EXPECT_EQ(pool.Find("192.168.1.50", 49153), 0);
    EXPECT_EQ(pool.Find("192.168.1.50", 49154), -1) << "the port is part of the device";
    EXPECT_EQ(pool.Find("192.168.001.50", 49153), -1) << "addresses compare as texts";
    // With no third field, the log-in goes to port 80.
    EXPECT_EQ(pool.Device(0)->GetLoginPort(), 80);
    EXPECT_EQ(pool.Device(1)->GetLoginPort(), 8080);
    // Index 49 is 2 + 47: the 48th of the 10.0.0.x lines.
    EXPECT_EQ(pool.Find("10.0.0.47", 49154), 49);
    EXPECT_EQ(pool.Find("10.0.0.48", 49154), -1) << "no more than 50 devices";
    EXPECT_EQ(pool.Device(50), nullptr);
}

// ---- against simulated devices

class WebIoDevices : public ::testing::Test {
protected:
    // Devices on 127.0.0.2 and 127.0.0.3, listed in the INI file, and a pool reading it.
    void Start(const std::string& password, const std::string& extraLines = "")
    {
        // The simulator runs the two devices this fixture talks to.
        devices = std::make_unique<PeerProcess>("sim_webio",
                                                std::vector<std::string>{"--password", password, "127.0.0.2/2"});
        // Hosts and ports come from the simulator, so nothing is read from it before it is ready.
        ASSERT_TRUE(devices->WaitReady());
        // Each device line gives host, binary port and HTTP port, in the order the pool reads
        // them.
        std::string ini = "[WebIO Connect]\nPassword=" + password + "\n[WebIO]\n";
        for (int k = 0; k < 2; ++k)
            ini += FormatText("%s,%d,%d\n", Host(k).c_str(), Port(k), HttpPort(k));
        folder.Write("config/ZELK_IP.ini", ini + extraLines);
        // The pool is created only after the file is written, since it reads the list when it is
        // built.
        pool = std::make_unique<CWebIOPool>();
        ASSERT_EQ(pool->DeviceCount(), 2);
    }
    std::string Host(int k) const { return devices->At(k).host; }
    int Port(int k) const { return devices->Port(k); }
    // The HTTP port is the number after the first five characters of the device's extra text.
    int HttpPort(int k) const { return std::stoi(devices->At(k).extra.substr(5)); }
    CWebIO& Device(int k) const { return *pool->Device(k); }
    // Sends one line to the simulator and waits until it has logged as many control records as
    // were sent. The last one must say "ok", so the change is in effect before the test goes on.
    void Control(const std::string& line)
    {
        devices->WriteStdin(line + "\n");
        ++controls;
        ASSERT_TRUE(devices->WaitForCount("control", controls));
        ASSERT_EQ(devices->Records("control").back().verdict, "ok") << line;
    }
    std::vector<peer::Record> Logins(int k) const { return devices->Records("login", k); }
    // Reads through the pool by host and binary port, as a pool user would.
    int Read(int k, uint16_t& word) const { return pool->GetInputs(Host(k), Port(k), word); }

    AppFolder folder;
    std::unique_ptr<PeerProcess> devices;
    std::unique_ptr<CWebIOPool> pool;
    // A running count of control lines sent, matched against the simulator's control records.
    std::size_t controls = 0;
};

TEST_F(WebIoDevices, LoginBytesAreExactAndTheDeviceIsReadThroughThePool)
{
    // Space, ampersand and percent must all be encoded in the request.
    const std::string password = "a b&c%";
    Start(password);
    Control("word 0 0x0108");
    Control("word 1 0x0002");
    ASSERT_EQ(pool->Connect(Host(0), Port(0)), 1);
    ASSERT_EQ(pool->Connect(Host(1), Port(1)), 1);
    // A second Connect on a connected device answers 1 without logging in again, as the single
    // log-in below shows.
    EXPECT_EQ(pool->Connect(Host(0), Port(0)), 1) << "already connected";
    // Device 0 sees two connections: the HTTP log-in, then the binary one.
    ASSERT_TRUE(devices->WaitForCount("connect", 2, 0));
    ASSERT_EQ(Logins(0).size(), 1u);

    // The local address is the one the connection uses: what the device sees as its peer.
    const peer::Record http = devices->Records("connect", 0).at(0);
    ASSERT_EQ(http.Extra("link"), "http");
    const std::string peer = http.Extra("peer");
    const std::string peerIp = peer.substr(0, peer.find(':'));
    in_addr a{};
    ASSERT_EQ(inet_pton(AF_INET, peerIp.c_str(), &a), 1);
    // The four bytes of the network-order address; the tail lists them from ip[3] down to ip[0],
    // and then the binary port low byte first.
    const auto* ip = reinterpret_cast<const uint8_t*>(&a.s_addr);
    const Bytes tail{0, 0, 4, 0, ip[3], ip[2], ip[1], ip[0], 0, 0, static_cast<uint8_t>(Port(0) & 0xFF),
                     static_cast<uint8_t>(Port(0) >> 8)};
    EXPECT_EQ(Logins(0)[0].bytes, Concat(Text("GET /bin?LPW=a%20b%26c%25&"), tail));
    EXPECT_EQ(Logins(0)[0].Extra("pw"), "ok");
    EXPECT_EQ(Logins(0)[0].Extra("ip"), peerIp);
    EXPECT_EQ(devices->Records("connect", 0).at(1).Extra("link"), "bin") << "log-in first, then the binary port";

    uint16_t word = 0;
    // Each device answers its own word, so the pool keeps the two apart.
    ASSERT_EQ(Read(0, word), 1);
    EXPECT_EQ(word, 0x0108);
    ASSERT_EQ(Read(1, word), 1);
    EXPECT_EQ(word, 0x0002);
    ASSERT_TRUE(devices->WaitForCount("read", 1, 0));
    // The bytes of the read request as the device received them, the same as
    // BuildWebIoReadRequest.
    EXPECT_EQ(devices->Records("read", 0).at(0).bytes, (Bytes{0, 0, 0, 0, 1, 0, 8, 0}));

    // Switches output 3 on, with the same bytes the wire test expects.
    EXPECT_EQ(pool->SetOutput(Host(1), Port(1), 3, 1), 1);
    ASSERT_TRUE(devices->WaitForCount("set", 1, 1));
    EXPECT_EQ(devices->Records("set", 1)[0].bytes, (Bytes{0, 0, 0, 0, 9, 0, 12, 0, 8, 0, 8, 0}));

    // Release closes nothing.
    pool->Release(Host(0), Port(0));
    EXPECT_EQ(Device(0).IsConnected(), 1);
    // Any connection closed on device 0 must be the HTTP one; the binary link stays open.
    for (const peer::Record& r : devices->Records("close", 0))
        EXPECT_EQ(r.Extra("link"), "http") << "only the log-in connection closed";
}

TEST_F(WebIoDevices, AReadWithin300MsIsAnsweredFromTheCacheAndOnlyGoodReadsAreCached)
{
    Start("");
    Control("word 0 5");
    ASSERT_EQ(pool->Connect(Host(0), Port(0)), 1);
    uint16_t first = 0, second = 0;
    // The second read is only known to come from the cache if both reads fall within kCacheMs, so
    // the counters are checked only then.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Read(0, first), 1);
    ASSERT_EQ(Read(0, second), 1);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(second, first);
    if (spent < std::chrono::milliseconds(CWebIO::kCacheMs)) {
        EXPECT_EQ(Device(0).Reads(), 1);
        EXPECT_EQ(Device(0).CacheHits(), 1);
    }
    // Waits past the cache time so the next read goes to the device.
    std::this_thread::sleep_for(std::chrono::milliseconds(CWebIO::kCacheMs + 50));
    Control("word 0 6");
    ASSERT_EQ(Read(0, second), 1);
    EXPECT_EQ(second, 6) << "a read after the cache time asks the device";
    // Every read the client counts must appear as a request at the device, so cache hits are not
    // counted as reads.
    const auto reads = static_cast<std::size_t>(Device(0).Reads());
    ASSERT_TRUE(devices->WaitForCount("read", reads, 0));
    const std::size_t requests = devices->Records("read", 0).size();
    EXPECT_EQ(requests, reads) << "every request is a real read";

    // A failed read leaves nothing cached and closes the connection: the
    // next read within 300 ms answers no word.
    Control("reply 0 00000000080009000100FFFF");
    // Waits past the cache time so the bad reply is really fetched.
    std::this_thread::sleep_for(std::chrono::milliseconds(CWebIO::kCacheMs + 50));
    ASSERT_EQ(Read(0, second), 0);
    EXPECT_EQ(Device(0).IsConnected(), 0);
    // Within the cache time, with the connection closed, this read gets no word, cached or fresh.
    EXPECT_EQ(Read(0, second), 0);
    // Scans all records for a close of device 0's binary link.
    EXPECT_TRUE(devices->WaitFor([](const std::vector<peer::Record>& records) {
        for (const peer::Record& r : records)
            if (r.index == 0 && r.kind == "close" && r.Extra("link") == "bin")
                return true;
        return false;
    })) << "the binary connection closed";
    // Exactly one more request, from the failed read; the read that followed sent nothing.
    EXPECT_EQ(devices->Records("read", 0).size(), requests + 1) << "no request without a connection";
}

TEST_F(WebIoDevices, RepliesThatAreNotAnInputStateFailTheRead)
{
    Start("pw");
    struct Case {
        const char* legend;
        const char* hex;
        const char* error;
    };
    const Case cases[] = {
        {"wrong fields", "000000000800 0C00 0200 0100", "not an input state"},
        {"too long", "000000000800 0C00 0100 0100 0000 0000", "longer than"},
        {"short (the read waits out its 3,000 ms)", "000000000800", "6 of 12"},
    };
    Control("word 0 1");
    for (const Case& c : cases) {
        // Each failed case closed the connection, so every round connects again first.
        ASSERT_EQ(pool->Connect(Host(0), Port(0)), 1) << c.legend;
        std::this_thread::sleep_for(std::chrono::milliseconds(CWebIO::kCacheMs + 50));
        Control(std::string("reply 0 ") + c.hex);
        // 0x5555 shows a failed read does not write the word.
        uint16_t word = 0x5555;
        EXPECT_EQ(Read(0, word), 0) << c.legend;
        EXPECT_EQ(word, 0x5555) << c.legend;
        EXPECT_EQ(Device(0).IsConnected(), 0) << c.legend;
        // Each failure leaves its own cause in LastError, which the test looks for as a fragment
        // of text.
        EXPECT_NE(Device(0).LastError().find(c.error), std::string::npos) << c.legend << ": " << Device(0).LastError();
    }
    // A good answer again: the client closed the failed connections, which ended their log-ins.
    ASSERT_EQ(pool->Connect(Host(0), Port(0)), 1);
    uint16_t word = 0;
    EXPECT_EQ(Read(0, word), 1);
    EXPECT_EQ(word, 1);
}

TEST_F(WebIoDevices, StatusTwoLeadsToALogOutWithThePreviousLocalPortAndANewLogIn)
{
    Start("secret");
    ASSERT_EQ(pool->Connect(Host(0), Port(0)), 1);
    // The local port of the first binary connection, which the log-out below must name.
    const uint16_t firstPort = Device(0).LocalPort();
    ASSERT_NE(firstPort, 0);

    // The device drops the connection but keeps the log-in open.
    Control("drop 0");
    // Polls until a read fails, which shows the client has noticed the drop.
    ASSERT_TRUE(WaitUntil([&] {
        uint16_t word = 0;
        return Read(0, word) == 0;
    }));
    EXPECT_EQ(Device(0).IsConnected(), 0);

    // One Connect takes three log-in exchanges: a log-in refused with status 2, a log-out (command
    // 3) naming the first local port, and a fresh log-in with status 1.
    ASSERT_EQ(pool->Connect(Host(0), Port(0)), 1) << Device(0).LastError();
    ASSERT_TRUE(devices->WaitForCount("login", 4, 0));
    const auto logins = Logins(0);
    ASSERT_EQ(logins.size(), 4u);
    EXPECT_EQ(logins[1].Extra("cmd"), "4");
    EXPECT_EQ(logins[1].Extra("status"), "2");
    EXPECT_EQ(logins[2].Extra("cmd"), "3");
    EXPECT_EQ(logins[2].Extra("prev"), std::to_string(firstPort));
    // "session" is the port the device recorded for the open log-in, and it equals the port the
    // log-out names.
    EXPECT_EQ(logins[2].Extra("session"), std::to_string(firstPort)) << "the port the device saw";
    EXPECT_EQ(logins[2].Extra("status"), "1");
    EXPECT_EQ(logins[3].Extra("cmd"), "4");
    EXPECT_EQ(logins[3].Extra("status"), "1");
    EXPECT_NE(Device(0).LocalPort(), 0);
    uint16_t word = 0;
    EXPECT_EQ(Read(0, word), 1);

    // A log-in still open that no log-out ends: refused.
    Control("refuse 1 1");
    EXPECT_EQ(pool->Connect(Host(1), Port(1)), 0);
    EXPECT_NE(Device(1).LastError().find("refused"), std::string::npos) << Device(1).LastError();
    // The password must not appear in the error text.
    EXPECT_EQ(Device(1).LastError().find("secret"), std::string::npos) << "the password is never told";
    ASSERT_TRUE(devices->WaitForCount("login", 1, 1));
    EXPECT_EQ(Logins(1).at(0).verdict, "refused");
    // A refused log-in ends the attempt before any binary connection is opened.
    for (const peer::Record& r : devices->Records("connect", 1))
        EXPECT_EQ(r.Extra("link"), "http") << "no binary connection after a refused log-in";
}

TEST_F(WebIoDevices, APasswordGoesAsTypedButForWhatCannotStandInTheRequestLine)
{
    // Every character here is one the wire test leaves unencoded.
    const std::string password = "p!w/x*(1)";
    Start(password);
    ASSERT_EQ(pool->Connect(Host(0), Port(0)), 1) << Device(0).LastError();
    ASSERT_TRUE(devices->WaitForCount("login", 1, 0));
    const Bytes request = Logins(0).at(0).bytes;
    const Bytes head = Text("GET /bin?LPW=" + password + "&");
    ASSERT_GE(request.size(), head.size());
    // Only the head up to the "&" is compared; the binary tail that follows depends on the
    // connection.
    EXPECT_EQ(Bytes(request.begin(), request.begin() + static_cast<long>(head.size())), head);
    EXPECT_EQ(Logins(0).at(0).Extra("pw"), "ok");
}

TEST_F(WebIoDevices, ALogInReplyLongerThan20BytesIsAcceptedHoweverItArrives)
{
    Start("");
    // The extra bytes in the same write as the 20: one segment on loopback.
    Control("loginextra 0 7");
    // The device sends 7 bytes beyond the 20 that are checked, and the log-in still succeeds.
    EXPECT_EQ(pool->Connect(Host(0), Port(0)), 1) << Device(0).LastError();
    EXPECT_EQ(Device(0).IsConnected(), 1);
    uint16_t word = 0;
    EXPECT_EQ(Read(0, word), 1) << "the binary connection works";
}

TEST_F(WebIoDevices, AWakeSignalCutsTheWaitForAReadReplyShort)
{
    Start("");
    ASSERT_EQ(pool->Connect(Host(0), Port(0)), 1);
    Control("silent 0 1");
    platform::WakeFd wake;
    // The wake is signalled before the read starts, so the wait for a reply ends at once.
    wake.Signal();
    uint16_t word = 0;
    // GetInputs with a wake descriptor answers 0 when the wake cuts the wait.
    EXPECT_EQ(pool->GetInputs(Host(0), Port(0), word, wake.fd()), 0);
    // Not how long it took (a busy machine stretches any time): a read that
    // waited out the reply limit says so in the device's error.
    EXPECT_EQ(Device(0).LastError().find("within"), std::string::npos)
        << "not the 3,000 ms reply limit: " << Device(0).LastError();
    EXPECT_EQ(Device(0).IsConnected(), 1) << "a stop is no fault of the device: the connection stays";
}

// A read a stop cut short leaves the connection to the device's other
// users: the reply it still owes is taken before the next read's, so the
// next reader gets the word as it is then, on the same connection.
TEST_F(WebIoDevices, AReadCutShortLeavesTheConnectionToTheOtherUsers)
{
    Start("");
    ASSERT_EQ(pool->Connect(Host(0), Port(0)), 1);
    Control("word 0 5");
    // Delays each reply by 400 ms, so the signalled read leaves its request unanswered.
    Control("lag 0 400");
    platform::WakeFd wake;
    wake.Signal();
    uint16_t word = 0;
    EXPECT_EQ(pool->GetInputs(Host(0), Port(0), word, wake.fd()), 0);
    // The request did reach the device before the read gave up.
    ASSERT_TRUE(devices->WaitForCount("read", 1, 0));
    EXPECT_EQ(Device(0).IsConnected(), 1);
    Control("word 0 9");
    Control("lag 0 0");
    // The late reply to the read that was cut short is taken and dropped first; this read's own
    // reply carries 9.
    ASSERT_EQ(Read(0, word), 1) << Device(0).LastError();
    EXPECT_EQ(word, 9) << "not the reply owed to the read cut short";
    // Waits past the cache time so the next read asks the device again.
    std::this_thread::sleep_for(std::chrono::milliseconds(CWebIO::kCacheMs + 10));
    Control("word 0 3");
    ASSERT_EQ(Read(0, word), 1) << Device(0).LastError();
    EXPECT_EQ(word, 3);
    // Counts binary connections to device 0; reading again must not reconnect.
    std::size_t binary = 0;
    for (const peer::Record& r : devices->Records("connect", 0))
        binary += r.Extra("link") == "bin" ? 1 : 0;
    EXPECT_EQ(binary, 1u) << "one binary connection throughout";
    EXPECT_EQ(Logins(0).size(), 1u);
}

TEST(WebIoPool, AReadDelayBelow100MsIsRaisedTo100WithAnEventLogLine)
{
    struct Case {
        const char* value;
        int used;
        bool told;
    };
    // Values under 100, including zero and negative ones, become 100 and are logged; 100 and above
    // are used as given and not logged.
    const Case cases[] = {{"0", 100, true}, {"-5", 100, true}, {"50", 100, true}, {"100", 100, false},
                          {"250", 250, false}};
    for (const Case& c : cases) {
        AppFolder folder;
        // The event log folder must exist for the pool to write its line there.
        CAppPath::Instance().MakePath("log/event/");
        folder.Write("config/ZELK_IP.ini",
                     std::string("[WebIO Connect]\nReadDelay=") + c.value + "\n[WebIO]\n192.168.1.50,49153\n");
        CWebIOPool pool;
        EXPECT_EQ(pool.ReadDelay(), c.used) << c.value;
        const std::string events = folder.Read("log/event/current_event.log");
        const std::string line =
            std::string("WebIO: ReadDelay=") + c.value + " in [WebIO Connect] is below 100 ms; 100 ms is used.";
        EXPECT_EQ(events.find(line) != std::string::npos, c.told) << c.value << "\n" << events;
        // find equals rfind only when "ReadDelay" occurs at most once, which covers both the
        // logged and the silent cases.
        EXPECT_EQ(events.find("ReadDelay") == events.rfind("ReadDelay"), true) << "one line\n" << events;
    }
}

TEST_F(WebIoDevices, ADeviceListedUnderAnotherPortIsNeverConnected)
{
    Start("");
    // The right host under another port, and an unlisted host, are both refused without opening a
    // connection.
    EXPECT_EQ(pool->Connect(Host(0), Port(0) + 1), 0);
    EXPECT_EQ(pool->Connect("127.0.0.9", Port(0)), 0);
    uint16_t word = 0;
    EXPECT_EQ(pool->GetInputs(Host(0), Port(0) + 1, word), 0);
    // For an address outside the list, the pool gives the error itself.
    EXPECT_EQ(pool->LastError(Host(0), Port(0) + 1), "not listed in [WebIO] of 'ZELK_IP.ini'");
    // Gives the simulator time to log any connection that was opened by mistake.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(devices->Records("connect").empty());
}

TEST_F(WebIoDevices, ADeviceThatIsDownOrSilentFailsWithinItsDeadlines)
{
    Start("");
    Control("down 1");
    // A device that accepts no connection fails Connect, and its error says "no connection".
    EXPECT_EQ(pool->Connect(Host(1), Port(1)), 0);
    EXPECT_NE(Device(1).LastError().find("no connection"), std::string::npos) << Device(1).LastError();

    ASSERT_EQ(pool->Connect(Host(0), Port(0)), 1);
    // A device that does not answer fails the read after its reply limit, having received 0 of the
    // 12 bytes.
    Control("silent 0 1");
    uint16_t word = 0;
    EXPECT_EQ(Read(0, word), 0);
    EXPECT_NE(Device(0).LastError().find("0 of 12"), std::string::npos) << Device(0).LastError();

    // Once the device is back up, the same device entry connects again.
    Control("up 1");
    EXPECT_EQ(pool->Connect(Host(1), Port(1)), 1);
}

} // namespace

namespace {

// The device mutex: re-entrant for its owner; a waiter gives up when its
// wake descriptor is signalled, and takes it once it is given back.
TEST(WakeableMutex, AWaiterGivesUpOnItsWakeAndTakesTheMutexOnceFree)
{
    platform::WakeableMutex mutex;
    platform::WakeFd wake;
    // -1 is passed as the wake descriptor; the owner takes the mutex twice, so it must unlock
    // twice before it is free.
    ASSERT_TRUE(mutex.Lock(-1));
    ASSERT_TRUE(mutex.Lock(-1)); // its owner again
    std::atomic<int> outcome{-1};
    std::thread waiter([&] { outcome = mutex.Lock(wake.fd()) ? 1 : 0; });
    // Gives the waiter time to block; outcome still -1 shows it is waiting, not failed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(outcome.load(), -1) << "waits while the mutex is held";
    // Waking the waiter makes its Lock return false while the mutex is still held.
    wake.Signal();
    waiter.join();
    EXPECT_EQ(outcome.load(), 0);
    // Clears the wake so the next waiter is not sent away at once.
    wake.Clear();
    outcome = -1;
    std::thread taker([&] {
        const bool taken = mutex.Lock(wake.fd());
        outcome = taken ? 1 : 0;
        if (taken)
            mutex.Unlock();
    });
    // The first Unlock leaves one hold, so the taker must keep waiting.
    mutex.Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(outcome.load(), -1) << "held once more by its owner";
    // The last Unlock frees the mutex; the taker gets it, then gives it back.
    mutex.Unlock();
    taker.join();
    EXPECT_EQ(outcome.load(), 1);
}

} // namespace
