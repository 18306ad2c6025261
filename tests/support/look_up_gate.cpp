/*
 * Builds a host resolver whose calls block on a shared condition variable until Open, counting
 * look-ups begun and finished so that a test can wait for either. The state sits in a shared_ptr
 * that each resolver copy holds, so a resolver still running after the gate is gone keeps its
 * mutex and flags. The destructor opens the gate, so no such thread stays blocked there.
 */
#include "tests/support/look_up_gate.h"

#include <chrono>

LookUpGate::LookUpGate(std::string name, std::string address)
    : m_name(std::move(name)), m_address(std::move(address))
{
}

LookUpGate::~LookUpGate()
{
    Open();
}

std::function<bool(const std::string&, std::string&)> LookUpGate::Resolver() const
{
    // Name and address are captured by value, like the shared state, so the lambda never reaches
    // into the gate object itself.
    return [shared = m_shared, name = m_name, address = m_address](const std::string& host, std::string& numeric) {
        std::unique_lock lock(shared->mutex);
        ++shared->begun;
        // One condition variable serves every wait, so notify_all wakes WaitBegun callers as well
        // as other resolvers.
        shared->changed.notify_all();
        shared->changed.wait(lock, [&] { return shared->open; });
        ++shared->finished;
        shared->changed.notify_all();
        // A look-up counts as finished even when it fails. A host other than name fails just as
        // found false does.
        if (!shared->found || host != name)
            return false;
        numeric = address;
        return true;
    };
}

void LookUpGate::Open(bool found)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->open = true;
    m_shared->found = found;
    m_shared->changed.notify_all();
}

int LookUpGate::Begun() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->begun;
}

int LookUpGate::Finished() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->finished;
}

bool LookUpGate::WaitBegun(int count, int timeoutMs) const
{
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return m_shared->begun >= count; });
}

bool LookUpGate::WaitFinished(int count, int timeoutMs) const
{
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return m_shared->finished >= count; });
}
