#pragma once
// One TCP connection to a QB17 opto-input and relay device. Its reader thread
// polls the 32 opto inputs, keeps the last reported states and wakes the
// watchers when a state changes or the connection is lost, so users sleep
// until there is news; relay commands go out on the caller's thread.
// Concurrency: Connect and Disconnect serialised by the caller (the pool);
// every other call from any thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/uecp.h"
#include "engine/link/frame_cutter.h"
#include "engine/link/net_socket.h"
#include "platform/wake_fd.h"

class CQB17Client {
public:
    static constexpr int kInputCount = 32;
    static constexpr int kPollIntervalMs = 150;
    // A device that stays connected but sends no status report for this
    // long, polled every 150 ms all the while, is lost: its contacts would
    // otherwise stand frozen behind a connection that looks alive.
    static constexpr int kReportSilenceMs = 3000;
    static constexpr std::size_t kReadSize = 1024;
    // A status report: MEC 0x2D, byte 11 = 0, states at bytes 12..43.
    static constexpr int kReportFlagByte = 11;
    static constexpr int kFirstStateByte = 12;
    // GetInputStatus results besides the states.
    static constexpr int kLost = -1;
    static constexpr int kNoReport = -2;

    CQB17Client() = default;
    // Ends the reader (waiting as long as it takes) and closes the socket.
    ~CQB17Client();
    CQB17Client(const CQB17Client&) = delete;
    CQB17Client& operator=(const CQB17Client&) = delete;

    // Connects (within the socket's connect time limit; a signal on wakeFd
    // gives way) and starts the reader. 0 at once when connected, 0 on
    // success, -1 on failure. Only TCP with a reader is supported: the pool
    // never asks for anything else.
    int Connect(const std::string& hostName, const std::string& ip, int port, int wakeFd = -1);
    // Ends the reader, then closes the socket. 0.
    int Disconnect();

    // Relay output n to value (0 off, 1 on). The send result.
    int SetOutput(int output, int value);
    // Asks for the opto states. The send result.
    int PollStatus();
    // 0 sent; -1 when not connected (nothing is sent) or the send failed.
    int Send(const uint8_t* bytes, int length);

    // The state of opto input 0..31 (0 off, other on); -1 when the connection
    // was lost; -2 while the reader does not run or no report has come since
    // the connection was made (or for an index outside 0..31).
    int GetInputStatus(int index) const;
    // The state last reported, whatever the connection does (0 outside 0..31).
    int GetStatusValue(int index) const;
    int GetStatusCount() const { return m_statusCount.load(); }

    // Takes one frame as cut from the line (still stuffed): the code of an
    // acknowledgement (MEC 0x18), else 0. A status report long enough to hold
    // the 32 states with byte 11 = 0 replaces them; anything else is ignored.
    int HandleFrame(const uint8_t* frame, int length);

    int IsConnected() const { return m_connected.load(); }
    // Connections made so far: a user that sees a new number knows the
    // device was connected again (and may have forgotten its relays).
    unsigned GetConnectionCount() const { return m_connections.load(); }
    // Why the last Connect failed ("Connection refused", "timed out", ...).
    std::string LastError() const;
    int IsLost() const { return m_lost.load(); }
    int IsReaderRunning() const { return m_readerRunning.load(); }
    // Address and port of the device this client was last set up for.
    std::string GetIP() const;
    int GetPort() const { return m_port.load(); }
    // Frames the reader dropped for growing past 1,024 bytes.
    std::size_t GetOverflows() const { return m_overflows.load(); }

    // A watcher is signalled on every state change and on a lost connection.
    void AddWatcher(platform::WakeFd* wake);
    void RemoveWatcher(platform::WakeFd* wake);

private:
    void ReaderThread();
    // The reader's end: connected 0, the socket closed, watchers told.
    void EndReader(bool lost);
    void JoinReader();
    void SignalWatchers();
    // Builds a command from its text and sends it under the socket mutex.
    int SendCommand(const std::string& text);

    mutable std::mutex m_socketMutex; // connect, every send, close
    mutable std::mutex m_statusMutex; // m_states, m_haveReport
    mutable std::mutex m_watchMutex;  // m_watchers
    std::array<int32_t, kInputCount> m_states{};
    bool m_haveReport = false;
    std::atomic<int> m_statusCount{0};
    std::vector<platform::WakeFd*> m_watchers;

    CUECP m_codec;         // commands, under m_socketMutex
    CUECP m_readerCodec;   // unstuffing, reader thread (or a test without one)
    CNetSocket m_socket;
    mutable std::mutex m_addressMutex;
    std::string m_ip;
    std::atomic<int> m_port{0};

    std::atomic<int> m_connected{0};
    std::atomic<unsigned> m_connections{0};
    std::string m_lastError; // under m_addressMutex
    std::atomic<int> m_readerRunning{0};
    std::atomic<int> m_stop{0};
    std::atomic<int> m_lost{0};
    std::atomic<std::size_t> m_overflows{0};
    platform::WakeFd m_stopWake;
    std::thread m_reader;
};
