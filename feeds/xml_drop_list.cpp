/*
 * Keeps records per name for the drop folder's *.xml files (watch announcements, busy retries,
 * writer holds, missing leases, last seen identity, refusals) and turns each listing into a
 * Decision. Between listings the worker reports what happened to a file through Announce, Busy,
 * NoLease, Refuse and Forget. Decide reads those records, refreshes the seen identity and drops
 * every record whose name the listing no longer holds. Times are uint32 millisecond ticks, and
 * they are compared only by subtraction.
 */
#include "feeds/xml_drop_list.h"

#include <algorithm>
#include <cctype>

bool XmlDropList::IsDropName(std::string_view name)
{
    constexpr std::string_view kExt = ".xml";
    if (name.size() < kExt.size())
        return false;
    const std::string_view tail = name.substr(name.size() - kExt.size());
    // kExt is already lower case, so only the name's bytes are lowered: "A.XML" and ".xml" match,
    // while "xml" is too short and fails.
    return std::equal(tail.begin(), tail.end(), kExt.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

void XmlDropList::Announce(const std::string& name)
{
    if (IsDropName(name))
        m_announced.insert(name);
}

void XmlDropList::Busy(const platform::DirEntry& entry, uint32_t nowMs)
{
    // Dropping the announcement makes the file wait for a new close announcement or its retry
    // time. A Held record for the same inode keeps its start, so the long-hold clock runs on
    // across repeated Busy calls.
    m_announced.erase(entry.name);
    m_busy[entry.name] = Retry{entry.inode, nowMs + kSettleMs};
    const auto held = m_held.find(entry.name);
    if (held == m_held.end() || held->second.inode != entry.inode)
        m_held[entry.name] = Held{entry.inode, nowMs, false};
}

void XmlDropList::NoLease(const std::string& name)
{
    m_noLease.insert(name);
}

void XmlDropList::Refuse(const platform::DirEntry& entry)
{
    // The inode is stored so that a different file put under the same name is tried again (see
    // Decide).
    m_refused[entry.name] = entry.inode;
    m_announced.erase(entry.name);
}

// m_refused is kept on purpose, so a refused file stays passed over while it keeps its inode.
void XmlDropList::Forget(const std::string& name)
{
    m_announced.erase(name);
    m_seen.erase(name);
    m_busy.erase(name);
    m_held.erase(name);
    m_noLease.erase(name);
}

XmlDropList::Decision XmlDropList::Decide(const std::vector<platform::DirEntry>& listing, uint32_t nowMs)
{
    Decision d;
    auto waitAtMost = [&](uint32_t ms) {
        const int wait = static_cast<int>(ms);
        // Keeps the smallest wait asked for; -1 means none yet. Waits of 400 and 250 leave 250.
        d.settleWaitMs = d.settleWaitMs < 0 ? wait : std::min(d.settleWaitMs, wait);
    };
    std::set<std::string> listed;
    for (const platform::DirEntry& e : listing) {
        if (!IsDropName(e.name))
            continue;
        listed.insert(e.name);
        const auto refused = m_refused.find(e.name);
        if (refused != m_refused.end()) {
            // The same file still refused: no record of it is touched and it is not reported
            // again.
            if (refused->second == e.inode)
                continue;
            m_refused.erase(refused); // another file under that name now
        }
        if (!e.regular) {
            d.notRegular.push_back(e.name);
            // Recording it as refused makes it reach notRegular only once while it keeps this
            // inode.
            m_refused[e.name] = e.inode;
            m_announced.erase(e.name);
            m_seen.erase(e.name);
            m_busy.erase(e.name);
            m_held.erase(e.name);
            continue;
        }
        if (const auto held = m_held.find(e.name); held != m_held.end()) {
            Held& h = held->second;
            if (h.inode != e.inode)
                m_held.erase(held);
            else if (!h.named && nowMs - h.sinceMs >= kLongHoldMs) {
                h.named = true;
                d.longHeld.push_back(e.name);
            }
        }
        // sinceMs restarts whenever inode, size or mtime change, so age is the time unchanged.
        // First seen at 5000 and grown at 5600 gives sinceMs 5600, which settles at 6600.
        auto [it, added] = m_seen.try_emplace(e.name, Seen{e.inode, e.size, e.mtimeNs, nowMs});
        Seen& s = it->second;
        if (!added && (s.inode != e.inode || s.size != e.size || s.mtimeNs != e.mtimeNs))
            s = Seen{e.inode, e.size, e.mtimeNs, nowMs};
        if (m_announced.count(e.name)) {
            d.take.push_back(e.name);
            continue;
        }
        const auto busy = m_busy.find(e.name);
        if (busy != m_busy.end()) {
            // Signed, so a retry time already past reads as negative: atMs 6000 and nowMs 6200
            // give -200, and the retry is dropped.
            const auto due = static_cast<int32_t>(busy->second.atMs - nowMs);
            if (busy->second.inode == e.inode && due > 0) {
                waitAtMost(static_cast<uint32_t>(due));
                continue;
            }
            m_busy.erase(busy);
        }
        const uint32_t age = nowMs - s.sinceMs;
        if (age >= kSettleMs) {
            d.take.push_back(e.name);
        } else if (!m_noLease.count(e.name)) {
            d.take.push_back(e.name);
            d.unsettled.push_back(e.name);
        } else {
            // Unsettled and no lease to check it with: wait out the rest, for example age 300
            // waits 700.
            waitAtMost(kSettleMs - age);
        }
    }
    // Records of files no longer there go with them.
    std::erase_if(m_announced, [&](const std::string& n) { return !listed.count(n); });
    std::erase_if(m_busy, [&](const auto& kv) { return !listed.count(kv.first); });
    std::erase_if(m_held, [&](const auto& kv) { return !listed.count(kv.first); });
    std::erase_if(m_noLease, [&](const std::string& n) { return !listed.count(n); });
    std::erase_if(m_seen, [&](const auto& kv) { return !listed.count(kv.first); });
    std::erase_if(m_refused, [&](const auto& kv) { return !listed.count(kv.first); });
    return d;
}
