// What the tests of the program as a process share: a server folder made
// from the demo, the server started and stopped as a process, and readers of
// the logs it leaves.
#pragma once

#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/file_text.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/widget_helpers.h"
#include "tools/peer/wire.h"

extern char** environ;

namespace server_process {
// Set for a copy of this program run in a network of its own (unshare -rn),
// where a test may take the loopback down as a failed cable would.
constexpr const char* kOwnNetworkChild = "ZELK_UI_OWN_NETWORK_CHILD";

// Starts program in folder with extra environment, without the variables
// named in unset; stderr to errFile.
// With arguments, they follow the program's name, and its standard output
// goes to errFile too.
inline pid_t Spawn(const std::string& program, const std::string& folder, const std::vector<std::string>& env,
            const std::string& errFile, const std::vector<std::string>& unset = {},
            const std::vector<std::string>& arguments = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!arguments.empty())
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    std::vector<std::string> all(env);
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(unset.begin(), unset.end(), name) == unset.end())
            all.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& s : all)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& w : words)
        args.push_back(w.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline int WaitWithin(pid_t pid, int seconds)
{
    int status = 0;
    for (int i = 0; i < seconds * 20; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        QTest::qWait(50);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// Replaces line n (from 1) of a file of the folder.
inline void SetLine(const TempDir& dir, const std::string& file, int n, const std::string& value)
{
    std::istringstream in(dir.Read(file));
    std::string text, line;
    for (int i = 1; std::getline(in, line); ++i)
        text += (i == n ? value : line) + "\n";
    dir.Write(file, text);
}

// A server folder made from the demo: the studio input on studioPort, the
// output to the encoder on encoderPort with a TA time-out of taSeconds.
inline void DemoFolder(const TempDir& dir, int studioPort, int encoderPort, int taSeconds)
{
    std::filesystem::copy(ZELK_SOURCE_DIR "/examples/demo", dir.path(), std::filesystem::copy_options::recursive);
    SetLine(dir, "config/in/demo_studio.txt", 4, std::to_string(studioPort));
    SetLine(dir, "config/out/demo_encoder.txt", 2, std::to_string(encoderPort));
    SetLine(dir, "config/out/demo_encoder.txt", 26, std::to_string(taSeconds));
}

// The server in the folder, offscreen; with shiftFile, its wall clock is
// moved by the seconds written there (the monotonic clock is left alone).
// A test that leaves early kills it.
class ServerRun {
public:
    // program: what starts the server (a script that sets a limit first).
    // With shortKeepAlive, its TCP connections give up on a silent peer
    // within seconds.
    explicit ServerRun(const TempDir& dir, const std::string& shiftFile = {},
                       const std::string& program = ZELK_BINARY_DIR "/ui/zelk_ip", bool shortKeepAlive = false)
    {
        std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen"};
        std::string preload;
        if (!shiftFile.empty()) {
            preload = ZELK_WALL_SHIFT_LIB;
            env.push_back("ZELK_TEST_WALL_SHIFT=" + shiftFile);
        }
        if (shortKeepAlive)
            preload += (preload.empty() ? "" : ":") + std::string(ZELK_SHORT_KEEPALIVE_LIB);
        if (!preload.empty()) {
            env.push_back("LD_PRELOAD=" + preload);
            // A sanitizer build's runtime must otherwise be the first library.
            const char* asan = std::getenv("ASAN_OPTIONS");
            env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                          "verify_asan_link_order=0");
        }
        m_pid = Spawn(program, dir.path().string(), env, dir / "stderr.txt");
    }
    ~ServerRun() { Kill(); }
    ServerRun(const ServerRun&) = delete;
    ServerRun& operator=(const ServerRun&) = delete;

    bool Started() const { return m_pid > 0; }
    // SIGTERM, as a service stop: true when it ended by itself.
    bool Stop()
    {
        if (m_pid <= 0)
            return false;
        ::kill(m_pid, SIGTERM);
        const int status = WaitWithin(m_pid, 60);
        m_pid = -1;
        return WIFEXITED(status);
    }
    // SIGKILL, as a crash.
    void Kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

inline std::unique_ptr<PeerProcess> StudioOn(int port)
{
    auto studio = std::make_unique<PeerProcess>(
        "sim_studio", std::vector<std::string>{"--stdin", "--addr", "0001", "tcp:" + std::to_string(port)});
    return studio;
}

// The encoder's good UECP frames of one MEC, in the order they came.
inline std::vector<peer::Record> FramesOf(const PeerProcess& encoder, int mec)
{
    std::vector<peer::Record> out;
    for (const peer::Record& r : encoder.Records("uecp"))
        if (r.Ok() && peer::ParseUecp(r.bytes).mec() == mec)
            out.push_back(r);
    return out;
}

// Every event line of the folder with the text, whichever day file holds it.
inline std::vector<std::string> EventLines(const TempDir& dir, const std::string& text)
{
    std::vector<std::string> lines;
    std::error_code ec;
    for (const auto& file : std::filesystem::directory_iterator(dir.path() / "log/event", ec)) {
        std::istringstream in(dir.Read("log/event/" + file.path().filename().string()));
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos)
                lines.push_back(line);
    }
    return lines;
}

inline bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Kills and reaps a child that a failed check left running.
struct ChildGuard {
    pid_t pid;
    ~ChildGuard()
    {
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

inline std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Every event file of the folder with its lines, for a failure message.
inline std::string EventFiles(const TempDir& dir)
{
    std::string all;
    std::error_code ec;
    for (const auto& file : std::filesystem::directory_iterator(dir.path() / "log/event", ec)) {
        const std::string name = file.path().filename().string();
        all += name + ":\n" + dir.Read("log/event/" + name);
    }
    return all;
}

// Seconds since 1970 of the next local midnight.
inline std::time_t NextMidnight()
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    t.tm_mday += 1;
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// "log/event/DD.MM.YYYY.log" of the local day of a moment.
inline std::string EventDayFile(std::time_t at)
{
    std::tm t{};
    ::localtime_r(&at, &t);
    char name[64];
    std::snprintf(name, sizeof name, "log/event/%02d.%02d.%04d.log", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
    return name;
}

// Moves the server's wall clock (through its shift file) to the moment given.
inline void SetServerClock(const TempDir& dir, const std::string& shiftFile, std::time_t at)
{
    dir.Write(shiftFile, std::to_string(static_cast<long long>(at - std::time(nullptr))));
}

// Every output log of the folder with the extension (".err", ".info"), joined.
inline std::string OutputLogs(const TempDir& dir, const std::string& extension)
{
    std::string all;
    std::error_code ec;
    for (const auto& file : std::filesystem::directory_iterator(dir.path() / "log/output", ec))
        if (file.path().extension() == extension)
            all += dir.Read("log/output/" + file.path().filename().string());
    return all;
}

// The TA/TP messages the encoder received with TA on (1) or off (0).
inline std::vector<peer::Record> TaFrames(const PeerProcess& encoder, int on)
{
    std::vector<peer::Record> out;
    for (const peer::Record& r : FramesOf(encoder, 0x03))
        if ((peer::ParseUecp(r.bytes).message.back() & 1) == on)
            out.push_back(r);
    return out;
}

// The TA values of the documents in the folder's TA queue, oldest first.
inline std::vector<std::string> QueuedTa(const TempDir& dir)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "mq/127.0.0.1/private$/TA-Notify", ec))
        if (e.path().filename().string()[0] == 'm') // not a message still being written
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> values;
    for (const auto& f : files) {
        std::string text = dir.Read(std::filesystem::relative(f, dir.path()).string());
        std::erase(text, '\0'); // the body is UTF-16: its ASCII as 8-bit text
        const std::size_t at = text.find("<TA>", text.find("<TA>") + 1); // the value inside <TA><TA>
        values.push_back(at == std::string::npos ? "?" : text.substr(at + 4, text.find('<', at + 4) - at - 4));
    }
    return values;
}

// Every line of the input logs of the folder with the text.
inline std::vector<std::string> InputLogLines(const TempDir& dir, const std::string& text)
{
    std::vector<std::string> lines;
    std::error_code ec;
    for (const auto& file : std::filesystem::recursive_directory_iterator(dir.path() / "log/input", ec)) {
        if (!file.is_regular_file())
            continue;
        std::ifstream in(file.path());
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos)
                lines.push_back(line);
    }
    return lines;
}

// Every log of the outputs of the folder, one after the other.
inline std::string OutputLogs(const TempDir& dir)
{
    std::string text;
    std::error_code ec;
    for (const auto& file : std::filesystem::recursive_directory_iterator(dir.path() / "log/output", ec))
        if (file.is_regular_file())
            text += dir.Read(std::filesystem::relative(file.path(), dir.path()).string());
    return text;
}

// The loopback of the test's own network up or down (SIOCSIFFLAGS).
inline bool SetLoopback(bool up)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (done) {
        request.ifr_flags = static_cast<short>(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
        done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return done;
}

constexpr const char* kUnshare = "/usr/bin/unshare";

// Whether this system lets a user make a network of its own.
inline bool OwnNetworkPossible()
{
    if (::access(kUnshare, X_OK) != 0)
        return false;
    TempDir dir;
    const pid_t pid = Spawn(kUnshare, dir.path().string(), {}, dir / "out.txt", {}, {"-rn", "true"});
    return pid > 0 && WaitWithin(pid, 30) == 0;
}

// Runs the test function of this program again, alone, in a network of
// its own; true when it passed. What it said is in the test's output.
inline bool PassesInOwnNetwork(const char* testFunction)
{
    TempDir dir;
    // Named by its path: /proc/self/exe would be unshare itself by then.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const pid_t pid = Spawn(kUnshare, dir.path().string(),
                            {std::string(kOwnNetworkChild) + "=1", "QT_QPA_PLATFORM=offscreen"}, dir / "out.txt", {},
                            {"-rn", self, testFunction});
    if (pid <= 0)
        return false;
    ChildGuard guard{pid};
    const int status = WaitWithin(pid, 110);
    const bool passed = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!passed)
        qWarning("%s", dir.Read("out.txt").c_str());
    return passed;
}

// The lines of a GP I/O input: Web-IO devices at address1:port1 (TA(1)) and
// address2:port2 (TA(2)), bit 0, the notification list, TA/TP kind, Log Data on.
inline std::string GpioInputText(const std::string& address1, int port1, const std::string& address2, int port2,
                          const std::string& list)
{
    return Join({"Contact", "", "GP I/O", "8000", "", "0", address1, "0", list, "1", std::to_string(port1),
                 std::to_string(port2), address2, "1", "1", "0", "", "0", "0", "1", "COM1", "9600", "0.0.0.0",
                 "0.0.0.0", "6668", "6669", "0", "0", "", "0", "0", "0", "0", "1", "0"});
}

} // namespace server_process
