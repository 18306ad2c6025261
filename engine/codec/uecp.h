#pragma once
// UECP frame codec: CRC, byte stuffing, frames built from an encoder record or
// from hex text, acknowledgement parsing and MEC names.
// A CUECP is used by one thread at a time; the free functions are pure;
// g_uecpSequence may be advanced from any thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

struct coder_data;

// The process-wide frame counter; a built frame takes its low byte as SQC.
extern std::atomic<int32_t> g_uecpSequence;

// Tables the reply decoders fill, process-wide, all 0 at start: MEC 0x1F
// values (selectors 1 to 6 use entries 0 to 5), and the six values of the
// last MEC 0x3B and 0x3C answers.
constexpr int kUecpValueTableSize = 6;
extern std::array<std::atomic<int32_t>, kUecpValueTableSize> g_mec1FTable;
extern std::array<std::atomic<int32_t>, kUecpValueTableSize> g_mec3BTable;
extern std::array<std::atomic<int32_t>, kUecpValueTableSize> g_mec3CTable;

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
// How the counts of an unstuffed frame agree with its length. The message
// field holds MFL bytes, so the frame has MFL + 8 bytes. A message whose
// layout has a MEL byte (RT, AF, EON AF, group sequence, request, TDC, MEC
// 0x28, MSC, TMC) must hold that byte and the MEL bytes after it inside the
// field; a field may hold further messages after it.
enum class UecpCounts { Agree, WrongMfl, WrongMel };
UecpCounts CheckUECPCounts(const uint8_t* frame, int length);
// Position of the MEL byte of a message whose MEC is at position p, or -1
// when the MEC's layout has none.
int UecpMelPosition(int mec, int p);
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

    // ---- command builders (uecp_commands.cpp) ----
    // Each builds one stuffed frame for the bound record's address and
    // returns the output buffer (GetFrame/GetFrameLength). A message that
    // would be longer than 255 bytes, or that the arguments cannot describe,
    // is refused: nothing is built and the frame length is 0. DSN and PSN
    // bytes are the record's DSN and PSN texts read as decimal numbers.

    // Message requests (MEC 0x17): MEL = mfl - 2, then the bytes named.
    uint8_t* BuildRequest(uint8_t mec, uint8_t mfl);                 // mec, DSN, PSN
    uint8_t* BuildRequestDsn(uint8_t mec, uint8_t mfl);              // mec, DSN
    uint8_t* BuildRequestPlain(uint8_t mec, uint8_t mfl);            // mec
    uint8_t* BuildRequestByte(uint8_t mec, uint8_t mfl, uint8_t value); // mec, DSN, PSN, value
    uint8_t* BuildRequestWord(uint8_t mec, uint8_t mfl, int value);  // mec, DSN, PSN, value (16 bits)
    uint8_t* BuildRequestZeroWord(uint8_t mec, uint8_t mfl);         // mec, DSN, PSN, 00 00
    uint8_t* BuildRequestVariant(uint8_t mec, uint8_t mfl);          // mec, DSN, slow-labelling variant
    uint8_t* BuildRequestSelector(uint8_t mec, uint8_t mfl);         // mec, selector (7 for 0)
    uint8_t* BuildRequestMec1FSelector(uint8_t mec, uint8_t mfl);    // mec, MEC 0x1F selector (7 for 0)
    uint8_t* BuildRequestZero(uint8_t mec, uint8_t mfl);             // mec, 00
    uint8_t* BuildRequestZero2(uint8_t mec, uint8_t mfl);

    // Messages that set an encoder value from the record.
    uint8_t* BuildPI();
    uint8_t* BuildPS();
    uint8_t* BuildTATP();
    uint8_t* BuildDI();
    uint8_t* BuildMS();
    uint8_t* BuildPIN();
    uint8_t* BuildPTY();
    // Control byte: 0x40 for append (or the record's RT append flag),
    // (transmissions & 0x0F) << 1, 1 for the A/B flag.
    uint8_t* BuildRT(int append, int transmissions, int abFlag, std::string_view text);
    uint8_t* BuildClock();
    uint8_t* BuildMec0E();
    uint8_t* BuildMec0F();
    // At most 25 frequencies (the RDS limit; the count code has no room for more).
    uint8_t* BuildAFList(int clear, std::string_view afText);
    uint8_t* BuildEONMapped(int clear);
    uint8_t* BuildGroupSequence();
    uint8_t* BuildMec19();
    uint8_t* BuildSlowLabelling();
    uint8_t* BuildMec1C();
    uint8_t* BuildMec1D();
    uint8_t* BuildMec1E();
    uint8_t* BuildMec1F();
    uint8_t* BuildMec21();
    uint8_t* BuildMec22();
    uint8_t* BuildMec23(int value, uint8_t flag);
    // Refused for a group type index outside the 21 entries of the group code table.
    uint8_t* BuildFFG();
    uint8_t* BuildMec25();
    uint8_t* BuildTDC();
    uint8_t* BuildMec27(uint8_t a, uint8_t b);
    uint8_t* BuildMec28();
    uint8_t* BuildMec2E();
    uint8_t* BuildTMC();
    uint8_t* BuildMec3B(uint8_t channel, uint8_t value);
    uint8_t* BuildMec3C(uint8_t channel, uint8_t value);

    // Manufacturer-specific commands (MEC 0x2D): MEL, tag, command, parameters.
    uint8_t* BuildMscKJ5B(uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4, uint8_t p5, uint8_t p6);
    uint8_t* BuildMscKJ5A();
    uint8_t* BuildMscKJ01(const uint8_t (&block)[64], int number);
    uint8_t* BuildMscKJ02();
    uint8_t* BuildMscKJ84();
    uint8_t* BuildMscKJCommand(uint8_t command);
    uint8_t* BuildMscKJText(uint8_t command, std::string_view text);
    uint8_t* BuildMscKJ56(int value, uint8_t b);
    uint8_t* BuildMscKJ58();
    uint8_t* BuildMscKJ58b();
    uint8_t* BuildMscKJ60();
    uint8_t* BuildMscKJ5C(uint8_t b);
    uint8_t* BuildMscKJ5D(uint8_t b);
    uint8_t* BuildMscKJ80(uint8_t b);
    uint8_t* BuildMscKJ55(int value, int n, const uint8_t* bytes);
    uint8_t* BuildMscKJ57(uint32_t value, uint8_t b);
    uint8_t* BuildMscKJEF();
    uint8_t* BuildMscKJ91();
    uint8_t* BuildMscKJ92();
    uint8_t* BuildMscKJ93();
    uint8_t* BuildMscKJ96();
    uint8_t* BuildMscKJ62();
    uint8_t* BuildMscFF47();
    uint8_t* BuildMscFF49(uint8_t b);
    uint8_t* BuildMscFE07(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4);
    uint8_t* BuildMscFF41();
    uint8_t* BuildMscFF43();
    uint8_t* BuildMscFF44();
    uint8_t* BuildMscFE02Pattern();
    uint8_t* BuildMscFE01();
    uint8_t* BuildMscRS7F();
    uint8_t* BuildMscRS7E();
    uint8_t* BuildMscRSA0Pattern();
    // Refused unless the record's FE 01 value is 0.
    uint8_t* BuildMscRSA2();
    uint8_t* BuildMscRS80(uint8_t b1, uint8_t b2, uint8_t b3);
    uint8_t* BuildMscRS81(uint8_t b1, uint8_t b2, uint8_t b3);
    uint8_t* BuildMscRS90(uint8_t b1, uint8_t b2);
    uint8_t* BuildMscRS91(uint8_t b1, uint8_t b2);
    // kind 0: the FF/FE device (mode 0..2 as 'E', 'L', 'T'); other kinds: the
    // 'R' 'S' device (mode 0..1). Refused for a mode outside those.
    uint8_t* BuildChannelMode(int kind, uint8_t channel, int mode);
    uint8_t* BuildChannelValue(int kind, uint8_t value);
    // Device information queries by kind (0 FF device, 1 'R' 'S' device;
    // other kinds are refused).
    uint8_t* BuildInfoQuery1(int kind);
    uint8_t* BuildInfoQuery2(int kind);
    uint8_t* BuildInfoQuery3(int kind);

    // ---- reply decoders (uecp_commands.cpp) ----
    // They read the last unstuffed answer in the output buffer (positions
    // from 0: 4 MFL, 5 MEC, 6 the first data byte) and never past its
    // message (bounded by both the frame length and its MFL). Unless said
    // otherwise: 0 when the value was stored, -1 when the answer does not
    // hold the bytes (nothing stored).
    int ReadInfoAnswer1(int kind, std::string& text);
    int ReadInfoAnswer2(int kind, std::string& text);
    int ReadInfoAnswer3(int kind, std::string& text);
    // Only from a MEC 0x01 answer with a right CRC that holds the PI.
    int StorePIFromReply();
    int StorePSFromReply();
    int StoreTATPFromReply();
    int StoreDIFromReply();
    int StoreMSFromReply();
    int StorePTYFromReply();
    int StorePINFromReply();
    int StoreClockFromReply();
    int StoreGroupSequenceFromReply();
    int StoreSlowLabellingFromReply();
    int StoreMec28FromReply();
    int StoreMec2EFromReply();
    int StoreMec1CFromReply();
    int StoreMec1DFromReply();
    int StoreMec1DPlusOneFromReply();
    int StoreMec19FromReply();
    int StoreMec1EFromReply();
    int StoreMec21FromReply();
    int StoreMec0FFromReply();
    int StoreMec0EFromReply();
    int StoreMec22FromReply();
    // Entry i (0..5) of the MEC 0x1F table.
    int StoreMec1FInTable(int i);
    int LoadMec1FFromTable();
    void SetMec1FValue(int v);
    int StoreEveryThirdByteFromReply();
    int DecodeMec23Reply();
    int DecodeMec23Element(int p);
    int DecodeMec27Reply();
    // 0 decoded into the reply area; 1 when the answer carries no radiotext.
    int DecodeRTReply();
    // The RT element whose MEC is at p: the position of the next element, or
    // -1 when there is none there.
    int DecodeRTElement(int p);
    // 0 decoded into the reply area's AF list; 1 when the answer carries none.
    int DecodeAFListReply();
    // The k-th (from 1) mapped-frequency entry into the reply area's EON texts.
    int DecodeEONMappedReply(int k);
    // Byte 10, or -1.
    int GetReplyByte10();
    int GetReplyBytes9To12(uint8_t& a, uint8_t& b, uint8_t& c, uint8_t& d);
    int StoreMec3BFromReply(int model);
    int StoreMec3CFromReply(int model);
    int StoreChannelModeFromReply(int kind, int channel);

private:
    // The message (MEC and data) as one frame; refused when over 255 bytes.
    uint8_t* BuildMessage(const uint8_t* message, int length);
    // A request whose MFL the caller gives.
    uint8_t* BuildRequestMessage(uint8_t mfl, std::initializer_list<int> data);
    uint8_t* BuildMsc(const uint8_t* afterMel, int length);
    uint8_t* BuildBytes(std::initializer_list<int> message);
    uint8_t* BuildMscBytes(std::initializer_list<int> afterMel);
    uint8_t* Refuse();
    // The bound record, or a record of defaults when none is bound.
    const coder_data& Record() const;
    // Byte p of the answer through store into the bound record.
    int StoreByte(int p, void (*store)(coder_data&, int));
    // Byte p of the answer's message, or -1 outside it.
    int AnswerByte(int p) const;
    // Bytes from..from+count-1 of the answer's message all present.
    bool AnswerHas(int from, int count) const;
    int ReadAnswerText(int from, int count, std::string& text) const;
    int StoreElements(uint8_t mec, int minus, int model, int32_t (&values)[6]);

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
