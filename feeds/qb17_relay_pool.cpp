#include "feeds/qb17_relay_pool.h"

#include "feeds/qb17_pool.h"

int CQB17RelayPool::Connect(const std::string& address, int port)
{
    return m_pool.Connect(address, port);
}

void CQB17RelayPool::Release(const std::string& address, int port)
{
    m_pool.Release(address, port);
}

void CQB17RelayPool::SetOutput(const std::string& address, int port, int output, int on)
{
    m_pool.SetOutput(address, port, output, on);
}
