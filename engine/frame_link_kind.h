#pragma once
// Which frame link (engine/link/frame_link.h) an input's or an output's
// record asks for. The only place outside the records that reads their
// connection lines.
#include <optional>
#include <string>

#include "engine/link/frame_link.h"

struct InputConfig;
class CInput;
class COutputConfig;

// Line 20 (1 network, 0 serial) and, on the network, line 35 (1 UDP
// receiver, else a TCP server with one client); nothing when line 20 is
// neither 0 nor 1.
std::optional<FrameLinkKind> InputLinkKind(const InputConfig& cfg);
// The socket a UECP, DXA or DXA-EWS input on the network listens on: a UDP
// receiver for a UECP input whose line 35 asks for it, else a TCP server
// (DXA inputs take no UDP). Nothing for a serial input and other types.
std::optional<FrameLinkKind> InputListenKind(const InputConfig& cfg);
// An input of g_inputs other than the one of file stem that listens on port
// with kind (a TCP server or a UDP receiver); null when none. Two such
// inputs cannot both run: the second cannot listen. GUI thread.
const CInput* InputListeningOn(FrameLinkKind kind, int port, const std::string& stem);
// Line 28 (1 network, else serial) and, on the network, line 32 (non-zero:
// UDP sender, else TCP client).
FrameLinkKind OutputLinkKind(const COutputConfig& cfg);
// A network link's port must lie in 1..65535: a larger number would bind or
// reach another port. The error line that refuses the start, or empty when
// the port is fine or the link is serial.
std::string LinkPortError(FrameLinkKind kind, int port);
