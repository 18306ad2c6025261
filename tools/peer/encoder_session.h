#pragma once
// What a simulated RDS encoder does with the bytes of one connection (TCP
// client, pty or UDP peer), as a pure object: it cuts and checks frames,
// records them and says which answers to send when. No I/O, no clock reads.
// One session per stream; not for concurrent use.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/peer/frame_cutter.h"
#include "tools/peer/record.h"

namespace peer {

enum class AnswerMode {
    Ack,       // acknowledge every good UECP frame at once
    Delay,     // acknowledge after delayMs
    Silent,    // never answer
    AnswerAck, // send the answer message (not an acknowledgement), then the acknowledgement after delayMs
    AckAnswer, // acknowledge at once, then send the answer message after delayMs
};
const char* AnswerModeName(AnswerMode mode);
std::optional<AnswerMode> AnswerModeFromName(std::string_view name);

struct EncoderOptions {
    AnswerMode mode = AnswerMode::Ack;
    int delayMs = 0;
    uint8_t ackCode = 0;       // 0 positive; anything else is a negative acknowledgement
    int taOnCode = -1;         // code for TA/TP messages with TA on (-1: ackCode)
    std::optional<AnswerMode> taOnMode; // answer mode of TA/TP messages with TA on (none: mode)
    int closeAfter = 0;        // close the TCP connection after this many frames (0 never)
    int unsolicitedMs = 0;     // send the answer message every so many ms (0 never)
    Bytes answer{0x01, 0x00, 0x00, 0x12, 0x34}; // MEC and data of answers that are not acknowledgements
    int answerAddress = -1;    // address of answers; -1 takes the received frame's
    bool shortFrames = false;  // frames arrive as short frames (no STA, CRC, STP, stuffing)
};

struct Reply {
    int delayMs = 0;
    Bytes bytes;
};

class EncoderSession {
public:
    EncoderSession(int index, const EncoderOptions& options);

    // Cuts what arrived at nowUs (realtime); appends one record per piece and
    // the replies due. Bytes after the frame that asks for the close are ignored.
    void OnBytes(const uint8_t* bytes, std::size_t count, int64_t nowUs, std::vector<Record>& records,
                 std::vector<Reply>& replies);
    // End of stream or of a datagram: a piece still held is recorded as truncated.
    void OnEnd(int64_t nowUs, std::vector<Record>& records);
    // The frame-count close has been reached.
    bool WantsClose() const { return m_wantsClose; }
    // The next unsolicited frame (the answer message, stuffed).
    Bytes Unsolicited();
    int Frames() const { return m_frames; }

private:
    void OnCut(Cut&& cut, int64_t nowUs, std::vector<Record>& records, std::vector<Reply>& replies);
    uint16_t AnswerAddress(uint16_t received) const;
    uint8_t NextSqc() { return m_sqc++; }

    int m_index;
    EncoderOptions m_options;
    FrameCutter m_cutter;
    uint8_t m_sqc = 0;           // this encoder's own sequence counter for answers
    uint16_t m_lastAddress = 0;
    int m_frames = 0;
    bool m_wantsClose = false;
};

} // namespace peer
