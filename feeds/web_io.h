#pragma once
// One Web-IO digital I/O box: the HTTP log-in the device wants first, then its
// binary register protocol (read the input word, set outputs). A good read is
// kept for 300 ms, so inputs watching the same device share it.
// Concurrency: SetAddress before the object is shared; every other call from
// any thread (the device mutex makes the users of one device take turns; a
// signal on the caller's wakeFd ends its wait for its turn, too).
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/link/net_socket.h"
#include "platform/wakeable_mutex.h"

// ---- the wire, without I/O

constexpr int kWebIoLogin = 4;
constexpr int kWebIoLogout = 3;
constexpr std::size_t kWebIoLoginReplySize = 20;
constexpr std::size_t kWebIoReadRequestSize = 8;
constexpr std::size_t kWebIoStateSize = 12;
constexpr int kWebIoStatusBusy = 2; // a previous log-in is still open

// The password as the log-in request carries it: a device compares the text,
// so it goes as typed, but for the bytes that would end or split the request
// line or its query (space, '&', '=', '+', '%', '#', '?', control and
// non-ASCII bytes), which become %XX.
std::string PercentEncode(std::string_view text);
// The whole log-in request. localAddress in network byte order.
std::vector<uint8_t> BuildWebIoLogin(std::string_view password, int command, uint32_t localAddress,
                                     uint16_t previousLocalPort, uint16_t devicePort);
// Whether a log-in reply is accepted; status gets byte 11 (-1 when the reply
// is too short to hold it). Only the first 20 bytes count: a shorter reply is
// refused, bytes after the 20th are not looked at.
bool CheckWebIoLoginReply(std::span<const uint8_t> reply, int& status);
std::array<uint8_t, kWebIoReadRequestSize> BuildWebIoReadRequest();
// The input word of an input-state reply: exactly 12 bytes with fields 2, 3
// and 4 being 8, 12 and 1; false for anything else.
bool ParseWebIoInputState(std::span<const uint8_t> reply, uint16_t& word);
// Output n (0..11) on or off: mask 2^n, value mask or 4095 - mask.
std::array<uint8_t, 12> BuildWebIoSetOutputs(int output, bool on);

class CWebIO {
public:
    static constexpr int kDefaultPort = 49154;
    static constexpr int kDefaultLoginPort = 80;
    static constexpr int kCacheMs = 300;
    static constexpr int kReplyTimeoutMs = 3000;
    static constexpr std::size_t kMaxPasswordChars = 31;
    static constexpr int kOutputCount = 12;

    CWebIO() = default;
    CWebIO(const std::string& host, int port, const std::string& password);
    // Disconnects.
    virtual ~CWebIO();
    CWebIO(const CWebIO&) = delete;
    CWebIO& operator=(const CWebIO&) = delete;

    // The device's address text, binary port, password (cut to 31
    // characters) and log-in port.
    void SetAddress(const std::string& host, int port, const std::string& password,
                    int loginPort = kDefaultLoginPort);
    const std::string& GetHost() const { return m_host; }
    int GetPort() const { return m_port; }
    int GetLoginPort() const { return m_loginPort; }
    int IsConnected() const { return m_connected.load(); }
    // Takes the device mutex: true; false, not holding it, when wakeFd was
    // signalled while another user held it.
    bool Lock(int wakeFd = -1) { return m_mutex.Lock(wakeFd); }
    void Unlock() { m_mutex.Unlock(); }

    // Logs in and opens the binary connection: 1 when it is open (already,
    // or now), 0 when not. A log-in answered with status 2 is followed by a
    // log-out naming the local port of the previous binary connection and a
    // new log-in. A signal on wakeFd cuts every wait short.
    int Connect(int wakeFd = -1);
    // Closes the binary connection; the cache is forgotten.
    void Disconnect();
    // One log-in exchange on the log-in port. Command 4: when accepted, the
    // binary connection is opened (1 when it stands). Command 3: 1 when the
    // log-out was accepted. status gets the reply's status byte (-1 none).
    // 0 at once while connected.
    int Login(int command, int& status, int wakeFd = -1);

    // ReadInputs and GetInputs: a read a signal on wakeFd cut short.
    static constexpr int kReadCut = -1;
    // One real read of the input word: 1 with the word, 0 on failure (not
    // connected, send failed, no whole reply within 3,000 ms, a reply too
    // long or not an input-state answer). A signal on wakeFd cuts the wait
    // for the reply short: kReadCut, and the connection stands for the
    // device's other users (the next read first takes the rest of the reply).
    int ReadInputs(uint16_t& word, int wakeFd = -1);
    // The word read within the last 300 ms, else a real read.
    int GetInputs(uint16_t& word, int wakeFd = -1);
    // Switches output n (0..11); 1 when sent.
    int SetOutput(int output, int on);
    void SetCacheInterval(int ms) { m_cacheMs = ms; }

    int Reads() const { return m_reads.load(); }
    // How long the current binary connection has served good real reads:
    // the milliseconds from its first to its latest (0 before a second one).
    uint32_t ReadingSpanMs() const;
    int CacheHits() const { return m_cacheHits.load(); }
    // Local port of the current (or last) binary connection.
    uint16_t LocalPort() const { return m_localPort.load(); }
    // What went wrong last (empty after success); never holds the password.
    std::string LastError() const;

private:
    void Fail(const std::string& text);

    std::string m_host;
    int m_port = kDefaultPort;
    int m_loginPort = kDefaultLoginPort;
    std::string m_password;
    CNetSocket m_socket; // the binary connection
    std::atomic<int> m_connected{0};
    std::atomic<uint16_t> m_localPort{0};
    platform::WakeableMutex m_mutex;
    uint16_t m_lastWord = 0;
    uint32_t m_lastRead = 0;
    bool m_cached = false; // m_lastWord came from a read started at m_lastRead
    std::size_t m_owedReply = 0; // bytes of a cut-short read's reply still to come
    int m_cacheMs = kCacheMs;
    std::atomic<int> m_reads{0};
    std::atomic<int> m_cacheHits{0};
    // Ticks of the first and the latest good real read on the connection;
    // read without the mutex (ReadingSpanMs).
    std::atomic<bool> m_readOnConnection{false};
    std::atomic<uint32_t> m_firstGoodRead{0};
    std::atomic<uint32_t> m_lastGoodRead{0};
    mutable std::mutex m_errorMutex; // m_lastError alone: never held over a wait
    std::string m_lastError;
};
