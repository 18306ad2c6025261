#pragma once
// What the QB17 and GP I/O inputs share around their workers, whose connect
// and poll phases differ: registration, the device pool, the two devices, the
// notification list, the report of a changed contact, and the worker's start
// and stop with its run state (RunState, one set for both parts). A part's
// destructor must end the worker (EndWorker) while its members stand.
// Concurrency: Start and SetIndex on the GUI thread; the worker owns the
// devices.
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/input.h"
#include "engine/input_worker.h"
#include "engine/util/text_format.h"
#include "feeds/contact_device.h"
#include "platform/clock.h"
#include "feeds/notify_target.h"

template <class DeviceT, class PoolType>
class CContactInput : public CInputWorker, public ContactDeviceLinks {
public:
    // The worker's run state: one set for both parts.
    enum class RunState : int {
        Running = 0,    // at work: the QB17 worker, the GP I/O poll phase
        Started = 1,    // started, the worker not at work yet
        Stopped = 2,    // stopped, or a stop requested
        Connecting = 3, // the GP I/O connect phase
    };

    void SetIndex(int index) override { m_index = index; }
    // Takes the part's lines and starts the worker: 0; what the start
    // preparation refused with, or -1 when TakeLines refused.
    int Start() override
    {
        if (const int prepared = PrepareStart(); prepared != kMayLaunch)
            return prepared;
        if (TakeLines(m_input.Config()) != 0)
            return -1;
        m_runState = RunState::Started;
        LaunchWorker([this] { ThreadProc(); });
        return 0;
    }
    const std::vector<NotifyTarget>& Targets() const { return m_targets; }
    // Sends the message for value (0 or 1) to the outputs of every row; 1
    // when the last row reached at least one output, else 0.
    virtual int SendNotifications(int value) = 0;

protected:
    using Device = DeviceT;

    // steadyMs: what ends the outage of a device lost again soon after a
    // return (DeviceReturnRule).
    CContactInput(CInput& input, PoolType* pool, int64_t steadyMs)
        : CInputWorker(input), m_pool(pool), m_index(input.GetIndex()), m_steadyMs(steadyMs)
    {
    }

    // Makes CInput::Start run a Part for inputs of the type.
    template <class Part>
    static void RegisterPart(int type)
    {
        CInput::SetPartFactory(type,
                               [](CInput& input) -> std::unique_ptr<CInputPart> { return std::make_unique<Part>(input); });
    }

    // Fresh states for the two devices, the list parsed with the kind.
    void InitDevices(const std::string& address1, const std::string& address2, int port1, int port2,
                     const std::string& listText, int kind)
    {
        m_devices[0] = Device{};
        m_devices[1] = Device{};
        m_devices[0].address = address1;
        m_devices[0].port = port1;
        m_devices[1].address = address2;
        m_devices[1].port = port2;
        for (Device& d : m_devices)
            d.returnRule = DeviceReturnRule(m_steadyMs);
        m_kind = kind;
        m_targets = ParseNotifyTargets(listText, kind);
    }

    // Acts on a changed contact (value 0 or a device's value, which sends 1):
    // the info line, the notification (one for both contacts when they now
    // agree), In and, when an output was reached, Out. true when it changed.
    bool ReportChange(Device& changed, Device& other, int number)
    {
        if (changed.current == changed.reported)
            return false;
        m_input.LogInfo(FormatText("TA(%d) change from %d to: %d - TA(%d) = %d", number, changed.reported,
                                   changed.current, number == 1 ? 2 : 1, other.current));
        changed.reported = changed.current;
        // Both contacts at the same value: one notification for the two.
        if (changed.current == other.current)
            other.reported = changed.current;
        if (SendNotifications(changed.current != 0 ? 1 : 0) == 1)
            m_input.AddOut(1);
        m_input.AddIn(1);
        return true;
    }

    // The key of device n's outages in the input's fault reporter.
    std::string DeviceKey(int n) const
    {
        return FormatText("device %s:%d", m_devices[n].address.c_str(), m_devices[n].port);
    }
    // A failure of device n (no ping answer, no connection, a failed read).
    // The first of an outage is said: text, then "TA(n) is not watched.";
    // true then. The outage's further failures are only counted.
    // The caller's thread owns device n.
    bool DeviceFailed(int n, const std::string& text)
    {
        Device& d = m_devices[n];
        d.returnRule.Failed(platform::MonotonicMs());
        ++d.failures;
        if (!m_input.Faults().Failing(DeviceKey(n)))
            return false;
        d.failures = 1;
        m_input.LogError(nullptr, 0, FormatText("%s TA(%d) is not watched.", text.c_str(), n + 1), 0);
        return true;
    }
    // A good read of device n: ends the outage said, when the read counts as
    // its end (DeviceReturnRule), with a line in the error log that closes
    // the one that said it, and the count in the info log. true then.
    bool DeviceRead(int n)
    {
        Device& d = m_devices[n];
        if (!m_input.Faults().IsFailing(DeviceKey(n)) || !d.returnRule.EndsOutage(platform::MonotonicMs()))
            return false;
        if (!m_input.Faults().Working(DeviceKey(n)))
            return false;
        m_input.LogError(nullptr, 0, FormatText("TA(%d) %s:%d connected again.", n + 1, d.address.c_str(), d.port),
                         0);
        m_input.LogInfo(FormatText("TA(%d) %s:%d read again after %d failed attempts.", n + 1, d.address.c_str(),
                                   d.port, d.failures));
        d.failures = 0;
        return true;
    }
    // Whether device n is in an outage said (any thread).
    bool DeviceLost(int n) const { return m_input.Faults().IsFailing(DeviceKey(n)); }
    // The link device n shows in the row: failed through a whole outage,
    // whatever its connection does meanwhile, so the row does not flicker
    // with each new log-in.
    int ShownLink(int n, int link) const
    {
        return link != kLinkUnused && DeviceLost(n) ? kLinkFailed : link;
    }

    // Pings device d, TA(number), before its connect: true when it may be
    // connected: it answered, or no ping can be made in this run (the
    // connect decides then; the error log says so once a start for the
    // device). false: it did not answer, which the part says its own way.
    bool PingBeforeConnect(Device& d, int number)
    {
        switch (PingDevice(d.address)) {
        case PingResult::Answered:
            return true;
        case PingResult::NotMade:
            if (!std::exchange(d.notPingedSaid, true))
                m_input.LogError(nullptr, 0, NotPingedText(number, d.address), 0);
            return true;
        case PingResult::Silent:
            break;
        }
        return false;
    }

    // The part's own lines, before its worker starts: 0, or non-zero (with
    // an error line) to refuse the start.
    virtual int TakeLines(const InputConfig& config) = 0;
    virtual void ThreadProc() = 0;

    PoolType& Pool() const { return m_pool ? *m_pool : PoolType::Instance(); }
    void Post(int code) { m_input.PostToView(code); }
    void OnStopRequested() override { m_runState = RunState::Stopped; }
    // The worker's step from one state to the next; false (and nothing
    // changes) when the state is no longer from: a stop request is kept.
    bool AdvanceRunState(RunState from, RunState to) { return m_runState.compare_exchange_strong(from, to); }
    bool InRunState(RunState state) const { return m_runState.load() == state; }

    PoolType* m_pool;
    int m_index = -1;
    const int64_t m_steadyMs;
    Device m_devices[2];
    int m_kind = kNotifyKindPty;
    std::vector<NotifyTarget> m_targets;
    std::atomic<RunState> m_runState{RunState::Stopped};
};
