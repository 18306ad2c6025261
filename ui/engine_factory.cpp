#include "ui/engine_factory.h"

#include "engine/event_log.h"
#include "engine/output_config.h"
#include "engine/link/ping.h"
#include "engine/uecp_input.h"

EngineObjectFactory::EngineObjectFactory()
{
    CPing::SetReportHook([](const std::string& text) { g_eventLog.LogLine(text); });
    // The input types whose workers this build has.
    CUECPInput::Register();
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
    CPing::SetReportHook(nullptr);
}

IOutputObject* EngineObjectFactory::CreateOutput(const std::string& stem, int index)
{
    if (index < 0 || index >= kMaxOutputs)
        return nullptr;
    COutputConfig config;
    if (config.Load(stem) != 0)
        return nullptr; // the reader has said so
    auto output = std::make_unique<COutput>();
    output->SetConfig(config, index);
    g_outputs[static_cast<std::size_t>(index)].store(output.get());
    auto row = std::make_unique<OutputRowObject>(*output);
    m_outputs.push_back({std::move(output), std::move(row)});
    return m_outputs.back().row.get();
}

IInputObject* EngineObjectFactory::CreateInput(const std::string& stem, int index)
{
    if (index < 0 || index >= kMaxInputs)
        return nullptr;
    auto input = std::make_unique<CInput>();
    // The result is not checked: an unreadable file still gives an input.
    (void)input->Load(stem);
    input->SetFileName(stem);
    input->SetIndex(index);
    g_inputs[static_cast<std::size_t>(index)].store(input.get());
    auto row = std::make_unique<InputRowObject>(*input);
    m_inputs.push_back({std::move(input), std::move(row)});
    return m_inputs.back().row.get();
}

void EngineObjectFactory::StartRecord()
{
    // Net-SNMP needs no start-up of its own: every trap opens its own session.
    g_eventLog.LogStartStop(0);
}

void EngineObjectFactory::StopRecord()
{
    g_eventLog.LogStartStop(1);
}
