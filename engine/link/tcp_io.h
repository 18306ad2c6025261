#pragma once
// A TCP or UDP frame link, client or server, on a CNetSocket: it cuts the byte
// stream into frames in a receive thread of its own or, for a TCP link, on its
// owner's thread (StartOwnerReceive). Send writes a whole frame and waits (an
// output's pacing); Queue never waits and leaves what the socket cannot take
// in a bounded FrameSendQueue (answers to a studio must never hold up an output).
// Concurrency: Send, Queue, the counts and state getters, Lock/Unlock and Cancel
// from any thread; the rest on the owner's thread. Close sockets only through
// Disconnect, so no descriptor is closed under the receive thread.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/link/frame_cutter.h"
#include "engine/util/mutex_lock.h"
#include "engine/link/net_socket.h"
#include "engine/link/send_queue.h"
#include "platform/manual_event.h"
#include "platform/wake_fd.h"

class CTCP_IO {
public:
    // A frame handed out by PopFrame is at most this long.
    static constexpr std::size_t kMaxPoppedFrame = 511;
    // Bytes read from the socket per call.
    static constexpr std::size_t kReadSize = 1024;
    // Frames listed at most; a peer that sends faster than the owner takes
    // frames loses the newest ones (counted in GetDroppedCount).
    static constexpr std::size_t kMaxListedFrames = 2048;
    // PopFrame waits at most this long for a frame.
    static constexpr int kPopWaitMs = 120;
    // Disconnect and StopReceiveThread wait at most this long for the thread.
    static constexpr uint32_t kStopWaitMs = 50000;

    CTCP_IO() = default;
    // Ends the receive thread (waiting as long as it takes) and closes the sockets.
    ~CTCP_IO();
    CTCP_IO(const CTCP_IO&) = delete;
    CTCP_IO& operator=(const CTCP_IO&) = delete;

    // Client link. 0 at once when already connected. Otherwise connects (TCP,
    // within the connect time limit) or sets up the UDP peer; -1 on failure,
    // with the reason in errno (0: unknown, or a stop).
    // For TCP with withReceiveThread the UECP receive thread is started.
    int Connect(const std::string& hostName, const std::string& ipText, int port,
                bool withReceiveThread, bool udp);
    // Server link: a TCP listening socket (backlog 1) or a bound UDP socket. 0, -1.
    int Listen(int port, bool udp);

    // Start the receive thread with UECP or DXA framing (after an accept or a
    // UDP bind); connected := 1.
    void StartReceiveThread();
    void StartDxaReceiveThread();
    // After a Connect without the receive thread or an accept (TCP): the
    // owner reads the socket itself with the framing given; the receive side
    // runs (IsReceiving) until the peer closes or the socket fails, which
    // ends the connection and drops what is still queued.
    void StartOwnerReceive(const FramePolicy& framing = kUecpStreamFraming);
    bool OwnerReceives() const { return m_ownerReceives.load(); }
    // Owner-read links, on the owner's thread: waits at most waitMs (-1: no
    // limit) for bytes from the peer, unless wakeFd (-1: none) is signalled
    // first; reads once what came and lists its frames. 1 when it read (or
    // found the receive side ended), 0 when the time passed or wakeFd woke it.
    int ReceiveNow(int waitMs, int wakeFd);
    // For an owner-read link whose owner waits on more descriptors than the
    // socket: the descriptor to watch (-1: none, the receive side has ended)
    // and whether to watch it for room as well (frames wait in the send queue).
    int OwnerDescriptor() const;
    bool OwnerWatchesWritable() const { return m_queued.load() != 0; }
    // What that wait found: writes queued frames as far as the socket takes
    // them, then reads once what came and lists its frames (a close or a
    // failure ends the receive side).
    void ServeReady(bool readable, bool writable);

    // -1 when not connected; else the whole frame is sent (as one datagram to
    // the peer for UDP) before the send deadline: 0, or -1.
    int Send(const uint8_t* bytes, int n, bool udp);
    // TCP with the receive thread running or read by its owner (a server's
    // client): -1 when not connected or cancelled; else 0 at once: the frame
    // is written as far as the socket takes it and the rest waits in the send
    // queue, where a peer that does not read loses the oldest frames (counted
    // in GetSendLosses; the frame wake is signalled when the dropping begins,
    // when queued frames are lost with a failed connection, and on a link
    // read by its owner when a frame first waits). n below 1 queues nothing
    // and gives 0.
    int Queue(const uint8_t* bytes, int n);
    // Frames waiting in the send queue.
    int GetQueuedCount() const { return static_cast<int>(m_queued.load()); }
    // Frames queued that did not go out, since the link was made: dropped
    // for room (and the episodes of that), or still waiting when the
    // connection ended (the receive side ended, or Disconnect or a new
    // Listen or Connect came).
    FrameSendQueue::Losses GetSendLosses() const;

    // Ends the receive thread (at most 50,000 ms), then closes the sockets;
    // connected := 0; frames still queued are dropped. Returns 0. Sockets
    // whose thread has not ended are shut down and closed only once it has.
    int Disconnect();
    // The same for the connected socket only: a server keeps listening, so a
    // client that connects meanwhile waits to be accepted.
    void DisconnectClient();
    // Ends the receive thread (at most 50,000 ms); the sockets stay open.
    void StopReceiveThread();

    // Copies a frame into the list. 0.
    int PushFrame(const uint8_t* bytes, std::size_t n);
    int GetFrameCount() const;
    // Takes the oldest frame: its bytes up to the first 0xFF after the first
    // byte. 0 with n set; -1 (n = 0) when nothing came within 120 ms or the
    // frame was too long (511 bytes at most, and no longer than buffer);
    // -2 at once when noWait is set and nothing is listed.
    int PopFrame(std::span<uint8_t> buffer, int& n, bool noWait = false);
    // The same with its own wait (0: none): 0 with n set; -2 (n = 0) when
    // nothing is listed within waitMs; -1 (n = 0) when the frame taken was
    // too long and is lost.
    int TakeFrame(std::span<uint8_t> buffer, int& n, int waitMs);
    void FlushFrames();
    // The list mutex (re-entrant).
    void Lock() { m_listMutex.lock(); }
    void Unlock() { m_listMutex.unlock(); }

    // A wake-up descriptor for an owner that sleeps until its peer sends:
    // signalled for a frame listed while the owner waits for news (between
    // BeginNewsWait and EndNewsWait; a frame listed while it waits in
    // PopFrame/TakeFrame wakes that wait alone), after frames dropped (see
    // GetDroppedCount), when queued frames begin to be dropped or are lost
    // (see Queue) and when the receive side ends.
    void SetFrameWake(platform::WakeFd* wake) { m_frameWake.store(wake); }
    // The owner is about to sleep on the frame wake: frames listed from now
    // on signal it. true when frames are listed already (no need to sleep).
    bool BeginNewsWait();
    // The owner is awake again: frames listed no longer signal the wake.
    void EndNewsWait();
    // The name the receive thread takes (a static text; null keeps the
    // process's name). Before the thread starts.
    void SetThreadName(const char* name) { m_threadName = name; }

    // Makes a Connect or Send blocked on another thread give up at once, and
    // every later one fail at once, until the next Disconnect.
    void Cancel();

    // Why the receive side ended: 0 while it runs or when the peer closed
    // the connection in order, else the errno of the failed socket.
    int EndError() const { return m_endError.load(); }
    // An owner-read link whose peer is found gone (CPeerWatch): the receive
    // side ends as a failure with error, and frames still queued are dropped.
    void GiveUpPeer(int error);
    // Bytes went into the socket since the last call (any thread's writes).
    // The first write after a call signals the frame wake of a link read by
    // its owner, so an owner that watches its peer hears of it.
    bool TakeWritten() { return m_written.exchange(false); }

    bool IsConnected() const { return m_connected.load() != 0; }
    // The receive side runs (cleared when the peer closes or the thread is stopped).
    bool IsReceiving() const { return m_running.load() != 0; }
    // The receive thread has not ended yet.
    bool IsReceiveThreadAlive() const;
    // Frames dropped: too long for the frame buffer, or the list was full.
    std::size_t GetDroppedCount() const { return m_dropped.load(); }

    CNetSocket& Socket() { return m_socket; }
    const CNetSocket& Socket() const { return m_socket; }
    const std::string& GetPeerAddress() const { return m_socket.GetPeerText(); }

private:
    void StartThread(const FramePolicy& framing);
    void ReceiveLoop(const FramePolicy& framing);
    // Reads what the socket holds (one call) and lists the frames cut from
    // it; false when the peer has closed or the socket failed.
    bool ReceiveSome(FrameCutter& cutter);
    // The receive side ended: not connected, not receiving.
    void EndOwnerReceive();
    // true when no receive thread is left (ended and joined).
    bool EndReceiveThread();
    void CloseSockets();
    void SignalFrameWake();
    // With the send mutex held: writes queued frames until the socket has no
    // room or nothing waits; a failed connection drops them.
    void WriteQueued();
    // Drops what is queued (counted): the connection has ended.
    void DropQueued();
    // Bytes went into the socket: see TakeWritten.
    void NoteWritten();

    mutable CMutexLock m_listMutex;
    mutable std::condition_variable_any m_frameArrived;
    std::deque<std::vector<uint8_t>> m_frames;
    // Under m_listMutex: how the owner waits for the next frame, so that a
    // frame wakes it once (in TakeFrame, or sleeping on the frame wake).
    int m_takers = 0;
    bool m_newsWait = false;

    CNetSocket m_socket;
    mutable std::mutex m_sendMutex; // socket writes and m_outgoing
    FrameSendQueue m_outgoing;
    std::atomic<std::size_t> m_queued{0}; // m_outgoing.Frames(), for the receive thread's wait
    // The receive thread's wake: a stop request, or frames queued while none waited.
    platform::WakeFd m_stopWake;
    platform::WakeFd m_cancelWake; // Cancel: gives way in Connect and Send
    std::atomic<int> m_cancelled{0};
    std::thread m_thread;
    platform::ManualEvent m_threadEnded{true};

    std::atomic<int> m_connected{0};
    std::atomic<int> m_running{0};
    std::atomic<int> m_stop{0};
    std::atomic<std::size_t> m_dropped{0};
    std::atomic<platform::WakeFd*> m_frameWake{nullptr};
    std::atomic<bool> m_ownerReceives{false};
    std::atomic<int> m_endError{0};
    std::atomic<bool> m_written{false};
    FrameCutter m_ownerCutter{kUecpStreamFraming}; // owner thread
    const char* m_threadName = nullptr;
};
