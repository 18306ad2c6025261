#pragma once
// The worker of a UECP input: it serves the input's link (a TCP server port
// with one studio at a time, a UDP port or a serial port), checks and routes
// every frame that arrives, acknowledges the studio where asked, and passes
// the encoders' answers back to it (Send). Over TCP, Send never waits for the
// studio: what it does not read is queued, the oldest dropped and counted.
// Concurrency: Start, Stop, SetIndex on the GUI thread; RequestStop and
// IsRunning from any thread; Send also on output sender threads.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/codec/coder_data.h"
#include "engine/input.h"
#include "engine/input_link_worker.h"
#include "engine/out_data.h"
#include "engine/link/frame_link.h"
#include "engine/results.h"
#include "engine/routing.h"
#include "engine/codec/uecp.h"

class COutput;


class CUECPInput : public CInputLinkWorker {
public:
    static constexpr int kBufferSize = 1024;
    static constexpr int kSerialCloseDelayMs = 500;

    explicit CUECPInput(CInput& input);
    // Stops the worker, waiting as long as it takes.
    ~CUECPInput() override;
    CUECPInput(const CUECPInput&) = delete;
    CUECPInput& operator=(const CUECPInput&) = delete;

    // Makes CInput::Start run this part for inputs of type UECP.
    static void Register();

    void SetIndex(int index) override { m_index = index; }
    // Starts the worker: 0; -1 when line 20 is neither 0 nor 1, the port is
    // out of range, or a worker asked to stop has not ended yet (error log).
    int Start() override;

    // Sends bytes to the sender of the input's frames: nothing when line 34
    // is 1 or the input is on UDP (no peer). 0 sent, -1 not.
    bool TakesAnswers() const override { return true; }
    int Send(const uint8_t* bytes, int n) override;

    // ---- routing (worker thread) ----
    // Routes one frame as received (still stuffed); the acknowledgement code
    // (engine/results.h).
    int HandleFrame(const uint8_t* frame, int length);
    // After HandleFrame: a MEC 0x2D command was carried out here.
    int LocalCommand() const { return m_localCommand; }
    // After HandleFrame: address and SQC the acknowledgement answers.
    int AckAddress() const { return m_ackAddress; }
    int AckSequence() const { return m_ackSequence; }
    // After HandleFrame: the frame found targets but went to none of them,
    // because the input may not forward (the inactive one of its pair).
    bool HeldBack() const { return m_heldBack; }
    // The acknowledgement rule: 1 when the frame gets one from the system.
    static int AckDue(int code, int routingMode, int localCommand);
    // "18,cc,ss" of the code and SQC.
    static std::string AckText(int code, int sequence);

    // PSN of an unstuffed frame (of the requested MEC for a request, MEC
    // 0x17), or -1 when its MEC has none or the frame is too short.
    static int GetPsn(const uint8_t* frame, int length);
    // State of the first LI entry of the PSN; national (2) when none names it.
    static int GetLiState(int psn);
    // Port IDs of a PTY 31 block command ("Kj", subtype 2) of an unstuffed
    // frame; only IDs whose two bytes lie inside the message.
    static std::vector<int> ReadPortIds(const uint8_t* frame, int length);

    // -1 not in the table; 0 address entry; 1 group entry (groups set).
    int LookupDxaAddress(int uecpAddress, int& dxaAddress, std::string& groups) const;
    // The DXA frame of an unstuffed UECP frame into the DXA frame buffer:
    // its length, or 0 when the MEC has no conversion or a byte it needs
    // lies outside the frame's message.
    int ConvertToDxa(const uint8_t* frame, int length, int dxaAddress);
    const uint8_t* GetDxaFrame() const { return m_dxaFrame.data(); }
    // Queues a data-set select frame for every DS-switch group of every
    // connected output.
    void SendDataSetSelect(int dsn);
    // Switches the spare redirect of outputs with spare address a.
    static void SwitchSpare(int address, int sw, int ds);

private:
    // ---- the link (worker thread) ----
    void HandleLinkFrame() override;
    void Acknowledge(int code);

    // MEC 0x2D commands carried out here (PTY 31 block, spare switch): true
    // when the frame was one.
    bool HandleLocalCommand(const RouteFrame& route);
    // The routing modes. Each returns the copies made.
    // By address through the DXA/UECP address table; -1 when the address
    // is not in the table or the frame does not convert (logged).
    int RouteThroughTable(const RouteFrame& route);
    // By PSN: PSN_nn and "All" groups, regional groups in regional LI mode;
    // psnGroup gets the group name for the error line.
    int RouteByPsn(const RouteFrame& route, int psn, std::string& psnGroup);
    // LI tracking and the TA/PTY traps of a frame routed by PSN.
    void TrackPsnFrame(const RouteFrame& route, int psn);
    // The national/regional PSN and PI rewrites of one copy.
    static void RewritePsn(out_data& record, const COutput& out, int mec);

    CRouter m_router{m_input};
    CUECP m_codec;
    coder_data m_coderData;
    std::array<uint8_t, kUecpOutSize> m_frame{}; // the unstuffed frame being routed
    std::array<uint8_t, kBufferSize> m_dxaFrame{};
    int m_index = -1;
    int m_localCommand = 0;
    bool m_heldBack = false;
    bool m_heldBackReported = false; // worker thread: the line of held-back frames was written
    int m_ackAddress = 0;
    int m_ackSequence = 0;
};
