/*
 * Maps an input's or an output's configuration record to the frame link it asks for, finds another
 * input that would listen on the same socket, and checks a network port's range before a start.
 */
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

std::optional<FrameLinkKind> InputListenKind(const InputConfig& cfg)
{
    const int type = InputTypeOfProtocol(cfg.protocol);
    if (type != kInputUecp && type != kInputDxa && type != kInputDxaEws)
        return std::nullopt;
    const std::optional<FrameLinkKind> kind = InputLinkKind(cfg);
    if (!kind || *kind == FrameLinkKind::Serial)
        return std::nullopt;
    // DXA and DXA-EWS inputs listen on a TCP server even when useUdp is 1; only a UECP input keeps
    // the UDP receiver kind.
    return type == kInputUecp ? *kind : FrameLinkKind::TcpServer;
}

const CInput* InputListeningOn(FrameLinkKind kind, int port, const std::string& stem)
{
    const CInput* found = nullptr;
    ForEachInput([&](const CInput& input) {
        if (input.GetFileName() != stem && input.Config().listenPort == port && InputListenKind(input.Config()) == kind)
            found = &input;
        // The callback returns false once a match is found; found then holds that input, and stays
        // null when none matches.
        return found == nullptr;
    });
    return found;
}

FrameLinkKind OutputLinkKind(const COutputConfig& cfg)
{
    if (cfg.medium != 1)
        return FrameLinkKind::Serial;
    return cfg.udp ? FrameLinkKind::UdpSender : FrameLinkKind::TcpClient;
}

std::string LinkPortError(FrameLinkKind kind, int port)
{
    // A serial link has no port, so any value passes; a TCP client with port 0 or 70000 gets the
    // error line, while 65535 passes.
    if (kind == FrameLinkKind::Serial || (port >= 1 && port <= 65535))
        return {};
    return FormatText("Cannot start: port %d is outside 1..65535.", port);
}
