#pragma once
// Message queuing on spool folders, the stand-in for a queue manager: a direct
// format name names a folder under mq/ in the application folder, and each
// message is one file. A sender renames a synced message into place and a
// receiver claims one by renaming it away, so no reader sees half a message.
// Concurrency: one MqQueue object per thread; any number of senders and
// receivers (threads or processes) may share a queue folder.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace platform {

enum MqError : int {
    kMqOk = 0,
    kMqBadFormatName = 1, // not a direct format name, or a host or queue that is no single path component
    kMqQueueNotFound = 2, // the queue's folder does not exist
    kMqAccessDenied = 3,  // the call does not fit the access the queue was opened with
    kMqWriteFailed = 4,   // the message could not be written (disk full, folder not writable)
    kMqReadFailed = 5,    // a message file could not be read or is not one
    kMqNotOpen = 6,
    kMqBadArgument = 7,   // a label or admin queue with a line break
    kMqNoCurrent = 8,     // no message under the cursor
};
const char* MqErrorName(int code);

// Queue access of MqQueueInfo::Open.
constexpr int kMqReceiveAccess = 1;
constexpr int kMqSendAccess = 2;
constexpr int kMqPeekAccess = 32;

// Body types (the automation variant types).
constexpr int kMqBodyText = 8;   // UTF-16LE text
constexpr int kMqBodyBytes = 0x2011; // array of bytes

// Acknowledgement request: positive and negative acknowledgement of arrival.
constexpr int kMqAckFullReachQueue = 5;
// Message classes: a normal message, the acknowledgement of its arrival.
constexpr int kMqClassNormal = 0;
constexpr int kMqClassAckReachQueue = 2;

using MqMessageId = std::array<uint8_t, 20>;

struct MqMessage {
    std::vector<uint8_t> body;
    int bodyType = kMqBodyText;
    std::string label;
    int ack = 0;                // acknowledgement request (0 none)
    std::string adminQueue;     // format name of the queue for acknowledgements
    bool transactional = false; // sent inside a single-message transaction
    int messageClass = kMqClassNormal;
    MqMessageId id{};            // set by Send
    MqMessageId correlationId{}; // an acknowledgement: the id of the message it answers
};

// "{GUID}\n": the first 16 bytes as a GUID, the last 4 as a signed decimal.
std::string MqIdText(const MqMessageId& id);

// true when text may stand as one path component: not empty, not "." or
// "..", no '/', '\\' or NUL.
bool MqIsSinglePathComponent(const std::string& text);

// The queue folder of a direct format name (relative to the application
// folder, ending in '/'); false with kMqBadFormatName.
bool MqFolderOfFormatName(const std::string& formatName, std::string& folder, int& code);

class MqQueue {
public:
    MqQueue() = default;
    ~MqQueue();
    MqQueue(MqQueue&& other) noexcept;
    MqQueue& operator=(MqQueue&& other) noexcept;
    MqQueue(const MqQueue&) = delete;
    MqQueue& operator=(const MqQueue&) = delete;

    bool IsOpen() const { return !m_folder.empty(); }
    // Writes one message (send access); its id is set. transactional marks
    // it as sent in a single-message transaction. A message that asks for
    // an acknowledgement and names an admin queue gets one of class 2 there
    // once it is in place. On kMqWriteFailed errno tells why (ENOSPC, EACCES, ...).
    bool Send(MqMessage& message, bool transactional, int& code);
    // The oldest message, removed (receive access). found is false when none
    // came within timeoutMs (0: look once, -1: wait without end).
    bool Receive(MqMessage& message, int timeoutMs, bool& found, int& code);
    // Peeks without removing: PeekCurrent looks at the oldest message (or
    // the one under the cursor), PeekNext at the one after the cursor; both
    // put the cursor on what they return. ReceiveCurrent removes the message
    // under the cursor.
    bool PeekCurrent(MqMessage& message, int timeoutMs, bool& found, int& code);
    bool PeekNext(MqMessage& message, int timeoutMs, bool& found, int& code);
    bool ReceiveCurrent(MqMessage& message, int timeoutMs, bool& found, int& code);
    // Receive in two steps, for a receiver that must not lose a message it
    // has not handled yet: the oldest message is claimed (renamed out of
    // the way of other receivers) and read, and its claim stays until
    // FinishClaim deletes it or SetAsideClaim keeps it as ".bad-<name>".
    // claim names the claimed file; a message file that cannot be read is
    // set aside at once: false with kMqReadFailed and claim its new name.
    bool ReceiveClaimed(MqMessage& message, int timeoutMs, bool& found, int& code, std::string& claim);
    bool FinishClaim(const std::string& claim);
    // aside: the file's new name, relative to the queue folder.
    bool SetAsideClaim(const std::string& claim, std::string& aside);
    // The queue folder (full path, ending in '/').
    const std::string& Folder() const { return m_folder; }
    // Readable when a message may have arrived since the last DrainArrivals
    // (receive or peek access); -1 otherwise. For poll() beside other descriptors.
    int ArrivalFd() const { return m_notifyFd; }
    void DrainArrivals();
    // Names of entries named like a message that are no regular file,
    // passed over since the last call; each is named once while it stays.
    std::vector<std::string> TakeSkipped();
    void Close();

private:
    friend class MqQueueInfo;
    // Open with this access; otherwise false with code kMqNotOpen or kMqAccessDenied.
    bool Allows(int access, int& code) const;
    bool Peek(bool next, MqMessage& message, int timeoutMs, bool& found, int& code);
    // Names of the messages in place, oldest first.
    std::vector<std::string> List();
    // Waits for an arrival until the deadline (ms of the steady clock, -1
    // none); false when it passed.
    bool WaitArrival(int64_t deadline);
    bool Claim(const std::string& name, MqMessage& message, bool& found, int& code);
    // Claims and reads without deleting: claimed is the file's name once
    // claimed (or set aside when it could not be read).
    bool ClaimOnly(const std::string& name, MqMessage& message, bool& found, int& code, std::string& claimed);
    bool Read(const std::string& name, MqMessage& message, bool& found, int& code) const;

    std::string m_base;
    std::string m_folder; // full path, ending in '/'
    int m_access = 0;
    int m_notifyFd = -1;
    std::string m_cursor; // file name of the message under the cursor
    std::set<std::string> m_skipped; // passed over at the last listing
    std::vector<std::string> m_newlySkipped;
};

class MqQueueInfo {
public:
    void SetFormatName(const std::string& formatName) { m_formatName = formatName; }
    const std::string& FormatName() const { return m_formatName; }
    void SetLabel(const std::string& label) { m_label = label; }
    const std::string& Label() const { return m_label; }
    // The application folder the queue folders lie under ("" the current
    // folder; else ending in '/').
    void SetBaseFolder(const std::string& folder) { m_base = folder; }
    // Opens the queue of the format name with one access kind.
    bool Open(int access, MqQueue& queue, int& code) const;

private:
    std::string m_base;
    std::string m_formatName;
    std::string m_label;
};

} // namespace platform
