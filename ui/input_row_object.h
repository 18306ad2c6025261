#pragma once
// The row of one input port: what the main view shows of a CInput and the
// operations its check box and menus drive. The enabled flag and "Log Data"
// are the input's own configuration lines; a change rewrites its file in
// config/in.
//
// GUI thread only, except IsRunning (any thread).
#include "engine/input.h"
#include "ui/engine_row_object.h"

class InputRowObject : public EngineRowObject<IInputObject, CInput> {
public:
    using EngineRowObject::EngineRowObject;

    CInput& Input() const { return m_object; }

    InputRowData RowData() const override;
    std::string CountersText() const override { return m_object.GetCountersText(); }
    bool Highlighted() const override;
    bool KeepsRunningOnError() const override;

    bool IsEnabled() const override { return m_object.Config().enabled; }
    SaveResult SaveEnabled(bool enabled) override;
    SaveResult ToggleLogging() override;
    std::string LogFileOfHour(LogKind kind) const override;

    std::string Stem() const override { return m_object.GetFileName(); }
    void Reload() override;
    MirrorSettings Mirror() const override;

private:
    // A file kept as it is is not rewritten here either (Rewrite).
    SaveResult WriteMirror(const MirrorSettings& mirror) override;
    void SetMirror(const MirrorSettings& mirror) override;
};
