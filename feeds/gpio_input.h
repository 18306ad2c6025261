#pragma once
// The worker of a GP I/O input: it watches one bit of the input word of up to
// two Web-IO devices (TA(1), TA(2)) through the Web-IO pool and, when a contact
// changes, sends a TA/TP or PTY message to every output of its notification
// list. Each device is connected and read on its own: one that is down, slow
// or silent never holds up the reads of the other.
// Concurrency: Start, Stop, SetIndex on the GUI thread; RequestStop and
// IsRunning from any thread. Each used device has a thread of its own (the
// device's reader) that connects it and reads it when the worker asks; the
// worker paces the passes and reports the changes. A device's fields belong
// to its reader; the word read and the link go to the worker under the mutex.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wake_fd.h"

#include "feeds/contact_input.h"

class CWebIOPool;

// A Web-IO device as the worker keeps it.
struct GpioDevice : ContactDevice {
    bool tried = false; // the reader has made its first attempt at it
};

class CGPIOInput : public CContactInput<GpioDevice, CWebIOPool> {
public:
    static constexpr int kRetryPauseMs = 1000;
    static constexpr int kMaxBit = 11;
    // How long a pass waits for the reads it asked for before it reports.
    static constexpr int kTogetherMs = 200;
    // How long reads must go on without a failure to end the outage of a
    // device lost again soon after a return (DeviceReturnRule).
    static constexpr uint32_t kSteadyMs = 60000;

    // pool: the pool the worker reads (the process's one when null);
    // steadyMs: see kSteadyMs (tests shorten it).
    explicit CGPIOInput(CInput& input, CWebIOPool* pool = nullptr, uint32_t steadyMs = kSteadyMs);
    // Stops the worker, waiting as long as it takes.
    ~CGPIOInput() override;
    CGPIOInput(const CGPIOInput&) = delete;
    CGPIOInput& operator=(const CGPIOInput&) = delete;

    // Makes CInput::Start run this part for inputs of type GP I/O.
    static void Register();

    // Takes the device addresses and ports, the bit, the list text and the
    // notification kind, and parses the list. Start calls it with the input's lines.
    void Init(const std::string& address1, const std::string& address2, int bit, int port1, int port2,
              const std::string& listText, int kind);

    int SendNotifications(int value) override;

    // The row's code for the links of the two devices: 1 every device used
    // is watched; 8 one is watched and the other is not (the half-red icon:
    // the error log says which); 4 none is watched.
    static int RowCode(int link1, int link2);

private:
    // -1 with an error line when the bit of line 8 is outside 0..11.
    int TakeLines(const InputConfig& config) override;
    // The worker: asks the readers for a read once a pass (two ReadDelay
    // pauses) and reports the changes.
    void ThreadProc() override;
    // The reader of device n (0 or 1): connects it, reads it when asked.
    void DeviceLoop(int n);
    // One attempt at connecting device n.
    void ConnectDevice(int n);
    // One read of device n; false when it failed (the device is to be connected again).
    bool PollDevice(int n);
    // Waits ms (-1: until stopped) or until wake is signalled; false when a
    // stop was requested.
    bool Pause(int ms, int wake = -1);
    int Link(int n) const;
    void SetLink(int n, int link);
    // Asks the reader of device n for a read unless it is still at one: true when asked.
    bool AskRead(int n);
    // Posts the row's code when it differs from the last posted.
    void PostRow();

    uint16_t m_bit = 0;
    mutable std::mutex m_linkMutex; // the links, the words read, the last row code
    int m_word[2] = {0, 0};         // the masked word of each device's last good read
    bool m_reading[2] = {false, false};
    int m_rowCode = -1;
    platform::WakeFd m_deviceUp;  // a reader connected its device
    platform::WakeFd m_readDue[2]; // the worker asks for a read
    platform::WakeFd m_readDone[2]; // the reader has read (or failed)
};
