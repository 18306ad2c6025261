#pragma once
// The application's object factory: builds the outputs and inputs of the
// configuration folder into g_outputs and g_inputs, hands the main view their
// row objects and wires the engine's reports to the feeds. It owns the objects
// for the life of the program. GUI thread only.
#include <memory>
#include <vector>

#include "engine/input.h"
#include "engine/output.h"
#include "feeds/notify_feeds.h"
#include "feeds/qb17_relay_pool.h"
#include "ui/input_row_object.h"
#include "ui/output_row_object.h"
#include "ui/row_objects.h"

class EngineObjectFactory : public IObjectFactory {
public:
    EngineObjectFactory();
    ~EngineObjectFactory() override;
    EngineObjectFactory(const EngineObjectFactory&) = delete;
    EngineObjectFactory& operator=(const EngineObjectFactory&) = delete;

    // Loads config/out/<stem>.txt; nullptr (the slot stays free) when it cannot.
    IOutputObject* CreateOutput(const std::string& stem, int index) override;
    // Loads config/in/<stem>.txt; an unreadable file gives an input with its
    // defaults that keeps the stem, so a later save writes its own file.
    IInputObject* CreateInput(const std::string& stem, int index) override;
    void InputLoaded(IInputObject* input) override;
    void InputsLoaded() override;
    // Both: a file read only in part (not text, too many lines, an input of
    // no known type) is kept as <file>.bad before its row may rewrite it; a
    // file that is no regular file, or whose copy failed, is never rewritten.
    // The event line "ZELK_START" and, with traps enabled, the start trap.
    void StartRecord() override;
    // The stop trap, with traps enabled; no line. Call after the workers stopped.
    void StopRecord() override;

private:
    struct OutputEntry {
        std::unique_ptr<COutput> output;
        std::unique_ptr<OutputRowObject> row;
    };
    struct InputEntry {
        std::unique_ptr<CInput> input;
        std::unique_ptr<InputRowObject> row;
    };
    // The outputs' TA/PTY notifications: message queues, and QB17 relays
    // once a device pool is set on it.
    CNotifyFeeds m_notifyFeeds;
    CQB17RelayPool m_relayPool;
    std::vector<OutputEntry> m_outputs;
    std::vector<InputEntry> m_inputs;
};
