#include "feeds/gpio_input.h"

#include <algorithm>

#include "engine/util/text_format.h"
#include "engine/view_notifier.h"
#include "feeds/web_io_pool.h"
#include "platform/thread_name.h"

void CGPIOInput::Register()
{
    RegisterPart<CGPIOInput>(kInputGpio);
}

CGPIOInput::CGPIOInput(CInput& input, CWebIOPool* pool, uint32_t steadyMs)
    : CContactInput(input, pool), m_steadyMs(steadyMs)
{
    Pool(); // the process's pool reads its list (and warns of a missing one) here, on the GUI thread
}

CGPIOInput::~CGPIOInput()
{
    EndWorker();
}

void CGPIOInput::Init(const std::string& address1, const std::string& address2, int bit, int port1, int port2,
                      const std::string& listText, int kind)
{
    InitDevices(address1, address2, port1, port2, listText, kind);
    m_bit = static_cast<uint16_t>(std::clamp(bit, 0, kMaxBit));
}

// ---- thread control

int CGPIOInput::TakeLines(const InputConfig& c)
{
    if (c.gpioInput < 0 || c.gpioInput > kMaxBit) {
        m_input.LogError(nullptr, 0,
                         FormatText("Cannot start: the I/O bit %d is outside 0..%d.", c.gpioInput, kMaxBit), 0);
        return -1;
    }
    Init(c.ipAddress, c.webIoAddress2, c.gpioInput, c.webIoPort1, c.webIoPort2, c.notifyList, c.notifyKind);
    return 0;
}

bool CGPIOInput::Pause(int ms)
{
    if (StopRequested())
        return false;
    platform::WaitReadable(m_stopWake.fd(), -1, ms);
    return !StopRequested();
}

std::string CGPIOInput::DeviceKey(const Device& d)
{
    return FormatText("device %s:%d", d.address.c_str(), d.port);
}

void CGPIOInput::Problem(Device& d, const std::string& text)
{
    // One line per outage of the device, not one per retry: a device that
    // answers every log-in with another garbled reply is still one outage.
    if (m_input.Faults().Failing(DeviceKey(d)))
        m_input.LogError(nullptr, 0, text, 0);
    d.problem = text;
}

// ---- worker

void CGPIOInput::ThreadProc()
{
    platform::NameThisThread("in-gpio");
    AdvanceRunState(RunState::Started, RunState::Connecting);
    for (Device& d : m_devices)
        d.link = FirstLink(d.address);
    m_connected = 0;
    const bool anyUsed = m_devices[0].link != kLinkUnused || m_devices[1].link != kLinkUnused;
    while (!StopRequested()) {
        while (!m_connected.load() && InRunState(RunState::Connecting)) {
            Post(0);
            for (int n = 0; n < 2 && !StopRequested(); ++n)
                ConnectDevice(m_devices[n], n + 1);
            if (StopRequested())
                break;
            if (m_devices[0].link == kLinkFailed || m_devices[1].link == kLinkFailed) {
                Post(4);
                Pause(kRetryPauseMs);
            }
            if (m_devices[0].link > 0 && m_devices[1].link > 0) {
                Post(1);
                AdvanceRunState(RunState::Connecting, RunState::Running);
                m_connected = 1;
            }
        }
        if (!anyUsed) {
            Pause(-1); // nothing to read: no reason to wake before the stop
            break;
        }
        while (m_connected.load() && InRunState(RunState::Running)) {
            const int readDelay = std::max(0, Pool().ReadDelay());
            if (!PollDevice(m_devices[0], 1) || !Pause(readDelay) || !PollDevice(m_devices[1], 2))
                break;
            for (int n = 0; n < 2; ++n)
                if (ReportChange(m_devices[n], m_devices[1 - n], n + 1))
                    Post(2);
            if (!Pause(readDelay))
                break;
        }
    }
    for (Device& d : m_devices)
        if (d.link == kLinkConnected)
            Pool().Release(d.address, d.port);
    m_connected = 0;
    Post(3);
    WorkerEnded();
}

void CGPIOInput::ConnectDevice(Device& d, int number)
{
    if (d.link != kLinkToConnect && d.link != kLinkFailed)
        return;
    if (AnswersPing(d.address)) {
        d.answered = true;
    } else {
        Problem(d, FormatText("TA(%d) %s does not answer the ping.", number, d.address.c_str()));
        Post(4);
        Pause(kRetryPauseMs);
    }
    if (!d.answered || StopRequested())
        return;
    if (Pool().Connect(d.address, d.port, m_stopWake.fd()) == 1) {
        d.link = kLinkConnected;
        d.problem.clear();
        // The end of every outage said is said too.
        if (m_input.Faults().Working(DeviceKey(d)))
            m_input.LogError(nullptr, 0, FormatText("TA(%d) %s:%d connected again.", number, d.address.c_str(), d.port),
                             0);
        if (d.failedReads == 0) // within a streak of failed reads, its end is told instead
            m_input.LogInfo(FormatText("TA(%d) %s:%d connected.", number, d.address.c_str(), d.port));
    } else {
        d.link = kLinkFailed;
        if (!StopRequested())
            Problem(d, FormatText("TA(%d) %s:%d cannot be connected: %s.", number, d.address.c_str(), d.port,
                                  Pool().LastError(d.address, d.port).c_str()));
    }
}

bool CGPIOInput::PollDevice(Device& d, int number)
{
    if (d.link != kLinkConnected)
        return true;
    uint16_t word = 0;
    if (Pool().GetInputs(d.address, d.port, word, m_stopWake.fd()) != 1) {
        m_connected = 0;
        AdvanceRunState(RunState::Running, RunState::Connecting);
        d.link = kLinkToConnect;
        d.answered = false; // it must answer a ping again
        if (StopRequested())
            return false; // the stop cut the read short: no fault of the device
        // A device that takes the log-in but fails every read would otherwise
        // be logged in again at once, over and over: one pair of lines for
        // the streak, and a pause before each new log-in.
        if (d.failedReads++ == 0) {
            m_input.LogError(nullptr, 0, "GetInputStatus Fail!", 0);
            Problem(d, FormatText("TA(%d) %s:%d: %s.", number, d.address.c_str(), d.port,
                                  Pool().LastError(d.address, d.port).c_str()));
        }
        Post(4);
        Pause(kRetryPauseMs);
        return false;
    }
    // A good read or a few do not end a streak: a device that serves a
    // read or a few a connection and hangs up would write its lines anew on
    // every connection.
    if (d.failedReads > 0 && Pool().ReadingSpanMs(d.address, d.port) >= m_steadyMs) {
        m_input.LogInfo(FormatText("TA(%d) %s:%d read again after %d failed reads.", number, d.address.c_str(),
                                   d.port, d.failedReads));
        d.failedReads = 0;
    }
    d.current = word & (1u << m_bit);
    return true;
}

int CGPIOInput::SendNotifications(int value)
{
    return ::SendNotifications(m_input, m_index, m_targets, m_kind, value);
}
