#include "engine/link/refused_clients.h"

#include <algorithm>
#include <array>

#include "platform/socket_ops.h"
#include "platform/tick.h"

using platform::Sockets;
using platform::Status;

namespace {

// Bytes read from one client per Read: a client that floods the port does
// not hold its owner up for longer than this takes.
constexpr std::size_t kReadPerCall = 64 * 1024;

} // namespace

RefusedClients::~RefusedClients()
{
    for (Held& held : m_held)
        Sockets().Close(held.fd);
}

void RefusedClients::Add(int fd, std::string address, RefusedBecause because)
{
    if (m_held.size() >= kMostHeld) {
        Finish(m_held.front());
        m_held.erase(m_held.begin());
    }
    Held held;
    held.fd = fd;
    held.client.address = std::move(address);
    held.client.because = because;
    held.cutter = std::make_unique<FrameCutter>(m_framing);
    held.since = platform::TickMs();
    // The client reads the end of the connection; its own sending side stays
    // open, so what it sends before it notices still arrives and is counted.
    Sockets().ShutdownSending(fd);
    m_held.push_back(std::move(held));
}

std::size_t RefusedClients::Descriptors(std::span<int> out) const
{
    const std::size_t n = std::min(out.size(), m_held.size());
    for (std::size_t i = 0; i < n; ++i)
        out[i] = m_held[i].ended ? -1 : m_held[i].fd;
    return n;
}

void RefusedClients::Read(std::size_t i)
{
    if (i < m_held.size())
        ReadFrom(m_held[i]);
}

void RefusedClients::ReadFrom(Held& held)
{
    if (held.ended)
        return;
    std::array<uint8_t, 4096> buffer{};
    for (std::size_t total = 0; total < kReadPerCall;) {
        std::size_t received = 0;
        const Status status = platform::ReceiveSome(held.fd, buffer.data(), buffer.size(), received, false);
        if (status == Status::WouldBlock)
            return;
        if (status != Status::Ok) {
            held.ended = true;
            return;
        }
        held.cutter->FeedAll(std::span<const uint8_t>(buffer.data(), received),
                             [&](std::span<const uint8_t>) { ++held.client.frames; });
        total += received;
    }
}

int RefusedClients::NextDeadlineMs() const
{
    int next = -1;
    const uint32_t now = platform::TickMs();
    for (const Held& held : m_held) {
        const uint32_t spent = platform::TickDiff(now, held.since);
        const int left = held.ended || spent >= static_cast<uint32_t>(kGraceMs) ? 0 : kGraceMs - static_cast<int>(spent);
        next = next < 0 ? left : std::min(next, left);
    }
    return next;
}

void RefusedClients::FinishDue()
{
    const uint32_t now = platform::TickMs();
    std::erase_if(m_held, [&](Held& held) {
        if (!held.ended && platform::TickDiff(now, held.since) < static_cast<uint32_t>(kGraceMs))
            return false;
        Finish(held);
        return true;
    });
}

void RefusedClients::FinishAll(int wakeFd)
{
    std::array<int, kMostHeld> fds{};
    while (Holding()) {
        const int wait = NextDeadlineMs();
        if (wait > 0) {
            const std::size_t n = Descriptors(fds);
            uint32_t ready = 0;
            const Status status = Sockets().WaitAnyReadable(std::span<const int>(fds.data(), n), wakeFd, wait, ready);
            for (std::size_t i = 0; i < n; ++i)
                if (ready & (uint32_t{1} << i))
                    Read(i);
            if (status == Status::Stopped || status == Status::Failed)
                break;
        }
        FinishDue();
    }
    for (Held& held : m_held)
        Finish(held);
    m_held.clear();
}

std::vector<RefusedClient> RefusedClients::TakeFinished()
{
    std::vector<RefusedClient> finished;
    finished.swap(m_finished);
    return finished;
}

void RefusedClients::Finish(Held& held)
{
    ReadFrom(held); // what has arrived by now still counts
    held.client.frames += static_cast<int>(held.cutter->Overflows()) + (held.cutter->InFrame() ? 1 : 0);
    Sockets().Close(held.fd);
    held.fd = -1;
    m_finished.push_back(std::move(held.client));
}
