#pragma once
// Pieces the benchmarks share: child processes read line by line, a
// studio's and the encoders' lines, figures from /proc, free ports, the
// folder's files, outputs and inputs run in this process, and the table of
// figures they print.
#include <sys/types.h>

#include <csignal>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/input.h"
#include "engine/output.h"

namespace bench {

int64_t RealtimeUs();
// CPU time this process has used, user and system, in seconds.
double ProcessCpuSeconds();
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

// What a reader thread keeps and the benchmark reads: one lock, and waits
// for what the reader brings. Log is the class that derives from it.
template <class Log>
class Guarded {
public:
    template <class Predicate>
    bool WaitFor(std::chrono::milliseconds limit, Predicate done)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return done(static_cast<Log&>(*this)); });
    }
    std::unique_lock<std::mutex> Lock() { return std::unique_lock(m_mutex); }

protected:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// A line of sim_encoder by its first words: a record "<index> <time us>
// <kind> <hex> <verdict> ...", or "READY <index> <transport> <host> <port>"
// and "READY ALL".
struct EncoderLine {
    explicit EncoderLine(const std::string& line);
    bool IsReady() const { return first == "READY"; }
    bool IsReadyAll() const { return first == "READY" && second == "ALL"; }
    // The encoder of a record or of a READY line.
    int Index() const;
    // The port of a READY line (its last word).
    int Port() const { return m_port; }

    std::string first, second, kind, hex, verdict;

private:
    int m_port = 0;
};

// The encoders' READY lines: ready once "READY ALL" came, and each encoder's
// port. Kept by a log under its own lock.
struct EncoderPorts {
    // Notes w when it is a READY line (a record's kind is never a transport).
    void NoteReady(const EncoderLine& w);

    bool m_ready = false;
    std::map<int, int> m_ports;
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

// The value after option argv[i] (i moves on to it); fails when there is none.
std::string OptionValue(int argc, char** argv, int& i);

// The programs of the build folder bin a whole-server run starts; fails when
// one is missing.
struct ServerPrograms {
    std::string server, encoder, studio;
};
ServerPrograms FindServerPrograms(const std::filesystem::path& bin);
// A new folder /tmp/<prefix>.XXXXXX.
std::filesystem::path MakeRunFolder(const std::string& prefix);
// The folders a whole-server run's application folder needs, with no timing
// bars, no queue limit and no traps (gui.txt) and the LI table (li.cfg).
void WriteServerFolders(const std::filesystem::path& dir);
// Saves UECP input i ("in<iii>", "Studio <i>") listening on TCP port port,
// enabled; adjust sets the rest. Fails when it cannot.
void SaveStudioInput(int i, int port, const std::function<void(InputConfig&)>& adjust);

// A TCP socket listening on port of address (host order, e.g. INADDR_LOOPBACK)
// with SO_REUSEADDR; -1 when the port cannot be had.
int ListenTcp(int port, uint32_t address, int backlog);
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
// (line 40 = 0), else it is read and dropped (1). taSeconds: the TA reset
// time-out (line 26). Fails when it cannot.
void SaveEncoderOutput(int j, int port, const std::string& groups, bool sendBack, int taSeconds = 0);
void WriteText(const std::filesystem::path& path, const std::string& text);

// ---------------------------------------------------------------- in this process

// Outputs "o<i>" to the encoders at 127.0.0.1:ports[i], addressed i + 1, in
// group G, in g_outputs and started; returns once every one is connected.
std::vector<std::unique_ptr<COutput>> StartGroupOutputs(const std::vector<int>& ports);
// Writes config/in/<stem>.txt under folder (lines, line 4 the port), loads it
// as input 0 in g_inputs and starts it; fails when it does not start.
void StartInputFile(CInput& input, const std::filesystem::path& folder, const std::string& stem,
                    std::vector<std::string> lines, int port);
// A TCP connection to 127.0.0.1:port without the Nagle delay, tried again
// until the port takes it.
int ConnectLoopback(int port);
// Stops input 0 and the outputs and empties their slots.
void StopInputAndOutputs(CInput& input, std::vector<std::unique_ptr<COutput>>& outputs);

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
