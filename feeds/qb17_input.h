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

#include "engine/input.h"
#include "engine/input_worker.h"
#include "feeds/contact_device.h"
#include "feeds/notify_target.h"
#include "platform/wake_fd.h"

class CQB17Pool;

class CQB17Input : public CInputWorker, public ContactDeviceLinks {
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

    void SetIndex(int index) override { m_index = index; }
    int Start() override;

    // Sends the message for value (0 or 1) to the outputs of every row; 1
    // when the last row reached at least one output, else 0.
    int SendNotifications(int value);
    // The value of the last notification sent (the main view lights the row while it is 1).
    int GetLastValue() const { return m_lastValue.load(); }
    int LastNotifiedValue() const override { return GetLastValue(); }
    const std::vector<NotifyTarget>& Targets() const { return m_targets; }

    // The state code posted when the links changed (see above); -1 for none.
    static int LinkStatusCode(int link1, int link2);

private:
    struct Device {
        std::string address;
        int port = 0;
        int link = kLinkToConnect;
        bool answered = false; // answered a ping since the last failed read
        bool watching = false;
        // Lost since its last state was read: the fault's line is written
        // once, however often a silent device is connected again and lost.
        bool failing = false;
        int current = 0;
        int reported = 0;
    };

    void ThreadProc();
    // Ping and connect when due, then read; true when the link changed.
    bool ServeDevice(Device& device, int number);
    // Stops watching the device and gives up this use of it.
    void ReleaseDevice(Device& device);
    // Acts on a changed contact; true when one changed.
    bool ReportChange(Device& changed, Device& other, int number);
    void Post(int code);
    void OnStopRequested() override;
    bool StopRequested() const { return m_runState.load() == 2; }
    CQB17Pool& Pool() const;

    CQB17Pool* m_pool;
    int m_index = -1;
    Device m_devices[2];
    int m_optoInput = 0;
    int m_kind = kNotifyKindPty;
    std::vector<NotifyTarget> m_targets;
    std::atomic<int> m_lastValue{0};
    std::atomic<int> m_runState{2}; // 2 stopped or stop requested, 1 started, 0 running
    platform::WakeFd m_newsWake; // the pool's readers: a state changed or a connection was lost
};
