// One GP I/O input against a simulated Web-IO device that takes every log-in
// but fails every read (it hangs up, or answers with other fields): the CPU,
// log-ins per second and log bytes per second such a device costs.
//
// usage: bench_gpio [--seconds S (10)] [--read-delay MS (500)] [--bin DIR (the build folder)]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/input.h"
#include "engine/link/ping.h"
#include "engine/util/app_path.h"
#include "feeds/gpio_input.h"

namespace {

using namespace std::chrono_literals;

// The device's READY line and how many log-in records it wrote.
class DeviceLog {
public:
    // Parses one line of the simulator's output, passed in through the child's line callback.
    // Record lines are told apart by their third word, and READY lines by their second. "READY 0"
    // carries the device's address, and "READY ALL" means the device is up.
    void OnLine(const std::string& line)
    {
        std::istringstream words(line);
        std::string first, second, third;
        words >> first >> second;
        // Only lines that are not READY read a third word, so a READY line still has the rest of
        // its words for the address parse below.
        if (first != "READY")
            words >> third;
        std::lock_guard lock(m_mutex);
        if (first == "READY" && second == "0") {
            // READY 0 tcp <host> <port> http=<port>
            std::string transport, http;
            // After "READY 0" the stream stands at the transport word, so the next three words are
            // host, port and the http field; the port is parsed as an int.
            words >> transport >> m_host >> m_port >> http;
            // For a field such as "http=8080", the text after '=' gives 8080. Without an '=', npos
            // + 1 wraps to 0, so the whole word goes to atoi, and a word with no leading digits
            // gives 0.
            m_httpPort = std::atoi(http.substr(http.find('=') + 1).c_str());
        } else if (first == "READY" && second == "ALL") {
            // main polls Ready() every 50 ms and reads the address only after this flag is set.
            m_ready = true;
        } else if (third == "login") {
            ++m_logins;
        } else if (third == "control") {
            ++m_controls;
        }
    }
    bool Ready() const
    {
        std::lock_guard lock(m_mutex);
        return m_ready;
    }
    // The counters are atomic, so they are read without the mutex; main uses only differences
    // between two reads.
    long Logins() const { return m_logins.load(); }
    long Controls() const { return m_controls.load(); }
    std::string Host() const
    {
        std::lock_guard lock(m_mutex);
        return m_host;
    }
    int Port() const
    {
        std::lock_guard lock(m_mutex);
        return m_port;
    }
    int HttpPort() const
    {
        std::lock_guard lock(m_mutex);
        return m_httpPort;
    }

private:
    // Guards the ready flag, the host and both ports, which OnLine writes and main reads from
    // another thread.
    mutable std::mutex m_mutex;
    bool m_ready = false;
    std::string m_host;
    int m_port = 0, m_httpPort = 0;
    std::atomic<long> m_logins{0};
    std::atomic<long> m_controls{0};
};

// Builds an input's configuration text, one value per line with a newline after each, the last one
// included. Only the device address (ip) and port vary between calls. main writes this text to
// config/in/<name>.txt before calling Load(name).
std::string InputFile(const std::string& ip, int port)
{
    const std::vector<std::string> lines = {
        "Contact", "", "GP I/O", "8000", "", "0", ip, "0", "", "1", std::to_string(port), "49153", "0.0.0.0", "1",
        "1", "0", "", "0", "0", "1", "COM1", "9600", "0.0.0.0", "0.0.0.0", "6668", "6669", "0", "0", "", "0", "0",
        "0", "0", "1", "0"};
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

// Adds up the sizes of all regular files below folder. Errors go into ec instead of being thrown,
// and a folder that cannot be opened yields no entries, so the total stays 0.
uintmax_t FolderBytes(const std::filesystem::path& folder)
{
    uintmax_t total = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file(ec))
            total += entry.file_size(ec);
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    int readDelay = 500;
    // By default the grandparent of the executable: /x/build/bench/bench_gpio gives /x/build, and
    // tools/sim_webio is looked for beneath it.
    std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
    // Any argument other than the three options ends the run with the usage text.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds")
            seconds = std::atoi(bench::OptionValue(argc, argv, i).c_str());
        else if (arg == "--read-delay")
            readDelay = std::atoi(bench::OptionValue(argc, argv, i).c_str());
        else if (arg == "--bin")
            bin = bench::OptionValue(argc, argv, i);
        else
            bench::Fail("usage: bench_gpio [--seconds S] [--read-delay MS] [--bin DIR]");
    }
    // This is checked before anything is started, so a host without ICMP fails before the
    // simulator is spawned.
    if (!CPing::LoadIcmp())
        bench::Fail("no ICMP socket may be opened here: the input pings the device before it logs in");

    // The log subfolders exist before the input starts, and everything under log/ is what the byte
    // rate measures.
    const std::filesystem::path folder = bench::MakeRunFolder("bench_gpio");
    for (const char* sub : {"config/in", "log/input", "log/event", "log/output"})
        std::filesystem::create_directories(folder / sub);
    DeviceLog device;
    bench::Child sim("sim_webio", {(bin / "tools/sim_webio").string(), "127.0.0.2"}, "", {},
                     (folder / "sim_webio.log").string(), [&](const std::string& line) { device.OnLine(line); },
                     true);
    // Waits up to 200 × 50 ms = 10 s for "READY ALL".
    for (int i = 0; i < 200 && !device.Ready(); ++i)
        std::this_thread::sleep_for(50ms);
    if (!device.Ready())
        bench::Fail("sim_webio did not start (bin " + bin.string() + ")");

    // The [WebIO] line is built from the values read from "READY 0", so it can only be written
    // after the device is ready.
    bench::WriteText(folder / "config/ZELK_IP.ini",
                     "[WebIO Connect]\nReadDelay=" + std::to_string(readDelay) + "\n[WebIO]\n" + device.Host() + "," +
                         std::to_string(device.Port()) + "," + std::to_string(device.HttpPort()) + "\n");
    CAppPath::Instance().SetBaseDir(folder.string() + "/");
    CGPIOInput::Register();

    std::printf("one GP I/O input, one device failing every read; ReadDelay %d ms, %d s a fault\n", readDelay,
                seconds);
    // Each fault has a control line that switches the simulator into the failure and an undo line
    // that switches it back after that fault's window.
    const struct {
        const char* name;
        const char* control;
        const char* undo;
    } faults[] = {
        {"hangup (binary connection closed at once)", "hangup 0 1", "hangup 0 0"},
        {"answer (other fields)", "answer 0 000000000800 0C00 0200 0100", "answer 0 -"},
    };
    // Each fault gets a fresh input file: contact0, then contact1.
    int stem = 0;
    for (const auto& fault : faults) {
        // The control count is taken before the write, so the loop below can wait until the
        // simulator logs the control. That wait lasts up to 100 × 20 ms = 2 s, and the run goes on
        // even if the record never appears.
        const long controls = device.Controls();
        sim.WriteLine(fault.control);
        for (int i = 0; i < 100 && device.Controls() == controls; ++i)
            std::this_thread::sleep_for(20ms);
        const std::string name = "contact" + std::to_string(stem++);
        bench::WriteText(folder / "config/in" / (name + ".txt"), InputFile(device.Host(), device.Port()));
        // The input lives on the stack, and g_inputs[0] points to it only between Start and Stop;
        // it is cleared before the object goes out of scope.
        CInput input;
        input.Load(name);
        input.SetIndex(0);
        g_inputs[0] = &input;
        if (input.Start() != 0)
            bench::Fail("the input did not start");
        // The first 2 s after Start are left out of the measurement.
        std::this_thread::sleep_for(2s);
        // Baselines for CPU, log-ins and log bytes, so only the measured window counts.
        const double cpu0 = bench::ProcessCpuSeconds();
        const long logins0 = device.Logins();
        const uintmax_t bytes0 = FolderBytes(folder / "log");
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        // The real elapsed time is used as the divisor, not `seconds`, since the sleep can
        // overrun.
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = bench::ProcessCpuSeconds() - cpu0;
        const long logins = device.Logins() - logins0;
        const uintmax_t bytes = FolderBytes(folder / "log") - bytes0;
        input.Stop();
        g_inputs[0] = nullptr;
        // Undone only after Stop, so the next fault starts against a device without the previous
        // failure.
        sim.WriteLine(fault.undo);
        // Rates are per wall second: for example, 0.05 s CPU, 80 log-ins and 40000 bytes over 10.0
        // s print 0.005 s/s, 8.0 log-ins/s and 4000 bytes/s.
        std::printf("%-44s CPU %.3f s/s, %.1f log-ins/s, %.0f log bytes/s\n", fault.name, cpu / wall,
                    static_cast<double>(logins) / wall, static_cast<double>(bytes) / wall);
    }
    sim.Stop();
    std::filesystem::remove_all(folder);
    return 0;
}
