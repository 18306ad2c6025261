#pragma once
// What a call of this layer came to. Every call that reports more than
// success or failure returns a Status:
//
//   Ok          done; for a wait: the descriptor is ready (readable or
//               writable, or hung up or in error, which the next call shows)
//   WouldBlock  nothing now, try again: EAGAIN, EINTR, EINPROGRESS, and an
//               empty UDP datagram (which is no closed link)
//   TimedOut    the time limit of the call passed (ETIMEDOUT too)
//   Stopped     the wake-up descriptor given to the call was signalled
//   Closed      the peer closed the connection (ECONNRESET, EPIPE, ENOTCONN,
//               ESHUTDOWN too)
//   Refused     the peer refused the connection (ECONNREFUSED)
//   Failed      any other error
//
// errno is read right at the failing system call and mapped to a Status in
// one place per module (socket_ops.cpp: MapErrno; wake_fd.cpp: the poll
// wait); callers never look at errno themselves. SerialOps is the one
// exception: it hands the errno itself to the serial driver, which keeps the
// system's code for its messages and maps it to its own codes in one place
// (GFComPosix::MapLastError).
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
