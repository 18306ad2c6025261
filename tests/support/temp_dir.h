#pragma once
// A temporary folder removed with everything in it when the object goes.
#include <filesystem>
#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // path() + "/" + relative, as text.
    std::string operator/(const std::string& relative) const { return (m_path / relative).string(); }
    void Write(const std::string& relative, const std::string& content) const;
    std::string Read(const std::string& relative) const;

private:
    std::filesystem::path m_path;
};

// Points the application folder at a temporary folder for one test.
class AppFolder : public TempDir {
public:
    AppFolder();
    ~AppFolder();

private:
    std::string m_previous;
};
