/*
 * Records, under a mutex, the code and object of every kWmInputState post from any thread,
 * ignoring other messages. Count, WaitCount and Codes read that record for one object, and
 * WaitCount polls Count through WaitUntil.
 */
#include "tests/support/input_state_sink.h"

#include <algorithm>

#include "engine/input.h"
#include "engine/view_notifier.h"
#include "tests/support/wait_until.h"

int InputStateSink::Post(unsigned message, intptr_t first, void* second)
{
    std::lock_guard lock(m_mutex);
    if (message == kWmInputState)
        m_posts.emplace_back(static_cast<int>(first), second);
    // Every post reports success, including those not recorded.
    return 1;
}

int InputStateSink::Count(int code, const void* object) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count(m_posts.begin(), m_posts.end(), std::pair<int, const void*>(code, object)));
}

bool InputStateSink::WaitCount(int code, const void* object, int count, int timeoutMs) const
{
    return WaitUntil([&] { return Count(code, object) >= count; }, timeoutMs);
}

std::vector<int> InputStateSink::Codes(const void* object) const
{
    std::lock_guard lock(m_mutex);
    std::vector<int> codes;
    for (const auto& [code, who] : m_posts)
        if (who == object && code != kInputPostCounters)
            codes.push_back(code);
    return codes;
}
