#pragma once
// The number of descriptors the process may hold. A full configuration (255
// inputs, 360 outputs) needs more than 3,000 (sockets and wake-up
// descriptors), far above the usual soft limit of 1,024, so the server raises
// its soft limit to the hard limit once at start-up. Any thread.
#include <cstdint>

namespace platform {

// Raises the soft limit of open descriptors to the hard limit; the soft limit
// in force afterwards (0 when it cannot be read).
uint64_t RaiseDescriptorLimit();

} // namespace platform
