#pragma once
// What an output tells the world beyond its encoder about TA and PTY changes
// (QB17 relays, XML messages on a queue). Both live in the feeds, above the
// engine, so the feeds implement this port and register it at start-up;
// without one, outputs notify nobody.
// Concurrency: SetNotificationPort before any output starts; the port's calls
// come from several sender threads at once.
#include <memory>
#include <string>

// One output's link to its message queue. Each call returns "" when done,
// else the line for the output's error log (nothing was sent).
class INotifyQueue {
public:
    virtual ~INotifyQueue() = default;
    virtual std::string SetQueue(const std::string& host, const std::string& queue, bool transactional) = 0;
    // The TA/TP state after a TA/TP message went to the encoder ("ZELK TA Log").
    virtual std::string SendTa(int address, int on, int tp, int dsn, int psn) = 0;
    // The PTY alarm state after a PTY change ("ZELK PTY Log").
    virtual std::string SendPty(int address, int pty, int dsn, int psn) = 0;
};

class INotificationPort {
public:
    virtual ~INotificationPort() = default;
    // QB17 devices (relay contacts), shared by use count: 0 when the device
    // is taken on for this caller (connected now, or once it answers).
    virtual int ConnectDevice(const std::string& address, int port) = 0;
    virtual void ReleaseDevice(const std::string& address, int port) = 0;
    // Switches one relay output of a connected device.
    virtual void SetDeviceOutput(const std::string& address, int port, int output, int on) = 0;
    // A new message-queue link for one output.
    virtual std::unique_ptr<INotifyQueue> CreateQueue() = 0;
};

// The registered port (null: none). The caller keeps it alive while outputs run.
void SetNotificationPort(INotificationPort* port);
INotificationPort* GetNotificationPort();
