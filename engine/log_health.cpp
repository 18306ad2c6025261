#include "engine/log_health.h"

#include <cstdio>

CLogHealth g_logHealth;

void CLogHealth::Report(bool ok, const std::string& path)
{
    const bool failing = !ok;
    // Only the thread that flips the state speaks.
    if (m_failing.exchange(failing) == failing)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_path = path;
    }
    const std::string text = StatusText();
    std::fprintf(stderr, "zelk_ip: %s\n", text.c_str());
    if (g_notifier)
        g_notifier->Post(kWmLogHealth, failing ? 1 : 0, nullptr);
}

std::string CLogHealth::LastPath() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

std::string CLogHealth::StatusText() const
{
    return (IsFailing() ? "Logs cannot be written: " : "Logs are written again: ") + LastPath();
}
