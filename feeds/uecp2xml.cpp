/*
 * Builds one XML message document from the target addresses and RDS commands that the Add calls
 * append, and hands it out as 8-bit, UTF-8 or UTF-16 text. BuildText stamps the clock's time,
 * turns each address and message into a tree of Element values, and serialises that tree with
 * Write. WriteCommand shapes each command by its kind. Caller texts are taken as CP1252 and
 * converted through iconv for the Unicode forms, while header texts are first checked with IsUtf8
 * to decide whether they need converting. The Get calls work in two steps: a null buffer asks for
 * the needed size, and a second call copies.
 */
#include "feeds/uecp2xml.h"

#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "engine/util/text_format.h"

namespace {

// The defaults of our own schema; the [XML Output] settings replace them.
constexpr const char* kDefaultNamespace = "http://zelk.example/schemas/rds/message";
constexpr const char* kDefaultSchemaLocation = "http://zelk.example/schemas/rds/rds_message.xsd";
constexpr const char* kDefaultObjectType = "http://zelk.example/schemas/rds/UECPMessage";
constexpr const char* kDefaultApplication = "lumastudio";
constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kEol = "\r\n";

// One element of the document; written as the receivers read it: no
// indentation, CR LF after every line, text elements on one line, empty
// ones as empty-element tags.
struct Element {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::vector<Element> children;

    // Appends a child and returns a reference into children. That reference goes stale at the next
    // Add on the same parent, so callers fill one child before starting its sibling.
    Element& Add(std::string childName, std::string childText = {})
    {
        children.push_back(Element{std::move(childName), {}, std::move(childText), {}});
        return children.back();
    }
    // Returns the element itself, so attributes chain onto an Add, as in
    // Add("SPS").Attribute(...).
    Element& Attribute(std::string key, std::string value)
    {
        attributes.emplace_back(std::move(key), std::move(value));
        return *this;
    }
};

// The three markup characters are replaced everywhere, but apostrophes and double quotes only
// inside attribute values, which Write always puts in double quotes; a'b<c becomes a&apos;b&lt;c
// as an attribute and a'b&lt;c as text.
std::string Escape(const std::string& text, bool attribute)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '&': out += "&amp;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += attribute ? "&apos;" : "'"; break;
        case '"': out += attribute ? "&quot;" : "\""; break;
        default: out += c;
        }
    }
    return out;
}

// Serialises depth first. An element with children puts its start tag on its own line and ignores
// its text, a childless element with text stays on one line, and one with neither becomes an
// empty-element tag such as <SPS Enable="false"/>.
void Write(const Element& e, std::string& out)
{
    out += '<';
    out += e.name;
    for (const auto& [key, value] : e.attributes) {
        out += ' ';
        out += key;
        out += "=\"";
        out += Escape(value, true);
        out += '"';
    }
    if (!e.children.empty()) {
        out += '>';
        out += kEol;
        for (const Element& child : e.children)
            Write(child, out);
        out += "</" + e.name + ">" + kEol;
    } else if (!e.text.empty()) {
        out += '>' + Escape(e.text, false) + "</" + e.name + ">" + kEol;
    } else {
        out += std::string("/>") + kEol;
    }
}

const char* TrueFalse(int value)
{
    return value ? "true" : "false";
}

std::string Decimal(unsigned value)
{
    return std::to_string(value);
}

// A caller's text (CP1252) in the document's encoding.
using TextOf = std::string (*)(const std::string& text);

// Used for the 8-bit document, where caller text is already in the code page wanted.
std::string AsIs(const std::string& text)
{
    return text;
}

// Thrown when the code page conversion cannot be had: no document then.
struct NoConversion {};

// Throws NoConversion when iconv cannot open or convert, which DocumentUtf8 and DocumentUtf16 turn
// into false.
std::string Cp1252AsUtf8(const std::string& text)
{
    std::u16string units;
    if (!CUECP2XML::Cp1252ToUtf16(text, units))
        throw NoConversion{};
    return CUECP2XML::Utf16ToUtf8(units);
}

// Decodes UTF-8 that IsUtf8 accepts (surrogate pairs beyond U+FFFF).
std::u16string Utf8ToUtf16(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned lead = *p++;
        // The count of continuation bytes follows from the lead byte alone; the input is taken as
        // valid, so the lead ranges are not checked again.
        const int more = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        uint32_t cp = more == 0 ? lead : more == 1 ? (lead & 0x1F) : more == 2 ? (lead & 0x0F) : (lead & 0x07);
        // p < end keeps a sequence cut short at the end of the text from reading past it.
        for (int i = 0; i < more && p < end; ++i)
            cp = (cp << 6) | (*p++ & 0x3F);
        // Code points above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600 after the
        // subtraction, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Fills the Command element of one message by its kind; an unknown kind leaves the Command empty,
// written as <Command/>.
void WriteCommand(const MessageDataT& m, Element& command, TextOf own)
{
    switch (m.kind) {
    // PI as four upper-case hex digits: 4660 gives 1234.
    case 1: command.Add("PI", FormatText("%04X", m.pi)); break;
    case 2: command.Add("PS", own(m.ps)); break;
    case 3: {
        const bool content = !m.spsText.empty() || !m.spsBuffers.empty();
        // Enabled with neither text nor buffers adds no SPS element at all; disabled always writes
        // <SPS Enable="false"/> with no children.
        if (!content && m.spsEnable)
            break; // the command stays empty
        Element& sps = command.Add("SPS").Attribute("Enable", TrueFalse(m.spsEnable));
        if (m.spsEnable && content) {
            sps.Add("Time", Decimal(m.spsTime));
            Element& text = sps.Add("SPSText");
            // A text wins; the buffers are written only when no text was set.
            if (!m.spsText.empty()) {
                text.Add("Text", own(m.spsText));
            } else {
                Element& buffers = text.Add("Buffers");
                for (const std::string& b : m.spsBuffers)
                    buffers.Add("Buffer", own(b));
            }
        }
        break;
    }
    case 4: {
        Element& ta = command.Add("TA");
        ta.Add("TA", TrueFalse(m.ta));
        ta.Add("TP", TrueFalse(m.tp));
        break;
    }
    case 5: command.Add("PTY", Decimal(m.pty)); break;
    case 6: {
        // Only mode 1 is PreClear; every other value is written as Append.
        Element& rt = command.Add("RT").Attribute("Mode", m.rtMode == 1 ? "PreClear" : "Append");
        for (const RTBufferConfig& b : m.rtBuffers) {
            Element& config = rt.Add("BufferConfig");
            config.Add("Text", own(b.text));
            config.Add("NumberOfTransmissions", Decimal(b.numberOfTransmissions));
        }
        break;
    }
    case 7: {
        std::string bytes;
        for (std::size_t i = 0; i < m.freeBytes.size(); ++i)
            bytes += FormatText(i ? ",%02X" : "%02X", m.freeBytes[i]);
        command.Add("FreeUECP", bytes);
        break;
    }
    default: break;
    }
}

// The default clock: seconds from the system clock and the millisecond within the second, so
// 1234567 ms since the epoch gives millisecond 567.
std::time_t SystemUtc(int& millisecond)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    millisecond = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return system_clock::to_time_t(now);
}

} // namespace

// The header starts from the built-in schema defaults and the host name; SetHeader and
// SetComputerName may replace them.
CUECP2XML::CUECP2XML()
    : m_namespace(kDefaultNamespace), m_schemaLocation(kDefaultSchemaLocation), m_objectType(kDefaultObjectType),
      m_application(kDefaultApplication), m_computerName(HostName()), m_clock(SystemUtc)
{
}

CUECP2XML::~CUECP2XML()
{
    Clear();
}

std::string CUECP2XML::HostName()
{
    // One byte larger than the longest name and zero-filled, while gethostname gets one byte less,
    // so the last byte stays a terminator even when the name is cut.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "UNKNOWN";
    return std::string(name).substr(0, 15);
}

void CUECP2XML::SetHeader(const std::string& rdsNamespace, const std::string& schemaLocation,
                          const std::string& objectType, const std::string& application)
{
    // The three schema texts are replaced only as a group; the application is replaced on every
    // call.
    if (!rdsNamespace.empty() || !schemaLocation.empty() || !objectType.empty()) {
        m_namespace = rdsNamespace;
        m_schemaLocation = schemaLocation;
        m_objectType = objectType;
    }
    m_application = application;
}

void CUECP2XML::Clear()
{
    m_addresses.clear();
    m_messages.clear();
}

void CUECP2XML::AddIPAddress(const std::string& ip)
{
    m_addresses.push_back(AddressDataT{3, 0, ip.substr(0, 15)});
}

void CUECP2XML::AddSiteEncoderAddress(uint16_t site, uint16_t encoder)
{
    // Site in the upper bits, encoder in the low six: site 5 and encoder 3 give 5 * 64 + 3 = 323,
    // which BuildText splits back with >> 6 and & 63.
    const auto address = static_cast<uint16_t>((site << 6) | (encoder & 63));
    m_addresses.push_back(AddressDataT{2, address, {}});
}

void CUECP2XML::AddUECPAddress(uint16_t address)
{
    m_addresses.push_back(AddressDataT{1, address, {}});
}

void CUECP2XML::AddGroupAddress(const std::string& group)
{
    m_addresses.push_back(AddressDataT{4, 0, group.substr(0, 255)});
}

void CUECP2XML::AddPI(uint16_t pi, uint8_t dsn, uint8_t psn)
{
    MessageDataT& m = NewMessage(1, dsn, psn);
    m.pi = pi;
}

void CUECP2XML::AddPS(const std::string& ps, uint8_t dsn, uint8_t psn)
{
    MessageDataT& m = NewMessage(2, dsn, psn);
    m.ps = ps.substr(0, 8);
}

void CUECP2XML::AddSPS(uint8_t enable, uint8_t time, uint8_t dsn, uint8_t psn)
{
    MessageDataT& m = NewMessage(3, dsn, psn);
    m.spsEnable = enable;
    m.spsTime = time;
}

MessageDataT& CUECP2XML::NewMessage(uint32_t kind, uint8_t dsn, uint8_t psn)
{
    // emplace_back gives the new message its member defaults (SPS enabled, time 1) before the kind
    // and numbers are set.
    MessageDataT& m = m_messages.emplace_back();
    m.kind = kind;
    m.dsn = dsn;
    m.psn = psn;
    return m;
}

MessageDataT& CUECP2XML::LastOfKind(uint32_t kind)
{
    // Searches from the end, so texts and buffers go to the most recent command of that kind, not
    // the first.
    for (auto it = m_messages.rbegin(); it != m_messages.rend(); ++it)
        if (it->kind == kind)
            return *it;
    // With no such command yet, one is appended with default settings (SPS enabled with time 1, or
    // RT pre-clear) and DSN and PSN 0; back() is that new message.
    if (kind == 3)
        AddSPS(1, 1, 0, 0);
    else
        AddRT(1, 0, 0);
    return m_messages.back();
}

void CUECP2XML::AddSPSBuffer(const std::string& text)
{
    // Buffers and a text can both land on the same SPS message, and WriteCommand then writes only
    // the text.
    LastOfKind(3).spsBuffers.push_back(text.substr(0, 8));
}

void CUECP2XML::AddSPSText(const std::string& text)
{
    LastOfKind(3).spsText = text.substr(0, 160);
}

void CUECP2XML::AddTATP(uint8_t ta, uint8_t tp, uint8_t dsn, uint8_t psn)
{
    MessageDataT& m = NewMessage(4, dsn, psn);
    m.ta = ta;
    m.tp = tp;
}

void CUECP2XML::AddPTY(uint8_t pty, uint8_t dsn, uint8_t psn)
{
    MessageDataT& m = NewMessage(5, dsn, psn);
    m.pty = pty;
}

void CUECP2XML::AddRT(uint32_t mode, uint8_t dsn, uint8_t psn)
{
    MessageDataT& m = NewMessage(6, dsn, psn);
    m.rtMode = mode;
}

void CUECP2XML::AddRTBuffer(const std::string& text, uint8_t transmissions)
{
    // Buffers accumulate in call order, and each is written as its own BufferConfig.
    LastOfKind(6).rtBuffers.push_back(RTBufferConfig{transmissions, text.substr(0, 64)});
}

void CUECP2XML::AddFreeUECP(const uint8_t* bytes, uint32_t count, uint8_t dsn, uint8_t psn)
{
    MessageDataT& m = NewMessage(7, dsn, psn);
    // A null bytes pointer leaves an empty FreeUECP command; counts above 256 are cut to 256.
    if (bytes)
        m.freeBytes.assign(bytes, bytes + std::min<uint32_t>(count, 256));
}

std::string CUECP2XML::BuildText(const char* encoding, bool utf8)
{
    // own converts caller texts, which are taken as CP1252; header converts header texts, which
    // may already be UTF-8. For the 8-bit document, own leaves a text unchanged and header turns
    // valid UTF-8 into CP1252.
    const TextOf own = utf8 ? Cp1252AsUtf8 : AsIs;
    const auto header = [utf8](const std::string& text) { return utf8 ? HeaderUtf8(text) : HeaderCp1252(text); };
    int ms = 0;
    // One stamp serves as the timestamp and as part of message_id, so the two always agree.
    const std::time_t seconds = m_clock(ms);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    const std::string stamp = FormatText("%4d-%02d-%02dT%02d:%02d:%02d.%03d", utc.tm_year + 1900, utc.tm_mon + 1,
                                         utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
    const std::string application = std::string(kOrganisation) + "/rds/" + own(m_application) + "/" + own(m_computerName);

    const char* action = "CREATE";
    // A document holding one TA/TP message and nothing else is a START or STOP by its TA flag;
    // anything else, an empty list included, is a CREATE.
    if (m_messages.size() == 1 && m_messages[0].kind == 4)
        action = m_messages[0].ta ? "START" : "STOP";

    Element root{"m_rds:message", {}, {}, {}};
    root.Attribute("xmlns:m_rds", header(m_namespace)).Attribute("xmlns:xsi", kXsiNamespace);
    // schemaLocation pairs the namespace and the schema location with a newline between them,
    // which Escape leaves as it is.
    if (!m_schemaLocation.empty())
        root.Attribute("xsi:schemaLocation", header(m_namespace) + "\n" + header(m_schemaLocation));
    Element& head = root.Add("message_header");
    head.Add("message_id", application + "/" + stamp);
    head.Add("message_timestamp", stamp);
    head.Add("message_action", action);
    head.Add("message_application", application);
    head.Add("message_objecttype", header(m_objectType));
    Element& body = root.Add("UECPMessage");
    // Addresses are written before messages, each in its own Address element, in the order they
    // were added.
    for (const AddressDataT& a : m_addresses) {
        Element& address = body.Add("Address");
        switch (a.kind) {
        case 1: address.Add("UECPAddress", FormatText("%04X", a.address)); break;
        case 2: {
            Element& se = address.Add("SiteEncoderAddress");
            se.Add("Site", Decimal(a.address >> 6));
            se.Add("Encoder", Decimal(a.address & 63));
            break;
        }
        case 3: address.Add("IP", own(a.text)); break;
        case 4: address.Add("Group", own(a.text)); break;
        default: break;
        }
    }
    for (const MessageDataT& m : m_messages) {
        Element& message = body.Add("Message");
        // DSN and PSN of 0 are left out of the message.
        if (m.dsn)
            message.Add("DSN", Decimal(m.dsn));
        if (m.psn)
            message.Add("PSN", Decimal(m.psn));
        WriteCommand(m, message.Add("Command"), own);
    }

    // The declaration names the encoding the caller will receive, not the one the text is in:
    // DocumentUtf16 builds UTF-8 text with a UTF-16 declaration and converts it afterwards.
    std::string out = std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>" + kEol;
    Write(root, out);
    return out;
}

std::string CUECP2XML::Document8()
{
    return BuildText("ISO-8859-1", false);
}

bool CUECP2XML::IsUtf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned lead = *p++;
        if (lead < 0x80)
            continue;
        int more = 0;
        uint32_t cp = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            cp = lead & 0x07;
        } else {
            return false; // a continuation byte, an overlong lead, or beyond U+10FFFF
        }
        // A sequence cut short by the end of the text is malformed.
        if (end - p < more)
            return false;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (*p & 0x3F);
        }
        // The smallest value each length may carry rules out the overlong forms the lead check
        // lets through, such as E0 80 80 decoding to 0; ED A0 80 decodes to U+D800 and fails the
        // surrogate test.
        const uint32_t least = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
    }
    return true;
}

std::string CUECP2XML::Utf8ToCp1252(const std::string& text)
{
    std::string out;
    iconv_t cd = iconv_open("CP1252", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return out;
    std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
    // CP1252 needs at most one byte per character, so the input size plus a little slack is room
    // enough.
    out.resize(text.size() + 4);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    // iconv stops at the first sequence it cannot convert; the loop skips it by the length its
    // lead byte implies, writes '?', and goes on. A lone continuation byte is skipped as one.
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL)
            break; // no room: cannot happen, one byte per character at most
        // A character CP1252 lacks (or a broken sequence): '?' for it.
        const auto lead = static_cast<unsigned char>(*in);
        std::size_t step = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // Capped by what is left, so an incomplete sequence at the end cannot move past the input.
        step = std::min(step, inLeft);
        in += step;
        inLeft -= step;
        *outPtr++ = '?';
        --outLeft;
    }
    out.resize(out.size() - outLeft);
    return out;
}

std::string CUECP2XML::HeaderUtf8(const std::string& text)
{
    // Pure ASCII counts as UTF-8 and comes back as it is; other text is taken as CP1252 and
    // converted, which can throw NoConversion.
    return IsUtf8(text) ? text : Cp1252AsUtf8(text);
}

std::string CUECP2XML::HeaderCp1252(const std::string& text)
{
    // Only text that is valid UTF-8 is converted; anything else is taken to be CP1252 already.
    return IsUtf8(text) ? Utf8ToCp1252(text) : text;
}

bool CUECP2XML::Cp1252ToUtf16(const std::string& text, std::u16string& out)
{
    out.clear();
    // UTF-16LE names the byte order, so no byte-order mark is emitted and the pairs can be joined
    // low byte first below.
    iconv_t cd = iconv_open("UTF-16LE", "CP1252");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
    std::string units;
    units.resize(text.size() * 4 + 4);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* outPtr = units.data();
    std::size_t outLeft = units.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1))
            break;
        // Any failure other than an unconvertible or incomplete byte ends the conversion with
        // false.
        if (errno != EILSEQ && errno != EINVAL)
            return false;
        // The five bytes CP1252 leaves undefined keep their value, as the
        // host's own conversion does.
        const auto byte = static_cast<unsigned char>(*in);
        *outPtr++ = static_cast<char>(byte);
        *outPtr++ = 0;
        outLeft -= 2;
        ++in;
        --inLeft;
    }
    // Only the bytes that iconv and the fallback wrote are joined, two per unit.
    const std::size_t bytes = units.size() - outLeft;
    out.resize(bytes / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(units[2 * i]) |
                                       (static_cast<unsigned char>(units[2 * i + 1]) << 8));
    return true;
}

std::string CUECP2XML::Utf16ToUtf8(const std::u16string& text)
{
    // Every unit comes from an 8-bit code page: no surrogates.
    std::string out;
    // Units below 0x80 take one byte, below 0x800 two, and others three; the reserve sizes the
    // buffer but does not limit it.
    out.reserve(text.size() + text.size() / 4);
    for (char16_t u : text) {
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

bool CUECP2XML::DocumentUtf8(std::string& out)
{
    // Emptied first, so a failed conversion leaves out empty.
    out.clear();
    try {
        out = BuildText("UTF-8", true);
    } catch (const NoConversion&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CUECP2XML::DocumentUtf16(std::u16string& out)
{
    std::u16string units;
    out.clear();
    try {
        // The UTF-16 form is the UTF-8 document with a UTF-16 declaration, decoded again unit by
        // unit.
        units = Utf8ToUtf16(BuildText("UTF-16", true));
    } catch (const NoConversion&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    out.reserve(units.size() + 1);
    out.push_back(u'\xFEFF');
    out += units;
    return true;
}

void CUECP2XML::GetXML(char* buffer, uint32_t& size)
{
    const std::string text = Document8();
    // Document8 converts nothing through NoConversion paths; an output too small is cut, not
    // refused.
    const auto length = static_cast<uint32_t>(text.size());
    if (!buffer) {
        size = length;
        return;
    }
    const uint32_t n = std::min(size, length);
    std::memcpy(buffer, text.data(), n);
    size = n;
}

bool CUECP2XML::GetXMLUTF8(char* buffer, uint32_t& size)
{
    std::string text;
    if (!DocumentUtf8(text))
        return false;
    const auto length = static_cast<uint32_t>(text.size());
    if (!buffer) {
        // The size asked for counts the terminating zero; a successful copy reports the length
        // without it.
        size = length + 1;
        return true;
    }
    // Compared in 64 bits so a length of UINT32_MAX cannot wrap the + 1 to 0.
    if (static_cast<uint64_t>(length) + 1 > size) {
        size = 0;
        return true;
    }
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    size = length;
    return true;
}

void CUECP2XML::GetXMLUTF16(char16_t* buffer, uint32_t& size)
{
    std::u16string text;
    if (!DocumentUtf16(text)) {
        // No document: the mark alone, as for a buffer too small.
        if (buffer && size >= 1) {
            buffer[0] = u'\xFEFF';
            size = 1;
        } else {
            size = 0;
        }
        return;
    }
    // text holds the mark: units of the document + 1.
    const auto units = static_cast<uint32_t>(text.size());
    if (!buffer) {
        size = units + 1;
        return;
    }
    // The room needed is units + 1 for the zero unit; a buffer of 0 units gets nothing, and size
    // stays 0.
    if (static_cast<uint64_t>(units) + 1 > size) {
        if (size >= 1) {
            buffer[0] = u'\xFEFF';
            size = 1;
        }
        return;
    }
    // units already includes the mark, so this copies the mark and the document; the zero goes
    // after them and is not counted in size.
    std::memcpy(buffer, text.data(), units * sizeof(char16_t));
    buffer[units] = 0;
    size = units;
}
