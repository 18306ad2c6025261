#pragma once
// The test buttons of the dialogs: two test messages to a message queue, and
// one relay of a QB17 device switched on for a second. Both block (a
// connect, the pauses): call them off the GUI thread.
#include <string>

class CQB17Pool;

// A TA-on and then, when that was sent, a TA-off message (TP 1, DSN 0,
// PSN 0, address 127.0.0.1, the [XML Output] header values), labelled
// "ZELK Test Data", to the private queue of host. true when both were sent.
bool SendQueueTestMessages(const std::string& host, const std::string& queue, bool transactional);

// Switches the channel (0..15) of the device at address:port on through the
// pool, and after about a second off again: "disabled" for the address
// "0.0.0.0" (nothing is tried), "No Connection", "Unable to set output!" or
// "OK!". Every connection made is released.
std::string TestQb17Relay(CQB17Pool& pool, const std::string& address, int port, int channel);
