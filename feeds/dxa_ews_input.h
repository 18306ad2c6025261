#pragma once
// The worker of a DXA-EWS input: the DXA input's link and checks with its own
// frame handling. It echoes the studio's content frame of warning blocks, reads
// a trigger frame per block, and queues a UECP emergency-warning frame for each
// valid trigger to the outputs of its groups. Concurrency: as CDXAInput.
#include <array>
#include <cstdint>
#include <vector>

#include "feeds/dxa_input.h"

class CDXAEwsInput : public CDXAInput {
public:
    explicit CDXAEwsInput(CInput& input);
    // Ends the worker before the members its frame handling uses go.
    ~CDXAEwsInput() override;
    CDXAEwsInput(const CDXAEwsInput&) = delete;
    CDXAEwsInput& operator=(const CDXAEwsInput&) = delete;

    // Makes CInput::Start run this part for inputs of type DXA_EWS.
    static void Register();

    // Routing mode 1 (groups) in the input, then as CDXAInput::Start.
    int Start() override;
    // One content frame as received (still stuffed), with its triggers.
    void HandleFrame(const uint8_t* frame, int length) override;

    // ---- pure ----
    static constexpr int kEwsBlock = 7;
    // What the check of one trigger frame found.
    enum class Trigger { Valid, WrongCrc, WrongLength, NoMec, NoTrigger };
    // Checks one trigger frame as received (still stuffed); work (at least
    // length bytes) gets the destuffed trigger.
    static Trigger CheckTriggerFrame(const uint8_t* trigger, int length, uint8_t* work);
    // The 7-byte warning blocks of a destuffed content frame from byte 6
    // on: as many as its byte 5 announces and its data (which ends before
    // the check sum) holds whole.
    static int ContentBlocks(const uint8_t* content, int contentLength);

private:
    // The trigger of one block in the receive buffer: true when it passed
    // the checks (m_workBuffer then holds the destuffed trigger); a fault
    // is logged and counted.
    bool CheckTrigger();

    std::array<uint8_t, kBufferSize> m_contentBuffer{}; // the destuffed content frame
    std::vector<uint8_t> m_contentReceived;            // as received, for the error lines
};
