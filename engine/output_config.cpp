#include "engine/output_config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/util/app_path.h"
#include "engine/util/config_lines.h"
#include "engine/input.h"
#include "engine/codec/dxa.h"
#include "engine/codec/mec_names.h"
#include "engine/message_box.h"
#include "engine/util/text_format.h"
#include "engine/util/utils.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/line_reader.h"

namespace {

std::string FileOf(const std::string& name)
{
    return CAppPath::Instance().MakePath("config/out/") + name + ".txt";
}

} // namespace

int COutputConfig::Load(const std::string& fileName)
{
    const std::string path = FileOf(fileName);
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        ShowMessageBox(FormatText("Cannot load config file: '%s'", path.c_str()), kMessageExclamation);
        return -1;
    }
    // Lines 1 to 25 have no default of their own: a file cut before them
    // leaves those fields as a new record has them.
    COutputConfig c;
    c.name = fileName;
    ConfigLineSource in{file, kOutputTextChars};
    int enabledValue = 0;
    in.Text(c.host, kOutputTextChars);
    in.Number(c.port);
    in.Text(c.label, kOutputLabelChars);
    in.Text(c.groups, kOutputTextChars);
    in.Hex(c.address);
    if (in.Number(enabledValue))
        c.enabled = enabledValue == 1;
    in.Number(c.toMsmq);
    in.Text(c.msmqHost, kOutputTextChars);
    in.Text(c.msmqQueue, kOutputTextChars);
    in.Number(c.taToQb17);
    in.Text(c.taDeviceAddress1, kOutputTextChars);
    in.Number(c.taDevicePort1);
    in.Text(c.taDeviceAddress2, kOutputTextChars);
    in.Number(c.taDevicePort2);
    in.Number(c.taDeviceOutput);
    in.Number(c.ptyToQb17);
    in.Text(c.ptyDeviceAddress1, kOutputTextChars);
    in.Number(c.ptyDevicePort1);
    in.Text(c.ptyDeviceAddress2, kOutputTextChars);
    in.Number(c.ptyDevicePort2);
    in.Number(c.ptyDeviceOutput);
    in.Number(c.logData);
    in.Hex(c.spareAddress);
    in.Number(c.dsIndex);
    in.Number(c.msmqTransactional);
    // From line 26 on a missing line gives its default (the new record's).
    in.Number(c.taResetSeconds);
    in.Text(c.loggingGroups, kOutputTextChars);
    in.Number(c.medium);
    in.Text(c.comPort, kOutputComChars);
    in.Number(c.baudRate);
    in.Number(c.unidirectional);
    in.Number(c.udp);
    in.Text(c.mecList, kOutputMecListChars);
    in.Number(c.mecMode);
    in.Number(c.clockInterval);
    in.Number(c.clockUtc);
    in.Number(c.clockUecp);
    in.Hex(c.clockAddress);
    in.Number(c.frameDelay);
    in.Number(c.readIgnoreAck);
    in.Number(c.shortFrame);
    in.Number(c.substitutePsn);
    in.Text(c.regionalGroups, kOutputTextChars);
    std::fclose(file);
    *this = std::move(c);
    return 0;
}

int COutputConfig::Save() const
{
    std::FILE* file = std::fopen(FileOf(name).c_str(), "w");
    if (!file)
        return -1;
    auto text = [&](const std::string& s) { platform::WriteConfigLine(file, s); };
    auto number = [&](int v) { std::fprintf(file, "%d\n", v); };
    auto hex = [&](int v) { std::fprintf(file, "%x\n", static_cast<unsigned>(v)); };
    text(host);
    number(port);
    text(label);
    text(groups);
    hex(address);
    number(enabled ? 1 : 0);
    number(toMsmq);
    text(msmqHost);
    text(msmqQueue);
    number(taToQb17);
    text(taDeviceAddress1);
    number(taDevicePort1);
    text(taDeviceAddress2);
    number(taDevicePort2);
    number(taDeviceOutput);
    number(ptyToQb17);
    text(ptyDeviceAddress1);
    number(ptyDevicePort1);
    text(ptyDeviceAddress2);
    number(ptyDevicePort2);
    number(ptyDeviceOutput);
    number(logData);
    hex(spareAddress);
    number(dsIndex);
    number(msmqTransactional);
    number(taResetSeconds);
    text(loggingGroups);
    number(medium);
    text(comPort);
    number(baudRate);
    number(unidirectional);
    number(udp);
    text(mecList);
    number(mecMode);
    number(clockInterval);
    number(clockUtc);
    number(clockUecp);
    hex(clockAddress);
    number(frameDelay);
    number(readIgnoreAck);
    number(shortFrame);
    number(substitutePsn);
    text(regionalGroups);
    bool ok = std::ferror(file) == 0;
    ok = std::fclose(file) == 0 && ok;
    return ok ? 0 : -1;
}

std::string COutputConfig::GetAddressText() const
{
    return medium == 1 ? FormatText("%s:%d", host.c_str(), port) : comPort;
}

std::string COutputConfig::GetLogFilePrefix(std::string* timeText) const
{
    const platform::LocalTime t = platform::LocalNow();
    if (timeText)
        *timeText = FormatText("%02d:%02d:%02d", t.hour, t.minute, t.second);
    return CAppPath::Instance().GetBaseDir() +
           FormatText("log/output/%02d.%02d.%04d_%02d_", t.day, t.month, t.year, t.hour);
}

int COutputConfig::WriteLog(const char* extension, const char* lead, const std::string& rest) const
{
    std::string time;
    std::string path = GetLogFilePrefix(&time);
    // Host and COM name come from the configuration: keep them one file name.
    if (medium == 1)
        path += FormatText("%s_%d.%s", SafeFileComponent(host).c_str(), port, extension);
    else
        path += FormatText("%s.%s", SafeFileComponent(comPort).c_str(), extension);
    return platform::AppendToFile(path, lead + time + rest) ? 0 : -1;
}

int COutputConfig::LogError(const std::string& text) const
{
    return WriteLog("err", "", "\t" + text + "\n");
}

int COutputConfig::LogConnectionLost() const
{
    return WriteLog("err", "", "\tConnection lost!\n");
}

int COutputConfig::LogConnectionRecovered() const
{
    return WriteLog("err", "", "\tConnection recovered!\n");
}

int COutputConfig::LogInfo(const std::string& text) const
{
    if (logData != 1)
        return 0;
    return WriteLog("info", "  ", "\t" + text + "\n");
}

int COutputConfig::LogSent(const out_data& record) const
{
    if (logData != 1)
        return 0;
    std::string rest = "\t";
    if (record.sourceInput == -1) {
        rest += "RTC\tZELK generated\t";
    } else {
        rest += (record.kind == 1 ? DxaTypeName(record.frame[4]) : MecName(record.frame[5])) + "\t";
        const CInput* input = InputAt(record.sourceInput);
        std::string port = input ? input->GetPortInfo(true) : std::string();
        std::string type = input ? input->GetTypeName() : std::string();
        rest += "'" + port + "/" + type + "'\t";
    }
    const int length = std::clamp(record.length, 0, kOutDataFrameSize);
    rest += BytesToHexText(record.frame.data(), static_cast<std::size_t>(length)) + "\n";
    return WriteLog("log", "> ", rest);
}

int COutputConfig::LogAnswer(const uint8_t* frame, int length, int inputIndex) const
{
    if (logData != 1)
        return 0;
    if (length < 1 || !frame)
        return WriteLog("log", "< ", "\t\tNo Answer From Encoder!\n");
    std::string rest = "\t" + (length > 5 ? MecName(frame[5]) : MecName(0)) + "\t";
    const CInput* input = InputAt(inputIndex);
    if (!input)
        rest += "From Encoder\t";
    else
        rest += input->GetTypeName() + "\t'" + input->GetPortInfo(true) + "'\t";
    rest += BytesToHexText(frame, static_cast<std::size_t>(length)) + "\n";
    return WriteLog("log", "< ", rest);
}
