#pragma once
// UECP frame codec: CRC, byte stuffing, frames built from an encoder record or
// from hex text, acknowledgement parsing and MEC names.
//
// Unstuffed frame: FE, address high, address low, SQC, MFL, MEC, data...,
// CRC high, CRC low, FF (MFL + 8 bytes). On the line every byte between STA and
// STP that is FD, FE or FF goes as FD 00, FD 01 or FD 02.
//
// Concurrency: a CUECP belongs to one owner and is used by one thread at a
// time. The free functions are pure. g_uecpSequence is shared by every codec
// and is safe to advance from any thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

struct coder_data;

// The process-wide frame counter; a built frame takes its low byte as SQC.
extern std::atomic<int32_t> g_uecpSequence;

constexpr int kUecpBuildSize = 765;     // unstuffed frame under construction
constexpr int kUecpOutSize = 768;       // stuffed frame, or an unstuffed one after Unstuff
constexpr int kUecpMinFrame = 8;        // STA, address, SQC, MFL, CRC, STP
constexpr int kUecpMaxMessage = 255;    // MFL is one byte
constexpr int kUecpUnstuffWindow = 2296; // bytes Unstuff scans for the STP, STA included
constexpr uint8_t kUecpSta = 0xFE;
constexpr uint8_t kUecpStp = 0xFF;
constexpr uint8_t kUecpMecAck = 0x18;

// 0 when the CRC of an unstuffed frame is right or its CRC bytes are 'R' 'S';
// -1 otherwise, also for anything shorter than a frame.
int CheckUECPCrc(const uint8_t* frame, int length);
// Writes the CRC of an unstuffed frame into the two bytes before its last
// byte; frames shorter than 8 bytes are left alone.
void SetUECPCrc(uint8_t* frame, int length);
// CRC-16/GENIBUS of count bytes (0 bytes give 0).
uint16_t CalcUECPCrc(const uint8_t* bytes, int count);
// snprintf into a 20-byte text field of coder_data (at most 19 characters).
int FormatField(char (&field)[20], const char* format, ...) __attribute__((format(printf, 2, 3)));

// MFL / MEC of an unstuffed frame, or -1 when the frame is too short to hold it.
inline int UecpFrameMfl(const uint8_t* frame, int length) { return length >= kUecpMinFrame ? frame[4] : -1; }
inline int UecpFrameMec(const uint8_t* frame, int length) { return length >= kUecpMinFrame + 1 ? frame[5] : -1; }
// Byte p of the message part (before CRC and STP) of an unstuffed frame, or
// -1 when the frame does not reach it: every reader of a frame from outside
// goes through this bound.
inline int UecpMessageByte(const uint8_t* frame, int length, int p)
{
    return p >= 0 && p < length - 3 ? frame[p] : -1;
}

// Filled by the reply decoders of the command builders.
struct uecp_reply {
    int32_t m_rtDsn = 0;
    int32_t m_rtPsn = 0;
    int32_t m_rtAbFlag = 0;
    int32_t m_rtTransmissions = 0;
    int32_t m_rtBufferFlag = 0;
    char m_rtText[255] = {};
    char m_afList[255] = {};
    char m_eonFreq[5][255] = {}; // tuning frequency, mapped frequencies 1 to 4
    char m_siteAnswer[255] = {};
    char m_encoderAnswer[255] = {};
};

class CUECP {
public:
    CUECP() = default;
    CUECP(const CUECP&) = delete;
    CUECP& operator=(const CUECP&) = delete;

    // Binds the record that supplies the address (never owned). Without one,
    // frames are built for address 0.
    void SetCoderData(coder_data* record) { m_coder = record; }
    coder_data* GetCoderData() const { return m_coder; }

    // Starts a frame in the build buffer: STA, the record's address, SQC.
    void BuildHeader();
    // BuildHeader, then MFL and MEC; the caller appends mfl - 1 data bytes.
    void BeginFrame(uint8_t mec, uint8_t mfl);
    // Appends one byte to the build buffer; false (nothing appended) once only
    // the room for CRC and STP is left.
    bool AppendByte(uint8_t value);
    // Overwrites a byte already in the build buffer (MFL/MEL placeholders).
    void SetBuildByte(int position, uint8_t value);
    int GetBuildLength() const { return m_buildLength; }
    const uint8_t* GetBuild() const { return m_build.data(); }
    // Appends CRC place and STP, sets the CRC and stuffs into the output
    // buffer (length 0 when the stuffed frame would not fit).
    uint8_t* EndFrame();

    // Builds and stuffs a frame from comma-separated hex bytes, MEC first, for
    // a 16-bit address. Quoted text becomes the codes of its characters:
    // 2d,"AB",05 gives 2D 41 42 05. At most 255 message bytes.
    uint8_t* BuildFromText(std::string_view text, int address);

    uint8_t* GetFrame() { return m_out.data(); }
    int GetFrameLength() const { return m_outLength; }
    void SetFrameLength(int length);

    // The stuffed copy of an unstuffed frame in the output buffer; outLength 0
    // when it is shorter than 2 bytes or the result would not fit 768 bytes.
    uint8_t* Stuff(const uint8_t* frame, int length, int& outLength);
    // The unstuffed copy of a stuffed frame (FE ... first FF) in the output
    // buffer; outLength 0 when the bytes hold no frame or it would not fit.
    // frame may be the output buffer itself.
    uint8_t* Unstuff(const uint8_t* frame, int length, int& outLength);

    // Code of a stuffed acknowledgement: 0..255, -1 wrong CRC, -2 no frame or
    // not an acknowledgement.
    int ReadAck(const uint8_t* frame, int length);
    // 0 answer with mec and right CRC, -1 wrong CRC, -2 other MEC, -3 frame of
    // 8 bytes or less, -4 no frame.
    int CheckReply(const uint8_t* frame, int length, uint8_t mec);
    // Turns a stuffed answer starting with an acknowledgement element into the
    // unstuffed frame behind it (in buffer); returns its length. 0 when there
    // is no frame; the unstuffed length, buffer unchanged, when the answer is
    // no acknowledgement.
    int RemoveAck(uint8_t* buffer, int length);

    // "PI", "PS", ... or the MEC as "%02X"; written into text and returned.
    static const char* GetMecName(int mec, char (&text)[8]);

    // Decimal after blanks, optional sign (0 when none; clamped to int).
    static int TextToInt(std::string_view text);
    // Hexadecimal as "%x" reads it (0 when none).
    static int HexTextToInt(std::string_view text);
    // Integer part of the value printed with four decimals: 0.99999 gives 1.
    static int RoundFloat(double value);

    uecp_reply& Reply() { return m_reply; }

private:
    void AppendHeader(unsigned address, int32_t sequence);
    int ExpandQuotedText(std::string_view text);

    uecp_reply m_reply;
    std::array<uint8_t, kUecpBuildSize> m_build{};
    std::array<uint8_t, kUecpOutSize> m_out{};
    int32_t m_buildLength = 0;
    int32_t m_outLength = 0;
    coder_data* m_coder = nullptr;
    std::array<char, 1024> m_expanded{}; // BuildFromText's hex fields
};
