// The XML drop folder: a file renamed into xml_in -> RT frame read by a
// simulated encoder behind one output of the group "XML_File" (the delay from
// the rename to the encoder's read, median and maximum), and what the input's
// worker costs while it watches an empty folder (CPU time and wake-ups of its
// thread).
//
// usage: bench_xml_folder [files (20)] [idle seconds (30)]
#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <vector>

#include "engine/input.h"
#include "engine/output.h"
#include "engine/util/app_path.h"
#include "feeds/xml_folder_input.h"
#include "platform/thread_name.h"
#include "tools/peer/encoder_server.h"

namespace fs = std::filesystem;

namespace {

// The time each RT text arrived at the encoder, by text.
class Arrivals : public peer::RecordSink {
public:
    void Write(const peer::Record& r) override
    {
        if (r.kind != "uecp")
            return;
        const peer::UecpFrame f = peer::ParseUecp(r.bytes);
        if (f.mec() != 0x0A || f.message.size() < 6)
            return;
        std::lock_guard lock(m_mutex);
        m_texts.emplace_back(std::string(f.message.begin() + 5, f.message.end()), r.timeUs);
        m_changed.notify_all();
    }
    // The arrival time of text, or -1 after timeoutMs.
    int64_t WaitFor(const std::string& text, int timeoutMs)
    {
        std::unique_lock lock(m_mutex);
        int64_t at = -1;
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const auto& [t, us] : m_texts)
                if (t == text)
                    at = us;
            return at >= 0;
        });
        return at;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, int64_t>> m_texts;
};

// CPU nanoseconds and voluntary context switches of the thread named name.
bool ThreadCost(const std::string& name, int64_t& cpuNs, int64_t& wakeups)
{
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string n;
        std::getline(comm, n);
        if (n != name)
            continue;
        std::ifstream sched(e.path() / "schedstat");
        sched >> cpuNs;
        std::ifstream status(e.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                wakeups = std::atoll(line.c_str() + 24);
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;

    char tmpl[] = "/tmp/bench_xml_XXXXXX";
    const std::string base = ::mkdtemp(tmpl);
    CAppPath::Instance().SetBaseDir(base + "/");
    CAppPath::Instance().MakePath("xml_in/sent/");
    CAppPath::Instance().MakePath("log/input/");
    CAppPath::Instance().MakePath("config/in/");

    Arrivals arrivals;
    peer::EncoderServer encoders({peer::EncoderSpec{}}, arrivals);
    std::string error;
    if (!encoders.Open(error)) {
        std::fprintf(stderr, "encoder: %s\n", error.c_str());
        return 1;
    }
    const int stopFd = ::eventfd(0, EFD_CLOEXEC);
    std::thread encoderThread([&] { encoders.Run(stopFd, error); });

    COutputConfig cfg;
    cfg.name = "out0";
    cfg.host = "127.0.0.1";
    cfg.port = encoders.Endpoints().at(0).port;
    cfg.address = 0x41;
    cfg.groups = "XML_File";
    COutput output;
    output.SetConfig(cfg, 0);
    g_outputs[0] = &output;
    output.Start();
    while (!output.IsConnected())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::ofstream(base + "/config/in/xml.txt") << "XML\n\nXML over MMQ\n0\nq\n1\n0.0.0.0\n";
    CXmlFolderInput::Register();
    CInput input;
    input.Load("xml");
    input.SetIndex(0);
    g_inputs[0] = &input;
    input.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // Idle: an empty watched folder. Beside it, for scale, a thread that does
    // nothing but wake once a second (what a wake-up alone costs on this machine).
    std::atomic<bool> idle{true};
    std::thread baseline([&] {
        platform::NameThisThread("bench-base");
        while (idle.load())
            ::poll(nullptr, 0, 1000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int64_t cpu0 = 0, wake0 = 0, cpu1 = 0, wake1 = 0, base0 = 0, baseWake0 = 0, base1 = 0, baseWake1 = 0;
    ThreadCost("in-xml", cpu0, wake0);
    ThreadCost("bench-base", base0, baseWake0);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    ThreadCost("in-xml", cpu1, wake1);
    ThreadCost("bench-base", base1, baseWake1);
    idle = false;
    baseline.join();
    std::printf("idle %d s, empty folder: worker CPU %.4f s, %lld wake-ups\n", idleSeconds, (cpu1 - cpu0) / 1e9,
                static_cast<long long>(wake1 - wake0));
    std::printf("idle %d s, bare 1 s poll() thread: CPU %.4f s, %lld wake-ups\n", idleSeconds, (base1 - base0) / 1e9,
                static_cast<long long>(baseWake1 - baseWake0));

    // Latency: a file renamed into the folder -> the RT frame at the encoder.
    std::vector<double> ms;
    for (int i = 0; i < files; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "S%04d", i);
        const std::string name = std::string(text) + ".xml";
        std::ofstream(base + "/" + name) << "<RT><STRING_1><![CDATA[" << text << "]]></STRING_1></RT>\n";
        const int64_t t0 = peer::RealtimeUs();
        fs::rename(base + "/" + name, base + "/xml_in/" + name);
        const int64_t at = arrivals.WaitFor(text, 10000);
        if (at < 0) {
            std::printf("file %d: no frame within 10 s\n", i);
            continue;
        }
        ms.push_back((at - t0) / 1000.0);
        // The worker pauses 1 s after each file.
        std::this_thread::sleep_for(std::chrono::milliseconds(CXmlFolderInput::kFilePauseMs + 150));
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty())
        std::printf("rename -> encoder read, %zu files: median %.2f ms, min %.2f ms, max %.2f ms\n", ms.size(),
                    ms[ms.size() / 2], ms.front(), ms.back());

    input.Stop();
    output.Stop();
    g_inputs[0] = nullptr;
    g_outputs[0] = nullptr;
    uint64_t one = 1;
    if (::write(stopFd, &one, sizeof one) < 0)
        return 1;
    encoderThread.join();
    ::close(stopFd);
    fs::remove_all(base);
    return ms.size() == static_cast<std::size_t>(files) ? 0 : 1;
}
