/*
 * Keeps one input's configuration, read from its file stem, and runs it through a worker part made
 * by the factory registered for its protocol type. Load reads the file and Adopt installs it,
 * dropping an idle part of another type; Start then builds a part when none matches m_type and
 * starts it. The part is a shared pointer under m_partLock, so readers copied by Part keep it
 * alive across a swap. The pair fields of m_cfg are guarded by m_mirrorLock, the counters by
 * m_counterLock and log appends by m_logLock, while m_logData mirrors logData for reads without a
 * lock. Main/backup roles are decided by CPairRoles.
 */
#include "engine/input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "engine/util/app_path.h"
#include "engine/util/config_lines.h"
#include "engine/codec/dxa.h"
#include "engine/event_log.h"
#include "engine/log_health.h"
#include "engine/input_helper.h"
#include "engine/pair_roles.h"
#include "engine/codec/mec_names.h"
#include "engine/util/parser.h"
#include "engine/view_notifier.h"
#include "engine/output_config.h"
#include "engine/util/text_format.h"
#include "engine/util/utils.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/line_reader.h"

// Every input's slot, read by index through InputAt; each slot is atomic, so another thread reads
// a whole pointer, and null marks an empty slot.
std::array<std::atomic<CInput*>, kMaxInputs> g_inputs{};

namespace {

// Types whose worker is not part of this build have no factory.
std::array<CInput::PartFactory, kInputTypeCount> s_factories{};

// The application path of config/in/ followed by the stem and ".txt", so stem "radio1" names
// radio1.txt in that folder.
std::string FileOf(const std::string& stem)
{
    return CAppPath::Instance().MakePath("config/in/") + stem + ".txt";
}

// A DXA frame is named by DxaTypeName of byte 4, any other by MecName of byte 5; a frame too short
// to hold that byte is named as code 0.
std::string FrameName(const uint8_t* frame, int length, bool dxa)
{
    if (dxa)
        return length > 4 ? DxaTypeName(frame[4]) : DxaTypeName(0);
    return length > 5 ? MecName(frame[5]) : MecName(0);
}

// A zero or negative length gives an empty text instead of a negative count cast to a huge size_t.
std::string Hex(const uint8_t* frame, int length)
{
    return length > 0 ? BytesToHexText(frame, static_cast<std::size_t>(length)) : std::string();
}

} // namespace

// Only these exact texts match; any other text, including other letter case, gives kInputNoType.
int InputTypeOfProtocol(const std::string& protocol)
{
    if (protocol == "UECP")
        return kInputUecp;
    if (protocol == "XML over MMQ")
        return kInputXmlMmq;
    if (protocol == "GP I/O")
        return kInputGpio;
    if (protocol == "QB17")
        return kInputQb17;
    if (protocol == "DXA_EWS")
        return kInputDxaEws;
    if (protocol == "DXA")
        return kInputDxa;
    return kInputNoType;
}

// The shown names differ from the protocol texts: "XML over MMQ" shows as MMQ and "DXA_EWS" as
// "DXA EWS"; any other value, kInputNoType included, shows as "No Type".
std::string InputTypeName(int type)
{
    switch (type) {
    case kInputUecp: return "UECP";
    case kInputXmlMmq: return "MMQ";
    case kInputGpio: return "GP I/O";
    case kInputQb17: return "QB17";
    case kInputDxa: return "DXA";
    case kInputDxaEws: return "DXA EWS";
    default: return "No Type";
    }
}

// Indices outside 0..kMaxInputs-1, such as the -1 of an unresolved partner, give null instead of
// reading past g_inputs.
CInput* InputAt(int index)
{
    return index >= 0 && index < kMaxInputs ? g_inputs[static_cast<std::size_t>(index)].load() : nullptr;
}

// A type outside 0..kInputTypeCount-1 is ignored, and a later call for the same type replaces the
// earlier factory.
void CInput::SetPartFactory(int type, PartFactory factory)
{
    if (type >= 0 && type < kInputTypeCount)
        s_factories[static_cast<std::size_t>(type)] = factory;
}

CInput::CInput() = default;

CInput::~CInput()
{
    // A part whose thread still runs must not be freed under it.
    if (const std::shared_ptr<CInputPart> part = Part(); part && part->IsRunning())
        part->Stop();
}

// Hands out a copy of the shared pointer taken under m_partLock, so the caller keeps the part
// alive even when Start or Adopt swaps it out meanwhile.
std::shared_ptr<CInputPart> CInput::Part() const
{
    std::lock_guard lock(m_partLock);
    return m_part;
}

namespace {

// The 35 lines of an input's file. Lines 1 to 15 have no default of their
// own: a file cut before them gives the values of a new input. From line 16
// on a missing line has a default of its own.
std::span<const ConfigLine<InputConfig>> InputLines()
{
    using K = LineKind;
    using C = InputConfig;
    // Each entry pairs a line number with its field, kind and length limit; MissingReadsAs gives
    // the text read when the file ends before that line, and kKeepWhenMissing leaves the groups
    // value the config already holds.
    static constexpr ConfigLine<InputConfig> kLines[] = {
        {1, &C::label, K::Text, kInputTextChars, {}, "label"},
        {2, &C::spare, K::Text, kInputTextChars, {}, "spare"},
        {3, &C::protocol, K::Text, kInputTextChars, {}, "protocol"},
        {4, &C::listenPort, K::Decimal},
        {5, &C::queueName, K::Text, kInputTextChars, {}, "queueName"},
        {6, &C::routingMode, K::Decimal},
        {7, &C::ipAddress, K::Text, kInputTextChars, {}, "ipAddress"},
        {8, &C::gpioInput, K::Decimal},
        {9, &C::notifyList, K::Text, kInputNotifyChars, {}, "notifyList"},
        {10, &C::enabled, K::Flag},
        {11, &C::webIoPort1, K::Decimal},
        {12, &C::webIoPort2, K::Decimal},
        {13, &C::webIoAddress2, K::Text, kInputTextChars, {}, "webIoAddress2"},
        {14, &C::notifyKind, K::Decimal},
        {15, &C::logData, K::Decimal},
        {16, &C::transactional, K::Flag, 0, MissingReadsAs("0")},
        {17, &C::groups, K::Text, kInputGroupChars, kKeepWhenMissing, "groups"},
        {18, &C::highPriority, K::Decimal, 0, MissingReadsAs("0")},
        {19, &C::timeoutSeconds, K::Decimal, 0, MissingReadsAs("0")},
        {20, &C::network, K::Decimal, 0, MissingReadsAs("1")},
        {21, &C::comPort, K::Text, kInputComChars, MissingReadsAs("COM1"), "comPort"},
        {22, &C::baudRate, K::Decimal, 0, MissingReadsAs("9600")},
        {23, &C::qb17Address1, K::Text, kInputTextChars, MissingReadsAs("127.0.0.1"), "qb17Address1"},
        {24, &C::qb17Address2, K::Text, kInputTextChars, MissingReadsAs("127.0.0.1"), "qb17Address2"},
        {25, &C::qb17Port1, K::Decimal, 0, MissingReadsAs("6668")},
        {26, &C::qb17Port2, K::Decimal, 0, MissingReadsAs("6669")},
        {27, &C::qb17Input, K::Decimal, 0, MissingReadsAs("0")},
        {28, &C::useAddressTable, K::Decimal, 0, MissingReadsAs("0")},
        {29, &C::partner, K::Text, kInputTextChars, MissingReadsAs(""), "partner"},
        {30, &C::switchOverSeconds, K::Decimal, 0, MissingReadsAs("0")},
        {31, &C::isMain, K::Decimal, 0, MissingReadsAs("0")},
        {32, &C::portId, K::Decimal, 0, MissingReadsAs("0")},
        {33, &C::noAck, K::Decimal, 0, MissingReadsAs("0")},
        {34, &C::noSendBack, K::Decimal, 0, MissingReadsAs("1")},
        {35, &C::useUdp, K::Decimal, 0, MissingReadsAs("0")},
    };
    // A table that fails ConfigLinesValid stops the build instead of misreading files at run time.
    static_assert(ConfigLinesValid(kLines));
    return kLines;
}

} // namespace

// Returns false only when the file cannot be opened as a regular file, leaving config untouched.
// Otherwise config starts from the current m_cfg, so a line kept when missing keeps its value;
// other missing lines take InputConfig{} values or their own defaults, and cuts, when given,
// collects what ReadConfigLines reports.
bool CInput::ReadConfig(const std::string& stem, InputConfig& config, std::vector<ConfigLineCut>* cuts) const
{
    std::FILE* file = platform::OpenRegularFile(FileOf(stem));
    if (!file)
        return false;
    config = m_cfg; // a missing group line keeps the value
    ConfigLineSource in{file, kInputTextChars};
    ReadConfigLines(in, InputLines(), config, InputConfig{}, nullptr, cuts);
    std::fclose(file);
    return true;
}

// The file name is written only when it differs, m_cfg is replaced under m_mirrorLock, and
// m_logData is refreshed for the log methods. A part of another type is dropped only when it is
// not running; a running one stays, and Start then refuses to replace it. The dropped part is
// released when the local goes out of scope, after m_partLock is let go.
void CInput::Adopt(const std::string& stem, InputConfig config)
{
    if (m_fileName != stem) // a partner's worker may be reading it (a reload keeps it)
        m_fileName = stem;
    {
        // A partner's worker reads line 29 to see whether it is named back.
        std::lock_guard lock(m_mirrorLock);
        m_cfg = std::move(config);
    }
    m_logData.store(m_cfg.logData);
    const int type = InputTypeOfProtocol(m_cfg.protocol);
    std::shared_ptr<CInputPart> dropped; // freed once no reader holds it
    {
        std::lock_guard lock(m_partLock);
        // For example, a protocol changed from UECP to DXA while the UECP part is stopped: the
        // part is moved out and m_partType becomes kInputNoType, so the next Start builds a DXA
        // part.
        if (type != m_partType && m_part && !m_part->IsRunning()) {
            dropped = std::move(m_part);
            m_partType = kInputNoType;
        }
    }
    m_type = type;
}

// Returns -1 when the file cannot be opened, else 0; the active flag then follows isMain, so a
// main input starts active and any other inactive.
int CInput::Load(const std::string& stem, std::vector<ConfigLineCut>* cuts)
{
    InputConfig c;
    if (!ReadConfig(stem, c, cuts))
        return -1;
    Adopt(stem, std::move(c));
    SetActive(m_cfg.isMain != 0 ? 1 : 0);
    return 0;
}

int CInput::Save()
{
    return SaveConfig(m_cfg);
}

int CInput::SaveConfig(const InputConfig& config) const
{
    // The file is replaced whole: a full disk or a crash mid-write leaves
    // the old file, never a cut one that would load with other values.
    const std::optional<std::string> text = ConfigLinesText(InputLines(), config);
    // ConfigLinesText gives nothing when the config cannot be turned into lines; the file is then
    // left as it is and -1 is returned.
    if (!text)
        return -1;
    return platform::ReplaceFileContent(FilePath(), *text) ? 0 : -1;
}

// Writes the current config with only the partner, switch-over and role fields replaced; m_cfg is
// copied under m_mirrorLock and not itself altered.
int CInput::SaveMirror(const std::string& partner, int switchOverSeconds, int isMain) const
{
    InputConfig config;
    {
        std::lock_guard lock(m_mirrorLock);
        config = m_cfg;
    }
    config.partner = partner;
    config.switchOverSeconds = switchOverSeconds;
    config.isMain = isMain;
    return SaveConfig(config);
}

std::string CInput::FilePath() const
{
    return FileOf(m_fileName);
}

// The current part, if any, gets the index too; Start hands it to every part it makes.
void CInput::SetIndex(int index)
{
    m_index = index;
    if (const std::shared_ptr<CInputPart> part = Part())
        part->SetIndex(index);
}

// Loads the address table at each start, then refuses an unknown type with a logged error and a
// post to the view. A part is made only when none exists or its type differs from m_type; a part
// of the old type that still runs makes Start return -1 without a log line. Otherwise the result
// is the part's own Start.
int CInput::Start()
{
    LoadAddressTable();
    if (m_type < 0 || m_type >= kInputTypeCount) {
        LogError(nullptr, 0, FormatText("Cannot start: unknown protocol '%s'.", m_cfg.protocol.c_str()),
                 0);
        PostToView(kInputPostError);
        return -1;
    }
    std::shared_ptr<CInputPart> part = Part();
    if (!part || m_partType != m_type) {
        if (part && part->IsRunning())
            return -1;
        // A null factory (a type not in this build) leaves part null, so the swap stores null in
        // m_part.
        PartFactory factory = s_factories[static_cast<std::size_t>(m_type.load())];
        part = factory ? std::shared_ptr<CInputPart>(factory(*this)) : nullptr;
        {
            // A partner's worker or an output may hold the part replaced; it
            // is freed when the last of them lets it go.
            std::lock_guard lock(m_partLock);
            std::swap(m_part, part);
            // m_partType records the type only when a part was made; a null part leaves
            // kInputNoType, so the next Start tries again.
            m_partType = m_part ? m_type.load() : kInputNoType;
        }
        // Read again from m_part: after the swap the local holds the old part, which is released
        // here.
        part = Part();
        if (!part) {
            LogError(nullptr, 0,
                     FormatText("Cannot start: input type '%s' is not available.",
                                GetTypeName().c_str()),
                     0);
            PostToView(kInputPostError);
            return -1;
        }
        part->SetIndex(m_index);
    }
    return part->Start();
}

// Returns -1 for an unknown type without touching the part. UECP, DXA and DXA-EWS inputs first
// hand the active role to their partner, then the part is stopped.
int CInput::Stop()
{
    if (m_type < 0 || m_type >= kInputTypeCount)
        return -1;
    if (m_type == kInputUecp || m_type == kInputDxa || m_type == kInputDxaEws)
        HandOver();
    if (const std::shared_ptr<CInputPart> part = Part())
        part->Stop();
    return 0;
}

// Only asks the part to stop and returns 0 at once; IsRunning shows when it has stopped.
int CInput::RequestStop()
{
    if (const std::shared_ptr<CInputPart> part = Part())
        part->RequestStop();
    return 0;
}

int CInput::IsRunning()
{
    // The part as it is now: a reload or start on the window's thread may
    // replace it meanwhile, but not free it under this call.
    const std::shared_ptr<CInputPart> part = Part();
    return part ? part->IsRunning() : 0;
}

bool CInput::RetriesAfterError() const
{
    const std::shared_ptr<CInputPart> part = Part();
    return part && part->RetriesAfterError();
}

int CInput::GetLastNotifiedValue() const
{
    const std::shared_ptr<CInputPart> part = Part();
    return part ? part->LastNotifiedValue() : 0;
}

// Gives "in/out/dropped", such as "12/10/2", read under the same lock as the Add methods, so the
// three counts are of one moment.
std::string CInput::GetCountersText()
{
    std::lock_guard lock(m_counterLock);
    return FormatText("%d/%d/%d", m_in, m_out, m_dropped);
}

void CInput::AddIn(int n)
{
    std::lock_guard lock(m_counterLock);
    m_in += n;
}

void CInput::AddOut(int n)
{
    std::lock_guard lock(m_counterLock);
    m_out += n;
}

void CInput::AddDropped(int n)
{
    std::lock_guard lock(m_counterLock);
    m_dropped += n;
}

void CInput::ResetCounters()
{
    std::lock_guard lock(m_counterLock);
    m_in = m_out = m_dropped = 0;
}

namespace {

// A network input shows its listen port, any other its COM port text.
std::string LinkPortText(const InputConfig& c)
{
    return c.network == 1 ? std::to_string(c.listenPort) : c.comPort;
}

} // namespace

// A UECP or DXA input with a partner that names it back shows both links: a main on port 5000
// paired with an input on COM2 gives "5000 -> COM2", any other role "<-". Other types show their
// queue, or address and input number; QB17 shows its input plus one.
std::string CInput::GetPortInfo(bool withPartner) const
{
    switch (m_type.load()) {
    case kInputUecp:
    case kInputDxa:
    case kInputDxaEws: {
        std::string text = LinkPortText(m_cfg);
        if (withPartner && !m_cfg.partner.empty()) {
            // Only a partner that names this input back makes a pair: one
            // that does not leaves this input working alone, without arrow.
            if (const CInput* partner = InputAt(CInputHelper::FindMutualPartner(m_fileName, m_cfg.partner))) {
                text += m_cfg.isMain == 1 ? " -> " : " <- ";
                text += LinkPortText(partner->m_cfg);
            }
        }
        return text;
    }
    case kInputXmlMmq: return m_cfg.queueName;
    case kInputGpio: return FormatText("%s -> %d", m_cfg.ipAddress.c_str(), m_cfg.gpioInput);
    case kInputQb17: return FormatText("%s -> %d", m_cfg.qb17Address1.c_str(), m_cfg.qb17Input + 1);
    default: return "No Info";
    }
}

// ---- port logs ----

namespace {

// Data logs take the plain "log" extension.
const char* LogExtension(int logKind)
{
    switch (logKind) {
    case kInputLogError: return "err.log";
    case kInputLogInfo: return "info.log";
    default: return "log";
    }
}

// What follows "DD.MM.YYYY_HH_" in the name of a log of the kind. stem: the
// input's file stem, which names the logs of an input without a type.
std::string LogPortPart(const InputConfig& c, const std::string& stem, int type, int logKind)
{
    const char* ext = LogExtension(logKind);
    // A UECP input on the network with listen port 5000 gives "UECP_5000.err.log" for its error
    // log; a serial one uses its COM port made fit for a file name.
    auto link = [&]() {
        return c.network == 1 ? FormatText("%d.%s", c.listenPort, ext)
                              : FormatText("%s.%s", SafeFileComponent(c.comPort).c_str(), ext);
    };
    switch (type) {
    case kInputUecp: return "UECP_" + link();
    case kInputDxa: return "DXA_" + link();
    case kInputDxaEws: return "DXA_EWS_" + link();
    case kInputXmlMmq:
        return FormatText("XML-MMQ_%s_%s.%s", SafeFileComponent(c.ipAddress).c_str(),
                          SafeFileComponent(c.queueName).c_str(), ext);
    case kInputGpio: {
        const std::string& ip = c.ipAddress == "0.0.0.0" ? c.webIoAddress2 : c.ipAddress;
        return FormatText("GP-IO_%s_%d.%s", SafeFileComponent(ip).c_str(), c.gpioInput, ext);
    }
    case kInputQb17: {
        const std::string& ip = c.qb17Address1 == "0.0.0.0" ? c.qb17Address2 : c.qb17Address1;
        return FormatText("QB-17_%s_%d.%s", SafeFileComponent(ip).c_str(), c.qb17Input, ext);
    }
    default:
        // A protocol line that names no type (a typo): the input's own file
        // stem keeps its lines apart from every other input's.
        return FormatText("No-Type_%s.%s", SafeFileComponent(stem).c_str(), ext);
    }
}

std::string LogFolder()
{
    return CAppPath::Instance().GetBaseDir() + "log/input/";
}

} // namespace

// The name carries day, month, four-digit year and hour, so each hour begins a new file; timeText,
// when given, gets HH:MM:SS of the same moment, so the line and its file agree.
std::string CInput::GetLogFileName(int logKind, std::string* timeText) const
{
    const platform::LocalTime now = platform::LocalNow();
    if (timeText)
        *timeText = FormatText("%02d:%02d:%02d", now.hour, now.minute, now.second);
    return LogFolder() + FormatText("%02d.%02d.%04d_%02d_", now.day, now.month, now.year, now.hour) +
           LogPortPart(m_cfg, m_fileName, m_type.load(), logKind);
}

// Gives CPortErrorLog the same folder and name part as this input's hourly error file, with the
// lead and field texts that go with its error lines.
PortErrorFile CInput::ErrorFile() const
{
    PortErrorFile file;
    file.folder = LogFolder();
    file.portPart = LogPortPart(m_cfg, m_fileName, m_type.load(), kInputLogError);
    file.lead = "  ";
    file.textBefore = "\t-\t-\t'";
    file.textAfter = "'\t-- N/A --\n";
    return file;
}

// Sets both the config field and the atomic copy that the log methods read without a lock.
void CInput::SetLogData(int value)
{
    m_cfg.logData = value;
    m_logData.store(value);
}

// Path and time are taken before m_logLock, which then keeps this input's appends apart; a lead is
// followed by the time, so a line starts "< 14:05:09" and then rest. Returns -1 when the append
// fails.
int CInput::WriteLog(int logKind, const char* lead, const std::string& rest)
{
    std::string time;
    const std::string path = GetLogFileName(logKind, &time);
    std::string line = lead ? std::string(lead) + time + rest : rest;
    std::lock_guard lock(m_logLock);
    return g_logHealth.Append(path, line) ? 0 : -1;
}

int CInput::LogDataLine(const std::string& text)
{
    if (m_logData.load() == 0)
        return 0;
    return WriteLog(kInputLogData, nullptr, "\t\t\t" + text + "\n");
}

// prefix chooses "< " (non-zero) or "> " (zero) as the lead; the frame is always named as DXA.
int CInput::LogDxaFrame(const uint8_t* frame, int length, int logKind, int prefix)
{
    if (m_logData.load() == 0)
        return 0;
    return WriteLog(logKind, prefix ? "< " : "> ",
                    "\t" + FrameName(frame, length, true) + "\t\t\t" + Hex(frame, length) + "\n");
}

// The name is read from the whole fixed-size frame buffer, while only length bytes, clamped to
// 0..kOutDataFrameSize, are shown as hex; kind 1 names it as DXA. The target shows as host or COM
// port by its medium, then its label.
int CInput::LogForward(const out_data& record, const COutputConfig* target, int logKind)
{
    if (m_logData.load() == 0)
        return 0;
    const int length = std::clamp(record.length, 0, kOutDataFrameSize);
    std::string rest =
        "\t" + FrameName(record.frame.data(), kOutDataFrameSize, record.kind == 1) + "\t";
    if (!target)
        rest += "NoOutput\t\t";
    else
        rest += "'" + (target->medium == 1 ? target->host : target->comPort) + "/" + target->label +
                "'\t";
    rest += Hex(record.frame.data(), length) + "\n";
    return WriteLog(logKind, "> ", rest);
}

int CInput::LogReply(const uint8_t* frame, int length, const COutputConfig& output)
{
    if (m_logData.load() == 0)
        return 0;
    return WriteLog(kInputLogData, "< ",
                    "\t" + FrameName(frame, length, false) + "\t" + output.host + "\t'" +
                        output.label + "'\t" + Hex(frame, length) + "\n");
}

namespace {

// The line after its time: "\tRT\t-\t'Wrong CRC'\tFE,...\n".
std::string ErrorRest(const uint8_t* frame, int length, const std::string& text, int dxa)
{
    std::string rest = "\t";
    rest += frame ? FrameName(frame, length, dxa != 0) + "\t" : std::string("-\t");
    rest += "-\t'" + text + "'\t";
    rest += frame ? Hex(frame, length) : std::string("-- N/A --");
    rest += "\n";
    return rest;
}

} // namespace

// Error lines are written even when data logging is off, through the shared error log rather than
// WriteLog.
int CInput::LogError(const uint8_t* frame, int length, const std::string& text, int dxa)
{
    return CPortErrorLog::Instance().WriteText(ErrorFile(), text, ErrorRest(frame, length, text, dxa));
}

// Like LogError, but with what given to CPortErrorLog::Write as both key and phrase, together with
// count, the number of faults the one line stands for.
int CInput::LogFrameFault(std::string_view what, const uint8_t* frame, int length, const std::string& text, int dxa,
                          uint64_t count)
{
    return CPortErrorLog::Instance().Write(ErrorFile(), what, what, ErrorRest(frame, length, text, dxa), count);
}

// Written only while data logging is on, under the info extension.
int CInput::LogInfo(const std::string& text)
{
    if (m_logData.load() == 0)
        return 0;
    return WriteLog(kInputLogInfo, "  ", "\t" + text + "\n");
}

// ---- main/backup pairs, PTY 31 block, address table ----

void CInput::PostToView(int code)
{
    // Nothing is posted while no notifier exists; kInputPostCounters goes as a change notice, any
    // other code as a state carrying that code.
    if (!g_notifier)
        return;
    if (code == kInputPostCounters)
        g_notifier->PostChanged(kWmInputState, this, m_rowChange);
    else
        g_notifier->PostState(kWmInputState, code, this, m_rowChange);
}

namespace {

void PostState(int code, CInput* input)
{
    input->PostToView(code);
}

} // namespace

// CPairRoles applies the new pair fields first; the part, if any, is then told the pair changed.
void CInput::SetMirror(const std::string& partner, int switchOverSeconds, int isMain)
{
    CPairRoles::ChangeMirror(*this, partner, switchOverSeconds, isMain);
    if (const std::shared_ptr<CInputPart> part = Part())
        part->PairChanged();
}

int CInput::Reload()
{
    const std::string stem = m_fileName;
    InputConfig c;
    if (!ReadConfig(stem, c))
        return -1;
    // The pair lines change under the pair's lock, the rest as at a load;
    // the active flag stays unless the partner or role changed.
    const InputConfig mirror = c;
    {
        std::lock_guard lock(m_mirrorLock);
        c.partner = m_cfg.partner;
        c.switchOverSeconds = m_cfg.switchOverSeconds;
    }
    // For example, the file now names partner B where A stood: Adopt keeps A with the current
    // switch-over and role, then SetMirror hands B, with the file's switch-over and role, to
    // CPairRoles.
    c.isMain = m_cfg.isMain;
    Adopt(stem, std::move(c));
    SetMirror(mirror.partner, mirror.switchOverSeconds, mirror.isMain);
    return 0;
}

bool CInput::HasPartner() const
{
    std::lock_guard lock(m_mirrorLock);
    return !m_cfg.partner.empty();
}

int CInput::SwitchOverSeconds() const
{
    std::lock_guard lock(m_mirrorLock);
    return m_cfg.switchOverSeconds;
}

std::string CInput::PartnerName() const
{
    std::lock_guard lock(m_mirrorLock);
    return m_cfg.partner;
}

// Looks the partner up only while no index is known (-1) and a partner is named.
void CInput::ResolvePartner()
{
    if (m_partnerIndex.load() == -1 && HasPartner())
        CPairRoles::Resolve(*this);
}

// Returns 1 when this input has no partner, its partner is not found or no longer names it back,
// or it is active after any move; otherwise 0.
int CInput::CheckSwitchOver()
{
    if (!HasPartner())
        return 1;
    ResolvePartner();
    const int partnerIndex = m_partnerIndex.load();
    CInput* partner = InputAt(partnerIndex);
    if (!partner)
        return 1;
    // A partner that lets this input go (its own edit) leaves it alone; it
    // is looked up anew at the next check.
    if (partner->PartnerName() != m_fileName) {
        // Forgetting the index makes ResolvePartner look the partner up again at the next check.
        m_partnerIndex = -1;
        return 1;
    }
    PairLook look;
    look.active = IsActive() != 0;
    look.partnerRuns = partner->IsRunning() != 0;
    look.now = platform::MonotonicSeconds();
    look.lastData = m_lastDataTime.load();
    look.partnerLastData = partner->m_lastDataTime.load();
    look.switchOverSeconds = SwitchOverSeconds();
    // Decided again under the pair's lock, against the pair as it is then.
    if (const PairMove move = CPairRoles::Due(look); move != PairMove::None)
        CPairRoles::Move(*this, partnerIndex, move, look.now);
    return IsActive() != 0 ? 1 : 0;
}

void CInput::SwitchToPartner(int partnerIndex)
{
    CPairRoles::HandOver(*this, partnerIndex);
}

// Returns 1 only when this input has a partner, is active, and CPairRoles::HandOver reports the
// hand-over done.
int CInput::HandOver()
{
    if (!HasPartner() || !IsActive())
        return 0;
    ResolvePartner();
    return CPairRoles::HandOver(*this, m_partnerIndex.load()) ? 1 : 0;
}

void CInput::SetActive(int active)
{
    CPairRoles::SetActive(*this, active);
}

// Each running input whose portId is among portIds gets the block flag; blocking posts state 32,
// and unblocking posts state 1 only when network is 0 or 1. An id listed twice posts twice.
// Returns 0 in every case.
int CInput::SetPty31Block(std::span<const int> portIds, int block)
{
    ForEachInput([&](CInput& input) {
        if (!input.IsRunning())
            return;
        for (int id : portIds) {
            if (id != input.m_cfg.portId)
                continue;
            input.m_blocked = block;
            if (block)
                PostState(32, &input);
            else if (input.m_cfg.network == 0 || input.m_cfg.network == 1)
                PostState(1, &input);
        }
    });
    return 0;
}

// The table is emptied first, so a missing file leaves it empty and returns 0; otherwise each line
// that parses adds a row, the others are skipped, and 1 is returned.
int CInput::LoadAddressTable()
{
    m_addressTable.clear();
    std::FILE* file = platform::OpenRegularFile(CAppPath::Instance().MakePath("config/dxa_uecp.txt"));
    if (!file)
        return 0;
    std::string line;
    while (platform::ReadConfigLine(file, line, kAddressLineChars))
        if (std::optional<address_data> row = AddressRowOfLine(line))
            m_addressTable.push_back(std::move(*row));
    std::fclose(file);
    return 1;
}

// Fields 2, 3 and 4 (DXA address in hex, use, UECP address in hex) are required, else nothing is
// returned. A use of "Group" gives useAddress 0 and any other text 1; field 7, when present, gives
// the groups, cut to the bytes Utf8FitBytes allows for kAddressGroupChars.
std::optional<address_data> AddressRowOfLine(std::string line)
{
    // The field reader takes the last character for the line end.
    line += '\n';
    CParser parser(',');
    std::string dxa, use, uecp, groups;
    if (!parser.GetQuotedField(line, 2, dxa) || !parser.GetQuotedField(line, 3, use) ||
        !parser.GetQuotedField(line, 4, uecp))
        return std::nullopt;
    address_data row;
    row.dxaAddress = static_cast<uint32_t>(HexTextToInt(dxa));
    row.useAddress = use == "Group" ? 0 : 1;
    row.uecpAddress = static_cast<uint32_t>(HexTextToInt(uecp));
    if (parser.GetQuotedField(line, 7, groups))
        row.groups = groups.substr(0, platform::Utf8FitBytes(groups, kAddressGroupChars));
    return row;
}

// Sends a frame back through the part only when routingMode is 0 and a running part takes answers;
// it is logged before it is sent, and 0 is returned either way.
int CInput::SendBack(const uint8_t* frame, int length, const COutputConfig& output)
{
    const std::shared_ptr<CInputPart> part = Part();
    if (m_cfg.routingMode != 0 || !part || !part->TakesAnswers() || !part->IsRunning())
        return 0;
    LogReply(frame, length, output);
    part->Send(frame, length);
    return 0;
}
