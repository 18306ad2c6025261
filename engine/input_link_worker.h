#pragma once
// The worker of an input that owns a frame link (a TCP server port with one
// client at a time, a UDP port or a serial port): what every such input does
// around its frames. The start (line 20 and the port checked, the link made,
// the worker launched), the opening of the link with its reports, the
// receive loop (wait, switch-over check, time-out, reset, close, end) and
// the reports of frames the link dropped and clients it refused. A part
// says how it reads and handles one frame; the rest is here.
//
// Concurrency: Start (StartLink) on the GUI thread; GetBoundPort and
// CurrentLink from any thread (the link is replaced only by a start, under
// the link mutex); everything else on the worker thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/input_worker.h"
#include "engine/link/frame_link.h"

class CInputLinkWorker : public CInputWorker {
public:
    // How often a link that worked in this run is tried again when it does
    // not open (a serial line that hung up, until the device is back).
    static constexpr int kReopenMs = 1000;

    // The port the network link is bound to once it listens (tests bind port 0).
    int GetBoundPort() const;
    // True once the link has opened in this run: from then on the worker
    // tries a link that fails again every second instead of ending, so an
    // error it posts leaves the input running (any thread).
    bool RetriesAfterError() const override { return m_linkWorked.load(); }

protected:
    explicit CInputLinkWorker(CInput& input) : CInputWorker(input) {}

    // How the part's link is made.
    struct LinkShape {
        bool takesUdp = true;     // line 35 may ask for UDP; else a network input is a TCP server
        bool dxaFraming = false;  // DXA frames instead of UECP ones
        int closeDelayMs = 0;     // serial: the pause before the port closes
    };
    // The part's Start: 0; -1 when line 20 is neither 0 nor 1, the port is
    // out of range (error line, error posted), or a worker asked to stop has
    // not ended yet.
    int StartLink(const LinkShape& shape);

    // The worker's body: opens the link and serves it until a stop.
    void RunLink();
    std::shared_ptr<IFrameLink> CurrentLink() const;
    void Post(int code);
    // Clients the link turned away since the last look: a line each, their frames in Drop.
    void ReportRefusedClients();
    // The link's peer is gone (Pending is 0, PeerGone true): a serial line
    // that hung up gets its error line and INPUT_HANGUP event line, a
    // network client that left its info line.
    void ReportPeerGone();
    // Frames the link dropped since the last look: counted and logged; a
    // part that loses more on its link counts that too.
    virtual void ReportLinkDrops();
    // The frames the link dropped since the last look, with their error
    // line; not yet counted.
    int TakeLinkDrops();

    std::shared_ptr<IFrameLink> m_link; // replaced by StartLink under m_linkMutex

private:
    // ---- what a part does (worker thread) ----
    // A fresh run of the worker begins (before the first open).
    virtual void OnRunStarts() {}
    // 0 a frame is in the part's receive buffer, -2 nothing within waitMs
    // (-1 no limit), -1 the link is gone.
    virtual int ReceiveLinkFrame(int waitMs) = 0;
    // Handles the frame ReceiveLinkFrame read: routes, answers, counts.
    virtual void HandleLinkFrame() = 0;
    // Milliseconds the worker may sleep now; -1 no limit.
    virtual int IdleWaitMs(uint32_t idleSince) const;
    // After the link was reset or closed: what it dropped or refused meanwhile.
    virtual void ReportLinkEnd() { ReportLinkDrops(); }

    int OpenLink();
    void CloseLink();
    void ResetLink();

    mutable std::mutex m_linkMutex;
    std::size_t m_linkDropsSeen = 0;  // worker thread
    bool m_openFailReported = false;  // worker thread: the open failure was logged
    bool m_lineLost = false;          // worker thread: the serial line hung up, not open again yet
    std::atomic<bool> m_linkWorked{false}; // the link opened in this run
};
