/*
 * Runs snmptrapd as a child on a loopback UDP port and turns its printed traps into ReceivedTrap
 * values. Start picks a free port and calls Launch, which writes a config into m_dir, forks and
 * execs snmptrapd with stdout and stderr on a pipe, and waits for its version banner. ReadOutput
 * and ParseLines run only on the calling thread: each read appends to m_buffer, whole lines go to
 * m_log and trap lines to m_traps, which WaitForTraps returns. Kill terminates and reaps the child
 * and closes the pipe.
 */
#include "tests/support/trap_receiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

int FreeUdpPort()
{
    // Binding to port 0 lets the system pick a port; the socket is closed again before snmptrapd
    // binds it, and Start tries a new port when Launch fails. Any failure returns 0.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

std::string StripOid(std::string oid)
{
    // Only one leading dot is removed: ".1.3.6" becomes "1.3.6".
    if (!oid.empty() && oid[0] == '.')
        oid.erase(0, 1);
    return oid;
}

using Clock = std::chrono::steady_clock;

} // namespace

std::string ReceivedTrap::Value(const std::string& oid) const
{
    for (const auto& [o, v] : bindings) {
        if (o != oid)
            continue;
        const std::string prefix = "STRING: ";
        // A value "STRING: \"on air\"" becomes on air: the type prefix goes, then one pair of
        // surrounding quotes. Other types keep their prefix, as "INTEGER: 5". The first binding
        // with the oid wins; no match gives an empty string.
        std::string value = v.rfind(prefix, 0) == 0 ? v.substr(prefix.size()) : v;
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

TrapReceiver::TrapReceiver(std::string community) : m_community(std::move(community)) {}

TrapReceiver::~TrapReceiver()
{
    Kill();
}

void TrapReceiver::Kill()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    if (m_out >= 0) {
        ::close(m_out);
        m_out = -1;
    }
}

bool TrapReceiver::Start()
{
    // Up to 8 attempts; a failed launch is killed and reaped before the next, and a port of 0 just
    // uses up an attempt.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int port = FreeUdpPort();
        if (port == 0)
            continue;
        if (Launch(port)) {
            m_port = port;
            return true;
        }
        Kill();
    }
    // m_log keeps the lines of every attempt, so the printed text shows each attempt's output.
    std::fprintf(stderr, "snmptrapd did not start:\n%s\n", m_log.c_str());
    return false;
}

bool TrapReceiver::Launch(int port)
{
    // The config lets traps carrying the test's community be logged.
    const std::string conf = m_dir / "snmptrapd.conf";
    {
        std::ofstream out(conf);
        out << "authCommunity log " << m_community << "\n";
        // Room for a few hundred traps that arrive at once (a queue sent
        // after a stall): the default socket buffer holds about 200.
        out << "[snmp] serverRecvBuf 1048576\n";
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const std::string listen = "udp:127.0.0.1:" + std::to_string(port);
    // Its state and configuration search stay in the test's own folder. The
    // environment is built before fork: the child only calls exec.
    const std::string dir = m_dir.path().string();
    // The two SNMP variables come first and any inherited copies are dropped, so each appears
    // once.
    std::vector<std::string> env = {"SNMP_PERSISTENT_DIR=" + dir, "SNMPCONFPATH=" + dir};
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("SNMP_PERSISTENT_DIR=", 0) != 0 && entry.rfind("SNMPCONFPATH=", 0) != 0)
            env.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Foreground, log to stdout, no address lookups, numeric OIDs, the written config, and the
    // listen address last.
    std::vector<std::string> args = {"snmptrapd", "-f", "-Lo", "-n", "-On", "-c", conf, listen};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    // In the child both stdout and stderr go to the pipe; execvpe searches PATH, then the fixed
    // path is tried, and exit code 127 means neither started.
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::execvpe("snmptrapd", argv.data(), envp.data());
        ::execve("/usr/sbin/snmptrapd", argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The pipe, buffer and ready flag are reset per launch so an earlier attempt's output cannot
    // count as this one's banner.
    m_pid = pid;
    m_out = fds[0];
    m_buffer.clear();
    m_ready = false;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // The banner sets m_ready; end of file, a poll or read error, or 10 s without it fails the
    // launch.
    while (!m_ready) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !ReadOutput(static_cast<int>(left.count())))
            return false;
    }
    return true;
}

bool TrapReceiver::ReadOutput(int timeoutMs)
{
    if (m_out < 0)
        return false;
    pollfd p{m_out, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    // A poll timeout returns true so callers go back to their own deadline check; a poll error
    // returns false.
    if (r <= 0)
        return r == 0;
    char buf[4096];
    ssize_t n = ::read(m_out, buf, sizeof buf);
    // End of file or a read error ends reading with false.
    if (n <= 0)
        return false;
    m_buffer.append(buf, static_cast<std::size_t>(n));
    ParseLines();
    return true;
}

void TrapReceiver::ParseLines()
{
    std::size_t nl;
    while ((nl = m_buffer.find('\n')) != std::string::npos) {
        std::string line = m_buffer.substr(0, nl);
        m_buffer.erase(0, nl + 1);
        m_log += line + "\n";
        if (line.find("NET-SNMP version") != std::string::npos)
            m_ready = true;
        // Only lines starting with a dot, the numeric OID output, are taken as traps.
        if (line.empty() || line[0] != '.')
            continue;
        // One line of tab-separated bindings: "OID = TYPE: value".
        ReceivedTrap trap;
        std::size_t start = 0;
        // The line is split on tabs: ".1.3 = STRING: \"a\"\t.1.4 = INTEGER: 2" gives two bindings;
        // a field without " = " is skipped, and a trailing tab yields one empty field.
        while (start <= line.size()) {
            std::size_t end = line.find('\t', start);
            std::string field = line.substr(start, end == std::string::npos ? end : end - start);
            std::size_t eq = field.find(" = ");
            if (eq != std::string::npos)
                trap.bindings.emplace_back(StripOid(field.substr(0, eq)), field.substr(eq + 3));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        // notifyOid comes from the binding with this fixed OID whose value is of type OID, its
        // leading dot removed.
        for (const auto& [o, v] : trap.bindings)
            if (o == "1.3.6.1.6.3.1.1.4.1.0" && v.rfind("OID: ", 0) == 0)
                trap.notifyOid = StripOid(v.substr(5));
        m_traps.push_back(std::move(trap));
    }
}

std::vector<ReceivedTrap> TrapReceiver::WaitForTraps(std::size_t count, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Waits until count traps have arrived in total, not count new ones; all traps so far are
    // returned, fewer when the deadline passes or the output ends.
    while (m_traps.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !ReadOutput(static_cast<int>(left.count())))
            break;
    }
    return m_traps;
}
