/*
 * Holds one process-wide base folder, taken from the working folder at first use, and joins
 * relative paths to it, creating their folders on the way.
 */
#include "engine/util/app_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

CAppPath::CAppPath()
{
    char buf[PATH_MAX];
    SetBaseDir(::getcwd(buf, sizeof buf) ? buf : ".");
}

CAppPath& CAppPath::Instance()
{
    static CAppPath instance;
    return instance;
}

std::string CAppPath::GetBaseDir() const
{
    std::lock_guard lock(m_mutex);
    return m_base;
}

void CAppPath::SetBaseDir(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder.push_back('/');
    std::lock_guard lock(m_mutex);
    m_base = std::move(folder);
}

std::string CAppPath::MakePath(const std::string& relative) const
{
    std::string base = GetBaseDir();
    // Each '/' ends a folder to create, parents first: "log/a/b.txt" makes base + "log", then base
    // + "log/a"; a failure, such as a folder that exists, is ignored.
    for (std::size_t p = relative.find('/'); p != std::string::npos; p = relative.find('/', p + 1))
        (void)::mkdir((base + relative.substr(0, p)).c_str(), 0755);
    return base + relative;
}
