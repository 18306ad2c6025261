#include "engine/log_health.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

bool IsDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the file's last byte is no line feed: a line of it was cut short.
bool EndsInsideLine(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    char last = '\n';
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1)
        last = '\n';
    ::close(fd);
    return last != '\n';
}

} // namespace

std::string CLogHealth::LogOf(const std::string& path)
{
    // "DD.MM.YYYY_HH_": the stamp of an hourly input or output log.
    const std::size_t name = path.rfind('/') + 1; // npos + 1: the whole path is the name
    const std::string_view stamp = std::string_view(path).substr(name, 14);
    if (stamp.size() == 14 && IsDigits(stamp.substr(0, 2)) && stamp[2] == '.' && IsDigits(stamp.substr(3, 2)) &&
        stamp[5] == '.' && IsDigits(stamp.substr(6, 4)) && stamp[10] == '_' && IsDigits(stamp.substr(11, 2)) &&
        stamp[13] == '_')
        return path.substr(0, name) + path.substr(name + 14);
    return path;
}

std::string CLogHealth::CauseOf(const std::string& path, int error, bool fileExists)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EIO:
    case ENOTDIR: // the folder itself is not one
        return platform::FolderOf(path);
    case EACCES:
    case EPERM:
        // A file that is there refuses on its own; a missing one was refused
        // by its folder, which refuses every new file alike.
        return fileExists ? LogOf(path) : platform::FolderOf(path);
    default:
        return LogOf(path);
    }
}

bool CLogHealth::Append(const std::string& path, std::string_view raw)
{
    std::string text = SafeLine(raw);
    if (m_attention.load()) {
        bool cut = false;
        {
            std::lock_guard lock(m_mutex);
            cut = m_cut.count(LogOf(path)) != 0;
        }
        // The line a full disk cut short is ended, so the next is not glued to it.
        if (cut && EndsInsideLine(path))
            text.insert(0, "\n");
    }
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

std::string CLogHealth::Change(bool ok, const std::string& path, int error, bool fileExists)
{
    const std::string log = LogOf(path);
    std::string said;
    if (ok) {
        m_cut.erase(log);
        // Every cause this log failed under is over: a write of what failed worked.
        for (auto it = m_failing.begin(); it != m_failing.end();) {
            if (it->second.logs.count(log) == 0) {
                ++it;
                continue;
            }
            m_recovered = it->first == log ? path : it->first;
            said += "Logs are written again: " + m_recovered + "\n";
            it = m_failing.erase(it);
        }
        return said;
    }
    m_cut.insert(log);
    const std::string cause = CauseOf(path, error, fileExists);
    auto it = m_failing.find(cause);
    if (it != m_failing.end()) {
        it->second.logs.insert(log);
        return said;
    }
    std::string what = error != 0 ? path + " (" + platform::ErrorText(error) + ")" : path;
    said = "Logs cannot be written: " + what + "\n";
    m_failing.emplace(cause, Failure{std::move(what), {log}});
    return said;
}

void CLogHealth::Report(bool ok, const std::string& path, int error)
{
    // The common case, every write working, takes no lock.
    if (ok && !m_attention.load())
        return;
    // Only a refusal needs to know whether the file is there.
    struct stat st {};
    const bool fileExists = (error == EACCES || error == EPERM) && ::lstat(path.c_str(), &st) == 0;
    std::string said;
    bool anyFailing = false;
    {
        std::lock_guard lock(m_mutex);
        said = Change(ok, path, error, fileExists);
        anyFailing = !m_failing.empty();
        m_attention.store(anyFailing || !m_cut.empty());
    }
    if (said.empty())
        return;
    for (std::size_t at = 0, end; at < said.size(); at = end + 1) {
        end = said.find('\n', at);
        std::fprintf(stderr, "zelk_ip: %s\n", SafeLine(said.substr(at, end - at)).c_str());
    }
    if (g_notifier)
        g_notifier->Post(kWmLogHealth, anyFailing ? 1 : 0, nullptr);
}

bool CLogHealth::IsFailing() const
{
    std::lock_guard lock(m_mutex);
    return !m_failing.empty();
}

std::string CLogHealth::StatusText() const
{
    std::lock_guard lock(m_mutex);
    if (m_failing.empty())
        return "Logs are written again: " + m_recovered;
    std::string text = "Logs cannot be written: ";
    for (auto it = m_failing.begin(); it != m_failing.end(); ++it)
        text += (it == m_failing.begin() ? "" : "; ") + it->second.text;
    return text;
}
