#include "feeds/gpio_input.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "engine/util/text_format.h"
#include "engine/view_notifier.h"
#include "feeds/web_io_pool.h"
#include "platform/thread_name.h"
#include "platform/tick.h"

void CGPIOInput::Register()
{
    RegisterPart<CGPIOInput>(kInputGpio);
}

CGPIOInput::CGPIOInput(CInput& input, CWebIOPool* pool, uint32_t steadyMs)
    : CContactInput(input, pool, steadyMs)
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

bool CGPIOInput::AskRead(int n)
{
    std::lock_guard<std::mutex> lock(m_linkMutex);
    if (m_devices[n].link != kLinkConnected || m_reading[n])
        return false;
    m_reading[n] = true;
    m_readDone[n].Clear();
    m_readDue[n].Signal();
    return true;
}

void CGPIOInput::PostRow()
{
    int code = 0;
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        // Not before each device used has had its first attempt: a device
        // not tried yet is no device lost.
        for (const Device& d : m_devices)
            if (d.link != kLinkUnused && !d.tried)
                return;
        code = RowCode(ShownLink(0, m_devices[0].link), ShownLink(1, m_devices[1].link));
        if (code == m_rowCode)
            return;
        m_rowCode = code;
    }
    Post(code);
}

// ---- worker

void CGPIOInput::ThreadProc()
{
    platform::NameThisThread("in-gpio");
    AdvanceRunState(RunState::Started, RunState::Running);
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        for (int n = 0; n < 2; ++n) {
            m_devices[n].link = FirstLink(m_devices[n].address);
            m_devices[n].tried = false;
            m_word[n] = 0;
            m_reading[n] = false;
            m_readDue[n].Clear();
            m_readDone[n].Clear();
        }
        m_rowCode = -1;
    }
    m_deviceUp.Clear();
    Post(0);
    if (Link(0) == kLinkUnused && Link(1) == kLinkUnused) {
        Post(1);
        Pause(-1); // nothing to read: no reason to wake before the stop
    } else {
        std::vector<std::thread> readers;
        for (int n = 0; n < 2; ++n)
            if (Link(n) != kLinkUnused)
                readers.emplace_back([this, n] {
                    platform::NameThisThread(n == 0 ? "in-gpio-ta1" : "in-gpio-ta2");
                    DeviceLoop(n);
                });
        while (!StopRequested()) {
            if (Link(0) != kLinkConnected && Link(1) != kLinkConnected) {
                Pause(-1, m_deviceUp.fd());
                m_deviceUp.Clear();
                continue;
            }
            // A pass asks both readers for a read and reports at once, so
            // contacts that change together are told together; then it
            // pauses for the rest of the pass (two ReadDelay pauses). A
            // device whose read is not done within kTogetherMs (slow or
            // silent) is reported with its last word and left to its
            // reader: it holds up neither the other device nor the pass.
            const int readDelay = std::max(0, Pool().ReadDelay());
            const uint32_t askedAt = platform::TickMs();
            const bool asked[2] = {AskRead(0), AskRead(1)};
            const int together = std::min(readDelay, kTogetherMs);
            for (int n = 0; n < 2; ++n) {
                const int spent = static_cast<int>(platform::TickDiff(platform::TickMs(), askedAt));
                if (asked[n] && spent < together)
                    platform::WaitReadable(m_readDone[n].fd(), m_stopWake.fd(), together - spent);
            }
            if (StopRequested())
                break;
            {
                std::lock_guard<std::mutex> lock(m_linkMutex);
                for (int n = 0; n < 2; ++n)
                    m_devices[n].current = m_word[n];
            }
            // Reported outside the lock: the notifications go to the outputs' queues.
            for (int n = 0; n < 2; ++n)
                if (ReportChange(m_devices[n], m_devices[1 - n], n + 1))
                    Post(2);
            const int spent = static_cast<int>(platform::TickDiff(platform::TickMs(), askedAt));
            if (!Pause(std::max(0, 2 * readDelay - spent)))
                break;
        }
        for (std::thread& reader : readers)
            reader.join();
    }
    for (const Device& d : m_devices)
        if (d.link == kLinkConnected)
            Pool().Release(d.address, d.port);
    Post(3);
    WorkerEnded();
}

void CGPIOInput::DeviceLoop(int n)
{
    while (!StopRequested()) {
        if (Link(n) != kLinkConnected) {
            ConnectDevice(n);
            PostRow();
            if (Link(n) != kLinkConnected) {
                Pause(kRetryPauseMs);
                continue;
            }
            m_deviceUp.Signal();
        }
        if (!Pause(-1, m_readDue[n].fd()))
            break;
        m_readDue[n].Clear();
        const bool read = PollDevice(n);
        {
            std::lock_guard<std::mutex> lock(m_linkMutex);
            m_reading[n] = false;
        }
        m_readDone[n].Signal();
        PostRow(); // a return, or a loss
        if (!read && !StopRequested()) {
            // A device that takes the log-in but fails every read would
            // otherwise be logged in again at once, over and over.
            Pause(kRetryPauseMs);
        }
    }
}

void CGPIOInput::ConnectDevice(int n)
{
    Device& d = m_devices[n];
    const int number = n + 1;
    const bool first = !d.tried;
    if (PingBeforeConnect(d, number)) {
        d.answered = true;
    } else if (!StopRequested()) {
        DeviceFailed(n, FormatText("TA(%d) %s does not answer the ping.", number, d.address.c_str()));
    }
    if (d.answered && !StopRequested()) {
        if (Pool().Connect(d.address, d.port, m_stopWake.fd()) == 1) {
            // The outage, if one is said, ends with a good read, not here:
            // a device may take log-ins and fail every read.
            if (first)
                m_input.LogInfo(FormatText("TA(%d) %s:%d connected.", number, d.address.c_str(), d.port));
            std::lock_guard<std::mutex> lock(m_linkMutex);
            d.tried = true;
            d.link = kLinkConnected;
            return;
        }
        if (!StopRequested())
            DeviceFailed(n, FormatText("TA(%d) %s:%d cannot be connected: %s.", number, d.address.c_str(), d.port,
                                       Pool().LastError(d.address, d.port).c_str()));
    }
    std::lock_guard<std::mutex> lock(m_linkMutex);
    d.tried = true;
    d.link = kLinkFailed;
}

bool CGPIOInput::PollDevice(int n)
{
    Device& d = m_devices[n];
    const int number = n + 1;
    uint16_t word = 0;
    if (Pool().GetInputs(d.address, d.port, word, m_stopWake.fd()) != 1) {
        if (StopRequested())
            return false; // the stop cut the read (or the wait for the device) short: no fault of the device
        d.answered = false; // it must answer a ping again
        const std::string why = Pool().LastError(d.address, d.port);
        if (m_input.Faults().IsFailing(DeviceKey(n))) {
            DeviceFailed(n, "");
        } else {
            m_input.LogError(nullptr, 0, "GetInputStatus Fail!", 0);
            DeviceFailed(n, FormatText("TA(%d) %s:%d: %s.", number, d.address.c_str(), d.port, why.c_str()));
        }
        SetLink(n, kLinkToConnect);
        return false;
    }
    DeviceRead(n);
    std::lock_guard<std::mutex> lock(m_linkMutex);
    m_word[n] = word & (1u << m_bit);
    return true;
}

int CGPIOInput::SendNotifications(int value)
{
    return ::SendNotifications(m_input, m_index, m_targets, m_kind, value);
}
