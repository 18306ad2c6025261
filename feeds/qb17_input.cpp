/*
 * Runs a QB17 input's worker thread: each pass pings and connects each of its two devices through
 * the pool as needed, reads the chosen opto input, lets the base class report contact changes and
 * posts the row's state code when it changes. Between passes it sleeps on the stop wake, on the
 * news wake that the pool's readers signal, or on both, and it spaces reads by the pool's
 * ReadDelay. A connection found lost is released and the device goes back to being pinged, so each
 * successful connect is matched by one ReleaseDevice.
 */
#include "feeds/qb17_input.h"

#include <algorithm>

#include "engine/event_log.h"
#include "engine/util/text_format.h"
#include "engine/view_notifier.h"
#include "feeds/qb17_pool.h"
#include "platform/thread_name.h"
#include "platform/tick.h"

void CQB17Input::Register()
{
    RegisterPart<CQB17Input>(kInputQb17);
}

CQB17Input::CQB17Input(CInput& input, CQB17Pool* pool, uint32_t steadyMs) : CContactInput(input, pool, steadyMs) {}

CQB17Input::~CQB17Input()
{
    EndWorker();
}

void CQB17Input::Init(const std::string& address1, const std::string& address2, int optoInput, int port1,
                      int port2, const std::string& listText, int kind)
{
    InitDevices(address1, address2, port1, port2, listText, kind);
    m_optoInput = optoInput;
}

// ---- thread control

int CQB17Input::TakeLines(const InputConfig& c)
{
    Init(c.qb17Address1, c.qb17Address2, c.qb17Input, c.qb17Port1, c.qb17Port2, c.notifyList, c.notifyKind);
    // Drops a signal left from an earlier run, so the new worker's first wait does not end at once
    // on stale news.
    m_newsWake.Clear();
    return 0;
}

int CQB17Input::LinkStatusCode(int link1, int link2)
{
    if (link1 == kLinkToConnect && link2 == kLinkToConnect)
        return 3;
    // No device used is watched: a single device lost is as red as two.
    const auto lost = [](int link) { return link < 0 || link == kLinkToConnect; };
    // 4 needs each link lost or unused and at least one lost: one lost and one unused gives 4, not
    // 16, while both unused falls through to -1.
    if ((lost(link1) || link1 == kLinkUnused) && (lost(link2) || link2 == kLinkUnused) &&
        (lost(link1) || lost(link2)))
        return 4;
    if (link1 == kLinkConnected && link2 == kLinkConnected)
        return 1;
    const bool one = link1 == kLinkConnected || link2 == kLinkConnected;
    const int other = link1 == kLinkConnected ? link2 : link1;
    // Reached with exactly one link connected; an other link at or below 0 gives 8, and this test
    // comes before the unused case.
    if (one && other <= 0)
        return 8;
    if (one && other == kLinkUnused)
        return 16;
    return -1;
}

// ---- worker

void CQB17Input::ThreadProc()
{
    platform::NameThisThread("in-qb17");
    AdvanceRunState(RunState::Started, RunState::Running);
    for (Device& d : m_devices)
        d.link = FirstLink(d.address);
    Post(2);
    Post(0);
    uint32_t lastPass = platform::TickMs();
    int rowCode = -1;
    while (!StopRequested()) {
        // Stamped at the start of each pass; the paced wait below counts from here.
        lastPass = platform::TickMs();
        for (int n = 0; n < 2 && !StopRequested(); ++n)
            ServeDevice(m_devices[n], n + 1);
        if (StopRequested())
            break;
        bool valueChanged = ReportChange(m_devices[0], m_devices[1], 1);
        // The call stands first in the || so that it runs even when the first device already
        // reported a change.
        valueChanged = ReportChange(m_devices[1], m_devices[0], 2) || valueChanged;
        if (valueChanged)
            Post(2);
        // The row shows a device lost for its whole outage, not each new connection.
        if (const int code = LinkStatusCode(ShownLink(0, m_devices[0].link), ShownLink(1, m_devices[1].link));
            code >= 0 && code != rowCode) {
            // A -1 from LinkStatusCode is never posted, and an unchanged code is not posted again.
            rowCode = code;
            Post(code);
        }

        // Sleep until there is something to do.
        const auto down = [](const Device& d) { return d.link == kLinkToConnect || d.link == kLinkFailed; };
        const int readDelay = std::max(0, Pool().ReadDelay());
        if (down(m_devices[0]) || down(m_devices[1])) {
            // Retry pause; never none, or a device that answers pings but refuses connections would spin.
            platform::WaitReadable(m_stopWake.fd(), -1, std::max(readDelay, kMinRetryMs));
        } else if (m_devices[0].link == kLinkConnected || m_devices[1].link == kLinkConnected) {
            // No time limit here: a lost connection also signals news, so a dead device does not
            // leave the worker waiting forever.
            platform::WaitReadable(m_newsWake.fd(), m_stopWake.fd(), -1);
            // Cleared before the next pass reads, so news after this point wakes the next wait and
            // news before it is covered by those reads.
            m_newsWake.Clear();
            const uint32_t since = platform::TickDiff(platform::TickMs(), lastPass);
            // Tops the pause up to ReadDelay from the pass start: with 200 ms and news 30 ms after
            // the pass began, it waits 170 ms more.
            if (since < static_cast<uint32_t>(readDelay))
                platform::WaitReadable(m_stopWake.fd(), -1, readDelay - static_cast<int>(since));
        } else {
            platform::WaitReadable(m_stopWake.fd(), -1, -1); // no device used: nothing will change
        }
    }
    // Only devices still connected hold a pool use; lost ones were released when they were found.
    for (Device& d : m_devices)
        if (d.link == kLinkConnected)
            ReleaseDevice(d);
    Post(3);
    WorkerEnded();
}

void CQB17Input::ServeDevice(Device& d, int number)
{
    const int n = number - 1;
    // A device that is down is pinged first; only an answered ping leads to a connect.
    if (d.link == kLinkToConnect || d.link == kLinkFailed) {
        if (PingBeforeConnect(d, number)) {
            d.answered = true;
        } else {
            d.link = kLinkFailed;
            DeviceFailed(n, FormatText("TA(%d) %s does not answer the ping.", number, d.address.c_str()));
        }
        if (d.answered && !StopRequested()) {
            // The stop wake lets a stop request cut a slow connect short.
            const bool ok = Pool().Connect(d.address, d.port, m_stopWake.fd()) == 0;
            d.link = ok ? kLinkConnected : kLinkFailed;
            if (ok) {
                Pool().AddWatcher(d.address, d.port, &m_newsWake);
                // The outage, if one is said, ends with a state read, not here.
                if (!d.watching)
                    m_input.LogInfo(FormatText("TA(%d) %s:%d connected.", number, d.address.c_str(), d.port));
                d.watching = true;
            } else if (!StopRequested()) {
                DeviceFailed(n, FormatText("TA(%d) %s:%d cannot be connected: %s.", number, d.address.c_str(), d.port,
                                           Pool().LastError(d.address, d.port).c_str()));
            }
        }
    }
    if (d.link != kLinkConnected || StopRequested())
        return;
    const int status = Pool().GetInputStatus(d.address, d.port, m_optoInput);
    if (status == -1) {
        // Closed by the device, or silent while connected (the pool's reader
        // gives up on it after CQB17Client::kReportSilenceMs).
        if (!DeviceLost(n))
            m_input.LogError(nullptr, 0, "GetInputStatus Fail!", 0);
        DeviceFailed(n, FormatText("TA(%d) %s:%d: %s.", number, d.address.c_str(), d.port,
                                   Pool().LastError(d.address, d.port).c_str()));
        // The lost connection's use ends here: the next connect takes a new one.
        ReleaseDevice(d);
        // answered is cleared so that the next pass pings again before it connects.
        d.link = kLinkToConnect;
        d.answered = false;
        return;
    }
    // -2 (no report yet on this connection) leaves current as it was and counts as neither a read
    // nor a loss.
    if (status >= 0) {
        DeviceRead(n);
        d.current = status != 0 ? 1 : 0;
    }
}

void CQB17Input::ReleaseDevice(Device& d)
{
    // The watcher goes before the use, because Release may close the connection and the pool asks
    // that a watcher be removed before its wake goes.
    Pool().RemoveWatcher(d.address, d.port, &m_newsWake);
    Pool().Release(d.address, d.port);
}

int CQB17Input::SendNotifications(int value)
{
    // Stored before sending, so GetLastValue shows the value whatever the send returns.
    m_lastValue = value;
    return ::SendNotifications(m_input, m_index, m_targets, m_kind, value);
}
