#pragma once
// Whether a file is open for writing, told by a read lease (fcntl F_SETLEASE,
// F_RDLCK), which the kernel grants only while no process has the file open for
// writing. Held says just that and keeps no writer out: one that opens the file
// meanwhile waits for the release (or the kernel's lease-break time) and then
// has it open. Where no lease can be had (not the owner, no CAP_LEASE, no
// leases on the file system) the state says so. The first request makes SIGIO
// ignored if it is still at its default (a lease break signals it).
// Concurrency: one object per thread; any number of objects at once.
#include <string>

namespace platform {

class ReadLease {
public:
    enum class State {
        Held,        // no process had the file open for writing when asked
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
