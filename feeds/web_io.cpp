/*
 * Talks to a Web-IO box in two stages. First, a short-lived connection to the log-in port carries
 * an HTTP-style request with a binary tail. An accepted log-in then opens the long-lived binary
 * connection, on which input words are read and outputs are set. The free functions build and
 * check the wire bytes without any I/O. CWebIO adds the sockets, the device mutex that makes
 * callers take turns, a short cache of the last good word, and a count of reply bytes that a
 * cut-short read still owes. Connect must succeed before ReadInputs, GetInputs or SetOutput can do
 * more than fail.
 */
#include "feeds/web_io.h"

#include <chrono>
#include <thread>

#include "engine/util/text_format.h"
#include "platform/tick.h"

namespace {

constexpr char kLoginPrefix[] = "GET /bin?LPW=";

// Writes the value as two bytes, low byte first, so 49154 (0xC002) becomes 02 C0; bits above the
// low 16 are dropped.
void PutLow16(uint8_t* at, unsigned value)
{
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Field number field sits at bytes 2*field and 2*field+1, low byte first; field 3 holding 0C 00
// gives 12. The caller must make sure the span is long enough to hold the field.
unsigned Low16(std::span<const uint8_t> bytes, std::size_t field)
{
    return bytes[field * 2] | (bytes[field * 2 + 1] << 8);
}

// How ReceiveUpTo stopped; Complete only when want bytes arrived.
enum class ReplyEnd { Complete, Closed, TimedOut, Woken, Failed };

// Receives into buffer until want bytes are in, the peer closes, the time is
// up, wakeFd is signalled or the wait fails (end says which); the bytes
// received (more than want when the peer sent more at once, at most size).
std::size_t ReceiveUpTo(CNetSocket& socket, uint8_t* buffer, std::size_t size, std::size_t want, int timeoutMs,
                        int wakeFd, ReplyEnd& end)
{
    // One start tick bounds the whole receive, and each pass waits only for what is left of
    // timeoutMs. Data arriving in small pieces therefore cannot stretch the total wait.
    const uint32_t start = platform::TickMs();
    std::size_t got = 0;
    end = ReplyEnd::Complete;
    while (got < want) {
        const uint32_t spent = platform::TickDiff(platform::TickMs(), start);
        if (spent >= static_cast<uint32_t>(timeoutMs)) {
            end = ReplyEnd::TimedOut;
            break;
        }
        // Here 0 means something can be read and any other value but -1 is a failure. -1 counts as
        // a time-out once the budget is spent, and as wakeFd's signal otherwise.
        const int waited = socket.WaitReadable(timeoutMs - static_cast<int>(spent), wakeFd);
        if (waited == -1) {
            end = platform::TickDiff(platform::TickMs(), start) >= static_cast<uint32_t>(timeoutMs) ? ReplyEnd::TimedOut
                                                                                                 : ReplyEnd::Woken;
            break;
        }
        if (waited != 0) {
            end = ReplyEnd::Failed;
            break;
        }
        // Receives into all the space left in buffer, not only up to want, so got can exceed want.
        // kNothingYet just waits again, and a zero or negative count is taken as the peer closing.
        const int n = socket.Receive(buffer + got, size - got);
        if (n == CNetSocket::kNothingYet)
            continue;
        if (n <= 0) {
            end = ReplyEnd::Closed;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

} // namespace

// Example: "a b&c" becomes "a%20b%26c"; each encoded byte is written as its high and then its low
// nibble in uppercase hex.
std::string PercentEncode(std::string_view text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // 0x20 and below covers space and the control bytes, and 0x7F and above covers DEL and
        // every non-ASCII byte.
        const bool mustEncode = b <= 0x20 || b >= 0x7F || b == '&' || b == '=' || b == '+' || b == '%' ||
                                b == '#' || b == '?';
        if (!mustEncode) {
            out += c;
        } else {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 0xF];
        }
    }
    return out;
}

std::vector<uint8_t> BuildWebIoLogin(std::string_view password, int command, uint32_t localAddress,
                                     uint16_t previousLocalPort, uint16_t devicePort)
{
    // The request is the prefix, the encoded password and a closing '&', followed directly by the
    // 12-byte binary tail.
    const std::string text = kLoginPrefix + PercentEncode(password) + "&";
    std::vector<uint8_t> request(text.begin(), text.end());
    // Tail layout: byte 2 holds the command and bytes 4-7 the local address. Bytes 8-9 hold the
    // previous local port and bytes 10-11 the device's binary port, both low byte first. All other
    // bytes stay 0.
    std::array<uint8_t, 12> tail{};
    tail[2] = static_cast<uint8_t>(command);
    // The address goes reversed: 192.168.1.10 as 0A 01 A8 C0.
    const auto* a = reinterpret_cast<const uint8_t*>(&localAddress);
    for (int i = 0; i < 4; ++i)
        tail[static_cast<std::size_t>(4 + i)] = a[3 - i];
    // Only a log-out carries the previous local port; a log-in sends 0 there.
    PutLow16(&tail[8], command == kWebIoLogout ? previousLocalPort : 0);
    PutLow16(&tail[10], devicePort);
    request.insert(request.end(), tail.begin(), tail.end());
    return request;
}

bool CheckWebIoLoginReply(std::span<const uint8_t> reply, int& status)
{
    // status is filled before the size check, so a caller also gets the byte from a refused reply;
    // a reply of 11 bytes or fewer gives -1.
    status = reply.size() > 11 ? reply[11] : -1;
    // Accepted only with at least 20 bytes, byte 10 equal to 2 and status 1 or 4. Status 2 (busy)
    // is refused here and handled by Connect.
    return reply.size() >= kWebIoLoginReplySize && reply[10] == 2 && (status == 1 || status == 4);
}

std::array<uint8_t, kWebIoReadRequestSize> BuildWebIoReadRequest()
{
    return {0, 0, 0, 0, 1, 0, 8, 0};
}

bool ParseWebIoInputState(std::span<const uint8_t> reply, uint16_t& word)
{
    // The size must be exactly 12, so a reply that ran into the next one fails instead of yielding
    // a word.
    if (reply.size() != kWebIoStateSize || Low16(reply, 2) != 8 || Low16(reply, 3) != 12 || Low16(reply, 4) != 1)
        return false;
    word = static_cast<uint16_t>(Low16(reply, 5));
    return true;
}

std::array<uint8_t, 12> BuildWebIoSetOutputs(int output, bool on)
{
    // Example: output 3 gives mask 8. On sends value 8; off sends 4095 - 8 = 4087 (F7 0F), which
    // has all twelve low bits set except bit 3.
    const unsigned mask = 1u << output;
    std::array<uint8_t, 12> message{0, 0, 0, 0, 9, 0, 12, 0};
    PutLow16(&message[8], mask);
    PutLow16(&message[10], on ? mask : 4095 - mask);
    return message;
}

// ---- the device

CWebIO::CWebIO(const std::string& host, int port, const std::string& password)
{
    SetAddress(host, port, password);
}

CWebIO::~CWebIO()
{
    Disconnect();
}

void CWebIO::SetAddress(const std::string& host, int port, const std::string& password, int loginPort)
{
    m_host = host;
    m_port = port;
    // Cut to 31 bytes of the typed text, counted before percent-encoding.
    m_password = password.substr(0, kMaxPasswordChars);
    m_loginPort = loginPort;
}

std::string CWebIO::LastError() const
{
    std::lock_guard lock(m_errorMutex);
    return m_lastError;
}

// This lock guards only the text, so LastError can be read from another thread while the device
// mutex is held over a wait.
void CWebIO::Fail(const std::string& text)
{
    std::lock_guard lock(m_errorMutex);
    m_lastError = text;
}

namespace {

// The device mutex for one call, taken unless wakeFd was signalled first.
class DeviceTurn {
public:
    // Lock gives false when wakeFd fired before the mutex was taken. The destructor unlocks only a
    // held turn, so every early return releases it.
    DeviceTurn(platform::WakeableMutex& mutex, int wakeFd) : m_mutex(mutex), m_held(mutex.Lock(wakeFd)) {}
    ~DeviceTurn()
    {
        if (m_held)
            m_mutex.Unlock();
    }
    DeviceTurn(const DeviceTurn&) = delete;
    DeviceTurn& operator=(const DeviceTurn&) = delete;
    bool Held() const { return m_held; }

private:
    platform::WakeableMutex& m_mutex;
    bool m_held;
};

} // namespace

int CWebIO::Connect(int wakeFd)
{
    // Held for the whole sequence of log-in, log-out and log-in, so no other user of the device
    // can run in between.
    const DeviceTurn turn(m_mutex, wakeFd);
    if (!turn.Held())
        return 0; // stopped while another user had the device
    if (m_connected.load())
        return 1;
    int status = -1;
    // Login fills status from the reply even when it fails, and that value is what tells a busy
    // device from other failures.
    if (Login(kWebIoLogin, status, wakeFd) == 1)
        return 1;
    if (status != kWebIoStatusBusy)
        return 0;
    // The device still holds a log-in of ours: end it, then log in anew.
    const std::string busy = "log-in refused while a previous log-in is open (status 2)";
    // Even when the log-out fails, a log-in is still tried. Its own error would overwrite the
    // log-out's, so the log-out's text is saved first and reported only if that log-in fails too.
    if (Login(kWebIoLogout, status, wakeFd) != 1) {
        const std::string why = LastError();
        Login(kWebIoLogin, status, wakeFd);
        if (!m_connected.load())
            Fail(busy + "; log-out failed: " + why);
        return m_connected.load();
    }
    return Login(kWebIoLogin, status, wakeFd);
}

int CWebIO::Login(int command, int& status, int wakeFd)
{
    status = -1;
    const DeviceTurn turn(m_mutex, wakeFd);
    if (!turn.Held())
        return 0;
    // While connected, a log-in would replace m_socket under its users, so it returns 0 at once;
    // Connect checks this first and returns 1 instead.
    if (m_connected.load())
        return 0;
    const char* what = command == kWebIoLogout ? "log-out" : "log-in";
    // The log-in socket lives only for this exchange and is closed after the reply; only m_socket
    // outlives the call.
    CNetSocket http;
    http.Setup("", m_host, m_loginPort);
    http.SetSendTimeout(kReplyTimeoutMs);
    if (http.Connect(wakeFd) != CNetSocket::kOk) {
        Fail(FormatText("%s: no connection to port %d", what, m_loginPort));
        return 0;
    }
    // The local address is that of this log-in connection. m_localPort still holds the previous
    // binary connection's port, which only a log-out sends.
    const std::vector<uint8_t> request =
        BuildWebIoLogin(m_password, command, http.GetLocalAddress(), m_localPort.load(), static_cast<uint16_t>(m_port));
    if (http.Send(request.data(), static_cast<int>(request.size()), wakeFd) != 0) {
        Fail(FormatText("%s: the request could not be sent", what));
        return 0;
    }
    // Exactly 20 bytes are taken: what else the device sends, in the same
    // segment or later, goes with the connection, whatever TCP made of it.
    std::array<uint8_t, kWebIoLoginReplySize> reply{};
    ReplyEnd end = ReplyEnd::Complete;
    const std::size_t got =
        ReceiveUpTo(http, reply.data(), reply.size(), kWebIoLoginReplySize, kReplyTimeoutMs, wakeFd, end);
    http.Close();
    // Only the got bytes are checked, so a short reply fails here; the messages below tell a
    // close, a time-out and a refusal apart.
    if (!CheckWebIoLoginReply(std::span<const uint8_t>(reply.data(), got), status)) {
        if (got < kWebIoLoginReplySize && end == ReplyEnd::Closed)
            Fail(FormatText("%s: the device closed the connection after %zu of %zu reply bytes", what, got,
                            kWebIoLoginReplySize));
        else if (got < kWebIoLoginReplySize)
            Fail(FormatText("%s: %zu of %zu reply bytes within %d ms", what, got, kWebIoLoginReplySize,
                            kReplyTimeoutMs));
        else
            Fail(FormatText("%s refused (byte 10 = %d, status %d)", what, reply[10], status));
        return 0;
    }
    // A log-out opens nothing; success clears the error text.
    if (command == kWebIoLogout) {
        Fail("");
        return 1;
    }
    // The binary connection goes to m_port. If it fails, the log-in stays accepted but the client
    // is not connected.
    m_socket.Setup("", m_host, m_port);
    m_socket.SetSendTimeout(kReplyTimeoutMs);
    if (m_socket.Connect(wakeFd) != CNetSocket::kOk) {
        m_socket.Close();
        Fail(FormatText("logged in, but no connection to port %d", m_port));
        return 0;
    }
    // Per-connection state is reset before m_connected becomes 1, so whoever sees the connection
    // sees no stale cache, owed bytes or read span.
    m_localPort = m_socket.GetLocalPort();
    m_readOnConnection = false;
    m_owedReply = 0;
    m_cached = false;
    m_connected = 1;
    Fail("");
    return 1;
}

void CWebIO::Disconnect()
{
    // Takes the device mutex without a wake descriptor, so it waits for any exchange in progress
    // to finish.
    std::lock_guard lock(m_mutex);
    if (m_connected.load())
        m_socket.Close();
    m_connected = 0;
    m_cached = false;
    // Owed bytes belong to the closed socket, so they are dropped as well.
    m_owedReply = 0;
}

int CWebIO::ReadInputs(uint16_t& word, int wakeFd)
{
    const DeviceTurn turn(m_mutex, wakeFd);
    if (!turn.Held())
        return kReadCut;
    if (!m_connected.load()) {
        Fail("read: not connected");
        return 0;
    }
    ReplyEnd end = ReplyEnd::Complete;
    // Example: a read cut after 5 of 12 bytes leaves 7 owed. Because the buffer size passed is
    // m_owedReply, at most 7 bytes are taken, and none of the new reply is consumed.
    if (m_owedReply > 0) {
        // The reply to a read that a stop cut short comes first.
        std::array<uint8_t, kWebIoStateSize> earlier{};
        // Subtracting what actually came keeps the count right even when this drain is itself cut
        // short.
        m_owedReply -= ReceiveUpTo(m_socket, earlier.data(), m_owedReply, m_owedReply, kReplyTimeoutMs, wakeFd, end);
        if (end == ReplyEnd::Woken)
            return kReadCut;
        if (m_owedReply > 0) {
            Fail(end == ReplyEnd::Closed ? std::string("read: the device closed the connection")
                                         : FormatText("read: no reply to an earlier read within %d ms", kReplyTimeoutMs));
            return 0;
        }
    }
    const auto request = BuildWebIoReadRequest();
    // The request is sent without wakeFd, unlike the waits around it.
    if (m_socket.Send(request.data(), static_cast<int>(request.size())) != 0) {
        Fail("read: the request could not be sent");
        return 0;
    }
    // One byte more than a state reply, so an over-long reply shows up as got greater than 12.
    std::array<uint8_t, kWebIoStateSize + 1> reply{};
    const std::size_t got =
        ReceiveUpTo(m_socket, reply.data(), reply.size(), kWebIoStateSize, kReplyTimeoutMs, wakeFd, end);
    if (end == ReplyEnd::Woken) {
        // The connection is good for the device's other users: the rest of
        // this reply is read before the next one.
        m_owedReply = kWebIoStateSize - got;
        return kReadCut;
    }
    uint16_t value = 0;
    if (!ParseWebIoInputState(std::span<const uint8_t>(reply.data(), got), value)) {
        if (got < kWebIoStateSize && end == ReplyEnd::Closed)
            Fail(got == 0 ? std::string("read: the device closed the connection")
                          : FormatText("read: the device closed the connection after %zu of %zu reply bytes", got,
                                       kWebIoStateSize));
        else if (got < kWebIoStateSize)
            Fail(FormatText("read: %zu of %zu reply bytes within %d ms", got, kWebIoStateSize, kReplyTimeoutMs));
        else if (got > kWebIoStateSize)
            Fail(FormatText("read: reply longer than %zu bytes", kWebIoStateSize));
        else
            Fail("read: the reply is not an input state");
        return 0;
    }
    m_lastWord = value;
    word = value;
    const uint32_t now = platform::TickMs();
    // Only the first good read on this connection sets the start of the span that ReadingSpanMs
    // reports.
    if (!m_readOnConnection.load())
        m_firstGoodRead = now;
    m_lastGoodRead = now;
    m_readOnConnection = true;
    Fail("");
    return 1;
}

uint32_t CWebIO::ReadingSpanMs() const
{
    return m_readOnConnection.load() ? platform::TickDiff(m_lastGoodRead.load(), m_firstGoodRead.load()) : 0;
}

int CWebIO::GetInputs(uint16_t& word, int wakeFd)
{
    const DeviceTurn turn(m_mutex, wakeFd);
    if (!turn.Held())
        return kReadCut;
    if (!m_connected.load()) {
        m_cached = false;
        Fail("read: not connected");
        return 0;
    }
    const uint32_t now = platform::TickMs();
    // Example with 300 ms: a read started at tick 1000 serves calls up to tick 1300, and a call at
    // 1301 reads again. The age counts from the read's start, because m_lastRead is set before
    // ReadInputs runs.
    if (m_cached && platform::TickDiff(now, m_lastRead) <= static_cast<uint32_t>(m_cacheMs)) {
        ++m_cacheHits;
        word = m_lastWord;
        return 1;
    }
    ++m_reads;
    m_lastRead = now;
    const int read = ReadInputs(word, wakeFd);
    // Only a good read fills the cache; a failure or a cut read clears it.
    m_cached = read == 1;
    return read;
}

int CWebIO::SetOutput(int output, int on)
{
    std::lock_guard lock(m_mutex);
    // Outputs outside 0..11 are refused before any mask is built.
    if (!m_connected.load() || output < 0 || output >= kOutputCount)
        return 0;
    const auto message = BuildWebIoSetOutputs(output, on != 0);
    if (m_socket.Send(message.data(), static_cast<int>(message.size())) != 0) {
        Fail("set outputs: the message could not be sent");
        return 0;
    }
    // The device takes its time to switch.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // 1 means the message was sent, not that the device confirmed the switch; the pause above runs
    // while the device mutex is held.
    return 1;
}
