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
    if (ping.Ping(address, reply, kPingTtl, kPingTimeoutMs, kPingBytes) == 1)
        return PingResult::Answered;
    return CPing::LoadIcmp() ? PingResult::Silent : PingResult::NotMade;
}

std::string ContactDeviceLinks::NotPingedText(int number, const std::string& address)
{
    return FormatText("TA(%d) %s is not pinged: %s; it is connected without the ping.", number, address.c_str(),
                      CPing::UnavailableReason().c_str());
}
