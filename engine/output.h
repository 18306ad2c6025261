#pragma once
// One output channel: the live object behind one configured RDS encoder (TCP
// client, UDP or serial) with its queue, links, sender thread, counters and
// TA/PTY state. All outputs sit in g_outputs.
// Concurrency: construction, SetConfig, Start, Stop, RequestStop, ShowPortLog,
// ResetCounters on the GUI thread (Stop never on the sender thread); Enqueue,
// FlushQueue, the lookups, getters and counters from any thread. The sender
// thread alone owns the links.
#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/fault_reporter.h"
#include "engine/util/mutex_lock.h"
#include "engine/util/table_scan.h"
#include "engine/out_data.h"
#include "engine/output_config.h"
#include "engine/port_log_sink.h"
#include "engine/ta_watch.h"
#include "engine/link/frame_link.h"
#include "engine/codec/uecp.h"
#include "platform/manual_event.h"
#include "platform/notify_sink.h"
#include "platform/tick.h"
#include "platform/wake_fd.h"

class INotifyQueue;

// States of a notification link.
constexpr int kNotifyUsable = 0;
constexpr int kNotifyFailed = -1;       // the device could not be connected
constexpr int kNotifyNotConfigured = 2;

// Output states.
constexpr int kOutputRunning = 0;
constexpr int kOutputStarting = 1;
constexpr int kOutputStopped = 2; // also: stop requested
constexpr int kOutputConnecting = 3;

// Codes posted with kWmOutputState.
constexpr int kOutputPostConnecting = 0;
constexpr int kOutputPostConnected = 1;
constexpr int kOutputPostRefresh = 2;
constexpr int kOutputPostStopped = 3;
constexpr int kOutputPostError = 4;

constexpr int kOutputGroupSlots = 100;
constexpr int kOutputAnswerSize = 796;
constexpr int kOutputReconnectMs = 1000;
constexpr int kOutputPauseMs = 10;
// Records an output holds at most, whatever the configured limit: about two
// minutes of full-rate traffic.
constexpr int kOutputQueueCeiling = 12000;
constexpr uint32_t kOutputStopWaitMs = 50000;

// Average of the last 100 samples (always divided by 100, so it climbs over
// the first 100).
class CRunningAverage {
public:
    static constexpr int kSamples = 100;
    CRunningAverage() { Reset(); }
    void Reset();
    uint32_t Add(uint32_t sample);
    uint32_t GetAverage() const { return m_average; }

private:
    std::array<uint32_t, kSamples> m_samples{};
    uint32_t m_sum = 0;
    uint32_t m_average = 0;
    int32_t m_next = 0;
};

// Response statistics of AddResponseTime.
struct OutputResponseStats {
    int minimum = 5000;
    int maximum = 0;
    int sum = 0;
    int last = 0;
    int average = 0;
    int count = 0;
    int failures = 0;
    int failurePercent = 0;
};

struct OutputCounters {
    int in = 0;
    int out = 0;
    int dropped = 0;
    int reconnects = 0;
};

class COutput {
public:
    COutput();
    // Stops the sender (waiting as long as it takes) and frees the queue.
    ~COutput();
    COutput(const COutput&) = delete;
    COutput& operator=(const COutput&) = delete;

    // Copies the configuration, fills the group-name tables, stores the index.
    void SetConfig(const COutputConfig& config, int tableIndex);
    // The configuration copy as it stands (an immutable snapshot).
    std::shared_ptr<const COutputConfig> GetConfig() const;
    int GetTableIndex() const { return m_tableIndex.load(); }

    // 0. Start does nothing while running and refuses (-1, with an error
    // line) a network port outside 1..65535; Stop waits at most 50,000 ms for
    // the sender; RequestStop returns at once (IsRunning turns 0 later).
    int Start();
    int Stop();
    int RequestStop();
    // Creates the port-log window when there is none and shows it.
    void ShowPortLog();
    std::shared_ptr<IPortLogSink> GetPortLog() const;

    // --- queue (any thread) ---
    // Takes ownership of record: queues it, hands it to the spare output, or
    // drops it (queue full). priority: put it behind the head; copy: a
    // logging-group copy, never copied again.
    void Enqueue(out_data* record, int priority, int copy);
    // Frees every queued record; returns how many there were.
    int FlushQueue();
    // The queue length as the sender last counted it (shown in the list).
    int GetQueueCount() const { return m_queueCount.load(); }
    // The queue length now.
    int GetQueueLength() const;
    void LockQueue() { m_queueMutex.lock(); }
    void UnlockQueue() { m_queueMutex.unlock(); }
    void LockForwarding() { m_forwardMutex.lock(); }
    void UnlockForwarding() { m_forwardMutex.unlock(); }
    int LastEnqueueWasCopy() const { return m_lastEnqueueWasCopy.load(); }

    // --- lookups (any thread) ---
    int GetAddress() const { return m_address.load(); }
    int GetSpareAddress() const { return m_spareAddress.load(); }
    int GetDsIndex() const { return m_dsIndex.load(); }
    int GetSubstitutePsn() const { return m_substitutePsn.load(); }
    // Exact, case-sensitive comparison with the names of line 4 / line 43.
    int IsInGroup(std::string_view name) const;
    int IsInRegionalGroup(std::string_view name) const;
    std::string GetGroups() const;
    std::string GetRegionalGroups() const;
    // COutputRoutes::GroupFilter of the names of line 4 (a superset while
    // they change).
    uint64_t GetGroupFilter() const { return m_groupFilter.load(); }

    // --- state ---
    int GetState() const { return m_state.load(); }
    int IsConnected() const { return m_connected.load(); }
    int IsRunning() const { return m_running.load(); }
    void SetSpareRedirect(int flag);
    // What the workers leave for the output's row in the view (any thread).
    platform::RowChange& GetRowChange() { return m_rowChange; }
    int IsSpareRedirect() const { return m_spareRedirect.load(); }

    // --- counters ---
    void AddIn(int n);
    void AddOut(int n);
    void AddDropped(int n);
    void AddReconnect(int n);
    void ResetCounters();
    OutputCounters GetCounters() const;
    void AddResponseTime(int ms);
    OutputResponseStats GetResponseStats() const;
    int GetAverageQueueDelay() const { return m_avgQueueDelay.load(); }
    int GetAverageAnswerTime() const { return m_avgAnswerTime.load(); }
    int GetSequenceCounter() const { return m_sequence.load(); }
    int GetCurrentSource() const { return m_currentSource.load(); }
    int GetPreviousSource() const { return m_previousSource.load(); }
    int GetLastAddress() const { return m_lastAddress.load(); }

    // --- TA/PTY state (written by the sender) ---
    // The state of notification link n (0..4: TA devices, PTY devices, queue).
    int GetNotifyLinkState(int n) const { return m_notifyLinkStates[static_cast<std::size_t>(n)].load(); }
    // TA and PTY as shown, taken as one (any thread).
    TaShown GetTaShown() const;
    int GetTaState() const { return GetTaShown().state; }
    int GetTaDsn() const { return GetTaShown().dsn; }
    int GetTaPsn() const { return GetTaShown().psn; }
    int GetTaTpFlags() const { return GetTaShown().flags; }
    int GetPtyDsn() const { return m_ptyDsn.load(); }
    int GetPtyPsn() const { return m_ptyPsn.load(); }
    int GetPtyState() const { return GetTaShown().pty; }
    // Seconds of the monotonic clock (platform::MonotonicSeconds); 0: none.
    int64_t GetTaStartTime() const { return GetTaShown().start; }
    // Queue notifications that could not be sent since the output was made.
    int GetNotifyFailures() const { return m_notifyFailures.load(); }

    // --- send cycle pieces (sender thread) ---
    // 1 when a frame with this MEC (UECP) or type (DXA) may be sent; a
    // blocked one writes the filter line to the error log.
    int PassesMecFilter(int code, int kind);
    // Unstuffs an answer, gives it this output's address and a fresh CRC and
    // stuffs it again (capacity bytes at frame). The new length, or 0 when
    // the bytes hold no UECP frame or the result would not fit.
    int PrepareReply(uint8_t* frame, int length, int capacity = kOutputAnswerSize);

    // --- pure functions ---
    // 1 when the MEC filter (list of line 33, mode of line 34) lets code pass.
    static int MecFilterPasses(int code, std::string_view list, int mode);
    // Address bytes of a record as sent (frame bytes 1 and 2).
    static void RewriteAddress(out_data& record, int ownAddress, int keepOriginal, int substZero);
    // The counter after one frame of the kind (UECP 1..255, DXA 1..99).
    static int NextSequence(int counter, int kind);
    // Numbers, checks and stuffs the record's frame in place for sending:
    // DXA: BCD counter, stuffing, check sum; UECP: counter, CRC and (unless
    // shortFrame) stuffing. The new length, or -1 when the frame is too
    // short or would not fit the record stuffed.
    static int PrepareFrame(out_data& record, int counter, int shortFrame, CUECP& codec);

private:
    // The count line of faults folded after the first: the error log, and
    // the event log with its trap for queue overflows.
    void SayFolded(std::string_view what, const std::string& line);
    void ThreadProc();
    // Opens the link the record asks for, retrying every second, until it is
    // open or a stop comes.
    void Connect(const COutputConfig& cfg);
    // Makes the link of the record's kind when the one held is of another.
    void UseLinkFor(const COutputConfig& cfg);
    // Frames the link dropped since the last look: counted and logged.
    void ReportLinkDrops();
    // 0, or -1 when the connection must be renewed.
    int SendCycle();
    int SendRecord(std::unique_ptr<out_data> record, const COutputConfig& cfg);
    // Answers that come unasked, then the idle wait until the next deadline.
    int IdleStep(const COutputConfig& cfg);
    // No answer is awaited: UDP, or an encoder set one-way (line 31).
    bool IsOneWay(const COutputConfig& cfg) const;
    // The link carries the encoder's answers and the send cycle reads them.
    bool ReadsAnswers(const COutputConfig& cfg) const;
    int Write(const COutputConfig& cfg, const uint8_t* frame, int length);
    int ReadAnswer(uint8_t* buffer, int& length);
    int Disconnect();
    bool IsConnectionGone() const;
    void PassBack(const COutputConfig& cfg, int source, uint8_t* answer, int length);
    // An answer was read: a spell of frames left unanswered ends.
    void AnswerCame(const COutputConfig& cfg);
    // Ends a spell of missing answers, if one was said, with its length and
    // count in the error log; format takes the duration and the count.
    void SayNoAnswerSpell(const COutputConfig& cfg, const char* format);
    int AnswerMec(const uint8_t* answer, int length);
    // An acknowledgement of the frame just sent: its time, then TA and PTY.
    void AcceptAck(const uint8_t* answer, int length);
    void DropUnsendable(const COutputConfig& cfg, int length);
    void LogToPortLog(const uint8_t* bytes, int length, int direction);
    // Sleeps until a record is queued, a stop, news from the link (with
    // watchInput also bytes waiting on a serial line) or timeoutMs (-1: none);
    // not at all when a record is queued already.
    void WaitWake(int timeoutMs, bool watchInput);
    // Sleeps ms unless a stop comes first; a queued record does not wake it.
    void SleepUnlessStopped(int ms);
    bool StopRequested() const { return m_state.load() == kOutputStopped; }
    void Post(int code);
    // Sets the connection state and publishes it to the route table.
    void SetConnected(int connected);
    void JoinThread();
    // Asks the sender to end; noSignal 1: it ends without signalling the stop event.
    void SignalStop(int noSignal);

    // Hooks of the clock messages, the TA time-out and the notifications.
    void CheckClock();
    // Queues a clock message for the calendar second now as priority data:
    // 0, or -1 when the time cannot be had (nothing queued).
    int SendClock(std::time_t now);
    // What became of the TA/TP or PTY message written last (none waiting:
    // nothing).
    void TaAnswered(const COutputConfig& cfg, TaAnswer answer, int code);
    // Carries out a step of the TA watch: its lines, the notifications, the
    // TA and PTY state as shown (one snapshot) and the entry handed to the
    // state file.
    void ApplyTa(const COutputConfig& cfg, const TaStep& step);
    void CheckTaTimeout(const COutputConfig& cfg);
    // An unasked answer that is the late acknowledgement of the TA reset:
    // taken by the TA watch (true), not passed to a studio.
    bool TakeLateResetAnswer(const COutputConfig& cfg, const uint8_t* answer, int length);
    // Every cycle, busy or idle, on every kind of link: the TA reset when
    // it is due.
    void CheckTaTimeoutWhenOn(const COutputConfig& cfg);
    // At the first start of this output: a TA left on by an earlier run
    // (the TA state file) is taken over with its time-out running.
    void RestoreTaState(const COutputConfig& cfg);
    void NotifyTa();
    void NotifyPty();
    void OpenNotifyLinks();
    void CloseNotifyLinks();
    // What became of a queue notification (line "": written; sending false:
    // the queue was being named): a failure is counted, and said at the
    // first of a spell; the first written after it says the spell's end.
    void NotifyFailed(const std::string& line, bool sending = true);
    // Milliseconds to the next deadline of those hooks; -1 when none.
    int NextHookDeadlineMs() const;

    std::atomic<int> m_state{kOutputStopped};
    std::atomic<int> m_tableIndex{0};

    mutable std::mutex m_statsMutex; // response statistics, counters
    OutputResponseStats m_response;
    OutputCounters m_counters;

    CRunningAverage m_queueDelay;  // sender thread
    CRunningAverage m_answerTime;  // sender thread
    uint32_t m_sendTick = 0;       // sender thread
    uint64_t m_framesWritten = 0;  // sender thread: frames given to the link
    // Sender thread: the pause after a send ends here; the next record waits
    // for it, an empty queue sleeps only until a record comes.
    platform::Deadline m_pauseEnd;
    std::atomic<int> m_avgQueueDelay{0};
    std::atomic<int> m_avgAnswerTime{0};

    std::atomic<int> m_connected{0};
    std::atomic<int> m_running{0};
    std::atomic<int> m_noSignal{0};
    std::atomic<int> m_lastAddress{0};
    std::atomic<int> m_ptyDsn{0}, m_ptyPsn{0};
    std::atomic<int> m_currentSource{-1}, m_previousSource{-1};
    std::atomic<int> m_lastEnqueueWasCopy{0};
    std::atomic<int> m_sequence{0};
    std::atomic<int> m_spareRedirect{0};
    std::atomic<int64_t> m_lastClockSecond{0};
    CTaWatch m_ta; // sender thread
    mutable std::mutex m_taShownMutex;
    TaShown m_taShown; // what m_ta holds, as the view reads it
    uint64_t m_resetWrittenAt = 0; // sender thread: m_framesWritten after the last TA reset
    bool m_taRestoreDone = false; // sender thread
    std::optional<TaStateEntry> m_taHanded; // sender thread: the entry last handed to the state file
    std::atomic<int> m_notifyFailures{0};
    // TA device 1 and 2, PTY device 1 and 2, message queue.
    std::array<std::atomic<int>, 5> m_notifyLinkStates{};
    std::unique_ptr<INotifyQueue> m_notifyQueue; // sender thread

    mutable std::mutex m_portLogMutex;
    std::shared_ptr<IPortLogSink> m_portLog;

    CUECP m_codec; // sender thread
    platform::ManualEvent m_stopEvent{false};
    platform::WakeFd m_wake;     // record queued, stop, frame from the encoder
    platform::WakeFd m_stopWake; // stop only: cuts serial reads short

    mutable CMutexLock m_queueMutex;
    mutable std::mutex m_groupMutex;
    CMutexLock m_forwardMutex;

    // The encoder's link, used by the sender thread; replaced by it (under
    // m_linkMutex) while disconnected, cancelled by a stop from any thread.
    std::unique_ptr<IFrameLink> m_link;
    std::mutex m_linkMutex;
    std::size_t m_linkDropsSeen = 0; // sender thread
    bool m_lostBefore = false; // sender thread
    bool m_lossSaid = false; // sender thread: "Connection lost!" was written for it
    bool m_answerMissed = false; // sender thread: the cycle ended for a missing answer
    bool m_openFailReported = false; // sender thread: this run of failed connects is said

    std::atomic<int> m_queueCount{0};
    std::deque<std::unique_ptr<out_data>> m_queue; // under m_queueMutex
    // Under m_queueMutex: the sender sleeps in WaitWake; the next record
    // queued wakes it (and only that one).
    bool m_senderIdle = false;

    std::vector<std::string> m_groupNames;         // under m_groupMutex
    std::vector<std::string> m_regionalGroupNames; // under m_groupMutex
    std::atomic<uint64_t> m_groupFilter{0};

    mutable std::mutex m_configMutex;
    std::shared_ptr<const COutputConfig> m_config;
    std::atomic<int> m_address{0};
    std::atomic<int> m_spareAddress{0};
    std::atomic<int> m_dsIndex{0};
    std::atomic<int> m_substitutePsn{0};

    std::thread m_thread;
    platform::RowChange m_rowChange;
    // Last: its sink writes through the members above.
    CFaultReporter m_faults{[this](std::string_view what, const std::string& line) { SayFolded(what, line); }};
};

constexpr int kMaxOutputs = 360;
// Filled in load order from slot 0; an empty slot ends the table.
extern std::array<std::atomic<COutput*>, kMaxOutputs> g_outputs;
// Calls fn(COutput&) for each output in table order up to the first empty
// slot; a fn that returns bool ends the scan by returning false.
template <class Fn>
void ForEachOutput(Fn&& fn)
{
    ForEachInTable(g_outputs, fn);
}
