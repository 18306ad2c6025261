#pragma once
// The worker of a GP I/O input: it watches one bit of the input word of up to
// two Web-IO devices (TA(1), TA(2)) through the Web-IO pool and, when a contact
// changes, sends a TA/TP or PTY message to every output of its notification
// list. Each device is connected and read on its own: one that is down never
// holds up the reads of the other.
// Concurrency: Start, Stop, SetIndex on the GUI thread; RequestStop and
// IsRunning from any thread. The worker reads the devices that are connected;
// a second thread of its own (the connector) brings the others up. A device
// belongs to the connector while its link is not connected and to the reader
// while it is; the link changes hands under the mutex.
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
    int failedReads = 0; // reads failed in the current streak
};

class CGPIOInput : public CContactInput<GpioDevice, CWebIOPool> {
public:
    static constexpr int kRetryPauseMs = 1000;
    static constexpr int kMaxBit = 11;
    // How long one connection must serve reads to end a streak of failed reads.
    static constexpr uint32_t kSteadyMs = 60000;

    // pool: the pool the worker reads (the process's one when null);
    // steadyMs: what ends a streak of failed reads (tests shorten it).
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
    // The reader: passes over the connected devices.
    void ThreadProc() override;
    // The connector's thread: tries every device that is down, once a retry pause.
    void ConnectLoop();
    // One attempt at device n (0 or 1), whose link is not connected.
    void ConnectDevice(int n);
    // false when the read failed: the device goes back to the connector.
    bool PollDevice(int n);
    // Waits ms (-1: until stopped) or until wake is signalled; false when a
    // stop was requested.
    bool Pause(int ms, int wake = -1);
    // An error line of device n that names it as not watched; one per new trouble.
    void Problem(int n, const std::string& text);
    // The key of the device's outages in the input's fault reporter.
    static std::string DeviceKey(const Device& device);
    int Link(int n) const;
    // Hands device n over between the reader and the connector.
    void SetLink(int n, int link);
    // Posts the row's code of the links as they are.
    void PostRow();

    const uint32_t m_steadyMs;
    uint16_t m_bit = 0;
    mutable std::mutex m_linkMutex; // the devices' links
    platform::WakeFd m_deviceUp;   // the connector connected a device
    platform::WakeFd m_deviceDown; // the reader gave a device back
};
