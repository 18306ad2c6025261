#pragma once
// What the input workers that serve a frame link share: the input time-out
// as a deadline, the error line of a studio the link turned away (pure
// functions, any thread), and how a worker opens its link (worker thread).
#include <cstdint>
#include <string>

#include "engine/link/frame_link.h"
#include "engine/link/refused_clients.h"

class CInput;
class CInputWorker;

// The input time-out of T seconds (line 19) fires after (T + 1) s without a
// frame. Milliseconds left from idleSince (a platform::TickMs), at least 0;
// -1 when the input has no time-out.
int64_t InputTimeoutLeftMs(int timeoutSeconds, uint32_t idleSince);
bool InputTimedOut(int timeoutSeconds, uint32_t idleSince);
// "Client ( a.b.c.d ) refused: port P serves another client. N frame(s) dropped."
std::string RefusedClientText(const RefusedClient& client, int port);

// How often an input with a main/backup partner checks the switch-over
// while it waits (for a studio, or for frames).
constexpr int kInputSwitchCheckMs = 100;

// How long an idle input worker may sleep: until its time-out, and no
// longer than the switch-over check of an input with a partner; -1: no limit.
int64_t InputIdleWaitMs(const CInput& input, uint32_t idleSince);

// Where the input's link opens (port, or serial port and speed), and what
// the worker hears while it opens: "listening" posted to the view, the
// client's info line, the switch-over checked while no client comes. The
// check follows the pair as it is: wakeFd (the worker's idle wake, which a
// changed pair signals) ends the wait for a client, which then takes the
// change and checks as often as the pair asks.
FrameLinkEndpoint InputLinkEndpoint(const CInput& input, int wakeFd);
FrameLinkEvents InputLinkEvents(CInputWorker& worker, CInput& input);
// The error line and event line of a link that cannot open, naming the input
// ("Input P (label) cannot listen on port P: <reason>." / "... cannot open
// serial port COMn: <reason>."); failedOpen is what the link says of its
// failed open (IFrameLink::FailedOpenText), the one home of that text.
void ReportInputOpenFailure(CInput& input, const std::string& failedOpen);
// After such a failure, once the link has opened (a server: listens): the
// same two places say it ("Input P (label) listens on port P now." / "...
// has opened serial port COMn now.").
void ReportInputOpenRecovered(CInput& input, FrameLinkKind kind);

// Counts a frame the input routed: In, or, when heldBack (the inactive one
// of a main/backup pair found targets but forwarded nothing), Drop, with one
// error line each time that begins; heldBackReported keeps that across frames.
void CountRoutedFrame(CInput& input, bool heldBack, bool& heldBackReported);
