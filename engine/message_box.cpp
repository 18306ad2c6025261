/*
 * Routes message boxes to the sink set last, else to stderr.
 */
#include "engine/message_box.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<IMessageBoxSink*> s_sink{nullptr};
}

void SetMessageBoxSink(IMessageBoxSink* sink)
{
    s_sink.store(sink);
}

void ShowMessageBox(const std::string& text, int icon)
{
    // One load: the sink tested is the sink called.
    if (IMessageBoxSink* sink = s_sink.load())
        sink->Show(text, icon);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}
