#pragma once
// The feeds' side of the outputs' notification port: TA and PTY changes go as
// XML message documents to an output's message queue and as relay switches to
// QB17 devices through a relay pool (until SetRelayPool, every device link
// fails at its start).
// Concurrency: SetRelayPool before outputs start; the port's calls come from
// the outputs' sender threads.
#include <atomic>
#include <memory>
#include <string>

#include "engine/notification_port.h"

// The QB17 relay devices, shared by use count.
class IRelayPool {
public:
    virtual ~IRelayPool() = default;
    // 0 when the device is taken on for this caller (the pool may connect
    // it later, when it answers).
    virtual int Connect(const std::string& address, int port) = 0;
    virtual void Release(const std::string& address, int port) = 0;
    virtual void SetOutput(const std::string& address, int port, int output, int on) = 0;
};

class CNotifyFeeds : public INotificationPort {
public:
    // The pool is not owned; null: none.
    void SetRelayPool(IRelayPool* pool) { m_pool.store(pool); }

    int ConnectDevice(const std::string& address, int port) override;
    void ReleaseDevice(const std::string& address, int port) override;
    void SetDeviceOutput(const std::string& address, int port, int output, int on) override;
    std::unique_ptr<INotifyQueue> CreateQueue() override;

    // The application named in the documents of the outputs.
    static constexpr const char* kApplication = "rozaderuzo";

private:
    std::atomic<IRelayPool*> m_pool{nullptr};
    std::atomic<bool> m_saidNoPool{false};
};
