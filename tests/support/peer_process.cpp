/*
 * Runs a simulated peer as a child process or on an in-process thread and gathers what it reports
 * into a RecordBook that the test thread waits on. PeerProcess spawns the program with pipes on
 * stdin and stdout, and a reader thread splits stdout into lines: records go to the book, READY
 * lines fill the endpoint map and the ready flag, and every non-record line is kept for
 * WaitForLine. All shared state is guarded by m_mutex, and each change wakes m_changed. The
 * destructor calls Stop, which reaps the child and then joins the reader once the child's output
 * ends.
 */
#include "tests/support/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <chrono>
#include <cstdint>
#include <sstream>

extern char** environ;

void RecordBook::Add(peer::Record record)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back(std::move(record));
    }
    // Notifying after the lock is released lets a woken waiter take the lock at once; each waiter
    // rechecks its predicate, so a wake-up only prompts a recheck.
    m_changed.notify_all();
}

std::vector<peer::Record> RecordBook::Records() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

std::vector<peer::Record> RecordBook::Records(const std::string& kind, int index) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<peer::Record> out;
    for (const peer::Record& r : m_records) {
        if (r.kind == kind && (index < 0 || r.index == index))
            out.push_back(r);
    }
    return out;
}

std::vector<peer::Record> RecordBook::RecordsSince(std::size_t& from) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<peer::Record> out;
    // from is both input and output: with 5 records and from 3 the call returns records 3 and 4
    // and sets from to 5; a from past the end returns nothing and is pulled back to the size.
    if (from < m_records.size())
        out.assign(m_records.begin() + static_cast<std::ptrdiff_t>(from), m_records.end());
    from = m_records.size();
    return out;
}

bool RecordBook::WaitFor(const Predicate& done, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate runs under the lock on the live vector, so done must not call back into this
    // book; it is rechecked on each Add until it holds or the time runs out, and the last check
    // decides the result.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(m_records); });
}

bool RecordBook::WaitForCount(const std::string& kind, std::size_t count, int index, int timeoutMs) const
{
    return WaitFor(
        [&](const std::vector<peer::Record>& records) {
            std::size_t n = 0;
            for (const peer::Record& r : records)
                n += r.kind == kind && (index < 0 || r.index == index);
            return n >= count;
        },
        timeoutMs);
}

// ---- PeerProcess

PeerProcess::PeerProcess(const std::string& program, const std::vector<std::string>& args)
{
    int in[2], out[2];
    // Both pipes are close-on-exec, so the child sees only the ends that dup2 puts on 0 and 1; if
    // either pipe fails the object is left with no pid and no reader thread.
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    std::string path = std::string(ZELK_BINARY_DIR) + "/tools/" + program;
    std::vector<std::string> argvText{path};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The char pointers point into argvText, which stays alive until posix_spawn has returned.
    for (std::string& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The test process ignores SIGPIPE and may block signals; the peer starts clean.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The peer ends itself when this process dies (see peer::DieWithParentIfAsked).
    std::vector<std::string> envText;
    // Any inherited ZELK_PEER_PARENT is dropped, so the child sees exactly one, holding this
    // process's pid.
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("ZELK_PEER_PARENT=", 0) != 0)
            envText.emplace_back(*e);
    envText.push_back("ZELK_PEER_PARENT=" + std::to_string(::getpid()));
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawn(&m_pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent closes the child's ends so that the child's exit closes the last writer of out
    // and the reader sees end of file.
    close(in[0]);
    close(out[1]);
    m_stdin = peer::Fd(in[1]);
    m_stdout = peer::Fd(out[0]);
    // On a failed spawn there is no child: ended is set so WaitReady returns false at once, no
    // reader thread starts, and Stop returns -1.
    if (rc != 0) {
        m_pid = -1;
        m_ended = true;
        m_stdout.Reset();
        return;
    }
    m_reader = std::thread([this] { ReadOutput(); });
}

PeerProcess::~PeerProcess()
{
    Stop();
}

void PeerProcess::ReadOutput()
{
    std::string buffer;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(m_stdout.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // Only whole lines are taken; a line cut by the read stays in buffer, since the erase
        // below keeps what follows the last newline.
        std::size_t start = 0, end;
        std::vector<peer::Record> records;
        // The lock is held while this chunk is parsed, so waiters see all its lines together.
        std::lock_guard<std::mutex> lock(m_mutex);
        while ((end = buffer.find('\n', start)) != std::string::npos) {
            std::string line = buffer.substr(start, end - start);
            start = end + 1;
            if (auto r = peer::ParseRecord(line)) {
                m_records.push_back(std::move(*r));
                continue;
            }
            if (line == "READY ALL") {
                m_ready = true;
            } else if (line.rfind("READY ", 0) == 0) {
                std::istringstream in(line.substr(6));
                int index = -1;
                Endpoint e;
                in >> index >> e.transport;
                if (e.transport == "tcp" || e.transport == "udp")
                    in >> e.host >> e.port;
                else
                    in >> e.path;
                std::getline(in >> std::ws, e.extra);
                m_endpoints[index] = e;
            }
            // Every line that is not a record is kept, READY lines included.
            m_lines.push_back(line);
        }
        buffer.erase(0, start);
        m_changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the lock once output ends, so WaitReady and other waiters stop waiting when the
    // child goes.
    m_ended = true;
    m_changed.notify_all();
}

bool PeerProcess::WaitReady(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_ready || m_ended; });
    // Returns m_ready rather than the wait's result, so a program that ended without READY ALL
    // gives false as soon as its output ends.
    return m_ready;
}

PeerProcess::Endpoint PeerProcess::At(int index) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_endpoints.find(index);
    // An index that never reported gives an empty Endpoint with port 0.
    return it == m_endpoints.end() ? Endpoint{} : it->second;
}

bool PeerProcess::WaitForLine(const std::string& line, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const std::string& l : m_lines) {
            if (l == line)
                return true;
        }
        return false;
    });
}

void PeerProcess::WriteStdin(const std::string& text)
{
    std::size_t done = 0;
    // After CloseStdin the loop does nothing; a failed write, as when the child has gone, returns
    // without reporting.
    while (m_stdin && done < text.size()) {
        ssize_t n = ::write(m_stdin.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

void PeerProcess::CloseStdin()
{
    m_stdin.Reset();
}

int PeerProcess::Stop()
{
    // Later calls return the stored exit code without signalling again.
    if (m_stopped)
        return m_exit;
    m_stopped = true;
    // Closing stdin first gives a peer that reads stdin an end of file as well as the signal.
    m_stdin.Reset();
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        // Wait for the exit without polling on a period: a pidfd becomes readable.
        int pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            if (poll(&p, 1, 10000) == 0)
                kill(m_pid, SIGKILL);
            close(pidfd);
        }
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        // An exit(3) gives 3; a child ended by SIGKILL (9) gives 137.
        m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m_pid = -1;
    }
    if (m_reader.joinable())
        m_reader.join();
    return m_exit;
}

// ---- InProcessEncoders

InProcessEncoders::InProcessEncoders(std::vector<peer::EncoderSpec> specs)
    : m_server(std::move(specs), *this), m_stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // On failure ok() is false and no thread starts, so the destructor has nothing to join.
    if (!m_stop || !m_server.Open(m_error))
        return;
    m_ok = true;
    m_thread = std::thread([this] {
        std::string error;
        // Run gets the eventfd that the destructor writes to; its error text is discarded here.
        m_server.Run(m_stop.get(), error);
    });
}

InProcessEncoders::~InProcessEncoders()
{
    if (m_thread.joinable()) {
        uint64_t one = 1;
        // Writing 1 makes the eventfd readable, which is the stop signal handed to Run; join then
        // waits for the loop to return.
        if (::write(m_stop.get(), &one, sizeof one) < 0) {
            // an eventfd write cannot fail short of overflow
        }
        m_thread.join();
    }
}

int InProcessEncoders::Port(int index) const
{
    return m_server.Endpoints().at(static_cast<std::size_t>(index)).port;
}

std::string InProcessEncoders::Path(int index) const
{
    return m_server.Endpoints().at(static_cast<std::size_t>(index)).path;
}
