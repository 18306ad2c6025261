#pragma once
// What the QB17 and GP I/O inputs share about the one or two contact
// devices each watches: the states of a device's link, the address that
// leaves a device unused, the ping a device must answer before it is
// connected (where the server can ping at all), and what a worker keeps of
// each device.
//
// Any thread; AnswersPing blocks up to kPingTimeoutMs.
#include <cstdint>
#include <string>

struct ContactDeviceLinks {
    // Link states of a device.
    static constexpr int kLinkToConnect = 0;
    static constexpr int kLinkFailed = -1;
    static constexpr int kLinkUnused = 1;
    static constexpr int kLinkConnected = 2;
    static constexpr int kPingTtl = 50;
    static constexpr int kPingTimeoutMs = 1000;
    static constexpr int kPingBytes = 32;

    // The link a device starts a run with: unused at "0.0.0.0", else to connect.
    static int FirstLink(const std::string& address);
    // What one ping of a device before its connect found.
    enum class PingResult {
        Answered,
        Silent, // no correct echo within kPingTimeoutMs
        NotMade // no ping can be made in this run (no ICMP socket): the connect decides
    };
    static PingResult PingDevice(const std::string& address);
    // The error line of device TA(number) when no ping can be made.
    static std::string NotPingedText(int number, const std::string& address);
};

// Which good read ends a device's outage. The first good read after an
// outage ends it; but a device lost again within the steady time of that
// return is one that serves a read or a few and then hangs up (or falls
// silent): its next outage ends only once reads have gone on without a
// failure for the steady time, so such a device writes no line per hang-up.
// Pure: the caller gives the time (milliseconds of one monotonic clock).
class DeviceReturnRule {
public:
    DeviceReturnRule() = default;
    explicit DeviceReturnRule(int64_t steadyMs) : m_steadyMs(steadyMs) {}

    // A failure of any kind: ping, log-in, connection or read.
    void Failed(int64_t nowMs);
    // A good read while the outage is said: true when it ends the outage.
    bool EndsOutage(int64_t nowMs);

private:
    int64_t m_steadyMs = 0;
    int64_t m_backAtMs = -1;   // when the last outage ended; -1 none yet
    int64_t m_goodSinceMs = -1; // first good read since the last failure; -1 none
    bool m_flapping = false;    // lost within the steady time of a return
};

// A device as an input's worker keeps it; a part adds what else it needs.
struct ContactDevice {
    std::string address;
    int port = 0;
    int link = ContactDeviceLinks::kLinkToConnect;
    bool answered = false; // answered a ping since the last failed read
    bool notPingedSaid = false; // this run's line that it is connected without a ping
    int current = 0;
    int reported = 0;
    DeviceReturnRule returnRule;
    int failures = 0; // failures in the outage said
};
