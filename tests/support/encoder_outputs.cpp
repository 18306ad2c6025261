/*
 * Starts simulated encoders in-process, builds one COutput per encoder, registers each in
 * g_outputs, starts them and waits until all are connected. StopOutputs undoes this. The ASSERT
 * macros return early from StartEncoderOutputs on failure, leaving whatever was already built for
 * StopOutputs to clear.
 */
#include "tests/support/encoder_outputs.h"

#include <fstream>

#include <gtest/gtest.h>

#include "engine/input.h"
#include "engine/util/app_path.h"
#include "tests/support/wait_until.h"

void EncoderOutputs::StartEncoderOutputs(const std::vector<peer::EncoderSpec>& specs, const Configure& configure)
{
    encoders = std::make_unique<InProcessEncoders>(specs);
    ASSERT_TRUE(encoders->ok()) << encoders->error();
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const int at = static_cast<int>(i);
        COutputConfig cfg;
        cfg.name = "out" + std::to_string(i);
        cfg.label = "Out " + std::to_string(i);
        cfg.address = at + 1;
        if (specs[i].transport == peer::Transport::Pty) {
            cfg.medium = 0;
            cfg.comPort = "COM" + std::to_string(7 + i);
            // serialPorts grows with each pty encoder and the whole file is rewritten each time.
            // After two pty specs, for example, it lists both COM7 and COM8.
            serialPorts += cfg.comPort + "=" + encoders->Path(at) + "\n";
            std::ofstream(CAppPath::Instance().MakePath("config/ZELK_IP.ini"), std::ios::binary | std::ios::trunc)
                << serialPorts;
        } else {
            cfg.host = "127.0.0.1";
            cfg.port = encoders->Port(at);
        }
        // configure runs after the defaults, so it may override any of them before SetConfig takes
        // the config.
        if (configure)
            configure(i, cfg);
        auto output = std::make_unique<COutput>();
        output->SetConfig(cfg, at);
        g_outputs[i] = output.get();
        outputs.push_back(std::move(output));
    }
    // Every output is configured and registered before any is started. Each is then awaited until
    // it reports a connection.
    for (auto& output : outputs)
        ASSERT_EQ(output->Start(), 0);
    for (auto& output : outputs)
        ASSERT_TRUE(WaitUntil([&] { return output->IsConnected() != 0; }));
}

void EncoderOutputs::StopOutputs()
{
    // Outputs are stopped before the global slots are cleared and before the unique_ptrs free
    // them.
    for (auto& output : outputs)
        output->Stop();
    for (auto& slot : g_inputs)
        slot = nullptr;
    for (auto& slot : g_outputs)
        slot = nullptr;
    outputs.clear();
    encoders.reset();
}

std::vector<peer::EncoderSpec> EncoderSpecs(const std::vector<peer::Transport>& kinds)
{
    std::vector<peer::EncoderSpec> specs(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i)
        specs[i].transport = kinds[i];
    return specs;
}
