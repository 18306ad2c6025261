// libFuzzer target for the replies of a Web-IO box: the log-in reply and the
// input-state reply go through the pure checks, compared with a model of
// the layout; for a quarter of the inputs (byte 0) they also come from a
// device on 127.0.0.1 through CWebIO::Login and CWebIO::ReadInputs, which
// must accept exactly what the checks accept, send the log-in request the
// device expects, and never put the password into an error text.
//
// Input: byte 0 mode, byte 1 the log-in reply's length (0..31), the log-in
// reply, then the input-state reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "feeds/web_io.h"
#include "fuzz/fuzz_check.h"

namespace {

using Bytes = std::vector<uint8_t>;
const std::string kPassword = "Pw&secret 9";

void CheckPure(std::span<const uint8_t> reply)
{
    int status = -7;
    const bool accepted = CheckWebIoLoginReply(reply, status);
    Require(status == (reply.size() > 11 ? reply[11] : -1));
    // The first 20 bytes decide; more may follow.
    Require(accepted == (reply.size() >= 20 && reply[10] == 2 && (reply[11] == 1 || reply[11] == 4)));

    uint16_t word = 0xBEEF;
    const bool parsed = ParseWebIoInputState(reply, word);
    auto field = [&](std::size_t k) { return reply[2 * k] | (reply[2 * k + 1] << 8); };
    const bool state = reply.size() == 12 && field(2) == 8 && field(3) == 12 && field(4) == 1;
    Require(parsed == state);
    Require(word == (state ? field(5) : 0xBEEF));
}

// ---- the device on 127.0.0.1

int Listen(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    Require(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0);
    Require(::listen(fd, 8) == 0);
    Require(::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0);
    port = ntohs(at.sin_port);
    return fd;
}

bool ReadExactly(int fd, Bytes& out, std::size_t n)
{
    out.assign(n, 0);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out.data() + got, n - got);
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

struct Device {
    int loginFd = -1, binaryFd = -1;
    uint16_t loginPort = 0, binaryPort = 0;
    std::mutex mutex;
    Bytes loginReply, stateReply; // under mutex
    std::atomic<int> badRequests{0};
};

Device& TheDevice()
{
    static Device device;
    return device;
}

// Answers one log-in: checks the request, sends the reply in one write, closes.
void ServeLogins(Device& d)
{
    const std::string prefix = "GET /bin?LPW=" + PercentEncode(kPassword) + "&";
    for (;;) {
        const int c = ::accept4(d.loginFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        Bytes request;
        if (!ReadExactly(c, request, prefix.size() + 12) || std::string(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(prefix.size())) != prefix ||
            request[prefix.size() + 2] != kWebIoLogin || request[prefix.size() + 4] != 1 ||
            request[prefix.size() + 7] != 127 || request[prefix.size() + 10] != (d.binaryPort & 0xFF) ||
            request[prefix.size() + 11] != (d.binaryPort >> 8))
            ++d.badRequests;
        Bytes reply;
        {
            std::lock_guard lock(d.mutex);
            reply = d.loginReply;
        }
        if (!reply.empty())
            Require(::write(c, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size()));
        ::close(c);
    }
}

// The binary connection: every 8-byte read request gets the state reply,
// then the connection is closed so the client does not wait out its time.
void ServeReads(Device& d)
{
    for (;;) {
        const int c = ::accept4(d.binaryFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        Bytes request;
        if (ReadExactly(c, request, kWebIoReadRequestSize)) {
            const auto expected = BuildWebIoReadRequest();
            if (!std::equal(expected.begin(), expected.end(), request.begin()))
                ++d.badRequests;
            Bytes reply;
            {
                std::lock_guard lock(d.mutex);
                reply = d.stateReply;
            }
            if (!reply.empty())
                (void)::write(c, reply.data(), reply.size());
        }
        ::close(c);
    }
}

void CheckDevice(std::span<const uint8_t> login, std::span<const uint8_t> state)
{
    Device& d = TheDevice();
    {
        std::lock_guard lock(d.mutex);
        d.loginReply.assign(login.begin(), login.end());
        d.stateReply.assign(state.begin(), state.end());
    }
    CWebIO io;
    io.SetAddress("127.0.0.1", d.binaryPort, kPassword, d.loginPort);
    int status = -7;
    int expectedStatus = -1;
    // The client reads the first 20 bytes of the reply.
    const std::span<const uint8_t> seen = login.first(std::min<std::size_t>(login.size(), kWebIoLoginReplySize));
    const bool accepted = CheckWebIoLoginReply(seen, expectedStatus);
    Require(io.Login(kWebIoLogin, status, -1) == (accepted ? 1 : 0));
    Require(status == expectedStatus);
    Require(d.badRequests.load() == 0);
    Require(io.IsConnected() == (accepted ? 1 : 0));
    Require(io.LastError().find("secret") == std::string::npos);
    Require(accepted == io.LastError().empty());
    if (!accepted)
        return;
    uint16_t word = 0xBEEF;
    uint16_t expectedWord = 0xBEEF;
    const bool parsed = ParseWebIoInputState(state.first(std::min<std::size_t>(state.size(), kWebIoStateSize + 1)),
                                             expectedWord);
    Require(io.ReadInputs(word) == (parsed ? 1 : 0));
    Require(word == expectedWord);
    Require(d.badRequests.load() == 0);
    Require(io.LastError().find("secret") == std::string::npos);
    io.Disconnect();
    Require(!io.IsConnected());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Device& d = TheDevice();
    d.loginFd = Listen(d.loginPort);
    d.binaryFd = Listen(d.binaryPort);
    std::thread([&d] { ServeLogins(d); }).detach();
    std::thread([&d] { ServeReads(d); }).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::span<const uint8_t> all(data, size);
    CheckPure(all);
    if (size < 2)
        return 0;
    const std::size_t loginLength = std::min<std::size_t>(data[1] & 0x1F, size - 2);
    const std::span<const uint8_t> login = all.subspan(2, loginLength);
    const std::span<const uint8_t> state = all.subspan(2 + loginLength);
    CheckPure(login);
    CheckPure(state);
    // One write of at most 21 bytes arrives whole: the client's view is the
    // device's. Longer replies stay with the pure checks.
    if ((data[0] & 3) == 0 && state.size() <= kWebIoStateSize + 1 && !login.empty())
        CheckDevice(login, state);
    return 0;
}
