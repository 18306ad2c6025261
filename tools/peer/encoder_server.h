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
#include <string>
#include <vector>

#include "tools/peer/encoder_session.h"
#include "tools/peer/event_loop.h"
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

    uint64_t AddStream(int encoder, Transport transport, Fd fd, const std::string& peerText);
    void OnEvent(uint64_t tag, uint32_t events);
    void OnAccept(int encoder);
    void OnReadable(Stream& stream);
    void OnWritable(Stream& stream);
    void Handle(Stream& stream, const uint8_t* bytes, std::size_t count, bool datagram);
    void Send(Stream& stream, const Bytes& bytes);
    // Writes bytes and adds their record to sent; false when the connection
    // failed and is to be closed (once its records are out).
    bool Put(Stream& stream, const Bytes& bytes, std::vector<Record>& sent);
    void CloseStream(uint64_t id, const char* reason);
    void Later(uint64_t stream, int delayMs, Bytes bytes);
    void Unsolicited(uint64_t stream, int everyMs);
    void Emit(const Record& record) { m_sink.Write(record); }

    std::vector<EncoderSpec> m_specs;
    RecordSink& m_sink;
    std::vector<Endpoint> m_endpoints;
    std::vector<Fd> m_listeners;  // per encoder: TCP listener (or empty)
    std::vector<Fd> m_ptySlaves;  // per encoder: kept-open pty slave (or empty)
    std::map<uint64_t, std::unique_ptr<Stream>> m_streams;
    uint64_t m_nextStream = 1;
    EventLoop m_loop;
};

} // namespace peer
