#pragma once
// One input as a main/backup pair edit (CPairEdit) sees it: its file stem,
// its pair lines, a write of its file with other pair lines, and their
// change in memory. The write and the change are CPairEdit's alone, so a
// pair's files and members change by one rule only: every file first, then
// every member, or nothing. GUI thread only.
#include <string>

#include "engine/save_result.h"

// Lines 29 to 31 of an input's file.
struct MirrorSettings {
    std::string partner;       // 29: the partner's file stem, empty for none
    int switchOverSeconds = 0; // 30
    int isMain = 0;            // 31: this input starts as the active one
    bool operator==(const MirrorSettings&) const = default;
};

class IPairMember {
public:
    virtual ~IPairMember() = default;
    // The stem of the input's file in config/in; "" for one without a file.
    virtual std::string Stem() const = 0;
    virtual MirrorSettings Mirror() const = 0;

private:
    friend class CPairEdit;
    // Writes the input's file with these pair lines and its other lines as
    // they are in memory; the input itself stays as it is. A result with an
    // empty path: there is no file to write.
    virtual SaveResult WriteMirror(const MirrorSettings& mirror) = 0;
    // Changes the pair lines in memory only; the input may run.
    virtual void SetMirror(const MirrorSettings& mirror) = 0;
};
