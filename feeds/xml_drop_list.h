#pragma once
// Which files of the drop folder an XML input tries to take now, decided from
// a listing without any I/O: a file is tried at once, and one a writer still
// holds again when the watch announces a close or after the settle time (and
// named once if held for kLongHoldMs). Where no read lease can be had, a file
// is taken once the folder watch announced it or it stayed unchanged for the
// settle time. One object per input worker.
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
    // A radio-text file takes a writer moments; one held open this long is named.
    static constexpr uint32_t kLongHoldMs = 10000;

    // A name matching *.xml, any case.
    static bool IsDropName(std::string_view name);

    // The watch announced name (closed after writing or moved in).
    void Announce(const std::string& name);
    // Passes the file over while it stays as listed now (it could not be taken).
    void Refuse(const platform::DirEntry& entry);
    // The file has been handled: its records go.
    void Forget(const std::string& name);
    // A writer holds the file open: tried again once announced, or kSettleMs after nowMs.
    void Busy(const platform::DirEntry& entry, uint32_t nowMs);
    // No lease can be had for the file: the settle rule decides it.
    void NoLease(const std::string& name);

    struct Decision {
        std::vector<std::string> take;       // in listing order
        // Those of take that neither the watch announced nor have settled:
        // to be taken only when a lease shows that no writer holds them.
        std::vector<std::string> unsettled;
        std::vector<std::string> notRegular; // named for the first time
        // Held open by a writer for kLongHoldMs, named for the first time.
        std::vector<std::string> longHeld;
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
    struct Retry {
        uint64_t inode = 0;
        uint32_t atMs = 0;
    };
    std::set<std::string> m_announced;
    std::map<std::string, Retry> m_busy;
    struct Held {
        uint64_t inode = 0;
        uint32_t sinceMs = 0;
        bool named = false;
    };
    // Since when a writer has held the file, as the leases found.
    std::map<std::string, Held> m_held;
    std::set<std::string> m_noLease;
    std::map<std::string, Seen> m_seen;
    std::map<std::string, uint64_t> m_refused; // name -> inode when refused
};
