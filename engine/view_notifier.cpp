/*
 * Each Post form checks m_enabled, then loads the sink once for the call; when either is missing,
 * it returns 0 without posting.
 */
#include "engine/view_notifier.h"

namespace {
// The single notifier is a static here, and g_notifier points at it from static initialisation on.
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

int CViewNotifier::PostChanged(unsigned message, void* key, platform::RowChange& change)
{
    if (!m_enabled.load())
        return 0;
    platform::INotifySink* sink = m_sink.load();
    return sink ? sink->PostRowChanged(message, key, change) : 0;
}

int CViewNotifier::PostState(unsigned message, int code, void* key, platform::RowChange& change)
{
    if (!m_enabled.load())
        return 0;
    platform::INotifySink* sink = m_sink.load();
    return sink ? sink->PostRowState(message, code, key, change) : 0;
}
