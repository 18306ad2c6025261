#pragma once
// Simulated QB17 opto-input and relay devices for the tests and benchmarks:
// UECP over TCP with the device's own commands (MEC 0x2D): a poll of the opto
// inputs is answered with a status report, a relay command acknowledged, any
// other frame recorded and not answered.
// Qb17Session is the pure part (bytes in, records and replies out); Qb17Server
// serves many devices from one thread with epoll and takes control lines from
// a descriptor. Not for concurrent use: one thread runs a server.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/peer/device_server.h"
#include "tools/peer/event_loop.h"
#include "tools/peer/frame_cutter.h"
#include "tools/peer/net.h"
#include "tools/peer/outbox.h"
#include "tools/peer/record.h"

namespace peer {

constexpr int kQb17Inputs = 32;
constexpr int kQb17Relays = 256;

// What a good UECP frame asks of a QB17 device.
struct Qb17Command {
    enum class Kind { Poll, Relay, Other } kind = Kind::Other;
    int output = 0;
    int value = 0;
};
Qb17Command ParseQb17Command(const UecpFrame& frame);
// The status report for the contact states, stuffed.
Bytes BuildQb17Report(uint8_t sqc, const std::array<uint8_t, kQb17Inputs>& contacts);

struct Qb17Options {
    int delayMs = 0;       // answers go this long after the command
    int splitBytes = 0;    // answers go in pieces of this many bytes (0: whole)
    int splitGapMs = 5;    // between the pieces
    bool silent = false;   // polls are not answered
    bool quietPolls = false; // polls and their reports are not recorded
};

// One device's state, shared by its connections.
struct Qb17Device {
    std::string host = "127.0.0.1";
    int port = 0;
    Qb17Options options;
    std::array<uint8_t, kQb17Inputs> contacts{};
    std::array<uint8_t, kQb17Relays> relays{};
    uint8_t sqc = 0;
};

// An answer due, and whether it goes unrecorded (a report with quiet polls).
struct Qb17Reply {
    int delayMs = 0;
    Bytes bytes;
    bool quiet = false;
};

class Qb17Session {
public:
    Qb17Session(int index, Qb17Device& device) : m_index(index), m_device(device) {}
    // Cuts what arrived; appends records and the replies due (split and
    // delayed as the options say).
    void OnBytes(const uint8_t* bytes, std::size_t count, int64_t nowUs, std::vector<Record>& records,
                 std::vector<Qb17Reply>& replies);
    void OnEnd(int64_t nowUs, std::vector<Record>& records);

private:
    void OnCut(Cut&& cut, int64_t nowUs, std::vector<Record>& records, std::vector<Qb17Reply>& replies);
    void Answer(const Bytes& bytes, bool quiet, std::vector<Qb17Reply>& replies) const;

    int m_index;
    Qb17Device& m_device;
    FrameCutter m_cutter;
};

// Devices given on the command line: HOST[:PORT][/COUNT] makes COUNT devices
// on HOST, HOST+1, ... (the last part of the address counts up), each on
// PORT (0 or none picks a free one for each).
bool ParseQb17Argument(std::string_view argument, const Qb17Options& defaults, std::vector<Qb17Device>& devices,
                       std::string& error);

class Qb17Server : public DeviceServer<Qb17Device> {
public:
    Qb17Server(std::vector<Qb17Device> devices, RecordSink& sink);

    // One control line; K is a device index or '*' for every device:
    //   set K N V      contact N (0..31) to V       flip K N   toggle it
    //   close K        close the device's connections (it keeps listening)
    //   down K / up K  stop listening and close / listen again
    //   delay K MS     answer MS ms late            silent K 0|1  (polls)
    //   split K N [GAP]  answers in pieces of N bytes, GAP ms apart (0: whole)
    //   raw K HEX      write the bytes to the device's connections
    //   long K N       write 0xFE and N bytes of 0x41 (a run without stop byte)
    // false with error for a line it cannot read.
    bool ApplyControl(std::string_view line, std::string& error) override;

private:
    struct Stream {
        uint64_t id;
        int device;
        Fd fd;
        Qb17Session session;
        Outbox out;
    };

    bool Listen(int device, std::string& error) override;
    void OnEvent(uint64_t tag, uint32_t events) override;
    void OnAccept(int device);
    void OnReadable(Stream& stream);
    void OnWritable(Stream& stream);
    void Send(Stream& stream, const Bytes& bytes, bool quiet = false);
    void CloseStream(uint64_t id, const char* reason);
    void CloseDevice(int device, const char* reason);
    void SendToDevice(int device, const Bytes& bytes);
    void Later(uint64_t stream, int delayMs, Bytes bytes, bool quiet);

    std::vector<Fd> m_listeners;
    std::map<uint64_t, std::unique_ptr<Stream>> m_streams;
};

} // namespace peer
