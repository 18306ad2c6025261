#include "engine/log_health.h"

#include <algorithm>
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

std::string CLogHealth::SafeLine(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x20 && c != 0x7F) || c == '\t' || (c == '\n' && i + 1 == text.size()))
            safe += static_cast<char>(c);
        else if (c == '\n')
            safe += "\\n";
        else if (c == '\r')
            safe += "\\r";
        else
            safe += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    }
    return safe;
}

bool CLogHealth::Append(const std::string& path, std::string_view raw)
{
    const std::string text = SafeLine(raw);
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

namespace {

// What a failed write is keyed by: the folder where the folder or its file
// system refuses (every file in it fails alike), else the file itself.
std::string FailingKey(const std::string& path, int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case ENOTDIR: // the folder itself is not one
        return platform::FolderOf(path);
    default:
        return path;
    }
}

} // namespace

void CLogHealth::Report(bool ok, const std::string& path, int error)
{
    // The common case, every write working, takes no lock.
    if (ok && m_failingCount.load() == 0)
        return;
    std::string line;
    bool anyFailing = false;
    {
        std::lock_guard lock(m_mutex);
        if (ok) {
            // The file works, and so does its folder's file system.
            std::string back;
            for (const std::string& key : {path, platform::FolderOf(path)}) {
                if (m_faults.Working(key)) {
                    m_failing.erase(key);
                    back = key;
                }
            }
            if (back.empty())
                return;
            m_recovered = back;
            line = "Logs are written again: " + back;
        } else {
            const std::string key = FailingKey(path, error);
            if (!m_faults.Failing(key))
                return;
            std::string what = error != 0 ? path + " (" + platform::ErrorText(error) + ")" : path;
            line = "Logs cannot be written: " + what;
            m_failing.emplace(key, std::move(what));
        }
        m_failingCount.store(m_failing.size());
        anyFailing = !m_failing.empty();
    }
    std::fprintf(stderr, "zelk_ip: %s\n", SafeLine(line).c_str());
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
