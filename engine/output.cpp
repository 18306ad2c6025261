#include "engine/output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "engine/clock_frame.h"
#include "engine/codec/dxa.h"
#include "engine/event_log.h"
#include "engine/frame_link_kind.h"
#include "engine/input.h"
#include "engine/notification_port.h"
#include "engine/routing.h"
#include "engine/codec/mec_names.h"
#include "engine/util/parser.h"
#include "engine/settings.h"
#include "engine/ta_state_keeper.h"
#include "engine/util/text_format.h"
#include "engine/util/utils.h"
#include "engine/view_notifier.h"
#include "platform/clock.h"
#include "platform/dir_watch.h"
#include "platform/socket_ops.h"
#include "platform/thread_name.h"
#include "platform/tick.h"

std::array<std::atomic<COutput*>, kMaxOutputs> g_outputs{};

namespace {

// What the folded faults of an output are keyed by (plural phrases).
constexpr std::string_view kQueueFullWhat = "frames dropped at the queue limit";
constexpr std::string_view kHardLimitWhat = "priority frames dropped at the hard limit";
// States: the encoder leaves frames unanswered (line 40 = 0); queue
// notifications cannot be written.
constexpr std::string_view kNoAnswerWhat = "connections renewed without an answer";
constexpr std::string_view kNotifyLostWhat = "queue notifications lost";

// Fills names with the non-empty leading fields of a ';' list (at most 100).
void FillNames(const std::string& text, std::vector<std::string>& names)
{
    names.clear();
    CParser parser(';');
    std::string field;
    for (int n = 0; n < kOutputGroupSlots; ++n) {
        if (parser.GetField(text, n, field) < 0 || field.empty())
            break;
        names.push_back(field);
    }
}

bool HasName(const std::vector<std::string>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

// ---------------------------------------------------------------- averages

void CRunningAverage::Reset()
{
    m_samples.fill(0);
    m_sum = 0;
    m_average = 0;
    m_next = 0;
}

uint32_t CRunningAverage::Add(uint32_t sample)
{
    m_sum += sample - m_samples[static_cast<std::size_t>(m_next)];
    m_samples[static_cast<std::size_t>(m_next)] = sample;
    if (++m_next >= kSamples)
        m_next = 0;
    m_average = m_sum / kSamples;
    return m_average;
}

// ---------------------------------------------------------------- channel

COutput::COutput()
    : m_config(std::make_shared<COutputConfig>()), m_address(0)
{
    // Nothing is open before the first start.
    for (auto& state : m_notifyLinkStates)
        state = kNotifyNotConfigured;
}

COutput::~COutput()
{
    if (m_thread.joinable()) {
        SignalStop(1);
        m_thread.join();
    }
    g_outputRoutes.Withdraw(m_tableIndex.load(), *this);
    FlushQueue();
}

void COutput::SetConfig(const COutputConfig& config, int tableIndex)
{
    auto copy = std::make_shared<const COutputConfig>(config);
    std::vector<std::string> groupNames;
    FillNames(config.groups, groupNames);
    const uint64_t groupFilter = COutputRoutes::GroupFilter(groupNames);
    // Routing on other threads may meet the old names or the new ones: the
    // filter lets both through until the new names are in place.
    m_groupFilter = m_groupFilter.load() | groupFilter;
    if (const int before = m_tableIndex.load(); before != tableIndex)
        g_outputRoutes.Withdraw(before, *this);
    g_outputRoutes.Publish(tableIndex, *this);
    {
        std::lock_guard lock(m_groupMutex);
        m_groupNames = std::move(groupNames);
        FillNames(config.regionalGroups, m_regionalGroupNames);
    }
    {
        std::lock_guard lock(m_configMutex);
        m_config = std::move(copy);
    }
    m_address = config.address;
    m_spareAddress = config.spareAddress;
    m_dsIndex = config.dsIndex;
    m_substitutePsn = config.substitutePsn;
    m_tableIndex = tableIndex;
    m_groupFilter = groupFilter;
    g_outputRoutes.Publish(tableIndex, *this);
}

void COutput::SetConnected(int connected)
{
    m_connected = connected;
    g_outputRoutes.Publish(m_tableIndex.load(), *this);
}

std::shared_ptr<const COutputConfig> COutput::GetConfig() const
{
    std::lock_guard lock(m_configMutex);
    return m_config;
}

void COutput::JoinThread()
{
    if (m_thread.joinable())
        m_thread.join();
}

int COutput::Start()
{
    if (m_running)
        return 0;
    {
        const auto cfg = GetConfig();
        if (const std::string error = LinkPortError(OutputLinkKind(*cfg), cfg->port); !error.empty()) {
            cfg->LogError(error);
            Post(kOutputPostError);
            return -1;
        }
    }
    JoinThread(); // the thread of an earlier RequestStop has ended
    {
        std::lock_guard lock(m_statsMutex);
        m_response = OutputResponseStats{};
    }
    IPortLogFactory* factory = GetPortLogFactory();
    {
        std::lock_guard lock(m_portLogMutex);
        if (!m_portLog && factory)
            m_portLog = factory->Create(*this);
    }
    m_wake.Clear();
    m_stopWake.Clear();
    if (m_link)
        m_link->Close(); // clears a cancel left by the last stop
    m_state = kOutputStarting;
    m_running = 1;
    m_thread = std::thread([this] { ThreadProc(); });
    return 0;
}

int COutput::Stop()
{
    if (!m_running)
        return 0;
    SignalStop(0);
    const bool ended = m_stopEvent.Wait(kOutputStopWaitMs);
    m_stopEvent.Reset();
    if (ended)
        JoinThread();
    std::lock_guard lock(m_portLogMutex);
    m_portLog.reset();
    return 0;
}

int COutput::RequestStop()
{
    if (!m_running)
        return 0;
    SignalStop(1);
    return 0;
}

void COutput::SignalStop(int noSignal)
{
    m_noSignal = noSignal;
    m_state = kOutputStopped;
    // Ends an idle wait, a retry pause, a serial read and a pending connect or send.
    m_wake.Signal();
    m_stopWake.Signal();
    std::lock_guard lock(m_linkMutex);
    if (m_link)
        m_link->Cancel();
}

void COutput::ShowPortLog()
{
    std::shared_ptr<IPortLogSink> log;
    {
        std::lock_guard lock(m_portLogMutex);
        if (!m_portLog) {
            if (IPortLogFactory* factory = GetPortLogFactory())
                m_portLog = factory->Create(*this);
        }
        log = m_portLog;
    }
    if (log && !log->IsVisible())
        log->Show();
}

std::shared_ptr<IPortLogSink> COutput::GetPortLog() const
{
    std::lock_guard lock(m_portLogMutex);
    return m_portLog;
}

void COutput::Post(int code)
{
    if (!g_notifier)
        return;
    // Counters and timing change with every frame: the row only gets a mark.
    if (code == kOutputPostRefresh)
        g_notifier->PostChanged(kWmOutputState, this, m_rowChange);
    else
        g_notifier->PostState(kWmOutputState, code, this, m_rowChange);
}

// ---------------------------------------------------------------- counters

void COutput::AddIn(int n)
{
    std::lock_guard lock(m_statsMutex);
    m_counters.in += n;
}

void COutput::AddOut(int n)
{
    std::lock_guard lock(m_statsMutex);
    m_counters.out += n;
}

void COutput::AddDropped(int n)
{
    std::lock_guard lock(m_statsMutex);
    m_counters.dropped += n;
}

void COutput::AddReconnect(int n)
{
    std::lock_guard lock(m_statsMutex);
    m_counters.reconnects += n;
}

void COutput::ResetCounters()
{
    std::lock_guard lock(m_statsMutex);
    m_counters = OutputCounters{};
}

OutputCounters COutput::GetCounters() const
{
    std::lock_guard lock(m_statsMutex);
    return m_counters;
}

void COutput::AddResponseTime(int ms)
{
    std::lock_guard lock(m_statsMutex);
    OutputResponseStats& r = m_response;
    ++r.count;
    if (ms == -1) {
        ++r.failures;
        r.last = -1;
    } else {
        r.minimum = std::min(r.minimum, ms);
        r.maximum = std::max(r.maximum, ms);
        r.sum += ms;
        r.average = r.sum / r.count;
        r.last = ms;
    }
    r.failurePercent = static_cast<int>(100.0 / r.count * r.failures);
}

OutputResponseStats COutput::GetResponseStats() const
{
    std::lock_guard lock(m_statsMutex);
    return m_response;
}

void COutput::SetSpareRedirect(int flag)
{
    m_spareRedirect = flag;
    Post(kOutputPostRefresh);
}

// ---------------------------------------------------------------- lookups

int COutput::IsInGroup(std::string_view name) const
{
    std::lock_guard lock(m_groupMutex);
    return HasName(m_groupNames, name) ? 1 : 0;
}

int COutput::IsInRegionalGroup(std::string_view name) const
{
    std::lock_guard lock(m_groupMutex);
    return HasName(m_regionalGroupNames, name) ? 1 : 0;
}

std::string COutput::GetGroups() const
{
    return GetConfig()->groups;
}

std::string COutput::GetRegionalGroups() const
{
    return GetConfig()->regionalGroups;
}

// ---------------------------------------------------------------- queue

int COutput::GetQueueLength() const
{
    std::lock_guard lock(m_queueMutex);
    return static_cast<int>(m_queue.size());
}

int COutput::FlushQueue()
{
    std::deque<std::unique_ptr<out_data>> dropped;
    {
        std::lock_guard lock(m_queueMutex);
        dropped.swap(m_queue);
    }
    return static_cast<int>(dropped.size());
}

void COutput::Enqueue(out_data* raw, int priority, int copy)
{
    std::unique_ptr<out_data> record(raw);
    if (!record)
        return;
    m_lastEnqueueWasCopy = copy ? 1 : 0;
    const auto cfg = GetConfig();
    const int limit = g_maxQueue.load();

    // The limit counts the records queued now: a sender that is connecting or
    // stopped does not count, and its queue must not grow without bound. The
    // configured limit holds for ordinary data; the hard ceiling for every
    // record, so an encoder that never reads cannot take the memory with it.
    // The limit reached, or 0.
    auto full = [&]() -> int {
        const std::size_t queued = m_queue.size();
        if (queued >= static_cast<std::size_t>(kOutputQueueCeiling))
            return kOutputQueueCeiling;
        if (limit > 0 && !priority && queued >= static_cast<std::size_t>(limit))
            return limit;
        return 0;
    };
    auto drop = [&](int reached) {
        // A full queue stays full while data keeps coming: the first drop is
        // said, the rest counted once a second.
        // The event line and the trap once a fold; the error line goes to the
        // port's writer, which folds it the same way.
        if (m_faults.Incident(priority ? kHardLimitWhat : kQueueFullWhat))
            g_eventLog.LogQueueOverflow(cfg->GetAddressText(), cfg->label, reached);
        cfg->LogFault(priority ? kHardLimitWhat : kQueueFullWhat,
                      priority ? FormatText("Output Queue reached its hard limit ( %d ). Priority data dropped!", reached)
                               : FormatText("Output Queue reached the maximum capacity ( %d ). Data dropped!", reached));
        AddDropped(1);
        record.reset();
        Post(kOutputPostRefresh);
    };
    {
        std::unique_lock lock(m_queueMutex);
        if (const int reached = full()) {
            lock.unlock();
            drop(reached);
            return;
        }
    }

    if (!copy && !cfg->loggingGroups.empty()) {
        std::lock_guard forward(m_forwardMutex);
        CParser parser(';');
        std::string field;
        ForEachConnectedOutput([&](COutput& target, const COutputRoutes::Facts&) {
            for (int n = 0; parser.GetField(cfg->loggingGroups, n, field) >= 0; ++n) {
                if (!field.empty() && target.IsInGroup(field))
                    target.Enqueue(new out_data(*record), priority, 1);
            }
        });
    }

    if (m_spareRedirect) {
        // The first output with the spare address takes the record, unless
        // that is this output or one redirected itself: a ring keeps it here.
        COutput* spare = nullptr;
        ForEachOutput([&](COutput& target) {
            if (target.GetAddress() != cfg->spareAddress)
                return true;
            if (&target != this && !target.IsSpareRedirect())
                spare = &target;
            return false;
        });
        if (spare) {
            // A copy stays a copy: it is never copied again, and no
            // forwarding lock is taken while another is held.
            spare->Enqueue(record.release(), 0, copy);
            return;
        }
    }

    bool wake = false;
    {
        std::unique_lock lock(m_queueMutex);
        if (const int reached = full()) { // filled by another producer meanwhile
            lock.unlock();
            drop(reached);
            return;
        }
        if (priority && m_queue.size() >= 2)
            m_queue.insert(m_queue.begin() + 1, std::move(record));
        else
            m_queue.push_back(std::move(record));
        wake = m_senderIdle;
        m_senderIdle = false;
    }
    // A sender that is not asleep looks at the queue before it sleeps.
    if (wake)
        m_wake.Signal();
}

// ---------------------------------------------------------------- pure functions

int COutput::MecFilterPasses(int code, std::string_view list, int mode)
{
    if (list.empty() || code == 0x02)
        return 1;
    const bool listed = IsInHexList(code, list) != 0;
    if (mode == 1)
        return listed ? 0 : 1;
    if (mode == 0)
        return listed ? 1 : 0;
    return 1;
}

void COutput::RewriteAddress(out_data& record, int ownAddress, int keepOriginal, int substZero)
{
    uint8_t high = static_cast<uint8_t>((record.address >> 8) & 0xFF);
    uint8_t low = static_cast<uint8_t>(record.address & 0xFF);
    if (keepOriginal == 0)
        high = low = 0;
    if (record.address == 0 && substZero == 1) {
        high = static_cast<uint8_t>((ownAddress >> 8) & 0xFF);
        low = static_cast<uint8_t>(ownAddress & 0xFF);
    }
    record.frame[1] = high;
    record.frame[2] = low;
}

int COutput::NextSequence(int counter, int kind)
{
    if (kind == 1)
        return counter < 99 ? counter + 1 : 1;
    return counter >= 255 ? 1 : counter + 1;
}

int COutput::PrepareFrame(out_data& record, int counter, int shortFrame, CUECP& codec)
{
    const int length = record.length;
    if (record.kind == 1) {
        if (length < 8 || length > kOutDataFrameSize)
            return -1;
        record.frame[3] = ToBCD(counter);
        const int stuffed = StuffDxa(record.frame.data(), length, kOutDataFrameSize);
        if (stuffed < 0)
            return -1;
        SetDxaChecksum(record.frame.data(), stuffed);
        record.length = stuffed;
        return stuffed;
    }
    if (length < kUecpMinFrame || length > kUecpBuildSize)
        return -1;
    record.frame[3] = static_cast<uint8_t>(counter & 0xFF);
    SetUECPCrc(record.frame.data(), length);
    if (shortFrame)
        return length;
    int stuffed = 0;
    const uint8_t* out = codec.Stuff(record.frame.data(), length, stuffed);
    if (stuffed <= 0 || stuffed > kOutDataFrameSize)
        return -1;
    std::memcpy(record.frame.data(), out, static_cast<std::size_t>(stuffed));
    record.length = stuffed;
    return stuffed;
}

void COutput::SayFolded(std::string_view what, const std::string& line)
{
    const auto cfg = GetConfig();
    // The error log's own writer folds the queue's lines; here only the
    // event log hears the count.
    if (what == kQueueFullWhat || what == kHardLimitWhat)
        g_eventLog.LogQueueOverflowRepeats(cfg->GetAddressText(), cfg->label, line);
    else
        cfg->LogError(line);
}

int COutput::PassesMecFilter(int code, int kind)
{
    const auto cfg = GetConfig();
    if (MecFilterPasses(code, cfg->mecList, cfg->mecMode))
        return 1;
    const std::string name = kind == 1 ? DxaTypeName(code, 2) : MecName(code);
    cfg->LogFault("frames blocked by the MEC filter",
                  FormatText("MEC 0x'%02X' ( %s ) blocked by MEC filter rule.", code, name.c_str()));
    return 0;
}

int COutput::PrepareReply(uint8_t* frame, int length, int capacity)
{
    int unstuffedLength = 0;
    const uint8_t* unstuffed = m_codec.Unstuff(frame, length, unstuffedLength);
    if (unstuffedLength < kUecpMinFrame)
        return 0;
    std::array<uint8_t, kUecpOutSize> work{};
    std::memcpy(work.data(), unstuffed, static_cast<std::size_t>(unstuffedLength));
    const int address = GetAddress();
    work[1] = static_cast<uint8_t>((address >> 8) & 0xFF);
    work[2] = static_cast<uint8_t>(address & 0xFF);
    SetUECPCrc(work.data(), unstuffedLength);
    int stuffedLength = 0;
    const uint8_t* stuffed = m_codec.Stuff(work.data(), unstuffedLength, stuffedLength);
    if (stuffedLength <= 0 || stuffedLength > capacity)
        return 0;
    std::memcpy(frame, stuffed, static_cast<std::size_t>(stuffedLength));
    return stuffedLength;
}

// ---------------------------------------------------------------- hooks
// The clock messages, the TA time-out and the TA/PTY notifications: called
// by the send cycle on the sender thread.

void COutput::CheckClock()
{
    const int interval = GetConfig()->clockInterval;
    const std::time_t now = platform::Now();
    if (!ClockDue(static_cast<int64_t>(now), m_lastClockSecond.load(), interval))
        return;
    m_lastClockSecond = static_cast<int64_t>(now);
    // The frame carries the second that was due, even when the clock has
    // moved on since it was read.
    SendClock(now);
}

int COutput::SendClock(std::time_t now)
{
    const auto cfg = GetConfig();
    auto record = std::make_unique<out_data>();
    const int length = BuildClockFrame(now, cfg->clockUtc != 0, cfg->clockUecp == 1,
                                       cfg->clockAddress, record->frame.data());
    if (length < 0)
        return -1;
    record->sourceInput = -1;
    record->address = cfg->clockAddress;
    record->length = length;
    record->sourceSequence = 0;
    record->kind = cfg->clockUecp == 1 ? 0 : 1;
    record->converted = 0;
    record->creationTick = platform::TickMs();
    Enqueue(record.release(), 1, 0);
    return 0;
}

void COutput::CheckTaTimeout(const COutputConfig& cfg)
{
    const int64_t now = platform::MonotonicSeconds();
    if (!m_ta.ResetDue(now, cfg.taResetSeconds))
        return;
    bool sayLine = false;
    const std::string text = m_ta.BeginReset(now, sayLine);
    const uint8_t* frame = m_codec.BuildFromText(text, 0);
    const int length = m_codec.GetFrameLength();
    if (length <= 0)
        return;
    const std::vector<uint8_t> sent(frame, frame + length);
    LogToPortLog(sent.data(), length, kPortLogSent);
    if (sayLine)
        cfg.LogInfo("TA active timeout. TA reset.");
    if (Write(cfg, sent.data(), length) != 0) {
        ApplyTa(cfg, m_ta.ResetDone(TaAnswer::Missing, 0, now));
        return;
    }
    AddOut(1);
    m_resetWrittenAt = m_framesWritten;
    // The acknowledgement decides only where answers are awaited and judged;
    // elsewhere TA follows the reset as written.
    const bool oneWay = IsOneWay(cfg);
    const bool judged = !oneWay && cfg.readIgnoreAck != 1;
    TaAnswer answered = TaAnswer::Unjudged;
    int code = 0;
    if (!oneWay) {
        std::array<uint8_t, kOutputAnswerSize> answer{};
        int answerLength = 0;
        if (ReadAnswer(answer.data(), answerLength) == 0) {
            AddIn(1);
            LogToPortLog(answer.data(), answerLength, kPortLogReceived);
            code = m_codec.ReadAck(answer.data(), answerLength);
            if (judged)
                answered = code == 0 ? TaAnswer::Positive : code > 0 ? TaAnswer::Negative : TaAnswer::Missing;
        } else if (judged) {
            if (StopRequested())
                return; // cut short: tried again at the next start
            answered = TaAnswer::Missing;
        }
    }
    ApplyTa(cfg, m_ta.ResetDone(answered, code, now));
    Post(kOutputPostRefresh);
}

bool COutput::TakeLateResetAnswer(const COutputConfig& cfg, const uint8_t* answer, int length)
{
    // Only an acknowledgement that follows the reset with nothing written
    // in between answers it; a judged link only.
    if (!m_ta.AwaitsLateResetAnswer() || m_framesWritten != m_resetWrittenAt || cfg.readIgnoreAck == 1 ||
        AnswerMec(answer, length) != kUecpMecAck)
        return false;
    const int code = m_codec.ReadAck(answer, length);
    if (code < 0)
        return false;
    cfg.LogAnswer(answer, length, -1);
    ApplyTa(cfg, m_ta.LateResetAnswer(code == 0 ? TaAnswer::Positive : TaAnswer::Negative, code,
                                      platform::MonotonicSeconds()));
    Post(kOutputPostRefresh);
    return true;
}

void COutput::RestoreTaState(const COutputConfig& cfg)
{
    if (m_taRestoreDone || cfg.name.empty())
        return;
    m_taRestoreDone = true;
    const std::optional<TaStateEntry> saved = CTaStateKeeper::Instance().Find(cfg.name);
    m_taHanded = saved;
    if (!saved || m_ta.Armed())
        return;
    if (cfg.taResetSeconds == 0) {
        // The time-out was switched off since: nothing is to be reset.
        ApplyTa(cfg, {});
        return;
    }
    m_ta.Restore(*saved, TaRestoredStart(saved->onTime, platform::NowMs(), platform::MonotonicMs()));
    const std::time_t on = static_cast<std::time_t>(saved->onTime);
    std::tm local{};
    localtime_r(&on, &local);
    cfg.LogInfo(FormatText("TA on since %04d-%02d-%02d %02d:%02d:%02d (before the start): reset after %d s from then.",
                           local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                           local.tm_sec, cfg.taResetSeconds));
    ApplyTa(cfg, {});
    Post(kOutputPostRefresh);
}

void COutput::TaAnswered(const COutputConfig& cfg, TaAnswer answer, int code)
{
    ApplyTa(cfg, m_ta.FrameAnswered(answer, code));
}

TaShown COutput::GetTaShown() const
{
    std::lock_guard lock(m_taShownMutex);
    return m_taShown;
}

void COutput::ApplyTa(const COutputConfig& cfg, const TaStep& step)
{
    {
        std::lock_guard lock(m_taShownMutex);
        m_taShown = m_ta.Shown();
    }
    if (!step.info.empty())
        cfg.LogInfo(step.info);
    if (!step.error.empty())
        cfg.LogError(step.error);
    // The targets are told what the row shows from now on.
    if (step.notify)
        NotifyTa();
    if (step.notifyPty)
        NotifyPty();
    // An output without a file name keeps no state.
    if (!m_taRestoreDone || cfg.name.empty())
        return;
    std::optional<TaStateEntry> entry = m_ta.Entry(cfg.name);
    if (entry == m_taHanded)
        return;
    m_taHanded = entry;
    CTaStateKeeper::Instance().Hand(cfg.name, entry);
}

namespace {

// Where each of the five notification links is in m_notifyLinkStates.
constexpr std::size_t kTaDevice1 = 0, kTaDevice2 = 1, kPtyDevice1 = 2, kPtyDevice2 = 3, kQueueLink = 4;

struct DeviceLink {
    std::size_t slot;
    const std::string& address;
    int port;
    int enabled;
};

std::array<DeviceLink, 4> DeviceLinks(const COutputConfig& cfg)
{
    return {DeviceLink{kTaDevice1, cfg.taDeviceAddress1, cfg.taDevicePort1, cfg.taToQb17},
            DeviceLink{kTaDevice2, cfg.taDeviceAddress2, cfg.taDevicePort2, cfg.taToQb17},
            DeviceLink{kPtyDevice1, cfg.ptyDeviceAddress1, cfg.ptyDevicePort1, cfg.ptyToQb17},
            DeviceLink{kPtyDevice2, cfg.ptyDeviceAddress2, cfg.ptyDevicePort2, cfg.ptyToQb17}};
}

} // namespace

void COutput::NotifyTa()
{
    const auto cfg = GetConfig();
    const int on = m_ta.State() != 0 ? 1 : 0;
    const int tp = (m_ta.Flags() & 2) ? 1 : 0;
    if (INotificationPort* port = GetNotificationPort()) {
        for (const DeviceLink& link : DeviceLinks(*cfg)) {
            if ((link.slot == kTaDevice1 || link.slot == kTaDevice2) &&
                m_notifyLinkStates[link.slot].load() == kNotifyUsable)
                port->SetDeviceOutput(link.address, link.port, cfg->taDeviceOutput, on);
        }
    }
    if (m_notifyQueue && m_notifyLinkStates[kQueueLink].load() == kNotifyUsable)
        NotifyFailed(m_notifyQueue->SendTa(m_lastAddress.load() & 0xFFFF, on, tp, m_ta.Dsn(), m_ta.Psn()));
}

void COutput::NotifyPty()
{
    const auto cfg = GetConfig();
    const int alarm = m_ta.Pty() == 31 ? 1 : 0;
    if (INotificationPort* port = GetNotificationPort()) {
        for (const DeviceLink& link : DeviceLinks(*cfg)) {
            if ((link.slot == kPtyDevice1 || link.slot == kPtyDevice2) &&
                m_notifyLinkStates[link.slot].load() == kNotifyUsable)
                port->SetDeviceOutput(link.address, link.port, cfg->ptyDeviceOutput, alarm);
        }
    }
    if (m_notifyQueue && m_notifyLinkStates[kQueueLink].load() == kNotifyUsable)
        NotifyFailed(
            m_notifyQueue->SendPty(m_lastAddress.load() & 0xFFFF, m_ta.Pty(), m_ptyDsn.load(), m_ptyPsn.load()));
}

void COutput::NotifyFailed(const std::string& line, bool sending)
{
    const auto cfg = GetConfig();
    if (sending && line.empty()) {
        // Only a message written ends a spell of lost ones.
        FaultSpell spell;
        const int64_t now = platform::MonotonicMs();
        if (m_faults.Working(kNotifyLostWhat, now, &spell))
            cfg->LogError(FormatText("Notifications reach the message queue again after %s: %s lost.",
                                     CFaultReporter::DurationText(now - spell.sinceMs).c_str(),
                                     CFaultReporter::GroupedNumber(spell.repeats + 1).c_str()));
        return;
    }
    if (line.empty())
        return;
    // A queue that stays full or gone loses every message: said at the first,
    // counted until one is written again. A queue that cannot be named is
    // said at each start.
    if (!sending || m_faults.Failing(kNotifyLostWhat))
        cfg->LogError(line);
    ++m_notifyFailures; // after the line: whoever sees the count finds the line
}

void COutput::OpenNotifyLinks()
{
    const auto cfg = GetConfig();
    INotificationPort* port = GetNotificationPort();
    for (const DeviceLink& link : DeviceLinks(*cfg)) {
        int state = kNotifyNotConfigured;
        if (link.address != "0.0.0.0" && link.enabled && port)
            state = port->ConnectDevice(link.address, link.port) == 0 ? kNotifyUsable : kNotifyFailed;
        m_notifyLinkStates[link.slot] = state;
    }
    int queueState = kNotifyNotConfigured;
    if (cfg->msmqHost != "0.0.0.0" && cfg->toMsmq && port) {
        if (!m_notifyQueue)
            m_notifyQueue = port->CreateQueue();
        if (m_notifyQueue) {
            // A queue that cannot be named is never written to.
            const std::string error = m_notifyQueue->SetQueue(cfg->msmqHost, cfg->msmqQueue, cfg->msmqTransactional != 0);
            queueState = error.empty() ? kNotifyUsable : kNotifyFailed;
            NotifyFailed(error, false);
        }
    }
    m_notifyLinkStates[kQueueLink] = queueState;
}

void COutput::CloseNotifyLinks()
{
    const auto cfg = GetConfig();
    INotificationPort* port = GetNotificationPort();
    for (const DeviceLink& link : DeviceLinks(*cfg)) {
        if (port && m_notifyLinkStates[link.slot].load() == kNotifyUsable)
            port->ReleaseDevice(link.address, link.port);
    }
}
int COutput::NextHookDeadlineMs() const
{
    // The next clock message falls on a whole second of the wall clock, the
    // next TA reset on one of the monotonic clock.
    const auto cfg = GetConfig();
    bool any = false;
    int64_t waitMs = 0;
    auto take = [&](int64_t ms) {
        waitMs = any ? std::min(waitMs, ms) : ms;
        any = true;
    };
    if (cfg->clockInterval > 0) {
        const int64_t nowMs = platform::NowMs();
        take(NextClockSecond(nowMs / 1000, m_lastClockSecond.load(), cfg->clockInterval) * 1000 - nowMs);
    }
    // The TA reset is due on every kind of link; an output without TA on
    // has no such deadline.
    if (const int64_t second = m_ta.ResetSecond(cfg->taResetSeconds); second >= 0)
        take(second * 1000 - platform::MonotonicMs());
    if (!any)
        return -1;
    return static_cast<int>(std::min<int64_t>(WaitTowardsMs(waitMs), 24 * 3600 * 1000));
}

// ---------------------------------------------------------------- sender thread

void COutput::SleepUnlessStopped(int ms)
{
    if (ms <= 0 || StopRequested())
        return;
    platform::WaitReadable(m_stopWake.fd(), -1, ms);
}

void COutput::WaitWake(int timeoutMs, bool watchInput)
{
    if (StopRequested())
        return;
    ReportLinkDrops(); // before a sleep that nothing but new data may end
    {
        std::lock_guard lock(m_queueMutex);
        if (!m_queue.empty())
            return;
        m_senderIdle = true;
    }
    // A record queued from now on, a stop and the link's news signal m_wake.
    m_link->Wait(timeoutMs, m_wake.fd(), watchInput);
    {
        std::lock_guard lock(m_queueMutex);
        m_senderIdle = false;
    }
    m_wake.Clear();
}

void COutput::ThreadProc()
{
    platform::NameThisThread("out-send");
    int starting = kOutputStarting;
    m_state.compare_exchange_strong(starting, kOutputConnecting);
    m_openFailReported = false; // every start says an unreachable encoder anew
    m_answerMissed = false;     // left by a stop that ended the last run
    RestoreTaState(*GetConfig());
    OpenNotifyLinks();
    for (;;) {
        const int state = m_state.load();
        if (state != kOutputConnecting && state != kOutputRunning)
            break;
        Connect(*GetConfig());
        while (m_connected && m_state.load() == kOutputRunning) {
            if (m_lostBefore) {
                m_lostBefore = false;
                if (std::exchange(m_lossSaid, false))
                    GetConfig()->LogConnectionRecovered();
                AddReconnect(1);
                Post(kOutputPostRefresh);
            }
            ReportLinkDrops();
            if (SendCycle() == 0)
                continue;
            SetConnected(0);
            if (StopRequested())
                break; // the stop cut the link short: nothing was lost
            int running = kOutputRunning;
            m_state.compare_exchange_strong(running, kOutputConnecting);
            // A renewal for a missing answer is said by the answer wait, once
            // while the encoder stays silent: no loss and no return of its own.
            m_lossSaid = !std::exchange(m_answerMissed, false);
            if (m_lossSaid)
                GetConfig()->LogConnectionLost(m_link->EndReason());
            m_lostBefore = true;
            Disconnect();
            // The queued records are lost with the connection: count them.
            if (const int flushed = FlushQueue(); flushed > 0) {
                AddDropped(flushed);
                Post(kOutputPostRefresh);
            }
            break;
        }
    }
    SetConnected(0);
    Disconnect();
    CloseNotifyLinks();
    // A silent encoder's spell has its count said at the stop, not only when
    // it answers again.
    SayNoAnswerSpell(*GetConfig(), "At the stop the encoder had not answered for %s: %s renewed without an answer.");
    Post(kOutputPostStopped);
    if (!m_noSignal)
        m_stopEvent.Set();
    m_running = 0;
}

void COutput::Connect(const COutputConfig& cfg)
{
    FrameLinkEndpoint where;
    where.host = cfg.host;
    where.port = cfg.port;
    where.comPort = cfg.comPort;
    where.baudRate = cfg.baudRate;
    while (!m_connected && m_state.load() == kOutputConnecting) {
        Post(kOutputPostConnecting);
        UseLinkFor(cfg);
        if (m_link->Open(where) == IFrameLink::kOpened) {
            // One line at the end of a run of failures; after a lost
            // connection "Connection recovered!" is that line.
            if (m_openFailReported && !m_lossSaid)
                cfg.LogError("Connected to " + cfg.GetAddressText() + ".");
            m_openFailReported = false;
            Post(kOutputPostConnected);
            int connecting = kOutputConnecting;
            m_state.compare_exchange_strong(connecting, kOutputRunning);
            SetConnected(1);
        } else {
            // Said once per run of failures, not at every retry; a stop that
            // cut the attempt short is no failure.
            if (!m_openFailReported && !StopRequested()) {
                m_openFailReported = true;
                cfg.LogError("Cannot " + m_link->FailedOpenText(where) + ".");
            }
            Post(kOutputPostError);
            SleepUnlessStopped(kOutputReconnectMs);
        }
    }
}

void COutput::UseLinkFor(const COutputConfig& cfg)
{
    const FrameLinkKind kind = OutputLinkKind(cfg);
    if (m_link && m_link->Kind() == kind)
        return;
    FrameLinkOptions options;
    options.stopFd = m_stopWake.fd(); // cuts serial reads and writes short
    options.newsWake = &m_wake;       // frames from the encoder wake an idle sender too
    options.threadName = "out-recv";
    auto link = MakeFrameLink(kind, options);
    std::lock_guard lock(m_linkMutex);
    m_link = std::move(link);
    m_linkDropsSeen = 0;
    if (StopRequested())
        m_link->Cancel(); // the stop cancelled the link this one replaces
}

void COutput::ReportLinkDrops()
{
    if (const int n = TakeNewDrops(*m_link, m_linkDropsSeen); n > 0) {
        GetConfig()->LogFault(kLinkDropWhat, LinkDropText(n), static_cast<uint64_t>(n));
        AddDropped(n);
        Post(kOutputPostRefresh);
    }
}

int COutput::Disconnect()
{
    if (m_link) {
        ReportLinkDrops();
        m_link->Close();
    }
    return 0;
}

int COutput::Write(const COutputConfig& cfg, const uint8_t* frame, int length)
{
    int result;
    if (cfg.shortFrame && m_link->TakesShortFrames()) {
        // Address to message: STA, CRC and STP stay off.
        if (length < 5)
            return -1;
        result = m_link->Send(frame + 1, length - 4);
    } else {
        result = m_link->Send(frame, length);
    }
    m_sendTick = platform::TickMs();
    ++m_framesWritten;
    return result == 0 ? 0 : -1;
}

int COutput::ReadAnswer(uint8_t* buffer, int& length)
{
    length = 0;
    return m_link->ReadFrame(std::span<uint8_t>(buffer, kOutputAnswerSize), length, FrameWait::Answer);
}

bool COutput::IsConnectionGone() const
{
    // The encoder closed a TCP connection: renew it now rather than lose the
    // next record to a failing write. Only ever asked before the idle wait,
    // which watches the encoder's socket: a close ends that wait at once, so
    // what the last read or wait found is enough (no look of its own).
    return m_link->PeerSeenGone();
}

void COutput::LogToPortLog(const uint8_t* bytes, int length, int direction)
{
    std::shared_ptr<IPortLogSink> log = GetPortLog();
    if (log && log->IsVisible() && length > 0)
        log->AddFrame(std::vector<uint8_t>(bytes, bytes + length), direction);
}

void COutput::PassBack(const COutputConfig& cfg, int source, uint8_t* answer, int length)
{
    CInput* input = InputAt(source);
    if (!input) {
        cfg.LogAnswer(answer, length, -1); // no input to take it: the data log still shows it
        return;
    }
    cfg.LogAnswer(answer, length, source);
    if (m_lastEnqueueWasCopy)
        return;
    const int replyLength = PrepareReply(answer, length, kOutputAnswerSize);
    if (replyLength == 0) {
        cfg.LogFault("answers from the encoder without a UECP frame",
                     "Answer from encoder holds no UECP frame: " +
                         BytesToHexText(answer, static_cast<std::size_t>(length)));
        return;
    }
    input->SendBack(answer, replyLength, cfg);
}

void COutput::AnswerCame(const COutputConfig& cfg)
{
    SayNoAnswerSpell(cfg, "The encoder answers again after %s: %s renewed without an answer.");
}

void COutput::SayNoAnswerSpell(const COutputConfig& cfg, const char* format)
{
    FaultSpell spell;
    const int64_t now = platform::MonotonicMs();
    if (!m_faults.Working(kNoAnswerWhat, now, &spell))
        return;
    const std::string renewed =
        spell.repeats == 0 ? "1 connection" : CFaultReporter::GroupedNumber(spell.repeats + 1) + " connections";
    cfg.LogError(FormatText(format, CFaultReporter::DurationText(now - spell.sinceMs).c_str(), renewed.c_str()));
}

// The MEC of a stuffed answer, -1 when it holds no frame.
int COutput::AnswerMec(const uint8_t* answer, int length)
{
    int unstuffedLength = 0;
    const uint8_t* unstuffed = m_codec.Unstuff(answer, length, unstuffedLength);
    return unstuffedLength > 5 ? unstuffed[5] : -1;
}

void COutput::AcceptAck(const uint8_t* answer, int length)
{
    m_avgAnswerTime = static_cast<int>(m_answerTime.Add(platform::TickDiff(platform::TickMs(), m_sendTick)));
    // The code decides whether the encoder took a TA/TP message.
    const int code = m_codec.ReadAck(answer, length);
    const auto cfg = GetConfig();
    if (code == 0)
        TaAnswered(*cfg, TaAnswer::Positive, 0);
    else if (code > 0)
        TaAnswered(*cfg, TaAnswer::Negative, code);
    else
        TaAnswered(*cfg, TaAnswer::Missing, 0); // no acknowledgement that can be read
}

int COutput::SendCycle()
{
    const auto cfg = GetConfig();
    if (cfg->clockInterval != 0)
        CheckClock();
    // The TA reset keeps the pause like any other frame: it waits for the
    // end of the pause after the last frame, and the next frame waits for
    // the pause after it.
    if (m_pauseEnd.Passed()) {
        const uint64_t written = m_framesWritten;
        CheckTaTimeoutWhenOn(*cfg);
        if (m_framesWritten != written) {
            m_pauseEnd = platform::Deadline::In(kOutputPauseMs);
            return 0;
        }
    }
    std::unique_ptr<out_data> record;
    bool pausing = false;
    {
        std::lock_guard lock(m_queueMutex);
        m_queueCount = static_cast<int>(m_queue.size());
        if (!m_queue.empty()) {
            pausing = !m_pauseEnd.Passed();
            if (!pausing) {
                record = std::move(m_queue.front());
                m_queue.pop_front();
                m_queueCount = static_cast<int>(m_queue.size());
            }
        }
    }
    if (pausing) {
        // The record waits, still queued, for the end of the pause (a stop
        // cuts it short).
        if (!StopRequested())
            platform::WaitReadableUntil(m_stopWake.fd(), m_pauseEnd);
        return 0;
    }
    if (!record)
        return IdleStep(*cfg);
    const int result = SendRecord(std::move(record), *cfg);
    if (result == 0)
        m_pauseEnd = platform::Deadline::In(kOutputPauseMs); // paces the encoder
    return result;
}

void COutput::DropUnsendable(const COutputConfig& cfg, int length)
{
    cfg.LogError(FormatText("Frame of %d bytes does not fit the send buffer. Data dropped!", length));
    AddDropped(1);
    Post(kOutputPostRefresh);
}

int COutput::SendRecord(std::unique_ptr<out_data> record, const COutputConfig& cfg)
{
    const int kind = record->kind;
    if (record->length < kUecpMinFrame || record->length > kOutDataFrameSize) {
        DropUnsendable(cfg, record->length);
        return 0;
    }
    uint8_t* f = record->frame.data();

    const int code = kind == 0 ? f[5] : f[4];
    if (!PassesMecFilter(code, kind)) {
        AddDropped(1);
        Post(kOutputPostRefresh);
        return 0;
    }

    m_lastAddress = record->address;
    RewriteAddress(*record, cfg.address, g_keepOriginalAddr.load(), g_substZeroAddr.load());

    int taFlags = -1; // TA/TP flags of a TA/TP message
    int taDsn = 0, taPsn = 0;
    int pty = -1;
    const bool logPty = g_logEventPty.load() != 0;
    // The TA/PTY values are read only from inside the message.
    const bool hasValues = kind == 0 && UecpMessageByte(f, record->length, 8) >= 0;
    if (hasValues && f[5] == 0x03) {
        taDsn = f[6];
        taPsn = f[7];
        taFlags = f[8];
    } else if (hasValues && f[5] == 0x07) {
        m_ptyDsn = f[6];
        m_ptyPsn = f[7];
        pty = f[8];
        if (logPty || pty == 0 || pty == 31)
            g_eventLog.LogPtyChange(cfg.GetAddressText(), cfg.label, pty, 0, record->address, f[6], f[7]);
    } else if (kind == 1 && f[4] == 0x80) {
        int dsn = 0, psn = 0, found = 0;
        if (FindDxaPty(f, record->length, dsn, psn, found)) {
            m_ptyDsn = dsn;
            m_ptyPsn = psn;
            m_ta.PtyOfDxa(found);
            ApplyTa(cfg, {});
            if (logPty || found == 0 || found == 31)
                g_eventLog.LogPtyChange(cfg.GetAddressText(), cfg.label, found, 1, record->address, dsn, psn);
        }
    }

    const int counter = m_sequence.load();
    // A frame its input built: the input's data log shows it as it goes out,
    // with this output's address, counter and CRC (unstuffed).
    std::unique_ptr<out_data> asSent;
    if (record->logWhenSent && kind == 0) {
        asSent = std::make_unique<out_data>(*record);
        PrepareFrame(*asSent, counter, 1, m_codec);
    }
    const int length = PrepareFrame(*record, counter, cfg.shortFrame, m_codec);
    if (length < 0) {
        DropUnsendable(cfg, record->length);
        return 0;
    }
    m_sequence = NextSequence(counter, kind);

    if (Write(cfg, record->frame.data(), length) != 0) {
        // The record is lost with the connection: count it with the flushed ones.
        AddDropped(1);
        return -1;
    }

    m_avgQueueDelay =
        static_cast<int>(m_queueDelay.Add(platform::TickDiff(m_sendTick, record->creationTick)));
    AddOut(1);
    if (taFlags >= 0) {
        m_ta.FrameWritten(taDsn, taPsn, taFlags, cfg.taResetSeconds, platform::MonotonicSeconds(),
                          static_cast<int64_t>(platform::Now()));
        ApplyTa(cfg, {});
    }
    if (pty != -1)
        m_ta.PtyWritten(pty); // shown and told once its answer is judged
    LogToPortLog(record->frame.data(), length, kPortLogSent);

    const int previous = m_currentSource.load();
    m_previousSource = previous;
    m_currentSource = record->sourceInput;
    if (previous == -1)
        m_previousSource = record->sourceInput;

    cfg.LogSent(*record);
    if (asSent)
        if (CInput* source = InputAt(record->sourceInput))
            source->LogForward(*asSent, &cfg, kInputLogData);
    // The pause between frames follows the frame's log lines: they belong to
    // the moment it went out.
    SleepUnlessStopped(cfg.frameDelay);
    const int converted = record->converted;
    record.reset();

    if (kind == 1) {
        Post(kOutputPostRefresh);
        return 0;
    }
    // Over a one-way link (UDP, or an encoder set one-way) no answer is
    // awaited: one that comes anyway is taken with the unasked ones. Where
    // the answer is not judged ("Read but ignore ACK"), TA and PTY follow
    // the frame as written, as on a one-way link.
    const bool oneWay = IsOneWay(cfg);
    if (converted != 0 || oneWay || cfg.readIgnoreAck == 1) {
        TaAnswered(cfg, TaAnswer::Unjudged, 0);
        Post(kOutputPostRefresh);
        if (oneWay || cfg.readIgnoreAck == 0)
            return 0;
    }

    std::array<uint8_t, kOutputAnswerSize> answer{};
    int answerLength = 0;
    if (ReadAnswer(answer.data(), answerLength) != 0) {
        if (cfg.readIgnoreAck != 1) {
            TaAnswered(cfg, TaAnswer::Missing, 0);
            // A stop that cut the wait short is no missing answer. The
            // renewals go on while the encoder is silent; said at the first.
            if (!StopRequested()) {
                m_answerMissed = true;
                if (m_faults.Failing(kNoAnswerWhat))
                    cfg.LogError(FormatText("No answer within %s: connection renewed.",
                                            AnswerWaitText(m_link->Kind()).c_str()));
            }
            return -1;
        }
        // A stop that cut the wait short is no missing answer.
        if (!StopRequested())
            cfg.LogAnswer(nullptr, 0, -1);
        return 0;
    }
    AnswerCame(cfg);
    AddIn(1);
    LogToPortLog(answer.data(), answerLength, kPortLogReceived);
    const int mec = AnswerMec(answer.data(), answerLength);
    if (cfg.readIgnoreAck == 1) {
        cfg.LogAnswer(answer.data(), answerLength, -1);
    } else if (mec == kUecpMecAck) {
        AcceptAck(answer.data(), answerLength);
        PassBack(cfg, m_currentSource.load(), answer.data(), answerLength);
    } else {
        // An answer to an earlier request; the acknowledgement may follow.
        PassBack(cfg, m_previousSource.load(), answer.data(), answerLength);
        if (ReadAnswer(answer.data(), answerLength) == 0) {
            LogToPortLog(answer.data(), answerLength, kPortLogReceived);
            AddIn(1);
            if (AnswerMec(answer.data(), answerLength) == kUecpMecAck) {
                AcceptAck(answer.data(), answerLength);
                PassBack(cfg, m_currentSource.load(), answer.data(), answerLength);
            }
        }
    }
    // A TA/TP or PTY message whose acknowledgement did not come.
    TaAnswered(cfg, TaAnswer::Missing, 0);
    Post(kOutputPostRefresh);
    return 0;
}

int COutput::IdleStep(const COutputConfig& cfg)
{
    const bool readsAnswers = ReadsAnswers(cfg);
    if (readsAnswers && m_link->Pending() != 0) {
        std::array<uint8_t, kOutputAnswerSize> answer{};
        int answerLength = 0;
        if (ReadAnswer(answer.data(), answerLength) == 0) {
            AnswerCame(cfg);
            AddIn(1);
            LogToPortLog(answer.data(), answerLength, kPortLogReceived);
            // A one-way output reads only to keep its link drained: what the
            // encoder says is logged and goes back to no studio.
            if (IsOneWay(cfg))
                cfg.LogAnswer(answer.data(), answerLength, -1);
            else if (!TakeLateResetAnswer(cfg, answer.data(), answerLength))
                PassBack(cfg, m_currentSource.load(), answer.data(), answerLength);
            return 0;
        }
    }
    if (IsConnectionGone())
        return -1;
    // After the TA check of this cycle: its deadline is the next one. A
    // reset due within the pause after a frame waits for the pause's end.
    int waitMs = NextHookDeadlineMs();
    if (waitMs >= 0 && !m_pauseEnd.Passed())
        waitMs = std::max(waitMs, m_pauseEnd.LeftMs());
    WaitWake(waitMs, readsAnswers);
    return 0;
}

bool COutput::IsOneWay(const COutputConfig& cfg) const
{
    return cfg.unidirectional != 0 || !m_link->IsTwoWay();
}

bool COutput::ReadsAnswers(const COutputConfig& cfg) const
{
    if (!m_link->IsTwoWay())
        return false; // UDP: no receive side
    if (cfg.unidirectional == 0 || cfg.readIgnoreAck != 0)
        return true;
    // One-way with line 40 = 0: a serial line may have no receive wire, so
    // nothing is read from it. A TCP link reads its socket in every wait:
    // what it lists must be taken, or the idle wait would never sleep.
    return m_link->Kind() != FrameLinkKind::Serial;
}

void COutput::CheckTaTimeoutWhenOn(const COutputConfig& cfg)
{
    if (!m_ta.Armed())
        return;
    // An answer that came unasked is taken by the idle step first: the
    // reset's own answer must not be mistaken for it.
    if (ReadsAnswers(cfg) && m_link->Pending() != 0)
        return;
    CheckTaTimeout(cfg);
}
