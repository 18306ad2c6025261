#pragma once
// Message boxes raised by the engine (configuration errors). The operator
// interface installs a sink that shows them; without one the text goes to
// stderr. ShowMessageBox may be called from any thread; SetMessageBoxSink
// only while no engine thread runs.
#include <string>

constexpr int kMessageExclamation = 0x30; // the icon of configuration errors

class IMessageBoxSink {
public:
    virtual ~IMessageBoxSink() = default;
    virtual void Show(const std::string& text, int icon) = 0;
};

void SetMessageBoxSink(IMessageBoxSink* sink);
void ShowMessageBox(const std::string& text, int icon);
