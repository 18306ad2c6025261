/*
 * Implements the notification port. Each output gets its own queue object, which keeps one XML
 * document and one sender; it rebuilds the document for every TA or PTY change and sends it with
 * the matching label. Relay device calls are passed to the relay pool when one is set. Queue calls
 * return an empty string on success and an error line otherwise.
 */
#include "feeds/notify_feeds.h"

#include "engine/event_log.h"
#include "engine/settings.h"
#include "engine/util/text_format.h"
#include "feeds/msmq_sender.h"
#include "feeds/uecp2xml.h"
#include "platform/message_queue.h"

namespace {

// One output's queue: its document and its sender.
class CNotifyQueue : public INotifyQueue {
public:
    std::string SetQueue(const std::string& host, const std::string& queue, bool transactional) override
    {
        // The [XML Output] settings as they stand when the output starts.
        const XmlOutputSettings xml = g_xmlOutput.Get();
        // The header is set before the names are checked, so it is in place even when the queue is
        // rejected.
        m_document.SetHeader(xml.rdsNamespace, xml.schemaLocation, xml.objectTypeElement,
                             CNotifyFeeds::kApplication);
        int code = 0;
        // The queue is always private (isPrivate 1).
        if (m_sender.SetQueue(host, queue, 1, transactional ? 1 : 0, &code))
            return {};
        return FormatText("Message queue host '%s' and queue '%s' must be single names: no notification "
                          "is sent (%s, code %d).",
                          host.c_str(), queue.c_str(), platform::MqErrorName(code), code);
    }

    std::string SendTa(int address, int on, int tp, int dsn, int psn) override
    {
        // The document is cleared each time, so one message holds only this change. The casts keep
        // the low bits: an address of 0x12345 goes as 0x2345.
        m_document.Clear();
        m_document.AddUECPAddress(static_cast<uint16_t>(address));
        m_document.AddTATP(static_cast<uint8_t>(on), static_cast<uint8_t>(tp), static_cast<uint8_t>(dsn),
                           static_cast<uint8_t>(psn));
        return Send(CMSMQSender::kLabelTa);
    }

    std::string SendPty(int address, int pty, int dsn, int psn) override
    {
        m_document.Clear();
        m_document.AddUECPAddress(static_cast<uint16_t>(address));
        m_document.AddPTY(static_cast<uint8_t>(pty), static_cast<uint8_t>(dsn), static_cast<uint8_t>(psn));
        return Send(CMSMQSender::kLabelPty);
    }

private:
    std::string Send(const char* label)
    {
        // The whole document or nothing.
        std::u16string body;
        if (!m_document.DocumentUtf16(body))
            return FormatText("Cannot build the XML message '%s': nothing sent to the message queue.", label);
        int32_t status = 0;
        int32_t error = 0;
        if (m_sender.Send(body.c_str(), label, &status, &error))
            return {};
        // A write failure's system text is appended after the code, for example ": No space left
        // on device".
        const std::string why = m_sender.LastWriteError().empty() ? "" : ": " + m_sender.LastWriteError();
        return FormatText("Cannot send '%s' to the message queue '%s': %s (code %d)%s.", label,
                          m_sender.FormatName().c_str(), platform::MqErrorName(error), error, why.c_str());
    }

    CUECP2XML m_document;
    CMSMQSender m_sender;
};

} // namespace

int CNotifyFeeds::ConnectDevice(const std::string& address, int port)
{
    if (IRelayPool* pool = m_pool.load())
        return pool->Connect(address, port);
    // exchange lets only one call write the line, even when several sender threads find no pool at
    // once.
    if (!m_saidNoPool.exchange(true))
        g_eventLog.LogLine("SETTINGS\tQB17 relay notifications are not available: no QB17 device pool. "
                           "TA and PTY devices of the outputs are left out.");
    return -1;
}

void CNotifyFeeds::ReleaseDevice(const std::string& address, int port)
{
    // Without a pool, releasing a device and switching an output do nothing; ConnectDevice has
    // already returned -1 for such a device.
    if (IRelayPool* pool = m_pool.load())
        pool->Release(address, port);
}

void CNotifyFeeds::SetDeviceOutput(const std::string& address, int port, int output, int on)
{
    if (IRelayPool* pool = m_pool.load())
        pool->SetOutput(address, port, output, on);
}

std::unique_ptr<INotifyQueue> CNotifyFeeds::CreateQueue()
{
    // A new queue per call, so outputs share no document or sender state.
    return std::make_unique<CNotifyQueue>();
}
