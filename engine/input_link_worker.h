#pragma once
// The worker of an input that owns a frame link (a TCP server port with one
// client at a time, a UDP port or a serial port): the start, the opening of
// the link and the receive loop with the reports of what the link lost, the
// same for every such input. A part says how it handles one frame.
// Concurrency: Start (StartLink) on the GUI thread; GetBoundPort, CurrentLink
// and RetriesAfterError from any thread; everything else on the worker thread.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/input_worker.h"
#include "engine/link/frame_link.h"
#include "engine/link/send_queue.h"

class CInputLinkWorker : public CInputWorker {
public:
    // How often a link that does not open is tried again: a listen port
    // another program holds for a moment, a serial adapter that is away or
    // a line that hung up, until the port or device is there.
    static constexpr int kReopenMs = 1000;
    // Longest idle wait while answers to the studio are being dropped: the
    // Drop counter follows at least this often.
    static constexpr int kDropCountMs = 1000;
    static constexpr int kReceiveBufferSize = 1024;

    // The port the network link is bound to once it listens (tests bind port 0).
    int GetBoundPort() const;
    // True while the worker runs: it tries a link that fails again every
    // second instead of ending, so an error it posts leaves the input
    // running and enabled (any thread).
    bool RetriesAfterError() const override { return m_retrying.load(); }

protected:
    explicit CInputLinkWorker(CInput& input) : CInputWorker(input) {}

    // How the part's link is made.
    struct LinkShape {
        bool takesUdp = true;     // line 35 may ask for UDP; else a network input is a TCP server
        bool dxaFraming = false;  // DXA frames instead of UECP ones
        int closeDelayMs = 0;     // serial: the pause before the port closes
    };
    // The part's Start: 0; -1 when line 20 is neither 0 nor 1, the port is
    // out of range (error line, error posted: the input stops, as nothing
    // but an edit mends these), or a worker asked to stop has not ended yet.
    int StartLink(const LinkShape& shape);

    // ---- what a part says (worker thread) ----
    // Handles the frame in the receive buffer: routes, answers, counts.
    virtual void HandleLinkFrame() = 0;

    // ---- for the parts (worker thread) ----
    std::shared_ptr<IFrameLink> CurrentLink() const;
    void Post(int code);
    // What the link lost since the last look, each with its error line and
    // counted in Drop: clients it refused, frames it dropped, frames a
    // serial line cut short by a pause, answers the studio did not take (one
    // line when a studio stops reading, one for those still queued when its
    // connection ended).
    void ReportLinkLosses();

    std::shared_ptr<IFrameLink> m_link; // replaced by StartLink under m_linkMutex
    // The frame being handled, as the link cut it.
    std::array<uint8_t, kReceiveBufferSize> m_receiveBuffer{};
    int m_receivedLength = 0;

private:
    // The worker's body: opens the link and serves it until a stop.
    void RunLink();
    // 0 when the link opened (or listens again after a client it could
    // not take), -1 when it did not (error posted) or a stop came.
    int OpenLink();
    // 0 a frame is in the receive buffer, -2 nothing within waitMs (-1 no
    // limit), -1 the link is gone.
    int ReceiveLinkFrame(int waitMs);
    // The link's peer is gone: a serial line that hung up gets its error
    // line and INPUT_HANGUP event line, a network client that left its
    // info line.
    void ReportPeerGone();
    // The link opened (or listens) after a failure that was said: says so.
    void SayOpenAgain();
    // Milliseconds the worker may sleep now; -1 no limit.
    int IdleWaitMs(uint32_t idleSince) const;
    void CloseLink();
    void ResetLink();

    mutable std::mutex m_linkMutex;
    std::size_t m_linkDropsSeen = 0;         // worker thread
    FrameSendQueue::Losses m_sendLossesSeen; // worker thread
    bool m_openFailReported = false;         // worker thread: the open failure was logged
    bool m_dxaFraming = false;               // set by StartLink before the worker runs
    std::atomic<bool> m_retrying{false};     // the worker runs, retrying what does not open
};
