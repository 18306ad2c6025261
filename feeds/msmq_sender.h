#pragma once
// Sends one text (the UTF-16 form of an XML message document) as one message
// to one queue of platform/message_queue.h, optionally in a transaction and
// waiting for the acknowledgement of its arrival. Every Send opens and closes
// its own queue objects. One thread at a time per sender.
#include <cstdint>
#include <set>
#include <string>

#include "platform/message_queue.h"

class CMSMQSender {
public:
    // The labels of the system's messages.
    static constexpr const char* kLabelTa = "ZELK TA Log";
    static constexpr const char* kLabelPty = "ZELK PTY Log";
    static constexpr const char* kLabelTestData = "ZELK Test Data";

    CMSMQSender();
    // As SetQueue.
    CMSMQSender(const std::string& server, const std::string& queue, int isPrivate, int transactional);
    virtual ~CMSMQSender() = default;

    // "DIRECT=TCP:server\PRIVATE$\queue" (private) or "DIRECT=TCP:server\queue".
    static void BuildFormatName(std::string& out, const std::string& server, const std::string& queue,
                                int isPrivate);
    // Points the sender at a queue. false, with a code, when the server or
    // the queue name is no single path component (empty, "..", a '/', '\'
    // or NUL): such a queue is never written, and Send fails until a good
    // queue is set.
    bool SetQueue(const std::string& server, const std::string& queue, int isPrivate, int transactional,
                  int* error = nullptr);
    // Asks for an acknowledgement of every later message in this queue and
    // waits for it timeoutMs per look.
    bool SetAckQueue(const std::string& server, const std::string& queue, int isPrivate, int timeoutMs,
                     int* error = nullptr);
    // Sends body (zero-terminated UTF-16) with the label. true when sent
    // (and, with an acknowledgement wanted, acknowledged as arrived).
    // status: the class of the matching acknowledgement, else 0; error: the
    // queue layer's code of a failed call, else 0.
    bool Send(const char16_t* body, const std::string& label, int32_t* status, int32_t* error);

    const std::string& FormatName() const { return m_formatName; }
    // Why the last Send could not write its message ("No space left on
    // device", "Permission denied"); empty when it wrote it or the code says all.
    const std::string& LastWriteError() const { return m_lastWriteError; }
    const std::string& QueueName() const { return m_queueName; }
    int IsTransactional() const { return m_transactional; }
    const std::string& AckFormatName() const { return m_ackFormatName; }

private:
    void ReportSkipped(platform::MqQueue& acks);

    std::string m_formatName;
    std::string m_queueName;
    uint8_t m_transactional = 0;
    uint8_t m_ackWanted = 0;
    std::string m_lastWriteError;
    std::string m_ackFormatName;
    int32_t m_ackTimeoutMs = 5000;
    std::set<std::string> m_skippedNamed; // acknowledgement queue entries already named
};
