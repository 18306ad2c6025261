// Simulated Web-IO digital I/O boxes for tests: an HTTP log-in listener and a
// binary register listener per device, all served by one thread. See --help.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/peer/net.h"
#include "tools/peer/program.h"
#include "tools/peer/webio_device.h"

namespace {

// Serves simulated Web-IO devices from command-line descriptions. main collects --password and the
// DEVICE arguments, expands each argument into WebIoDevice entries through ParseWebIoArgument, and
// hands them to a WebIoServer that writes records to stdout. Once Open has bound the listeners, it
// prints one READY line per device and READY ALL. Run then serves the devices and reads control
// lines from stdin until the stop signal.
const char kUsage[] =
    "usage: sim_webio [--password PW] DEVICE...\n"
    "\n"
    "Simulated Web-IO devices on loopback addresses. A device answers the log-in\n"
    "request on its HTTP port (\"GET /bin?LPW=<password>&\" and 12 bytes) with 20\n"
    "bytes (byte 10 = 2, byte 11 the status: 1 ok, 2 a log-in still open, 0 refused),\n"
    "allows one binary connection per log-in, answers the read request\n"
    "(00 00 00 00 01 00 08 00) with its input word and takes set-outputs messages.\n"
    "\n"
    "DEVICE    HOST[:PORT[:HTTPPORT]][/COUNT]: COUNT devices on HOST, HOST+1, ...\n"
    "          (127.0.0.0/8 only); 0 or no port picks a free one\n"
    "--password PW   the log-in password of every device (default empty)\n"
    "\n"
    "Standard input takes control lines (K: device index or *): word K W, bit K N V,\n"
    "refuse K 0|1, stale K, drop K, close K, silent K 0|1, reply K HEX (the next read),\n"
    "answer K HEX|- (every read), hangup K 0|1 (binary connections closed at once),\n"
    "readsper K N (binary connections closed after N answered reads; 0 never),\n"
    "lag K MS (reads answered MS ms late),\n"
    "loginextra K N (N more bytes after a log-in reply), down K, up K.\n"
    "\n"
    "Standard output: READY <index> tcp <host> <port> http=<httpport> per device,\n"
    "then READY ALL; then records <index> <time_us> <kind> <hex|-> <verdict|-> [key=value...]\n"
    "of kinds connect, close, login, read, set, junk, sent, control, always on standard\n"
    "output (there is no --record).\n"
    "SIGTERM or SIGINT ends the program (exit 0). Exit 2: bad arguments.\n";

} // namespace

int main(int argc, char** argv)
{
    peer::DieWithParentIfAsked();
    std::string password;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // --password takes the next argument; a trailing --password with no value is reported as a
        // bad option.
        if (arg == "--password" && i + 1 < argc) {
            password = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "sim_webio: bad option %s\n", arg.c_str());
            return 2;
        } else {
            arguments.push_back(arg);
        }
    }
    std::vector<peer::WebIoDevice> devices;
    // Devices are parsed after the loop, so every device gets the same password wherever
    // --password appears.
    if (!peer::ParseDevices("sim_webio", arguments, devices, [&](const std::string& a, auto& out, std::string& why) {
            return peer::ParseWebIoArgument(a, password, out, why);
        }))
        return 2;
    if (devices.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // A null stop descriptor means serving could not be prepared, which exits with 2.
    const peer::Fd stopFd = peer::PrepareToServe("sim_webio", true);
    if (!stopFd)
        return 2;
    peer::FileSink sink;
    peer::WebIoServer server(std::move(devices), sink);
    std::string error;
    if (!server.Open(error)) {
        std::fprintf(stderr, "sim_webio: %s\n", error.c_str());
        return 2;
    }
    // Ports are printed from the server after Open and not from the parsed arguments, since port 0
    // is replaced by a free one there.
    for (std::size_t i = 0; i < server.Devices().size(); ++i)
        std::printf("READY %zu tcp %s %d http=%d\n", i, server.Devices()[i].host.c_str(), server.Devices()[i].port,
                    server.Devices()[i].httpPort);
    std::printf("READY ALL\n");
    std::fflush(stdout);
    // EndServing turns Run's result and error text into the exit code.
    return peer::EndServing("sim_webio", server.Run(stopFd.get(), STDIN_FILENO, error), error, stdout);
}
