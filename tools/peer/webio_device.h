#pragma once
// Simulated Web-IO digital I/O boxes for the tests and benchmarks: per device
// an HTTP log-in listener and the binary register listener, on loopback
// addresses. A binary connection needs an open log-in session, and while one
// is open a further log-in gets status 2 until a log-out.
// WebIoLoginParser and WebIoRegisterParser are the pure parts; WebIoServer
// serves many devices from one thread with epoll and writes records (record.h).
// Not for concurrent use: one thread runs a server.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/peer/device_server.h"
#include "tools/peer/net.h"
#include "tools/peer/record.h"
#include "tools/peer/wire.h"

namespace peer {

struct WebIoLoginRequest {
    std::string password; // decoded
    int command = 0;
    std::string localAddress; // dotted, as the bytes name it
    int previousPort = 0;
    int devicePort = 0;
    Bytes raw;
};

// Collects one log-in request. Feed returns true once the request is
// complete (request filled) or the bytes cannot be one (bad set).
class WebIoLoginParser {
public:
    static constexpr std::size_t kMaxRequest = 512;
    bool Feed(const uint8_t* bytes, std::size_t count);
    bool Bad() const { return m_bad; }
    const WebIoLoginRequest& Request() const { return m_request; }

private:
    Bytes m_buffer;
    bool m_bad = false;
    bool m_done = false;
    WebIoLoginRequest m_request;
};

std::optional<std::string> PercentDecode(std::string_view text);
Bytes BuildWebIoLoginReply(int status);
Bytes BuildWebIoState(uint16_t word);

// Requests on the binary connection.
struct WebIoRegisterRequest {
    enum class Kind { Read, Set, Junk } kind = Kind::Junk;
    uint16_t mask = 0;
    uint16_t value = 0;
    Bytes raw;
};
class WebIoRegisterParser {
public:
    // Appends every complete request; unknown bytes come out as one Junk.
    void Feed(const uint8_t* bytes, std::size_t count, std::vector<WebIoRegisterRequest>& out);

private:
    Bytes m_buffer;
};

struct WebIoDevice {
    std::string host = "127.0.0.1";
    int port = 0;      // binary protocol
    int httpPort = 0;  // log-in
    std::string password;
    uint16_t word = 0;
    uint16_t outputs = 0;
    bool refuse = false;
    bool silent = false;
    bool session = false;      // a log-in is open
    int grants = 0;            // binary connections allowed
    int sessionLocalPort = 0;  // the client's port of the session's binary connection
    std::optional<Bytes> nextReply; // answers the next read instead of the state
    std::optional<Bytes> everyReply; // answers every read instead of the state
    bool hangUp = false;       // binary connections are closed as soon as they are accepted
    int readsPerConnection = 0; // binary connections are closed after this many answered reads (0: never)
    int lagMs = 0;             // reads are answered this late
    int loginExtra = 0;        // bytes sent after the 20 of a log-in reply, in the same write
};

// HOST[:PORT[:HTTPPORT]][/COUNT]: COUNT devices on HOST, HOST+1, ... (0 or
// no port: a free one for each).
bool ParseWebIoArgument(std::string_view argument, const std::string& password, std::vector<WebIoDevice>& devices,
                        std::string& error);

class WebIoServer : public DeviceServer<WebIoDevice> {
public:
    WebIoServer(std::vector<WebIoDevice> devices, RecordSink& sink);

    // One control line; K is a device index or '*':
    //   word K W        input word to W (decimal or 0x hex)
    //   bit K N V       input bit N (0..15) to V
    //   refuse K 0|1    log-ins get status 0
    //   stale K         a log-in counts as still open (status 2 until a log-out)
    //   drop K          close the binary connections, the session stays open
    //   close K         close every connection and end the session
    //   silent K 0|1    reads are not answered
    //   reply K HEX     the next read is answered with these bytes
    //   answer K HEX|-  every read is answered with these bytes (- : the state again)
    //   hangup K 0|1    binary connections are closed at once (the log-in stays open)
    //   readsper K N    binary connections are closed after N answered reads (0: never;
    //                   the log-in stays open)
    //   lag K MS        reads are answered MS ms late (the word as it was at the request)
    //   loginextra K N  log-in replies carry N more bytes (0..200) in the same write
    //   down K / up K   stop listening (both ports) and close / listen again
    bool ApplyControl(std::string_view line, std::string& error) override;

private:
    struct Stream {
        uint64_t id;
        int device;
        bool http;
        Fd fd;
        int peerPort;
        WebIoLoginParser login;
        WebIoRegisterParser registers;
        bool replied = false;
        int reads = 0; // answered on this binary connection
    };

    bool Listen(int device, std::string& error) override;
    void OnEvent(uint64_t tag, uint32_t events) override;
    void OnAccept(int device, bool http);
    void OnReadable(Stream& stream);
    void OnLogin(Stream& stream);
    // Answers a read on stream id (when it is still open).
    void AnswerRead(uint64_t id, const Bytes& reply);
    void Send(Stream& stream, const Bytes& bytes);
    void CloseStream(uint64_t id, const char* reason);
    void CloseDevice(int device, bool httpToo, const char* reason);
    void Emit(int device, const std::string& kind, const Bytes& bytes, const std::string& verdict,
              const std::string& extra);

    std::vector<Fd> m_httpListeners;
    std::vector<Fd> m_binListeners;
    std::map<uint64_t, std::unique_ptr<Stream>> m_streams;
};

} // namespace peer
