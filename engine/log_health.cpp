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
    // The common case, every write working, takes no lock.
    if (ok && m_failingCount.load() == 0)
        return;
    const std::string folder = platform::FolderOf(path);
    std::string line;
    bool anyFailing = false;
    {
        std::lock_guard lock(m_mutex);
        const auto known = m_failing.find(folder);
        // Only the write that changes its folder's state speaks.
        if (ok == (known == m_failing.end()))
            return;
        if (ok) {
            m_failing.erase(known);
            m_recovered = folder;
            line = "Logs are written again: " + folder;
        } else {
            std::string what = error != 0 ? path + " (" + platform::ErrorText(error) + ")" : path;
            line = "Logs cannot be written: " + what;
            m_failing.emplace(folder, std::move(what));
        }
        m_failingCount.store(m_failing.size());
        anyFailing = !m_failing.empty();
    }
    std::fprintf(stderr, "zelk_ip: %s\n", line.c_str());
    if (g_notifier)
        g_notifier->Post(kWmLogHealth, anyFailing ? 1 : 0, nullptr);
}

std::string CLogHealth::StatusText() const
{
    std::lock_guard lock(m_mutex);
    if (m_failing.empty())
        return "Logs are written again: " + m_recovered;
    std::string text = "Logs cannot be written: ";
    for (auto it = m_failing.begin(); it != m_failing.end(); ++it)
        text += (it == m_failing.begin() ? "" : "; ") + it->second;
    return text;
}
