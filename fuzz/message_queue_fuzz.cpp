// libFuzzer target for the message files of the queue layer, as another
// process may leave them in a spool folder: the input is written as one
// message file into a queue folder under a scratch application folder (from
// TMPDIR), peeked at, then received. Peek and receive must agree; a file
// that is no message is set aside as ".bad-<name>", never left for the next
// receive; a message read is sent again through another queue and must come
// back unchanged, its body being the file's last bytes.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/message_queue.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

struct Queues {
    std::string in, out; // folders
    MqQueue receive, peek, send, receiveOut;
};

Queues& TheQueues()
{
    static Queues q;
    return q;
}

void Open(const std::string& base, const char* name, int access, MqQueue& queue)
{
    MqQueueInfo info;
    info.SetBaseFolder(base);
    info.SetFormatName(std::string("DIRECT=OS:fuzz\\PRIVATE$\\") + name);
    int code = -1;
    Require(info.Open(access, queue, code) && code == kMqOk);
}

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    Require(dir != nullptr);
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    ::closedir(dir);
    return names;
}

void Empty(const std::string& folder)
{
    for (const std::string& name : Names(folder))
        ::unlink((folder + name).c_str());
}

bool SameMessage(const MqMessage& a, const MqMessage& b, bool sameId)
{
    return a.body == b.body && a.bodyType == b.bodyType && a.label == b.label && a.ack == b.ack &&
           a.adminQueue == b.adminQueue && a.transactional == b.transactional && a.messageClass == b.messageClass &&
           a.correlationId == b.correlationId && (!sameId || a.id == b.id);
}

bool HasLineBreak(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string pattern = (fs::temp_directory_path() / "zelk_mq_fuzz_XXXXXX").string();
    Require(::mkdtemp(pattern.data()) != nullptr);
    const std::string base = pattern + "/";
    Queues& q = TheQueues();
    q.in = base + "mq/fuzz/private$/in/";
    q.out = base + "mq/fuzz/private$/out/";
    fs::create_directories(q.in);
    fs::create_directories(q.out);
    Open(base, "in", kMqReceiveAccess, q.receive);
    Open(base, "in", kMqPeekAccess, q.peek);
    Open(base, "out", kMqSendAccess, q.send);
    Open(base, "out", kMqReceiveAccess, q.receiveOut);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    Queues& q = TheQueues();
    // Names grow, so the peek cursor of the last run stays behind.
    static unsigned long long serial = 0;
    char name[64];
    std::snprintf(name, sizeof name, "m%016llx-fuzz.msg", ++serial);
    {
        std::ofstream file(q.in + name, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        Require(file.good());
    }

    MqMessage peeked;
    bool peekFound = false;
    int peekCode = -1;
    const bool peekOk = q.peek.PeekCurrent(peeked, 0, peekFound, peekCode);
    Require(peekOk ? peekCode == kMqOk && peekFound : peekCode == kMqReadFailed);

    MqMessage message;
    bool found = false;
    int code = -1;
    const bool ok = q.receive.Receive(message, 0, found, code);
    Require(ok == peekOk && found == peekFound && code == peekCode);
    const std::vector<std::string> left = Names(q.in);
    if (ok) {
        // Taken whole: nothing of it stays behind.
        Require(left.empty());
        Require(SameMessage(message, peeked, true));
    } else {
        Require(left.size() == 1 && left[0] == std::string(".bad-") + name);
        Empty(q.in);
        return 0;
    }

    Require(message.body.size() <= size);
    Require(std::equal(message.body.begin(), message.body.end(), data + size - message.body.size()));
    Require(message.label.find('\n') == std::string::npos && message.adminQueue.find('\n') == std::string::npos);

    // Sent on through another queue, it comes back the same.
    MqMessage again = message;
    const bool sent = q.send.Send(again, message.transactional, code);
    if (HasLineBreak(message.label) || HasLineBreak(message.adminQueue)) {
        Require(!sent && code == kMqBadArgument);
    } else {
        Require(sent && code == kMqOk);
        MqMessage back;
        Require(q.receiveOut.Receive(back, 0, found, code) && found);
        Require(SameMessage(back, message, false) && back.id == again.id);
    }
    // An acknowledgement may have gone to either queue.
    Empty(q.in);
    Empty(q.out);
    return 0;
}
