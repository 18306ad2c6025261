#include "engine/input_link_report.h"

#include <algorithm>

#include "engine/util/text_format.h"
#include "platform/tick.h"

namespace {

int64_t TimeoutLimitMs(int timeoutSeconds)
{
    return (static_cast<int64_t>(timeoutSeconds) + 1) * 1000;
}

} // namespace

int64_t InputTimeoutLeftMs(int timeoutSeconds, uint32_t idleSince)
{
    if (timeoutSeconds <= 0)
        return -1;
    const int64_t idle = platform::TickDiff(platform::TickMs(), idleSince);
    return std::max<int64_t>(TimeoutLimitMs(timeoutSeconds) - idle, 0);
}

bool InputTimedOut(int timeoutSeconds, uint32_t idleSince)
{
    return timeoutSeconds > 0 &&
           platform::TickDiff(platform::TickMs(), idleSince) >= TimeoutLimitMs(timeoutSeconds);
}

std::string RefusedClientText(const RefusedClient& client, int port)
{
    const char* why = client.because == RefusedBecause::PortClosing ? "closes" : "serves another client";
    return FormatText("Client ( %s ) refused: port %d %s. %d frame(s) dropped.", client.address.c_str(), port, why,
                      client.frames);
}
