#pragma once
// The engine's message boxes (configuration errors) shown through the UI
// prompt. Show may be called from any thread: it queues the text to the GUI
// thread and returns at once, so no worker ever waits for the operator.
// Without an application object the text goes to stderr.
#include <string>

#include "engine/message_box.h"

class UiMessageBoxSink : public IMessageBoxSink {
public:
    void Show(const std::string& text, int icon) override;
};
