#include "engine/input_link_worker.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "engine/event_log.h"
#include "engine/frame_link_kind.h"
#include "engine/input_link_report.h"
#include "engine/pair_roles.h"
#include "engine/link/sio.h"
#include "engine/util/text_format.h"
#include "platform/clock.h"
#include "platform/thread_name.h"
#include "platform/tick.h"

namespace {

// The state key of a serial input's line in its input's fault reporter.
constexpr std::string_view kSerialLineWhat = "serial line";

} // namespace

int CInputLinkWorker::GetBoundPort() const
{
    const std::shared_ptr<IFrameLink> link = CurrentLink();
    return link ? link->LocalPort() : 0;
}

std::shared_ptr<IFrameLink> CInputLinkWorker::CurrentLink() const
{
    std::lock_guard lock(m_linkMutex);
    return m_link;
}

void CInputLinkWorker::Post(int code)
{
    m_input.PostToView(code);
}

int CInputLinkWorker::StartLink(const LinkShape& shape)
{
    const std::optional<FrameLinkKind> kind = InputLinkKind(m_input.Config());
    if (!kind) {
        m_input.LogError(nullptr, 0,
                         FormatText("Cannot start: connection kind %d is neither serial (0) nor network (1).",
                                    m_input.Config().network),
                         0);
        Post(kInputPostError);
        return -1;
    }
    // A part without UDP serves its network studio over TCP; line 35 is not looked at.
    const FrameLinkKind linkKind =
        shape.takesUdp || *kind == FrameLinkKind::Serial ? *kind : FrameLinkKind::TcpServer;
    if (const std::string error = LinkPortError(linkKind, m_input.Config().listenPort); !error.empty()) {
        m_input.LogError(nullptr, 0, error, 0);
        Post(kInputPostError);
        return -1;
    }
    if (const int prepared = PrepareStart(); prepared != kMayLaunch)
        return prepared;
    FrameLinkOptions options;
    options.stopFd = m_stopWake.fd();
    options.closeDelayMs = shape.closeDelayMs;
    options.threadName = "in-recv";
    options.dxaFraming = shape.dxaFraming;
    m_dxaFraming = shape.dxaFraming;
    std::shared_ptr<IFrameLink> link = MakeFrameLink(linkKind, options);
    {
        std::lock_guard lock(m_linkMutex);
        m_link = std::move(link);
    }
    m_linkDropsSeen = 0;
    m_retrying = true;
    LaunchWorker([this] { RunLink(); });
    return 0;
}

void CInputLinkWorker::RunLink()
{
    platform::NameThisThread("in-work");
    m_openFailReported = false;
    m_sendLossesSeen = {};
    m_input.m_lastDataTime = platform::MonotonicSeconds();
    m_input.m_framesSinceStart = false;
    CPairRoles::Started(m_input);
    while (!StopRequested()) {
        // Open (a server: wait for a client). What does not open (a port
        // held a moment at a start, an adapter away) is tried again every
        // second: the input stays on and serves once it is there.
        const int opened = OpenLink();
        if (StopRequested())
            break;
        if (opened != 0) {
            platform::WaitReadable(m_stopWake.fd(), -1, kReopenMs);
            continue;
        }
        // The return is said where the hang-up was: the error and event logs.
        if (m_input.Faults().Working(kSerialLineWhat)) {
            m_input.LogError(nullptr, 0, FormatText("Serial port %s open again.", m_input.Config().comPort.c_str()), 0);
            g_eventLog.LogInputLineBack(m_input.GetPortInfo(false), m_input.Config().label);
        }
        // Serve: a frame, or the switch-over check and the time-out when
        // none came, until the link is gone or has timed out.
        uint32_t idleSince = platform::TickMs();
        while (!StopRequested()) {
            TakePairChange(); // the wait below follows the pair as it is now
            const int r = ReceiveLinkFrame(IdleWaitMs(idleSince));
            // A frame in hand is news from the studio before the switch-over
            // is looked at: after a pause of the whole server (a stopped
            // process, a paused machine) the active input's own frame keeps
            // the role, rather than its partner's frame of the same moment
            // taking it and this one being dropped.
            if (r == 0) {
                m_input.m_lastDataTime = platform::MonotonicSeconds();
                m_input.m_framesSinceStart = true;
            }
            m_input.m_mayForward = m_input.CheckSwitchOver();
            if (r == 0) {
                idleSince = platform::TickMs();
                HandleLinkFrame();
                Post(kInputPostCounters);
            } else if (r == -1) {
                break;
            } else if (InputTimedOut(m_input.Config().timeoutSeconds, idleSince)) {
                m_input.LogInfo("Input Timeout. Port reset.");
                // A studio's connection it ends is said where its other ends are.
                if (m_link->Kind() == FrameLinkKind::TcpServer && !m_link->PeerSeenGone())
                    m_input.LogError(nullptr, 0,
                                     FormatText("Client ( %s ) on port %d ended: nothing came from it within the "
                                                "input time-out (%d s). Port reset.",
                                                m_link->PeerAddress().c_str(), m_input.Config().listenPort,
                                                m_input.Config().timeoutSeconds),
                                     0);
                g_eventLog.LogInputTimeout(m_input.GetPortInfo(false), m_input.Config().label,
                                           m_input.Config().timeoutSeconds);
                break;
            }
        }
        if (StopRequested())
            break;
        ResetLink();
    }
    CloseLink();
    m_retrying = false;
    WorkerEnded();
}

int CInputLinkWorker::IdleWaitMs(uint32_t idleSince) const
{
    int64_t wait = InputIdleWaitMs(m_input, idleSince);
    // The link has news when dropping answers begins, not for every answer
    // dropped: count the rest while it goes on.
    if (m_sendLossesSeen.overrunning)
        wait = wait < 0 ? kDropCountMs : std::min<int64_t>(wait, kDropCountMs);
    return static_cast<int>(wait);
}

int CInputLinkWorker::OpenLink()
{
    // The check interval while no client comes follows the pair as it is now.
    TakePairChange();
    FrameLinkEvents events = InputLinkEvents(*this, m_input);
    // A port that could not be had is said to be there again once the
    // input listens on it, not only when a studio comes.
    events.listening = [this, posted = std::move(events.listening)] {
        SayOpenAgain();
        posted();
    };
    const FrameLinkEndpoint where = InputLinkEndpoint(m_input, IdleWakeFd());
    const int opened = m_link->Open(where, events);
    if (opened == IFrameLink::kOpenFailed) {
        // Say why once per run of failures (a port held or a device away is
        // tried again every second until it is there).
        if (!m_openFailReported) {
            m_openFailReported = true;
            // Another program may hold the port: the operator must learn why the input does not serve.
            ReportInputOpenFailure(m_input, m_link->FailedOpenText(where));
        }
    } else if (opened != IFrameLink::kOpenStopped) {
        SayOpenAgain();
    }
    switch (opened) {
    case IFrameLink::kOpened:
        Post(kInputPostConnected);
        return 0;
    case IFrameLink::kNoPeer:
        // The next receive finds the link gone and the port listens again.
        m_input.LogError(nullptr, 0,
                         FormatText("A client could not be accepted on port %d.", m_input.Config().listenPort), 0);
        Post(kInputPostError);
        return 0;
    case IFrameLink::kOpenStopped:
        return -1;
    default:
        Post(kInputPostError);
        return -1;
    }
}

void CInputLinkWorker::SayOpenAgain()
{
    if (!m_openFailReported)
        return;
    m_openFailReported = false;
    // A serial line that hung up says its return itself.
    if (!m_input.Faults().IsFailing(kSerialLineWhat))
        ReportInputOpenRecovered(m_input, m_link->Kind());
}

int CInputLinkWorker::ReceiveLinkFrame(int waitMs)
{
    IFrameLink& link = *m_link;
    // Frames already listed are handled before a disconnect is acted on.
    // The wait watches the peer itself (a TCP studio is read there, a close
    // ends it at once): what the last read or wait found is enough here.
    if (link.Pending() == 0 && !link.PeerSeenGone())
        link.Wait(waitMs, IdleWakeFd(), true);
    int result = -2;
    if (link.Pending() == 0) {
        if (link.PeerGone()) {
            ReportPeerGone();
            result = -1;
        }
    } else if (int n = 0; link.ReadFrame(m_receiveBuffer, n, FrameWait::None) == IFrameLink::kFrame) {
        m_receivedLength = n;
        result = 0;
    }
    // Last, as looking at the link (Pending, ReadFrame) is what finds a
    // frame too long to list or to hand out: the studio stays connected and
    // its next frame is read as usual.
    ReportLinkLosses();
    return result;
}

void CInputLinkWorker::ReportPeerGone()
{
    const IFrameLink& link = *m_link;
    if (link.Kind() != FrameLinkKind::Serial) {
        // A connection that failed, or that the link gave up, is no studio
        // leaving: the operator must learn why it ended.
        if (const std::string why = link.EndReason(); !why.empty())
            m_input.LogError(nullptr, 0,
                             FormatText("Client ( %s ) on port %d lost: %s. Port reset.", link.PeerAddress().c_str(),
                                        m_input.Config().listenPort, why.c_str()),
                             0);
        m_input.LogInfo(FormatText("Client ( %s ) disconnected from Port %d", link.PeerAddress().c_str(),
                                   m_input.Config().listenPort));
        return;
    }
    // An unplugged adapter: the port is closed and opened again until the
    // device is back.
    if (m_input.Faults().Failing(kSerialLineWhat)) {
        m_input.LogError(nullptr, 0, FormatText("Serial port %s hung up. Port reset.", link.PeerAddress().c_str()), 0);
        g_eventLog.LogInputHangUp(m_input.GetPortInfo(false), m_input.Config().label);
    }
}

void CInputLinkWorker::CloseLink()
{
    // A serial line first lets the last bytes leave; a stop request cuts the pause short.
    if (m_link->Close())
        Post(kInputPostClosed);
    ReportLinkLosses(); // answers still queued for the studio are dropped with its connection
}

void CInputLinkWorker::ResetLink()
{
    // Before the next open: the client goes, a TCP port keeps listening.
    if (m_link->Reset())
        Post(kInputPostClosed);
    ReportLinkLosses();
}

void CInputLinkWorker::ReportLinkLosses()
{
    IFrameLink& link = *m_link;
    int dropped = 0;
    for (const RefusedClient& client : link.TakeRefusedClients()) {
        m_input.LogFrameFault("clients refused", nullptr, 0, RefusedClientText(client, m_input.Config().listenPort), 0);
        dropped += client.frames;
    }
    if (const int n = TakeNewDrops(link, m_linkDropsSeen); n > 0) {
        m_input.LogFrameFault(kLinkDropWhat, nullptr, 0, LinkDropText(n), 0, static_cast<uint64_t>(n));
        dropped += n;
    }
    for (const std::vector<uint8_t>& frame : link.TakeCutFrames()) {
        m_input.LogError(frame.data(), static_cast<int>(frame.size()),
                         FormatText("Frame incomplete: no byte for %d s inside it.", kSioIdleLimitMs / 1000),
                         m_dxaFraming ? 1 : 0);
        ++dropped;
    }
    const FrameSendQueue::Losses losses = link.SendLosses();
    if (losses.episodes != m_sendLossesSeen.episodes)
        m_input.LogFrameFault("times answers were dropped because the client does not read", nullptr, 0,
                              FormatText("Answers to client ( %s ) dropped: it does not read (%zu so far).",
                                         link.PeerAddress().c_str(), losses.overrun),
                              0);
    if (const std::size_t n = losses.cleared - m_sendLossesSeen.cleared; n > 0)
        m_input.LogFrameFault("answers dropped as their connection closed", nullptr, 0,
                              FormatText("%zu answer(s) to client ( %s ) dropped: the connection closed.", n,
                                         link.PeerAddress().c_str()),
                              0, n);
    dropped += static_cast<int>(losses.overrun - m_sendLossesSeen.overrun + losses.cleared - m_sendLossesSeen.cleared);
    m_sendLossesSeen = losses;
    if (dropped > 0) {
        m_input.AddDropped(dropped);
        Post(kInputPostCounters);
    }
}
