#include "feeds/gpio_input.h"

#include <algorithm>
#include <thread>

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

bool CGPIOInput::Pause(int ms, int wake)
{
    if (StopRequested())
        return false;
    platform::WaitReadable(m_stopWake.fd(), wake, ms);
    return !StopRequested();
}

std::string CGPIOInput::DeviceKey(const Device& d)
{
    return FormatText("device %s:%d", d.address.c_str(), d.port);
}

void CGPIOInput::Problem(int n, const std::string& text)
{
    // One line per outage of the device, not one per retry: a device that
    // answers every log-in with another garbled reply is still one outage.
    const Device& d = m_devices[n];
    if (m_input.Faults().Failing(DeviceKey(d)))
        m_input.LogError(nullptr, 0, FormatText("%s TA(%d) is not watched.", text.c_str(), n + 1), 0);
}

int CGPIOInput::RowCode(int link1, int link2)
{
    const auto down = [](int link) { return link == kLinkToConnect || link == kLinkFailed; };
    if (!down(link1) && !down(link2))
        return 1;
    if (link1 == kLinkConnected || link2 == kLinkConnected)
        return 8;
    return 4;
}

int CGPIOInput::Link(int n) const
{
    std::lock_guard<std::mutex> lock(m_linkMutex);
    return m_devices[n].link;
}

void CGPIOInput::SetLink(int n, int link)
{
    std::lock_guard<std::mutex> lock(m_linkMutex);
    m_devices[n].link = link;
}

void CGPIOInput::PostRow()
{
    int code = 0;
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        code = RowCode(m_devices[0].link, m_devices[1].link);
    }
    Post(code);
}

// ---- worker

void CGPIOInput::ThreadProc()
{
    platform::NameThisThread("in-gpio");
    AdvanceRunState(RunState::Started, RunState::Running);
    for (int n = 0; n < 2; ++n)
        SetLink(n, FirstLink(m_devices[n].address));
    m_deviceUp.Clear();
    m_deviceDown.Clear();
    Post(0);
    if (Link(0) == kLinkUnused && Link(1) == kLinkUnused) {
        Post(1);
        Pause(-1); // nothing to read: no reason to wake before the stop
    } else {
        std::thread connector([this] {
            platform::NameThisThread("in-gpio-conn");
            ConnectLoop();
        });
        while (!StopRequested()) {
            if (Link(0) != kLinkConnected && Link(1) != kLinkConnected) {
                Pause(-1, m_deviceUp.fd());
                m_deviceUp.Clear();
                continue;
            }
            // One pass reads both devices, so contacts that change together
            // are told together.
            const int readDelay = std::max(0, Pool().ReadDelay());
            PollDevice(0);
            if (!Pause(readDelay))
                break;
            PollDevice(1);
            if (StopRequested())
                break;
            for (int n = 0; n < 2; ++n)
                if (ReportChange(m_devices[n], m_devices[1 - n], n + 1))
                    Post(2);
            if (!Pause(readDelay))
                break;
        }
        connector.join();
    }
    for (Device& d : m_devices)
        if (d.link == kLinkConnected)
            Pool().Release(d.address, d.port);
    Post(3);
    WorkerEnded();
}

void CGPIOInput::ConnectLoop()
{
    while (!StopRequested()) {
        bool tried = false;
        bool down = false;
        for (int n = 0; n < 2 && !StopRequested(); ++n) {
            const int link = Link(n);
            if (link != kLinkToConnect && link != kLinkFailed)
                continue;
            ConnectDevice(n);
            tried = true;
            down = down || Link(n) != kLinkConnected;
        }
        if (StopRequested())
            break;
        if (tried)
            PostRow();
        if (down) {
            Pause(kRetryPauseMs);
            continue;
        }
        // Every device used is watched: wait until the reader gives one
        // back. A device that takes the log-in but fails every read would
        // otherwise be logged in again at once, over and over: a pause
        // before each new log-in.
        Pause(-1, m_deviceDown.fd());
        m_deviceDown.Clear();
        Pause(kRetryPauseMs);
    }
}

void CGPIOInput::ConnectDevice(int n)
{
    Device& d = m_devices[n];
    const int number = n + 1;
    if (PingBeforeConnect(d, number)) {
        d.answered = true;
    } else if (!StopRequested()) {
        Problem(n, FormatText("TA(%d) %s does not answer the ping.", number, d.address.c_str()));
    }
    if (!d.answered || StopRequested()) {
        SetLink(n, kLinkFailed);
        return;
    }
    if (Pool().Connect(d.address, d.port, m_stopWake.fd()) == 1) {
        // The end of every outage said is said too.
        if (m_input.Faults().Working(DeviceKey(d)))
            m_input.LogError(nullptr, 0, FormatText("TA(%d) %s:%d connected again.", number, d.address.c_str(), d.port),
                             0);
        if (d.failedReads == 0) // within a streak of failed reads, its end is told instead
            m_input.LogInfo(FormatText("TA(%d) %s:%d connected.", number, d.address.c_str(), d.port));
        SetLink(n, kLinkConnected);
        m_deviceUp.Signal();
        return;
    }
    if (!StopRequested())
        Problem(n, FormatText("TA(%d) %s:%d cannot be connected: %s.", number, d.address.c_str(), d.port,
                              Pool().LastError(d.address, d.port).c_str()));
    SetLink(n, kLinkFailed);
}

bool CGPIOInput::PollDevice(int n)
{
    if (Link(n) != kLinkConnected)
        return true;
    Device& d = m_devices[n];
    const int number = n + 1;
    uint16_t word = 0;
    if (Pool().GetInputs(d.address, d.port, word, m_stopWake.fd()) != 1) {
        if (StopRequested())
            return false; // the stop cut the read short: no fault of the device
        d.answered = false; // it must answer a ping again
        // One pair of lines for a streak of failed reads.
        if (d.failedReads++ == 0) {
            m_input.LogError(nullptr, 0, "GetInputStatus Fail!", 0);
            Problem(n, FormatText("TA(%d) %s:%d: %s.", number, d.address.c_str(), d.port,
                                  Pool().LastError(d.address, d.port).c_str()));
        }
        SetLink(n, kLinkToConnect); // the connector's again
        PostRow();
        m_deviceDown.Signal();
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
