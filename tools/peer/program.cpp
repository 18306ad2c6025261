/*
 * Start-up and shut-down helpers for the simulated peers. PrepareToServe turns SIGTERM and SIGINT
 * into a readable descriptor and readies standard input. OpenRecords opens the records file, and
 * EndServing reports the outcome and closes it through CloseRecords.
 */
#include "tools/peer/program.h"

#include <fcntl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace peer {

Fd StopSignals()
{
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    // The signals must be blocked first, or their default action would end the process before the
    // descriptor could report them.
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return Fd(signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK));
}

Fd PrepareToServe(const char* program, bool control)
{
    Fd stop = StopSignals();
    if (!stop) {
        std::perror((std::string(program) + ": signalfd").c_str());
        return stop;
    }
    RaiseDescriptorLimit();
    if (control)
        fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    return stop;
}

int EndServing(const char* program, int rc, const std::string& error, std::FILE* records)
{
    if (rc != 0)
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    CloseRecords(records);
    // Any nonzero rc, negative ones included, becomes exit code 1.
    return rc == 0 ? 0 : 1;
}

std::FILE* OpenRecords(const std::string& path, const char* program)
{
    if (path.empty())
        return stdout;
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        std::fprintf(stderr, "%s: cannot write %s: %s\n", program, path.c_str(), std::strerror(errno));
    return file;
}

void CloseRecords(std::FILE* file)
{
    std::fflush(file);
    // Standard output is only flushed and stays open for later writes.
    if (file != stdout)
        std::fclose(file);
}

void FileSink::Write(const Record& record)
{
    std::string line = FormatRecord(record);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), m_file);
}

} // namespace peer
