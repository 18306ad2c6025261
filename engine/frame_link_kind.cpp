#include "engine/frame_link_kind.h"

#include "engine/util/text_format.h"

#include "engine/input.h"
#include "engine/output_config.h"

std::optional<FrameLinkKind> InputLinkKind(const InputConfig& cfg)
{
    switch (cfg.network) {
    case 0:
        return FrameLinkKind::Serial;
    case 1:
        return cfg.useUdp == 1 ? FrameLinkKind::UdpReceiver : FrameLinkKind::TcpServer;
    default:
        return std::nullopt;
    }
}

FrameLinkKind OutputLinkKind(const COutputConfig& cfg)
{
    if (cfg.medium != 1)
        return FrameLinkKind::Serial;
    return cfg.udp ? FrameLinkKind::UdpSender : FrameLinkKind::TcpClient;
}

std::string LinkPortError(FrameLinkKind kind, int port)
{
    if (kind == FrameLinkKind::Serial || (port >= 1 && port <= 65535))
        return {};
    return FormatText("Cannot start: port %d is outside 1..65535.", port);
}
