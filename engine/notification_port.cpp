/*
 * Holds the registered port in an atomic pointer that sender threads read.
 */
#include "engine/notification_port.h"

#include <atomic>

namespace {
std::atomic<INotificationPort*> s_port{nullptr};
}

void SetNotificationPort(INotificationPort* port)
{
    s_port.store(port);
}

INotificationPort* GetNotificationPort()
{
    return s_port.load();
}
