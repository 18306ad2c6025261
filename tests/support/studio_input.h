#pragma once
// Input files and slots for tests that run inputs: the lines of a studio
// input's file (UECP or DXA) that tests change, and loading an input into
// the next slot of g_inputs.
#include <memory>
#include <string>
#include <vector>

#include "engine/input.h"

// A part factory for CInput::SetPartFactory that keeps every part it makes
// in parts, so a test reaches what only the part knows (the bound port).
template <class Part, class Kept, std::vector<Kept*>& parts>
std::unique_ptr<CInputPart> RecordedPart(CInput& input)
{
    auto part = std::make_unique<Part>(input);
    parts.push_back(part.get());
    return part;
}

// By line number; every other line holds a new input's value.
struct StudioInputLines {
    std::string protocol = "UECP"; // 3
    int listenPort = 0;            // 4
    int routingMode = 0;           // 6
    int logData = 1;               // 15
    std::string groups;            // 17
    int timeout = 0;               // 19
    int network = 1;               // 20
    std::string comPort;           // 21
    int useTable = 0;              // 28
    std::string partner;           // 29
    int switchOver = 0;            // 30
    int isMain = 0;                // 31
    int portId = 0;                // 32
    int noAck = 0;                 // 33
    int noSendBack = 0;            // 34
    int udp = 0;                   // 35
};

// The file's text, with label on line 1.
std::string StudioInputFile(const std::string& label, const StudioInputLines& l);

// A new input loaded from config/in/<stem>.txt, set in slot of g_inputs (a
// failed check when it does not load).
std::unique_ptr<CInput> LoadInputIn(std::size_t slot, const std::string& stem);
// The same in the next slot, kept in inputs.
CInput& LoadInput(std::vector<std::unique_ptr<CInput>>& inputs, const std::string& stem);
