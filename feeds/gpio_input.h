#pragma once
// The worker of a GP I/O input: it watches one bit of the input word of up to
// two Web-IO devices (TA(1), TA(2)) through the Web-IO pool and, when a contact
// changes, sends a TA/TP or PTY message to every output of its notification
// list.
// Concurrency: Start, Stop, SetIndex on the GUI thread; RequestStop and
// IsRunning from any thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "feeds/contact_input.h"

class CWebIOPool;

// A Web-IO device as the worker keeps it.
struct GpioDevice : ContactDevice {
    std::string problem; // the last error line written for it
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

private:
    // -1 with an error line when the bit of line 8 is outside 0..11.
    int TakeLines(const InputConfig& config) override;
    void ThreadProc() override;
    void ConnectDevice(Device& device, int number);
    // false when the read failed (back to the connect phase).
    bool PollDevice(Device& device, int number);
    // Waits ms (-1: until stopped); false when a stop was requested.
    bool Pause(int ms);
    void Problem(Device& device, const std::string& text);
    // The key of the device's outages in the input's fault reporter.
    static std::string DeviceKey(const Device& device);

    const uint32_t m_steadyMs;
    uint16_t m_bit = 0;
    std::atomic<int> m_connected{0};
};
