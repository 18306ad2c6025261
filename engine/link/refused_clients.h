#pragma once
// The clients a TCP server link turns away (it serves one at a time), rather
// than leaving them in a backlog it never reads: each is told at once (the link
// shuts its sending side), its frames are read and counted until it closes or a
// grace time passes, and it comes out once for the owner's error log and Drop.
// One thread (the link's owner); no locks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/link/frame_cutter.h"

// Why a client was turned away.
enum class RefusedBecause {
    ServingAnother, // the port serves another client
    PortClosing,    // it was still waiting when the port closed
};

struct RefusedClient {
    std::string address; // dotted address ("---" when it could not be read)
    RefusedBecause because = RefusedBecause::ServingAnother;
    int frames = 0;      // frames it had sent; one it had only begun counts too
};

class RefusedClients {
public:
    static constexpr std::size_t kMostHeld = 8;
    // How long a refused client may take to close its side.
    static constexpr int kGraceMs = 500;

    explicit RefusedClients(const FramePolicy& framing) : m_framing(framing) {}
    // Closes what is still held, uncounted: owners finish them first.
    ~RefusedClients();
    RefusedClients(const RefusedClients&) = delete;
    RefusedClients& operator=(const RefusedClients&) = delete;

    // Takes a descriptor just accepted and tells its client.
    void Add(int fd, std::string address, RefusedBecause because);
    bool Holding() const { return !m_held.empty(); }
    // The held descriptors, oldest first, as many as fit into out; their number.
    std::size_t Descriptors(std::span<int> out) const;
    // Reads what descriptor i of Descriptors() has waiting (it finishes at the
    // next FinishDue when its client has closed).
    void Read(std::size_t i);
    // Milliseconds until the first grace time ends; -1 when none is held.
    int NextDeadlineMs() const;
    // Finishes the clients that have closed or whose grace time has passed.
    void FinishDue();
    // Waits until every held client has closed, each at most until its grace
    // time ends; a signal on wakeFd ends the wait at once (what has arrived is
    // still read). Then finishes them all.
    void FinishAll(int wakeFd);
    // The clients finished since the last call.
    std::vector<RefusedClient> TakeFinished();

private:
    struct Held {
        int fd = -1;
        RefusedClient client;
        std::unique_ptr<FrameCutter> cutter;
        uint32_t since = 0;
        bool ended = false; // the client closed, or reading failed
    };
    void ReadFrom(Held& held);
    void Finish(Held& held);

    FramePolicy m_framing;
    std::vector<Held> m_held;
    std::vector<RefusedClient> m_finished;
};
