#pragma once
// The application's object factory: builds the input ports and output
// channels of the configuration folder with the adapters the main view uses.
#include <memory>
#include <vector>

#include "ui/row_objects.h"

class EngineObjectFactory : public IObjectFactory {
public:
    IOutputObject* CreateOutput(const std::string& stem, int index) override;
    IInputObject* CreateInput(const std::string& stem, int index) override;
    void StartRecord() override;
    void StopRecord() override;
};
