// Simulated QB17 opto-input and relay devices for tests and benchmarks: many
// devices in one process, one thread, epoll. See --help.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/peer/net.h"
#include "tools/peer/options.h"
#include "tools/peer/program.h"
#include "tools/peer/qb17_device.h"

namespace {

// Usage text: printed for --help, and to standard error when no DEVICE is given.
const char kUsage[] =
    "usage: sim_qb17 [options] DEVICE...\n"
    "\n"
    "Simulated QB17 opto-input and relay devices on loopback addresses, all served\n"
    "by one thread. A device answers the poll command (2D 05 51 42 01 01 00) with a\n"
    "status report of its 32 contacts (FE 00 00 SQC 27 2D 25 51 42 01 01 00 <32\n"
    "states> CRC CRC FF: frame byte 11 is 0, bytes 12..43 the states) and the relay\n"
    "command (2D 07 51 42 00 01 0A <output> <value>) with an acknowledgement (MEC\n"
    "0x18, code 0). Everything else is recorded and not answered.\n"
    "\n"
    "DEVICE    HOST[:PORT][/COUNT]: COUNT devices on HOST, HOST+1, ... (the last part\n"
    "          of the address counts up; 127.0.0.0/8 only), each on PORT (0 or none\n"
    "          picks a free one for each)   e.g. 127.0.0.2:6668/50  127.0.0.1\n"
    "\n"
    "Options (defaults for every device):\n"
    "  --delay MS       answer MS ms after the command (default 0)\n"
    "  --split N        write answers in pieces of N bytes (default 0: whole)\n"
    "  --gap MS         pause between the pieces (default 5)\n"
    "  --silent         do not answer polls\n"
    "  --quiet-polls    do not record polls and their reports\n"
    "  --record FILE    write the records to FILE instead of standard output\n"
    "  --help           this text\n"
    "\n"
    "Standard input takes control lines (K: device index, or * for all):\n"
    "  set K N V | flip K N      contact N (0..31) to V, or toggled\n"
    "  close K                   close the device's connections (it keeps listening)\n"
    "  down K | up K             stop listening and close | listen again (same port)\n"
    "  delay K MS | silent K 0|1 | split K N [GAP]\n"
    "  raw K HEX                 write the bytes to the device's connections\n"
    "  long K N                  write FE and N bytes 41 (a run without a stop byte)\n"
    "Each line gives a record 'control' (verdict ok or refused).\n"
    "\n"
    "Standard output: READY <index> tcp <host> <port> per device, then READY ALL.\n"
    "Records, one line each: <index> <time_us> <kind> <hex|-> <verdict|-> [key=value...]\n"
    "kind uecp (received; with cmd=poll or relay=OUTPUT:VALUE for the commands),\n"
    "junk, sent, connect, close, contact (input=N value=V), control.\n"
    "\n"
    "SIGTERM or SIGINT ends the program cleanly (exit 0). Exit 2: bad arguments or\n"
    "a device that could not be set up.\n";

} // namespace

// Flags and valued options become defaults for every device. The rest are DEVICE arguments, parsed
// after all options so option position does not matter.
int main(int argc, char** argv)
{
    peer::DieWithParentIfAsked();
    peer::Qb17Options defaults;
    std::vector<std::string> arguments;
    std::string recordPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--silent") {
            defaults.silent = true;
        } else if (arg == "--quiet-polls") {
            defaults.quietPolls = true;
        } else if (arg.rfind("--", 0) == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "sim_qb17: %s needs a value\n", arg.c_str());
                return 2;
            }
            const std::string value = argv[++i];
            // The value is parsed as a number 0..600000 before the option is known. --record
            // ignores it, while a non-numeric value for a numeric option, or any unknown option,
            // exits 2.
            const auto n = peer::ParseNumber(value, 0, 600000);
            if (arg == "--record") {
                recordPath = value;
            } else if (n && arg == "--delay") {
                defaults.delayMs = static_cast<int>(*n);
            } else if (n && arg == "--split") {
                defaults.splitBytes = static_cast<int>(*n);
            } else if (n && arg == "--gap") {
                defaults.splitGapMs = static_cast<int>(*n);
            } else {
                std::fprintf(stderr, "sim_qb17: bad option %s %s\n", arg.c_str(), value.c_str());
                return 2;
            }
        } else {
            arguments.push_back(arg);
        }
    }
    std::vector<peer::Qb17Device> devices;
    // Each DEVICE argument can expand into several devices through /COUNT.
    if (!peer::ParseDevices("sim_qb17", arguments, devices, [&](const std::string& a, auto& out, std::string& why) {
            return peer::ParseQb17Argument(a, defaults, out, why);
        }))
        return 2;
    if (devices.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // The second argument is true here, where sim_encoder passes false.
    const peer::Fd stopFd = peer::PrepareToServe("sim_qb17", true);
    if (!stopFd)
        return 2;

    std::FILE* records = peer::OpenRecords(recordPath, "sim_qb17");
    if (!records)
        return 2;
    peer::FileSink sink(records);
    // Devices move into the server, which records through the sink.
    peer::Qb17Server server(std::move(devices), sink);
    std::string error;
    if (!server.Open(error)) {
        std::fprintf(stderr, "sim_qb17: %s\n", error.c_str());
        return 2;
    }
    // The READY index is the device's position in the server's list, the K of the control lines.
    for (std::size_t i = 0; i < server.Devices().size(); ++i)
        std::printf("READY %zu tcp %s %d\n", i, server.Devices()[i].host.c_str(), server.Devices()[i].port);
    std::printf("READY ALL\n");
    std::fflush(stdout);

    // Run also watches standard input for control lines until the stop fd fires.
    return peer::EndServing("sim_qb17", server.Run(stopFd.get(), STDIN_FILENO, error), error, records);
}
