#pragma once
// Whether a file is still open for writing, told by a read lease
// (fcntl F_SETLEASE, F_RDLCK): the kernel grants one only while no process
// holds the file open for writing. While the lease is held, a writer that
// opens the file waits until it is released (at most the kernel's lease
// break time), so a file can be claimed without a writer slipping in.
// Leases need the file's owner (or CAP_LEASE) and a file system that has
// them; where they cannot be had, the lease says so and the caller decides
// by other means.
//
// The kernel tells a lease holder of a waiting writer with SIGIO, whose
// default action ends the process: the first lease taken makes SIGIO
// ignored when nobody handles it (the lease is held only for a moment and
// never needs the signal).
//
// Concurrency: one object per thread; any number of objects at once.
#include <string>

namespace platform {

class ReadLease {
public:
    enum class State {
        Held,        // no process has the file open for writing
        Writing,     // a process has the file open for writing
        Unavailable, // no lease to be had here (error() says why)
        Gone,        // no such file (any more)
        NotRegular,  // not a regular file itself (a link, folder, FIFO, device)
    };

    // Opens path (never blocking, not following a link) and asks for the lease.
    explicit ReadLease(const std::string& path);
    // Releases the lease and closes the file.
    ~ReadLease();
    ReadLease(const ReadLease&) = delete;
    ReadLease& operator=(const ReadLease&) = delete;

    // What the request found (Held stays after a release).
    State state() const { return m_state; }
    // The errno behind Unavailable (or a failed open).
    int error() const { return m_error; }
    // Releases the lease now; the file stays open until the object goes.
    void Release();

private:
    int m_fd = -1;
    State m_state = State::Unavailable;
    int m_error = 0;
    bool m_held = false;
};

} // namespace platform
