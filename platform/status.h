#pragma once
// What a call of this layer came to, where more than success or failure:
//   Ok (done; for a wait: ready), WouldBlock (nothing now: EAGAIN, EINTR,
//   EINPROGRESS, an empty UDP datagram), TimedOut, Stopped (the wake
//   descriptor given to the call was signalled), Closed (the peer closed or
//   reset the connection), Refused (ECONNREFUSED), Failed (any other error).
// errno is mapped to a Status in one place per module, so callers never look
// at errno; the serial driver, which keeps the system's code, is the exception.
namespace platform {

enum class Status {
    Ok,
    WouldBlock,
    TimedOut,
    Stopped,
    Closed,
    Refused,
    Failed,
};

// "Ok", "WouldBlock", ... for logs and test messages.
const char* StatusName(Status status);

} // namespace platform
