/*
 * Installs itself as the platform's ICMP calls for its lifetime and plays the network from queued
 * replies. SendTo asks the Answer callback for replies, queues them and signals the descriptor, an
 * eventfd, so a wait on it sees it readable. ReceiveFrom then hands out one reply per call, in
 * order. Open resets the queue and remembers the socket kind. m_mutex guards the kind, the queue
 * and the destination.
 */
#include "fake_icmp.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

FakeIcmp::FakeIcmp(Answer answer, bool openFails) : m_answer(std::move(answer)), m_openFails(openFails)
{
    platform::SetIcmpCalls(this);
}

FakeIcmp::~FakeIcmp()
{
    platform::SetIcmpCalls(nullptr);
}

int FakeIcmp::Open(platform::IcmpSocketKind kind)
{
    ++opens;
    // Even a failing open is counted in opens.
    if (m_openFails) {
        errno = EPERM;
        return -1;
    }
    std::lock_guard lock(m_mutex);
    m_kind = kind;
    m_pending.clear();
    return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

int FakeIcmp::SetTtl(int, int ttl)
{
    lastTtl = ttl;
    return 0;
}

ssize_t FakeIcmp::SendTo(int fd, const uint8_t* bytes, std::size_t n, uint32_t addressNet)
{
    ++sends;
    const std::vector<uint8_t> request(bytes, bytes + n);
    // m_answer runs outside the lock, so it can block without holding up ReceiveFrom.
    auto replies = m_answer(request);
    std::lock_guard lock(m_mutex);
    m_to = addressNet;
    for (auto& reply : replies) {
        // A raw socket delivers the IP header too, so a 20-byte IPv4 header (version 4, five words
        // long, protocol 1) is put before each reply.
        if (m_kind == platform::IcmpSocketKind::Raw) {
            std::vector<uint8_t> withHeader(20, 0);
            withHeader[0] = 0x45;
            withHeader[9] = 1; // ICMP
            withHeader.insert(withHeader.end(), reply.begin(), reply.end());
            reply = std::move(withHeader);
        }
        m_pending.push_back(std::move(reply));
    }
    // The counter is written only when something is queued, so a silent answer leaves the
    // descriptor unreadable and the caller's wait times out.
    if (!m_pending.empty()) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(fd, &one, sizeof one);
    }
    return static_cast<ssize_t>(n);
}

platform::Status FakeIcmp::WaitReadable(int fd, int timeoutMs)
{
    return platform::WaitReadable(fd, -1, timeoutMs);
}

ssize_t FakeIcmp::ReceiveFrom(int fd, uint8_t* buffer, std::size_t size, uint32_t& fromNet)
{
    std::lock_guard lock(m_mutex);
    // With nothing queued, the read drains the eventfd counter so the descriptor stops being
    // readable, and EAGAIN tells the caller there is nothing to take.
    if (m_pending.empty()) {
        uint64_t value;
        [[maybe_unused]] ssize_t r = ::read(fd, &value, sizeof value);
        errno = EAGAIN;
        return -1;
    }
    auto reply = std::move(m_pending.front());
    m_pending.erase(m_pending.begin());
    // A reply longer than size is cut to size and the rest is dropped. fromNet reports the address
    // last sent to.
    const std::size_t n = std::min(size, reply.size());
    std::memcpy(buffer, reply.data(), n);
    fromNet = m_to;
    return static_cast<ssize_t>(n);
}

void FakeIcmp::Close(int fd)
{
    ::close(fd);
}

std::vector<uint8_t> FakeIcmp::ReplyTo(const std::vector<uint8_t>& request, const std::vector<uint8_t>& data)
{
    // The first 8 bytes of the ICMP header come from the request, then the type is set to 0. With
    // a request shorter than 8 bytes, the rest of the header stays zero.
    std::vector<uint8_t> reply(8 + data.size());
    std::memcpy(reply.data(), request.data(), std::min<std::size_t>(8, request.size()));
    reply[0] = 0; // echo reply
    if (!data.empty())
        std::memcpy(reply.data() + 8, data.data(), data.size());
    return reply;
}
