#pragma once
// What became of a write of a configuration file: the file, and why it was
// not written. Whoever writes the file makes it; the operator interface says
// it (UnsavedFiles).
#include <string>

struct SaveResult {
    std::string path;   // empty: there was nothing to write
    std::string reason; // empty: written; else the system's word ("Read-only file system"), or ours
    bool Failed() const { return !reason.empty(); }
};

// The result of a write to path: written when ok, else errno error's text.
SaveResult SaveResultOf(const std::string& path, bool ok, int error);
