#pragma once
// Simulated encoders on a thread of the test with one running output on
// each, registered in g_outputs: where the inputs under test route to.
// A fixture takes it as a base and reaches `encoders` and `outputs`.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/output.h"
#include "tests/support/peer_process.h"

class EncoderOutputs {
public:
    using Configure = std::function<void(std::size_t index, COutputConfig& cfg)>;

    // One encoder per spec and an output "out<i>" ("Out <i>", address i + 1)
    // on each, in g_outputs[i], all started and connected when it returns (a
    // failed check otherwise). An output reaches a TCP encoder on 127.0.0.1,
    // one on a pty through the COM port "COM<7+i>", added to the [Serial
    // Ports] lines of serialPorts and written to the application folder's
    // ZELK_IP.ini. configure then sets what the test needs.
    void StartEncoderOutputs(const std::vector<peer::EncoderSpec>& specs, const Configure& configure = {});
    // The same on TCP encoders.
    void StartEncoderOutputs(std::size_t count, const Configure& configure = {})
    {
        StartEncoderOutputs(std::vector<peer::EncoderSpec>(count), configure);
    }
    // Stops every output, empties g_outputs and g_inputs (the inputs routing
    // to them must have stopped first), then lets outputs and encoders go.
    void StopOutputs();

    std::unique_ptr<InProcessEncoders> encoders;
    std::vector<std::unique_ptr<COutput>> outputs;
    std::string serialPorts = "[Serial Ports]\n";
};

// The encoders of the given transports.
std::vector<peer::EncoderSpec> EncoderSpecs(const std::vector<peer::Transport>& kinds);
