#pragma once
// The outputs' relay notifications on QB17 devices, which they share with the
// QB17 inputs through the process's QB17 pool. A keeper thread connects a lost
// device again; a device connected again gets the relay values last asked, so
// its relays show the outputs' TA and PTY states as they are now.
// Concurrency: every call from any thread (the outputs' senders).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "feeds/notify_feeds.h"
#include "platform/wake_fd.h"

class CQB17Pool;

class CQB17RelayPool : public IRelayPool {
public:
    static constexpr int kRetryMs = 1000;

    // The pool is not owned and must outlive this. Starts the keeper.
    explicit CQB17RelayPool(CQB17Pool& pool);
    // Ends the keeper and gives back the connections still held.
    ~CQB17RelayPool() override;
    CQB17RelayPool(const CQB17RelayPool&) = delete;
    CQB17RelayPool& operator=(const CQB17RelayPool&) = delete;

    // 0: the device is taken on for the caller; connected at once when it
    // answers, else by the keeper once it does. One Release per call.
    int Connect(const std::string& address, int port) override;
    void Release(const std::string& address, int port) override;
    // Sent at once while the device is connected; kept in any case and sent
    // again whenever the device is connected again.
    void SetOutput(const std::string& address, int port, int output, int on) override;

private:
    using Key = std::pair<std::string, int>;
    struct Device {
        int users = 0;
        bool held = false;        // one pool use held for the relays
        bool busy = false;        // a connect or resend runs (outside the mutex)
        bool down = false;        // the outage line is written, the end not yet
        unsigned connection = 0;  // the pool's connection the relays were set on
        uint32_t nextTry = 0;     // tick of the next connect while not held
        uint64_t version = 0;     // grows with every value asked
        std::map<int, int> relays; // relay output -> value last asked
    };

    void Keeper();
    // One look at every device taken on; the wait until the next retry
    // is due (-1: none).
    int KeeperPass();
    // Connects a device whose busy flag the caller set, then sets its relays.
    void ConnectNow(const Key& key);
    // Sends the relays of a held device whose busy flag the caller set
    // until no newer value was asked meanwhile; clears busy.
    void Resend(const Key& key);
    // Gives back the held use (the caller cleared held).
    void GiveBack(const Key& key);

    CQB17Pool& m_pool;
    std::mutex m_mutex; // m_devices
    std::map<Key, Device> m_devices;
    platform::WakeFd m_news; // a device's state changed or it was lost, a send or connect failed
    platform::WakeFd m_stopWake;
    bool m_stop = false; // under m_mutex
    std::thread m_keeper;
};
