#pragma once
// The worker of a DXA input: it serves one studio that speaks the DXA encoder
// protocol (TCP server port or serial port), checks every frame and passes it
// to the outputs, as DXA or converted to UECP through the DXA/UECP address
// table. The input never answers its studio.
// Concurrency: Start, Stop, SetIndex on the GUI thread; RequestStop and
// IsRunning from any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/input.h"
#include "engine/input_link_worker.h"
#include "engine/link/frame_link.h"
#include "engine/routing.h"

class COutput;

// What one DXA frame becomes in UECP: the frames in queueing order
// (unstuffed, SQC and CRC left 0 for the output), the data-log lines of the
// EON items, and, when a length field of the frame runs past its bytes, the
// error that ended the conversion (the frames before it stay); mended: the
// first fault the conversion got past (a radiotext cut to 64 characters),
// nothing dropped.
struct DxaConversion {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::string> itemLines;
    std::string error;
    std::string mended;
};

class CDXAInput : public CInputLinkWorker {
public:
    static constexpr int kBufferSize = 1024;
    static constexpr int kMaxFrame = 250;  // longest frame on the line
    static constexpr int kMinFrame = 8;    // FF, address, sequence, command, check sum, FF
    static constexpr int kMaxRtText = 64;  // longest radiotext of an EON item
    static constexpr int kSerialCloseDelayMs = 500;
    using PsnTpTable = std::array<int, 256>;

    explicit CDXAInput(CInput& input);
    // Stops the worker, waiting as long as it takes.
    ~CDXAInput() override;
    CDXAInput(const CDXAInput&) = delete;
    CDXAInput& operator=(const CDXAInput&) = delete;

    // Makes CInput::Start run this part for inputs of type DXA.
    static void Register();

    void SetIndex(int index) override { m_index = index; }
    // Starts the worker: 0; -1 when line 20 is neither 0 nor 1, the port is
    // out of range, or a worker asked to stop has not ended yet (error log).
    // A partner that is active already keeps the role.
    int Start() override;

    // config/psn_tp.txt into the PSN-TP table: 1, or 0 when it cannot be
    // opened (the table is then all 0). Called by the constructor.
    int LoadPsnTpTable();
    const PsnTpTable& GetPsnTpTable() const { return m_psnTp; }

    // ---- one frame (worker thread) ----
    // Checks, counts and routes one frame as received (still stuffed).
    virtual void HandleFrame(const uint8_t* frame, int length);
    // -1 not in the table; 0 address entry; 1 group entry (groups set).
    int LookupAddress(int dxaAddress, int& uecpAddress, std::string& groups) const;

    // ---- pure ----
    // 0 when the frame (as on the line) has 8..250 bytes and its check sum
    // bytes hold the sum of bytes 1 .. n-4 modulo 10,000 in BCD; else -1.
    static int CheckChecksum(const uint8_t* frame, int length);
    // Removes the stuffing of a received frame into work (at least length
    // bytes): the work length, or 0 when no closing 0xFF ends the frame
    // within its length, an escape byte stands before the closing 0xFF or
    // is followed by a value above 0x0F, or fewer than 8 bytes remain.
    static int Destuff(const uint8_t* frame, int length, uint8_t* work);
    // Two BCD digits (nibbles taken as they are: 0x5A is 60).
    static int BcdToInt(uint8_t b);
    // Six BCD digits, most significant byte first.
    static int Bcd3ToInt(uint8_t b0, uint8_t b1, uint8_t b2);
    static uint8_t DigitsToBcd(int high, int low);
    // The UECP frames of one destuffed DXA frame for the UECP address.
    // Commands without a conversion give nothing.
    static DxaConversion ConvertCommand(const uint8_t* frame, int length, int uecpAddress, const PsnTpTable& psnTp,
                                        int dummyFrame);
    // The emergency-warning frame (UECP MEC 0x2B, address 0) of one 7-byte block.
    static std::array<uint8_t, 14> BuildEwsFrame(const uint8_t* block);

protected:
    // The next frame of the same burst (a network link waits at most
    // 120 ms for it, a serial line until 1 s passes without a byte): 0 a
    // frame, else nothing came.
    int ReadNextFrame();
    // Queues one record for the output being served (the frame is copied).
    void SendToOutput(COutput& target, const uint8_t* frame, int length, int kind);
    // Writes bytes to the studio over the active link: 0, or -1.
    int SendToPeer(const uint8_t* bytes, int n);

    CRouter m_router{m_input};
    std::array<uint8_t, kBufferSize> m_workBuffer{};
    int m_workLength = 0;
    int m_index = -1;
    int m_dxaAddress = 0;
    int m_command = 0;
    int m_uecpAddress = 0;
    int m_converted = 0;
    uint32_t m_frameTick = 0; // when the frame being routed arrived

private:
    // ---- the link (worker thread) ----
    void HandleLinkFrame() override;
    // Converts the work frame for one output and queues the frames.
    void ConvertToUECP(COutput& target);

    PsnTpTable m_psnTp{};
    bool m_conversionFaultLogged = false; // worker thread, per frame
    bool m_heldBackReported = false; // worker thread: the line of held-back frames was written
};
