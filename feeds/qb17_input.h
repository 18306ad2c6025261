#pragma once
// The worker of a QB17 input: it watches one opto input (line 27) on each of
// up to two QB17 devices, TA(1) (lines 23, 25) and TA(2) (lines 24, 26), through
// the QB17 pool, and whenever one of the two contacts changes it sends a TA/TP
// or PTY message (line 14) to every output its notification list (line 9)
// names. An address "0.0.0.0" leaves that device unused.
//
// A device is pinged before it is connected. The worker sleeps until the
// pool's reader reports a changed state or a lost connection (its 150 ms
// polls are the only wake-ups while all is quiet), with passes at least
// ReadDelay (pool) apart; while a device is down it retries every ReadDelay
// (at least 100 ms).
// Its state goes to the main view as 2 (counters), 0 (started), 3 (both
// devices to connect, and stopped), 4 (both down), 1 (both connected), 8 (one
// connected, the other down) and 16 (one connected, the other unused).
//
// Concurrency: Start, Stop, SetIndex on the GUI thread; RequestStop,
// IsRunning, GetLastValue from any thread. The worker owns the device
// states; SendNotifications runs on it (tests call it on a stopped part).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "feeds/contact_input.h"
#include "platform/wake_fd.h"

class CQB17Pool;

// A QB17 device as the worker keeps it.
struct Qb17Device : ContactDevice {
    bool watching = false;
    // Lost since its last state was read: the fault's line is written
    // once, however often a silent device is connected again and lost.
    bool failing = false;
};

class CQB17Input : public CContactInput<Qb17Device, CQB17Pool> {
public:
    // Shortest pause between attempts at a device that is down, whatever ReadDelay says.
    static constexpr int kMinRetryMs = 100;

    // pool: the pool the worker reads (the process's one when null).
    explicit CQB17Input(CInput& input, CQB17Pool* pool = nullptr);
    // Stops the worker, waiting as long as it takes.
    ~CQB17Input() override;
    CQB17Input(const CQB17Input&) = delete;
    CQB17Input& operator=(const CQB17Input&) = delete;

    // Makes CInput::Start run this part for inputs of type QB17.
    static void Register();

    // Takes the device addresses and ports, the opto input, the list text
    // and the notification kind, and parses the list. Start calls it with
    // the input's lines.
    void Init(const std::string& address1, const std::string& address2, int optoInput, int port1, int port2,
              const std::string& listText, int kind);

    // Also keeps the value for GetLastValue.
    int SendNotifications(int value) override;
    // The value of the last notification sent (the main view lights the row while it is 1).
    int GetLastValue() const { return m_lastValue.load(); }
    int LastNotifiedValue() const override { return GetLastValue(); }

    // The state code posted when the links changed (see above); -1 for none.
    static int LinkStatusCode(int link1, int link2);

private:
    int TakeLines(const InputConfig& config) override;
    void ThreadProc() override;
    // Ping and connect when due, then read; true when the link changed.
    bool ServeDevice(Device& device, int number);
    // Stops watching the device and gives up this use of it.
    void ReleaseDevice(Device& device);

    int m_optoInput = 0;
    std::atomic<int> m_lastValue{0};
    platform::WakeFd m_newsWake; // the pool's readers: a state changed or a connection was lost
};
