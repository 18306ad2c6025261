// The program as a process: what an output's row takes as its TA and PTY
// alarm is what its QB17 relays and its message queue are told, whatever
// the encoder answered. A TA-on or PTY 31 that gets no answer in time may be
// on the air, so the relay and the queue are switched on (and a TA-off
// answered switches them off again); one the encoder refuses changes
// neither, and the refusal is said once in the output's error log. The
// reset's acknowledgement that comes late ends it, relay and queue off.
#include <QCoreApplication>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/server_process.h"
#include "tests/ui/widget_helpers.h"
#include "tools/peer/wire.h"

namespace {

using namespace server_process;

constexpr int kTaRelay = 3;  // the relay output of the TA notification
constexpr int kPtyRelay = 4; // the relay output of the PTY alarm
constexpr const char* kQueue = "mq/127.0.0.1/private$/TA-Notify";

// The demo folder with the output's TA and PTY notifications on: both relays
// on one QB17 device, and the message queue; a TA time-out of taSeconds.
void NotifyingFolder(const TempDir& dir, int studioPort, int encoderPort, int taSeconds, const PeerProcess& device)
{
    DemoFolder(dir, studioPort, encoderPort, taSeconds);
    const std::string out = "config/out/demo_encoder.txt";
    SetLine(dir, out, 7, "1"); // to the message queue
    for (int first : {10, 16}) { // the TA relay's lines, then the PTY relay's
        SetLine(dir, out, first, "1");
        SetLine(dir, out, first + 1, device.At(0).host);
        SetLine(dir, out, first + 2, std::to_string(device.Port(0)));
        SetLine(dir, out, first + 3, "0.0.0.0");
        SetLine(dir, out, first + 5, std::to_string(first == 10 ? kTaRelay : kPtyRelay));
    }
    std::filesystem::create_directories(dir.path() / kQueue);
}

// The values the device was asked to set on one relay output, in order
// ("01" on, "00" off).
std::vector<std::string> RelayValues(const PeerProcess& device, int output)
{
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%02X:", output);
    std::vector<std::string> values;
    for (const peer::Record& r : device.Records("uecp")) {
        const std::string relay = r.Extra("relay");
        if (relay.starts_with(prefix))
            values.push_back(relay.substr(3));
    }
    return values;
}

// The documents in the output's queue, oldest first: "TA true", "TA false"
// for a TA/TP message, "PTY 31" for a PTY message.
std::vector<std::string> Queued(const TempDir& dir)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / kQueue, ec))
        if (e.path().filename().string()[0] == 'm') // not a message still being written
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    auto element = [](const std::string& text, const std::string& open, std::size_t from) -> std::string {
        const std::size_t at = text.find(open, from);
        if (at == std::string::npos)
            return "?";
        const std::size_t begin = at + open.size();
        return text.substr(begin, text.find('<', begin) - begin);
    };
    std::vector<std::string> documents;
    for (const auto& f : files) {
        std::string text = dir.Read(std::filesystem::relative(f, dir.path()).string());
        std::erase(text, '\0'); // the body is UTF-16: its ASCII as 8-bit text
        if (text.find("<PTY>") != std::string::npos)
            documents.push_back("PTY " + element(text, "<PTY>", 0));
        else // the value inside <TA><TA>
            documents.push_back("TA " + element(text, "<TA>", text.find("<TA>") + 1));
    }
    return documents;
}

using Values = std::vector<std::string>;

// What the studio sends, and what stands once the output has dealt with it.
struct Step {
    const char* send;   // lines for sim_studio's standard input (none: the output's own doing)
    int mec;            // the MEC of the messages sent
    std::size_t frames; // that many messages of the MEC at the encoder by now
    std::size_t connections; // the output's connections to the encoder by now
    Values taRelay, ptyRelay; // every value the relays were asked for so far
    Values queue;             // every document queued so far
    bool taKept;              // the output's line in the TA state file
};

struct Case {
    const char* name;
    const char* encoder; // sim_encoder's ENCODER argument
    int taSeconds;       // the TA time-out: longer than a case, but where the reset is the case
    std::vector<Step> steps;
    const char* log;  // the output's log (".err", ".info") that says it
    const char* said; // said once there
};

const char* const kTaOn = "msg 03050703\n";  // TA and TP on, DSN 5, PSN 7
const char* const kTaOff = "msg 03050702\n"; // TA off, TP on
const char* const kTaOnThrice = "msg 03050703\nsleep 300\nmsg 03050703\nsleep 300\nmsg 03050703\n";
const char* const kPty31 = "msg 0705071F\n"; // PTY 31, DSN 5, PSN 7
const char* const kPty31Thrice = "msg 0705071F\nsleep 300\nmsg 0705071F\nsleep 300\nmsg 0705071F\n";

std::vector<Case> Cases()
{
    // A missing answer renews the connection; the next message goes out on
    // the new one, so the step waits for it before the next send.
    const Step unansweredTaOn{kTaOn, 0x03, 1, 2, {"01"}, {}, {"TA true"}, true};
    const Step answeredTaOff{kTaOff, 0x03, 2, 2, {"01", "00"}, {}, {"TA true", "TA false"}, false};
    return {
        {"TA-on unanswered, TA-off answered", "tcp:0,ta-on-mode=silent", 60, {unansweredTaOn, answeredTaOff},
         ".err", "No answer within"},
        {"TA-on answered late, TA-off answered", "tcp:0,ta-on-mode=delay,delay=600", 60,
         {unansweredTaOn, answeredTaOff}, ".err", "No answer within"},
        // Every answer late: the reset's, read after its wait, ends it and
        // switches relay and queue off, as a TA-off would.
        {"TA-on and its reset answered late", "tcp:0,mode=delay,delay=600", 5,
         {unansweredTaOn, {nullptr, 0x03, 2, 2, {"01", "00"}, {}, {"TA true", "TA false"}, false}}, ".info",
         "TA reset acknowledged: TA is off."},
        // The TA-off taken afterwards is told as every TA/TP message is: had
        // a refused TA-on been told, it would stand before it.
        {"TA-on refused",
         "tcp:0,ta-on-code=1",
         60,
         {{kTaOnThrice, 0x03, 3, 1, {}, {}, {}, false},
          {kTaOff, 0x03, 4, 1, {"00"}, {}, {"TA false"}, false}},
         ".err",
         "TA on refused by the encoder (code 1)."},
        // The encoder refuses all but TA-on: the TA-on after the PTY 31s is
        // the first thing told.
        {"PTY 31 refused",
         "tcp:0,code=1,ta-on-code=0",
         60,
         {{kPty31Thrice, 0x07, 3, 1, {}, {}, {}, false},
          {kTaOn, 0x03, 1, 1, {"01"}, {}, {"TA true"}, true}},
         ".err",
         "PTY 31 refused by the encoder (code 1): no PTY alarm."},
        {"PTY 31 unanswered", "tcp:0,mode=silent", 60, {{kPty31, 0x07, 1, 2, {}, {"01"}, {"PTY 31"}, false}},
         ".err", "No answer within"},
    };
}

} // namespace

class ProcessTaTest : public QObject {
    Q_OBJECT
private slots:
    void relayAndQueueFollowTheTaAndPtyAlarmAsShown()
    {
        for (const Case& c : Cases()) {
            qInfo("%s", c.name);
            TempDir dir;
            PeerProcess encoder("sim_encoder", {c.encoder});
            QVERIFY(encoder.WaitReady());
            PeerProcess device("sim_qb17", {"--quiet-polls", "127.0.0.9"});
            QVERIFY(device.WaitReady());
            const int studioPort = FreePort();
            NotifyingFolder(dir, studioPort, encoder.Port(0), c.taSeconds, device);
            ServerRun server(dir);
            QVERIFY(server.Started());
            auto studio = StudioOn(studioPort);
            QVERIFY(studio->WaitReady(30000));
            // A relay asked for before the device is connected would only be
            // set to its last value.
            QTRY_VERIFY_WITH_TIMEOUT(!device.Records("connect").empty(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(!encoder.Records("connect").empty(), 20000);
            for (const Step& step : c.steps) {
                if (step.send)
                    studio->WriteStdin(step.send);
                QTRY_COMPARE_WITH_TIMEOUT(FramesOf(encoder, step.mec).size(), step.frames, 15000);
                QTRY_COMPARE_WITH_TIMEOUT(encoder.Records("connect").size(), step.connections, 15000);
                QTRY_COMPARE_WITH_TIMEOUT(RelayValues(device, kTaRelay), step.taRelay, 10000);
                QTRY_COMPARE_WITH_TIMEOUT(RelayValues(device, kPtyRelay), step.ptyRelay, 10000);
                QTRY_COMPARE_WITH_TIMEOUT(Queued(dir), step.queue, 10000);
                QTRY_COMPARE_WITH_TIMEOUT(dir.Read("ta_state.txt").starts_with("demo_encoder\t"), step.taKept,
                                          10000);
            }
            QTRY_COMPARE_WITH_TIMEOUT(Count(OutputLogs(dir, c.log), c.said), std::size_t(1), 10000);
            QVERIFY(server.Stop());
            QCOMPARE(Count(OutputLogs(dir, c.log), c.said), std::size_t(1));
            QCOMPARE(FramesOf(encoder, c.steps.back().mec).size(), c.steps.back().frames);
            QCOMPARE(Count(OutputLogs(dir, ".err"), "refused"),
                     std::size_t(std::string(c.said).find("refused") != std::string::npos ? 1 : 0));
        }
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ProcessTaTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_ui_process_ta.moc"
