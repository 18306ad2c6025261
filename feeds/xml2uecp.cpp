/*
 * Turns an XML message document into UECP frames. SetXML settles the document's encoding and
 * brings it to UTF-8, ParseUtf8 reads its addresses and commands into m_addresses and m_messages,
 * and GetMessage builds the byte frame of one stored command on demand. Texts go to CP1252, then
 * to the RDS character set, and are cut to their field widths. Problems that drop part of a
 * command go to m_notes, while a document refused as a whole sets m_error and leaves no records.
 * Each SetXML starts with Clear, so records never mix two documents.
 */
#include "feeds/xml2uecp.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/util/parser.h"
#include "engine/util/rds_charset.h"
#include "engine/util/text_format.h"
#include "engine/util/utils.h"

namespace {

// Converts length bytes with iconv. A character the target cannot hold
// becomes '?' (skip: the width of one source unit); an invalid source
// sequence fails the conversion when strict, else becomes '?' too.
bool Convert(const char* to, const char* from, const char* bytes, std::size_t length, std::size_t skip, bool strict,
             std::string& out, std::string& error)
{
    out.clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        error = FormatText("no conversion from %s to %s", from, to);
        return false;
    }
    std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
    // Output starts at twice the input plus 16 bytes and doubles on E2BIG. written is kept as an
    // offset, so the output pointer is rebuilt after each resize.
    out.resize(length * 2 + 16);
    char* in = const_cast<char*>(bytes);
    std::size_t inLeft = length;
    std::size_t written = 0;
    while (inLeft > 0) {
        char* outPtr = out.data() + written;
        std::size_t outLeft = out.size() - written;
        // iconv moves in and inLeft past what it converted, even when it stops with an error.
        const std::size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        written = out.size() - outLeft;
        // Any result other than -1 means the whole input was consumed.
        if (r != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        if (strict) {
            error = FormatText("not valid %s at byte %zu", from, length - inLeft);
            return false;
        }
        // EILSEQ or a cut sequence at the end (EINVAL).
        if (written >= out.size())
            out.resize(out.size() * 2);
        out[written++] = '?';
        // Example: UTF-8 lead byte 0xE2 skips 3 bytes, while a stray continuation byte skips 1.
        std::size_t step = skip;
        if (skip == 0) { // one UTF-8 sequence
            const auto lead = static_cast<unsigned char>(*in);
            step = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        }
        // The step is capped so a sequence cut at the end cannot move past the input.
        step = std::min(step, inLeft);
        in += step;
        inLeft -= step;
    }
    out.resize(written);
    return true;
}

// A text of the document (UTF-8) in CP1252; a character CP1252 lacks is '?'.
std::string Cp1252(const char* utf8)
{
    return CUECP2XML::Utf8ToCp1252(utf8);
}

// The first n characters of an element's text, in the RDS character set.
std::string RdsText(const char* utf8, std::size_t n)
{
    // Cut to n after the CP1252 conversion, so n counts characters of one byte each, and before
    // ToRDS.
    std::string out = Cp1252(utf8).substr(0, n);
    CRDSCharset::Instance().ToRDS(out);
    return out;
}

uint8_t Decimal8(const char* text)
{
    // The cast keeps the low 8 bits, so a value of 300 becomes 44.
    return static_cast<uint8_t>(DecimalTextToInt(text));
}

uint16_t Hex16(const char* text)
{
    unsigned short value = 0;
    // Reads hex digits with sscanf, so "1A2b" gives 0x1A2B; text that does not start as hex leaves
    // 0.
    std::sscanf(text, "%hX", &value);
    return value;
}

} // namespace

CXML2UECP::CXML2UECP()
{
    Clear();
}

CXML2UECP::~CXML2UECP()
{
    Clear();
}

void CXML2UECP::Clear()
{
    m_addresses.clear();
    m_messages.clear();
    m_error.clear();
    m_notes.clear();
}

// Example: "<a>" in UTF-16LE is 3C 00 61 00 3E 00, which is 3 units with all 3 high bytes zero, so
// 6 > 3 and the result is true.
bool CXML2UECP::LooksLikeUtf16(const uint8_t* bytes, std::size_t length)
{
    if (length < 2 || length % 2 != 0)
        return false;
    const std::size_t units = length / 2;
    std::size_t zeroHigh = 0;
    for (std::size_t i = 0; i < units; ++i) {
        const uint8_t low = bytes[2 * i];
        const uint8_t high = bytes[2 * i + 1];
        // A zero unit is allowed only as the last unit, where it can end the text.
        if (low == 0 && high == 0 && i + 1 < units)
            return false; // a zero unit inside: not text
        if (high == 0 && low != 0)
            ++zeroHigh;
    }
    // Markup is mostly ASCII: in UTF-16LE most high bytes are zero.
    return zeroHigh * 2 > units;
}

std::string CXML2UECP::DeclaredEncoding(const char* text, std::size_t length)
{
    // Only the first 100 bytes are searched, and the value must be in double quotes, so
    // encoding='UTF-8' gives an empty result.
    const std::string_view head(text, std::min<std::size_t>(length, 100));
    const std::size_t at = head.find("encoding");
    if (at == std::string_view::npos)
        return {};
    const std::size_t open = head.find('"', at + 8);
    if (open == std::string_view::npos)
        return {};
    const std::size_t close = head.find('"', open + 1);
    if (close == std::string_view::npos)
        return {};
    return std::string(head.substr(open + 1, close - open - 1));
}

void CXML2UECP::SetXML(const char* text, long length)
{
    Clear();
    if (!text)
        return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    std::size_t n = 0;
    // The BOM is checked when at least 2 bytes were given, or when length is negative and the text
    // is zero-terminated.
    const bool bom = (length < 0 || length >= 2) && bytes[0] == 0xFF && bytes[1] == 0xFE;
    if (length >= 0) {
        n = static_cast<std::size_t>(length);
    } else if (bom) {
        // Without a length, UTF-16 text runs to its first zero unit, which is found by stepping
        // two bytes at a time from the BOM.
        while (bytes[n] != 0 || bytes[n + 1] != 0) // up to the zero unit
            n += 2;
    } else {
        n = std::strlen(text);
    }
    if (n > kMaxDocument) {
        m_error = FormatText("document of %zu bytes, more than %zu", n, kMaxDocument);
        return;
    }
    // The document is read as UTF-8, so that character references and
    // the text around them agree; its texts come out in CP1252.
    std::string document;
    // UTF-16LE, found by BOM or by LooksLikeUtf16 when a length was given, is converted with '?'
    // for bad units. A declared "UTF-8", matched in exact case, is only checked by a strict trial
    // conversion whose result is discarded, then used as it is. Anything else is taken as CP1252
    // up to its first zero byte. The converted text is then read only up to its first zero.
    if (bom || (length >= 0 && LooksLikeUtf16(bytes, n))) {
        const std::size_t skip = bom ? 2 : 0;
        // An odd trailing byte is dropped.
        const std::size_t units = (n - skip) / 2;
        if (!Convert("UTF-8", "UTF-16LE", text + skip, units * 2, 2, false, document, m_error))
            return;
    } else if (DeclaredEncoding(text, n) == "UTF-8") {
        std::string wide;
        if (!Convert("UTF-16LE", "UTF-8", text, n, 1, true, wide, m_error))
            return;
        document.assign(text, n);
    } else {
        Parse(text, strnlen(text, n));
        return;
    }
    // Read as a zero-terminated text.
    ParseUtf8(document.c_str(), std::strlen(document.c_str()));
}

void CXML2UECP::Parse(const char* text, std::size_t length)
{
    std::u16string wide;
    if (!CUECP2XML::Cp1252ToUtf16(std::string(text, length), wide)) {
        m_error = "no conversion from CP1252";
        return;
    }
    const std::string utf8 = CUECP2XML::Utf16ToUtf8(wide);
    ParseUtf8(utf8.c_str(), utf8.size());
}

void CXML2UECP::ParseUtf8(const char* text, std::size_t length)
{
    // Checked again because a CP1252 or UTF-16 document can grow when it becomes UTF-8.
    if (length > kMaxDocument) {
        m_error = FormatText("document of %zu bytes, more than %zu", length, kMaxDocument);
        return;
    }
    pugi::xml_document doc;
    // Only the predefined entities and character references are expanded.
    const pugi::xml_parse_result result =
        doc.load_buffer(text, length, pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
    if (!result) {
        m_error = FormatText("not a well-formed document (%s at byte %td)", result.description(), result.offset);
        return;
    }
    // parse_doctype keeps a DOCTYPE as a node, so this loop can refuse the whole document when it
    // has one.
    for (const pugi::xml_node node : doc.children()) {
        if (node.type() == pugi::node_doctype) {
            m_error = "document with a DOCTYPE";
            return;
        }
    }
    const pugi::xml_node root = doc.document_element();
    // A different root is not an error: m_error stays empty and no record is made.
    if (std::strcmp(root.name(), "m_rds:message") != 0)
        return;
    const pugi::xml_node body = root.child("UECPMessage");
    if (!body)
        return;

    // Each Address takes the first of its forms that is present, in the order below; an Address
    // with none of them is skipped.
    for (const pugi::xml_node address : body.children("Address")) {
        AddressDataT a;
        if (const pugi::xml_node n = address.child("UECPAddress")) {
            a.kind = 1;
            a.address = Hex16(n.child_value());
        } else if (const pugi::xml_node se = address.child("SiteEncoderAddress")) {
            a.kind = 2;
            const int site = DecimalTextToInt(se.child_value("Site"));
            const int encoder = DecimalTextToInt(se.child_value("Encoder"));
            // Example: Site 5 and Encoder 3 give (5 << 6) | 3 = 323. The encoder keeps 6 bits, and
            // site bits that would pass bit 15 are lost in the cast.
            a.address = static_cast<uint16_t>((site << 6) | (encoder & 63));
        } else if (const pugi::xml_node ip = address.child("IP")) {
            a.kind = 3;
            // IP texts are cut to 15 characters, Group texts to 255.
            a.text = Cp1252(ip.child_value()).substr(0, 15);
        } else if (const pugi::xml_node group = address.child("Group")) {
            a.kind = 4;
            a.text = Cp1252(group.child_value()).substr(0, 255);
        } else {
            continue;
        }
        m_addresses.push_back(std::move(a));
    }

    // A Message without a Command element adds nothing.
    for (const pugi::xml_node message : body.children("Message")) {
        const uint8_t dsn = Decimal8(message.child_value("DSN"));
        const uint8_t psn = Decimal8(message.child_value("PSN"));
        if (const pugi::xml_node command = message.child("Command"))
            ReadCommand(dsn, psn, command);
    }
}

void CXML2UECP::ReadCommand(uint8_t dsn, uint8_t psn, const pugi::xml_node& command)
{
    MessageDataT m; // every command starts from a fresh record
    m.dsn = dsn;
    m.psn = psn;
    // Only the first command form found counts, in the order PI, PS, SPS, TA, PTY, RT, FreeUECP; a
    // Command with none of them adds nothing.
    if (const pugi::xml_node n = command.child("PI")) {
        m.kind = 1;
        m.pi = Hex16(n.child_value());
    } else if (const pugi::xml_node ps = command.child("PS")) {
        m.kind = 2;
        m.ps = RdsText(ps.child_value(), 8);
    } else if (const pugi::xml_node sps = command.child("SPS")) {
        m.kind = 3;
        // Enable must be exactly "true"; anything else makes a disabled SPS record with no time or
        // texts.
        m.spsEnable = std::strcmp(sps.attribute("Enable").value(), "true") == 0 ? 1 : 0;
        if (m.spsEnable) {
            const pugi::xml_node time = sps.child("Time");
            // A missing Time element gives 1.
            m.spsTime = time ? Decimal8(time.child_value()) : 1;
            const pugi::xml_node spsText = sps.child("SPSText");
            // An enabled SPS with no SPSText, or with neither Text nor Buffers inside it, adds no
            // record.
            if (!spsText)
                return;
            if (const pugi::xml_node t = spsText.child("Text")) {
                m.spsText = RdsText(t.child_value(), 160);
                SplitText(m);
            } else if (const pugi::xml_node buffers = spsText.child("Buffers")) {
                std::size_t seen = 0;
                for (const pugi::xml_node b : buffers.children("Buffer")) {
                    // Buffers beyond kMaxSpsBuffers are still counted, so the note can give the
                    // full number.
                    if (++seen <= kMaxSpsBuffers)
                        m.spsBuffers.push_back(RdsText(b.child_value(), 8));
                }
                if (seen > kMaxSpsBuffers)
                    m_notes.push_back(FormatText("SPS command with %zu buffers: only the first %zu are sent", seen,
                                                 kMaxSpsBuffers));
            } else {
                return;
            }
        }
    } else if (const pugi::xml_node ta = command.child("TA")) {
        m.kind = 4;
        m.ta = std::strcmp(ta.child_value("TA"), "true") == 0 ? 1 : 0;
        m.tp = std::strcmp(ta.child_value("TP"), "true") == 0 ? 1 : 0;
    } else if (const pugi::xml_node pty = command.child("PTY")) {
        m.kind = 5;
        m.pty = Decimal8(pty.child_value());
    } else if (const pugi::xml_node rt = command.child("RT")) {
        m.kind = 6;
        // Mode "PreClear" gives 1; any other value, or none, gives 2.
        uint32_t mode = std::strcmp(rt.attribute("Mode").value(), "PreClear") == 0 ? 1 : 2;
        const pugi::xml_node first = rt.child("BufferConfig");
        // Without BufferConfig only a PreClear adds a record, and that record has no buffers.
        if (!first) {
            if (mode == 1) {
                m.rtMode = mode;
                m_messages.push_back(std::move(m));
            }
            return;
        }
        // Each BufferConfig becomes its own record with one buffer, since BuildUECPFrame sends
        // only the first buffer of a record; the first record keeps the given mode.
        for (const pugi::xml_node config : rt.children("BufferConfig")) {
            MessageDataT one;
            one.kind = 6;
            one.dsn = dsn;
            one.psn = psn;
            one.rtMode = mode;
            mode = 2; // the later texts append
            const pugi::xml_node tx = config.child("NumberOfTransmissions");
            RTBufferConfig buffer;
            // A missing NumberOfTransmissions gives 0.
            buffer.numberOfTransmissions = tx ? Decimal8(tx.child_value()) : 0;
            buffer.text = RdsText(config.child_value("Text"), 64);
            one.rtBuffers.push_back(std::move(buffer));
            m_messages.push_back(std::move(one));
        }
        return;
    } else if (const pugi::xml_node free = command.child("FreeUECP")) {
        m.kind = 7;
        const std::string text = free.child_value();
        CParser parser(',');
        // Fields are comma-separated hex bytes; an empty text gives zero bytes, and a record with
        // no payload.
        const int fields = text.empty() ? 0 : parser.CountFields(text);
        if (fields > static_cast<int>(kMaxFreeBytes)) {
            m_notes.push_back(
                FormatText("FreeUECP command of %d bytes refused: a message holds at most %zu", fields, kMaxFreeBytes));
            return;
        }
        m.freeBytes.assign(static_cast<std::size_t>(fields), 0);
        for (int i = 0; i < fields; ++i) {
            // The loop stops at the first field that is not hex, and that byte and all later ones
            // stay 0.
            const int value = parser.GetHexField(text, i);
            if (parser.GetError() != 0)
                break;
            m.freeBytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(value);
        }
    } else {
        return;
    }
    m_messages.push_back(std::move(m));
}

// Picks the smallest step with n <= 19 * step + 8, so 20 windows of 8 characters set step apart
// reach the end of the text. It then cuts windows until one reaches the end or kMaxSpsBuffers are
// taken. Example: 30 characters give step 2 and twelve windows starting at 0, 2, ..., 22. Five
// characters give one window, and an empty text gives none.
void CXML2UECP::SplitText(MessageDataT& record)
{
    const std::size_t n = record.spsText.size();
    std::size_t step = 1;
    while (n > 19 * step + 8)
        ++step;
    for (std::size_t k = 0; k < kMaxSpsBuffers; ++k) {
        const std::size_t start = k * step;
        if (start >= n)
            break;
        record.spsBuffers.push_back(record.spsText.substr(start, 8));
        if (start + 8 >= n)
            break;
    }
}

void CXML2UECP::BuildUECPFrame(const MessageDataT& record, uint8_t* buffer, uint32_t& size)
{
    // Byte 4 of this five-byte start is the message length, filled in at the end.
    std::vector<uint8_t> f = {0xFE, 0x00, 0x00, 0x00, 0x00};
    f.reserve(kWorkBuffer);
    // Each text fills exactly 8 bytes: a longer one is cut and a shorter one is padded with
    // spaces.
    auto padded = [&f](const std::string& text) {
        for (std::size_t i = 0; i < 8; ++i)
            f.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0x20);
    };
    switch (record.kind) {
    case 1: f.insert(f.end(), {0x01, record.dsn, record.psn, uint8_t(record.pi >> 8), uint8_t(record.pi & 0xFF)}); break;
    case 2:
        f.insert(f.end(), {0x02, record.dsn, record.psn});
        padded(record.ps);
        break;
    case 3: {
        // Byte 6 is a length placeholder, set below to the number of bytes that follow it.
        f.insert(f.end(), {0x2D, 0x00, 'R', 'S', 0x62, record.dsn});
        if (record.spsEnable) {
            f.push_back(record.spsTime);
            const std::size_t count = std::min(record.spsBuffers.size(), kMaxSpsBuffers);
            for (std::size_t i = 0; i < count; ++i)
                padded(record.spsBuffers[i]);
        }
        // Example: enabled with two buffers gives 5 + 6 + 1 + 16 = 28 bytes, so byte 6 becomes 21.
        f[6] = static_cast<uint8_t>(f.size() - 7);
        break;
    }
    case 4: f.insert(f.end(), {0x03, record.dsn, record.psn, uint8_t((record.ta ? 1 : 0) | (record.tp ? 2 : 0))}); break;
    case 5: f.insert(f.end(), {0x07, record.dsn, record.psn, record.pty}); break;
    case 6:
        f.insert(f.end(), {0x0A, record.dsn, record.psn});
        if (record.rtBuffers.empty()) {
            f.push_back(0x00);
        } else {
            const RTBufferConfig& b = record.rtBuffers.front();
            const std::size_t n = std::min<std::size_t>(b.text.size(), 64);
            // The length byte counts the flag byte plus the text, at most 65. Example: 20
            // transmissions keep 4 in the low bits, which shifted gives 8, so an append record's
            // flag byte is 0x48.
            f.push_back(static_cast<uint8_t>(n + 1));
            // Transmissions fill bits 1 to 4 only: a larger count must not
            // touch the mode bits.
            f.push_back(static_cast<uint8_t>((record.rtMode == 1 ? 0x00 : 0x40) | ((b.numberOfTransmissions & 0x0F) << 1)));
            f.insert(f.end(), b.text.begin(), b.text.begin() + static_cast<std::ptrdiff_t>(n));
        }
        break;
    case 7: f.insert(f.end(), record.freeBytes.begin(), record.freeBytes.end()); break;
    default: break;
    }
    // mfl counts the bytes after the five-byte start. A PI record has 5, so its whole frame with
    // the three closing bytes is 13.
    const std::size_t mfl = f.size() - 5;
    f.insert(f.end(), {0x00, 0x00, 0xFF});
    // size holds the caller's capacity on entry. A frame that does not fit it or kWorkBuffer, or
    // whose length needs more than one byte, gives size 0 and leaves buffer untouched.
    if (mfl > 255 || f.size() > kWorkBuffer || f.size() > size) {
        size = 0;
        return;
    }
    f[4] = static_cast<uint8_t>(mfl);
    std::memcpy(buffer, f.data(), f.size());
    size = static_cast<uint32_t>(f.size());
}

bool CXML2UECP::GetAddress(uint32_t i, AddressDataT& out) const
{
    if (i >= m_addresses.size())
        return false;
    out = m_addresses[i];
    return true;
}

// Returns true for any stored index, even when the frame did not fit; size 0 tells that case.
bool CXML2UECP::GetMessage(uint32_t i, uint8_t* buffer, uint32_t& size)
{
    if (i >= m_messages.size())
        return false;
    BuildUECPFrame(m_messages[i], buffer, size);
    return true;
}
