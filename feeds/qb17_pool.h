#pragma once
// The process-wide table of QB17 device connections, shared by use count among
// the QB17 inputs, the outputs' relay notifications and the dialogs' test
// buttons, so that a device has one connection. One Release per successful
// Connect.
// Concurrency: every call from any thread; a connect waits under its device's
// own mutex, so a dead device holds up only its users.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "feeds/qb17_client.h"
#include "platform/wake_fd.h"

class CQB17Pool {
public:
    static constexpr int kSlotCount = 50;
    static constexpr int kDefaultReadDelayMs = 200;

    // Reads ReadDelay from the application folder's config/ZELK_IP.ini.
    CQB17Pool();
    // Ends every reader and closes every connection.
    ~CQB17Pool();
    CQB17Pool(const CQB17Pool&) = delete;
    CQB17Pool& operator=(const CQB17Pool&) = delete;

    // The one pool of the process, built at its first use.
    static CQB17Pool& Instance();

    // [QB17 Connect] ReadDelay of config/ZELK_IP.ini (decimal ms, default
    // 200): the pause of the QB17 inputs between reads of a device.
    int ReadDelay() const { return m_readDelay.load(); }
    // Reads the INI section again.
    void LoadSettings();

    // 0 when the device is connected for the caller (one more user); -1 when
    // no connection could be made (the connect gives way to a signal on
    // wakeFd) or all 50 slots hold other devices.
    int Connect(const std::string& ip, int port, int wakeFd = -1);
    // Why the last Connect of the device failed.
    std::string LastError(const std::string& ip, int port);
    // One user less; the last one closes the connection. 1 when the device
    // is in the pool, else 0.
    int Release(const std::string& ip, int port);
    // Switches relay output `output` of the device on (1) or off (0): 0 sent,
    // -1 not connected or the send failed; 0 when the device is not in the pool.
    int SetOutput(const std::string& ip, int port, int output, int on);
    // State of opto input 0..31 (0 off, other on); -2 while no report has
    // come on the current connection; -1 when the connection was lost or the
    // device is not in the pool.
    int GetInputStatus(const std::string& ip, int port, int input);

    // Slot of the device, or -1; the first free slot, or -1.
    int Find(const std::string& ip, int port) const;
    int FindFree() const;
    int GetUseCount(const std::string& ip, int port) const;
    int IsConnected(const std::string& ip, int port) const;
    // The device's CQB17Client::GetConnectionCount; 0 when not in the pool.
    unsigned ConnectionCount(const std::string& ip, int port) const;
    // The client of a slot (tests and diagnostics); null outside 0..49.
    const CQB17Client* Client(int slot) const;

    // Signals wake whenever a state of the device changes or its connection
    // is lost; false when the device is not in the pool. Remove the watcher
    // before wake goes.
    bool AddWatcher(const std::string& ip, int port, platform::WakeFd* wake);
    void RemoveWatcher(const std::string& ip, int port, platform::WakeFd* wake);

private:
    struct Slot {
        CQB17Client client;
        std::mutex useMutex; // connect, release and the use count
        int useCount = 0;
        std::string ip;      // empty: free; under the pool mutex
        int port = 0;
    };
    int FindLocked(const std::string& ip, int port) const;
    // The device's slot, claiming a free one when claim is set; null when none.
    Slot* Lookup(const std::string& ip, int port, bool claim);

    std::atomic<int> m_readDelay{kDefaultReadDelayMs};
    mutable std::mutex m_poolMutex;
    std::array<std::unique_ptr<Slot>, kSlotCount> m_slots;
};
