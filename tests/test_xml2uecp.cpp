// The RDS character set and the XML message reader: documents written by
// the document writer read back in all three encodings, a table of
// documents and the frames they give, the text split, the limits, and
// documents that are refused (not well-formed, cut short, wrongly encoded,
// DOCTYPE, oversize).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/util/rds_charset.h"
#include "feeds/uecp2xml.h"
#include "feeds/xml2uecp.h"
#include "tests/support/hex_words.h"

namespace {

// The pairs table is checked in both directions, so each listed pair has to be a one-to-one
// mapping. A character listed only one way would let the test pass while the reverse mapping is
// wrong.
TEST(RdsCharset, Cp1252ToRdsAndBack)
{
    // The same CRDSCharset instance is used for the single-byte and whole-string overloads below.
    const CRDSCharset& cs = CRDSCharset::Instance();
    const struct {
        uint8_t cp1252, rds;
    } pairs[] = {
        {'A', 'A'}, {'z', 'z'}, {' ', ' '}, {0xE4, 0x91} /* ä */, {'$', 0xAB}, {0xA4, 0x24} /* ¤ */,
        {0xE9, 0x82} /* é */, {0x80, 0xA9} /* € */, {0xDF, 0x8D} /* ß */, {0xD6, 0xD7} /* Ö */,
        {0x8A, 0xCC} /* Š */, {0x9C, 0xF3} /* œ */, {0xB0, 0xBB} /* ° */, {'_', '_'},
    };
    // The streamed int(...) names the failing code in the test output. Without it, a failed EXPECT
    // shows only the two bytes that were compared.
    for (const auto& p : pairs) {
        EXPECT_EQ(cs.ToRDS(p.cp1252), p.rds) << int(p.cp1252);
        EXPECT_EQ(cs.FromRDS(p.rds), p.cp1252) << int(p.rds);
    }
    // No counterpart: a space; control bytes pass.
    EXPECT_EQ(cs.ToRDS(uint8_t('^')), 0x20);
    EXPECT_EQ(cs.ToRDS(uint8_t(0x86)), 0x20); // dagger
    EXPECT_EQ(cs.FromRDS(uint8_t(0xA1)), 0x20); // alpha
    EXPECT_EQ(cs.ToRDS(uint8_t('\n')), '\n');
    // Every code that has a counterpart comes back as it went.
    for (int c = 0x20; c < 256; ++c) {
        const uint8_t r = cs.ToRDS(static_cast<uint8_t>(c));
        if (r != 0x20) {
            EXPECT_EQ(cs.FromRDS(r), c) << c;
        }
    }
    std::string text = "K\xF6ln $";
    // The string overloads convert in place. The same variable is converted to RDS, checked, and
    // converted back, so the round trip works on the whole text and not only on single bytes.
    cs.ToRDS(text);
    EXPECT_EQ(text, "K\x97ln \xAB");
    cs.FromRDS(text);
    EXPECT_EQ(text, "K\xF6ln $");
}

// Returns a fixed time and sets ms to 42, so the document writer stamps the same time on every
// run. Documents written in different runs then compare equal.
std::time_t FixedClock(int& ms)
{
    ms = 42;
    return 1236262029;
}

// Formats n bytes as upper-case two-digit hex separated by single spaces. The 4-byte buffer holds
// the longest piece, " %02X", which is three characters plus the terminating zero.
std::string Hex(const uint8_t* bytes, uint32_t n)
{
    std::string out;
    char b[4];
    for (uint32_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        out += b;
    }
    return out;
}

// Every frame of a reader, as hex words.
std::vector<std::string> Frames(CXML2UECP& reader)
{
    std::vector<std::string> out;
    uint8_t frame[765];
    // GetMessage treats size as both input and output. It is reset to the buffer size before each
    // call, because the previous call shrank it to that frame's length.
    for (uint32_t i = 0; i < reader.GetMessageCount(); ++i) {
        uint32_t size = sizeof frame;
        EXPECT_TRUE(reader.GetMessage(i, frame, size));
        out.push_back(Hex(frame, size));
    }
    return out;
}

// Wraps a body in an ISO-8859-1 document with the root element, an empty message_header and a
// UECPMessage element, using CRLF line ends. Tables then only have to list the Address and Message
// parts.
std::string Document(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<m_rds:message xmlns:m_rds=\"urn:rds\">\r\n"
           "<message_header/>\r\n<UECPMessage>\r\n" +
           body + "</UECPMessage>\r\n</m_rds:message>\r\n";
}

// Each test gets a writer whose clock and computer name are fixed before any Add call.
class Written : public ::testing::Test {
protected:
    void SetUp() override
    {
        doc.SetClock(FixedClock);
        doc.SetComputerName("STUDIO-PC");
    }
    CUECP2XML doc;
};

TEST_F(Written, TaNotificationReadsBackInEveryEncoding)
{
    doc.AddUECPAddress(0x41);
    doc.AddTATP(1, 1, 0, 0);
    std::string utf8;
    ASSERT_TRUE(doc.DocumentUtf8(utf8));
    std::u16string utf16;
    ASSERT_TRUE(doc.DocumentUtf16(utf16));
    const std::string eight = doc.Document8();
    // The UTF-16 text is handed to the reader as raw bytes, two per code unit, in the host's byte
    // order.
    const std::string wide(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2);
    for (const std::string& text : {eight, utf8, wide}) {
        CXML2UECP reader;
        // The explicit length matters here because the UTF-16 text contains zero bytes. A
        // terminator-based length would stop at the first of them.
        reader.SetXML(text.data(), static_cast<long>(text.size()));
        ASSERT_FALSE(reader.Refused()) << reader.Error();
        ASSERT_EQ(reader.GetAddressCount(), 1u);
        AddressDataT a;
        ASSERT_TRUE(reader.GetAddress(0, a));
        EXPECT_EQ(a.kind, 1u);
        EXPECT_EQ(a.address, 0x41);
        // Index 1 is past the single address, so GetAddress must report failure rather than return
        // stale data.
        EXPECT_FALSE(reader.GetAddress(1, a));
        EXPECT_EQ(Frames(reader), std::vector<std::string>{"FE 00 00 00 04 03 00 00 03 00 00 FF"});
    }
}

TEST_F(Written, EveryAddressKindAndCommandReadsBack)
{
    doc.AddUECPAddress(0x1234);
    doc.AddSiteEncoderAddress(1, 2);
    doc.AddIPAddress("127.0.0.1");
    doc.AddGroupAddress("R&B <1>");
    doc.AddPI(0xD3A1, 1, 2);
    doc.AddPS("K\xF6ln & $", 0, 3);
    doc.AddSPS(1, 4, 5, 0);
    doc.AddSPSText("Twenty characters!!!");
    doc.AddSPS(1, 2, 0, 0);
    doc.AddSPSBuffer("one");
    doc.AddSPSBuffer("\xE4\xF6\xFC");
    doc.AddSPS(0, 9, 0, 0);
    doc.AddTATP(0, 1, 0, 0);
    doc.AddPTY(31, 3, 12);
    doc.AddRT(1, 0, 0);
    doc.AddRTBuffer("first", 3);
    doc.AddRTBuffer("second", 1);
    doc.AddRT(0, 0, 0); // append without a text: nothing
    const uint8_t freeBytes[] = {0x2D, 0x05, 0x01};
    doc.AddFreeUECP(freeBytes, 3, 0, 0);

    std::string utf8;
    ASSERT_TRUE(doc.DocumentUtf8(utf8));
    std::u16string utf16;
    ASSERT_TRUE(doc.DocumentUtf16(utf16));
    const std::string wide(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2);
    // A UTF-16 text without its mark is recognised too.
    const std::string unmarked = wide.substr(2);
    // Frames are expected in the order the commands were added. The SPSBuffer texts are padded
    // with spaces to eight bytes: "one" is followed by five 0x20 bytes. The third SPS, added
    // without a text, gives a frame that carries no buffer.
    const std::vector<std::string> expected = {
        "FE 00 00 00 05 01 01 02 D3 A1 00 00 FF",
        "FE 00 00 00 0B 02 00 03 4B 97 6C 6E 20 26 20 AB 00 00 FF",
        // 20 characters: step 1, windows at 0 to 12
        "FE 00 00 00 6F 2D 6D 52 53 62 05 04 54 77 65 6E 74 79 20 63 77 65 6E 74 79 20 63 68 65 6E 74 79 20 63 68 "
        "61 6E 74 79 20 63 68 61 72 74 79 20 63 68 61 72 61 79 20 63 68 61 72 61 63 20 63 68 61 72 61 63 74 63 68 "
        "61 72 61 63 74 65 68 61 72 61 63 74 65 72 61 72 61 63 74 65 72 73 72 61 63 74 65 72 73 21 61 63 74 65 72 "
        "73 21 21 63 74 65 72 73 21 21 21 00 00 FF",
        "FE 00 00 00 17 2D 15 52 53 62 00 02 6F 6E 65 20 20 20 20 20 91 97 99 20 20 20 20 20 00 00 FF",
        "FE 00 00 00 06 2D 04 52 53 62 00 00 00 FF",
        "FE 00 00 00 04 03 00 00 02 00 00 FF",
        "FE 00 00 00 04 07 03 0C 1F 00 00 FF",
        "FE 00 00 00 0A 0A 00 00 06 06 66 69 72 73 74 00 00 FF",
        "FE 00 00 00 0B 0A 00 00 07 42 73 65 63 6F 6E 64 00 00 FF",
        "FE 00 00 00 03 2D 05 01 00 00 FF",
    };
    // All four texts hold the same document, so every encoding path must give identical addresses
    // and frames.
    for (const std::string& text : {doc.Document8(), utf8, wide, unmarked}) {
        CXML2UECP reader;
        reader.SetXML(text.data(), static_cast<long>(text.size()));
        ASSERT_FALSE(reader.Refused()) << reader.Error();
        ASSERT_EQ(reader.GetAddressCount(), 4u);
        AddressDataT a;
        reader.GetAddress(0, a);
        EXPECT_EQ(a.kind, 1u);
        EXPECT_EQ(a.address, 0x1234);
        reader.GetAddress(1, a);
        EXPECT_EQ(a.kind, 2u);
        // Site 1 and encoder 2 come back as one number: 1 × 64 + 2 = 0x42.
        EXPECT_EQ(a.address, 0x42);
        reader.GetAddress(2, a);
        EXPECT_EQ(a.kind, 3u);
        EXPECT_EQ(a.text, "127.0.0.1");
        reader.GetAddress(3, a);
        EXPECT_EQ(a.kind, 4u);
        EXPECT_EQ(a.text, "R&B <1>");
        EXPECT_EQ(Frames(reader), expected);
        // Notes stay empty because nothing in this document was cut, refused or capped.
        EXPECT_TRUE(reader.Notes().empty());
    }
}

TEST(XmlReader, DocumentsAndTheirFrames)
{
    // Each case lists the frames the reader must give for one body. An empty list means the
    // messages produce no frame at all.
    const struct {
        const char* name;
        std::string body;
        std::vector<std::string> frames;
    } cases[] = {
        {"RT append without text", "<Message><Command><RT Mode=\"Append\"/></Command></Message>", {}},
        {"RT pre-clear without text", "<Message><Command><RT Mode=\"PreClear\"/></Command></Message>",
         {"FE 00 00 00 04 0A 00 00 00 00 00 FF"}},
        {"RT transmissions keep to their bits",
         "<Message><Command><RT Mode=\"PreClear\"><BufferConfig><Text>A</Text><NumberOfTransmissions>20"
         "</NumberOfTransmissions></BufferConfig></RT></Command></Message>",
         {"FE 00 00 00 06 0A 00 00 02 08 41 00 00 FF"}},
        {"enabled SPS without SPSText", "<Message><Command><SPS Enable=\"true\"><Time>3</Time></SPS></Command></Message>",
         {}},
        {"PI goes before PTY, whatever the order",
         "<Message><DSN>2</DSN><Command><PTY>5</PTY><PI>1234</PI></Command></Message>",
         {"FE 00 00 00 05 01 02 00 12 34 00 00 FF"}},
        {"message without command, unknown command",
         "<Message><PSN>1</PSN></Message><Message><Command><XX/></Command></Message>", {}},
        {"PS cut to 8 and padded", "<Message><Command><PS>ABCDEFGHIJ</PS></Command></Message>"
                                   "<Message><Command><PS>AB</PS></Command></Message>",
         {"FE 00 00 00 0B 02 00 00 41 42 43 44 45 46 47 48 00 00 FF",
          "FE 00 00 00 0B 02 00 00 41 42 20 20 20 20 20 20 00 00 FF"}},
        {"unreadable free byte ends the reading",
         "<Message><Command><FreeUECP>2D,zz,01</FreeUECP></Command></Message>", {"FE 00 00 00 03 2D 00 00 00 00 FF"}},
    };
    for (const auto& c : cases) {
        // Every case gets the same UECP address first, so a case that yields no frame is not
        // explained by a missing address.
        const std::string text = Document("<Address><UECPAddress>0040</UECPAddress></Address>" + c.body);
        CXML2UECP reader;
        // A length of -1 is passed together with c_str(), so the reader has to find the end at the
        // terminating zero.
        reader.SetXML(text.c_str(), -1);
        EXPECT_FALSE(reader.Refused()) << c.name << ": " << reader.Error();
        EXPECT_EQ(Frames(reader), c.frames) << c.name;
    }
}

TEST(XmlReader, SplitTextWindows)
{
    const struct {
        std::size_t length;
        std::size_t buffers;
        std::size_t lastStart;
    } cases[] = {{0, 0, 0}, {5, 1, 0}, {8, 1, 0}, {9, 2, 1}, {20, 13, 12}, {27, 20, 19}, {28, 11, 20}, {160, 20, 152}};
    std::string text;
    // The 160 characters cycle through A to Z, so windows at nearby starts hold different text and
    // a wrong start is caught.
    for (int i = 0; i < 160; ++i)
        text += static_cast<char>('A' + i % 26);
    for (const auto& c : cases) {
        CXML2UECP reader;
        MessageDataT m;
        m.spsText = text.substr(0, c.length);
        reader.SplitText(m);
        ASSERT_EQ(m.spsBuffers.size(), c.buffers) << c.length;
        if (c.buffers) {
            EXPECT_EQ(m.spsBuffers.back(), text.substr(c.lastStart, std::min<std::size_t>(8, c.length - c.lastStart)))
                << c.length;
            // Besides its content, the last window must end exactly at the text's end, so no tail
            // is dropped by the step.
            EXPECT_EQ(c.lastStart + m.spsBuffers.back().size(), c.length) << "the last window ends the text";
        }
    }
}

TEST(XmlReader, LimitsOfBuffersFreeBytesAndFrameSize)
{
    std::string bytes255, bytes256, buffers21;
    for (int i = 0; i < 256; ++i) {
        (i < 255 ? bytes255 : bytes256) += i ? ",AA" : "AA";
    }
    // bytes256 is rebuilt as bytes255 plus one more item, giving exactly 256 comma-separated
    // bytes, one over the limit.
    bytes256 = bytes255 + ",AA";
    for (int i = 0; i < 21; ++i)
        buffers21 += "<Buffer>B" + std::to_string(i) + "</Buffer>";
    const std::string text = Document(
        "<Address><Group>g</Group></Address>"
        "<Message><Command><FreeUECP>" + bytes256 + "</FreeUECP></Command></Message>"
        "<Message><Command><FreeUECP>" + bytes255 + "</FreeUECP></Command></Message>"
        "<Message><Command><SPS Enable=\"true\"><SPSText><Buffers>" + buffers21 +
        "</Buffers></SPSText></SPS></Command></Message>"
        "<Message><Command><PS>X</PS></Command></Message>");
    CXML2UECP reader;
    reader.SetXML(text.data(), static_cast<long>(text.size()));
    ASSERT_EQ(reader.GetMessageCount(), 3u);
    // Two notes are expected. The 256-byte FreeUECP is refused outright, leaving no frame. The
    // 21-buffer SPS is only capped and still gives a frame. Three frames remain: 255 free bytes,
    // the SPS, and the PS.
    ASSERT_EQ(reader.Notes().size(), 2u);
    EXPECT_NE(reader.Notes()[0].find("FreeUECP command of 256 bytes refused"), std::string::npos);
    EXPECT_NE(reader.Notes()[1].find("21 buffers"), std::string::npos);
    uint8_t frame[765];
    uint32_t size = sizeof frame;
    ASSERT_TRUE(reader.GetMessage(0, frame, size));
    // The shown frames put the message length at byte 4 and add eight bytes around the message, so
    // 255 + 8 = 263.
    EXPECT_EQ(size, 263u);
    EXPECT_EQ(frame[4], 255);
    size = sizeof frame;
    ASSERT_TRUE(reader.GetMessage(1, frame, size));
    // The expected 165 is 4 + 1 + 20 × 8.
    EXPECT_EQ(frame[6], 165); // MEL: header 4, time, 20 buffers
    EXPECT_EQ(size, 5u + 2 + 165 + 3);
    // A frame that does not fit: size 0; no such command: false, untouched.
    size = 10;
    // The PS frame needs more than 10 bytes. Earlier PS frames are 19 bytes.
    ASSERT_TRUE(reader.GetMessage(2, frame, size));
    EXPECT_EQ(size, 0u);
    size = 10;
    // Index 3 is past the three frames.
    EXPECT_FALSE(reader.GetMessage(3, frame, size));
    EXPECT_EQ(size, 10u);
}

TEST(XmlReader, EncodingRules)
{
    const std::string eight = Document("<Address><IP>1</IP></Address><Message><Command><PS>\xE4</PS></Command></Message>");
    // A declaration naming utf-8 in lower case leaves the bytes as they are.
    std::string lower = eight;
    // "ISO-8859-1" is 10 characters, so exactly the declared name is replaced. The Latin-1 0xE4
    // byte is left in place.
    lower.replace(lower.find("ISO-8859-1"), 10, "utf-8");
    std::string upper = eight;
    upper.replace(upper.find("ISO-8859-1"), 10, "UTF-8");
    std::string utf8 = upper;
    // The single Latin-1 byte is swapped for its two-byte UTF-8 form, so this text is correctly
    // encoded UTF-8.
    utf8.replace(utf8.find('\xE4'), 1, "\xC3\xA4");
    const struct {
        const char* name;
        std::string text;
        bool refused;
        const char* frame;
    } cases[] = {
        {"8-bit", eight, false, "FE 00 00 00 0B 02 00 00 91 20 20 20 20 20 20 20 00 00 FF"},
        {"utf-8 in lower case", lower, false, "FE 00 00 00 0B 02 00 00 91 20 20 20 20 20 20 20 00 00 FF"},
        {"UTF-8", utf8, false, "FE 00 00 00 0B 02 00 00 91 20 20 20 20 20 20 20 00 00 FF"},
        {"UTF-8 declared, Latin-1 bytes", upper, true, ""},
    };
    for (const auto& c : cases) {
        CXML2UECP reader;
        reader.SetXML(c.text.data(), static_cast<long>(c.text.size()));
        // The reader's error text is streamed so a wrong verdict shows why the reader decided as
        // it did.
        EXPECT_EQ(reader.Refused(), c.refused) << c.name << ": " << reader.Error();
        if (!c.refused)
            EXPECT_EQ(Frames(reader), std::vector<std::string>{c.frame}) << c.name;
        else
            EXPECT_EQ(reader.GetMessageCount(), 0u) << c.name;
    }
    EXPECT_EQ(CXML2UECP::DeclaredEncoding("<?xml encoding='UTF-8' a=\"x\"?>", 30), "x");
    // Here the encoding attribute starts after 95 spaces, and the expected result is no declared
    // encoding.
    EXPECT_EQ(CXML2UECP::DeclaredEncoding((std::string(95, ' ') + "encoding=\"UTF-8\"").c_str(), 111), "");
}

TEST(XmlReader, RefusedDocumentsLeaveBothListsEmpty)
{
    const std::string good = Document("<Address><UECPAddress>0041</UECPAddress></Address>"
                                      "<Message><Command><PTY>3</PTY></Command></Message>");
    const struct {
        const char* name;
        std::string text;
        bool refused;
    } cases[] = {
        {"cut short", good.substr(0, good.size() / 2), true},
        {"not XML", "hello", true},
        {"empty", "", true},
        {"mismatched tags", "<m_rds:message><UECPMessage></m_rds:message>", true},
        {"DOCTYPE with an external entity",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE m_rds:message [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n" +
             good.substr(good.find("<m_rds:message")),
         true},
        {"oversize", good + std::string(CXML2UECP::kMaxDocument, ' '), true},
        {"other root", "<message><UECPMessage><Address><UECPAddress>1</UECPAddress></Address></UECPMessage></message>",
         false},
        {"no UECPMessage", "<m_rds:message><Address><UECPAddress>1</UECPAddress></Address></m_rds:message>", false},
    };
    for (const auto& c : cases) {
        CXML2UECP reader;
        reader.SetXML(c.text.data(), static_cast<long>(c.text.size()));
        EXPECT_EQ(reader.Refused(), c.refused) << c.name;
        EXPECT_EQ(reader.GetAddressCount(), 0u) << c.name;
        EXPECT_EQ(reader.GetMessageCount(), 0u) << c.name;
    }
    // Character references give the CP1252 character, or '?' without one.
    {
        // &#228; gives 0xE4. &#x20AC; gives the CP1252 byte 0x80. &#960; has no CP1252 character
        // and gives '?'. The raw 0xE9 byte is taken as ISO-8859-1, as declared, and stays 0xE9.
        const std::string text = Document("<Address><Group>&#228;&#x20AC;&#960;\xE9</Group></Address>");
        CXML2UECP reader;
        reader.SetXML(text.c_str(), -1);
        AddressDataT a;
        ASSERT_TRUE(reader.GetAddress(0, a));
        EXPECT_EQ(a.text, "\xE4\x80?\xE9");
    }
    // An entity of no declaration stays as text: nothing is expanded.
    {
        const std::string text = Document("<Address><Group>&x;&amp;</Group></Address>");
        CXML2UECP reader;
        reader.SetXML(text.c_str(), -1);
        AddressDataT a;
        ASSERT_TRUE(reader.GetAddress(0, a));
        EXPECT_EQ(a.text, "&x;&");
    }
    // A reader is reused: the next document starts from nothing.
    CXML2UECP reader;
    // The first call is refused. The second must still succeed, with no error or state carried
    // over.
    reader.SetXML("junk", -1);
    reader.SetXML(good.c_str(), -1);
    EXPECT_FALSE(reader.Refused());
    EXPECT_EQ(reader.GetAddressCount(), 1u);
    // UTF-16 with a lone surrogate and a cut unit: read, not a crash.
    const char broken[] = "\xFF\xFE<\0m\0\x00\xD8x";
    reader.SetXML(broken, sizeof broken - 1);
    EXPECT_EQ(reader.GetMessageCount(), 0u);
}

} // namespace
