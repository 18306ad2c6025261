/*
 * Gives a device's first link state, pings it before a connect, and times, through
 * DeviceReturnRule, which good read ends an outage.
 */
#include "feeds/contact_device.h"

#include "engine/link/ping.h"
#include "engine/util/text_format.h"

int ContactDeviceLinks::FirstLink(const std::string& address)
{
    return address == "0.0.0.0" ? kLinkUnused : kLinkToConnect;
}

ContactDeviceLinks::PingResult ContactDeviceLinks::PingDevice(const std::string& address)
{
    CPing ping;
    echo_reply reply;
    // Only a ping result of 1 counts as an answer; any other result asks LoadIcmp whether pings
    // can be made at all.
    if (ping.Ping(address, reply, kPingTtl, kPingTimeoutMs, kPingBytes) == 1)
        return PingResult::Answered;
    return CPing::LoadIcmp() ? PingResult::Silent : PingResult::NotMade;
}

std::string ContactDeviceLinks::NotPingedText(int number, const std::string& address)
{
    return FormatText("TA(%d) %s is not pinged: %s; it is connected without the ping.", number, address.c_str(),
                      CPing::UnavailableReason().c_str());
}

void DeviceReturnRule::Failed(int64_t nowMs)
{
    if (m_backAtMs >= 0 && nowMs - m_backAtMs < m_steadyMs)
        m_flapping = true;
    m_goodSinceMs = -1;
}

bool DeviceReturnRule::EndsOutage(int64_t nowMs)
{
    if (m_goodSinceMs < 0)
        m_goodSinceMs = nowMs;
    // A flapping device ends its outage only after m_steadyMs of good reads since the last
    // failure: with steady 60000 and the first good read at 20000, only a read at 80000 or later
    // ends it.
    if (m_flapping && nowMs - m_goodSinceMs < m_steadyMs)
        return false;
    m_flapping = false;
    m_backAtMs = nowMs;
    return true;
}
