#pragma once
// The port-log window of one output as the engine sees it. The UI implements
// it with queued calls into the GUI thread, so a sender thread never waits
// for the GUI. The engine never includes the UI.
#include <cstdint>
#include <memory>
#include <vector>

class COutput;

// Directions of AddFrame.
constexpr int kPortLogSent = 1;
constexpr int kPortLogReceived = 2;

class IPortLogSink {
public:
    virtual ~IPortLogSink() = default;
    // Any thread; must not block on the GUI.
    virtual bool IsVisible() const = 0;
    // Any thread: takes a copy of the bytes and returns at once.
    virtual void AddFrame(std::vector<uint8_t> bytes, int direction) = 0;
    // GUI thread: shows the window and marks it visible.
    virtual void Show() = 0;
};

// Makes the port-log window of an output (hidden). Set by the UI at start-up;
// without one, outputs have no port log.
class IPortLogFactory {
public:
    virtual ~IPortLogFactory() = default;
    virtual std::shared_ptr<IPortLogSink> Create(COutput& output) = 0;
};

void SetPortLogFactory(IPortLogFactory* factory);
IPortLogFactory* GetPortLogFactory();
