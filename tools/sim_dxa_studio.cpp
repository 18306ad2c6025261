// Simulated DXA (and DXA-EWS) studio for tests and benchmarks: one
// connection, one thread, poll(). See --help.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "tools/peer/dxa_studio_session.h"
#include "tools/peer/net.h"
#include "tools/peer/options.h"
#include "tools/peer/program.h"
#include "tools/peer/send_pace.h"

namespace {

// Usage text: printed to standard output for --help and exit 0, and to standard error with exit 2
// when no TARGET was given.
const char kUsage[] =
    "usage: sim_dxa_studio [options] TARGET\n"
    "\n"
    "A simulated studio that speaks the DXA encoder protocol: it sends DXA\n"
    "frames (and DXA-EWS content frames with their triggers) to the server and\n"
    "records everything that comes back (the echoes of an EWS input).\n"
    "\n"
    "TARGET  tcp:PORT   connect to 127.0.0.1:PORT\n"
    "        dev:PATH   write to a device (a pty slave or serial port)\n"
    "        pty        create a pseudo-terminal pair, write to its master and\n"
    "                   print the slave path for the server to open\n"
    "\n"
    "What to send (once connected):\n"
    "  --stdin           read lines from standard input until it ends:\n"
    "                    dxa CMD HEX  a DXA frame of command CMD (hex) and data HEX\n"
    "                                 (\"-\" for none) to --addr, with the next\n"
    "                                 sequence number, stuffing and check sum\n"
    "                    ews HEX      an EWS burst: the content frame of the 7-byte\n"
    "                                 blocks HEX and one trigger per block, in one write\n"
    "                    frame HEX    bytes written exactly as given\n"
    "                    sleep MS\n"
    "  --rate R          then generate R time-stamped frames per second: EON frames\n"
    "                    whose radiotext carries the write time (the encoder's\n"
    "                    records of the converted radiotext show stamp= and lat=)\n"
    "  --count N         generate N frames in total (default 0: until stopped)\n"
    "\n"
    "Other options:\n"
    "  --addr HEX        DXA address of built frames, four BCD digits (default 0001)\n"
    "  --client K        the client number in the time stamps (default 0)\n"
    "  --connect-timeout MS  keep trying to connect for MS ms (default 10000)\n"
    "  --exit-after MS   exit MS ms after the last frame was sent (default: run\n"
    "                    until SIGTERM)\n"
    "  --record FILE     write the records to FILE instead of standard output\n"
    "  --help            this text\n"
    "\n"
    "Standard output: READY 0 tcp 127.0.0.1 <port> | READY 0 dev <path> |\n"
    "READY 0 pty <slave path>, then READY ALL, and SENT ALL once every frame to send\n"
    "has been written. Records: <client> <time_us> <kind> <hex|-> <verdict|-> [key=value...]\n"
    "with kind sent (written here), dxa, uecp, junk (received), connect, close.\n"
    "\n"
    "SIGTERM or SIGINT ends the program cleanly (exit 0). Exit 1: it could not\n"
    "connect in time; exit 2: bad arguments.\n";

// Cap on bytes queued for a slow connection. Write drops a whole frame rather than part of one
// when appending it would go past 1 MiB (1,048,576 bytes), and records it with the verdict
// "dropped".
constexpr std::size_t kMaxPending = 1 << 20;

// Which TARGET form main chose; Connect branches on it.
enum class Kind { Tcp, Dev, Pty };

// One parsed script line. The fields used depend on what: Raw and Ews use bytes, Dxa uses command
// plus bytes as its data, and Sleep uses only sleepMs.
struct Action {
    enum class What { Raw, Dxa, Ews, Sleep } what = What::Raw;
    uint8_t command = 0;
    peer::Bytes bytes;
    int sleepMs = 0;
};

// main sets the public fields before Run. Run builds the session from client and address, connects
// once, then loops on poll. Script actions always go first, and time-stamped generation starts
// only once the script is empty and stdin has closed.
class DxaStudio {
public:
    Kind kind = Kind::Tcp;
    int port = 0;
    std::string path;
    uint16_t address = 0x0001;
    int client = 0; // the client number of the time stamps
    bool readStdin = false;
    peer::SendPace pace;
    int connectTimeoutMs = 10000;
    std::FILE* records = stdout;

    int Run();

private:
    // A FileSink is made per record over the current records file, so main may replace records
    // after construction.
    void Emit(const peer::Record& r) { peer::FileSink(records).Write(r); }
    // Event records carry client index 0, like the READY line.
    void Note(const char* what, const std::string& extra) { Emit(peer::EventRecord(0, what, extra)); }
    bool Connect();
    void Write(const peer::Bytes& bytes, const std::string& extra = {});
    void OnReadable();
    void OnWritable();
    void ReadStdin();
    bool ParseLine(std::string_view line);
    void Step(int64_t now);
    int64_t NextDeadline() const;
    void Close(const char* reason);

    // m_fd is the link being written and read; m_slave is filled only for the pty target, by
    // OpenPty.
    peer::Fd m_fd;
    peer::Fd m_slave;
    // True from a successful Connect until Close. Write, Close and polling of m_fd all check it,
    // which makes Close run at most once.
    bool m_up = false;
    // Bytes accepted but not yet written. While it is non-empty, new frames are appended behind it
    // instead of written directly, so line order matches call order, and POLLOUT is requested only
    // then.
    peer::Bytes m_pending;
    // Placeholder built from the defaults; Run replaces it with one built from client and address.
    peer::DxaStudioSession m_session{0, 0x0001};
    std::deque<Action> m_script;
    bool m_stdinOpen = false;
    std::string m_stdinBuffer;
    // Monotonic time before which no further script action runs; a Sleep action pushes it forward.
    int64_t m_scriptDueUs = 0;
    // Set by a stop signal or by the pace reporting that generation has ended; the main loop
    // checks it at both ends.
    bool m_stop = false;
};

// Only TCP retries until connectTimeoutMs; a device or pty target gets a single attempt. On
// success it prints READY and records "connect".
bool DxaStudio::Connect()
{
    std::string error;
    std::string where;
    switch (kind) {
    case Kind::Tcp: {
        // Monotonic deadline in microseconds, e.g. the default 10000 ms gives now + 10,000,000 us.
        const int64_t deadline = peer::MonotonicUs() + int64_t{connectTimeoutMs} * 1000;
        for (;;) {
            bool inProgress = false;
            m_fd = peer::StartConnectTcp(port, inProgress, error);
            // A non-blocking connect still in progress: wait until writable for at most 1 s or the
            // time left, then ConnectResult gives the outcome. A timeout or failure resets the fd
            // so the loop tries again.
            if (m_fd && inProgress) {
                pollfd p{m_fd.get(), POLLOUT, 0};
                // Time left in whole ms, rounded down and never negative; 0 makes the poll return
                // at once.
                const int64_t left = std::max<int64_t>(0, (deadline - peer::MonotonicUs()) / 1000);
                if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000))) <= 0 ||
                    peer::ConnectResult(m_fd.get()) != 0)
                    m_fd.Reset();
            }
            if (m_fd)
                break;
            // Checked only after a failed attempt, so --connect-timeout 0 still makes one attempt.
            if (peer::MonotonicUs() >= deadline) {
                std::fprintf(stderr, "sim_dxa_studio: cannot connect to port %d\n", port);
                return false;
            }
            ::usleep(100000); // the server may not listen yet
        }
        where = "tcp 127.0.0.1 " + std::to_string(port);
        break;
    }
    case Kind::Dev:
        m_fd = peer::OpenDevice(path, error);
        where = "dev " + path;
        break;
    case Kind::Pty:
        // OpenPty writes the slave path into path, which READY and the connect record then show.
        if (!peer::OpenPty(m_fd, m_slave, path, error))
            m_fd.Reset();
        where = "pty " + path;
        break;
    }
    // Only the device and pty branches can reach here with no fd, because the TCP loop leaves
    // either connected or by its own return.
    if (!m_fd) {
        std::fprintf(stderr, "sim_dxa_studio: %s\n", error.c_str());
        return false;
    }
    m_up = true;
    // READY goes to standard output even when records go to a file, and it is flushed so a waiting
    // harness sees it at once.
    std::fprintf(stdout, "READY 0 %s\nREADY ALL\n", where.c_str());
    std::fflush(stdout);
    Note("connect", "peer=" + (kind == Kind::Tcp ? "127.0.0.1:" + std::to_string(port) : path));
    return true;
}

// Lets the session emit records for whatever it still holds before the "close" record.
void DxaStudio::Close(const char* reason)
{
    if (!m_up)
        return;
    std::vector<peer::Record> rs;
    // Records use realtime stamps; scheduling uses the monotonic clock.
    m_session.OnEnd(peer::RealtimeUs(), rs);
    for (const peer::Record& r : rs)
        Emit(r);
    m_up = false;
    m_fd.Reset();
    Note("close", std::string("reason=") + reason);
}

// Every frame gets a "sent" record before it is written, or a "dropped" verdict if the link is
// down or the queue cap would be passed.
void DxaStudio::Write(const peer::Bytes& bytes, const std::string& extra)
{
    peer::Record r;
    r.timeUs = peer::RealtimeUs();
    r.kind = "sent";
    r.bytes = bytes;
    r.extra = extra;
    if (!m_up || m_pending.size() + bytes.size() > kMaxPending) {
        r.verdict = "dropped";
        Emit(r);
        return;
    }
    Emit(r);
    // Something is already queued, so this frame waits behind it to keep the byte order.
    if (!m_pending.empty()) {
        m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
        return;
    }
    // WriteSome returns the count written or a negative value on error. The unwritten tail becomes
    // the queue, e.g. 10 bytes with 4 written leaves 6 pending.
    const long n = peer::WriteSome(m_fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
        Close("error");
        return;
    }
    m_pending.assign(bytes.begin() + n, bytes.end());
}

void DxaStudio::OnWritable()
{
    // Called only while m_pending is non-empty, since POLLOUT is requested only then.
    const long n = peer::WriteSome(m_fd.get(), m_pending.data(), m_pending.size());
    if (n < 0) {
        Close("error");
        return;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + n);
}

void DxaStudio::OnReadable()
{
    uint8_t buffer[65536];
    // Reads up to 64 KiB; the session cuts frames from the bytes and returns records for them.
    const ssize_t n = ::read(m_fd.get(), buffer, sizeof buffer);
    if (n > 0) {
        std::vector<peer::Record> rs;
        m_session.OnBytes(buffer, static_cast<std::size_t>(n), peer::RealtimeUs(), rs);
        for (const peer::Record& r : rs)
            Emit(r);
        return;
    }
    // EAGAIN and EINTR are transient and leave the link up; a read of 0 bytes ends it with reason
    // "peer".
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    Close(n == 0 ? "peer" : "error");
}

// Returns false for an unknown first word or bad arguments; ReadStdin reports such a line and
// skips it, and the script goes on.
bool DxaStudio::ParseLine(std::string_view rest)
{
    Action a;
    // Splits off text up to the first space and consumes that one space, e.g. "dxa 0A 01FF" gives
    // "dxa", then "0A", leaving "01FF"; with no space left, rest becomes empty.
    auto word = [&]() {
        const std::size_t space = rest.find(' ');
        std::string_view w = rest.substr(0, space);
        rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
        return w;
    };
    const std::string_view what = word();
    if (what == "sleep") {
        auto v = peer::ParseNumber(rest, 0, 3600000);
        if (!v)
            return false;
        a.what = Action::What::Sleep;
        a.sleepMs = static_cast<int>(*v);
    } else if (what == "dxa") {
        auto command = peer::ParseHexNumber(word(), 0xFF);
        // A dxa line may carry "-" for no data, unlike ews and frame below.
        auto data = rest == "-" ? std::optional<peer::Bytes>(peer::Bytes{}) : peer::FromHex(rest);
        if (!command || !data)
            return false;
        a.what = Action::What::Dxa;
        a.command = static_cast<uint8_t>(*command);
        a.bytes = *data;
    } else if (what == "ews" || what == "frame") {
        auto data = peer::FromHex(rest);
        // ews and frame lines need at least one byte.
        if (!data || data->empty())
            return false;
        a.what = what == "ews" ? Action::What::Ews : Action::What::Raw;
        a.bytes = *data;
    } else {
        return false;
    }
    m_script.push_back(a);
    return true;
}

void DxaStudio::ReadStdin()
{
    std::vector<std::string> lines;
    // A false return means stdin has ended. Clearing m_stdinOpen stops polling it and lets
    // generation begin once the script drains.
    if (!peer::ReadScriptLines(STDIN_FILENO, m_stdinBuffer, lines)) {
        m_stdinOpen = false;
        return;
    }
    for (const std::string& line : lines) {
        if (!ParseLine(line))
            std::fprintf(stderr, "sim_dxa_studio: bad line '%s'\n", line.c_str());
    }
}

void DxaStudio::Step(int64_t now)
{
    // Runs every due action in order within one step; only a Sleep stops the run by moving the due
    // time past now.
    while (!m_script.empty() && m_scriptDueUs <= now) {
        const Action a = std::move(m_script.front());
        m_script.pop_front();
        switch (a.what) {
        // The sleep is counted from this step's now, not from the earlier due time.
        case Action::What::Sleep: m_scriptDueUs = now + int64_t{a.sleepMs} * 1000; break;
        case Action::What::Raw: Write(a.bytes); break;
        case Action::What::Dxa: Write(m_session.Build(a.command, a.bytes)); break;
        case Action::What::Ews: Write(m_session.BuildEwsBurst(a.bytes)); break;
        }
    }
    // Generation waits until the script is drained and stdin has closed.
    if (!m_script.empty() || m_stdinOpen)
        return;
    // The callback builds one stamped frame each time the pace calls it; a true return ends the
    // main loop.
    if (pace.Step(now, records, [this](long) {
            // The stamp= sequence is taken from the session before the stamped frame is built.
            const uint32_t sequence = m_session.Stamped();
            Write(m_session.BuildStamped(peer::RealtimeUs()),
                  "stamp=" + std::to_string(client) + ":" + std::to_string(sequence));
        }))
        m_stop = true;
}

int64_t DxaStudio::NextDeadline() const
{
    // 0 stands for "no deadline", which Run turns into an endless poll.
    int64_t next = 0;
    auto take = [&](int64_t t) { next = peer::Earliest(next, t); };
    if (!m_script.empty())
        take(std::max<int64_t>(1, m_scriptDueUs));
    take(pace.NextDueUs(m_script.empty() && !m_stdinOpen));
    return next;
}

int DxaStudio::Run()
{
    peer::Fd stopFd = peer::StopSignals();
    // The member was built with defaults, so the session is rebuilt here with the final client and
    // address.
    m_session = peer::DxaStudioSession(client, address);
    if (!Connect())
        return 1;
    m_stdinOpen = readStdin;
    if (readStdin) {
        // A regular file cannot be polled: it is all there already.
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (::poll(&p, 1, 0) < 0 || (p.revents & POLLNVAL))
            m_stdinOpen = false;
    }
    // The first script action is due at once.
    m_scriptDueUs = peer::MonotonicUs();
    while (!m_stop) {
        const int64_t now = peer::MonotonicUs();
        Step(now);
        // Flushed every pass so records appear while the program runs.
        std::fflush(records);
        if (m_stop)
            break;
        // Entries with fd -1 are ignored by poll, which covers a closed link and closed stdin.
        pollfd fds[3] = {{stopFd.get(), POLLIN, 0},
                         {m_up ? m_fd.get() : -1, static_cast<short>(POLLIN | (m_pending.empty() ? 0 : POLLOUT)), 0},
                         {m_stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        const int64_t next = NextDeadline();
        // Rounded up to whole ms so poll does not wake just before the deadline and spin, e.g.
        // 1500 us gives 2 ms; clamped to 0..60000.
        const int timeout = next == 0 ? -1 : static_cast<int>(std::clamp<int64_t>((next - now + 999) / 1000, 0, 60000));
        if (::poll(fds, 3, timeout) < 0 && errno != EINTR) {
            std::perror("sim_dxa_studio: poll");
            return 1;
        }
        if (fds[0].revents)
            m_stop = true;
        // Pending output is drained before reading.
        if (m_up && (fds[1].revents & POLLOUT))
            OnWritable();
        if (m_up && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            // On a pty, a hang-up with no data does not close the link. The continue also skips
            // stdin for this pass.
            if (kind == Kind::Pty && (fds[1].revents & POLLHUP) && !(fds[1].revents & POLLIN))
                continue;
            OnReadable();
        }
        if (fds[2].revents)
            ReadStdin();
    }
    std::fflush(records);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    peer::DieWithParentIfAsked();
    DxaStudio studio;
    std::string recordPath;
    bool haveTarget = false;
    // Options apply in order, and only the first TARGET is taken; a second target-like argument
    // falls to the "cannot read" error.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&] { return peer::OptionValue("sim_dxa_studio", argc, argv, i); };
        auto number = [&](long low, long high) { return peer::OptionNumber("sim_dxa_studio", argc, argv, i, low, high); };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--stdin") {
            studio.readStdin = true;
        } else if (arg == "--addr") {
            auto v = value();
            // The address is read as hex, so 0001 is put on the line as BCD 0001.
            auto a = v ? peer::ParseHexNumber(*v, 0xFFFF) : std::nullopt;
            if (!a)
                return 2;
            studio.address = static_cast<uint16_t>(*a);
        } else if (arg == "--client") {
            auto n = number(0, 9999);
            if (!n)
                return 2;
            studio.client = static_cast<int>(*n);
        } else if (arg == "--rate") {
            const auto r = peer::OptionRate("sim_dxa_studio", argc, argv, i);
            if (!r)
                return 2;
            studio.pace.rate = *r;
        } else if (arg == "--count") {
            auto n = number(0, 2000000000);
            if (!n)
                return 2;
            studio.pace.count = *n;
        } else if (arg == "--connect-timeout") {
            auto n = number(0, 3600000);
            if (!n)
                return 2;
            studio.connectTimeoutMs = static_cast<int>(*n);
        } else if (arg == "--exit-after") {
            auto n = number(0, 3600000);
            if (!n)
                return 2;
            studio.pace.exitAfterMs = static_cast<int>(*n);
        } else if (arg == "--record") {
            auto v = value();
            if (!v)
                return 2;
            recordPath = *v;
        } else if (!haveTarget && arg == "pty") {
            studio.kind = Kind::Pty;
            haveTarget = true;
        } else if (!haveTarget && arg.rfind("dev:", 0) == 0 && arg.size() > 4) {
            studio.kind = Kind::Dev;
            studio.path = arg.substr(4);
            haveTarget = true;
        } else if (!haveTarget && arg.rfind("tcp:", 0) == 0) {
            // tcp: accepts ports 1..65535 only.
            auto p = peer::ParseNumber(std::string_view(arg).substr(4), 1, 65535);
            if (!p) {
                std::fprintf(stderr, "sim_dxa_studio: bad target '%s'\n", arg.c_str());
                return 2;
            }
            studio.kind = Kind::Tcp;
            studio.port = static_cast<int>(*p);
            haveTarget = true;
        } else {
            std::fprintf(stderr, "sim_dxa_studio: cannot read '%s'\n", arg.c_str());
            return 2;
        }
    }
    if (!haveTarget) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // recordPath stays empty without --record.
    studio.records = peer::OpenRecords(recordPath, "sim_dxa_studio");
    if (!studio.records)
        return 2;
    const int rc = studio.Run();
    // Run's result becomes the exit code after the records file is closed.
    peer::CloseRecords(studio.records);
    return rc;
}
