/*
 * Creates a unique temporary folder, reads and writes files in it, and for AppFolder points the
 * application base folder at it for the object's lifetime. AppFolder's base part is built first,
 * so the folder exists before SetBaseDir, and the old base is restored before the folder is
 * removed.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/util/app_path.h"

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "zelk-test-XXXXXX").string();
    // mkdtemp replaces XXXXXX in place and creates the folder under that unique name.
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(m_path, ec);
}

void TempDir::Write(const std::string& relative, const std::string& content) const
{
    std::filesystem::path p = m_path / relative;
    // Missing parent folders are created, so Write("a/b/c.txt", ...) works in a fresh folder; an
    // existing file is truncated.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string TempDir::Read(const std::string& relative) const
{
    // A missing file reads as an empty string rather than an error.
    std::ifstream in(m_path / relative, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

AppFolder::AppFolder() : m_previous(CAppPath::Instance().GetBaseDir())
{
    CAppPath::Instance().SetBaseDir(path().string());
}

AppFolder::~AppFolder()
{
    CAppPath::Instance().SetBaseDir(m_previous);
}
