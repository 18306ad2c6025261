#pragma once
// The persistent configuration of one output (one RDS encoder connection):
// its 43-line file in config/out and the writers of its hourly port logs in
// log/output.
//
// Concurrency: the record has no lock. Load and Save run in the GUI thread on
// a record no worker uses; the log writers may run on any thread at once
// (each line is one write on an append descriptor, so lines never mix).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/out_data.h"
#include "engine/port_error_log.h"
#include "engine/util/config_lines.h"
#include "platform/line_reader.h"

constexpr std::size_t kOutputTextChars = 254;  // char[255] fields
constexpr std::size_t kOutputLabelChars = 99;  // char[100]
// A COM name or a device path, kept whole as long as its line (the serial
// line's open refuses a path too long for the system with its reason).
constexpr std::size_t kOutputComChars = platform::kMaxConfigLine;
// The longest MEC list the MEC Filter dialog takes (char[765]). A longer
// list in the file is read whole and used whole: cut, it would lose entries
// and pass (or block) MECs the file names.
constexpr std::size_t kOutputMecListChars = 764;

class COutputConfig {
public:
    std::string host = "127.0.0.1";       // line 1
    std::string groups;                   // 4
    std::string label = "New Output";     // 3
    int port = 6666;                      // 2
    int address = 0;                      // 5 (hex)
    bool enabled = false;                 // 6
    int taToQb17 = 0;                     // 10
    int taDevicePort1 = 49154;            // 12
    int taDevicePort2 = 49154;            // 14
    int taDeviceOutput = 0;               // 15
    std::string taDeviceAddress1 = "127.0.0.1"; // 11
    std::string taDeviceAddress2 = "127.0.0.1"; // 13
    int ptyToQb17 = 0;                    // 16
    int taResetSeconds = 0;               // 26
    std::string ptyDeviceAddress1 = "127.0.0.1"; // 17
    std::string ptyDeviceAddress2 = "127.0.0.1"; // 19
    int ptyDevicePort1 = 49154;           // 18
    int ptyDevicePort2 = 49154;           // 20
    int ptyDeviceOutput = 0;              // 21
    int spareAddress = 0;                 // 23 (hex)
    int dsIndex = 0;                      // 24
    int toMsmq = 0;                       // 7
    std::string msmqHost = "127.0.0.1";   // 8
    std::string msmqQueue = "TA-Notify";  // 9
    int logData = 0;                      // 22
    int msmqTransactional = 0;            // 25
    std::string loggingGroups;            // 27
    int medium = 1;                       // 28: 1 TCP/IP, 0 serial
    std::string comPort = "COM1";         // 29
    int baudRate = 9600;                  // 30
    int unidirectional = 0;               // 31
    int readIgnoreAck = 1;                // 40
    int udp = 0;                          // 32
    int shortFrame = 0;                   // 41
    int substitutePsn = 0;                // 42
    std::string regionalGroups;           // 43
    std::string mecList;                  // 33: hex MECs separated by ','
    int mecMode = 0;                      // 34: 1 block listed, 0 pass only listed
    int clockInterval = 0;                // 35
    int clockUtc = 0;                     // 36
    int clockUecp = 0;                    // 37
    int clockAddress = 0;                 // 38 (hex)
    int frameDelay = 0;                   // 39
    std::string name;                     // file stem, not stored
    // The lines as the file held them when loaded: a number line whose value
    // is unchanged is written back as it stood.
    std::vector<std::string> linesAsRead;

    // Reads config/out/<name>.txt: 0, or -1 when it cannot be opened (the
    // record is unchanged and "Cannot load config file: '<path>'" is shown).
    // A UECP address (line 5) that is no hexadecimal 0..ffff is taken as 0,
    // so that the output takes by address only what goes to every encoder;
    // refusedAddress (when given) then receives the line as it stands.
    // Text lines longer than their fields are kept cut (never inside a
    // character) and listed in cuts when given.
    int Load(const std::string& fileName, std::optional<std::string>* refusedAddress = nullptr,
             std::vector<ConfigLineCut>* cuts = nullptr);
    static constexpr int kMaxAddress = 0xFFFF;
    // Replaces config/out/<name>.txt as one step (the old file stays on any
    // failure): 0, or -1 (errno says why) when it cannot be written.
    int Save() const;
    // The file's text as Save writes it; nullopt (errno says why) when a text
    // cannot stand on one line.
    std::optional<std::string> FileText() const;
    // config/out/<name>.txt under the application folder.
    std::string FilePath() const;

    // "host:port" for TCP/IP, else the COM port name.
    std::string GetAddressText() const;

    // "log/output/DD.MM.YYYY_HH_" under the application folder; timeText
    // (when given) receives "HH:MM:SS" of the same reading of the clock.
    std::string GetLogFilePrefix(std::string* timeText = nullptr) const;

    // Error log (always written), through its one writer (CPortErrorLog),
    // which folds repeats of the same text.
    int LogError(const std::string& text) const;
    // The same, folded by what (a plural phrase) where the text differs from
    // line to line; count: how many the line stands for.
    int LogFault(std::string_view what, const std::string& text, uint64_t count = 1) const;
    // Where the error log is and how its lines read, for its writer.
    PortErrorFile ErrorFile() const;
    // "Connection lost!", with the reason in brackets when it is known.
    int LogConnectionLost(const std::string& reason = {}) const;
    int LogConnectionRecovered() const;
    // Data and info logs (only with "Log Data" 1). 0 written or nothing to
    // write, -1 when the file cannot be opened.
    int LogSent(const out_data& record) const;
    int LogAnswer(const uint8_t* frame, int length, int inputIndex) const;
    int LogInfo(const std::string& text) const;

private:
    // What follows "DD.MM.YYYY_HH_" in the name of the log with the extension.
    std::string LogPortPart(const char* extension) const;
    int WriteLog(const char* extension, const char* lead, const std::string& rest) const;
};
