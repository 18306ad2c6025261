/*
 * Points a sender at a queue by building a direct format name from a server and queue name, and
 * sends one UTF-16 text per Send call as a little-endian text body. Names are checked first: a
 * rejected queue leaves the format name empty, and Send then fails at once with the bad-format
 * code. With an acknowledgement queue set, Send waits after writing and reads that queue for the
 * acknowledgement whose correlation id is the sent message's id, taking only that one. Entries of
 * the acknowledgement queue that are no regular files are logged once each per sender.
 */
#include "feeds/msmq_sender.h"

#include <cerrno>

#include "engine/event_log.h"
#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "platform/dir_watch.h"
#include "platform/message_queue.h"

namespace {

// Both names must pass. error gets 0 on success, so a caller can read it without checking the
// result first.
bool ValidNames(const std::string& server, const std::string& queue, int* error)
{
    const bool valid = platform::MqIsSinglePathComponent(server) && platform::MqIsSinglePathComponent(queue);
    if (error)
        *error = valid ? 0 : platform::kMqBadFormatName;
    return valid;
}

} // namespace

CMSMQSender::CMSMQSender() = default;

CMSMQSender::CMSMQSender(const std::string& server, const std::string& queue, int isPrivate, int transactional)
{
    // The result is dropped. With bad names the format name stays empty, and every Send reports
    // kMqBadFormatName.
    SetQueue(server, queue, isPrivate, transactional);
}

void CMSMQSender::BuildFormatName(std::string& out, const std::string& server, const std::string& queue,
                                  int isPrivate)
{
    // Example: server "hostA", queue "feed" and private give DIRECT=TCP:hostA\PRIVATE$\feed.
    out = "DIRECT=TCP:" + server + (isPrivate ? "\\PRIVATE$\\" : "\\") + queue;
}

bool CMSMQSender::SetQueue(const std::string& server, const std::string& queue, int isPrivate, int transactional,
                           int* error)
{
    // The queue name and the transaction flag are kept even when the names are rejected; only the
    // format name is cleared.
    m_queueName = queue;
    m_transactional = transactional ? 1 : 0;
    if (!ValidNames(server, queue, error)) {
        m_formatName.clear();
        return false;
    }
    BuildFormatName(m_formatName, server, queue, isPrivate);
    return true;
}

bool CMSMQSender::SetAckQueue(const std::string& server, const std::string& queue, int isPrivate, int timeoutMs,
                              int* error)
{
    m_ackTimeoutMs = timeoutMs;
    if (!ValidNames(server, queue, error)) {
        m_ackFormatName.clear();
        // Rejected names switch acknowledgements off rather than keeping an earlier
        // acknowledgement queue.
        m_ackWanted = 0;
        return false;
    }
    BuildFormatName(m_ackFormatName, server, queue, isPrivate);
    m_ackWanted = 1;
    return true;
}

bool CMSMQSender::Send(const char16_t* body, const std::string& label, int32_t* status, int32_t* error)
{
    int32_t statusOut = 0;
    int code = 0;
    bool result = false;
    platform::MqQueue acks;
    // Every return goes through this lambda. So on each path the out-parameters are written and
    // skipped acknowledgement entries are reported, even before acks was opened.
    auto finish = [&] {
        ReportSkipped(acks);
        if (status)
            *status = statusOut;
        if (error)
            *error = code;
        return result;
    };

    const std::string base = CAppPath::Instance().GetBaseDir();
    platform::MqQueueInfo target;
    target.SetBaseFolder(base);
    target.SetFormatName(m_formatName);
    target.SetLabel(label);
    platform::MqQueue queue;
    if (m_formatName.empty()) {
        code = platform::kMqBadFormatName;
        return finish();
    }
    if (!target.Open(platform::kMqSendAccess, queue, code))
        return finish();

    platform::MqMessage message;
    // The body as it stands, its byte-order mark included, little-endian.
    for (const char16_t* p = body; p && *p; ++p) {
        message.body.push_back(static_cast<uint8_t>(*p & 0xFF));
        message.body.push_back(static_cast<uint8_t>(*p >> 8));
    }
    message.bodyType = platform::kMqBodyText;
    message.label = label;
    if (m_ackWanted) {
        message.ack = platform::kMqAckFullReachQueue;
        message.adminQueue = m_ackFormatName;
    }
    m_lastWriteError.clear();
    if (!queue.Send(message, m_transactional != 0, code)) {
        // errno is read right after the failing write, so the text describes that write.
        if (code == platform::kMqWriteFailed)
            m_lastWriteError = platform::ErrorText(errno);
        return finish();
    }
    // The send queue is closed before the wait, which may last several time-outs.
    queue.Close();
    if (!m_ackWanted) {
        result = true;
        return finish();
    }

    // Wait for the acknowledgement that names this message.
    const std::string sent = platform::MqIdText(message.id);
    platform::MqQueueInfo ackInfo;
    ackInfo.SetBaseFolder(base);
    ackInfo.SetFormatName(m_ackFormatName);
    if (!ackInfo.Open(platform::kMqReceiveAccess, acks, code))
        return finish();
    platform::MqMessage ack;
    bool found = false;
    if (!acks.PeekCurrent(ack, m_ackTimeoutMs, found, code))
        return finish();
    while (found) {
        // Acknowledgements of other messages are only peeked, so they stay in the queue.
        if (platform::MqIdText(ack.correlationId) == sent) {
            platform::MqMessage taken;
            if (!acks.ReceiveCurrent(taken, m_ackTimeoutMs, found, code))
                return finish();
            statusOut = ack.messageClass;
            // status carries whatever class was found, but success needs exactly the
            // arrived-at-queue class.
            result = ack.messageClass == platform::kMqClassAckReachQueue;
            return finish();
        }
        if (!acks.PeekNext(ack, m_ackTimeoutMs, found, code))
            return finish();
    }
    return finish(); // no acknowledgement within the time-outs
}

void CMSMQSender::ReportSkipped(platform::MqQueue& acks)
{
    for (const std::string& name : acks.TakeSkipped())
        if (m_skippedNamed.insert(name).second)
            g_eventLog.LogLine(FormatText("Queue %s: %s is no regular file and is passed over",
                                          m_ackFormatName.c_str(), name.c_str()));
}
