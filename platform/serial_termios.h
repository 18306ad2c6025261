#pragma once
// The termios encoding of a settings block, apart from any descriptor so a
// test can check what a pseudo-terminal would not keep (parity bits).
#include <termios.h>

#include "platform/serial_ops.h"

namespace platform {

// Raw mode, receiver on, modem control lines ignored, then size, parity
// (mark/space through CMSPAR), stop bits, RTS/CTS, XON/XOFF and their
// characters. The rate is set apart (it may need termios2).
void EncodeComSettings(const ComSettings& settings, termios& tio);

} // namespace platform
