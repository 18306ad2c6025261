#pragma once
// Pieces the whole-server benchmarks share: child processes read line by
// line, a studio's lines, figures from /proc, free ports, the folder's files
// and the table of figures they print.
#include <sys/types.h>

#include <csignal>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

int64_t RealtimeUs();
// Prints "<program>: text" and exits 1.
[[noreturn]] void Fail(const std::string& text);

// A child process with its standard output read line by line on a thread.
class Child {
public:
    using LineHandler = std::function<void(const std::string&)>;

    // stdout of the child goes to onLine when given, else to logFile; stderr
    // always to logFile. withStdin keeps a pipe to its standard input. With
    // newGroup the child leads a process group of its own (KillGroup).
    Child(const std::string& name, std::vector<std::string> argv, const std::string& cwd,
          std::vector<std::pair<std::string, std::string>> env, const std::string& logFile, LineHandler onLine,
          bool withStdin, bool newGroup = false);
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return m_pid; }
    int64_t StartUs() const { return m_startUs; }
    void CloseStdin();
    // Writes a line (newline added) to the child's standard input; false when
    // there is no pipe or the child does not take it.
    bool WriteLine(const std::string& line);
    // True once the child has ended (reaped here); status holds its wait status.
    bool Exited(int* status = nullptr);
    // SIGTERM (or the signal given), then SIGKILL after timeoutMs; the time it
    // took to end in ms.
    double Stop(int timeoutMs = 60000, int signal = SIGTERM);

private:
    void Read(int fd);

    std::string m_name;
    LineHandler m_onLine;
    pid_t m_pid = -1;
    int m_stdin = -1;
    int64_t m_startUs = 0;
    std::thread m_reader;
};

// ---------------------------------------------------------------- studios

// A sim_studio's lines: READY ALL, SENT ALL, the ptys of its serial clients
// and the DXA frames it received.
class StudioLog {
public:
    void OnLine(const std::string& line);
    bool WaitReady(std::chrono::milliseconds limit);
    bool WaitSent(std::chrono::milliseconds limit);
    std::map<int, std::string> Ptys();
    long DxaRecords();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready = false, m_sent = false;
    std::map<int, std::string> m_ptys; // client -> pty slave path
    long m_dxaRecords = 0;             // DXA frames received (an EWS input's echoes)
};

// ---------------------------------------------------------------- /proc

struct ProcStats {
    double cpuSeconds = 0;
    long rssKb = 0;
    int threads = 0;
};

std::string ReadAll(const std::string& path);
// utime + stime of a stat file (/proc/<pid>/stat: the whole process, threads
// that ended included; /proc/<pid>/task/<tid>/stat: one thread), in seconds.
double StatCpuSeconds(const std::string& path);
ProcStats ReadProc(pid_t pid);
// How many threads of pid bear each name (comm).
std::map<std::string, int> ThreadNames(pid_t pid);
// Open descriptors of pid (entries of /proc/<pid>/fd); -1 when unreadable.
int CountDescriptors(pid_t pid);

// ---------------------------------------------------------------- set-up

// Ports on which nothing listens, below the range the system hands out for
// outgoing connections (an output's own local port must never be one of them),
// from first up. Programs that may run side by side search from different firsts.
std::vector<int> FreeListenPorts(int count, int first = 20000);
// Output j's encoder address: site 1 + j / 63, encoder 1 + j % 63, so that no
// address is a wildcard (site or encoder 0) and every frame has one target.
inline int OutputAddress(int j) { return ((1 + j / 63) << 6) | (1 + j % 63); }
// The addresses of outputs 0..count-1 as sim_studio ranges ("0041-007F,...").
std::string AddressRanges(int count);
// Saves output j ("out<jjj>", "Encoder <j>") to the encoder at 127.0.0.1:port
// over TCP, addressed OutputAddress(j), enabled, in the groups given. With
// sendBack the encoder's answer goes back to the input that sent the frame
// (line 40 = 0), else it is read and dropped (1). Fails when it cannot.
void SaveEncoderOutput(int j, int port, const std::string& groups, bool sendBack);
void WriteText(const std::filesystem::path& path, const std::string& text);

// ---------------------------------------------------------------- figures

double Percentile(std::vector<int64_t>& values, double p);

struct Row {
    std::string measure;
    std::string value;
    std::string unit;
    std::string goal;
    std::string met; // "yes", "no" or ""
};

std::string Fixed(double v, int digits);
std::string Verdict(bool ok);
// Prints the rows as a table on standard output and, with a file name, as CSV.
void PrintTable(const std::vector<Row>& rows, const std::string& csvFile);

} // namespace bench
