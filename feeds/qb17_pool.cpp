/*
 * Keeps a fixed table of 50 slots, each holding one device's client, its use count and its
 * address; the first Connect of an address and port claims a slot, and no code here frees it
 * again. The pool mutex guards only the slot addresses and the lookups. Each slot's own mutex
 * serialises connect, release and the use count, so a client's Connect and Disconnect never
 * overlap. Per-device calls reach the client only after the pool mutex is let go.
 */
#include "feeds/qb17_pool.h"

#include "engine/util/app_path.h"
#include "platform/profile.h"

CQB17Pool::CQB17Pool()
{
    for (auto& slot : m_slots)
        slot = std::make_unique<Slot>();
    LoadSettings();
}

CQB17Pool::~CQB17Pool()
{
    // No reader may outlive the pool.
    for (auto& slot : m_slots) {
        // Taking the slot's mutex waits for a connect under way before the reader is ended.
        std::lock_guard use(slot->useMutex);
        slot->client.Disconnect();
    }
}

CQB17Pool& CQB17Pool::Instance()
{
    // The language runs this initialisation once, even when the first calls come from several
    // threads.
    static CQB17Pool pool;
    return pool;
}

void CQB17Pool::LoadSettings()
{
    const std::string ini = CAppPath::Instance().GetBaseDir() + "config/ZELK_IP.ini";
    m_readDelay = platform::ProfileInt(ini, "QB17 Connect", "ReadDelay", kDefaultReadDelayMs);
}

int CQB17Pool::FindLocked(const std::string& ip, int port) const
{
    for (int i = 0; i < kSlotCount; ++i) {
        const Slot& slot = *m_slots[static_cast<std::size_t>(i)];
        // The empty-address test keeps a free slot from matching; the caller holds the pool mutex.
        if (!slot.ip.empty() && slot.ip == ip && slot.port == port)
            return i;
    }
    return -1;
}

int CQB17Pool::Find(const std::string& ip, int port) const
{
    std::lock_guard lock(m_poolMutex);
    return FindLocked(ip, port);
}

int CQB17Pool::FindFree() const
{
    std::lock_guard lock(m_poolMutex);
    for (int i = 0; i < kSlotCount; ++i)
        if (m_slots[static_cast<std::size_t>(i)]->ip.empty())
            return i;
    return -1;
}

CQB17Pool::Slot* CQB17Pool::Lookup(const std::string& ip, int port, bool claim)
{
    // Checked before the lock: claiming with an empty address would leave the slot still looking
    // free.
    if (ip.empty())
        return nullptr; // an empty address marks a free slot
    std::lock_guard lock(m_poolMutex);
    const int found = FindLocked(ip, port);
    if (found >= 0)
        return m_slots[static_cast<std::size_t>(found)].get();
    if (!claim)
        return nullptr;
    // Takes the first free slot; when all 50 hold other devices, the result is null.
    for (auto& slot : m_slots) {
        if (slot->ip.empty()) {
            slot->ip = ip;
            slot->port = port;
            return slot.get();
        }
    }
    return nullptr;
}

int CQB17Pool::Connect(const std::string& ip, int port, int wakeFd)
{
    Slot* slot = Lookup(ip, port, true);
    if (!slot)
        return -1;
    std::lock_guard use(slot->useMutex);
    // The client returns 0 at once when it is already connected, so a second user only adds to the
    // count; a failed connect leaves the slot claimed, which keeps its LastError reachable.
    if (slot->client.Connect("", ip, port, wakeFd) != 0)
        return -1;
    // The count rises only on success, so each 0 from Connect is matched by one Release.
    ++slot->useCount;
    return 0;
}

std::string CQB17Pool::LastError(const std::string& ip, int port)
{
    Slot* slot = Lookup(ip, port, false);
    // A missing slot is put down to a full table, since a failed Connect keeps its slot.
    return slot ? slot->client.LastError() : std::string("all device slots in use");
}

int CQB17Pool::Release(const std::string& ip, int port)
{
    Slot* slot = Lookup(ip, port, false);
    if (!slot)
        return 0;
    std::lock_guard use(slot->useMutex);
    // The count never goes below 0, and a Release at 0 still disconnects.
    if (slot->useCount > 0)
        --slot->useCount;
    if (slot->useCount == 0)
        slot->client.Disconnect();
    return 1;
}

int CQB17Pool::SetOutput(const std::string& ip, int port, int output, int on)
{
    Slot* slot = Lookup(ip, port, false);
    return slot ? slot->client.SetOutput(output, on) : 0;
}

int CQB17Pool::GetInputStatus(const std::string& ip, int port, int input)
{
    Slot* slot = Lookup(ip, port, false);
    // A device that is not in the pool reads as lost.
    return slot ? slot->client.GetInputStatus(input) : CQB17Client::kLost;
}

int CQB17Pool::GetUseCount(const std::string& ip, int port) const
{
    const int i = Find(ip, port);
    if (i < 0)
        return 0;
    Slot& slot = *m_slots[static_cast<std::size_t>(i)];
    std::lock_guard use(slot.useMutex);
    return slot.useCount;
}

int CQB17Pool::IsConnected(const std::string& ip, int port) const
{
    const int i = Find(ip, port);
    return i < 0 ? 0 : m_slots[static_cast<std::size_t>(i)]->client.IsConnected();
}

unsigned CQB17Pool::ConnectionCount(const std::string& ip, int port) const
{
    const int i = Find(ip, port);
    return i < 0 ? 0 : m_slots[static_cast<std::size_t>(i)]->client.GetConnectionCount();
}

const CQB17Client* CQB17Pool::Client(int slot) const
{
    return slot >= 0 && slot < kSlotCount ? &m_slots[static_cast<std::size_t>(slot)]->client : nullptr;
}

bool CQB17Pool::AddWatcher(const std::string& ip, int port, platform::WakeFd* wake)
{
    // Does not claim a slot: only a device that Connect has already placed in the pool can be
    // watched.
    Slot* slot = Lookup(ip, port, false);
    if (!slot)
        return false;
    slot->client.AddWatcher(wake);
    return true;
}

void CQB17Pool::RemoveWatcher(const std::string& ip, int port, platform::WakeFd* wake)
{
    if (Slot* slot = Lookup(ip, port, false))
        slot->client.RemoveWatcher(wake);
}
