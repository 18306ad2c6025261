#pragma once
// What the input workers that serve a frame link share: the input time-out
// as a deadline, and the error line of a studio the link turned away.
// Pure functions; any thread.
#include <cstdint>
#include <string>

#include "engine/link/refused_clients.h"

// The input time-out of T seconds (line 19) fires after (T + 1) s without a
// frame. Milliseconds left from idleSince (a platform::TickMs), at least 0;
// -1 when the input has no time-out.
int64_t InputTimeoutLeftMs(int timeoutSeconds, uint32_t idleSince);
bool InputTimedOut(int timeoutSeconds, uint32_t idleSince);
// "Client ( a.b.c.d ) refused: port P serves another client. N frame(s) dropped."
std::string RefusedClientText(const RefusedClient& client, int port);
