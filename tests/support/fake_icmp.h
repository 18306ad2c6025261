#pragma once
// An ICMP layer for tests that answers each echo request as the test says,
// so no echo leaves this machine. Its descriptors are eventfds that become
// readable when an answer is queued.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/icmp_ops.h"

class FakeIcmp : public platform::IcmpCalls {
public:
    // Given the ICMP request sent, returns the ICMP replies to deliver (none: silence).
    using Answer = std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>& request)>;

    explicit FakeIcmp(Answer answer, bool openFails = false);
    ~FakeIcmp() override;

    int Open(platform::IcmpSocketKind kind) override;
    int SetTtl(int fd, int ttl) override;
    ssize_t SendTo(int fd, const uint8_t* bytes, std::size_t n, uint32_t addressNet) override;
    platform::Status WaitReadable(int fd, int timeoutMs) override;
    ssize_t ReceiveFrom(int fd, uint8_t* buffer, std::size_t size, uint32_t& fromNet) override;
    void Close(int fd) override;

    // A reply to `request` with the given data (id and sequence copied).
    static std::vector<uint8_t> ReplyTo(const std::vector<uint8_t>& request, const std::vector<uint8_t>& data);

    std::atomic<int> opens{0};
    std::atomic<int> sends{0};
    std::atomic<int> lastTtl{0};

private:
    Answer m_answer;
    bool m_openFails;
    std::mutex m_mutex;
    platform::IcmpSocketKind m_kind = platform::IcmpSocketKind::Datagram;
    uint32_t m_to = 0;
    std::vector<std::vector<uint8_t>> m_pending;
};
