// The program as a process, as a newcomer meets it: the answer a studio gets
// back carries the output's sequence counter; a folder that holds no inputs
// or outputs is said at every start; a drop-folder text too long in bytes is
// one line with its length; an output whose address is no hexadecimal
// address takes no frame meant for another encoder.
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/server_process.h"
#include "tests/ui/widget_helpers.h"
#include "tools/peer/wire.h"

using namespace server_process;

namespace {

// The lines of text that hold what.
std::vector<std::string> LinesWith(const std::string& text, const std::string& what)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(what) != std::string::npos)
            lines.push_back(line);
    return lines;
}

// A studio sending frames to the addresses given (cycled), from SQC sqc on.
std::unique_ptr<PeerProcess> StudioSending(int port, const std::string& addresses, int sqc)
{
    return std::make_unique<PeerProcess>("sim_studio", std::vector<std::string>{"--stdin", "--addr", addresses, "--sqc",
                                                                                std::to_string(sqc),
                                                                                "tcp:" + std::to_string(port)});
}

} // namespace

class NewcomerTest : public QObject {
    Q_OBJECT
private slots:
    // The encoder's answer reaches the studio with the output's address set
    // in it and nothing else changed: its SQC is the one the output numbered
    // the frame with, not the studio's.
    void answersCarryTheOutputsSequenceCounter()
    {
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        const int studioPort = FreePort();
        DemoFolder(dir, studioPort, encoder.Port(0), 0); // line 40 = 0: answers go back
        ServerRun server(dir);
        QVERIFY(server.Started());
        auto studio = StudioSending(studioPort, "0001", 200);
        QVERIFY(studio->WaitReady(30000));
        studio->WriteStdin("msg 0200005A\nmsg 0200005B\n");
        QTRY_VERIFY_WITH_TIMEOUT(FramesOf(encoder, 0x02).size() == 2, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(studio->Records("uecp").size() == 2, 15000);
        const std::vector<peer::Record> sent = FramesOf(encoder, 0x02);
        const std::vector<peer::Record> answers = studio->Records("uecp");
        for (std::size_t i = 0; i < 2; ++i) {
            const int outputSqc = peer::ParseUecp(sent[i].bytes).sqc;
            QVERIFY(outputSqc != 200 + static_cast<int>(i));
            char ack[8];
            std::snprintf(ack, sizeof ack, "00:%02X", outputSqc);
            QCOMPARE(QString::fromStdString(answers[i].Extra("ack")), QString::fromLatin1(ack));
            QCOMPARE(peer::ParseUecp(answers[i].bytes).address, uint16_t{0x0001});
        }
        QVERIFY(server.Stop());
    }

    // Started where there is no config/ (a wrong working directory), the
    // server runs and says once, in the event log and on stderr, that the
    // folder holds no inputs or outputs; the next start there (config/ now
    // holds the list layout) says it again.
    void aFolderWithoutInputsOrOutputsIsSaidAtEveryStart()
    {
        TempDir dir;
        const std::string folder = dir.path().string();
        struct Start {
            const char* why;
        };
        const Start starts[] = {{"(it has no config/ folder)"}, {"(none in config/in or config/out)"}};
        std::size_t said = 0;
        for (const Start& start : starts) {
            ServerRun server(dir);
            QVERIFY(server.Started());
            QTRY_VERIFY_WITH_TIMEOUT(dir.Read("stderr.txt").find("offscreen platform") != std::string::npos, 30000);
            const std::string err = dir.Read("stderr.txt");
            const std::vector<std::string> lines = LinesWith(err, "holds no inputs or outputs");
            QCOMPARE(lines.size(), std::size_t(1));
            QVERIFY2(lines[0].find(folder) != std::string::npos && lines[0].find(start.why) != std::string::npos,
                     lines[0].c_str());
            const std::vector<std::string> events = EventLines(dir, "\tCONFIG\t");
            QCOMPARE(events.size(), ++said);
            QVERIFY2(events.back().find("holds no inputs or outputs " + std::string(start.why)) != std::string::npos,
                     events.back().c_str());
            QVERIFY(server.Stop());
        }
    }

    // Sixty characters of UTF-8, 69 bytes, dropped into xml_in: one line in
    // the input's error log with the file, the length in bytes and the limit,
    // and none that says the file held no tags.
    void aDropFolderTextTooLongIsOneLineWithItsLength()
    {
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        DemoFolder(dir, FreePort(), encoder.Port(0), 0);
        SetLine(dir, "config/out/demo_encoder.txt", 4, "XML_File");
        dir.Write("config/in/drop.txt", FileText(ZELK_SOURCE_DIR "/tests/data/input_files/new_xml_mmq.txt"));
        SetLine(dir, "config/in/drop.txt", 10, "1");
        ServerRun server(dir);
        QVERIFY(server.Started());
        QTRY_VERIFY_WITH_TIMEOUT(dir.Read("stderr.txt").find("offscreen platform") != std::string::npos, 30000);
        std::string text;
        for (int i = 0; i < 9; ++i)
            text += "\xC3\xA4"; // a-umlaut, two bytes
        text += std::string(51, 'a');
        dir.Write("long.part", "<RT><STRING_1><![CDATA[" + text + "]]></STRING_1></RT>\n");
        std::filesystem::rename(dir.path() / "long.part", dir.path() / "xml_in/long.xml");
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(dir.path() / "xml_in/sent/long.xml"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(InputLogLines(dir, "Invalid Radio text length").size(), std::size_t(1), 10000);
        const std::string line = InputLogLines(dir, "Invalid Radio text length").front();
        QVERIFY2(line.find("'Invalid Radio text length: 69 bytes in file long.xml, a radio text is 1 to 64 bytes. "
                           "Not sent.'") != std::string::npos,
                 line.c_str());
        QVERIFY(InputLogLines(dir, "No valid XML tags").empty());
        QVERIFY(FramesOf(encoder, 0x0A).empty());
        QVERIFY(server.Stop());
    }

    // An output whose address line holds no hexadecimal address works with
    // address 0, said once: a frame to ffff (which the text, read as -1,
    // matched) does not reach it, one to 0000 does.
    void anOutputAddressThatIsNoHexadecimalIsSaidAndMatchesNoOtherEncoder()
    {
        TempDir dir;
        PeerProcess encoder("sim_encoder", {"tcp:0"});
        QVERIFY(encoder.WaitReady());
        const int studioPort = FreePort();
        DemoFolder(dir, studioPort, encoder.Port(0), 0);
        SetLine(dir, "config/out/demo_encoder.txt", 5, "zz01");
        ServerRun server(dir);
        QVERIFY(server.Started());
        auto studio = StudioSending(studioPort, "FFFF,003F,0000", 1);
        QVERIFY(studio->WaitReady(30000));
        studio->WriteStdin("msg 0200005A\nmsg 0200005B\nmsg 0200005C\n");
        // One TCP connection, one output: once the last frame is there, the
        // two before it would have come first.
        QTRY_VERIFY_WITH_TIMEOUT(!FramesOf(encoder, 0x02).empty(), 15000);
        const std::vector<peer::Record> frames = FramesOf(encoder, 0x02);
        QCOMPARE(frames.size(), std::size_t(1));
        QCOMPARE(peer::ParseUecp(frames[0].bytes).message, (peer::Bytes{0x02, 0x00, 0x00, 0x5C}));
        const std::vector<std::string> said = EventLines(dir, "UECP address 'zz01'");
        QCOMPARE(said.size(), std::size_t(1));
        QVERIFY2(said[0].find("\tCONFIG\tOutput 'Demo encoder' (config/out/demo_encoder.txt): line 5") !=
                     std::string::npos,
                 said[0].c_str());
        QVERIFY(server.Stop());
        // Read, not rewritten: the operator's text stays until corrected.
        QCOMPARE(FileLines(dir / "config/out/demo_encoder.txt").at(4), std::string("zz01"));
    }
};

QTEST_MAIN(NewcomerTest)
#include "test_ui_process_newcomer.moc"
