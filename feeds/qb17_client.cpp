/*
 * Keeps one TCP link to a QB17 relay device. Connect opens the socket and starts a reader thread,
 * which polls for status on a 150 ms grid, cuts the incoming stream into frames and stores the
 * input states of each status report. Commands and polls share the socket under m_socketMutex;
 * states are guarded by m_statusMutex, and the address and last error by m_addressMutex. Watchers
 * are woken when the states change or the link is lost, and a link that gives no report for
 * kReportSilenceMs counts as lost. Disconnect stops and joins the reader before it closes the
 * socket.
 */
#include "feeds/qb17_client.h"

#include <algorithm>
#include <cerrno>
#include <span>

#include "engine/util/text_format.h"
#include "platform/dir_watch.h"
#include "platform/thread_name.h"
#include "platform/tick.h"

namespace {

constexpr int kMecAck = 0x18;
constexpr int kMecManufacturer = 0x2D;

} // namespace

CQB17Client::~CQB17Client()
{
    // Joins the reader before the members it uses are destroyed.
    Disconnect();
}

std::string CQB17Client::GetIP() const
{
    std::lock_guard lock(m_addressMutex);
    return m_ip;
}

int CQB17Client::Connect(const std::string& hostName, const std::string& ip, int port, int wakeFd)
{
    // When already connected, nothing changes, not even the address.
    if (m_connected.load())
        return 0;
    // A reader that ended on its own must be joined before m_reader gets a new thread. Assigning
    // to a joinable std::thread terminates the program.
    JoinReader(); // a reader that ended with a lost connection
    {
        std::lock_guard lock(m_addressMutex);
        m_ip = ip;
    }
    m_port = port;
    std::lock_guard lock(m_socketMutex);
    m_socket.Setup(hostName, ip, port);
    if (const int r = m_socket.Connect(wakeFd); r != CNetSocket::kOk) {
        // errno is saved before Close can change it. A failure with errno 0 is reported as
        // "stopped".
        const int error = errno;
        m_socket.Close();
        std::lock_guard address(m_addressMutex);
        m_lastError = r == CNetSocket::kNoAddress ? std::string("no such address")
                      : error == 0               ? std::string("stopped")
                                                 : platform::ErrorText(error);
        return -1;
    }
    {
        std::lock_guard status(m_statusMutex);
        // A new link starts with no report, so GetInputStatus gives kNoReport until the first
        // report arrives.
        m_haveReport = false;
    }
    m_lost = 0;
    m_stop = 0;
    // Cleared so that a signal left by an earlier Disconnect does not end the new reader at once.
    m_stopWake.Clear();
    m_readerRunning = 1;
    ++m_connections;
    // Set before the thread starts, because its first poll goes through SendCommand, which refuses
    // while not connected.
    m_connected = 1;
    m_reader = std::thread([this] { ReaderThread(); });
    return 0;
}

std::string CQB17Client::LastError() const
{
    std::lock_guard lock(m_addressMutex);
    return m_lastError;
}

int CQB17Client::Disconnect()
{
    m_stop = 1;
    m_stopWake.Signal(); // also cuts a send short that waits for the device
    // Joined before the socket is closed, so the reader never waits on a closed socket.
    JoinReader();
    {
        std::lock_guard lock(m_socketMutex);
        m_connected = 0;
        m_socket.Close();
    }
    m_readerRunning = 0;
    return 0;
}

void CQB17Client::JoinReader()
{
    if (m_reader.joinable())
        m_reader.join();
}

int CQB17Client::SetOutput(int output, int value)
{
    // The output goes as two hex digits, the value as two decimal digits read as hex.
    return SendCommand(FormatText("2d,07,51,42,00,01,0a,%02x,%02d", output & 0xFF, std::clamp(value, 0, 99)));
}

int CQB17Client::PollStatus()
{
    return SendCommand("2d,05,51,42,1,1,00");
}

int CQB17Client::SendCommand(const std::string& text)
{
    std::lock_guard lock(m_socketMutex);
    if (!m_connected.load())
        return -1;
    // A length of 0 or less means the text gave no frame, and nothing is sent.
    const uint8_t* frame = m_codec.BuildFromText(text, 0);
    const int length = m_codec.GetFrameLength();
    if (length <= 0)
        return -1;
    // The send waits on the stop wake, so Disconnect can cut it short.
    return m_socket.Send(frame, length, m_stopWake.fd()) == 0 ? 0 : -1;
}

int CQB17Client::Send(const uint8_t* bytes, int length)
{
    std::lock_guard lock(m_socketMutex);
    if (!m_connected.load())
        return -1;
    return m_socket.Send(bytes, length, m_stopWake.fd()) == 0 ? 0 : -1;
}

int CQB17Client::GetInputStatus(int index) const
{
    // Lost takes precedence over everything else until the next Connect clears it.
    if (m_lost.load())
        return kLost;
    if (!m_readerRunning.load() || index < 0 || index >= kInputCount)
        return kNoReport;
    std::lock_guard lock(m_statusMutex);
    if (!m_haveReport)
        return kNoReport;
    return m_states[static_cast<std::size_t>(index)];
}

int CQB17Client::GetStatusValue(int index) const
{
    // Unlike GetInputStatus, this returns the stored value without checking for a loss or whether
    // a report came.
    if (index < 0 || index >= kInputCount)
        return 0;
    std::lock_guard lock(m_statusMutex);
    return m_states[static_cast<std::size_t>(index)];
}

int CQB17Client::HandleFrame(const uint8_t* frame, int length)
{
    int n = 0;
    const uint8_t* f = m_readerCodec.Unstuff(frame, length, n);
    if (n == 0)
        return 0;
    const int mec = UecpFrameMec(f, n);
    if (mec == kMecAck) {
        // An acknowledgement returns the code in message byte 6, or 0 when the frame is too short
        // to hold it.
        const int code = UecpMessageByte(f, n, 6);
        return code < 0 ? 0 : code;
    }
    // A report too short to hold all 32 states is ignored, not read past its end.
    if (mec != kMecManufacturer || UecpMessageByte(f, n, kReportFlagByte) != 0 ||
        UecpMessageByte(f, n, kFirstStateByte + kInputCount - 1) < 0)
        return 0;
    bool changed = false;
    {
        std::lock_guard lock(m_statusMutex);
        for (std::size_t i = 0; i < m_states.size(); ++i) {
            const int32_t value = f[kFirstStateByte + static_cast<int>(i)];
            // The first report after Connect always counts as a change, so watchers learn the
            // initial states.
            changed = changed || !m_haveReport || value != m_states[i];
            m_states[i] = value;
        }
        m_haveReport = true;
    }
    // Counted even when nothing changed, because the reader uses this count to see that the device
    // still answers.
    ++m_statusCount;
    if (changed)
        SignalWatchers();
    return 0;
}

void CQB17Client::AddWatcher(platform::WakeFd* wake)
{
    std::lock_guard lock(m_watchMutex);
    // A wake is added only once, so it is signalled once per change.
    if (std::find(m_watchers.begin(), m_watchers.end(), wake) == m_watchers.end())
        m_watchers.push_back(wake);
}

void CQB17Client::RemoveWatcher(platform::WakeFd* wake)
{
    std::lock_guard lock(m_watchMutex);
    std::erase(m_watchers, wake);
}

void CQB17Client::SignalWatchers()
{
    std::lock_guard lock(m_watchMutex);
    // Signalled under the lock, so RemoveWatcher cannot return while a wake is being signalled.
    for (platform::WakeFd* wake : m_watchers)
        wake->Signal();
}

void CQB17Client::ReaderThread()
{
    platform::NameThisThread("qb17-read");
    FrameCutter cutter(kUecpStreamFraming);
    std::array<uint8_t, kReadSize> buffer{};
    // The first poll goes at once, the next ones on a 150 ms grid of the
    // tick shared by every connection, so the readers of many devices wake
    // together rather than one after the other.
    uint32_t nextPoll = platform::TickMs();
    // The connection counts as answered when it is made.
    uint32_t lastReport = nextPoll;
    int reportsSeen = m_statusCount.load();
    std::size_t overflowsSeen = 0;
    bool lost = false;
    std::string why; // when lost
    while (!m_stop.load()) {
        uint32_t now = platform::TickMs();
        if (const int reports = m_statusCount.load(); reports != reportsSeen) {
            reportsSeen = reports;
            lastReport = now;
        }
        // Looked at before each poll: within one poll interval of the limit.
        if (platform::TickDiff(now, lastReport) >= static_cast<uint32_t>(kReportSilenceMs)) {
            lost = true;
            why = FormatText("no status report within %d ms", kReportSilenceMs);
            break;
        }
        if (static_cast<int32_t>(nextPoll - now) <= 0) {
            if (PollStatus() != 0) {
                // A failed poll during Disconnect counts as a stop, not a loss.
                lost = !m_stop.load();
                why = "the poll could not be sent";
                break;
            }
            now = platform::TickMs();
            // Example: with a 150 ms interval and now 1000, this gives 1000 - 100 + 150 = 1050,
            // the next multiple of 150.
            nextPoll = now - now % kPollIntervalMs + kPollIntervalMs;
        }
        const int wait = std::max<int32_t>(0, static_cast<int32_t>(nextPoll - now));
        // Returns early when the stop wake fires. A result of 0 means data is waiting, -2 means
        // failure, and any other value means the wait ran out.
        const int ready = m_socket.WaitReadable(wait, m_stopWake.fd());
        if (m_stop.load())
            break;
        if (ready == -2) {
            lost = true;
            why = "the connection failed";
            break;
        }
        if (ready != 0)
            continue; // the next poll is due
        const int n = m_socket.Receive(buffer.data(), buffer.size());
        if (n == CNetSocket::kNothingYet)
            continue;
        if (n <= 0) {
            lost = true; // the device closed the connection, or it failed
            why = n == 0 ? "the device closed the connection" : "the connection failed";
            break;
        }
        cutter.FeedAll(std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(n)),
                       [this](std::span<const uint8_t> frame) {
                           if (!m_stop.load())
                               HandleFrame(frame.data(), static_cast<int>(frame.size()));
                       });
        // Only the overflows since the last read are added, because the cutter's count is
        // cumulative.
        m_overflows += cutter.Overflows() - overflowsSeen;
        overflowsSeen = cutter.Overflows();
    }
    if (lost) {
        std::lock_guard lock(m_addressMutex);
        m_lastError = why;
    }
    // Runs on the reader thread and closes the socket itself, so a lost link is not left open
    // until Disconnect.
    EndReader(lost);
}

void CQB17Client::EndReader(bool lost)
{
    // Set first, so GetInputStatus reports kLost as soon as the reader gives up.
    if (lost)
        m_lost = 1;
    {
        std::lock_guard lock(m_socketMutex);
        m_connected = 0;
        m_socket.Close();
    }
    m_readerRunning = 0;
    // Watchers are woken only on a loss; a stop asked for by Disconnect wakes none.
    if (lost)
        SignalWatchers();
}
