// libFuzzer target for the data path of one frame: bytes from a studio go
// through the frame cutter into a UECP input's HandleFrame with connected
// outputs (running senders, each connected to a sink on 127.0.0.1 that reads
// and discards), in every routing mode; the output's frame preparation and
// its handling of an encoder's answer get the same bytes.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/uecp.h"
#include "engine/input.h"
#include "engine/li_state.h"
#include "engine/link/frame_cutter.h"
#include "engine/output.h"
#include "engine/results.h"
#include "engine/settings.h"
#include "engine/uecp_input.h"
#include "engine/util/app_path.h"
#include "fuzz/fuzz_check.h"

namespace {

// Accepts every connection and reads whatever comes, for the whole run.
int StartSink()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    Require(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0);
    Require(::listen(listener, 16) == 0);
    Require(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) == 0);
    std::thread([listener] {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        std::array<uint8_t, 4096> buffer{};
        for (;;) {
            if (::poll(fds.data(), fds.size(), -1) <= 0)
                continue;
            if (fds[0].revents & POLLIN)
                fds.push_back({::accept(listener, nullptr, nullptr), POLLIN, 0});
            for (std::size_t i = 1; i < fds.size(); ++i)
                if (fds[i].revents & (POLLIN | POLLHUP))
                    (void)::read(fds[i].fd, buffer.data(), buffer.size());
        }
    }).detach();
    return ntohs(at.sin_port);
}

struct World {
    std::vector<std::unique_ptr<COutput>> outputs;
    // Not started: PrepareReply belongs to a sender's own thread.
    std::unique_ptr<COutput> replier;
    std::unique_ptr<CInput> input;
    std::unique_ptr<CUECPInput> part;
};

World& TheWorld()
{
    static World world;
    return world;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // TMPDIR=/dev/shm keeps long runs off the disk.
    std::string pattern = (std::filesystem::temp_directory_path() / "zelk_route_fuzz_XXXXXX").string();
    Require(::mkdtemp(pattern.data()) != nullptr);
    CAppPath::Instance().SetBaseDir(pattern + "/");
    CAppPath::Instance().MakePath("log/input/");
    CAppPath::Instance().MakePath("log/output/");
    CAppPath::Instance().MakePath("log/event/");
    g_ptyBurstRepeat = 2;
    g_liTracing = 1;
    g_liPsn[0] = 21;
    g_dsSwitchGroups.Set("G");

    const int port = StartSink();
    World& world = TheWorld();
    // Outputs by address, by group, with a regional group, a spare and a
    // logging group; none reads answers, so they send as fast as they pace.
    const struct {
        int address;
        const char* groups;
        const char* regional;
        int spare;
        const char* logging;
    } specs[] = {{0x0041, "G;PSN_21;All", "PSN_21", 0x0081, ""},
                 {0x0081, "PSN_10", "", 0, "G"},
                 {0x0000, "All", "", 0, ""}};
    for (const auto& spec : specs) {
        COutputConfig cfg;
        cfg.host = "127.0.0.1";
        cfg.port = port;
        cfg.address = spec.address;
        cfg.groups = spec.groups;
        cfg.regionalGroups = spec.regional;
        cfg.spareAddress = spec.spare;
        cfg.loggingGroups = spec.logging;
        cfg.unidirectional = 1;
        cfg.readIgnoreAck = 0;
        cfg.substitutePsn = spec.address == 0x0081 ? 22 : 0;
        auto output = std::make_unique<COutput>();
        const int slot = static_cast<int>(world.outputs.size());
        output->SetConfig(cfg, slot);
        g_outputs[static_cast<std::size_t>(slot)] = output.get();
        Require(output->Start() == 0);
        world.outputs.push_back(std::move(output));
    }
    for (auto& output : world.outputs)
        while (!output->IsConnected())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));

    world.replier = std::make_unique<COutput>();
    COutputConfig replierConfig;
    replierConfig.address = 0x0041;
    world.replier->SetConfig(replierConfig, 99);

    world.input = std::make_unique<CInput>();
    world.input->SetIndex(0);
    g_inputs[0] = world.input.get();
    world.part = std::make_unique<CUECPInput>(*world.input);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    World& world = TheWorld();
    // The first byte picks the routing: mode, address table, zero to all.
    InputConfig& cfg = world.input->Config();
    cfg.routingMode = data[0] % 3;
    cfg.groups = "G;PSN_10";
    cfg.useAddressTable = 0;
    cfg.highPriority = (data[0] >> 2) & 1;
    g_addrZeroToAll = (data[0] >> 3) & 1;
    const std::span<const uint8_t> bytes(data + 1, size - 1);

    FrameCutter cutter(kUecpStreamFraming);
    cutter.FeedAll(bytes, [&](std::span<const uint8_t> frame) {
        const int code = world.part->HandleFrame(frame.data(), static_cast<int>(frame.size()));
        Require(code == kUecpHandled || code == kUecpWrongCrc || code == kUecpNoTarget || code == kUecpWrongMfl ||
                code == kUecpWrongMel || code == kUecpWrongStuffing);
    });
    // Whatever was queued may not pile up from one input to the next.
    for (auto& output : world.outputs)
        output->FlushQueue();

    // The same bytes as a record to prepare and as an encoder's answer.
    out_data record;
    record.length = static_cast<int>(std::min(bytes.size(), static_cast<std::size_t>(kOutDataFrameSize)));
    std::memcpy(record.frame.data(), bytes.data(), static_cast<std::size_t>(record.length));
    record.kind = data[0] >> 7;
    CUECP codec;
    const int prepared = COutput::PrepareFrame(record, data[0], (data[0] >> 4) & 1, codec);
    Require(prepared == -1 || (prepared > 0 && prepared <= kOutDataFrameSize));

    std::array<uint8_t, kOutputAnswerSize> answer{};
    const int answerLength = static_cast<int>(std::min(bytes.size(), answer.size()));
    std::memcpy(answer.data(), bytes.data(), static_cast<std::size_t>(answerLength));
    const int reply = world.replier->PrepareReply(answer.data(), answerLength, kOutputAnswerSize);
    Require(reply >= 0 && reply <= kOutputAnswerSize);
    if (reply > 0) {
        int length = 0;
        const uint8_t* frame = codec.Unstuff(answer.data(), reply, length);
        Require(length >= kUecpMinFrame && CheckUECPCrc(frame, length) == 0);
        Require(frame[1] == 0x00 && frame[2] == 0x41);
    }
    return 0;
}
