#include "engine/log_health.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

#include "platform/dir_watch.h"
#include "platform/file_ops.h"

CLogHealth g_logHealth;

namespace {

// Makes every missing folder on the way to the file path; the errno of the
// first that cannot be made, else 0.
int MakeFoldersOf(const std::string& path)
{
    for (std::size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1)) {
        const std::string folder = path.substr(0, p);
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

} // namespace

bool CLogHealth::Append(const std::string& path, std::string_view text)
{
    bool ok = platform::AppendToFile(path, text);
    int error = ok ? 0 : errno;
    if (error == ENOENT) {
        // A log folder is missing (a new application folder): make it.
        error = MakeFoldersOf(path);
        ok = error == 0 && platform::AppendToFile(path, text);
        if (!ok && error == 0)
            error = errno;
    }
    Report(ok, path, error);
    return ok;
}

void CLogHealth::Report(bool ok, const std::string& path, int error)
{
    const bool failing = !ok;
    // Only the thread that flips the state speaks.
    if (m_failing.exchange(failing) == failing)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_path = failing && error != 0 ? path + " (" + platform::ErrorText(error) + ")" : path;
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
