// The least a forwarder with the server's thread shape can do, to measure what
// that shape alone costs on this machine (bench_full --baseline): one thread
// per input that reads, cuts, routes and queues each frame, one per output
// that sends and reads the encoder's answer. No logs, counters, clocks or
// window. It ends on SIGTERM, writing the copies dropped at a full queue to
// standard error.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/codec/uecp.h"
#include "engine/input.h"
#include "engine/link/frame_cutter.h"
#include "engine/output_config.h"
#include "engine/routing.h"
#include "engine/util/app_path.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Each output holds at most 1000 waiting copies; Enqueue counts and discards anything beyond that,
// and main reports the total on exit.
constexpr std::size_t kQueueLimit = 1000;
// SendLoop lets at least 10 ms pass between the end of one exchange and the next send, so one
// output sends at most about 100 frames a second.
constexpr auto kPacing = std::chrono::milliseconds(10);
// Milliseconds SendLoop keeps polling for the encoder's answer after each send before it moves on
// without one.
constexpr int kAnswerWaitMs = 120;

// A studio connection. The descriptor is closed only when nothing refers to
// the client any more, so that a queued copy never answers a reused one.
struct Client {
    // The Client owns the descriptor and closes it in its destructor; it is shared through
    // shared_ptr by the input's Reader and by every queued Copy that answers to it.
    explicit Client(int f) : fd(f) {}
    ~Client() { ::close(fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Loops until all n bytes are sent, because send may take only part of them; it gives up
    // silently on an error or a zero return, and MSG_NOSIGNAL keeps a closed peer from raising
    // SIGPIPE.
    void Write(const uint8_t* bytes, std::size_t n)
    {
        std::lock_guard lock(writeMutex); // the input and any sender write here
        while (n > 0) {
            ssize_t w = ::send(fd, bytes, n, MSG_NOSIGNAL);
            if (w <= 0)
                return;
            bytes += w;
            n -= static_cast<std::size_t>(w);
        }
    }

    int fd;
    std::mutex writeMutex;
};

// One frame in the form the input received it, still stuffed, as it will be sent unchanged to the
// encoder.
struct Copy {
    std::vector<uint8_t> bytes;
    std::shared_ptr<Client> answerTo; // null: the answer is read and dropped
};

// One output: input threads push copies under mutex and signal wake; the output's SendLoop thread
// pops them one at a time.
struct Output {
    COutputConfig cfg;
    std::vector<std::string> groups;
    int wake = -1; // eventfd
    std::mutex mutex;
    std::deque<Copy> queue;
    // Atomic so that main can sum it at exit without taking the mutex.
    std::atomic<long> dropped{0};

    // The push happens under the lock and the wake after it; eventfd adds up the writes, so
    // several copies queued before SendLoop reads produce one wake-up, and SendLoop drains the
    // queue before it reads again.
    void Enqueue(Copy copy)
    {
        {
            std::lock_guard lock(mutex);
            if (queue.size() >= kQueueLimit) {
                ++dropped;
                return;
            }
            queue.push_back(std::move(copy));
        }
        // An eventfd write must be exactly eight bytes holding the value to add.
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(wake, &one, sizeof one);
    }
};

// Filled by main before any thread starts and never changed afterwards, so threads read it without
// a lock.
std::vector<std::unique_ptr<Output>> g_out;

// Turns Nagle's algorithm off so each small frame leaves at once instead of waiting to be merged.
void NoDelay(int fd)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The host must be an IPv4 literal, else -1 comes back; otherwise it retries every 500 ms until
// connect succeeds, blocking the calling thread meanwhile.
int Connect(const std::string& host, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
        return -1;
    for (;;) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            NoDelay(fd);
            return fd;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// Connects first, then loops: take one copy, wait for the pacing time, send it, read the answer. A
// failed send or a closed or failed read ends the thread, after which copies for this output only
// pile up to the queue limit.
void SendLoop(Output& out)
{
    pthread_setname_np(pthread_self(), "out-send");
    const int fd = Connect(out.cfg.host, out.cfg.port);
    FrameCutter answers(kUecpStreamFraming);
    Clock::time_point nextSend{};
    uint8_t buffer[2048];
    for (;;) {
        Copy copy;
        {
            std::unique_lock lock(out.mutex);
            // With the queue empty, the blocking eventfd read waits for the next Enqueue and
            // resets the counter; continue then checks the queue again under the lock.
            if (out.queue.empty()) {
                lock.unlock();
                uint64_t count;
                [[maybe_unused]] ssize_t r = ::read(out.wake, &count, sizeof count);
                continue;
            }
            copy = std::move(out.queue.front());
            out.queue.pop_front();
        }
        // nextSend starts at the clock's epoch, so the first send does not wait.
        std::this_thread::sleep_until(nextSend);
        if (::send(fd, copy.bytes.data(), copy.bytes.size(), MSG_NOSIGNAL) < 0)
            return;
        // The encoder's answer: the first whole frame within the wait.
        const auto answerEnd = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
        bool answered = false;
        while (!answered) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(answerEnd - Clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            // A timeout or poll error ends the wait with no answer; the loop goes on with the next
            // copy.
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
                break;
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return;
            // A single read may hold several frames or only part of one; only the first complete
            // frame is passed back to the studio, and frames after it in the same read are not
            // forwarded. A null answerTo reads the answer and drops it.
            answers.FeedAll(std::span<const uint8_t>(buffer, static_cast<std::size_t>(n)),
                            [&](std::span<const uint8_t> frame) {
                                if (!answered && copy.answerTo)
                                    copy.answerTo->Write(frame.data(), frame.size());
                                answered = true;
                            });
        }
        nextSend = Clock::now() + kPacing; // from the end of the exchange, as the server does
    }
}

// The loaded input settings plus its group names, split once in main.
struct Input {
    InputConfig cfg;
    std::vector<std::string> groups;
};

// Listens on loopback only, with a backlog of 64; the whole process exits if that fails.
int Listen(int port)
{
    const int fd = bench::ListenTcp(port, INADDR_LOOPBACK, 64);
    if (fd < 0) {
        std::fprintf(stderr, "baseline_forwarder: cannot listen on port %d\n", port);
        std::exit(1);
    }
    return fd;
}

// Unstuffs the frame only to read its header; frame[1] and frame[2] form the address big-endian,
// e.g. 0x00,0x41 gives 0x41. Mode 0 sends a copy to every output whose address matches and passes
// the encoder's answer back only if that output reads acknowledgements and the input sends back.
// Any other mode copies the frame to each output sharing a group name, with answers dropped, and
// the input answers the studio itself. An output sharing two of the input's groups gets two
// copies.
void Route(const Input& in, const std::shared_ptr<Client>& client, CUECP& codec, std::span<const uint8_t> raw)
{
    int length = 0;
    const uint8_t* frame = codec.Unstuff(raw.data(), static_cast<int>(raw.size()), length);
    // Frames too short to hold the header fields read below are dropped without an answer.
    if (length < kUecpMinFrame)
        return;
    const int address = frame[1] << 8 | frame[2];
    if (in.cfg.routingMode == 0) {
        for (auto& out : g_out)
            if (CRouter::MatchAddress(out->cfg.address, address))
                out->Enqueue({std::vector<uint8_t>(raw.begin(), raw.end()),
                              out->cfg.readIgnoreAck == 0 && in.cfg.noSendBack == 0 ? client : nullptr});
        return;
    }
    for (const std::string& name : in.groups)
        for (auto& out : g_out)
            if (std::find(out->groups.begin(), out->groups.end(), name) != out->groups.end())
                out->Enqueue({std::vector<uint8_t>(raw.begin(), raw.end()), nullptr});
    if (in.cfg.noSendBack == 0) {
        char text[16];
        std::snprintf(text, sizeof text, "18,00,%02x", frame[3]);
        // The answer is built from text that carries the frame's byte 3 and the same address; its
        // length comes from GetFrameLength afterwards.
        const uint8_t* ack = codec.BuildFromText(text, address);
        client->Write(ack, static_cast<std::size_t>(codec.GetFrameLength()));
    }
}

// One thread per input. Each turn rebuilds the poll list as the listener followed by the readers
// in order, so polled[k] belongs to readers[k - 1]; that holds because readers change only after
// the read pass.
void InputLoop(const Input& in)
{
    pthread_setname_np(pthread_self(), "in-work");
    const int listener = Listen(in.cfg.listenPort);
    struct Reader {
        std::shared_ptr<Client> client;
        FrameCutter cutter{kUecpStreamFraming};
    };
    std::vector<std::unique_ptr<Reader>> readers;
    std::vector<pollfd> polled;
    CUECP codec;
    uint8_t buffer[4096];
    for (;;) {
        polled.assign(1, pollfd{listener, POLLIN, 0});
        for (auto& r : readers)
            polled.push_back({r->client->fd, POLLIN, 0});
        if (poll(polled.data(), polled.size(), -1) <= 0)
            continue;
        for (std::size_t k = 1; k < polled.size(); ++k) {
            if (!polled[k].revents)
                continue;
            Reader& r = *readers[k - 1];
            ssize_t n = ::read(r.client->fd, buffer, sizeof buffer);
            // On close or error the reader drops its reference; the descriptor stays open until
            // queued copies holding the client are sent, and the reader is erased after the pass
            // so indexes stay aligned.
            if (n <= 0) {
                r.client.reset();
                continue;
            }
            r.cutter.FeedAll(std::span<const uint8_t>(buffer, static_cast<std::size_t>(n)),
                             [&](std::span<const uint8_t> frame) { Route(in, r.client, codec, frame); });
        }
        std::erase_if(readers, [](const auto& r) { return !r->client; });
        // A new connection is accepted after the reads and is polled from the next turn.
        if (polled[0].revents) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                NoDelay(fd);
                readers.push_back(std::make_unique<Reader>(Reader{std::make_shared<Client>(fd)}));
            }
        }
    }
}

// Returns the stems of the .txt files, sorted; on a directory error it returns whatever was read
// before it, which is empty if the folder cannot be opened.
std::vector<std::string> Stems(const fs::path& folder)
{
    std::vector<std::string> stems;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".txt")
            stems.push_back(it->path().stem().string());
    std::sort(stems.begin(), stems.end());
    return stems;
}

} // namespace

// SIGTERM and SIGINT are blocked before any thread starts, so only sigwait receives them. Outputs
// load only when enabled with medium 1, inputs only when enabled with protocol "UECP"; the output
// threads start before the input threads.
int main()
{
    // SIGTERM is taken by sigwait below; every thread inherits the mask.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const fs::path dir = CAppPath::Instance().MakePath("config");
    for (const std::string& stem : Stems(dir / "out")) {
        auto out = std::make_unique<Output>();
        if (out->cfg.Load(stem) != 0 || !out->cfg.enabled || out->cfg.medium != 1)
            continue;
        out->groups = CRouter::SplitNames(out->cfg.groups);
        out->wake = eventfd(0, EFD_CLOEXEC);
        g_out.push_back(std::move(out));
    }
    std::vector<Input> inputs;
    for (const std::string& stem : Stems(dir / "in")) {
        CInput loader;
        if (loader.Load(stem) != 0 || !loader.Config().enabled || loader.Config().protocol != "UECP")
            continue;
        inputs.push_back({loader.Config(), CRouter::SplitNames(loader.Config().groups)});
    }
    std::vector<std::thread> threads;
    for (auto& out : g_out)
        threads.emplace_back(SendLoop, std::ref(*out));
    for (const Input& in : inputs)
        threads.emplace_back(InputLoop, std::cref(in));

    int signalNumber = 0;
    sigwait(&stop, &signalNumber);
    long dropped = 0;
    for (auto& out : g_out)
        dropped += out->dropped.load();
    std::fprintf(stderr, "baseline_forwarder: %zu inputs, %zu outputs, %ld copies dropped at full queues\n",
                 inputs.size(), g_out.size(), dropped);
    std::fflush(stderr);
    // The worker threads never end, so a normal return would destroy joinable std::thread objects
    // and call std::terminate; _exit ends the process directly.
    _exit(0);
}
