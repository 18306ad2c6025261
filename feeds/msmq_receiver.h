#pragma once
// Reads the messages of one queue (a spool folder of platform/message_queue.h)
// on a thread of its own and hands each body and label to a callback. A
// message is deleted only after the callback returned; one that is rejected
// or cannot be read is set aside as ".bad-<name>" with an error line, never
// retried.
// Concurrency: SetQueue, Start, Stop and the destructor from one controlling
// thread; the callback and the error sink run on the receiver's thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_queue.h"
#include "platform/wake_fd.h"

class CMSMQReceiver {
public:
    // true: handled, the message is deleted; false: set it aside.
    using Callback = bool (*)(const uint8_t* data, uint32_t length, const std::string& label, void* context);
    using ErrorSink = std::function<void(const std::string& text)>;
    // Body type of an array of 16-bit integers.
    static constexpr int kBodyShorts = 0x2002;

    CMSMQReceiver();
    // SetQueue, then Start.
    CMSMQReceiver(const std::string& server, const std::string& queue, int isPrivate, int transactional,
                  Callback callback, void* context);
    // Stops the thread.
    virtual ~CMSMQReceiver();
    CMSMQReceiver(const CMSMQReceiver&) = delete;
    CMSMQReceiver& operator=(const CMSMQReceiver&) = delete;

    // As the sender's.
    static void BuildFormatName(std::string& out, const std::string& server, const std::string& queue, int isPrivate);
    // false, with a code, when the server or queue is no single path component.
    bool SetQueue(const std::string& server, const std::string& queue, int isPrivate, int transactional,
                  int* error = nullptr);
    // Where error lines go; the event log when none is set.
    void SetErrorSink(ErrorSink sink) { m_errorSink = std::move(sink); }
    // Opens the queue and starts the thread; the messages already waiting
    // are read at once. false, with the queue layer's code, when the queue
    // cannot be opened (or no queue is set).
    bool Start(Callback callback, void* context, int* error = nullptr);
    void Stop();
    bool IsStarted() const { return m_thread.joinable(); }

    // One message, synchronously (a receiver that is not started): true
    // with its body (the callback's rules) and label; false when none came
    // within timeoutMs, the body has another type, or the queue failed.
    bool Receive(std::vector<uint8_t>& data, std::string& label, int timeoutMs, int* error = nullptr);

    // The body as the callback gets it; false for a type that has none.
    static bool CallbackBody(const platform::MqMessage& message, std::vector<uint8_t>& out);

    const std::string& FormatName() const { return m_formatName; }
    const std::string& QueueName() const { return m_queueName; }
    // Messages handed to the callback, and messages set aside.
    uint32_t Handled() const { return m_handled.load(); }
    uint32_t SetAside() const { return m_setAside.load(); }

private:
    bool Open(platform::MqQueue& queue, int& code) const;
    void ThreadProc();
    // One line per message an earlier run claimed and never finished.
    void ReportLeftovers();
    // Every waiting message, one after the other.
    void OnArrived();
    void Aside(const std::string& claim, const std::string& why);
    // One line per entry named like a message that is no regular file.
    void ReportSkipped(platform::MqQueue& queue);
    void Error(const std::string& text);

    std::string m_formatName;
    std::string m_queueName;
    uint8_t m_transactional = 0;
    Callback m_callback = nullptr;
    void* m_context = nullptr;
    ErrorSink m_errorSink;
    platform::MqQueue m_queue; // the thread's while started
    platform::WakeFd m_stopWake;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::atomic<uint32_t> m_handled{0};
    std::atomic<uint32_t> m_setAside{0};
    bool m_waitFailReported = false;
};
