// Pieces the whole-server benchmarks share (see bench_support.h).
#include "bench/bench_support.h"

#include "engine/output_config.h"
#include "engine/util/app_path.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace bench {

// Returns wall-clock time in whole microseconds since the epoch, dropping the sub-microsecond
// rest: tv_sec 2 and tv_nsec 1500 give 2000001. It is a realtime clock, so values can jump if the
// system time is changed.
int64_t RealtimeUs()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// User plus system CPU time of this whole process, every thread included, in seconds as a double.
double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Prints the message prefixed with the short program name and ends the process with status 1;
// callers rely on it never returning.
[[noreturn]] void Fail(const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
    std::exit(1);
}

// ---------------------------------------------------------------- children

Child::Child(const std::string& name, std::vector<std::string> argv, const std::string& cwd,
             std::vector<std::pair<std::string, std::string>> env, const std::string& logFile, LineHandler onLine,
             bool withStdin, bool newGroup)
    : m_name(name), m_onLine(std::move(onLine))
{
    // Both pipes are opened with O_CLOEXEC so the child drops its copies of the unused ends on
    // exec; the dup2'd copies on 0 and 1 stay open. The stdout pipe is only made when a line
    // handler is given, the stdin pipe only when asked for.
    int out[2] = {-1, -1};
    int in[2] = {-1, -1};
    if ((m_onLine && pipe2(out, O_CLOEXEC) != 0) || (withStdin && pipe2(in, O_CLOEXEC) != 0))
        Fail("pipe: " + std::string(std::strerror(errno)));
    // The log file is appended to, never truncated, so several children or runs can share it; it
    // receives stderr always and stdout when no line handler is set.
    int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0)
        Fail("cannot write " + logFile);
    // The start time is taken just before fork, so it covers the child's whole life.
    m_startUs = RealtimeUs();
    m_pid = fork();
    if (m_pid < 0)
        Fail("fork failed");
    // Child side: only environment, directory and descriptor set-up happen here before execv, and
    // failures leave through _exit so no parent state is flushed or destroyed.
    if (m_pid == 0) {
        // The child ends with the driver, however the driver ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (newGroup)
            setpgid(0, 0);
        // Exit status 126 marks a failed chdir and 127 a failed execv, so the driver can tell
        // set-up errors from the program's own exit codes.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        for (auto& [key, value] : env)
            setenv(key.c_str(), value.c_str(), 1);
        dup2(m_onLine ? out[1] : log, 1);
        dup2(log, 2);
        if (withStdin)
            dup2(in[0], 0);
        else {
            int null = ::open("/dev/null", O_RDONLY);
            dup2(null, 0);
        }
        // argv[0] doubles as the path given to execv, so it must be a real path; there is no PATH
        // search. The pointers stay valid because argv lives until exec.
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // The reader thread is only started after fork, so the child never inherits a running thread.
    if (newGroup)
        setpgid(m_pid, m_pid); // both sides set it: no race with a signal to the group
    ::close(log);
    if (withStdin) {
        ::close(in[0]);
        m_stdin = in[1];
    }
    if (m_onLine) {
        ::close(out[1]);
        m_reader = std::thread([this, fd = out[0]] { Read(fd); });
    }
}

// Idempotent: a second call finds -1 and does nothing. Closing gives the child end of file on
// stdin.
void Child::CloseStdin()
{
    if (m_stdin >= 0)
        ::close(m_stdin);
    m_stdin = -1;
}

// Appends the newline and reports success only when the whole line went out in one write; false
// when there is no stdin pipe.
bool Child::WriteLine(const std::string& line)
{
    if (m_stdin < 0)
        return false;
    const std::string text = line + "\n";
    return ::write(m_stdin, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Non-blocking check. Once the child has been reaped m_pid becomes -1, so later calls return true
// without touching status.
bool Child::Exited(int* status)
{
    if (m_pid <= 0)
        return true;
    int s = 0;
    if (waitpid(m_pid, &s, WNOHANG) == m_pid) {
        m_pid = -1;
        if (status)
            *status = s;
        return true;
    }
    return false;
}

// Closes stdin first, sends the given signal, then polls every 10 ms; past timeoutMs the child
// gets SIGKILL and a blocking wait. Returns the milliseconds from the signal until the reader
// thread has finished, so output still in the pipe is included.
double Child::Stop(int timeoutMs, int signal)
{
    CloseStdin();
    auto begin = std::chrono::steady_clock::now();
    if (m_pid > 0) {
        kill(m_pid, signal);
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() - begin > std::chrono::milliseconds(timeoutMs)) {
                std::fprintf(stderr, "%s: %s did not stop in time, killed\n", program_invocation_short_name,
                             m_name.c_str());
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        m_pid = -1;
    }
    // Joining after the process is gone is what lets the reader see end of file and return.
    if (m_reader.joinable())
        m_reader.join();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

// Runs on the reader thread. Lines longer than 8191 bytes arrive in pieces, each passed to the
// handler separately; trailing newline and carriage return characters are stripped.
void Child::Read(int fd)
{
    std::FILE* file = fdopen(fd, "r");
    char line[8192];
    while (std::fgets(line, sizeof line, file)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        m_onLine(text);
    }
    std::fclose(file);
}

// Splits the line into five words; for a ready line that is not the ready-all line the port is the
// number after the last space.
EncoderLine::EncoderLine(const std::string& line)
{
    std::istringstream in(line);
    in >> first >> second >> kind >> hex >> verdict;
    if (IsReady() && !IsReadyAll())
        m_port = std::atoi(line.substr(line.rfind(' ') + 1).c_str());
}

// The index sits in the second word on ready lines and in the first word otherwise; atoi gives 0
// when the word is not a number.
int EncoderLine::Index() const
{
    return std::atoi((IsReady() ? second : first).c_str());
}

// A ready-all line only sets the flag; a single ready line records its port under its index, so a
// repeated index overwrites the earlier port.
void EncoderPorts::NoteReady(const EncoderLine& w)
{
    if (w.IsReadyAll())
        m_ready = true;
    else if (w.IsReady())
        m_ports[w.Index()] = w.Port();
}

// ---------------------------------------------------------------- studios

void StudioLog::OnLine(const std::string& line)
{
    // Called from the reader thread while waiters sit in WaitReady or WaitSent, hence the lock
    // around every field.
    std::lock_guard lock(m_mutex);
    // The exact "READY ALL" test must come before the "READY " prefix test, or it would be parsed
    // as a single ready line.
    if (line == "READY ALL") {
        m_ready = true;
    } else if (line == "SENT ALL") {
        m_sent = true;
    } else if (line.rfind("READY ", 0) == 0) {
        // A "READY <k> <kind> <path>" line records the path only for the pty kind; other kinds are
        // ignored.
        std::istringstream in(line.substr(6));
        int k = -1;
        std::string kind, path;
        in >> k >> kind >> path;
        if (kind == "pty")
            m_ptys[k] = path;
    } else {
        // Any other line counts as a record when its third word is "dxa".
        std::istringstream in(line);
        std::string client, time, kind;
        in >> client >> time >> kind;
        if (kind == "dxa")
            ++m_dxaRecords;
    }
    // Every line wakes the waiters; each one rechecks its own flag.
    m_changed.notify_all();
}

bool StudioLog::WaitReady(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    // Returns true as soon as the ready flag is set, false if the limit passes first; a flag
    // already set returns at once.
    return m_changed.wait_for(lock, limit, [&] { return m_ready; });
}

bool StudioLog::WaitSent(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_sent; });
}

// Returns a copy taken under the lock, so the caller may use it while lines keep arriving.
std::map<int, std::string> StudioLog::Ptys()
{
    std::lock_guard lock(m_mutex);
    return m_ptys;
}

long StudioLog::DxaRecords()
{
    std::lock_guard lock(m_mutex);
    return m_dxaRecords;
}

// ---------------------------------------------------------------- /proc

std::string ReadAll(const std::string& path)
{
    // Reads the whole file; a file that cannot be opened yields an empty string.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// utime + stime of a stat file (/proc/<pid>/stat: the whole process, threads
// that ended included; /proc/<pid>/task/<tid>/stat: one thread), in seconds.
double StatCpuSeconds(const std::string& path)
{
    const std::string all = ReadAll(path);
    // Searching from the right finds the bracket that ends the name even if the name itself holds
    // one.
    std::size_t close = all.rfind(')'); // the name in brackets may hold spaces
    if (close == std::string::npos || close + 2 > all.size())
        return 0;
    // After ") " the first word is field 3, so field n is at index n-3: utime at 11 and stime at
    // 12. Clock ticks are turned into seconds with the system tick rate.
    std::istringstream fields(all.substr(close + 2));
    std::vector<std::string> f;
    std::string v;
    while (fields >> v)
        f.push_back(v);
    // Fields from 3 (state) on: utime is field 14, stime 15.
    if (f.size() <= 13)
        return 0;
    return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Fields that do not appear in status keep their defaults from ProcStats; atol and atoi skip the
// spaces after the label.
ProcStats ReadProc(pid_t pid)
{
    ProcStats s;
    s.cpuSeconds = StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat");
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            s.rssKb = std::atol(line.c_str() + 6);
        else if (line.rfind("Threads:", 0) == 0)
            s.threads = std::atoi(line.c_str() + 8);
    }
    return s;
}


// Counts threads per name, so a pool of four threads sharing one name gives that name the value 4.
// Unreadable or empty names are skipped and an error stops the listing quietly.
std::map<std::string, int> ThreadNames(pid_t pid)
{
    std::map<std::string, int> names;
    std::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end; !error && it != end;
         it.increment(error)) {
        std::string name = ReadAll(it->path().string() + "/comm");
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        if (!name.empty())
            ++names[name];
    }
    return names;
}

// Counts entries in the process's fd folder; -1 means the folder could not be listed fully.
int CountDescriptors(pid_t pid)
{
    std::error_code error;
    int n = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error))
        ++n;
    return error ? -1 : n;
}

// ---------------------------------------------------------------- set-up

std::string OptionValue(int argc, char** argv, int& i)
{
    // Advances i onto the value, so the caller's loop steps over it.
    if (i + 1 >= argc)
        Fail(std::string(argv[i]) + " needs a value");
    return argv[++i];
}

// All three programs must be present and executable, or the run stops before anything is started.
ServerPrograms FindServerPrograms(const fs::path& bin)
{
    ServerPrograms p{(bin / "ui/zelk_ip").string(), (bin / "tools/sim_encoder").string(),
                     (bin / "tools/sim_studio").string()};
    for (const std::string& program : {p.server, p.encoder, p.studio})
        if (access(program.c_str(), X_OK) != 0)
            Fail(program + " is missing; build it first");
    return p;
}

fs::path MakeRunFolder(const std::string& prefix)
{
    std::string pattern = "/tmp/" + prefix + ".XXXXXX";
    // mkdtemp replaces the six X characters in place, so the returned path is the created folder.
    if (!mkdtemp(pattern.data()))
        Fail("cannot create a folder under /tmp");
    return pattern;
}

void WriteServerFolders(const fs::path& dir)
{
    // Creates the folder tree the server expects, then writes the two config files verbatim.
    for (const char* folder : {"config/in", "config/out", "log/input", "log/output", "log/event", "xdg"})
        fs::create_directories(dir / folder);
    WriteText(dir / "config/gui.txt", "0\n0\n0\n0\n0\n0\n0\n0\n127.0.0.1\n162\n0\n127.0.0.1\n162\n");
    WriteText(dir / "config/li.cfg", "10\n1\n0\n30\n1\n0\n40\n1\n0\n50\n1\n0\n0\n0\n0\n6\n1\n"
                                     "PSN_10;PSN_30;PSN_40;PSN_50\n6302\n6302\n6302\n6302\n6302\n");
}

// Fills the defaults for studio input i, then lets adjust change any of them before saving; i 7 is
// saved under the name in007.
void SaveStudioInput(int i, int port, const std::function<void(InputConfig&)>& adjust)
{
    CInput input;
    InputConfig& c = input.Config();
    char name[16];
    std::snprintf(name, sizeof name, "in%03d", i);
    input.SetFileName(name);
    c.label = "Studio " + std::to_string(i);
    c.protocol = "UECP";
    c.listenPort = port;
    c.enabled = true;
    c.network = 1;
    c.useUdp = 0;
    adjust(c);
    if (input.Save() != 0)
        Fail(std::string("cannot write input ") + name);
}

int ListenTcp(int port, uint32_t address, int backlog)
{
    // Returns a listening socket, or -1 if socket, bind or listen fails; SO_REUSEADDR lets a port
    // still in TIME_WAIT be bound again.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Probes ports upward from first and stops below 32768. The probe sockets are all closed before
// returning, so the ports are only known to have been free at probe time.
std::vector<int> FreeListenPorts(int count, int first)
{
    std::vector<int> ports;
    std::vector<int> held;
    for (int port = first; port < 32768 && static_cast<int>(ports.size()) < count; ++port) {
        const int fd = ListenTcp(port, INADDR_ANY, 1);
        if (fd >= 0) {
            ports.push_back(port);
            held.push_back(fd);
        }
    }
    for (int fd : held)
        ::close(fd);
    if (static_cast<int>(ports.size()) < count)
        Fail("not enough free listening ports");
    return ports;
}

// Covers count outputs in blocks of 63: count 130 gives blocks 0-62, 63-125 and 126-129, each
// shown as a pair of four-digit hex addresses joined by commas.
std::string AddressRanges(int count)
{
    std::string text;
    for (int first = 0; first < count; first += 63) {
        char item[16];
        const int last = std::min(count, first + 63) - 1;
        std::snprintf(item, sizeof item, "%04X-%04X", OutputAddress(first), OutputAddress(last));
        text += (text.empty() ? "" : ",") + std::string(item);
    }
    return text;
}

// With sendBack the output reads acknowledgements (readIgnoreAck 0); without it they are ignored.
void SaveEncoderOutput(int j, int port, const std::string& groups, bool sendBack, int taSeconds)
{
    COutputConfig c;
    char name[16];
    std::snprintf(name, sizeof name, "out%03d", j);
    c.name = name;
    c.label = "Encoder " + std::to_string(j);
    c.host = "127.0.0.1";
    c.port = port;
    c.address = OutputAddress(j);
    c.groups = groups;
    c.enabled = true;
    c.medium = 1;
    c.udp = 0;
    c.readIgnoreAck = sendBack ? 0 : 1;
    c.taResetSeconds = taSeconds;
    if (c.Save() != 0)
        Fail("cannot write output " + c.name);
}

void WriteText(const fs::path& path, const std::string& text)
{
    // A failure to open or write leaves the stream bad, which ends the run.
    std::ofstream out(path);
    out << text;
    if (!out)
        Fail("cannot write " + path.string());
}

// ---------------------------------------------------------------- in this process

std::vector<std::unique_ptr<COutput>> StartGroupOutputs(const std::vector<int>& ports)
{
    // Output i gets address i+1, group "G" and the global slot g_outputs[i]. All outputs are
    // started first, then the call blocks until every one reports a connection, with no time
    // limit.
    std::vector<std::unique_ptr<COutput>> outputs;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        COutputConfig cfg;
        cfg.name = "o" + std::to_string(i);
        cfg.host = "127.0.0.1";
        cfg.port = ports[i];
        cfg.address = static_cast<int>(i) + 1;
        cfg.groups = "G";
        outputs.push_back(std::make_unique<COutput>());
        outputs.back()->SetConfig(cfg, static_cast<int>(i));
        g_outputs[i] = outputs.back().get();
        outputs.back()->Start();
    }
    for (auto& out : outputs)
        while (!out->IsConnected())
            std::this_thread::sleep_for(5ms);
    return outputs;
}

void StartInputFile(CInput& input, const fs::path& folder, const std::string& stem, std::vector<std::string> lines,
                    int port)
{
    // The fourth line of the template carries the listen port; at throws if the template has fewer
    // than four lines.
    lines.at(3) = std::to_string(port);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    WriteText(folder / ("config/in/" + stem + ".txt"), text);
    input.Load(stem);
    input.SetIndex(0);
    // The input is registered in global slot 0 before Start, and a non-zero Start result ends the
    // run.
    g_inputs[0] = &input;
    if (input.Start() != 0)
        Fail("input did not start");
}

int ConnectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Retries every 10 ms until the listener accepts; TCP_NODELAY then sends small writes without
    // delay.
    while (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        std::this_thread::sleep_for(10ms);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void StopInputAndOutputs(CInput& input, std::vector<std::unique_ptr<COutput>>& outputs)
{
    // Everything is stopped before the global slots are cleared, and every output slot is cleared,
    // not only those that were used.
    input.Stop();
    for (auto& out : outputs)
        out->Stop();
    g_inputs[0] = nullptr;
    for (auto& slot : g_outputs)
        slot = nullptr;
}

// ---------------------------------------------------------------- figures

double Percentile(std::vector<int64_t>& values, double p)
{
    // Sorts the caller's vector in place and picks the nearest rank: five values with p 0.9 give
    // index 4.1 rounded down to 4, the largest; p 0.5 gives index 2. An empty vector yields 0.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    std::size_t k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return static_cast<double>(values[std::min(k, values.size() - 1)]);
}

std::string Fixed(double v, int digits)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

std::string Verdict(bool ok) { return ok ? "yes" : "no"; }

// Characters shown: UTF-8 continuation bytes take no room ("µs").
std::size_t Shown(const std::string& text)
{
    // Counts every byte that is not a UTF-8 continuation byte, so "µs" counts as 2 though it is 3
    // bytes.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Pad(const std::string& text, std::size_t width, bool right)
{
    // Text already as wide as width gets no fill: "12.5" in width 15 gets 11 spaces.
    const std::string fill(width > Shown(text) ? width - Shown(text) : 0, ' ');
    return right ? fill + text : text + fill;
}


void PrintTable(const std::vector<Row>& rows, const std::string& csvFile)
{
    // The first column is as wide as the widest measure; the other columns have fixed widths, and
    // the dash rows are two wider to match the spaces around each cell.
    std::size_t width = 0;
    for (const Row& r : rows)
        width = std::max(width, Shown(r.measure));
    auto line = [&](const std::string& measure, const std::string& value, const std::string& unit,
                    const std::string& goal, const std::string& met) {
        std::printf("| %s | %s | %s | %s | %s |\n", Pad(measure, width, false).c_str(), Pad(value, 15, true).c_str(),
                    Pad(unit, 8, false).c_str(), Pad(goal, 9, false).c_str(), Pad(met, 3, false).c_str());
    };
    std::printf("\n");
    line("measure", "value", "unit", "goal", "met");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(width + 2, '-').c_str(), std::string(17, '-').c_str(),
                std::string(10, '-').c_str(), std::string(11, '-').c_str(), std::string(5, '-').c_str());
    for (const Row& r : rows)
        line(r.measure, r.value, r.unit, r.goal, r.met);
    if (csvFile.empty())
        return;
    // Measure, value and goal are written in double quotes, unit and met bare.
    std::ofstream csv(csvFile);
    csv << "measure,value,unit,goal,met\n";
    for (const Row& r : rows)
        csv << '"' << r.measure << "\",\"" << r.value << "\"," << r.unit << ",\"" << r.goal << "\"," << r.met << "\n";
    std::printf("\nCSV written to %s\n", csvFile.c_str());
}

} // namespace bench
