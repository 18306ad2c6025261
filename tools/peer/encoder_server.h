#pragma once
// Many simulated RDS encoders served by one thread with epoll: each listens on
// TCP or UDP on 127.0.0.1 or serves a pseudo-terminal, records every piece it
// cuts and answers as its EncoderOptions say. Idle, the thread sleeps in
// epoll_wait until bytes arrive, a delayed answer or unsolicited frame is due,
// or the stop descriptor becomes readable.
// Open, Endpoints and Run are called from one thread; the sink is called from
// the thread inside Run.
#include <cstdint>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "tools/peer/encoder_session.h"
#include "tools/peer/net.h"
#include "tools/peer/record.h"

namespace peer {

enum class Transport { Tcp, Udp, Pty };
const char* TransportName(Transport transport);

struct EncoderSpec {
    Transport transport = Transport::Tcp;
    int port = 0; // 0 picks one
    EncoderOptions options;
};

struct Endpoint {
    int index = 0;
    Transport transport = Transport::Tcp;
    int port = 0;     // tcp, udp
    std::string path; // pty slave
};
// "tcp 127.0.0.1 40123", "udp 127.0.0.1 40124", "pty /dev/pts/7"
std::string EndpointText(const Endpoint& endpoint);

class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual void Write(const Record& record) = 0;
    // Called once the records of one wake-up are written.
    virtual void Flush() {}
};

class EncoderServer {
public:
    EncoderServer(std::vector<EncoderSpec> specs, RecordSink& sink);
    ~EncoderServer();
    EncoderServer(const EncoderServer&) = delete;
    EncoderServer& operator=(const EncoderServer&) = delete;

    // Binds every listener and creates every pty; false with error on the first failure.
    bool Open(std::string& error);
    const std::vector<Endpoint>& Endpoints() const { return m_endpoints; }
    // Serves until stopFd becomes readable (the caller drains it). 0, or -1
    // with error when epoll fails.
    int Run(int stopFd, std::string& error);

private:
    struct Stream;
    struct Timer {
        int64_t dueUs;
        uint64_t order;
        uint64_t stream;
        bool unsolicited;
        Bytes bytes;
        bool operator>(const Timer& other) const
        {
            return dueUs != other.dueUs ? dueUs > other.dueUs : order > other.order;
        }
    };

    uint64_t AddStream(int encoder, Transport transport, Fd fd, const std::string& peerText);
    void Watch(int fd, uint64_t tag, uint32_t events, bool modify);
    void OnAccept(int encoder);
    void OnReadable(Stream& stream);
    void OnWritable(Stream& stream);
    void Handle(Stream& stream, const uint8_t* bytes, std::size_t count, bool datagram);
    void Send(Stream& stream, const Bytes& bytes);
    void CloseStream(uint64_t id, const char* reason);
    void Schedule(uint64_t stream, int delayMs, bool unsolicited, Bytes bytes);
    void RunDueTimers();
    void ArmTimer();
    void Emit(const Record& record) { m_sink.Write(record); }

    std::vector<EncoderSpec> m_specs;
    RecordSink& m_sink;
    std::vector<Endpoint> m_endpoints;
    std::vector<Fd> m_listeners;  // per encoder: TCP listener (or empty)
    std::vector<Fd> m_ptySlaves;  // per encoder: kept-open pty slave (or empty)
    std::map<uint64_t, std::unique_ptr<Stream>> m_streams;
    uint64_t m_nextStream = 1;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> m_timers;
    uint64_t m_timerOrder = 0;
    Fd m_epoll;
    Fd m_timerFd;
    int64_t m_armedUs = -1;
};

} // namespace peer
