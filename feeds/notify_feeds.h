#pragma once
// The feeds' side of the outputs' notification port: TA and PTY changes go
// as XML message documents to each output's message queue (CUECP2XML,
// CMSMQSender), and as relay switches to QB17 devices through a relay pool.
//
// The relay pool is a narrow interface: until one is set (the QB17 device
// pool), no device can be connected, so every configured device link of an
// output fails at its start and the event log says once why.
//
// Concurrency: SetRelayPool before outputs start. The port's calls come
// from several sender threads; the relay pool takes its own locks; each
// queue link belongs to the sender thread that created it.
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
