#pragma once
// Which files of the drop folder an XML input takes now, decided from a
// listing without any I/O. A file announced by the folder watch (closed
// after writing, or moved in) is taken at once; a file found only by listing
// is taken once it has been seen unchanged (inode, size, modification time)
// for a settle time, since droppers may write in place. Entries that are no
// regular file, and files the input could not take, are named once and then
// passed over while they stay as they are.
//
// Concurrency: one object per input worker; not for concurrent use.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dir_watch.h"

class XmlDropList {
public:
    static constexpr uint32_t kSettleMs = 1000;

    // A name matching *.xml, any case.
    static bool IsDropName(std::string_view name);

    // The watch announced name (closed after writing or moved in).
    void Announce(const std::string& name);
    // Passes the file over while it stays as listed now (it could not be taken).
    void Refuse(const platform::DirEntry& entry);
    // The file has been handled: its records go.
    void Forget(const std::string& name);

    struct Decision {
        std::vector<std::string> take;       // in listing order
        std::vector<std::string> notRegular; // named for the first time
        // Milliseconds until a listed file settles, -1 when none waits.
        int settleWaitMs = -1;
    };
    // The drop files of a listing taken at nowMs.
    Decision Decide(const std::vector<platform::DirEntry>& listing, uint32_t nowMs);

    bool HasAnnouncements() const { return !m_announced.empty(); }

private:
    struct Seen {
        uint64_t inode = 0;
        int64_t size = 0;
        int64_t mtimeNs = 0;
        uint32_t sinceMs = 0;
    };
    std::set<std::string> m_announced;
    std::map<std::string, Seen> m_seen;
    std::map<std::string, uint64_t> m_refused; // name -> inode when refused
};
