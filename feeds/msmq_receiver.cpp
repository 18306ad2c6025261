/*
 * Receives messages from one message queue on a thread of its own and hands each body to a
 * callback; Receive reads one message without that thread. SetQueue builds the format name that
 * Open needs, and Start opens the queue and runs ThreadProc. ThreadProc reports claims left by an
 * earlier run, drains what waits, then sleeps until an arrival or the stop wake. Each message is
 * claimed first; it is then finished when handled, or set aside when its body type has no
 * conversion or the callback refuses it. Lines go to the error sink, or to the event log when
 * there is none.
 */
#include "feeds/msmq_receiver.h"

#include "engine/event_log.h"
#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "feeds/msmq_sender.h"
#include "platform/dir_watch.h"
#include "platform/thread_name.h"

CMSMQReceiver::CMSMQReceiver() = default;

CMSMQReceiver::CMSMQReceiver(const std::string& server, const std::string& queue, int isPrivate, int transactional,
                             Callback callback, void* context)
{
    SetQueue(server, queue, isPrivate, transactional);
    // Start's result is dropped: a queue that cannot be opened leaves the receiver without a
    // thread, and the destructor's Stop then has nothing to join.
    Start(callback, context);
}

CMSMQReceiver::~CMSMQReceiver()
{
    Stop();
}

void CMSMQReceiver::BuildFormatName(std::string& out, const std::string& server, const std::string& queue,
                                    int isPrivate)
{
    CMSMQSender::BuildFormatName(out, server, queue, isPrivate);
}

bool CMSMQReceiver::SetQueue(const std::string& server, const std::string& queue, int isPrivate, int transactional,
                             int* error)
{
    m_queueName = queue;
    m_transactional = transactional ? 1 : 0;
    const bool valid = platform::MqIsSinglePathComponent(server) && platform::MqIsSinglePathComponent(queue);
    if (error)
        *error = valid ? 0 : platform::kMqBadFormatName;
    // A server or queue name that is more than one path component clears the format name, so a
    // later Open fails with kMqBadFormatName.
    if (!valid) {
        m_formatName.clear();
        return false;
    }
    BuildFormatName(m_formatName, server, queue, isPrivate);
    return true;
}

bool CMSMQReceiver::Open(platform::MqQueue& queue, int& code) const
{
    if (m_formatName.empty()) {
        code = platform::kMqBadFormatName;
        return false;
    }
    platform::MqQueueInfo info;
    info.SetBaseFolder(CAppPath::Instance().GetBaseDir());
    info.SetFormatName(m_formatName);
    info.SetLabel(m_queueName);
    return info.Open(platform::kMqReceiveAccess, queue, code);
}

bool CMSMQReceiver::Start(Callback callback, void* context, int* error)
{
    // A second Start first ends the running thread and closes m_queue before the queue is opened
    // again.
    Stop();
    m_callback = callback;
    m_context = context;
    int code = 0;
    const bool opened = Open(m_queue, code);
    if (error)
        *error = code;
    if (!opened)
        return false;
    // Cleared before the thread starts, so the flag and the wake left by the last Stop do not end
    // the new thread at once.
    m_stop = false;
    m_stopWake.Clear();
    m_thread = std::thread([this] { ThreadProc(); });
    return true;
}

void CMSMQReceiver::Stop()
{
    // Without a thread there is nothing to stop; the queue is closed only after the join because
    // the thread reads it until then.
    if (!m_thread.joinable())
        return;
    m_stop = true;
    m_stopWake.Signal();
    m_thread.join();
    m_queue.Close();
}

bool CMSMQReceiver::CallbackBody(const platform::MqMessage& message, std::vector<uint8_t>& out)
{
    out.clear();
    const std::vector<uint8_t>& body = message.body;
    switch (message.bodyType) {
    case platform::kMqBodyText: {
        // Whole UTF-16 units only.
        const std::size_t bytes = body.size() & ~static_cast<std::size_t>(1);
        // A text body gets the FF FE mark in front unless it starts with one; a 5-byte body 41 00
        // 42 00 43 gives FF FE 41 00 42 00, the odd byte dropped.
        const bool marked = bytes >= 2 && body[0] == 0xFF && body[1] == 0xFE;
        if (!marked)
            out = {0xFF, 0xFE};
        out.insert(out.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(bytes));
        return true;
    }
    case platform::kMqBodyBytes: out = body; return true;
    case kBodyShorts:
        // Cut to an even length like text, but no mark is added.
        out.assign(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(body.size() & ~static_cast<std::size_t>(1)));
        return true;
    // False tells the caller to set the message aside.
    default: return false;
    }
}

void CMSMQReceiver::ReportLeftovers()
{
    // Claimed by an earlier run that ended while handling them: named, not
    // handled again (they may have been sent already).
    std::vector<platform::DirEntry> entries;
    if (platform::ListFolder(m_queue.Folder(), entries) != 0)
        return;
    for (const platform::DirEntry& e : entries)
        if (e.name.rfind(".c-", 0) == 0)
            Error(FormatText("Queue %s: message %s was taken but not finished; it stays as %s", m_formatName.c_str(),
                             e.name.substr(3).c_str(), e.name.c_str()));
}

void CMSMQReceiver::ThreadProc()
{
    platform::NameThisThread("mq-recv");
    ReportLeftovers();
    OnArrived(); // what waited before the start
    while (!m_stop.load()) {
        // No timeout: only an arrival, the stop wake or a failure ends the wait.
        const platform::Status s = platform::WaitReadable(m_queue.ArrivalFd(), m_stopWake.fd(), -1);
        if (s == platform::Status::Stopped || m_stop.load())
            break;
        // A failed wait ends the thread, and the line is written only once.
        if (s == platform::Status::Failed) {
            if (!m_waitFailReported) {
                m_waitFailReported = true;
                Error(FormatText("Queue %s: cannot wait for arrivals; no more messages are read.", m_formatName.c_str()));
            }
            break;
        }
        OnArrived();
    }
}

void CMSMQReceiver::OnArrived()
{
    // The arrival watch may have coalesced many messages into one wake-up:
    // take all that wait, then sleep again.
    while (!m_stop.load()) {
        platform::MqMessage message;
        bool found = false;
        int code = 0;
        std::string claim;
        // Timeout 0: it takes a message that waits and does not block for one.
        const bool received = m_queue.ReceiveClaimed(message, 0, found, code, claim);
        ReportSkipped(m_queue);
        if (!received) {
            // Errors other than a read failure end this drain; an unreadable file is already set
            // aside under the claim name, so the drain goes on.
            if (code != platform::kMqReadFailed) {
                Error(FormatText("Queue %s: %s", m_formatName.c_str(), platform::MqErrorName(code)));
                return;
            }
            m_setAside.fetch_add(1);
            Error(FormatText("Queue %s: a message file that cannot be read was set aside as %s", m_formatName.c_str(),
                             claim.c_str()));
            continue;
        }
        // Nothing left waiting: back to sleep in ThreadProc.
        if (!found)
            return;
        std::vector<uint8_t> body;
        if (!CallbackBody(message, body)) {
            Aside(claim, FormatText("body of type 0x%X", static_cast<unsigned>(message.bodyType)));
            continue;
        }
        bool handled = true;
        // Without a callback, every message counts as handled and its claim is finished.
        if (m_callback)
            handled = m_callback(body.data(), static_cast<uint32_t>(body.size()), message.label, m_context);
        m_handled.fetch_add(1);
        if (!handled) {
            Aside(claim, ""); // the callback wrote its line
            continue;
        }
        if (!m_queue.FinishClaim(claim))
            Error(FormatText("Queue %s: the handled message %s could not be deleted", m_formatName.c_str(),
                             claim.c_str()));
    }
}

void CMSMQReceiver::Aside(const std::string& claim, const std::string& why)
{
    m_setAside.fetch_add(1);
    std::string aside;
    const bool moved = m_queue.SetAsideClaim(claim, aside);
    // Moved without a reason: the callback has written its own line, so nothing more is logged.
    if (moved && why.empty())
        return;
    if (moved)
        Error(FormatText("Queue %s: message %s set aside as %s (%s)", m_formatName.c_str(), claim.substr(3).c_str(),
                         aside.c_str(), why.c_str()));
    else
        Error(FormatText("Queue %s: message %s (%s) could not be set aside; it stays as %s", m_formatName.c_str(),
                         claim.substr(3).c_str(), why.c_str(), claim.c_str()));
}

void CMSMQReceiver::ReportSkipped(platform::MqQueue& queue)
{
    for (const std::string& name : queue.TakeSkipped())
        Error(FormatText("Queue %s: %s is no regular file and is passed over", m_formatName.c_str(), name.c_str()));
}

void CMSMQReceiver::Error(const std::string& text)
{
    if (m_errorSink)
        m_errorSink(text);
    else
        g_eventLog.LogLine(text);
}

bool CMSMQReceiver::Receive(std::vector<uint8_t>& data, std::string& label, int timeoutMs, int* error)
{
    data.clear();
    label.clear();
    // A queue of its own, so it does not touch the m_queue that the thread reads.
    platform::MqQueue queue;
    int code = 0;
    bool ok = Open(queue, code);
    platform::MqMessage message;
    bool found = false;
    std::string claim;
    if (ok) {
        ok = queue.ReceiveClaimed(message, timeoutMs, found, code, claim);
        ReportSkipped(queue);
    }
    if (error)
        *error = code;
    // Error gets the code even when nothing was found, so a timeout and a failure can be told
    // apart.
    if (!ok || !found)
        return false;
    if (!CallbackBody(message, data)) {
        std::string aside;
        queue.SetAsideClaim(claim, aside);
        Error(FormatText("Queue %s: message %s set aside as %s (body of type 0x%X)", m_formatName.c_str(),
                         claim.substr(3).c_str(), aside.c_str(), static_cast<unsigned>(message.bodyType)));
        return false;
    }
    queue.FinishClaim(claim);
    label = message.label;
    return true;
}
