#include "ui/engine_factory.h"

#include "engine/event_log.h"
#include "engine/input_helper.h"
#include "engine/notification_port.h"
#include "engine/output_config.h"
#include "engine/link/ping.h"
#include "engine/uecp_input.h"
#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "feeds/dxa_ews_input.h"
#include "feeds/dxa_input.h"
#include "feeds/gpio_input.h"
#include "feeds/qb17_input.h"
#include "feeds/qb17_pool.h"
#include "feeds/xml_folder_input.h"
#include "ui/config_loader.h"

#include <filesystem>

namespace {

// The lines of an input's and an output's file.
constexpr int kInputFileLines = 35;
constexpr int kOutputFileLines = 43;

std::string FileOf(const char* folder, const std::string& stem)
{
    return CAppPath::Instance().GetBaseDir() + folder + stem + ".txt";
}

// A text from a file, fit for a log line: printable, and short.
std::string Printable(const std::string& text)
{
    std::string out;
    for (char c : text.substr(0, 40))
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    return text.size() > 40 ? out + "..." : out;
}

// Before the row of a file may rewrite it: a file the loader could not read
// whole is kept beside itself first, and one that is not a regular file (a
// FIFO would block the writer) or could not be kept is never rewritten.
template <class Row>
void GuardFile(Row& row, const std::string& path, const std::string& why)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(path, ec) && !fs::is_regular_file(path, ec))
        row.KeepFileAsItIs(path, "it is not a regular file");
    else if (!why.empty() && KeepOriginal(path, why).empty())
        row.KeepFileAsItIs(path, "no copy of its original could be kept");
}

// Why a file whose text lines were read cut cannot be read whole: the first
// cut names its line and field; "" when nothing was cut.
std::string CutFault(const std::vector<ConfigLineCut>& cuts)
{
    if (cuts.empty())
        return {};
    std::string why = ConfigLineCutText(cuts.front());
    if (cuts.size() > 1)
        why += FormatText(", and %zu more line(s) are cut", cuts.size() - 1);
    return why;
}

} // namespace

EngineObjectFactory::EngineObjectFactory() : m_relayPool(CQB17Pool::Instance())
{
    CPing::SetReportHook([](const std::string& text) { g_eventLog.LogLine("SETTINGS\t" + text); });
    // The input types whose workers this build has.
    CUECPInput::Register();
    CDXAInput::Register();
    CDXAEwsInput::Register();
    CXmlFolderInput::Register();
    CQB17Input::Register();
    CGPIOInput::Register();
    m_notifyFeeds.SetRelayPool(&m_relayPool);
    SetNotificationPort(&m_notifyFeeds);
}

EngineObjectFactory::~EngineObjectFactory()
{
    // Nothing may find an object through the tables while it is freed.
    for (const InputEntry& e : m_inputs)
        for (auto& slot : g_inputs)
            if (slot.load() == e.input.get())
                slot.store(nullptr);
    for (const OutputEntry& e : m_outputs)
        for (auto& slot : g_outputs)
            if (slot.load() == e.output.get())
                slot.store(nullptr);
    m_inputs.clear();
    m_outputs.clear();
    if (GetNotificationPort() == &m_notifyFeeds)
        SetNotificationPort(nullptr);
    CPing::SetReportHook(nullptr);
}

IOutputObject* EngineObjectFactory::CreateOutput(const std::string& stem, int index)
{
    if (index < 0 || index >= kMaxOutputs)
        return nullptr;
    COutputConfig config;
    std::optional<std::string> refusedAddress;
    std::vector<ConfigLineCut> cuts;
    if (config.Load(stem, &refusedAddress, &cuts) != 0)
        return nullptr; // the reader has said so
    if (refusedAddress)
        g_eventLog.LogLine("CONFIG\tOutput '" + Printable(config.label) + "' (config/out/" + stem +
                           ".txt): line 5, the UECP address '" + Printable(*refusedAddress) +
                           "', is no hexadecimal address 0 to ffff; the output works with address 0 (by address "
                           "it takes only frames to 0000) until the line is corrected.");
    auto output = std::make_unique<COutput>();
    output->SetConfig(config, index);
    g_outputs[static_cast<std::size_t>(index)].store(output.get());
    auto row = std::make_unique<OutputRowObject>(*output);
    const std::string path = FileOf("config/out/", stem);
    std::string why = ConfigFileFault(path, kOutputFileLines);
    GuardFile(*row, path, why.empty() ? CutFault(cuts) : why);
    // A list longer than the dialog takes is used whole, never cut: said so
    // once here, since the MEC Filter dialog would refuse to take it typed.
    if (config.mecList.size() > kOutputMecListChars)
        g_eventLog.LogLine(FormatText("CONFIG\tConfig file '%s': line 33 (mecList) is %zu characters long, longer than the "
                                      "%zu the MEC Filter dialog takes; the output uses the list whole.",
                                      path.c_str(), config.mecList.size(), kOutputMecListChars));
    m_outputs.push_back({std::move(output), std::move(row)});
    return m_outputs.back().row.get();
}

IInputObject* EngineObjectFactory::CreateInput(const std::string& stem, int index)
{
    if (index < 0 || index >= kMaxInputs)
        return nullptr;
    auto input = std::make_unique<CInput>();
    // An input is made whether or not its file could be read.
    std::vector<ConfigLineCut> cuts;
    const bool loaded = input->Load(stem, &cuts) == 0;
    input->SetFileName(stem);
    input->SetIndex(index);
    g_inputs[static_cast<std::size_t>(index)].store(input.get());
    auto row = std::make_unique<InputRowObject>(*input);
    const std::string path = FileOf("config/in/", stem);
    std::string why = ConfigFileFault(path, kInputFileLines);
    std::error_code ec;
    if (!loaded && std::filesystem::is_regular_file(path, ec))
        why = "it cannot be opened"; // the defaults would replace it
    else if (why.empty() && loaded && input->GetType() == kInputNoType)
        why = "its protocol '" + Printable(input->Config().protocol) + "' names no input type";
    else if (why.empty())
        why = CutFault(cuts);
    GuardFile(*row, path, why);
    m_inputs.push_back({std::move(input), std::move(row)});
    return m_inputs.back().row.get();
}

void EngineObjectFactory::InputLoaded(IInputObject* input)
{
    for (const InputEntry& entry : m_inputs)
        if (entry.row.get() == input)
            CInputHelper::ReportPairFaults(*entry.input);
}

void EngineObjectFactory::InputsLoaded()
{
    CInputHelper::ReportMissingPartners();
}

void EngineObjectFactory::StartRecord()
{
    // Net-SNMP needs no start-up of its own: every trap opens its own session.
    g_eventLog.LogStartStop(0);
}

void EngineObjectFactory::StopRecord()
{
    g_eventLog.LogStartStop(1);
    // The last trap, "ZELK STOP", leaves before the process ends.
    g_eventLog.StopTraps();
}
