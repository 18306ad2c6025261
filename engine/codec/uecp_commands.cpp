// The codec's command set: one builder per message that sets or requests an
// encoder value, the manufacturer-specific commands of three device
// families, and the decoders that store an encoder's answer in the bound
// record or in the reply area.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/codec/coder_data.h"
#include "engine/codec/uecp.h"
#include "engine/util/parser.h"

// Tables shared by every CUECP object. StoreMec1FInTable fills the first and StoreElements fills
// the other two. Each entry is atomic, so a value written by one object is read whole by another.
std::array<std::atomic<int32_t>, kUecpValueTableSize> g_mec1FTable{};
std::array<std::atomic<int32_t>, kUecpValueTableSize> g_mec3BTable{};
std::array<std::atomic<int32_t>, kUecpValueTableSize> g_mec3CTable{};

namespace {

// MEC of every message built by BuildRequestMessage; the MEC being asked for follows as the first
// data byte.
constexpr uint8_t kMecRequest = 0x17;
// MEC that opens each manufacturer-specific message; BuildMsc puts it and the MEL in front of the
// caller's bytes.
constexpr uint8_t kMecMsc = 0x2D;
// ASCII K and J open one family's commands; R and S below open another's, and 0xFF or 0xFE
// prefixes open the third's.
constexpr uint8_t kTagK = 0x4B;
constexpr uint8_t kTagJ = 0x4A;
constexpr uint8_t kTagR = 'R';
constexpr uint8_t kTagS = 'S';
// BuildAFList refuses the whole list as soon as a 26th frequency parses, so at most 25 codes are
// ever sent.
constexpr int kMaxAfFrequencies = 25;

// Group type x 2 (+1 for version B) of the free-format group builder.
constexpr uint8_t kGroupCodes[] = {6, 10, 12, 16, 18, 20, 22, 24, 26, 30, 7,
                                   9, 11, 13, 15, 17, 19, 21, 23, 25, 27};
// Byte values repeated through the FE 02 and RS A0 pattern commands, chosen by the record's
// m_fillPatternIndex.
constexpr uint8_t kFillPatterns[] = {0x00, 0x55, 0xAA, 0xFF};

// What the builders read when no record is bound: the defaults.
const coder_data kDefaultRecord{};

// Message bytes under construction; never grows past its array.
struct Message {
    std::array<uint8_t, 300> bytes{};
    int length = 0;
    // Put sets this when a byte would not fit. Several builders check it and refuse rather than
    // frame a cut message.
    bool overflow = false;
    void Put(int value)
    {
        if (length >= static_cast<int>(bytes.size())) {
            overflow = true;
            return;
        }
        bytes[static_cast<std::size_t>(length++)] = static_cast<uint8_t>(value);
    }
    void Put(std::initializer_list<int> values)
    {
        for (int v : values)
            Put(v);
    }
    // Set does no range check. Callers use it only on a position already written by Put, to fill
    // in a length or count once the rest is known.
    void Set(int position, int value) { bytes[static_cast<std::size_t>(position)] = static_cast<uint8_t>(value); }
};

int Dec(std::string_view text) { return CUECP::TextToInt(text); }
int Hex(std::string_view text) { return CUECP::HexTextToInt(text); }
// DSN and PSN are kept as decimal text in the record and sent as single bytes after the MEC of
// most messages.
int Dsn(const coder_data& r) { return Dec(FieldText(r.m_dsn)); }
int Psn(const coder_data& r) { return Dec(FieldText(r.m_psn)); }

// A frequency in MHz as its RDS code: 87.6 gives 1, 107.9 gives 204.
int FrequencyCode(float mhz) { return CUECP::RoundFloat(static_cast<double>(mhz * 10.0f - 875.0f)); }
float ReadFrequency(std::string_view text)
{
    char buf[32];
    // strtof needs a terminated string, so the view is copied into a local buffer and cut at 31
    // characters. Text with no number gives 0.0.
    const std::size_t n = std::min(text.size(), sizeof buf - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return std::strtof(buf, nullptr);
}
// Inverse of FrequencyCode (code 1 gives 87.6, 204 gives 107.9), used when decoding AF and EON
// answers.
double CodeToMhz(int code) { return (code + 875) / 10.0; }

// Group control byte: the configuration in bits 7..5, the group address (hex,
// 5 bits) below; an unreadable address gives 0x1F, an empty one 0.
int GroupControl(const coder_data& r)
{
    const std::string_view address = FieldText(r.m_groupAddress);
    unsigned value = 0;
    int low = 0;
    if (!address.empty()) {
        char buf[21];
        std::memcpy(buf, address.data(), address.size());
        buf[address.size()] = '\0';
        // Only the low five bits of a readable address survive, so "3F" gives 0x1F just as
        // unreadable text does.
        low = std::sscanf(buf, "%x", &value) == 1 ? static_cast<int>(value & 0x1F) : 0x1F;
    }
    // Example: configuration 2 and address "1A" give 2*32 | 0x1A = 0x5A.
    return (r.m_groupConfig * 32) | low;
}

// Field n of the record's data text as hex; 0 when missing or unreadable.
int DataByte(const coder_data& r, int n)
{
    CParser parser(',');
    const int v = parser.GetHexField(FieldText(r.m_data), n);
    return parser.GetError() != 0 ? 0 : v;
}

int FillPattern(const coder_data& r)
{
    const int i = r.m_fillPatternIndex;
    return i >= 0 && i <= 3 ? kFillPatterns[i] : 0x00;
}

// snprintf into a fixed text field, cut to fit.
template <std::size_t N>
__attribute__((format(printf, 2, 3))) void SetText(char (&field)[N], const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // vsnprintf terminates and cuts the result to N-1 characters, so a long value is shortened to
    // fit the field.
    std::vsnprintf(field, N, format, args);
    va_end(args);
}

// A list built item by item ("a,b,c,") into a field, last comma dropped.
template <std::size_t N>
class ListText {
public:
    // Only a reference to the target field is kept. Nothing is written there until the destructor
    // runs, so the field keeps its old text while items are added.
    explicit ListText(char (&field)[N]) : m_field(field) { m_text.reserve(N); }
    __attribute__((format(printf, 2, 3))) void Add(const char* format, ...)
    {
        // Each item is cut to 31 characters before it is appended.
        char item[32];
        va_list args;
        va_start(args, format);
        std::vsnprintf(item, sizeof item, format, args);
        va_end(args);
        m_text += item;
    }
    // Writing happens at scope exit. A decoder that has declared a ListText replaces the field
    // even when it added no item; in that case the field becomes empty.
    ~ListText()
    {
        if (!m_text.empty())
            m_text.pop_back();
        // The joined list is cut to N-1 characters, so a list too long for the field loses its
        // tail.
        std::snprintf(m_field, N, "%s", m_text.c_str());
    }

private:
    char (&m_field)[N];
    std::string m_text;
};

} // namespace

// ---- building ----

uint8_t* CUECP::Refuse()
{
    // A refused build leaves a zero-length output. Callers tell failure by m_outLength, since the
    // returned pointer is the same buffer either way.
    m_outLength = 0;
    return m_out.data();
}

const coder_data& CUECP::Record() const
{
    // Unbound builders read the value-initialized default record. Decoders that write need a bound
    // record and return -1 without one.
    return m_coder ? *m_coder : kDefaultRecord;
}

uint8_t* CUECP::BuildBytes(std::initializer_list<int> message)
{
    // These fixed lists are short, so overflow is not checked here. BuildMessage still rejects a
    // length outside 1..kUecpMaxMessage.
    Message m;
    m.Put(message);
    return BuildMessage(m.bytes.data(), m.length);
}

uint8_t* CUECP::BuildMscBytes(std::initializer_list<int> afterMel)
{
    Message m;
    m.Put(afterMel);
    return BuildMsc(m.bytes.data(), m.length);
}

uint8_t* CUECP::BuildMessage(const uint8_t* message, int length)
{
    // An empty or over-long message is refused before the header is written, so no partial frame
    // is left in the output.
    if (length < 1 || length > kUecpMaxMessage)
        return Refuse();
    BuildHeader();
    // This single length byte is the MFL. AnswerByte reads a reply's MFL at position 4 of the same
    // buffer to find where the message ends.
    AppendByte(static_cast<uint8_t>(length));
    for (int i = 0; i < length; ++i)
        AppendByte(message[i]);
    return EndFrame();
}

uint8_t* CUECP::BuildRequestMessage(uint8_t mfl, std::initializer_list<int> data)
{
    // The caller's MFL stands as given; MEL is derived from it.
    BuildHeader();
    AppendByte(mfl);
    AppendByte(kMecRequest);
    // Example: BuildRequest sends MEC, DSN and PSN, so its caller passes MFL 5. MEL then becomes
    // 3, covering those three bytes, and 0x17 plus the MEL make up the other two.
    AppendByte(static_cast<uint8_t>(mfl - 2));
    for (int v : data)
        AppendByte(static_cast<uint8_t>(v));
    return EndFrame();
}

uint8_t* CUECP::BuildMsc(const uint8_t* afterMel, int length)
{
    Message m;
    // MEL is the caller's byte count, and BuildMessage makes the MFL two more for the 0x2D and the
    // MEL.
    m.Put({kMecMsc, length});
    for (int i = 0; i < length; ++i)
        m.Put(afterMel[i]);
    // Overflow here needs more than 298 caller bytes. Refusing keeps a truncated copy from being
    // framed under the wrong MEL.
    if (m.overflow)
        return Refuse();
    return BuildMessage(m.bytes.data(), m.length);
}


// Requests (MEC 0x17).
uint8_t* CUECP::BuildRequest(uint8_t mec, uint8_t mfl)
{
    const coder_data& r = Record();
    return BuildRequestMessage(mfl, {mec, Dsn(r), Psn(r)});
}
uint8_t* CUECP::BuildRequestDsn(uint8_t mec, uint8_t mfl)
{
    const coder_data& r = Record();
    return BuildRequestMessage(mfl, {mec, Dsn(r)});
}
uint8_t* CUECP::BuildRequestPlain(uint8_t mec, uint8_t mfl)
{
    return BuildRequestMessage(mfl, {mec});
}
uint8_t* CUECP::BuildRequestByte(uint8_t mec, uint8_t mfl, uint8_t value)
{
    const coder_data& r = Record();
    return BuildRequestMessage(mfl, {mec, Dsn(r), Psn(r), value});
}
uint8_t* CUECP::BuildRequestWord(uint8_t mec, uint8_t mfl, int value)
{
    const coder_data& r = Record();
    return BuildRequestMessage(mfl, {mec, Dsn(r), Psn(r), value >> 8, value});
}
uint8_t* CUECP::BuildRequestZeroWord(uint8_t mec, uint8_t mfl)
{
    return BuildRequestWord(mec, mfl, 0);
}
uint8_t* CUECP::BuildRequestVariant(uint8_t mec, uint8_t mfl)
{
    const coder_data& r = Record();
    return BuildRequestMessage(mfl, {mec, Dsn(r), Dec(FieldText(r.m_slowLabelVariant))});
}
uint8_t* CUECP::BuildRequestSelector(uint8_t mec, uint8_t mfl)
{
    const coder_data& r = Record();
    const int selector = Dec(FieldText(r.m_selector));
    // A selector of 0 is sent as 7.
    return BuildRequestMessage(mfl, {mec, selector == 0 ? 7 : selector});
}
uint8_t* CUECP::BuildRequestMec1FSelector(uint8_t mec, uint8_t mfl)
{
    const coder_data& r = Record();
    return BuildRequestMessage(mfl, {mec, r.m_mec1FSelector == 0 ? 7 : r.m_mec1FSelector});
}
uint8_t* CUECP::BuildRequestZero(uint8_t mec, uint8_t mfl)
{
    return BuildRequestMessage(mfl, {mec, 0});
}
uint8_t* CUECP::BuildRequestZero2(uint8_t mec, uint8_t mfl)
{
    return BuildRequestZero(mec, mfl);
}

// Messages of a fixed length.

uint8_t* CUECP::BuildPI()
{
    const coder_data& r = Record();
    // PI is hex text in the record and goes out high byte first: "1234" gives 0x12, 0x34.
    const int pi = Hex(FieldText(r.m_pi));
    return BuildBytes({0x01, Dsn(r), Psn(r), pi >> 8, pi});
}
uint8_t* CUECP::BuildPS()
{
    const coder_data& r = Record();
    const std::string_view ps = FieldText(r.m_ps);
    Message m;
    m.Put({0x02, Dsn(r), Psn(r)});
    // Exactly eight characters are sent: a shorter name is padded with spaces and a longer one is
    // cut.
    for (std::size_t i = 0; i < 8; ++i)
        m.Put(i < ps.size() ? static_cast<uint8_t>(ps[i]) : 0x20);
    return BuildMessage(m.bytes.data(), m.length);
}
uint8_t* CUECP::BuildTATP()
{
    const coder_data& r = Record();
    // TP goes in bit 1 and TA in bit 0. StoreTATPFromReply splits the byte the same way, so TP 1
    // with TA 0 goes out as 2 and reads back unchanged.
    return BuildBytes({0x03, Dsn(r), Psn(r), r.m_tp * 2 + r.m_ta});
}
uint8_t* CUECP::BuildDI()
{
    const coder_data& r = Record();
    // The byte is the inverse of the flag: mono gives 0x00. StoreDIFromReply maps 0 back to mono.
    return BuildBytes({0x04, Dsn(r), Psn(r), r.m_mono ? 0x00 : 0x01});
}
uint8_t* CUECP::BuildMS()
{
    const coder_data& r = Record();
    return BuildBytes({0x05, Dsn(r), Psn(r), r.m_ms});
}
uint8_t* CUECP::BuildPIN()
{
    const coder_data& r = Record();
    const int day = Dec(FieldText(r.m_pinDay));
    const int hour = Dec(FieldText(r.m_pinHour));
    const int minute = Dec(FieldText(r.m_pinMinute));
    // Day fills bits 7..3 of the first byte and the hour spans both bytes. Day 15, hour 13, minute
    // 30 give 120|3 = 0x7B, then 0x35E & 0xFF = 0x5E.
    return BuildBytes({0x06, Dsn(r), Psn(r), day * 8 | hour / 4, (hour * 64 | minute) & 0xFF});
}
uint8_t* CUECP::BuildPTY()
{
    const coder_data& r = Record();
    return BuildBytes({0x07, Dsn(r), Psn(r), r.m_pty});
}
uint8_t* CUECP::BuildRT(int append, int transmissions, int abFlag, std::string_view text)
{
    const coder_data& r = Record();
    // Text is cut to 1000 characters first, then the whole message is refused if the text plus the
    // five bytes before it exceeds kUecpMaxMessage. No partial radiotext is sent.
    const int n = static_cast<int>(std::min<std::size_t>(text.size(), 1000));
    if (n + 5 > kUecpMaxMessage)
        return Refuse();
    // Bit 6 is set when either the argument or the record asks to append. The transmissions go in
    // bits 1..4 and A/B in bit 0, so append 0, three transmissions and A/B set give 0x07.
    const int control = (append != 0 || r.m_rtAppend == 1 ? 0x40 : 0) | (transmissions & 0x0F) * 2 | (abFlag ? 1 : 0);
    Message m;
    // MEL counts the control byte and the text, hence n + 1.
    m.Put({0x0A, Dsn(r), Psn(r), n + 1, control});
    for (int i = 0; i < n; ++i)
        m.Put(static_cast<uint8_t>(text[static_cast<std::size_t>(i)]));
    return BuildMessage(m.bytes.data(), m.length);
}
uint8_t* CUECP::BuildClock()
{
    const coder_data& r = Record();
    int v[7] = {};
    char buf[256];
    std::snprintf(buf, sizeof buf, "%.*s", static_cast<int>(FieldText(r.m_clock).size()), r.m_clock);
    // Up to seven integers are read from the clock text; any that sscanf cannot read stay 0.
    std::sscanf(buf, "%d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
    // A year of 100 or more is reduced by 100, so 124 is sent as 24 and 24 stays 24.
    const int year = v[0] >= 100 ? v[0] - 100 : v[0];
    // A zero byte sits between the sixth and seventh values; StoreClockFromReply skips that
    // position when reading an answer back.
    return BuildBytes({0x0D, year, v[1], v[2], v[3], v[4], v[5], 0x00, v[6]});
}
uint8_t* CUECP::BuildMec0E()
{
    const coder_data& r = Record();
    const int selector = Dec(FieldText(r.m_selector));
    const int value = Dec(FieldText(r.m_mec0E));
    // The selector goes in the top three bits, then bits 8..12 of the value, then its low byte.
    // Selector 2 and value 300 give 0x41, 0x2C.
    return BuildBytes({0x0E, selector * 32 | ((value >> 8) & 0x1F), value});
}
uint8_t* CUECP::BuildMec0F()
{
    const coder_data& r = Record();
    // A non-zero value is raised by 9 and zero stays zero. StoreMec0FFromReply undoes this, so 3
    // goes out as 12 and reads back as 3.
    return BuildBytes({0x0F, r.m_mec0F != 0 ? r.m_mec0F + 9 : 0});
}
uint8_t* CUECP::BuildAFList(int clear, std::string_view afText)
{
    const coder_data& r = Record();
    Message m;
    m.Put({0x13, Dsn(r), Psn(r), 0});
    // Either the record's flag or the clear argument makes both flag bytes 0xFF.
    const int flag = r.m_afFlag != 0 || clear != 0 ? 0xFF : 0x00;
    m.Put({flag, flag});
    // The count byte's place is reserved now and filled once the frequencies have been counted.
    const int countPos = m.length;
    m.Put(0);
    CParser parser(',');
    int n = 0;
    for (;; ++n) {
        const double f = parser.GetFloatField(afText, n);
        if (parser.GetError() != 0)
            break;
        if (n == kMaxAfFrequencies)
            return Refuse();
        m.Put(FrequencyCode(static_cast<float>(f)));
    }
    // Example: "87.6,107.9" gives count 0xE2 followed by codes 1 and 204.
    m.Set(countPos, 0xE0 + n);
    // An even count gets a 0xCD filler, which DecodeAFListReply skips when listing codes.
    if (n % 2 == 0)
        m.Put(0xCD);
    m.Put(0x00);
    // The MEL counts everything after it, including the filler and the final zero. Two frequencies
    // give 2 flags + 1 count + 2 codes + 1 filler + 1 zero = 7.
    m.Set(3, m.length - 4);
    return BuildMessage(m.bytes.data(), m.length);
}
uint8_t* CUECP::BuildEONMapped(int clear)
{
    const coder_data& r = Record();
    Message m;
    m.Put({0x14, Dsn(r), Psn(r), 0});
    const int flag = r.m_eonFlag != 0 || clear != 0 ? 0xFF : 0x00;
    // All mapped entries share this one tuning code.
    const int tuning = FrequencyCode(ReadFrequency(FieldText(r.m_eonTuningFreq)));
    m.Put({flag, flag, 0x05, tuning, FrequencyCode(ReadFrequency(FieldText(r.m_eonMappedFreq[0])))});
    // Entries for mapped frequencies 2..4 are numbered 0x06..0x08 and appear only when their text
    // is non-empty. The 0x05 entry is always sent.
    for (int j = 1; j < 4; ++j) {
        const std::string_view mapped = FieldText(r.m_eonMappedFreq[j]);
        if (!mapped.empty())
            m.Put({0x05 + j, tuning, FrequencyCode(ReadFrequency(mapped))});
    }
    m.Put(0x00);
    m.Set(3, m.length - 4);
    return BuildMessage(m.bytes.data(), m.length);
}
uint8_t* CUECP::BuildGroupSequence()
{
    const coder_data& r = Record();
    Message m;
    m.Put({0x16, Dsn(r), 0});
    CParser parser(',');
    const std::string_view items = FieldText(r.m_groupSequence);
    for (int i = 0;; ++i) {
        const int value = parser.GetHexField(items, i);
        if (parser.GetError() != 0)
            break;
        // The item is read as hex and printed back: "2A" is 0x2a, "2a", group 2 version A.
        char hex[16];
        const int len = std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(value));
        const bool versionA = len > 0 && (hex[len - 1] == 'a' || hex[len - 1] == 'A');
        // An item without a trailing A counts as version B: "3" gives 3*2+1 = 7 and "2A" gives 4.
        // StoreGroupSequenceFromReply turns 7 and 4 back into "3B" and "2A".
        m.Put(Dec(hex) * 2 + (versionA ? 0 : 1));
    }
    if (m.overflow)
        return Refuse();
    // Position 2 is the MEL, the number of codes after it.
    m.Set(2, m.length - 3);
    return BuildMessage(m.bytes.data(), m.length);
}
uint8_t* CUECP::BuildMec19()
{
    const coder_data& r = Record();
    return BuildBytes({0x19, r.m_mec19});
}
uint8_t* CUECP::BuildSlowLabelling()
{
    const coder_data& r = Record();
    const int variant = Hex(FieldText(r.m_slowLabelVariant));
    const int data = Hex(FieldText(r.m_slowLabelData));
    // The variant goes in the high nibble, then bits 8..11 of the data, then its low byte. Variant
    // 5 and data "1ab" give 0x51, 0xAB, which StoreSlowLabellingFromReply prints back as "5" and
    // "1ab".
    return BuildBytes({0x1A, Dsn(r), variant * 16 | ((data >> 8) & 0x0F), data});
}
uint8_t* CUECP::BuildMec1C()
{
    const coder_data& r = Record();
    return BuildBytes({0x1C, r.m_mec1C});
}
uint8_t* CUECP::BuildMec1D()
{
    const coder_data& r = Record();
    return BuildBytes({0x1D, r.m_mec1D});
}
uint8_t* CUECP::BuildMec1E()
{
    const coder_data& r = Record();
    return BuildBytes({0x1E, r.m_mec1E});
}
uint8_t* CUECP::BuildMec1F()
{
    const coder_data& r = Record();
    return BuildBytes({0x1F, r.m_mec1FSelector * 32 | ((r.m_mec1F >> 8) & 0x1F), r.m_mec1F});
}
uint8_t* CUECP::BuildMec21()
{
    const coder_data& r = Record();
    return BuildBytes({0x21, r.m_mec21});
}
uint8_t* CUECP::BuildMec22()
{
    const coder_data& r = Record();
    const int selector = Dec(FieldText(r.m_selector));
    char buf[21];
    std::snprintf(buf, sizeof buf, "%.*s", static_cast<int>(FieldText(r.m_mec22).size()), r.m_mec22);
    // The tenfold value is truncated toward zero, so "12.5" goes out as 125 and "12.34" as 123.
    // StoreMec22FromReply divides by ten again.
    const int v = static_cast<int>(std::strtod(buf, nullptr) * 10);
    return BuildBytes({0x22, selector * 32 | ((v >> 8) & 0x1F), v});
}
uint8_t* CUECP::BuildMec23(int value, uint8_t flag)
{
    // Only two bits of the high byte are sent, so the value is taken modulo 1024.
    return BuildBytes({0x23, flag, (value >> 8) & 0x03, value});
}
uint8_t* CUECP::BuildFFG()
{
    const coder_data& r = Record();
    const int index = r.m_groupTypeIndex;
    // The index picks one of the 21 entries of kGroupCodes; any other index produces an empty
    // output.
    if (index < 0 || index >= static_cast<int>(sizeof kGroupCodes))
        return Refuse();
    return BuildBytes({0x24, kGroupCodes[index], GroupControl(r), DataByte(r, 0), DataByte(r, 1), DataByte(r, 2),
               DataByte(r, 3)});
}
uint8_t* CUECP::BuildMec25()
{
    const coder_data& r = Record();
    return BuildBytes({0x25, r.m_groupFlag ? 0x00 : 0x01, GroupControl(r), DataByte(r, 0), DataByte(r, 1), DataByte(r, 2),
               DataByte(r, 3)});
}
uint8_t* CUECP::BuildTDC()
{
    const coder_data& r = Record();
    Message m;
    // Position 1 holds the MEL, filled in once the data has been counted. The flag byte is the
    // inverse of m_groupFlag, as in BuildMec25.
    m.Put({0x26, 0, r.m_groupFlag ? 0x00 : 0x01, GroupControl(r)});
    CParser parser(',');
    const std::string_view data = FieldText(r.m_data);
    int count = 0;
    for (;; ++count) {
        const int v = parser.GetHexField(data, count);
        if (parser.GetError() != 0)
            break;
        m.Put(v);
    }
    // Data is padded with zero bytes to a whole number of four-byte blocks, so five items become
    // eight bytes.
    for (; count % 4 != 0; ++count)
        m.Put(0x00);
    if (m.overflow)
        return Refuse();
    // The MEL covers the flag, the control byte and the padded data: five items give 8 + 2 = 10.
    m.Set(1, count + 2);
    return BuildMessage(m.bytes.data(), m.length);
}
uint8_t* CUECP::BuildMec27(uint8_t a, uint8_t b)
{
    return BuildBytes({0x27, b, a});
}
uint8_t* CUECP::BuildMec28()
{
    const coder_data& r = Record();
    Message m;
    m.Put({0x28, Dsn(r), 0});
    CParser parser(',');
    const std::string_view list = FieldText(r.m_mec28List);
    for (int i = 0;; ++i) {
        const int v = parser.GetIntField(list, i);
        if (parser.GetError() != 0)
            break;
        m.Put(v);
    }
    if (m.overflow)
        return Refuse();
    m.Set(2, m.length - 3);
    return BuildMessage(m.bytes.data(), m.length);
}
uint8_t* CUECP::BuildMec2E()
{
    const coder_data& r = Record();
    const int v = Hex(FieldText(r.m_mec2E));
    return BuildBytes({0x2E, Dsn(r), Psn(r), v >> 8, v});
}
uint8_t* CUECP::BuildTMC()
{
    const coder_data& r = Record();
    Message m;
    // Configuration goes in bits 7..5 and repetition + 1 in bits 4..1, so configuration 1 and
    // repetition 2 give 0x20 | 0x06 = 0x26.
    m.Put({0x30, 0, r.m_groupConfig * 32 | ((r.m_repetition + 1) & 0x0F) * 2});
    CParser parser(',');
    const std::string_view data = FieldText(r.m_data);
    int field = 0;
    std::string next;
    // Fields go out in groups of five, and a field that cannot be read becomes 0x00. At least one
    // group is always sent. Seven fields give two groups, the second ending in three zeros.
    do {
        for (int i = 0; i < 5; ++i, ++field) {
            const int v = parser.GetHexField(data, field);
            m.Put(parser.GetError() != 0 ? 0x00 : v);
        }
        // Probing the first field of the next group decides whether another group follows.
        parser.GetField(data, field, next);
    } while (parser.GetError() == 0 && !m.overflow);
    if (m.overflow)
        return Refuse();
    // The MEL counts the control byte and all groups: two groups give 1 + 10 = 11.
    m.Set(1, m.length - 2);
    return BuildMessage(m.bytes.data(), m.length);
}
uint8_t* CUECP::BuildMec3B(uint8_t channel, uint8_t value)
{
    // Callers number channels from 0 and the wire numbers them from 1. A value of 0xFF is sent as
    // 0.
    return BuildBytes({0x3B, channel + 1, value == 0xFF ? 0 : value});
}
uint8_t* CUECP::BuildMec3C(uint8_t channel, uint8_t value)
{
    // The value is sent raised by 3. StoreElements subtracts the same 3 for MEC 0x3C.
    return BuildBytes({0x3C, channel + 1, value + 3});
}

// Manufacturer-specific commands: the bytes after the MEL.

uint8_t* CUECP::BuildMscKJ5B(uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4, uint8_t p5, uint8_t p6)
{
    // Parameters go out in the order p4, p5, p6, p1, p2, p3.
    return BuildMscBytes({kTagK, kTagJ, 0x5B, p4, p5, p6, p1, p2, p3});
}
uint8_t* CUECP::BuildMscKJ5A() { return BuildMscBytes({kTagK, kTagJ, 0x5A}); }
uint8_t* CUECP::BuildMscKJ01(const uint8_t (&block)[64], int number)
{
    // Tags, command and a 16-bit block number (high byte first) are followed by the 64 block
    // bytes: 69 bytes in all, so MEL 69 and MFL 71.
    uint8_t m[69] = {kTagK, kTagJ, 0x01, static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
    std::memcpy(m + 5, block, sizeof block);
    return BuildMsc(m, static_cast<int>(sizeof m));
}
uint8_t* CUECP::BuildMscKJ02() { return BuildMscBytes({kTagK, kTagJ, 0x02, 0x00, 0x00}); }
uint8_t* CUECP::BuildMscKJ84() { return BuildMscBytes({kTagK, kTagJ, 0x84, 0xFF, 0xFF}); }
uint8_t* CUECP::BuildMscKJCommand(uint8_t command) { return BuildMscBytes({kTagK, kTagJ, command}); }
uint8_t* CUECP::BuildMscKJText(uint8_t command, std::string_view text)
{
    if (text.size() > kUecpMaxMessage)
        return Refuse();
    Message m;
    m.Put({kTagK, kTagJ, command, static_cast<int>(text.size())});
    for (char c : text)
        m.Put(static_cast<uint8_t>(c));
    return m.overflow ? Refuse() : BuildMsc(m.bytes.data(), m.length);
}
uint8_t* CUECP::BuildMscKJ56(int value, uint8_t b) { return BuildMscBytes({kTagK, kTagJ, 0x56, value >> 8, value, b}); }
uint8_t* CUECP::BuildMscKJ58() { return BuildMscBytes({kTagK, kTagJ, 0x58}); }
uint8_t* CUECP::BuildMscKJ58b() { return BuildMscKJ58(); }
uint8_t* CUECP::BuildMscKJ60() { return BuildMscBytes({kTagK, kTagJ, 0x60}); }
uint8_t* CUECP::BuildMscKJ5C(uint8_t b) { return BuildMscBytes({kTagK, kTagJ, 0x5C, b}); }
uint8_t* CUECP::BuildMscKJ5D(uint8_t b) { return BuildMscBytes({kTagK, kTagJ, 0x5D, b}); }
uint8_t* CUECP::BuildMscKJ80(uint8_t b) { return BuildMscBytes({kTagK, kTagJ, 0x80, b}); }
uint8_t* CUECP::BuildMscKJ55(int value, int n, const uint8_t* bytes)
{
    if (n < 0 || n > kUecpMaxMessage || (n > 0 && !bytes))
        return Refuse();
    Message m;
    // The value goes out high byte first, then the count n, then n bytes. A null pointer is
    // accepted only when n is 0.
    m.Put({kTagK, kTagJ, 0x55, value >> 8, value, n});
    for (int i = 0; i < n; ++i)
        m.Put(bytes[i]);
    return m.overflow ? Refuse() : BuildMsc(m.bytes.data(), m.length);
}
uint8_t* CUECP::BuildMscKJ57(uint32_t value, uint8_t b)
{
    // The value goes out big-endian after b: 0x01020304 gives 01 02 03 04.
    return BuildMscBytes({kTagK, kTagJ, 0x57, b, static_cast<int>(value >> 24), static_cast<int>(value >> 16), static_cast<int>(value >> 8),
             static_cast<int>(value)});
}
uint8_t* CUECP::BuildMscKJEF() { return BuildMscBytes({kTagK, kTagJ, 0xEF}); }
// Parameterless like KJ 5A: MEL 3, MFL 5.
uint8_t* CUECP::BuildMscKJ91() { return BuildMscBytes({kTagK, kTagJ, 0x91}); }
uint8_t* CUECP::BuildMscKJ92() { return BuildMscBytes({kTagK, kTagJ, 0x92}); }
uint8_t* CUECP::BuildMscKJ93() { return BuildMscBytes({kTagK, kTagJ, 0x93}); }
uint8_t* CUECP::BuildMscKJ96() { return BuildMscBytes({kTagK, kTagJ, 0x96}); }
uint8_t* CUECP::BuildMscKJ62() { return BuildMscBytes({kTagK, kTagJ, 0x62}); }
uint8_t* CUECP::BuildMscFF47() { return BuildMscBytes({0xFF, 0x47}); }
uint8_t* CUECP::BuildMscFF49(uint8_t b) { return BuildMscBytes({0xFF, 0x49, b}); }
uint8_t* CUECP::BuildMscFE07(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) { return BuildMscBytes({0xFE, 0x07, b1, b2, b3, b4}); }
uint8_t* CUECP::BuildMscFF41() { return BuildMscBytes({0xFF, 0x41}); }
uint8_t* CUECP::BuildMscFF43() { return BuildMscBytes({0xFF, 0x43}); }
uint8_t* CUECP::BuildMscFF44() { return BuildMscBytes({0xFF, 0x44}); }
uint8_t* CUECP::BuildMscFE02Pattern()
{
    const coder_data& r = Record();
    const int p = FillPattern(r);
    // The chosen fill byte is repeated thirteen times after FE 02; RS A0 below repeats it eight
    // times.
    return BuildMscBytes({0xFE, 0x02, p, p, p, p, p, p, p, p, p, p, p, p, p});
}
uint8_t* CUECP::BuildMscFE01()
{
    const coder_data& r = Record();
    return BuildMscBytes({0xFE, 0x01, 0x00, r.m_fe01});
}
uint8_t* CUECP::BuildMscRS7F() { return BuildMscBytes({kTagR, kTagS, 0x7F}); }
uint8_t* CUECP::BuildMscRS7E() { return BuildMscBytes({kTagR, kTagS, 0x7E}); }
uint8_t* CUECP::BuildMscRSA0Pattern()
{
    const coder_data& r = Record();
    const int p = FillPattern(r);
    return BuildMscBytes({kTagR, kTagS, 0xA0, p, p, p, p, p, p, p, p});
}
uint8_t* CUECP::BuildMscRSA2()
{
    const coder_data& r = Record();
    // Built only while the record's m_fe01 is zero; otherwise the output is empty.
    if (r.m_fe01 != 0)
        return Refuse();
    return BuildMscBytes({kTagR, kTagS, 0xA2});
}
uint8_t* CUECP::BuildMscRS80(uint8_t b1, uint8_t b2, uint8_t b3) { return BuildMscBytes({kTagR, kTagS, 0x80, b1, b2, b3}); }
uint8_t* CUECP::BuildMscRS81(uint8_t b1, uint8_t b2, uint8_t b3) { return BuildMscBytes({kTagR, kTagS, 0x81, b1, b2, b3}); }
uint8_t* CUECP::BuildMscRS90(uint8_t b1, uint8_t b2) { return BuildMscBytes({kTagR, kTagS, 0x90, b1, b2}); }
uint8_t* CUECP::BuildMscRS91(uint8_t b1, uint8_t b2) { return BuildMscBytes({kTagR, kTagS, 0x91, b1, b2}); }
uint8_t* CUECP::BuildChannelMode(int kind, uint8_t channel, int mode)
{
    // Kind 0 sends FE 08 with the channel as given and the letter E, L or T for modes 0..2. Any
    // other kind sends RS 05 with channel + 1 and mode 0 or 1.
    if (kind == 0) {
        static constexpr char kLetters[] = {'E', 'L', 'T'};
        if (mode < 0 || mode > 2)
            return Refuse();
        return BuildMscBytes({0xFE, 0x08, channel, kLetters[mode]});
    }
    if (mode < 0 || mode > 1)
        return Refuse();
    return BuildMscBytes({kTagR, kTagS, 0x05, channel + 1, mode});
}
uint8_t* CUECP::BuildChannelValue(int kind, uint8_t value)
{
    if (kind == 0)
        return BuildMscBytes({0xFF, 0x40, value});
    return BuildMscBytes({kTagR, kTagS, 0x06, value});
}
uint8_t* CUECP::BuildInfoQuery1(int kind)
{
    // Kinds 0 and 1 pick the two families' queries; other kinds give an empty output.
    // BuildInfoQuery2 uses FF 43 for both kinds.
    return kind == 0 ? BuildMscFF41() : kind == 1 ? BuildMscRS7F() : Refuse();
}
uint8_t* CUECP::BuildInfoQuery2(int kind)
{
    return kind == 0 || kind == 1 ? BuildMscFF43() : Refuse();
}
uint8_t* CUECP::BuildInfoQuery3(int kind)
{
    return kind == 0 ? BuildMscFF44() : kind == 1 ? BuildMscRS7E() : Refuse();
}


// ---- reply decoders ----

int CUECP::AnswerByte(int p) const
{
    // A frame shorter than kUecpMinFrame has no readable answer bytes.
    if (m_outLength < kUecpMinFrame || p < 0)
        return -1;
    // The message ends before the CRC and where its MFL says, whichever comes first.
    const int end = std::min(m_outLength - 3, 5 + m_out[4]);
    // Example: a 14-byte frame with MFL 5 gives end = min(11, 10) = 10, so positions 5..9 read and
    // position 10 returns -1.
    return p < end ? m_out[static_cast<std::size_t>(p)] : -1;
}

bool CUECP::AnswerHas(int from, int count) const
{
    if (count == 0)
        return true;
    // Testing only the first and last positions is enough because AnswerByte accepts one unbroken
    // range from 0 up to its end.
    return count > 0 && AnswerByte(from) >= 0 && AnswerByte(from + count - 1) >= 0;
}

int CUECP::ReadAnswerText(int from, int count, std::string& text) const
{
    text.clear();
    if (!AnswerHas(from, count))
        return -1;
    text.assign(reinterpret_cast<const char*>(m_out.data()) + from, static_cast<std::size_t>(count));
    // A text ends at its first zero byte, as the terminated field would.
    text.resize(std::strlen(text.c_str()));
    return 0;
}

int CUECP::ReadInfoAnswer1(int kind, std::string& text)
{
    text.clear();
    // Answer text sits at different places per family: 16 bytes from 9 for kind 0, and 10 bytes
    // from 10 for kind 1.
    return kind == 0 ? ReadAnswerText(9, 16, text) : kind == 1 ? ReadAnswerText(10, 10, text) : -1;
}

int CUECP::ReadInfoAnswer2(int kind, std::string& text)
{
    text.clear();
    // Kind 1 carries no text for this query and succeeds with an empty string.
    return kind == 0 ? ReadAnswerText(9, 16, text) : kind == 1 ? 0 : -1;
}

int CUECP::ReadInfoAnswer3(int kind, std::string& text)
{
    text.clear();
    if (kind == 1)
        return ReadAnswerText(10, 5, text);
    if (kind != 0)
        return -1;
    // Unlike AnswerByte, this scan covers the whole received length, not only the message the MFL
    // describes.
    const int length = std::clamp(m_outLength, 0, kUecpOutSize);
    for (int i = 0; i + 1 < length; ++i) {
        if (m_out[static_cast<std::size_t>(i)] == 0xFD && m_out[static_cast<std::size_t>(i + 1)] == 0x01) {
            const int from = i + 2;
            // Up to ten bytes follow the FD 01 marker, fewer if the buffer ends first, and the
            // text is cut again at a zero byte.
            const int count = std::min(10, length - from);
            text.assign(reinterpret_cast<const char*>(m_out.data()) + from, static_cast<std::size_t>(count));
            text.resize(std::strlen(text.c_str()));
            return 0;
        }
    }
    // When no marker is found, the call still succeeds, with the placeholder text.
    text = "--------";
    return 0;
}

int CUECP::StorePIFromReply()
{
    if (!m_coder)
        return -1;
    coder_data& r = *m_coder;
    // PI is stored only for an MEC 0x01 answer with two value bytes for which CheckUECPCrc returns
    // 0.
    if (AnswerByte(5) != 0x01 || !AnswerHas(8, 2) || CheckUECPCrc(m_out.data(), m_outLength) != 0)
        return -1;
    // Stored as four uppercase hex digits: bytes 0x12, 0x34 give "1234".
    FormatField(r.m_pi, "%04X", AnswerByte(8) * 256 + AnswerByte(9));
    return 0;
}

int CUECP::StorePSFromReply()
{
    if (!m_coder)
        return -1;
    coder_data& r = *m_coder;
    if (!AnswerHas(8, 8))
        return -1;
    // The field is cleared first, so any bytes after the eight copied ones are zero.
    std::memset(r.m_ps, 0, sizeof r.m_ps);
    std::memcpy(r.m_ps, m_out.data() + 8, 8);
    return 0;
}

int CUECP::StoreByte(int p, void (*store)(coder_data&, int))
{
    const int b = AnswerByte(p);
    if (!m_coder || b < 0)
        return -1;
    // Each lambda below has no captures and so converts to this function pointer. It receives the
    // byte only when a record is bound and the position lies inside the message.
    store(*m_coder, b);
    return 0;
}

int CUECP::StoreTATPFromReply()
{
    return StoreByte(8, [](coder_data& r, int b) {
        // Reverses BuildTATP: 3 gives TP 1 and TA 1.
        r.m_tp = (b >> 1) & 1;
        r.m_ta = b & 1;
    });
}
int CUECP::StoreDIFromReply() { return StoreByte(8, [](coder_data& r, int b) { r.m_mono = b == 0 ? 1 : 0; }); }
int CUECP::StoreMSFromReply() { return StoreByte(8, [](coder_data& r, int b) { r.m_ms = b; }); }
int CUECP::StorePTYFromReply() { return StoreByte(8, [](coder_data& r, int b) { r.m_pty = b; }); }
// These answers carry their value at position 6, right after the MEC, rather than at position 8
// after DSN and PSN.
int CUECP::StoreMec1CFromReply() { return StoreByte(6, [](coder_data& r, int b) { r.m_mec1C = b; }); }
int CUECP::StoreMec1DFromReply() { return StoreByte(6, [](coder_data& r, int b) { r.m_mec1D = b; }); }
int CUECP::StoreMec1DPlusOneFromReply() { return StoreByte(6, [](coder_data& r, int b) { r.m_mec1D = b + 1; }); }
int CUECP::StoreMec19FromReply() { return StoreByte(6, [](coder_data& r, int b) { r.m_mec19 = b; }); }
int CUECP::StoreMec1EFromReply() { return StoreByte(6, [](coder_data& r, int b) { r.m_mec1E = b; }); }
int CUECP::StoreMec21FromReply() { return StoreByte(6, [](coder_data& r, int b) { r.m_mec21 = b; }); }
int CUECP::StoreMec0FFromReply() { return StoreByte(6, [](coder_data& r, int b) { r.m_mec0F = b != 0 ? b - 9 : 0; }); }

int CUECP::StorePINFromReply()
{
    if (!m_coder)
        return -1;
    coder_data& r = *m_coder;
    // The fields are cleared first, so an answer with MFL 0 leaves them empty and still succeeds.
    r.m_pinDay[0] = r.m_pinHour[0] = r.m_pinMinute[0] = '\0';
    if (AnswerByte(4) == 0)
        return 0;
    if (!AnswerHas(8, 2))
        return -1;
    const int b8 = AnswerByte(8);
    const int b9 = AnswerByte(9);
    // Reverses BuildPIN: 0x7B, 0x5E give day 15, hour 3*4 + 1 = 13 and minute 30.
    FormatField(r.m_pinDay, "%d", b8 / 8);
    FormatField(r.m_pinHour, "%d", (b8 & 7) * 4 + b9 / 64);
    FormatField(r.m_pinMinute, "%d", b9 & 0x3F);
    return 0;
}

int CUECP::StoreClockFromReply()
{
    if (!m_coder)
        return -1;
    coder_data& r = *m_coder;
    if (!AnswerHas(6, 8))
        return -1;
    const uint8_t* b = m_out.data();
    // Position 12 holds the zero byte that BuildClock inserts, and it is skipped.
    SetText(r.m_clock, "%d %d %d %d %d %d %d", b[6], b[7], b[8], b[9], b[10], b[11], b[13]);
    return 0;
}

int CUECP::StoreGroupSequenceFromReply()
{
    if (!m_coder)
        return -1;
    coder_data& r = *m_coder;
    // Byte 7 is the MEL, used as the number of group codes that follow.
    const int count = AnswerByte(7);
    if (count < 0 || !AnswerHas(8, count))
        return -1;
    ListText list(r.m_groupSequence);
    for (int i = 0; i < count; ++i) {
        const int b = AnswerByte(8 + i);
        list.Add((b & 1) ? "%dB," : "%dA,", b / 2);
    }
    return 0;
}

int CUECP::StoreSlowLabellingFromReply()
{
    if (!m_coder)
        return -1;
    coder_data& r = *m_coder;
    if (!AnswerHas(7, 2))
        return -1;
    const int b7 = AnswerByte(7);
    FormatField(r.m_slowLabelVariant, "%d", b7 / 16);
    FormatField(r.m_slowLabelData, "%03x", (b7 & 0x0F) * 256 + AnswerByte(8));
    return 0;
}

int CUECP::StoreMec28FromReply()
{
    if (!m_coder)
        return -1;
    coder_data& r = *m_coder;
    // MFL 0 means an empty list; the field stays empty and the call succeeds.
    r.m_mec28List[0] = '\0';
    if (AnswerByte(4) == 0)
        return 0;
    const int count = AnswerByte(7);
    if (count < 0 || !AnswerHas(8, count))
        return -1;
    ListText list(r.m_mec28List);
    for (int i = 0; i < count; ++i)
        list.Add("%d,", AnswerByte(8 + i));
    return 0;
}

int CUECP::StoreMec2EFromReply()
{
    if (!m_coder)
        return -1;
    coder_data& r = *m_coder;
    r.m_mec2E[0] = '\0';
    if (AnswerByte(4) == 0)
        return 0;
    if (!AnswerHas(8, 2))
        return -1;
    // Four lowercase hex digits, the form BuildMec2E reads back with Hex.
    FormatField(r.m_mec2E, "%02x%02x", AnswerByte(8), AnswerByte(9));
    return 0;
}

int CUECP::StoreMec0EFromReply()
{
    if (!m_coder)
        return -1;
    coder_data& r = *m_coder;
    if (!AnswerHas(6, 2))
        return -1;
    // Only the low 13 bits are kept; the selector bits of byte 6 are dropped.
    FormatField(r.m_mec0E, "%d", (AnswerByte(6) & 0x1F) * 256 + AnswerByte(7));
    return 0;
}

int CUECP::StoreMec22FromReply()
{
    if (!m_coder)
        return -1;
    coder_data& r = *m_coder;
    if (!AnswerHas(6, 2))
        return -1;
    // The value is in tenths: 0x00, 0x7D give 125, stored as "12.5".
    FormatField(r.m_mec22, "%.1f", ((AnswerByte(6) & 0x1F) * 256 + AnswerByte(7)) / 10.0);
    return 0;
}

int CUECP::StoreMec1FInTable(int i)
{
    if (i < 0 || i >= kUecpValueTableSize || !AnswerHas(6, 2))
        return -1;
    // Entry i holds the 13-bit value. Because the table is shared, every CUECP object sees this
    // write.
    g_mec1FTable[static_cast<std::size_t>(i)] = (AnswerByte(6) & 0x1F) * 256 + AnswerByte(7);
    return 0;
}

int CUECP::LoadMec1FFromTable()
{
    if (!m_coder)
        return -1;
    coder_data& r = *m_coder;
    int s = r.m_mec1FSelector;
    if (s == 0 || s == 7)
        s = r.m_mec1D;
    // Selector 0 or 7 falls back to m_mec1D. If that is also 0 or 7, entry 0 is read; otherwise
    // the entry is the number minus one. Selector 3 reads entry 2, and selector 7 with m_mec1D 4
    // reads entry 3.
    const int entry = s == 0 || s == 7 ? 0 : s - 1;
    if (entry < 0 || entry >= kUecpValueTableSize)
        return -1;
    r.m_mec1F = g_mec1FTable[static_cast<std::size_t>(entry)];
    return 0;
}

void CUECP::SetMec1FValue(int v)
{
    if (m_coder)
        m_coder->m_mec1F = v;
}

int CUECP::StoreEveryThirdByteFromReply()
{
    if (!m_coder)
        return -1;
    coder_data& r = *m_coder;
    const int mfl = AnswerByte(4);
    if (mfl < 0)
        return -1;
    ListText list(r.m_replyByteList);
    // Every third byte from position 7 is taken while the offset stays below the MFL and the byte
    // is inside the message. MFL 7 takes positions 7, 10 and 13.
    for (int offset = 0; offset < mfl; offset += 3) {
        const int b = AnswerByte(7 + offset);
        if (b < 0)
            break;
        list.Add("%02x,", b);
    }
    return 0;
}

int CUECP::DecodeMec23Reply()
{
    if (!AnswerHas(7, 2))
        return -1;
    // Bytes 7 and 8 form one number, written as at least three hex digits and a comma. The field
    // is replaced, not appended to.
    SetText(m_reply.m_siteAnswer, "%03x,", AnswerByte(7) * 256 + AnswerByte(8));
    return 0;
}

int CUECP::DecodeMec23Element(int p)
{
    if (AnswerByte(p) != 0x23 || !AnswerHas(p, 4))
        return -1;
    // The element is MEC 0x23, a flag byte and the two value bytes; the value is printed as at
    // least three decimal digits.
    SetText(m_reply.m_siteAnswer, "%03d,", AnswerByte(p + 2) * 256 + AnswerByte(p + 3));
    return 0;
}

int CUECP::DecodeMec27Reply()
{
    const int b = AnswerByte(7);
    if (b < 0)
        return -1;
    SetText(m_reply.m_encoderAnswer, "%02x,", b);
    return 0;
}

namespace {

void StoreControl(uecp_reply& reply, int control)
{
    // Bit 5 or bit 6 sets the buffer flag, bits 1..4 give the transmissions and bit 0 gives A/B.
    // Control 0x47 gives 1, 3 and 1.
    reply.m_rtBufferFlag = (control & 0x60) != 0 ? 1 : 0;
    reply.m_rtAbFlag = control & 1;
    reply.m_rtTransmissions = (control & 0x1E) / 2;
}

} // namespace

int CUECP::DecodeRTReply()
{
    // DSN is at 6, PSN at 7, MEL at 8, control at 9 and text from 10. A MEL under 2 leaves no
    // text, and this call then returns 1 rather than -1.
    const int mel = AnswerByte(8);
    if (mel < 2 || !AnswerHas(9, mel))
        return 1;
    m_reply.m_rtDsn = AnswerByte(6);
    m_reply.m_rtPsn = AnswerByte(7);
    StoreControl(m_reply, AnswerByte(9));
    // The text length is the MEL minus the control byte, so MEL 4 copies three characters.
    SetText(m_reply.m_rtText, "%.*s", mel - 1, reinterpret_cast<const char*>(m_out.data()) + 10);
    return 0;
}

int CUECP::DecodeRTElement(int p)
{
    const int mel = AnswerByte(p + 3);
    if (AnswerByte(p) != 0x0A || mel < 2 || !AnswerHas(p + 4, mel))
        return -1;
    StoreControl(m_reply, AnswerByte(p + 4));
    SetText(m_reply.m_rtText, "%.*s", mel - 1, reinterpret_cast<const char*>(m_out.data()) + p + 5);
    // The return value is the position after this element, so consecutive elements can be walked.
    // p 5 with MEL 4 reads text at 10..12 and returns 13.
    return p + mel + 4;
}

int CUECP::DecodeAFListReply()
{
    const int mel = AnswerByte(8);
    const int countCode = AnswerByte(11);
    if (mel <= 0 || countCode <= 0)
        return 1;
    // The MEL's four non-code bytes are the two flags, the count byte and the final zero. MEL 7
    // puts codes at 12..14, such as 1, 204 and the 0xCD filler, which list as "87.6,107.9".
    const int codes = mel - 4;
    if (codes > 0 && !AnswerHas(12, codes))
        return 1;
    ListText list(m_reply.m_afList);
    for (int i = 0; i < codes; ++i) {
        const int c = AnswerByte(12 + i);
        if (c != 0xCD)
            list.Add("%.1f,", CodeToMhz(c));
    }
    return 0;
}

int CUECP::DecodeEONMappedReply(int k)
{
    // A MEL of 3 or less holds no mapped entry, and k counts entries from 1.
    if (AnswerByte(8) <= 3 || k < 1)
        return -1;
    int q = 12;
    for (int passed = 0;; ++q) {
        const int b = AnswerByte(q);
        if (b < 0 || b == 0x00 || b == 0xFF)
            return -1;
        // Scans from position 12 for the k-th 0x05 byte, giving up at 0x00, 0xFF or the message
        // end.
        if (b == 0x05 && ++passed == k)
            break;
    }
    if (!AnswerHas(q + 1, 2))
        return -1;
    // The five texts are cleared only once the entry is found, so a failed search leaves the
    // previous ones.
    for (auto& text : m_reply.m_eonFreq)
        text[0] = '\0';
    // After the 0x05 marker come the tuning code and the first mapped code, stored as MHz texts 0
    // and 1.
    SetText(m_reply.m_eonFreq[0], "%.1f", CodeToMhz(AnswerByte(q + 1)));
    SetText(m_reply.m_eonFreq[1], "%.1f", CodeToMhz(AnswerByte(q + 2)));
    q += 3;
    // Each following three-byte entry stores its third byte, the mapped code, in texts 2..4. A
    // 0x00, another 0x05 or a short entry stops the walk.
    for (int j = 2; j <= 4; ++j, q += 3) {
        const int b = AnswerByte(q);
        if (b < 0 || b == 0x00 || b == 0x05 || !AnswerHas(q, 3))
            break;
        SetText(m_reply.m_eonFreq[j], "%.1f", CodeToMhz(AnswerByte(q + 2)));
    }
    return 0;
}

// Returns -1 when position 10 lies outside the message.
int CUECP::GetReplyByte10() { return AnswerByte(10); }

int CUECP::GetReplyBytes9To12(uint8_t& a, uint8_t& b, uint8_t& c, uint8_t& d)
{
    // All four bytes are written or none; on failure the outputs keep their values.
    if (!AnswerHas(9, 4))
        return -1;
    a = static_cast<uint8_t>(AnswerByte(9));
    b = static_cast<uint8_t>(AnswerByte(10));
    c = static_cast<uint8_t>(AnswerByte(11));
    d = static_cast<uint8_t>(AnswerByte(12));
    return 0;
}

namespace {

// Record values 1..6 from table entries 1..6 by device model.
void CopyByModel(const std::array<std::atomic<int32_t>, kUecpValueTableSize>& table, int model, int32_t (&values)[6])
{
    // Entries are numbered from 1 here, so entry(1) reads index 0.
    auto entry = [&](int n) { return table[static_cast<std::size_t>(n - 1)].load(); };
    switch (model) {
    case 0:
        for (int i = 1; i <= 6; ++i)
            values[i - 1] = entry(i);
        break;
    case 1:
        // Model 1 puts entry 4 first, then entries 1..3; values 5 and 6 are left unchanged.
        values[0] = entry(4);
        values[1] = entry(1);
        values[2] = entry(2);
        values[3] = entry(3);
        break;
    case 2:
    case 3:
        // Models 2 and 3 repeat entry 1 in the first two values and shift entries 2..4 up by one
        // place.
        values[0] = entry(1);
        values[1] = entry(1);
        values[2] = entry(2);
        values[3] = entry(3);
        values[4] = entry(4);
        break;
    case 4:
        for (int i = 1; i <= 5; ++i)
            values[i - 1] = entry(i);
        break;
    // An unknown model leaves all six values unchanged.
    default:
        break;
    }
}

} // namespace

int CUECP::StoreElements(uint8_t mec, int minus, int model, int32_t (&values)[6])
{
    auto& table = mec == 0x3B ? g_mec3BTable : g_mec3CTable;
    // The shared table is zeroed first, so an index missing from this answer reads as 0 rather
    // than keeping an earlier answer's value.
    for (auto& e : table)
        e = 0;
    // Elements of three bytes (MEC, index, value) follow each other from position 5.
    for (int p = 5; AnswerByte(p) == mec && AnswerHas(p, 3); p += 3) {
        const int index = AnswerByte(p + 1);
        // Indexes outside 1..kUecpValueTableSize are skipped.
        if (index >= 1 && index <= kUecpValueTableSize)
            table[static_cast<std::size_t>(index - 1)] = AnswerByte(p + 2) - minus;
    }
    // Returns 0 even when no element matched; the values the model copies then become 0.
    CopyByModel(table, model, values);
    return 0;
}

int CUECP::StoreMec3BFromReply(int model)
{
    if (!m_coder)
        return -1;
    coder_data& r = *m_coder;
    return StoreElements(0x3B, 0, model, r.m_mec3B);
}

int CUECP::StoreMec3CFromReply(int model)
{
    if (!m_coder)
        return -1;
    coder_data& r = *m_coder;
    const int b7 = AnswerByte(7);
    // A byte above 2 is stored reduced by 3, matching BuildMec3C's +3; 0, 1 and 2 are stored as
    // they are.
    if (b7 >= 0)
        r.m_mec3COffset = b7 > 2 ? b7 - 3 : b7;
    return StoreElements(0x3C, 3, model, r.m_mec3C);
}

int CUECP::StoreChannelModeFromReply(int kind, int channel)
{
    if (!m_coder)
        return -1;
    coder_data& r = *m_coder;
    // Six channels, 0..5, each with one mode slot.
    if (channel < 0 || channel > 5)
        return -1;
    int value = 0;
    if (kind == 0) {
        const int letter = AnswerByte(10);
        if (letter < 0)
            return -1;
        // Reverses BuildChannelMode for kind 0: L gives 1, T gives 2, and E or any other byte
        // gives 0.
        value = letter == 'L' ? 1 : letter == 'T' ? 2 : 0;
    } else {
        // The other family answers with the mode number itself at byte 11.
        value = AnswerByte(11);
        if (value < 0)
            return -1;
    }
    r.m_channelMode[channel] = value;
    return 0;
}
