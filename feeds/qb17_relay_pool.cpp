#include "feeds/qb17_relay_pool.h"

#include <algorithm>
#include <vector>

#include "engine/event_log.h"
#include "engine/util/text_format.h"
#include "feeds/qb17_client.h"
#include "feeds/qb17_pool.h"
#include "platform/thread_name.h"
#include "platform/tick.h"

namespace {

std::string BackLine(const std::string& ip, int port, const std::map<int, int>& relays)
{
    std::string line = FormatText("QB17 relay device %s:%d connected again", ip.c_str(), port);
    const char* separator = "; relays set again: ";
    for (const auto& [output, value] : relays) {
        line += FormatText("%s%d %s", separator, output, value != 0 ? "on" : "off");
        separator = ", ";
    }
    return line + ".";
}

} // namespace

CQB17RelayPool::CQB17RelayPool(CQB17Pool& pool) : m_pool(pool)
{
    m_keeper = std::thread([this] { Keeper(); });
}

CQB17RelayPool::~CQB17RelayPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_stopWake.Signal(); // also cuts a connect short
    if (m_keeper.joinable())
        m_keeper.join();
    std::vector<Key> held;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [key, d] : m_devices)
            if (d.held) {
                d.held = false;
                held.push_back(key);
            }
    }
    for (const Key& key : held)
        GiveBack(key);
}

int CQB17RelayPool::Connect(const std::string& address, int port)
{
    const Key key{address, port};
    bool tryNow = false;
    {
        std::lock_guard lock(m_mutex);
        Device& d = m_devices[key];
        ++d.users;
        tryNow = d.users == 1 && !d.held && !d.busy && !m_stop;
        if (tryNow)
            d.busy = true;
    }
    // The first user waits for the connect, so a device that answers is
    // switched from the output's first TA change on.
    if (tryNow)
        ConnectNow(key);
    return 0;
}

void CQB17RelayPool::Release(const std::string& address, int port)
{
    const Key key{address, port};
    bool giveBack = false;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_devices.find(key);
        if (it == m_devices.end() || it->second.users == 0)
            return;
        Device& d = it->second;
        if (--d.users == 0) {
            d.relays.clear();
            d.down = false;
            // A connect or resend under way gives the use back when it ends.
            if (d.held && !d.busy) {
                d.held = false;
                giveBack = true;
            }
        }
    }
    if (giveBack)
        GiveBack(key);
}

void CQB17RelayPool::SetOutput(const std::string& address, int port, int output, int on)
{
    bool send = false;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_devices.find(Key{address, port});
        if (it == m_devices.end() || it->second.users == 0)
            return;
        Device& d = it->second;
        d.relays[output] = on;
        ++d.version;
        // While a resend runs it takes this value too.
        send = d.held && !d.busy;
    }
    if (send && m_pool.SetOutput(address, port, output, on) != 0)
        m_news.Signal(); // the connection is gone: the keeper looks at once
}

void CQB17RelayPool::GiveBack(const Key& key)
{
    m_pool.RemoveWatcher(key.first, key.second, &m_news);
    m_pool.Release(key.first, key.second);
}

void CQB17RelayPool::ConnectNow(const Key& key)
{
    const bool ok = m_pool.Connect(key.first, key.second, m_stopWake.fd()) == 0;
    if (ok)
        m_pool.AddWatcher(key.first, key.second, &m_news); // told when it is lost
    const unsigned connection = m_pool.ConnectionCount(key.first, key.second);
    std::string line;
    bool giveBack = false;
    {
        std::lock_guard lock(m_mutex);
        Device& d = m_devices[key];
        // One try per kRetryMs, also when a connection ends as soon as it is made.
        d.nextTry = platform::TickMs() + kRetryMs;
        if (!ok) {
            d.busy = false;
            if (!d.down && d.users > 0 && !m_stop) {
                d.down = true;
                line = FormatText("QB17 relay device %s:%d cannot be connected: trying again every %d s.",
                                  key.first.c_str(), key.second, kRetryMs / 1000);
            }
        } else if (d.users == 0 || m_stop) {
            d.busy = false;
            giveBack = true;
        } else {
            d.held = true;
            d.connection = connection;
        }
    }
    if (!line.empty())
        g_eventLog.LogLine(line);
    if (!ok)
        m_news.Signal(); // the keeper times the next try
    else if (giveBack)
        GiveBack(key);
    else
        Resend(key);
}

void CQB17RelayPool::Resend(const Key& key)
{
    uint64_t sentVersion = 0;
    bool giveBack = false;
    for (bool first = true;; first = false) {
        std::map<int, int> relays;
        {
            std::lock_guard lock(m_mutex);
            Device& d = m_devices[key];
            if (d.users == 0 || m_stop) {
                d.busy = false;
                d.held = false;
                giveBack = true;
                break;
            }
            if (!first && d.version == sentVersion) {
                d.busy = false;
                break;
            }
            relays = d.relays;
            sentVersion = d.version;
        }
        // A send fails only on a lost connection, which the keeper finds.
        for (const auto& [output, value] : relays)
            (void)m_pool.SetOutput(key.first, key.second, output, value);
    }
    if (giveBack)
        GiveBack(key);
    else
        m_news.Signal(); // the keeper sees whether the device answers (or failed the sends)
}

int CQB17RelayPool::KeeperPass()
{
    std::vector<Key> keys;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [key, d] : m_devices)
            if (d.users > 0 && !d.busy)
                keys.push_back(key);
    }
    for (const Key& key : keys) {
        const bool connected = m_pool.IsConnected(key.first, key.second) != 0;
        const unsigned connection = m_pool.ConnectionCount(key.first, key.second);
        // A status report on the connection: the device answers again.
        const bool answers = connected && m_pool.GetInputStatus(key.first, key.second, 0) >= 0;
        enum { Nothing, Lost, Renewed, Retry } action = Nothing;
        std::string line;
        {
            std::lock_guard lock(m_mutex);
            Device& d = m_devices[key];
            if (d.users == 0 || d.busy || m_stop)
                continue;
            if (d.held && (!connected || connection != d.connection)) {
                // Lost, or lost and already connected again by a QB17 input
                // sharing the device.
                if (!d.down) {
                    d.down = true;
                    line = FormatText("QB17 relay device %s:%d lost (connection closed, or no status report for "
                                      "%d s): trying again every %d s.",
                                      key.first.c_str(), key.second, CQB17Client::kReportSilenceMs / 1000,
                                      kRetryMs / 1000);
                }
                d.busy = true;
                if (connected) {
                    d.connection = connection;
                    action = Renewed;
                } else {
                    d.held = false;
                    action = Lost;
                }
            } else if (d.held && d.down && answers) {
                d.down = false;
                line = BackLine(key.first, key.second, d.relays);
            } else if (!d.held && static_cast<int32_t>(d.nextTry - platform::TickMs()) <= 0) {
                d.busy = true;
                action = Retry;
            }
        }
        if (!line.empty())
            g_eventLog.LogLine(line);
        switch (action) {
        case Lost: {
            GiveBack(key); // the lost connection's use; the next connect takes a new one
            std::lock_guard lock(m_mutex);
            m_devices[key].busy = false;
            break;
        }
        case Renewed: Resend(key); break;
        case Retry: ConnectNow(key); break;
        case Nothing: break;
        }
    }
    // The wait until the next retry is due.
    int wait = -1;
    std::lock_guard lock(m_mutex);
    const uint32_t now = platform::TickMs();
    for (const auto& [key, d] : m_devices)
        if (d.users > 0 && !d.held && !d.busy) {
            const int due = std::max(0, static_cast<int32_t>(d.nextTry - now));
            wait = wait < 0 ? due : std::min(wait, due);
        }
    return wait;
}

void CQB17RelayPool::Keeper()
{
    platform::NameThisThread("qb17-relays");
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                break;
        }
        m_news.Clear(); // news from here on wakes the wait below
        const int wait = KeeperPass();
        platform::WaitReadable(m_news.fd(), m_stopWake.fd(), wait);
    }
}
