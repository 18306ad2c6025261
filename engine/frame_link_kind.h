#pragma once
// Which frame link (engine/link/frame_link.h) an input's or an output's
// record asks for. The only place outside the records that reads their
// connection lines.
#include <optional>
#include <string>

#include "engine/link/frame_link.h"

struct InputConfig;
class COutputConfig;

// Line 20 (1 network, 0 serial) and, on the network, line 35 (1 UDP
// receiver, else a TCP server with one client); nothing when line 20 is
// neither 0 nor 1.
std::optional<FrameLinkKind> InputLinkKind(const InputConfig& cfg);
// Line 28 (1 network, else serial) and, on the network, line 32 (non-zero:
// UDP sender, else TCP client).
FrameLinkKind OutputLinkKind(const COutputConfig& cfg);
// A network link's port must lie in 1..65535: a larger number would bind or
// reach another port. The error line that refuses the start, or empty when
// the port is fine or the link is serial.
std::string LinkPortError(FrameLinkKind kind, int port);
