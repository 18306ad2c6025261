#pragma once
// The crash dumper: on SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT it writes
// the time (UTC), the process and its start, the signal, the faulting address
// and a backtrace to "zelk_ip.dmp" in the current folder, then lets the signal
// end the process as it would have. The dump of an earlier crash found there
// becomes "zelk_ip.first.dmp" unless that is there already: a run of crashes
// keeps its first dump and its latest.
// The handler uses async-signal-safe calls only and runs on an alternate
// stack (installed for the constructing thread), so a stack overflow there
// still leaves a dump. One per process; construct it early on the main thread.
#include <cstddef>

class CMiniDumper {
public:
    explicit CMiniDumper(const char* appName);
    ~CMiniDumper();
    CMiniDumper(const CMiniDumper&) = delete;
    CMiniDumper& operator=(const CMiniDumper&) = delete;

    static constexpr const char* kDumpFile = "zelk_ip.dmp";
    static constexpr const char* kFirstDumpFile = "zelk_ip.first.dmp";

private:
    void* m_altStack = nullptr;
    std::size_t m_altStackSize = 0;
};

// Formats into buf without allocation: usable in a signal handler. Returns
// the length written (buf is not terminated).
std::size_t FormatUnsigned(char* buf, std::size_t size, unsigned long value, unsigned base);
