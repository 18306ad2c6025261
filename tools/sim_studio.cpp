// Simulated studio clients for tests and benchmarks: many clients in one
// process, one thread, epoll. See --help.
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/peer/net.h"
#include "tools/peer/options.h"
#include "tools/peer/program.h"
#include "tools/peer/send_pace.h"
#include "tools/peer/studio_session.h"

namespace {

// Runs many simulated studio clients in one thread around a single epoll loop. main turns the
// arguments into a Studio: its targets, its address list, a script built from --frame and
// --message, and the send pace. Run then builds one Client per slot, each with its own
// StudioSession, and starts every connection. Each loop turn calls Step for whatever is due, arms
// an absolute timerfd at NextDeadline, and dispatches epoll events by tag: the stop signal, the
// timer, stdin, or a client index. Nothing is written until every client is up at once. Script
// actions run first, and paced generated frames start only once the script is empty and stdin has
// closed.
const char kUsage[] =
    "usage: sim_studio [options] TARGET...\n"
    "\n"
    "Simulated studio clients: each sends UECP frames to the server and records\n"
    "everything that comes back (acknowledgements and encoder answers). All\n"
    "clients are served by one thread.\n"
    "\n"
    "TARGET  tcp:PORT[-LAST]  connect to 127.0.0.1:PORT (one target per port of the range)\n"
    "        udp:PORT[-LAST]  send datagrams to 127.0.0.1:PORT\n"
    "        dev:PATH         write to a device (a pty slave or serial port)\n"
    "        pty              create a pseudo-terminal pair, write to its master and\n"
    "                         print the slave path for the server to open\n"
    "\n"
    "What to send (frames go out once every client is connected):\n"
    "  --frame HEX       bytes written exactly as given (repeatable; to every client)\n"
    "  --message HEX     MEC and data, built into a frame for --addr with the next\n"
    "                    SQC, CRC and stuffing (repeatable; to every client)\n"
    "  --stdin           then read lines from standard input until it ends:\n"
    "                    [@K] frame HEX | [@K] msg HEX | [@K] HEX (bytes as given) |\n"
    "                    sleep MS   (@K: client K only, default every client)\n"
    "  --rate R          then generate time-stamped frames, R per second in total,\n"
    "                    spread round-robin over the clients (a radiotext, MEC 0x0A,\n"
    "                    whose text carries client, sequence and write time; the\n"
    "                    encoder's records show stamp= and lat=)\n"
    "  --count N         generate N frames in total (default 0: until stopped)\n"
    "  --gap MS          pause between the --frame/--message frames (default 0)\n"
    "\n"
    "Other options:\n"
    "  --clients K       number of clients (default one per target; targets are\n"
    "                    used round-robin, so one target with K 10 gives 10 clients)\n"
    "  --addr HEX[-HEX][,HEX[-HEX]...]  address of built frames, or a list of\n"
    "                    addresses and ranges that successive frames cycle through\n"
    "                    (default 0000)\n"
    "  --spread          client K starts at entry K of the address list, so few\n"
    "                    frames per client still reach every address\n"
    "  --first-client K  number the clients' time stamps from K (default 0)\n"
    "  --sqc N           first SQC of built frames (default 0)\n"
    "  --short           build short frames (address, SQC, MFL, message)\n"
    "  --reconnect MS    connect again MS ms after the server closed a TCP client\n"
    "                    (default: stay closed)\n"
    "  --connect-timeout MS  keep trying to connect for MS ms (default 10000)\n"
    "  --exit-after MS   exit MS ms after the last frame was sent (default: run\n"
    "                    until SIGTERM)\n"
    "  --record FILE     write the records to FILE instead of standard output\n"
    "  --help            this text\n"
    "\n"
    "Standard output: READY <k> tcp 127.0.0.1 <port> | READY <k> udp 127.0.0.1 <port>\n"
    "| READY <k> dev <path> | READY <k> pty <slave path> per client once it stands,\n"
    "READY ALL, and SENT ALL once every frame to send has been written. Records:\n"
    "  <client> <time_us> <kind> <hex|-> <verdict|-> [key=value...]\n"
    "time_us is CLOCK_REALTIME in microseconds; kind sent (written by this client),\n"
    "uecp, dxa, junk (received), connect, close; keys as sim_encoder's (ack=CODE:SQC\n"
    "for an acknowledgement).\n"
    "\n"
    "SIGTERM or SIGINT ends the program cleanly (exit 0). Exit 1: a client could not\n"
    "connect in time; exit 2: bad arguments.\n";

// Transport of a target; Tcp is the only kind that connects asynchronously and is retried when its
// first start fails.
enum class Kind { Tcp, Udp, Dev, Pty };

// port is used by Tcp and Udp, path only by Dev; a Pty target gets its path when the pair is
// opened, in Client::ptyPath.
struct Target {
    Kind kind;
    int port = 0;
    std::string path;
};

// One script step: with bytes it writes them and then waits sleepMs before the next action; with
// no bytes it is a pure pause of sleepMs. build means bytes are MEC and data that the client's
// session turns into a frame.
struct Action {
    int client = -1;   // -1 every client
    peer::Bytes bytes; // raw bytes; empty with sleepMs for a pause
    bool build = false;
    int sleepMs = 0;
};

// connecting is true only while a nonblocking TCP connect waits for EPOLLOUT; up runs from OnUp to
// Close; everUp makes READY print once per client across reconnects; pending is the unwritten tail
// of a stream write, and later writes queue behind it.
struct Client {
    int index = 0;
    Target target;
    peer::Fd fd;
    // Slave end returned by OpenPty together with the master in fd; its path is printed so the
    // server can open it.
    peer::Fd ptySlave;
    std::string ptyPath;
    bool connecting = false;
    bool up = false;
    bool everUp = false;
    int64_t retryAtUs = 0; // monotonic; 0 none
    peer::Bytes pending;
    std::unique_ptr<peer::StudioSession> session;
};

// Epoll tags for the non-client descriptors come from the top of the 64-bit range, so they cannot
// clash with a client index, which is the tag of each client descriptor.
constexpr uint64_t kTagStop = ~0ull;
constexpr uint64_t kTagTimer = ~0ull - 1;
constexpr uint64_t kTagStdin = ~0ull - 2;
// Limit on a client's backlog: a write that would push pending past 1 MiB is recorded as dropped
// instead of queued.
constexpr std::size_t kMaxPending = 1 << 20;

// main fills the public fields before calling Run once; the private members are the loop state
// that Run and its helpers share.
class Studio {
public:
    std::vector<Target> targets;
    int clientCount = 0;
    // Default is the single address 0000; --addr clears this list and fills it again.
    std::vector<uint16_t> addresses{0};
    uint8_t firstSqc = 0;
    bool shortFrames = false;
    bool spread = false; // client K starts at address entry K
    int firstClient = 0; // client K stamps its frames as client firstClient + K
    std::deque<Action> script;
    bool readStdin = false;
    peer::SendPace pace;
    // -1 means a client the server closed stays closed.
    int reconnectMs = -1;
    int connectTimeoutMs = 10000;
    std::FILE* records = stdout;

    int Run();

private:
    // Each record goes out through a FileSink over records; Run flushes the file once per loop
    // turn.
    void Emit(const peer::Record& r) { peer::FileSink(records).Write(r); }
    void Note(int client, const char* kind, const std::string& extra) { Emit(peer::EventRecord(client, kind, extra)); }
    bool StartConnect(Client& c);
    void OnUp(Client& c);
    void Close(Client& c, const char* reason);
    void Watch(Client& c, uint32_t events, int op);
    void Write(Client& c, const peer::Bytes& bytes, const std::string& extra = {});
    void OnReadable(Client& c);
    void OnWritable(Client& c);
    void ReadStdin();
    void Step(int64_t now);
    int64_t NextDeadline() const;

    std::vector<Client> m_clients;
    peer::Fd m_epoll;
    peer::Fd m_timer;
    // Latches once every client has been up at the same time; before that nothing is sent and only
    // the connect deadline and retries matter.
    bool m_allUp = false;
    // While true, generated frames are held back because more script lines may still arrive.
    bool m_stdinOpen = false;
    std::string m_stdinBuffer;
    int64_t m_scriptDueUs = 0;       // monotonic time the next script action may run
    // Monotonic and set once in Run; it is checked only before m_allUp, so reconnects later are
    // not bound by it.
    int64_t m_connectDeadlineUs = 0;
    // Exit code that Run returns; Step sets it to 1 when the connect deadline passes.
    int m_result = 0;
    bool m_stop = false;
};

// The client index becomes the epoll tag that Run maps back to m_clients; op is EPOLL_CTL_ADD or
// EPOLL_CTL_MOD, and epoll_ctl's result is ignored.
void Studio::Watch(Client& c, uint32_t events, int op)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = static_cast<uint64_t>(c.index);
    epoll_ctl(m_epoll.get(), op, c.fd.get(), &ev);
}

// Clears pending so that no bytes from an earlier connection are sent on the new one. A TCP
// connect that is still in progress is watched for EPOLLOUT only, and OnWritable finishes it;
// every other kind opens synchronously and is up at once. Returns false, after printing the error,
// only when no descriptor was obtained.
bool Studio::StartConnect(Client& c)
{
    std::string error;
    c.pending.clear();
    switch (c.target.kind) {
    case Kind::Tcp: {
        bool inProgress = false;
        c.fd = peer::StartConnectTcp(c.target.port, inProgress, error);
        if (!c.fd)
            break;
        c.connecting = inProgress;
        // An in-progress connect waits for writability; one that completed at once reads from the
        // start.
        Watch(c, inProgress ? EPOLLOUT : EPOLLIN, EPOLL_CTL_ADD);
        if (!inProgress)
            OnUp(c);
        return true;
    }
    case Kind::Udp:
        c.fd = peer::ConnectUdp(c.target.port, error);
        break;
    case Kind::Dev:
        c.fd = peer::OpenDevice(c.target.path, error);
        break;
    case Kind::Pty:
        // On failure the descriptor is reset, so the shared check below reports the error.
        if (!peer::OpenPty(c.fd, c.ptySlave, c.ptyPath, error))
            c.fd.Reset();
        break;
    }
    if (!c.fd) {
        std::fprintf(stderr, "sim_studio: client %d: %s\n", c.index, error.c_str());
        return false;
    }
    Watch(c, EPOLLIN, EPOLL_CTL_ADD);
    OnUp(c);
    return true;
}

void Studio::OnUp(Client& c)
{
    c.connecting = false;
    c.up = true;
    // Clearing the retry time stops Step from starting a second connect for a client that is
    // already up.
    c.retryAtUs = 0;
    std::string where;
    switch (c.target.kind) {
    case Kind::Tcp: where = "tcp 127.0.0.1 " + std::to_string(c.target.port); break;
    case Kind::Udp: where = "udp 127.0.0.1 " + std::to_string(c.target.port); break;
    case Kind::Dev: where = "dev " + c.target.path; break;
    case Kind::Pty: where = "pty " + c.ptyPath; break;
    }
    // READY appears only on the first connection; later reconnections show only as connect
    // records.
    if (!c.everUp) {
        std::fprintf(stdout, "READY %d %s\n", c.index, where.c_str());
        std::fflush(stdout);
    }
    c.everUp = true;
    Note(c.index, "connect", "peer=" + (c.target.kind == Kind::Dev || c.target.kind == Kind::Pty
                                           ? std::string(c.target.kind == Kind::Pty ? c.ptyPath : c.target.path)
                                           : "127.0.0.1:" + std::to_string(c.target.port)));
}

// OnEnd lets the session emit records for input it still holds before the descriptor goes away.
// The close record and the reconnect timer apply only to a client that was up, so a connect
// attempt that never succeeded gets neither.
void Studio::Close(Client& c, const char* reason)
{
    if (c.fd) {
        std::vector<peer::Record> rs;
        c.session->OnEnd(peer::RealtimeUs(), rs);
        for (auto& r : rs)
            Emit(r);
        epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
        c.fd.Reset();
    }
    bool wasUp = c.up;
    c.up = false;
    c.connecting = false;
    if (wasUp)
        Note(c.index, "close", std::string("reason=") + reason);
    // Step starts the reconnect once this monotonic time has passed.
    if (wasUp && reconnectMs >= 0)
        c.retryAtUs = peer::MonotonicUs() + int64_t{reconnectMs} * 1000;
}

// Emits exactly one sent record per call. Its verdict is dropped when the client is down or the
// backlog would grow past kMaxPending. The record is emitted before any Close, so an error close
// follows the sent record in the output.
void Studio::Write(Client& c, const peer::Bytes& bytes, const std::string& extra)
{
    peer::Record r;
    r.index = c.index;
    r.timeUs = peer::RealtimeUs();
    r.kind = "sent";
    r.bytes = bytes;
    r.extra = extra;
    if (!c.up) {
        r.verdict = "dropped";
        Emit(r);
        return;
    }
    // Keeps byte order: once a tail is waiting, new bytes go behind it and not to the descriptor.
    if (!c.pending.empty()) {
        if (c.pending.size() + bytes.size() > kMaxPending) {
            r.verdict = "dropped";
        } else {
            c.pending.insert(c.pending.end(), bytes.begin(), bytes.end());
        }
        Emit(r);
        return;
    }
    long n = peer::WriteSome(c.fd.get(), bytes.data(), bytes.size());
    Emit(r);
    if (n < 0) {
        Close(c, "error");
        return;
    }
    // A partial stream write leaves the rest in pending and adds EPOLLOUT so OnWritable drains it;
    // for example, with 100 bytes and 60 written, 40 wait.
    if (static_cast<std::size_t>(n) < bytes.size()) {
        if (c.target.kind == Kind::Udp)
            return; // a datagram is whole or not at all
        c.pending.assign(bytes.begin() + n, bytes.end());
        Watch(c, EPOLLIN | EPOLLOUT, EPOLL_CTL_MOD);
    }
}

// Has two roles. While connecting it checks the result of the nonblocking connect: on failure the
// descriptor is dropped without a close record and a retry is set 100 ms later; on success it
// switches to reading and calls OnUp. Otherwise it drains pending.
void Studio::OnWritable(Client& c)
{
    if (c.connecting) {
        int err = peer::ConnectResult(c.fd.get());
        if (err != 0) {
            epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
            c.fd.Reset();
            c.connecting = false;
            c.retryAtUs = peer::MonotonicUs() + 100000; // the server may not listen yet
            return;
        }
        Watch(c, EPOLLIN, EPOLL_CTL_MOD);
        OnUp(c);
        return;
    }
    if (c.pending.empty())
        return;
    long n = peer::WriteSome(c.fd.get(), c.pending.data(), c.pending.size());
    if (n < 0) {
        Close(c, "error");
        return;
    }
    // Drops the written prefix; once empty, EPOLLOUT is removed because level-triggered epoll
    // would otherwise keep reporting a writable socket.
    c.pending.erase(c.pending.begin(), c.pending.begin() + n);
    if (c.pending.empty())
        Watch(c, EPOLLIN, EPOLL_CTL_MOD);
}

// One read per event. The session turns the bytes into records; for UDP, OnEnd follows every
// datagram, as Close does at the end of a stream.
void Studio::OnReadable(Client& c)
{
    uint8_t buffer[65536];
    ssize_t n = ::read(c.fd.get(), buffer, sizeof buffer);
    if (n > 0) {
        std::vector<peer::Record> rs;
        int64_t now = peer::RealtimeUs();
        c.session->OnBytes(buffer, static_cast<std::size_t>(n), now, rs);
        if (c.target.kind == Kind::Udp)
            c.session->OnEnd(now, rs);
        for (auto& r : rs)
            Emit(r);
        return;
    }
    // Transient; the next readiness event tries again.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (c.target.kind == Kind::Udp && n == 0)
        return; // an empty datagram
    if (c.target.kind == Kind::Udp && n < 0 && errno == ECONNREFUSED)
        return; // nothing listens yet; datagrams are fire and forget
    // A pty master is only taken out of epoll and not closed, so the client stays up and later
    // writes still go to it.
    if (c.target.kind == Kind::Pty) {
        epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
        return;
    }
    // Anything left ends the client: zero bytes means the peer closed, a negative result means an
    // error.
    Close(c, n == 0 ? "peer" : "error");
}

// When ReadScriptLines reports the end of input, stdin leaves epoll and m_stdinOpen is cleared,
// which is what lets generated frames start. Each line it returns becomes one Action at the back
// of script; bad lines are reported and skipped.
void Studio::ReadStdin()
{
    std::vector<std::string> lines;
    if (!peer::ReadScriptLines(STDIN_FILENO, m_stdinBuffer, lines)) {
        epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, STDIN_FILENO, nullptr);
        m_stdinOpen = false;
        return;
    }
    for (const std::string& line : lines) {
        Action a;
        std::string_view rest = line;
        // The client number runs from after '@' to the first space and is checked against the
        // client count, which is why Run sizes m_clients before it reads stdin. Removing
        // number.size() + 2 skips '@' and the space, and the min keeps this in range when no space
        // follows. For example, "@3 msg 0A01" gives client 3 and the rest "msg 0A01".
        if (rest[0] == '@') {
            std::string_view number = rest.substr(1, rest.find(' ') - 1);
            auto v = peer::ParseNumber(number, 0, static_cast<long>(m_clients.size()) - 1);
            if (!v) {
                std::fprintf(stderr, "sim_studio: bad client in '%s'\n", line.c_str());
                continue;
            }
            a.client = static_cast<int>(*v);
            rest.remove_prefix(std::min(rest.size(), number.size() + 2));
        }
        // A sleep is an action with no bytes, which Step treats as a pause of 0 to 3600000 ms.
        if (rest.rfind("sleep ", 0) == 0) {
            auto v = peer::ParseNumber(rest.substr(6), 0, 3600000);
            if (!v) {
                std::fprintf(stderr, "sim_studio: bad line '%s'\n", line.c_str());
                continue;
            }
            a.sleepMs = static_cast<int>(*v);
            script.push_back(a);
            continue;
        }
        // "msg" marks bytes to build into a frame; "frame" or no keyword means bytes written as
        // given.
        if (rest.rfind("msg ", 0) == 0) {
            a.build = true;
            rest.remove_prefix(4);
        } else if (rest.rfind("frame ", 0) == 0) {
            rest.remove_prefix(6);
        }
        auto bytes = peer::FromHex(rest);
        // Empty hex is rejected because an action with no bytes would be taken as a pause.
        if (!bytes || bytes->empty()) {
            std::fprintf(stderr, "sim_studio: bad line '%s'\n", line.c_str());
            continue;
        }
        a.bytes = *bytes;
        script.push_back(a);
    }
}

// Runs whatever is due: connect retries, script actions, generated frames, exit.
void Studio::Step(int64_t now)
{
    // Starts each due retry; a start that fails at once is tried again 100 ms later.
    for (Client& c : m_clients) {
        if (!c.up && !c.connecting && c.retryAtUs != 0 && c.retryAtUs <= now) {
            c.retryAtUs = 0;
            if (!StartConnect(c))
                c.retryAtUs = now + 100000;
        }
    }
    // Nothing is sent until every client is up at the same moment; if the connect deadline passes
    // first, the loop stops with result 1. Once latched the gate stays open, so writes to a client
    // that closes later are recorded as dropped.
    if (!m_allUp) {
        bool all = true;
        for (const Client& c : m_clients)
            all = all && c.up;
        if (!all) {
            if (now >= m_connectDeadlineUs) {
                std::fprintf(stderr, "sim_studio: not every client could connect in time\n");
                m_result = 1;
                m_stop = true;
            }
            return;
        }
        m_allUp = true;
        std::fprintf(stdout, "READY ALL\n");
        std::fflush(stdout);
        // The script clock starts now, so the first action runs in this same pass.
        m_scriptDueUs = now;
    }
    // Runs every due action in order. A pause, or a gap after a frame, moves m_scriptDueUs ahead
    // and ends the loop until then; with a 50 ms gap, frame two goes out 50 ms after frame one,
    // while a 0 ms gap sends the next one in the same pass.
    while (!script.empty() && m_scriptDueUs <= now) {
        Action a = std::move(script.front());
        script.pop_front();
        if (a.bytes.empty()) {
            m_scriptDueUs = now + int64_t{a.sleepMs} * 1000;
            continue;
        }
        for (Client& c : m_clients) {
            // Client -1 means every client; a built frame comes from each client's own session, so
            // each client gets its own.
            if (a.client < 0 || a.client == c.index)
                Write(c, a.build ? c.session->Build(a.bytes) : a.bytes);
        }
        m_scriptDueUs = now + int64_t{a.sleepMs} * 1000;
    }
    // Generated frames wait until the script is empty and stdin has ended.
    if (!script.empty() || m_stdinOpen)
        return;
    // pace calls the lambda with a running frame number n, and n modulo the client count spreads
    // frames round-robin: with 3 clients, frames 0, 1, 2, 3 go to clients 0, 1, 2, 0. A true
    // result from pace stops the loop.
    if (pace.Step(now, records, [this](long n) {
            Client& c = m_clients[static_cast<std::size_t>(n % static_cast<long>(m_clients.size()))];
            const int64_t stampUs = peer::RealtimeUs();
            const uint32_t seq = c.session->Stamped();
            // The sequence in stamp= is read from the session before BuildStamped builds the
            // frame.
            Write(c, c.session->BuildStamped(stampUs), "stamp=" + std::to_string(c.index) + ":" + std::to_string(seq));
        }))
        m_stop = true;
}

// Returns the earliest monotonic time at which Step has work; 0 means nothing is pending, and Run
// then disarms the timer. Before m_allUp only retries and the connect deadline count, and pace is
// told whether it may run yet.
int64_t Studio::NextDeadline() const
{
    int64_t next = 0;
    auto take = [&](int64_t t) { next = peer::Earliest(next, t); };
    for (const Client& c : m_clients)
        take(c.retryAtUs);
    if (!m_allUp) {
        take(m_connectDeadlineUs);
        return next;
    }
    if (!script.empty())
        take(m_scriptDueUs);
    take(pace.NextDueUs(script.empty() && !m_stdinOpen));
    return next;
}

// Returns 2 when the stop signal, epoll or the timer cannot be set up, 1 when a non-TCP target
// fails to open or epoll_wait fails, and otherwise m_result.
int Studio::Run()
{
    peer::Fd stopFd = peer::StopSignals();
    m_epoll = peer::Fd(epoll_create1(EPOLL_CLOEXEC));
    m_timer = peer::Fd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!stopFd || !m_epoll || !m_timer) {
        std::perror("sim_studio");
        return 2;
    }
    peer::RaiseDescriptorLimit();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kTagStop;
    epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, stopFd.get(), &ev);
    ev.data.u64 = kTagTimer;
    epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, m_timer.get(), &ev);
    // The clients first: a script line names one by its number.
    int count_ = clientCount > 0 ? clientCount : static_cast<int>(targets.size());
    m_clients.resize(static_cast<std::size_t>(count_));
    // Stdin joins epoll with the same EPOLLIN event and its own tag; if it cannot be added, its
    // input is read whole here.
    if (readStdin) {
        ev.data.u64 = kTagStdin;
        m_stdinOpen = epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, STDIN_FILENO, &ev) == 0;
        if (!m_stdinOpen) {
            // A regular file cannot be watched: it is all there already.
            while (true) {
                // ReadStdin clears m_stdinOpen at the end of input, so it is set again before each
                // call. Reading stops at the end or when a pass adds no action, and the flag is
                // then left false so generated frames are not held back.
                std::size_t before = script.size();
                m_stdinOpen = true;
                ReadStdin();
                if (!m_stdinOpen || script.size() == before)
                    break;
            }
            m_stdinOpen = false;
        }
    }

    // A single deadline from now covers the first connection of every client.
    m_connectDeadlineUs = peer::MonotonicUs() + int64_t{connectTimeoutMs} * 1000;
    for (int i = 0; i < count_; ++i) {
        Client& c = m_clients[static_cast<std::size_t>(i)];
        c.index = i;
        // Targets are reused round-robin: 2 targets and 5 clients give targets 0, 1, 0, 1, 0.
        c.target = targets[static_cast<std::size_t>(i) % targets.size()];
        std::vector<uint16_t> own = addresses;
        // With --spread, client i's list starts at entry i modulo its length: with addresses [1,
        // 2, 3], client 4 rotates by 1 to get [2, 3, 1].
        if (spread && !own.empty())
            std::rotate(own.begin(), own.begin() + static_cast<long>(static_cast<std::size_t>(i) % own.size()),
                        own.end());
        c.session = std::make_unique<peer::StudioSession>(firstClient + i, std::move(own), firstSqc, shortFrames);
        // Only a TCP start may fail here and be retried 100 ms later within the connect deadline;
        // any other kind that cannot open ends the run.
        if (!StartConnect(c)) {
            if (c.target.kind != Kind::Tcp)
                return 1;
            c.retryAtUs = peer::MonotonicUs() + 100000;
        }
    }

    epoll_event events[64];
    while (!m_stop) {
        int64_t now = peer::MonotonicUs();
        // Step runs before the timer is armed, so the deadline reflects what Step just did, and
        // records are flushed every turn.
        Step(now);
        std::fflush(records);
        if (m_stop)
            break;
        int64_t next = NextDeadline();
        itimerspec spec{};
        // An absolute CLOCK_MONOTONIC time split into seconds and nanoseconds, for example 2500000
        // us gives 2 s and 500000000 ns; an all-zero spec disarms the timer.
        if (next > 0) {
            spec.it_value.tv_sec = next / 1000000;
            spec.it_value.tv_nsec = next % 1000000 * 1000;
        }
        timerfd_settime(m_timer.get(), TFD_TIMER_ABSTIME, &spec, nullptr);
        // Waits without a timeout; the timer provides every timed wake-up. On EINTR n is negative
        // and the loop below does nothing.
        int n = epoll_wait(m_epoll.get(), events, 64, -1);
        if (n < 0 && errno != EINTR) {
            std::perror("sim_studio: epoll_wait");
            return 1;
        }
        for (int i = 0; i < n; ++i) {
            uint64_t tag = events[i].data.u64;
            if (tag == kTagStop) {
                m_stop = true;
            } else if (tag == kTagTimer) {
                uint64_t expirations;
                // Reading the expiration count clears the timer's readiness; the wake-up itself is
                // the point.
                if (::read(m_timer.get(), &expirations, sizeof expirations) < 0) {
                    // EAGAIN after a re-arm
                }
            } else if (tag == kTagStdin) {
                ReadStdin();
            } else if (tag < m_clients.size()) {
                Client& c = m_clients[tag];
                // A client whose descriptor was reset earlier gets no handling for this event.
                if (!c.fd)
                    continue;
                // Writability is handled first, so a connect completes or the backlog drains
                // before reading. Reading is skipped while the connect is still pending or after
                // OnWritable dropped the descriptor.
                if (events[i].events & EPOLLOUT)
                    OnWritable(c);
                if (c.fd && !c.connecting && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                    OnReadable(c);
            }
        }
    }
    std::fflush(records);
    return m_result;
}

// Appends every target the text stands for to out and returns the last one, or nullopt on bad
// syntax, in which case nothing is appended. For example, tcp:5000-5002 appends ports 5000, 5001
// and 5002; dev: needs a non-empty path.
std::optional<Target> ParseTarget(std::string_view text, std::vector<Target>& out)
{
    Target t;
    if (text == "pty") {
        t.kind = Kind::Pty;
        out.push_back(t);
        return t;
    }
    if (text.rfind("dev:", 0) == 0 && text.size() > 4) {
        t.kind = Kind::Dev;
        t.path = std::string(text.substr(4));
        out.push_back(t);
        return t;
    }
    if (text.rfind("tcp:", 0) == 0 || text.rfind("udp:", 0) == 0) {
        t.kind = text[0] == 't' ? Kind::Tcp : Kind::Udp;
        std::string_view ports = text.substr(4);
        std::size_t dash = ports.find('-');
        // Without a dash, the first part is the whole text and last equals first.
        auto first = peer::ParseNumber(ports.substr(0, dash), 1, 65535);
        auto last = dash == std::string_view::npos ? first : peer::ParseNumber(ports.substr(dash + 1), 1, 65535);
        if (!first || !last || *last < *first)
            return std::nullopt;
        for (long p = *first; p <= *last; ++p) {
            t.port = static_cast<int>(p);
            out.push_back(t);
        }
        return t;
    }
    return std::nullopt;
}

} // namespace

// Parses the arguments into the Studio and exits with 2 on any bad one. The script from --frame
// and --message is built only after the loop, so --gap applies to every given frame wherever it
// appears.
int main(int argc, char** argv)
{
    peer::DieWithParentIfAsked();
    Studio studio;
    std::string recordPath;
    // Frames and messages in command-line order, flagged true for a --message that the session
    // builds.
    std::vector<std::pair<bool, peer::Bytes>> given; // (build, bytes)
    int gapMs = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&] { return peer::OptionValue("sim_studio", argc, argv, i); };
        auto number = [&](long low, long high) { return peer::OptionNumber("sim_studio", argc, argv, i, low, high); };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--stdin") {
            studio.readStdin = true;
        } else if (arg == "--short") {
            studio.shortFrames = true;
        } else if (arg == "--spread") {
            studio.spread = true;
        } else if (arg == "--frame" || arg == "--message") {
            auto v = value();
            auto bytes = v ? peer::FromHex(*v) : std::nullopt;
            // A message is limited to 255 bytes; frames have no limit here.
            if (!bytes || bytes->empty() || (arg == "--message" && bytes->size() > 255)) {
                std::fprintf(stderr, "sim_studio: bad hex for %s\n", arg.c_str());
                return 2;
            }
            given.emplace_back(arg == "--message", *bytes);
        } else if (arg == "--addr") {
            auto v = value();
            if (!v)
                return 2;
            // The given list replaces the default and is filled in order: "0001-0003,0010" gives
            // 1, 2, 3 and 0x10. Each range is checked against the list size before it is added.
            studio.addresses.clear();
            std::string_view rest = *v;
            while (true) {
                std::string_view item = rest.substr(0, rest.find(','));
                std::size_t dash = item.find('-');
                auto first = peer::ParseHexNumber(item.substr(0, dash), 0xFFFF);
                auto last = dash == std::string_view::npos ? first : peer::ParseHexNumber(item.substr(dash + 1), 0xFFFF);
                if (!first || !last || *last < *first || studio.addresses.size() + (*last - *first) > 65536) {
                    std::fprintf(stderr, "sim_studio: bad address range '%s'\n", v->c_str());
                    return 2;
                }
                for (long a = *first; a <= *last; ++a)
                    studio.addresses.push_back(static_cast<uint16_t>(a));
                // The last item has been handled when no comma was left in rest.
                if (item.size() == rest.size())
                    break;
                rest.remove_prefix(item.size() + 1);
            }
        } else if (arg == "--record") {
            auto v = value();
            if (!v)
                return 2;
            recordPath = *v;
        } else if (arg == "--rate") {
            const auto r = peer::OptionRate("sim_studio", argc, argv, i);
            if (!r)
                return 2;
            studio.pace.rate = *r;
        } else {
            // n is assigned only in the branch whose option name matches, so it stays empty when
            // no name matched or when the value failed. A known numeric option with a bad value
            // gets no message below, only exit 2; text that is neither an option nor a valid
            // target gets "cannot read".
            std::optional<long> n;
            if (arg == "--count" && (n = number(0, 2000000000)))
                studio.pace.count = *n;
            else if (arg == "--gap" && (n = number(0, 3600000)))
                gapMs = static_cast<int>(*n);
            else if (arg == "--clients" && (n = number(1, 100000)))
                studio.clientCount = static_cast<int>(*n);
            else if (arg == "--first-client" && (n = number(0, 9999)))
                studio.firstClient = static_cast<int>(*n);
            else if (arg == "--sqc" && (n = number(0, 255)))
                studio.firstSqc = static_cast<uint8_t>(*n);
            else if (arg == "--reconnect" && (n = number(0, 3600000)))
                studio.reconnectMs = static_cast<int>(*n);
            else if (arg == "--connect-timeout" && (n = number(0, 3600000)))
                studio.connectTimeoutMs = static_cast<int>(*n);
            else if (arg == "--exit-after" && (n = number(0, 3600000)))
                studio.pace.exitAfterMs = static_cast<int>(*n);
            else if (arg.rfind("--", 0) != 0 && ParseTarget(arg, studio.targets))
                continue;
            else {
                if (!n && (arg.rfind("--", 0) != 0))
                    std::fprintf(stderr, "sim_studio: cannot read '%s'\n", arg.c_str());
                else if (!n && arg != "--count" && arg != "--gap" && arg != "--clients" && arg != "--sqc" && arg != "--first-client" &&
                         arg != "--reconnect" && arg != "--connect-timeout" && arg != "--exit-after")
                    std::fprintf(stderr, "sim_studio: unknown option %s\n", arg.c_str());
                return 2;
            }
        }
    }
    // At least one target is required; otherwise the usage text goes to stderr.
    if (studio.targets.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Each given frame becomes one action whose sleepMs is the gap, so the pause follows every
    // frame.
    for (auto& [build, bytes] : given) {
        Action a;
        a.bytes = bytes;
        a.build = build;
        a.sleepMs = gapMs;
        studio.script.push_back(a);
    }
    // The record file is opened only after parsing succeeded and is closed after Run returns.
    studio.records = peer::OpenRecords(recordPath, "sim_studio");
    if (!studio.records)
        return 2;
    const int rc = studio.Run();
    peer::CloseRecords(studio.records);
    return rc;
}
