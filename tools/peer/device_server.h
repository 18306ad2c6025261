#pragma once
// What the simulated device servers (QB17, Web-IO) share: their devices, the
// record sink, one event loop and the control lines they take from a
// descriptor (standard input). Each line leaves a record "control" (verdict
// ok or refused); a refusal is also said on stderr as "program: why".
// Not for concurrent use: one thread runs a server.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/peer/control_line.h"
#include "tools/peer/event_loop.h"
#include "tools/peer/record.h"

namespace peer {

template <typename Device>
class DeviceServer {
public:
    DeviceServer(std::vector<Device> devices, RecordSink& sink, const char* program)
        : m_devices(std::move(devices)), m_sink(sink), m_program(program)
    {
    }
    virtual ~DeviceServer() = default;
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    const std::vector<Device>& Devices() const { return m_devices; }

    // Binds every device's listeners; false with error on the first failure.
    bool Open(std::string& error)
    {
        if (!m_loop.Open(error))
            return false;
        for (std::size_t i = 0; i < m_devices.size(); ++i) {
            std::string why;
            if (!Listen(static_cast<int>(i), why)) {
                error = "device " + std::to_string(i) + ": " + why;
                return false;
            }
        }
        return true;
    }

    // Serves until stopFd becomes readable, taking control lines from
    // controlFd (-1: none) until it ends. 0, or -1 with error.
    int Run(int stopFd, int controlFd, std::string& error)
    {
        EventLoop::Handlers handlers;
        handlers.event = [this](uint64_t tag, uint32_t events) { OnEvent(tag, events); };
        handlers.control = [this](const std::string& line) {
            TakeControlLine(line, m_program, m_sink,
                            [this](std::string_view text, std::string& why) { return ApplyControl(text, why); });
        };
        handlers.idle = [this] { m_sink.Flush(); };
        return m_loop.Run(stopFd, controlFd, handlers, error);
    }

    // One control line; false with error for a line it cannot read.
    virtual bool ApplyControl(std::string_view line, std::string& error) = 0;

protected:
    // Binds the device's listeners (again, after "down") and watches them.
    virtual bool Listen(int device, std::string& error) = 0;
    // A descriptor the server watches is ready.
    virtual void OnEvent(uint64_t tag, uint32_t events) = 0;
    void Emit(const Record& record) { m_sink.Write(record); }

    std::vector<Device> m_devices;
    RecordSink& m_sink;
    EventLoop m_loop;
    uint64_t m_nextStream = 1;

private:
    const char* m_program;
};

} // namespace peer
