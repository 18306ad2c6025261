#pragma once
// The application folder (the current folder when first asked for) and a
// path builder that creates the folders a relative path names. Every config,
// log and xml_in path is relative to it. Thread-safe.
#include <mutex>
#include <string>

class CAppPath {
public:
    static CAppPath& Instance();

    // Base folder, always ending in '/'.
    std::string GetBaseDir() const;
    // Replaces the base folder (the application start-up and tests).
    void SetBaseDir(std::string folder);

    // Base folder + relative path. Creates every folder named by a prefix of
    // the relative path that ends in '/', ignoring failures.
    std::string MakePath(const std::string& relative) const;

private:
    CAppPath();
    mutable std::mutex m_mutex;
    std::string m_base;
};
