/*
 * Keeps each queue as a folder and each message as a file: a magic first line, key=value header
 * lines, a blank line, then the body. MqFolderOfFormatName maps a format name to a folder, and
 * MqQueueInfo::Open fills an MqQueue with it, its access and, for receive or peek access, an
 * inotify watch. Send writes under a hidden name and renames into place, so listings only see
 * whole files, named to sort by arrival. Receivers claim a file by renaming it to a .c- name
 * without replacing, so one receiver wins; peeking reads in place and keeps a cursor name.
 */
#include "platform/message_queue.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <utility>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/decimal_text.h"
#include "platform/file_ops.h"

namespace platform {
namespace {

// Every message file starts with this line; ParseMessage rejects bytes whose start differs.
constexpr const char* kMagic = "ZELK-MQ 1";
// Send refuses larger bodies, and ReadWhole stops past kMaxBody + kMaxHeader bytes, so an
// oversized file in a queue folder cannot fill memory.
constexpr std::size_t kMaxBody = 4 * 1024 * 1024;
// ParseMessage rejects a file whose blank line between header and body lies further in than this.
constexpr std::size_t kMaxHeader = 8192;

bool IsFolder(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Lower-case, two digits per byte, high half first: byte 0x3A gives "3a".
std::string Hex(const uint8_t* bytes, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Takes exactly two hex digits per byte at each even offset; on false, id may already be partly
// filled.
bool FromHex(const std::string& text, MqMessageId& id)
{
    if (text.size() != id.size() * 2)
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + 2 * i, "%2x", &value) != 1)
            return false;
        id[i] = static_cast<uint8_t>(value);
    }
    return true;
}

// The first 16 bytes are random, and the four bytes from index 16 hold a per-process counter,
// which MqIdText shows after the backslash.
MqMessageId NewId()
{
    static std::atomic<uint32_t> s_counter{0};
    MqMessageId id{};
    // A failed or short getrandom falls back: the clock count fills the start and the pid the
    // bytes from index 8.
    if (::getrandom(id.data(), 16, 0) != 16) {
        // No entropy to be had: time and process keep ids apart.
        const auto now = std::chrono::system_clock::now().time_since_epoch().count();
        std::memcpy(id.data(), &now, sizeof now);
        const pid_t pid = ::getpid();
        std::memcpy(id.data() + 8, &pid, sizeof pid);
    }
    // The counter starts at 1 and wraps after 2^32 ids.
    const uint32_t n = ++s_counter;
    std::memcpy(id.data() + 16, &n, sizeof n);
    return id;
}

// A file name that sorts by arrival: nanoseconds, process, counter.
std::string NewFileName()
{
    static std::atomic<uint32_t> s_counter{0};
    const auto ns = std::chrono::system_clock::now().time_since_epoch().count();
    char name[64];
    // Zero-padded hex nanoseconds make names sort by time as plain strings; pid and counter keep
    // apart names from the same nanosecond. pid 1234 and counter 1 give
    // "...-000004d2-00000001.msg".
    std::snprintf(name, sizeof name, "m%016llx-%08x-%08x.msg", static_cast<unsigned long long>(ns),
                  static_cast<unsigned>(::getpid()), static_cast<unsigned>(++s_counter));
    return name;
}

bool HasLineBreak(const std::string& text)
{
    // The three-character string includes NUL; a line break in a header value would split it, and
    // its rest would be read as another key.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// body-length lets ParseMessage tell a cut or padded body from a whole one.
std::string HeaderOf(const MqMessage& m)
{
    std::string h = std::string(kMagic) + "\n";
    h += "id=" + Hex(m.id.data(), m.id.size()) + "\n";
    h += "label=" + m.label + "\n";
    h += std::string("transactional=") + (m.transactional ? "1" : "0") + "\n";
    h += "ack=" + std::to_string(m.ack) + "\n";
    h += "admin=" + m.adminQueue + "\n";
    h += "class=" + std::to_string(m.messageClass) + "\n";
    h += "correlation=" + Hex(m.correlationId.data(), m.correlationId.size()) + "\n";
    h += "body-type=" + std::to_string(m.bodyType) + "\n";
    h += "body-length=" + std::to_string(m.body.size()) + "\n\n";
    return h;
}

bool ParseMessage(const std::string& bytes, MqMessage& m)
{
    // The first blank line ends the header; Send refuses line breaks in label and admin, so it
    // cannot fall inside a value.
    const std::size_t end = bytes.find("\n\n");
    if (end == std::string::npos || end > kMaxHeader || bytes.compare(0, std::strlen(kMagic), kMagic) != 0)
        return false;
    // Starts after the magic line; the last header line ends at index end, so pos then passes end
    // and the loop stops.
    std::size_t pos = bytes.find('\n') + 1;
    long long bodyLength = -1;
    while (pos <= end) {
        const std::size_t eol = bytes.find('\n', pos);
        const std::string line = bytes.substr(pos, eol - pos);
        pos = eol + 1;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            return false;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        // Keys not named here are passed over, so extra header lines are allowed.
        if (key == "id") {
            if (!FromHex(value, m.id))
                return false;
        } else if (key == "correlation") {
            if (!FromHex(value, m.correlationId))
                return false;
        } else if (key == "label") {
            m.label = value;
        } else if (key == "admin") {
            m.adminQueue = value;
        } else if (key == "transactional") {
            m.transactional = value == "1";
        } else if (key == "ack") {
            m.ack = DecimalToInt(value);
        } else if (key == "class") {
            m.messageClass = DecimalToInt(value);
        } else if (key == "body-type") {
            m.bodyType = DecimalToInt(value);
        } else if (key == "body-length") {
            // A missing body-length keeps -1 and fails below; text that is no number gives 0 and
            // passes only with an empty body.
            bodyLength = std::strtoll(value.c_str(), nullptr, 10);
        }
    }
    const std::size_t bodyAt = end + 2;
    // The body must be exactly the rest of the file: with end 100 and a 152-byte file, the body
    // starts at 102 and body-length must be 50.
    if (bodyLength < 0 || bytes.size() - bodyAt != static_cast<std::size_t>(bodyLength))
        return false;
    m.body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(bodyAt), bytes.end());
    return true;
}

bool ReadWhole(const std::string& path, std::string& out, int& error)
{
    // Non-blocking: a FIFO put in a message's place must not hold the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // O_NOFOLLOW makes a symbolic link fail here, and the fstat check below refuses any other
    // non-regular file with EINVAL.
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = EINVAL;
        ::close(fd);
        return false;
    }
    out.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
        // Checked after each chunk, so at most one buffer more than the cap is held before giving
        // up.
        if (out.size() > kMaxBody + kMaxHeader) {
            error = EFBIG;
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

// Writes bytes as the file name in folder: under a hidden name first,
// synced, then renamed into place. false leaves no file behind.
bool WriteAtomically(const std::string& folder, const std::string& name, const std::string& bytes, int& code)
{
    if (!IsFolder(folder)) {
        code = kMqQueueNotFound;
        return false;
    }
    // folder ends with '/', so the temporary lies inside it; its name starts with '.', which List
    // never picks up, and O_EXCL refuses one already there.
    const std::string temporary = folder + ".t-" + name;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        // ENOENT here means the folder went away after the check above.
        code = errno == ENOENT ? kMqQueueNotFound : kMqWriteFailed;
        return false;
    }
    // Synced before the rename, so the final name never points at data not yet on disk.
    bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    int error = written ? 0 : errno;
    // A failed close also counts; its errno is kept only when the write went well, so the first
    // failure is reported.
    const bool closed = ::close(fd) == 0;
    if (written && !closed)
        error = errno;
    // RenameNoReplace never overwrites a message already under that name.
    if (!written || !closed || !RenameNoReplace(temporary, folder + name)) {
        // When only the rename failed, errno still holds its cause; saving it before unlink keeps
        // the cause for the caller.
        if (error == 0)
            error = errno;
        ::unlink(temporary.c_str());
        errno = error; // why: a full disk and a protected folder differ here
        code = kMqWriteFailed;
        return false;
    }
    // The name itself is on the disk once the folder is synced.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failed folder sync is not reported: the message already stands under its name.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    code = kMqOk;
    return true;
}

} // namespace

const char* MqErrorName(int code)
{
    switch (code) {
    case kMqOk: return "no error";
    case kMqBadFormatName: return "bad format name";
    case kMqQueueNotFound: return "queue not found";
    case kMqAccessDenied: return "access denied";
    case kMqWriteFailed: return "message could not be written";
    case kMqReadFailed: return "message could not be read";
    case kMqNotOpen: return "queue not open";
    case kMqBadArgument: return "bad argument";
    case kMqNoCurrent: return "no current message";
    default: return "unknown error";
    }
}

// Prints the first 16 bytes in GUID form, the first three groups byte-reversed, then a backslash
// and bytes 16 to 19 as a signed number in host byte order.
std::string MqIdText(const MqMessageId& id)
{
    char guid[40];
    std::snprintf(guid, sizeof guid, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", id[3],
                  id[2], id[1], id[0], id[5], id[4], id[7], id[6], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                  id[15]);
    int32_t tail = 0;
    std::memcpy(&tail, id.data() + 16, sizeof tail);
    return std::string("{") + guid + "}\\" + std::to_string(tail);
}

bool MqIsSinglePathComponent(const std::string& text)
{
    // Refuses empty text, "." and "..", and any slash, backslash or NUL, so no part can climb out
    // of or name a parent folder.
    return !text.empty() && text != "." && text != ".." && text.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool MqFolderOfFormatName(const std::string& formatName, std::string& folder, int& code)
{
    // Prefixes match case-insensitively; at is the prefix's length.
    auto startsWith = [&](const char* prefix) {
        const std::size_t n = std::strlen(prefix);
        return formatName.size() >= n && strncasecmp(formatName.c_str(), prefix, n) == 0;
    };
    std::size_t at = 0;
    if (startsWith("DIRECT=TCP:"))
        at = 11;
    else if (startsWith("DIRECT=OS:"))
        at = 10;
    else {
        code = kMqBadFormatName;
        return false;
    }
    std::vector<std::string> parts;
    std::size_t pos = at;
    // Splits on backslashes; an empty part at the front or back is refused below, and an empty
    // middle part fails the PRIVATE$ test.
    for (;;) {
        const std::size_t slash = formatName.find('\\', pos);
        parts.push_back(formatName.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }
    const bool isPrivate = parts.size() == 3 && strcasecmp(parts[1].c_str(), "PRIVATE$") == 0;
    if (!(parts.size() == 2 || isPrivate) || !MqIsSinglePathComponent(parts.front()) ||
        !MqIsSinglePathComponent(parts.back())) {
        code = kMqBadFormatName;
        return false;
    }
    // "DIRECT=OS:box\PRIVATE$\orders" gives parts box, PRIVATE$ and orders, so folder
    // "mq/box/private$/orders/", the middle always in lower case.
    folder = "mq/" + parts.front() + (isPrivate ? "/private$/" : "/") + parts.back() + "/";
    code = kMqOk;
    return true;
}

// ---------------------------------------------------------------- queue info

bool MqQueueInfo::Open(int access, MqQueue& queue, int& code) const
{
    // Closing first means a failed open leaves queue closed.
    queue.Close();
    std::string folder;
    if (!MqFolderOfFormatName(m_formatName, folder, code))
        return false;
    if (access != kMqSendAccess && access != kMqReceiveAccess && access != kMqPeekAccess) {
        code = kMqBadArgument;
        return false;
    }
    const std::string path = m_base + folder;
    if (!IsFolder(path)) {
        code = kMqQueueNotFound;
        return false;
    }
    // Only IN_MOVED_TO is watched: messages appear by rename, so creating and writing a temporary
    // file wakes no one.
    if (access != kMqSendAccess) {
        // Arrivals are renames into the folder.
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0 || ::inotify_add_watch(fd, path.c_str(), IN_MOVED_TO) < 0) {
            if (fd >= 0)
                ::close(fd);
            code = kMqQueueNotFound;
            return false;
        }
        queue.m_notifyFd = fd;
    }
    queue.m_base = m_base;
    queue.m_folder = path;
    queue.m_access = access;
    code = kMqOk;
    return true;
}

// ---------------------------------------------------------------- queue

MqQueue::~MqQueue()
{
    Close();
}

MqQueue::MqQueue(MqQueue&& other) noexcept
{
    *this = std::move(other);
}

MqQueue& MqQueue::operator=(MqQueue&& other) noexcept
{
    // Clearing other's folder and descriptor stops its destructor closing the descriptor now owned
    // here.
    if (this != &other) {
        Close();
        m_base = std::move(other.m_base);
        m_folder = std::move(other.m_folder);
        m_access = other.m_access;
        m_notifyFd = other.m_notifyFd;
        m_cursor = std::move(other.m_cursor);
        m_skipped = std::move(other.m_skipped);
        m_newlySkipped = std::move(other.m_newlySkipped);
        other.m_folder.clear();
        other.m_notifyFd = -1;
    }
    return *this;
}

void MqQueue::Close()
{
    if (m_notifyFd >= 0)
        ::close(m_notifyFd);
    m_notifyFd = -1;
    m_folder.clear();
    m_cursor.clear();
    m_skipped.clear();
    m_newlySkipped.clear();
    // m_base is kept; every other member returns to its closed state.
    m_access = 0;
}

bool MqQueue::Allows(int access, int& code) const
{
    // Access must match exactly: a peek queue cannot receive, and a receive queue passes here only
    // for receiving.
    if (!IsOpen())
        code = kMqNotOpen;
    else if (m_access != access)
        code = kMqAccessDenied;
    else
        return true;
    return false;
}

bool MqQueue::Send(MqMessage& message, bool transactional, int& code)
{
    if (!Allows(kMqSendAccess, code))
        return false;
    // Checked before anything is written, so a refused message leaves no file.
    if (HasLineBreak(message.label) || HasLineBreak(message.adminQueue) || message.body.size() > kMaxBody) {
        code = kMqBadArgument;
        return false;
    }
    // The caller's message is changed: after Send it holds the new id and the transactional flag.
    message.id = NewId();
    message.transactional = transactional;
    const std::string bytes = HeaderOf(message) + std::string(message.body.begin(), message.body.end());
    if (!WriteAtomically(m_folder, NewFileName(), bytes, code))
        return false;
    // The acknowledgement is written only once the message stands in its queue; its failure is not
    // reported, Send still returns true.
    if (message.ack != 0 && !message.adminQueue.empty()) {
        // The message reached its queue: say so in the admin queue. An admin
        // queue that cannot take it leaves the sender waiting in vain.
        std::string admin;
        int ackCode = 0;
        if (MqFolderOfFormatName(message.adminQueue, admin, ackCode)) {
            // ack stays 0 in the acknowledgement, so it triggers none of its own; having no body,
            // its header says body-length=0.
            MqMessage ack;
            ack.id = NewId();
            ack.label = message.label;
            ack.messageClass = kMqClassAckReachQueue;
            ack.correlationId = message.id;
            ack.bodyType = kMqBodyBytes;
            WriteAtomically(m_base + admin, NewFileName(), HeaderOf(ack), ackCode);
        }
    }
    return true;
}

std::vector<std::string> MqQueue::List()
{
    std::vector<std::string> names;
    std::set<std::string> skipped;
    DIR* dir = ::opendir(m_folder.c_str());
    if (!dir)
        return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // Only names starting with 'm' and ending in ".msg" count, which leaves out .t-, .c- and
        // .bad- files in the same folder.
        if (name.empty() || name[0] != 'm' || name.size() <= 4 || name.compare(name.size() - 4, 4, ".msg") != 0)
            continue;
        bool regular = e->d_type == DT_REG;
        // Some file systems give no type in readdir; fstatat without following links tells it
        // then.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            regular = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        }
        if (regular) {
            names.push_back(name);
            continue;
        }
        // A FIFO or device would block its reader, a link or folder is no
        // message: passed over, named once while it stays.
        skipped.insert(name);
        if (!m_skipped.count(name))
            m_newlySkipped.push_back(name);
    }
    ::closedir(dir);
    // Replaced by this listing, so an entry that goes and later comes back is reported again.
    m_skipped = std::move(skipped);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> MqQueue::TakeSkipped()
{
    return std::exchange(m_newlySkipped, {});
}

// Reads until empty, since the descriptor is non-blocking; the events are not looked at, only
// cleared so the next poll waits for new arrivals.
void MqQueue::DrainArrivals()
{
    if (m_notifyFd < 0)
        return;
    alignas(inotify_event) char buffer[4096];
    while (::read(m_notifyFd, buffer, sizeof buffer) > 0) {
    }
}

bool MqQueue::WaitArrival(int64_t deadline)
{
    int timeout = -1;
    if (deadline >= 0) {
        const int64_t left = deadline - MonotonicMs();
        if (left <= 0)
            return false;
        // A deadline of -1 waits without end; the wait is capped at 2^30 ms to fit poll's int
        // timeout.
        timeout = static_cast<int>(std::min<int64_t>(left, 1 << 30));
    }
    pollfd p{m_notifyFd, POLLIN, 0};
    const int n = ::poll(&p, 1, timeout);
    if (n > 0)
        DrainArrivals();
    // EINTR counts as a wake-up, so the caller lists again; a timeout or any other error ends the
    // wait.
    return n > 0 || (n < 0 && errno == EINTR);
}

// found is left untouched when the file is gone, so callers set it false first; message changes
// only on success.
bool MqQueue::Read(const std::string& name, MqMessage& message, bool& found, int& code) const
{
    std::string bytes;
    int error = 0;
    if (!ReadWhole(m_folder + name, bytes, error)) {
        if (error == ENOENT)
            return true; // taken meanwhile
        code = kMqReadFailed;
        return false;
    }
    MqMessage read;
    if (!ParseMessage(bytes, read)) {
        code = kMqReadFailed;
        return false;
    }
    message = std::move(read);
    found = true;
    return true;
}

bool MqQueue::ClaimOnly(const std::string& name, MqMessage& message, bool& found, int& code, std::string& claimed)
{
    // The rename cannot replace, so of receivers racing for one file only one succeeds; a failed
    // rename is taken as another receiver having it.
    claimed = ".c-" + name;
    if (!RenameNoReplace(m_folder + name, m_folder + claimed)) {
        claimed.clear();
        return true; // another receiver took it first
    }
    const bool read = Read(claimed, message, found, code);
    // A file claimed but unreadable moves to a .bad- name, so the next receive does not stop on it
    // again.
    if (!read) {
        // Kept for a look, out of the way of the next receive.
        const std::string bad = ".bad-" + name;
        if (RenameNoReplace(m_folder + claimed, m_folder + bad))
            claimed = bad;
    }
    return read;
}

bool MqQueue::Claim(const std::string& name, MqMessage& message, bool& found, int& code)
{
    std::string claimed;
    const bool read = ClaimOnly(name, message, found, code, claimed);
    // The claimed file is deleted only once its message is read.
    if (read && found)
        ::unlink((m_folder + claimed).c_str());
    return read;
}

// Leaves the message under claim; the caller ends it with FinishClaim or SetAsideClaim.
bool MqQueue::ReceiveClaimed(MqMessage& message, int timeoutMs, bool& found, int& code, std::string& claim)
{
    found = false;
    code = kMqOk;
    claim.clear();
    if (!Allows(kMqReceiveAccess, code))
        return false;
    const int64_t deadline = timeoutMs < 0 ? -1 : MonotonicMs() + timeoutMs;
    for (;;) {
        // Draining before listing means an arrival after the listing still wakes the wait below.
        DrainArrivals();
        for (const std::string& name : List()) {
            // A damaged message ends this call with kMqReadFailed after being set aside, so the
            // next call reaches later messages.
            if (!ClaimOnly(name, message, found, code, claim))
                return false;
            if (found)
                return true;
        }
        // A timeout of 0 makes one pass over the folder.
        if (timeoutMs == 0 || !WaitArrival(deadline))
            return true;
    }
}

bool MqQueue::FinishClaim(const std::string& claim)
{
    return IsOpen() && !claim.empty() && ::unlink((m_folder + claim).c_str()) == 0;
}

bool MqQueue::SetAsideClaim(const std::string& claim, std::string& aside)
{
    aside.clear();
    // The claim must be ".c-" and at least one more character: ".c-mA.msg" becomes ".bad-mA.msg".
    if (!IsOpen() || claim.size() < 4 || claim.compare(0, 3, ".c-") != 0)
        return false;
    const std::string bad = ".bad-" + claim.substr(3);
    if (!RenameNoReplace(m_folder + claim, m_folder + bad))
        return false;
    aside = bad;
    return true;
}

bool MqQueue::Receive(MqMessage& message, int timeoutMs, bool& found, int& code)
{
    std::string claim;
    const bool read = ReceiveClaimed(message, timeoutMs, found, code, claim);
    if (read && found)
        ::unlink((m_folder + claim).c_str());
    return read;
}

bool MqQueue::Peek(bool next, MqMessage& message, int timeoutMs, bool& found, int& code)
{
    found = false;
    code = kMqOk;
    if (!IsOpen()) {
        code = kMqNotOpen;
        return false;
    }
    if (m_access == kMqSendAccess) {
        code = kMqAccessDenied;
        return false;
    }
    const int64_t deadline = timeoutMs < 0 ? -1 : MonotonicMs() + timeoutMs;
    for (;;) {
        DrainArrivals();
        for (const std::string& name : List()) {
            // With cursor "m2.msg", PeekCurrent reads m2 or, if it is gone, the first later name;
            // PeekNext begins after m2. An empty cursor starts at the first name either way.
            if (next ? name <= m_cursor : (!m_cursor.empty() && name < m_cursor))
                continue;
            if (!Read(name, message, found, code))
                return false;
            if (found) {
                // The cursor moves only when a message was found.
                m_cursor = name;
                return true;
            }
        }
        if (timeoutMs == 0 || !WaitArrival(deadline))
            return true;
    }
}

bool MqQueue::PeekCurrent(MqMessage& message, int timeoutMs, bool& found, int& code)
{
    return Peek(false, message, timeoutMs, found, code);
}

bool MqQueue::PeekNext(MqMessage& message, int timeoutMs, bool& found, int& code)
{
    return Peek(true, message, timeoutMs, found, code);
}

bool MqQueue::ReceiveCurrent(MqMessage& message, int timeoutMs, bool& found, int& code)
{
    found = false;
    code = kMqOk;
    if (!Allows(kMqReceiveAccess, code))
        return false;
    // With no peeked message, it takes the first message, as Receive does.
    if (m_cursor.empty())
        return Receive(message, timeoutMs, found, code);
    // Claims the cursor's file; the cursor itself is not moved.
    if (!Claim(m_cursor, message, found, code))
        return false;
    if (!found) {
        code = kMqNoCurrent; // taken by another receiver
        return false;
    }
    return true;
}

} // namespace platform
