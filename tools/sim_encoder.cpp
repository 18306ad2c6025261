// Simulated RDS encoders for tests and benchmarks: many encoders in one
// process, one thread, epoll. See --help.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/peer/net.h"
#include "tools/peer/encoder_server.h"
#include "tools/peer/options.h"
#include "tools/peer/program.h"

namespace {

// Usage text: printed for --help, and to standard error when no ENCODER is given.
const char kUsage[] =
    "usage: sim_encoder [options] ENCODER...\n"
    "\n"
    "Simulated RDS encoders on 127.0.0.1, all served by one thread. Each cuts UECP\n"
    "(FE..FF) and DXA (FF..FF) frames from what it receives, checks stuffing and CRC\n"
    "or check sum, records every piece and answers as its mode says. DXA frames and\n"
    "broken frames are never answered.\n"
    "\n"
    "ENCODER   KIND[/COUNT][:PORT][,key=value...]\n"
    "  KIND    tcp (listen), udp (bind) or pty (create a pseudo-terminal pair and\n"
    "          serve its master; the slave path is printed)\n"
    "  COUNT   this many encoders alike (ports PORT, PORT+1, ... when PORT is given)\n"
    "  PORT    port on 127.0.0.1; 0 or none picks a free one\n"
    "  keys    any of the per-encoder options below, without the dashes\n"
    "          (e.g. tcp/360  tcp:0,mode=silent  pty,mode=delay,delay=200)\n"
    "\n"
    "Per-encoder options (defaults for every ENCODER):\n"
    "  --mode M         ack: acknowledge every good UECP frame at once (default)\n"
    "                   delay: acknowledge after --delay ms (default 50)\n"
    "                   silent: never answer\n"
    "                   answer-ack: send the --answer message (not an\n"
    "                     acknowledgement), then the acknowledgement after --delay ms\n"
    "                   ack-answer: acknowledge at once, then send the --answer\n"
    "                     message after --delay ms (an encoder asked for a value)\n"
    "  --delay MS       see --mode (default 0)\n"
    "  --code N         acknowledgement code, 0 positive (default 0)\n"
    "  --ta-on-code N   acknowledgement code of TA/TP messages with TA on\n"
    "                   (default: --code): an encoder that refuses TA\n"
    "  --ta-on-mode M   answer mode of TA/TP messages with TA on (default: --mode):\n"
    "                   an encoder that answers TA on late or never, and the rest\n"
    "                   in time\n"
    "  --close N        close a TCP connection after its Nth frame (default 0: never)\n"
    "  --unsolicited MS send the --answer message unasked every MS ms (default 0:\n"
    "                   never; UDP only once a datagram has come in)\n"
    "  --answer HEX     MEC and data of answers that are not acknowledgements\n"
    "                   (default 0100001234: PI 0x1234)\n"
    "  --addr HEX       address of every answer (default: the received frame's)\n"
    "  --short          frames arrive as short frames (address, SQC, MFL, message)\n"
    "\n"
    "Other options:\n"
    "  --record FILE    write the records to FILE instead of standard output\n"
    "  --help           this text\n"
    "\n"
    "An acknowledgement is FE addr addr SQC 03 18 code sqc CRC CRC FF, stuffed: the\n"
    "address of the received frame (or --addr), the encoder's own SQC counting from\n"
    "0, and the received frame's SQC.\n"
    "\n"
    "Standard output: one line per encoder once all are ready,\n"
    "  READY <index> tcp 127.0.0.1 <port> | READY <index> udp 127.0.0.1 <port> |\n"
    "  READY <index> pty <slave path>\n"
    "then READY ALL. Records, one line each:\n"
    "  <index> <time_us> <kind> <hex|-> <verdict|-> [key=value...]\n"
    "time_us is CLOCK_REALTIME in microseconds at the read; kind is uecp, dxa,\n"
    "short, junk (bytes outside frames), sent (bytes this encoder wrote), connect or\n"
    "close; verdict is ok, bad-crc, bad-stuffing, bad-length, too-long, truncated or\n"
    "overflow (sent: - or dropped). Keys: addr, sqc, mec, ack=CODE:SQC, seq, cmd,\n"
    "stamp=CLIENT:SEQ and lat=<us since the studio's write> for frames sim_studio\n"
    "stamped, peer, reason.\n"
    "\n"
    "SIGTERM or SIGINT ends the program cleanly (exit 0). Exit 2: bad arguments or\n"
    "an encoder that could not be set up.\n";

} // namespace

// Options become defaults, and non-dash arguments are collected as ENCODER specs. The specs are
// parsed only after the loop, so an option applies to every encoder wherever it stands.
int main(int argc, char** argv)
{
    peer::DieWithParentIfAsked();
    peer::EncoderOptions defaults;
    std::vector<std::string> encoders;
    std::string recordPath;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // --short is the only per-encoder option that takes no value.
        if (arg == "--short") {
            defaults.shortFrames = true;
        } else if (arg.rfind("--", 0) == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "sim_encoder: %s needs a value\n", arg.c_str());
                return 2;
            }
            std::string value = argv[++i];
            if (arg == "--record")
                recordPath = value;
            else if (!peer::SetEncoderOption(defaults, arg.substr(2), value, error)) {
                std::fprintf(stderr, "sim_encoder: %s\n", error.c_str());
                return 2;
            }
        } else {
            encoders.push_back(arg);
        }
    }
    std::vector<peer::EncoderSpec> specs;
    // Each ENCODER argument is parsed against the finished defaults, and one argument can yield
    // several specs through /COUNT.
    if (!peer::ParseDevices("sim_encoder", encoders, specs, [&](const std::string& e, auto& out, std::string& why) {
            return peer::ParseEncoderArgument(e, defaults, out, why);
        }))
        return 2;
    // Options without any ENCODER print the usage and exit 2.
    if (specs.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // Returns an fd that becomes readable on a stop signal; an invalid one means setup failed.
    const peer::Fd stopFd = peer::PrepareToServe("sim_encoder", false);
    if (!stopFd)
        return 2;
    std::FILE* records = peer::OpenRecords(recordPath, "sim_encoder");
    if (!records)
        return 2;
    peer::FileSink sink(records);
    // The server takes the specs and writes its records through the sink into the records file.
    peer::EncoderServer server(std::move(specs), sink);
    if (!server.Open(error)) {
        std::fprintf(stderr, "sim_encoder: %s\n", error.c_str());
        return 2;
    }
    // READY lines are printed only after every encoder opened, so a harness can connect as soon as
    // it reads READY ALL.
    for (const peer::Endpoint& e : server.Endpoints())
        std::printf("READY %d %s\n", e.index, peer::EndpointText(e).c_str());
    std::printf("READY ALL\n");
    std::fflush(stdout);

    // EndServing turns Run's result and error into the exit code, and it is given the records
    // file.
    return peer::EndServing("sim_encoder", server.Run(stopFd.get(), error), error, records);
}
