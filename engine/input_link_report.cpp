/*
 * Holds the shared pieces of an input worker that serves a frame link. The time-out helpers turn a
 * configured time-out in seconds into a deadline measured on platform ticks. InputIdleWaitMs caps
 * that deadline at the switch-over check for inputs with a partner. The endpoint and event
 * builders hand the link its port settings and callbacks, which capture the input and worker by
 * reference. The reporting functions write matching lines to the input's error log and the event
 * log, and CountRoutedFrame keeps the In and Drop counters.
 */
#include "engine/input_link_report.h"

#include <algorithm>
#include <climits>

#include "engine/event_log.h"
#include "engine/input.h"
#include "engine/input_worker.h"
#include "engine/util/text_format.h"
#include "platform/tick.h"

namespace {

int64_t TimeoutLimitMs(int timeoutSeconds)
{
    // Widened to 64 bits before the multiply so a large seconds value cannot overflow; T = 5 gives
    // 6000 ms.
    return (static_cast<int64_t>(timeoutSeconds) + 1) * 1000;
}

} // namespace

int64_t InputTimeoutLeftMs(int timeoutSeconds, uint32_t idleSince)
{
    // A time-out of zero or below means none, and callers read -1 as no limit.
    if (timeoutSeconds <= 0)
        return -1;
    const int64_t idle = platform::TickDiff(platform::TickMs(), idleSince);
    // Clamped at 0 once the deadline has passed; for example, T = 5 with 2500 ms idle leaves 3500.
    return std::max<int64_t>(TimeoutLimitMs(timeoutSeconds) - idle, 0);
}

bool InputTimedOut(int timeoutSeconds, uint32_t idleSince)
{
    // The input times out once idle time reaches the limit, so with T = 5 that happens at exactly
    // 6000 ms.
    return timeoutSeconds > 0 &&
           platform::TickDiff(platform::TickMs(), idleSince) >= TimeoutLimitMs(timeoutSeconds);
}

std::string RefusedClientText(const RefusedClient& client, int port)
{
    const char* why = client.because == RefusedBecause::PortClosing ? "closes" : "serves another client";
    return FormatText("Client ( %s ) refused: port %d %s. %d frame(s) dropped.", client.address.c_str(), port, why,
                      client.frames);
}

int64_t InputIdleWaitMs(const CInput& input, uint32_t idleSince)
{
    // Clamped to INT_MAX because the worker narrows the wait to int, while -1 passes through
    // unchanged.
    int64_t wait = std::min<int64_t>(InputTimeoutLeftMs(input.Config().timeoutSeconds, idleSince), INT_MAX);
    if (input.HasPartner())
        wait = wait < 0 ? kInputSwitchCheckMs : std::min<int64_t>(wait, kInputSwitchCheckMs);
    return wait;
}

namespace {

// A mirrored input keeps its switch-over check going while no studio is connected.
int ClientCheckMs(const CInput& input)
{
    return input.HasPartner() ? kInputSwitchCheckMs : -1;
}

} // namespace

FrameLinkEndpoint InputLinkEndpoint(const CInput& input, int wakeFd)
{
    const InputConfig& cfg = input.Config();
    FrameLinkEndpoint where;
    where.port = cfg.listenPort;
    where.comPort = cfg.comPort;
    where.baudRate = cfg.baudRate;
    where.clientCheckMs = ClientCheckMs(input);
    where.clientCheckWake = wakeFd;
    return where;
}

FrameLinkEvents InputLinkEvents(CInputWorker& worker, CInput& input)
{
    FrameLinkEvents events;
    // These lambdas keep references, so input and worker must outlive the link's open call.
    events.listening = [&input] { input.PostToView(kInputPostListening); };
    events.clientAccepted = [&input](const std::string& address) {
        input.LogInfo(FormatText("Client ( %s ) connected to Port %d", address.c_str(), input.Config().listenPort));
    };
    events.waitingForClient = [&worker, &input] {
        // Takes the pair-change wake first, so the returned interval reflects the current pair.
        worker.TakePairChange();
        input.m_mayForward = input.CheckSwitchOver();
        return ClientCheckMs(input);
    };
    return events;
}

void ReportInputOpenFailure(CInput& input, const std::string& failedOpen)
{
    // The line names the input: two inputs of one type on one port share the
    // names of their logs, and it is the one that cannot listen that fails.
    // It is tried again every second: the input stays on and serves once
    // the port or device is there.
    const std::string line = FormatText("Input %s (%s) cannot %s. Tried again every second.",
                                        input.GetPortInfo(false).c_str(), input.Config().label.c_str(),
                                        failedOpen.c_str());
    input.LogError(nullptr, 0, line, 0);
    g_eventLog.LogLine("INPUT_ERROR\t" + line);
}

void ReportInputOpenRecovered(CInput& input, FrameLinkKind kind)
{
    const InputConfig& cfg = input.Config();
    const std::string what = kind == FrameLinkKind::Serial ? FormatText("has opened serial port %s", cfg.comPort.c_str())
                                                           : FormatText("listens on port %d", cfg.listenPort);
    const std::string line =
        FormatText("Input %s (%s) %s now.", input.GetPortInfo(false).c_str(), cfg.label.c_str(), what.c_str());
    input.LogError(nullptr, 0, line, 0);
    g_eventLog.LogLine("INPUT_RECOVERED\t" + line);
}

void CountRoutedFrame(CInput& input, bool heldBack, bool& heldBackReported)
{
    if (!heldBack) {
        // A forwarded frame ends the held-back run, so the next held-back frame logs again.
        heldBackReported = false;
        input.AddIn(1);
        return;
    }
    input.AddDropped(1);
    // Only the first held-back frame of a run gets an error line, but every one is counted as
    // dropped.
    if (!heldBackReported) {
        heldBackReported = true;
        input.LogError(nullptr, 0, "Frames not forwarded: the partner input is the active one.", 0);
    }
}
