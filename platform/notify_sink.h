#pragma once
// Where worker state goes: the operator interface implements this with queued
// calls into its GUI thread; tests record. Post never blocks on the receiver.
#include <cstdint>

namespace platform {

class INotifySink {
public:
    virtual ~INotifySink() = default;
    // Returns nonzero when the message was queued.
    virtual int Post(unsigned message, intptr_t first, void* second) = 0;
};

} // namespace platform
