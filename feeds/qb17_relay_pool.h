#pragma once
// The outputs' relay notifications on the QB17 devices of the process's one
// pool: a device an output names is shared with the QB17 inputs that watch it.
#include "feeds/notify_feeds.h"

class CQB17Pool;

class CQB17RelayPool : public IRelayPool {
public:
    // The pool is not owned and must outlive this.
    explicit CQB17RelayPool(CQB17Pool& pool) : m_pool(pool) {}

    int Connect(const std::string& address, int port) override;
    void Release(const std::string& address, int port) override;
    void SetOutput(const std::string& address, int port, int output, int on) override;

private:
    CQB17Pool& m_pool;
};
