#pragma once
// The worker of a QB17 input: it watches one opto input on each of up to two
// QB17 devices (TA(1), TA(2)) through the QB17 pool and, when a contact
// changes, sends a TA/TP or PTY message to every output of its notification
// list.
// Concurrency: Start, Stop, SetIndex on the GUI thread; RequestStop, IsRunning
// and GetLastValue from any thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "feeds/contact_input.h"
#include "platform/wake_fd.h"

class CQB17Pool;

// A QB17 device as the worker keeps it.
struct Qb17Device : ContactDevice {
    bool watching = false; // connected once in this run
};

class CQB17Input : public CContactInput<Qb17Device, CQB17Pool> {
public:
    // Shortest pause between attempts at a device that is down, whatever ReadDelay says.
    static constexpr int kMinRetryMs = 100;
    // How long states must be read without a failure to end the outage of a
    // device lost again soon after a return (DeviceReturnRule).
    static constexpr uint32_t kSteadyMs = 60000;

    // pool: the pool the worker reads (the process's one when null);
    // steadyMs: see kSteadyMs (tests shorten it).
    explicit CQB17Input(CInput& input, CQB17Pool* pool = nullptr, uint32_t steadyMs = kSteadyMs);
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

    // The row's state code for the links as shown: 3 both to connect; 4 no
    // device used is watched; 1 both watched; 8 one watched, the other
    // not; 16 one watched, the other unused; -1 for none.
    static int LinkStatusCode(int link1, int link2);

private:
    int TakeLines(const InputConfig& config) override;
    void ThreadProc() override;
    // Ping and connect when due, then read.
    void ServeDevice(Device& device, int number);
    // Stops watching the device and gives up this use of it.
    void ReleaseDevice(Device& device);

    int m_optoInput = 0;
    std::atomic<int> m_lastValue{0};
    platform::WakeFd m_newsWake; // the pool's readers: a state changed or a connection was lost
};
