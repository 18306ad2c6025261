#include "engine/view_notifier.h"

namespace {
CViewNotifier s_notifier;
}

CViewNotifier* g_notifier = &s_notifier;

int CViewNotifier::Post(unsigned message, intptr_t first, void* second)
{
    if (!m_enabled.load())
        return 0;
    platform::INotifySink* sink = m_sink.load();
    return sink ? sink->Post(message, first, second) : 0;
}
