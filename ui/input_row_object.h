#pragma once
// The row of one input port: what the main view shows of a CInput and the
// operations its check box and menus drive. The enabled flag and "Log Data"
// are the input's own configuration lines; a change rewrites its file in
// config/in.
//
// GUI thread only, except IsRunning (any thread).
#include "engine/input.h"
#include "ui/row_objects.h"

class InputRowObject : public IInputObject {
public:
    explicit InputRowObject(CInput& input) : m_input(input) {}

    CInput& Input() const { return m_input; }

    void* PostKey() const override { return &m_input; }
    InputRowData RowData() const override;
    bool Highlighted() const override;
    bool KeepsRunningOnError() const override;

    bool IsEnabled() const override { return m_input.Config().enabled; }
    void Start() override { m_input.Start(); }
    void Stop() override { m_input.Stop(); }
    void RequestStop() override { m_input.RequestStop(); }
    bool IsRunning() const override { return m_input.IsRunning() != 0; }
    void SaveEnabled(bool enabled) override;
    void ToggleLogging() override;
    std::string LogFileOfHour(LogKind kind) const override;
    void ResetCounters() override { m_input.ResetCounters(); }

private:
    CInput& m_input;
};
