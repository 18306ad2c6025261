/*
 * Writes studio input files for tests and loads them into the global input slots. StudioInputFile
 * places the test's values at their line positions among fixed lines; LoadInputIn loads an input,
 * gives it its slot index and registers a raw pointer in g_inputs, while the caller keeps
 * ownership.
 */
#include "tests/support/studio_input.h"

#include <gtest/gtest.h>

#include "tests/support/file_text.h"

std::string StudioInputFile(const std::string& label, const StudioInputLines& l)
{
    // Position matters: each field sits at the line number listed in StudioInputLines, and every
    // other entry is a fixed value.
    const std::vector<std::string> lines = {
        label, "", l.protocol, std::to_string(l.listenPort), "", std::to_string(l.routingMode), "0.0.0.0", "0", "",
        "1", "49154", "49153", "0.0.0.0", "0", std::to_string(l.logData), "0", l.groups, "0",
        std::to_string(l.timeout), std::to_string(l.network), l.comPort, "9600", "0.0.0.0", "0.0.0.0", "6668",
        "6669", "0", std::to_string(l.useTable), l.partner, std::to_string(l.switchOver), std::to_string(l.isMain),
        std::to_string(l.portId), std::to_string(l.noAck), std::to_string(l.noSendBack), std::to_string(l.udp)};
    return FileOfLines(lines);
}

std::unique_ptr<CInput> LoadInputIn(std::size_t slot, const std::string& stem)
{
    auto input = std::make_unique<CInput>();
    // A failed load is a non-fatal check, so the input is still placed in its slot and returned.
    EXPECT_EQ(input->Load(stem), 0) << stem;
    input->SetIndex(static_cast<int>(slot));
    // at throws when slot is past the size of g_inputs; the pointer there is valid only while the
    // returned object lives.
    g_inputs.at(slot) = input.get();
    return input;
}

CInput& LoadInput(std::vector<std::unique_ptr<CInput>>& inputs, const std::string& stem)
{
    // The slot is inputs.size() before the push, so filling from an empty vector puts inputs[i] in
    // slot i.
    inputs.push_back(LoadInputIn(inputs.size(), stem));
    return *inputs.back();
}
