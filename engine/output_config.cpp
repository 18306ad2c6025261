/*
 * Reads, writes and logs one output's configuration. The table in OutputLines ties each numbered
 * line of config/out/<name>.txt to a COutputConfig member and the way its text is parsed, and
 * Load, FileText and Save all go through that table, so adding a line means adding one entry. Load
 * fills a fresh record and replaces the object only once the file has been read. The log methods
 * build file names under log/output/ from the local time and the port, and the data logs write
 * only when logData is 1.
 */
#include "engine/output_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "engine/util/app_path.h"
#include "engine/util/config_lines.h"
#include "engine/input.h"
#include "engine/log_health.h"
#include "engine/codec/dxa.h"
#include "engine/codec/mec_names.h"
#include "engine/message_box.h"
#include "engine/port_error_log.h"
#include "engine/util/text_format.h"
#include "engine/util/utils.h"
#include "platform/clock.h"
#include "platform/file_ops.h"

namespace {

// Load and FilePath both build the path here, so a record saves to the same file it was loaded
// from; for example, name "enc1" maps to config/out/enc1.txt under the application path.
std::string FileOf(const std::string& name)
{
    return CAppPath::Instance().MakePath("config/out/") + name + ".txt";
}

// The 43 lines of an output's file. A missing line (a file cut short, or one
// written before its later lines existed) gives the value of a new record.
std::span<const ConfigLine<COutputConfig>> OutputLines()
{
    using K = LineKind;
    using C = COutputConfig;
    // Each entry holds the line number, the member, the parse kind (Text with its character limit
    // and a name, Decimal, Hex or Flag). It is static so the returned span stays valid after the
    // call.
    static constexpr ConfigLine<COutputConfig> kLines[] = {
        {1, &C::host, K::Text, kOutputTextChars, {}, "host"},
        {2, &C::port, K::Decimal},
        {3, &C::label, K::Text, kOutputLabelChars, {}, "label"},
        {4, &C::groups, K::Text, kOutputTextChars, {}, "groups"},
        {5, &C::address, K::Hex},
        {6, &C::enabled, K::Flag},
        {7, &C::toMsmq, K::Decimal},
        {8, &C::msmqHost, K::Text, kOutputTextChars, {}, "msmqHost"},
        {9, &C::msmqQueue, K::Text, kOutputTextChars, {}, "msmqQueue"},
        {10, &C::taToQb17, K::Decimal},
        {11, &C::taDeviceAddress1, K::Text, kOutputTextChars, {}, "taDeviceAddress1"},
        {12, &C::taDevicePort1, K::Decimal},
        {13, &C::taDeviceAddress2, K::Text, kOutputTextChars, {}, "taDeviceAddress2"},
        {14, &C::taDevicePort2, K::Decimal},
        {15, &C::taDeviceOutput, K::Decimal},
        {16, &C::ptyToQb17, K::Decimal},
        {17, &C::ptyDeviceAddress1, K::Text, kOutputTextChars, {}, "ptyDeviceAddress1"},
        {18, &C::ptyDevicePort1, K::Decimal},
        {19, &C::ptyDeviceAddress2, K::Text, kOutputTextChars, {}, "ptyDeviceAddress2"},
        {20, &C::ptyDevicePort2, K::Decimal},
        {21, &C::ptyDeviceOutput, K::Decimal},
        {22, &C::logData, K::Decimal},
        {23, &C::spareAddress, K::Hex},
        {24, &C::dsIndex, K::Decimal},
        {25, &C::msmqTransactional, K::Decimal},
        {26, &C::taResetSeconds, K::Decimal},
        {27, &C::loggingGroups, K::Text, kOutputTextChars, {}, "loggingGroups"},
        {28, &C::medium, K::Decimal},
        {29, &C::comPort, K::Text, kOutputComChars, {}, "comPort"},
        {30, &C::baudRate, K::Decimal},
        {31, &C::unidirectional, K::Decimal},
        {32, &C::udp, K::Decimal},
        {33, &C::mecList, K::Text, platform::kMaxConfigLine, {}, "mecList"},
        {34, &C::mecMode, K::Decimal},
        {35, &C::clockInterval, K::Decimal},
        {36, &C::clockUtc, K::Decimal},
        {37, &C::clockUecp, K::Decimal},
        {38, &C::clockAddress, K::Hex},
        {39, &C::frameDelay, K::Decimal},
        {40, &C::readIgnoreAck, K::Decimal},
        {41, &C::shortFrame, K::Decimal},
        {42, &C::substitutePsn, K::Decimal},
        {43, &C::regionalGroups, K::Text, kOutputTextChars, {}, "regionalGroups"},
    };
    // ConfigLinesValid checks the table at compile time, so a malformed table fails the build.
    static_assert(ConfigLinesValid(kLines));
    return kLines;
}

} // namespace

int COutputConfig::Load(const std::string& fileName, std::optional<std::string>* refusedAddress,
                        std::vector<ConfigLineCut>* cuts)
{
    const std::string path = FileOf(fileName);
    std::FILE* file = platform::OpenRegularFile(path);
    if (!file) {
        ShowMessageBox(FormatText("Cannot load config file: '%s'", path.c_str()), kMessageExclamation);
        return -1;
    }
    // fresh is a default record and c starts as a copy of it, so any line the file lacks keeps its
    // default value.
    const COutputConfig fresh;
    COutputConfig c = fresh;
    c.name = fileName;
    ConfigLineSource in{file, kOutputTextChars};
    ReadConfigLines(in, OutputLines(), c, fresh, &c.linesAsRead, cuts);
    std::optional<std::string> refused;
    // The valid range is 0..kMaxAddress. A bad value is reset to 0, and the text as the user typed
    // it is handed back through refusedAddress.
    if (c.address < 0 || c.address > kMaxAddress) {
        // Read as -1, such a text would match frames to ffff, 003f, ffc0, ...
        std::rewind(file);
        ConfigLineSource again{file, kOutputTextChars};
        std::string typed;
        for (int n = 1; n <= 5 && again.Next(typed); ++n) {
        }
        refused = typed;
        c.address = 0;
    }
    // On an open failure Load has already returned -1 after the message box, and *this stays
    // untouched.
    std::fclose(file);
    *this = std::move(c);
    // When the address was valid, refused is empty, which clears any value the caller passed in.
    if (refusedAddress)
        *refusedAddress = std::move(refused);
    return 0;
}

int COutputConfig::Save() const
{
    // Replaced whole: a crash or a full disk never leaves an output file cut
    // short, which would load with defaults in its later lines.
    const std::optional<std::string> text = FileText();
    if (!text)
        return -1;
    // ReplaceFileContent returning true gives 0; any failure, including one from FileText, gives
    // -1.
    return platform::ReplaceFileContent(FilePath(), *text) ? 0 : -1;
}

std::optional<std::string> COutputConfig::FileText() const
{
    return ConfigLinesText(OutputLines(), *this, linesAsRead);
}

std::string COutputConfig::FilePath() const
{
    return FileOf(name);
}

std::string COutputConfig::GetAddressText() const
{
    // medium 1 is a network link shown as host:port, for example "enc:2000". Any other medium
    // shows the COM port name.
    return medium == 1 ? FormatText("%s:%d", host.c_str(), port) : comPort;
}

std::string COutputConfig::GetLogFilePrefix(std::string* timeText) const
{
    const platform::LocalTime t = platform::LocalNow();
    if (timeText)
        *timeText = FormatText("%02d:%02d:%02d", t.hour, t.minute, t.second);
    // The prefix carries day, month, four-digit year and hour, so each port gets a new log file
    // every hour.
    return CAppPath::Instance().GetBaseDir() +
           FormatText("log/output/%02d.%02d.%04d_%02d_", t.day, t.month, t.year, t.hour);
}

std::string COutputConfig::LogPortPart(const char* extension) const
{
    // Host and COM name come from the configuration: keep them one file name.
    if (medium == 1)
        return FormatText("%s_%d.%s", SafeFileComponent(host).c_str(), port, extension);
    return FormatText("%s.%s", SafeFileComponent(comPort).c_str(), extension);
}

int COutputConfig::WriteLog(const char* extension, const char* lead, const std::string& rest) const
{
    std::string time;
    const std::string path = GetLogFilePrefix(&time) + LogPortPart(extension);
    // The written line is the lead, then the time as hh:mm:ss, then the rest. A failed Append
    // gives -1.
    return g_logHealth.Append(path, lead + time + rest) ? 0 : -1;
}

PortErrorFile COutputConfig::ErrorFile() const
{
    PortErrorFile file;
    // The folder and port part match WriteLog's, but without the hourly date prefix.
    file.folder = CAppPath::Instance().GetBaseDir() + "log/output/";
    file.portPart = LogPortPart("err");
    return file;
}

int COutputConfig::LogError(const std::string& text) const
{
    return CPortErrorLog::Instance().WriteText(ErrorFile(), text, "\t" + text + "\n");
}

int COutputConfig::LogFault(std::string_view what, const std::string& text, uint64_t count) const
{
    // The count is passed through so that faults folded after the first can be written as one line
    // with their number.
    return CPortErrorLog::Instance().Write(ErrorFile(), what, what, "\t" + text + "\n", count);
}

int COutputConfig::LogConnectionLost(const std::string& reason) const
{
    // An empty reason writes the bare "Connection lost!".
    return LogError(reason.empty() ? "Connection lost!" : "Connection lost! (" + reason + ")");
}

int COutputConfig::LogConnectionRecovered() const
{
    return LogError("Connection recovered!");
}

int COutputConfig::LogInfo(const std::string& text) const
{
    // Returns 0 when logging is off, the same as a successful write.
    if (logData != 1)
        return 0;
    return WriteLog("info", "  ", "\t" + text + "\n");
}

int COutputConfig::LogSent(const out_data& record) const
{
    if (logData != 1)
        return 0;
    std::string rest = "\t";
    // A record with source -1 has no input behind it and is logged as RTC.
    if (record.sourceInput == -1) {
        rest += "RTC\tZELK generated\t";
    } else {
        // kind 1 is DXA, named by frame byte 4. Other kinds are UECP, named by the MEC at byte 5.
        rest += (record.kind == 1 ? DxaTypeName(record.frame[4]) : MecName(record.frame[5])) + "\t";
        const CInput* input = InputAt(record.sourceInput);
        std::string port = input ? input->GetPortInfo(true) : std::string();
        std::string type = input ? input->GetTypeName() : std::string();
        rest += "'" + port + "/" + type + "'\t";
    }
    // The clamp keeps a bad length inside the frame buffer: -3 writes no bytes, and a length above
    // kOutDataFrameSize writes only kOutDataFrameSize bytes.
    const int length = std::clamp(record.length, 0, kOutDataFrameSize);
    rest += BytesToHexText(record.frame.data(), static_cast<std::size_t>(length)) + "\n";
    return WriteLog("log", "> ", rest);
}

int COutputConfig::LogAnswer(const uint8_t* frame, int length, int inputIndex) const
{
    if (logData != 1)
        return 0;
    // A null or empty answer is logged as a missing answer rather than as bytes.
    if (length < 1 || !frame)
        return WriteLog("log", "< ", "\t\tNo Answer From Encoder!\n");
    // A frame of five bytes or fewer has no MEC byte, so it is named as MEC 0.
    std::string rest = "\t" + (length > 5 ? MecName(frame[5]) : MecName(0)) + "\t";
    const CInput* input = InputAt(inputIndex);
    // An index with no input behind it is logged as coming from the encoder.
    if (!input)
        rest += "From Encoder\t";
    else
        rest += input->GetTypeName() + "\t'" + input->GetPortInfo(true) + "'\t";
    rest += BytesToHexText(frame, static_cast<std::size_t>(length)) + "\n";
    return WriteLog("log", "< ", rest);
}
