#pragma once
// What the QB17 and GP I/O inputs share about the one or two contact
// devices each watches: the states of a device's link, the address that
// leaves a device unused, the ping a device must answer before it is
// connected (where the server can ping at all), and what a worker keeps of
// each device.
//
// Any thread; AnswersPing blocks up to kPingTimeoutMs.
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

// A device as an input's worker keeps it; a part adds what else it needs.
struct ContactDevice {
    std::string address;
    int port = 0;
    int link = ContactDeviceLinks::kLinkToConnect;
    bool answered = false; // answered a ping since the last failed read
    bool notPingedSaid = false; // this run's line that it is connected without a ping
    int current = 0;
    int reported = 0;
};
