#include "ui/engine_factory.h"

#include <cstdio>

// The input ports and output channels are not part of this build yet: the
// configuration folder is listed, and every object is reported as not
// created, so the lists stay empty.

IOutputObject* EngineObjectFactory::CreateOutput(const std::string& stem, int)
{
    std::fprintf(stderr, "ZELK_IP: output '%s' not created: output channels are not built in.\n", stem.c_str());
    return nullptr;
}

IInputObject* EngineObjectFactory::CreateInput(const std::string& stem, int)
{
    std::fprintf(stderr, "ZELK_IP: input '%s' not created: input ports are not built in.\n", stem.c_str());
    return nullptr;
}

void EngineObjectFactory::StartRecord() {}

void EngineObjectFactory::StopRecord() {}
