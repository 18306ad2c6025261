#include "feeds/contact_device.h"

#include "engine/link/ping.h"

int ContactDeviceLinks::FirstLink(const std::string& address)
{
    return address == "0.0.0.0" ? kLinkUnused : kLinkToConnect;
}

bool ContactDeviceLinks::AnswersPing(const std::string& address)
{
    CPing ping;
    echo_reply reply;
    return ping.Ping(address, reply, kPingTtl, kPingTimeoutMs, kPingBytes) == 1;
}
