#include "engine/link/tcp_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "platform/thread_name.h"
#include "platform/tick.h"

CTCP_IO::~CTCP_IO()
{
    if (m_thread.joinable()) {
        m_running = 0;
        m_stop = 1;
        m_stopWake.Signal();
        m_socket.ShutdownClient();
        m_thread.join();
    }
    std::lock_guard sendLock(m_sendMutex);
    m_socket.Close();
}

int CTCP_IO::Connect(const std::string& hostName, const std::string& ipText, int port,
                     bool withReceiveThread, bool udp)
{
    if (m_connected)
        return 0;
    // A link whose peer went away still holds its old socket and thread.
    if (!EndReceiveThread()) {
        errno = 0;
        return -1;
    }
    CloseSockets();
    if (m_cancelled) {
        errno = 0;
        return -1;
    }
    m_socket.Setup(hostName, ipText, port);
    const int result = udp ? m_socket.SetupUdpPeer() : m_socket.Connect(m_cancelWake.fd());
    if (result != CNetSocket::kOk)
        return -1;
    m_connected = 1;
    if (!udp && withReceiveThread)
        StartThread(kUecpStreamFraming);
    return 0;
}

int CTCP_IO::Listen(int port, bool udp)
{
    if (!EndReceiveThread())
        return -1;
    CloseSockets();
    m_socket.Setup("", "", port);
    const int result = udp ? m_socket.BindUdp() : m_socket.Listen();
    if (result != CNetSocket::kOk) {
        const int error = errno; // the reason, for the caller's line
        CloseSockets();
        errno = error;
        return -1;
    }
    return 0;
}

void CTCP_IO::StartReceiveThread()
{
    StartThread(kUecpStreamFraming);
}

void CTCP_IO::StartDxaReceiveThread()
{
    StartThread(kDxaStreamFraming);
}

void CTCP_IO::StartThread(const FramePolicy& framing)
{
    if (!EndReceiveThread())
        return; // the old thread still uses the socket; starting a second one would race it
    m_stopWake.Clear();
    m_stop = 0;
    m_endError = 0;
    m_running = 1;
    m_connected = 1;
    m_threadEnded.Reset();
    m_thread = std::thread([this, framing] { ReceiveLoop(framing); });
}

void CTCP_IO::ReceiveLoop(const FramePolicy& framing)
{
    if (m_threadName)
        platform::NameThisThread(m_threadName);
    FrameCutter cutter(framing);
    const int wake = m_stopWake.fd();
    while (m_running && !m_stop) {
        // While frames wait to go out, room in the socket wakes the thread too.
        const int ready = m_socket.WaitReadableOrWritable(m_queued.load() != 0, -1, wake);
        if (ready == -1) {
            // A stop (the loop condition decides) or frames queued (the next
            // wait watches for room).
            m_stopWake.Clear();
            continue;
        }
        if (ready < 0)
            break;
        if (ready & CNetSocket::kWritable) {
            std::lock_guard sendLock(m_sendMutex);
            WriteQueued();
        }
        if (!(ready & CNetSocket::kReadable))
            continue;
        if (!ReceiveSome(cutter))
            break; // the peer closed the connection or the socket failed
    }
    m_connected = 0;
    m_running = 0;
    if (m_queued.load() != 0)
        DropQueued(); // nobody writes them any more; the owner reports them
    SignalFrameWake();
    m_threadEnded.Set();
}

bool CTCP_IO::ReceiveSome(FrameCutter& cutter)
{
    std::array<uint8_t, kReadSize> buffer;
    const int n = m_socket.Receive(buffer.data(), buffer.size());
    if (n == CNetSocket::kNothingYet)
        return true;
    if (n <= 0) {
        m_endError = errno; // 0 for an orderly close
        return false;
    }
    const std::size_t overflowsBefore = cutter.Overflows();
    cutter.FeedAll(std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(n)),
                   [this](std::span<const uint8_t> frame) { PushFrame(frame.data(), frame.size()); });
    if (const std::size_t overflows = cutter.Overflows() - overflowsBefore; overflows > 0) {
        m_dropped += overflows;
        if (!m_ownerReceives.load())
            SignalFrameWake(); // the owner reports the loss
    }
    return true;
}

void CTCP_IO::StartOwnerReceive(const FramePolicy& framing)
{
    if (!EndReceiveThread())
        return;
    m_ownerCutter = FrameCutter(framing); // a frame the last peer began is not this one's
    m_endError = 0;
    m_written = false;
    m_ownerReceives = true;
    m_running = 1;
    m_connected = 1;
}

void CTCP_IO::GiveUpPeer(int error)
{
    if (!m_ownerReceives.load() || !m_running.load())
        return;
    m_endError = error;
    EndOwnerReceive();
}

void CTCP_IO::NoteWritten()
{
    if (!m_written.exchange(true) && m_ownerReceives.load())
        SignalFrameWake();
}

void CTCP_IO::EndOwnerReceive()
{
    m_connected = 0;
    m_running = 0;
    if (m_queued.load() != 0)
        DropQueued(); // nobody writes them any more; the owner reports them
}

int CTCP_IO::OwnerDescriptor() const
{
    return m_ownerReceives.load() && m_running.load() ? m_socket.ConnectedDescriptor() : -1;
}

void CTCP_IO::ServeReady(bool readable, bool writable)
{
    if (!m_ownerReceives.load() || !m_running.load())
        return;
    if (writable) {
        std::lock_guard sendLock(m_sendMutex);
        WriteQueued();
    }
    if (readable && !ReceiveSome(m_ownerCutter))
        EndOwnerReceive(); // the peer closed the connection or the socket failed
}

int CTCP_IO::ReceiveNow(int waitMs, int wakeFd)
{
    if (!m_ownerReceives.load() || !m_running.load())
        return 0;
    const int ready = m_socket.WaitReadableOrWritable(false, waitMs, wakeFd);
    if (ready == -1)
        return 0; // the time passed, or the wake came
    if (ready < 0) {
        m_endError = errno;
        EndOwnerReceive();
    } else if (!ReceiveSome(m_ownerCutter)) {
        EndOwnerReceive();
    }
    return 1;
}

void CTCP_IO::SignalFrameWake()
{
    if (platform::WakeFd* wake = m_frameWake.load())
        wake->Signal();
}

bool CTCP_IO::EndReceiveThread()
{
    if (!m_thread.joinable())
        return true;
    m_running = 0;
    m_stop = 1;
    m_stopWake.Signal();
    if (!m_threadEnded.Wait(kStopWaitMs))
        return false;
    m_thread.join();
    m_stopWake.Clear();
    return true;
}

bool CTCP_IO::IsReceiveThreadAlive() const
{
    return m_thread.joinable() && !m_threadEnded.IsSet();
}

void CTCP_IO::CloseSockets()
{
    std::lock_guard sendLock(m_sendMutex);
    m_outgoing.Clear();
    m_queued = 0;
    m_socket.Close();
}

int CTCP_IO::Send(const uint8_t* bytes, int n, bool udp)
{
    if (!m_connected)
        return -1;
    std::lock_guard sendLock(m_sendMutex);
    if (!m_connected || m_cancelled)
        return -1;
    return udp ? m_socket.SendTo(bytes, n, m_cancelWake.fd()) : m_socket.Send(bytes, n, m_cancelWake.fd());
}

int CTCP_IO::Queue(const uint8_t* bytes, int n)
{
    if (n < 1)
        return 0;
    if (!m_connected)
        return -1;
    bool dropping = false;
    {
        std::lock_guard sendLock(m_sendMutex);
        if (!m_connected || m_cancelled)
            return -1;
        const std::span<const uint8_t> frame(bytes, static_cast<std::size_t>(n));
        if (m_outgoing.Empty()) {
            // Nothing waits: write from the caller's bytes and queue only
            // what the socket did not take.
            const int sent = m_socket.SendSome(frame.data(), frame.size());
            if (sent > 0)
                NoteWritten();
            if (sent == static_cast<int>(frame.size()))
                return 0;
            if (sent < 0 && sent != CNetSocket::kNothingYet) {
                // The connection has failed: the frame counts with those lost
                // with it; the receive side sees the end.
                m_outgoing.PushBegun(frame, 0);
                m_outgoing.Clear();
                SignalFrameWake();
                return 0;
            }
            m_outgoing.PushBegun(frame, sent > 0 ? static_cast<std::size_t>(sent) : 0);
            m_queued = m_outgoing.Frames();
            // The receive thread, or the owner at its next wait, writes the
            // rest as room comes: its wait must watch for room from now on.
            if (m_ownerReceives.load())
                SignalFrameWake();
            else
                m_stopWake.Signal();
            return 0;
        }
        // With frames waiting, the receive thread already waits for room.
        const bool wasOverrunning = m_outgoing.Overrunning();
        m_outgoing.Push(frame);
        dropping = m_outgoing.Overrunning() && !wasOverrunning;
        m_queued = m_outgoing.Frames();
    }
    // The owner hears when dropping begins, not of every frame dropped: a
    // studio that does not read would wake it for every answer.
    if (dropping)
        SignalFrameWake();
    return 0;
}

void CTCP_IO::WriteQueued()
{
    while (!m_outgoing.Empty()) {
        const std::span<const uint8_t> next = m_outgoing.Next();
        const int sent = m_socket.SendSome(next.data(), next.size());
        if (sent == CNetSocket::kNothingYet)
            break;
        if (sent < 0) {
            // The connection has failed; the receive side sees the end.
            m_outgoing.Clear();
            SignalFrameWake();
            break;
        }
        m_outgoing.Written(static_cast<std::size_t>(sent));
        NoteWritten();
    }
    m_queued = m_outgoing.Frames();
}

void CTCP_IO::DropQueued()
{
    std::lock_guard sendLock(m_sendMutex);
    m_outgoing.Clear();
    m_queued = 0;
}

FrameSendQueue::Losses CTCP_IO::GetSendLosses() const
{
    std::lock_guard sendLock(m_sendMutex);
    return m_outgoing.Lost();
}

int CTCP_IO::Disconnect()
{
    m_connected = 0;
    if (m_ownerReceives.exchange(false))
        m_running = 0;
    // Wakes the receive thread and any send blocked on the socket; the
    // descriptor number stays taken until the thread has ended.
    m_socket.ShutdownClient();
    if (EndReceiveThread())
        CloseSockets();
    else
        DropQueued();
    m_cancelled = 0;
    m_cancelWake.Clear();
    return 0;
}

void CTCP_IO::DisconnectClient()
{
    m_connected = 0;
    if (m_ownerReceives.exchange(false))
        m_running = 0;
    m_socket.ShutdownClient();
    if (EndReceiveThread()) {
        std::lock_guard sendLock(m_sendMutex);
        // Answers still waiting were for this client, never for the next one.
        m_outgoing.Clear();
        m_queued = 0;
        m_socket.CloseClient();
    } else {
        DropQueued();
    }
    m_cancelled = 0;
    m_cancelWake.Clear();
}

void CTCP_IO::StopReceiveThread()
{
    EndReceiveThread();
}

void CTCP_IO::Cancel()
{
    m_cancelled = 1;
    m_cancelWake.Signal();
}

int CTCP_IO::PushFrame(const uint8_t* bytes, std::size_t n)
{
    bool taker = false;
    bool sleeper = false;
    bool dropped = false;
    {
        std::lock_guard lock(m_listMutex);
        if (m_frames.size() >= kMaxListedFrames) {
            ++m_dropped;
            dropped = true;
        } else {
            m_frames.emplace_back(bytes, bytes + n);
        }
        taker = m_takers > 0;
        sleeper = m_newsWait;
    }
    // One wake per frame: the owner waits in TakeFrame or sleeps on the
    // frame wake, or it is busy and looks at the list before it sleeps.
    if (taker)
        m_frameArrived.notify_all();
    if (sleeper || dropped)
        SignalFrameWake();
    return 0;
}

bool CTCP_IO::BeginNewsWait()
{
    std::lock_guard lock(m_listMutex);
    m_newsWait = true;
    return !m_frames.empty();
}

void CTCP_IO::EndNewsWait()
{
    std::lock_guard lock(m_listMutex);
    m_newsWait = false;
}

int CTCP_IO::GetFrameCount() const
{
    std::lock_guard lock(m_listMutex);
    return static_cast<int>(m_frames.size());
}

int CTCP_IO::PopFrame(std::span<uint8_t> buffer, int& n, bool noWait)
{
    const int result = TakeFrame(buffer, n, noWait ? 0 : kPopWaitMs);
    return result == -2 && !noWait ? -1 : result;
}

int CTCP_IO::TakeFrame(std::span<uint8_t> buffer, int& n, int waitMs)
{
    if (m_ownerReceives.load() && waitMs > 0) {
        // No receive thread: the wait reads the socket until a frame is listed.
        const platform::Deadline end = platform::Deadline::In(waitMs);
        while (GetFrameCount() == 0 && m_running.load()) {
            const int left = end.LeftMs();
            if (left == 0)
                break;
            ReceiveNow(left, -1);
        }
        waitMs = 0;
    }
    std::vector<uint8_t> frame;
    {
        std::unique_lock lock(m_listMutex);
        if (m_frames.empty()) {
            n = 0;
            if (waitMs <= 0)
                return -2;
            ++m_takers;
            const bool listed = m_frameArrived.wait_for(lock, std::chrono::milliseconds(waitMs),
                                                        [this] { return !m_frames.empty(); });
            --m_takers;
            if (!listed)
                return -2;
        }
        frame = std::move(m_frames.front());
        m_frames.pop_front();
    }
    // The frame ends at the first 0xFF after its opening byte.
    std::size_t length = frame.size();
    if (frame.size() > 1) {
        const auto stop = std::find(frame.begin() + 1, frame.end(), uint8_t{0xFF});
        if (stop != frame.end())
            length = static_cast<std::size_t>(stop - frame.begin()) + 1;
    }
    if (length == 0 || length > kMaxPoppedFrame || length > buffer.size()) {
        n = 0;
        return -1;
    }
    std::copy_n(frame.begin(), length, buffer.begin());
    n = static_cast<int>(length);
    return 0;
}

void CTCP_IO::FlushFrames()
{
    std::lock_guard lock(m_listMutex);
    m_frames.clear();
}
