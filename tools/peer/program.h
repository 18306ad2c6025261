#pragma once
// Start-up shared by the peer programs (sim_*): signals, the records file and
// its sink.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/peer/net.h"
#include "tools/peer/record.h"

namespace peer {

// SIGTERM and SIGINT arrive through the returned descriptor (they are blocked
// as signals) so an event loop can watch them; SIGPIPE is ignored. An empty
// Fd when the descriptor cannot be had (errno set).
Fd StopSignals();

// Before a device simulator serves: the stop descriptor (StopSignals), room
// for many descriptors and, with control, standard input non-blocking for
// control lines. An empty Fd (said on stderr) when it fails.
Fd PrepareToServe(const char* program, bool control);
// After serving: says a failure (rc not 0), closes the records; the exit code.
int EndServing(const char* program, int rc, const std::string& error, std::FILE* records);

// Every device argument through parse(argument, devices, error); false (said
// on stderr) at the first it refuses.
template <typename Device, typename Parse>
bool ParseDevices(const char* program, const std::vector<std::string>& arguments, std::vector<Device>& devices,
                  Parse parse)
{
    std::string error;
    for (const std::string& argument : arguments) {
        if (!parse(argument, devices, error)) {
            std::fprintf(stderr, "%s: %s\n", program, error.c_str());
            return false;
        }
    }
    return true;
}

// The file for --record PATH: standard output when the path is empty; nullptr
// (said on stderr as "program: cannot write PATH: why") when it cannot be opened.
std::FILE* OpenRecords(const std::string& path, const char* program);
// Closes what OpenRecords opened (standard output is only flushed).
void CloseRecords(std::FILE* file);

// Every record as one line to a file, flushed at each wake-up.
class FileSink : public RecordSink {
public:
    explicit FileSink(std::FILE* file = stdout) : m_file(file) {}
    void Write(const Record& record) override;
    void Flush() override { std::fflush(m_file); }

private:
    std::FILE* m_file;
};

} // namespace peer
