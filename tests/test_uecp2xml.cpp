// The XML message document: byte-exact golden documents (fixed clock and
// host name) in the three encodings, read back with pugixml; escaping, the
// command forms and the size rules of the buffer calls.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>

#include "feeds/uecp2xml.h"

namespace {

// 2009-03-05 14:07:09.042 UTC
std::time_t FixedClock(int& ms)
{
    // Every document built in this fixture gets the same milliseconds and seconds from here, so
    // the message_id and message_timestamp texts in Header() can be compared byte for byte.
    ms = 42;
    return 1236262029;
}

// Each test starts from a document whose clock, computer name and header texts are fixed, and
// these values are the ones Header() writes out.
class XmlDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock and computer name set here feed the timestamp, the message_id and the
        // message_application texts.
        doc.SetClock(FixedClock);
        doc.SetComputerName("STUDIO-PC");
        // The four arguments come out as the xmlns:m_rds value, the file after the line feed in
        // xsi:schemaLocation, message_objecttype, and the middle part of message_application.
        doc.SetHeader("urn:rds", "rds.xsd", "urn:rds:ta", "rozaderuzo");
    }
    // The UTF-16 form as bytes, read with the size rules of its buffer call.
    std::string Utf16Bytes()
    {
        // With a null buffer the call only reports the size it needs, counted in UTF-16 units: the
        // mark, the text and a terminating zero.
        uint32_t size = 0;
        doc.GetXMLUTF16(nullptr, size);
        std::u16string buffer(size, u'\0');
        // On return, size holds the units written without the terminating zero, so the loop below
        // leaves the zero out, just as Widened() has none.
        doc.GetXMLUTF16(buffer.data(), size);
        std::string bytes;
        for (uint32_t i = 0; i < size; ++i) {
            // Each unit goes out low byte first, so the mark U+FEFF becomes FF FE, which is the
            // mark Widened() writes.
            bytes += static_cast<char>(buffer[i] & 0xFF);
            bytes += static_cast<char>(buffer[i] >> 8);
        }
        return bytes;
    }
    CUECP2XML doc;
};

// ASCII text as UTF-16LE with a mark, built apart from the code under test.
std::string Widened(const std::string& text)
{
    std::string bytes = "\xFF\xFE";
    // Each char becomes its byte followed by a zero high byte. This matches the code under test
    // only for characters below 0x100, and the goldens use only ASCII.
    for (char c : text) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// Builds the expected prolog, the root element and the message_header. Lines end in CR LF, but the
// schemaLocation value has a bare line feed between the namespace and the schema file. The
// message_id is the message_application text, then a slash, then the timestamp.
std::string Header(const char* encoding, const char* action)
{
    return std::string("<?xml version=\"1.0\" encoding=\"") + encoding +
           "\"?>\r\n"
           "<m_rds:message xmlns:m_rds=\"urn:rds\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xsi:schemaLocation=\"urn:rds\nrds.xsd\">\r\n"
           "<message_header>\r\n"
           "<message_id>zelk.example/rds/rozaderuzo/STUDIO-PC/2009-03-05T14:07:09.042</message_id>\r\n"
           "<message_timestamp>2009-03-05T14:07:09.042</message_timestamp>\r\n"
           "<message_action>" +
           action +
           "</message_action>\r\n"
           "<message_application>zelk.example/rds/rozaderuzo/STUDIO-PC</message_application>\r\n"
           "<message_objecttype>urn:rds:ta</message_objecttype>\r\n"
           "</message_header>\r\n";
}

// Expected TA command body. The %s is the TA value; TP is always true because every caller here
// passes tp = 1.
const char* const kTaBody = "<UECPMessage>\r\n"
                            "<Address>\r\n"
                            "<UECPAddress>0041</UECPAddress>\r\n"
                            "</Address>\r\n"
                            "<Message>\r\n"
                            "<Command>\r\n"
                            "<TA>\r\n"
                            "<TA>%s</TA>\r\n"
                            "<TP>true</TP>\r\n"
                            "</TA>\r\n"
                            "</Command>\r\n"
                            "</Message>\r\n"
                            "</UECPMessage>\r\n"
                            "</m_rds:message>\r\n";

std::string TaBody(const char* ta)
{
    std::string body = kTaBody;
    // find() must locate the single %s; kTaBody holds exactly one.
    body.replace(body.find("%s"), 2, ta);
    return body;
}

} // namespace

TEST_F(XmlDocument, GoldenUtf16Documents)
{
    struct Case {
        const char* name;
        std::function<void(CUECP2XML&)> fill;
        std::string expected;
    } cases[] = {
        {"TA START", [](CUECP2XML& d) { d.AddUECPAddress(0x41); d.AddTATP(1, 1, 0, 0); },
         Header("UTF-16", "START") + TaBody("true")},
        {"TA STOP", [](CUECP2XML& d) { d.AddUECPAddress(0x41); d.AddTATP(0, 1, 0, 0); },
         Header("UTF-16", "STOP") + TaBody("false")},
        {"PTY", [](CUECP2XML& d) { d.AddUECPAddress(0x1234); d.AddPTY(31, 3, 12); },
         Header("UTF-16", "CREATE") +
             "<UECPMessage>\r\n<Address>\r\n<UECPAddress>1234</UECPAddress>\r\n</Address>\r\n"
             "<Message>\r\n<DSN>3</DSN>\r\n<PSN>12</PSN>\r\n<Command>\r\n<PTY>31</PTY>\r\n</Command>\r\n"
             "</Message>\r\n</UECPMessage>\r\n</m_rds:message>\r\n"},
    };
    for (const Case& c : cases) {
        // Clear() drops the commands of the previous case but keeps the clock, computer name and
        // header, because every case expects the same Header() text.
        doc.Clear();
        c.fill(doc);
        const std::string bytes = Utf16Bytes();
        EXPECT_EQ(bytes, Widened(c.expected)) << c.name;

        // encoding_auto finds UTF-16LE from the FF FE mark at the start of the bytes.
        pugi::xml_document read;
        // Read as written: the line feed in the attribute is not turned into a blank.
        ASSERT_TRUE(read.load_buffer(bytes.data(), bytes.size(), pugi::parse_default & ~pugi::parse_wconv_attribute,
                                     pugi::encoding_auto))
            << c.name;
        // pugixml does not resolve namespaces, so the root element is looked up by its prefixed
        // name as written.
        const pugi::xml_node root = read.child("m_rds:message");
        EXPECT_STREQ(root.attribute("xsi:schemaLocation").value(), "urn:rds\nrds.xsd") << c.name;
        EXPECT_STREQ(root.child("message_header").child_value("message_timestamp"), "2009-03-05T14:07:09.042");
    }
}

TEST_F(XmlDocument, EightBitAndUtf8Forms)
{
    doc.AddUECPAddress(0x41);
    doc.AddTATP(1, 1, 0, 0);
    doc.AddPS("Caf\xE9 \x80", 0, 0); // e acute and the euro sign of CP1252
    // The 8-bit form reports, after the size query and the write, a size equal to the text length,
    // with no terminator counted.
    uint32_t size = 0;
    doc.GetXML(nullptr, size);
    std::string eight(size, '\0');
    doc.GetXML(eight.data(), size);
    EXPECT_EQ(size, eight.size());
    // rfind(..., 0) == 0 tests that the text starts with the prolog. The 8-bit form names
    // ISO-8859-1.
    EXPECT_EQ(eight.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n", 0), 0u);
    // The caller's bytes go into the 8-bit form unchanged, including 0x80.
    EXPECT_NE(eight.find("<PS>Caf\xE9 \x80</PS>\r\n"), std::string::npos);
    // Two commands: the action is CREATE.
    EXPECT_NE(eight.find("<message_action>CREATE</message_action>"), std::string::npos);

    doc.GetXMLUTF8(nullptr, size);
    std::string utf8(size, '\0');
    // The UTF-8 call returns true and sets size to the bytes it wrote, and resize keeps exactly
    // those bytes.
    ASSERT_TRUE(doc.GetXMLUTF8(utf8.data(), size));
    utf8.resize(size);
    EXPECT_EQ(utf8.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u);
    // In UTF-8 the CP1252 bytes become U+00E9 as C3 A9 and U+20AC as E2 82 AC.
    EXPECT_NE(utf8.find("<PS>Caf\xC3\xA9 \xE2\x82\xAC</PS>\r\n"), std::string::npos);
    pugi::xml_document read;
    ASSERT_TRUE(read.load_buffer(utf8.data(), utf8.size()));
    // UECPMessage holds an Address, then the TA Message, then the PS Message, so the PS text is
    // reached through the first Message element's next sibling.
    EXPECT_STREQ(read.child("m_rds:message").child("UECPMessage").child("Message").next_sibling().child("Command").child_value("PS"),
                 "Caf\xC3\xA9 \xE2\x82\xAC");
}

TEST_F(XmlDocument, EscapingInTextAndAttributes)
{
    // The namespace holds all five XML special characters, and the schema file is left empty.
    doc.SetHeader("urn:a&b'\"<>", "", "t", "app");
    doc.AddGroupAddress("R&B <1> 'x' \"y\"");
    doc.AddPS("A&B", 0, 0);
    const std::string text = doc.Document8();
    // In attribute values, all five of & ' " < > are escaped.
    EXPECT_NE(text.find("<m_rds:message xmlns:m_rds=\"urn:a&amp;b&apos;&quot;&lt;&gt;\" "
                        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n"),
              std::string::npos)
        << text;
    // An empty schema file leaves out the xsi:schemaLocation attribute altogether, not just its
    // value.
    EXPECT_EQ(text.find("schemaLocation"), std::string::npos);
    // In element text only &, < and > are escaped; the quotes stay as written.
    EXPECT_NE(text.find("<Group>R&amp;B &lt;1&gt; 'x' \"y\"</Group>"), std::string::npos);
    EXPECT_NE(text.find("<PS>A&amp;B</PS>"), std::string::npos);
    pugi::xml_document read;
    ASSERT_TRUE(read.load_string(text.c_str()));
    // Read back, the entities turn into the original namespace text again.
    EXPECT_STREQ(read.first_child().attribute("xmlns:m_rds").value(), "urn:a&b'\"<>");
}

TEST_F(XmlDocument, CommandForms)
{
    struct Case {
        const char* name;
        std::function<void(CUECP2XML&)> fill;
        const char* expected; // the UECPMessage element
    } cases[] = {
        {"nothing", [](CUECP2XML&) {}, "<UECPMessage/>\r\n"},
        {"site and encoder", [](CUECP2XML& d) { d.AddSiteEncoderAddress(1, 2); d.AddUECPAddress(0x42); d.AddIPAddress("127.0.0.1"); },
         "<UECPMessage>\r\n<Address>\r\n<SiteEncoderAddress>\r\n<Site>1</Site>\r\n<Encoder>2</Encoder>\r\n"
         "</SiteEncoderAddress>\r\n</Address>\r\n<Address>\r\n<UECPAddress>0042</UECPAddress>\r\n</Address>\r\n"
         "<Address>\r\n<IP>127.0.0.1</IP>\r\n</Address>\r\n</UECPMessage>\r\n"},
        {"PI, empty PS, free bytes", [](CUECP2XML& d) {
             // PI is written as four upper-case hex digits; an empty PS gives an empty element.
             d.AddPI(0xd3a1, 0, 0);
             d.AddPS("", 0, 0);
             const uint8_t bytes[] = {0x0A, 0xFF, 0x00};
             // The free bytes are written as two upper-case hex digits each, joined by commas; a
             // length of zero gives an empty FreeUECP element.
             d.AddFreeUECP(bytes, 3, 0, 0);
             d.AddFreeUECP(bytes, 0, 0, 0);
         },
         "<UECPMessage>\r\n<Message>\r\n<Command>\r\n<PI>D3A1</PI>\r\n</Command>\r\n</Message>\r\n"
         "<Message>\r\n<Command>\r\n<PS/>\r\n</Command>\r\n</Message>\r\n"
         "<Message>\r\n<Command>\r\n<FreeUECP>0A,FF,00</FreeUECP>\r\n</Command>\r\n</Message>\r\n"
         "<Message>\r\n<Command>\r\n<FreeUECP/>\r\n</Command>\r\n</Message>\r\n</UECPMessage>\r\n"},
        {"SPS forms", [](CUECP2XML& d) {
             // The buffer text is cut to its first 8 characters, BUFFER-O in the expected text.
             d.AddSPSBuffer("BUFFER-ONE-LONG"); // makes an SPS command with enable 1, time 1
             // The goldens show that enable 1 with time 5 gives an empty Command, and enable 0
             // gives an SPS element with Enable false and no children.
             d.AddSPS(1, 5, 0, 0);
             d.AddSPS(0, 5, 0, 0);
             d.AddSPS(1, 2, 0, 0);
             // The text goes into the SPS command made just before it. The last AddSPSBuffer call
             // adds nothing to the expected text.
             d.AddSPSText("text & more");
             d.AddSPSBuffer("ignored");
         },
         "<UECPMessage>\r\n<Message>\r\n<Command>\r\n<SPS Enable=\"true\">\r\n<Time>1</Time>\r\n<SPSText>\r\n"
         "<Buffers>\r\n<Buffer>BUFFER-O</Buffer>\r\n</Buffers>\r\n</SPSText>\r\n</SPS>\r\n</Command>\r\n</Message>\r\n"
         "<Message>\r\n<Command/>\r\n</Message>\r\n"
         "<Message>\r\n<Command>\r\n<SPS Enable=\"false\"/>\r\n</Command>\r\n</Message>\r\n"
         "<Message>\r\n<Command>\r\n<SPS Enable=\"true\">\r\n<Time>2</Time>\r\n<SPSText>\r\n"
         "<Text>text &amp; more</Text>\r\n</SPSText>\r\n</SPS>\r\n</Command>\r\n</Message>\r\n</UECPMessage>\r\n"},
        {"RT modes", [](CUECP2XML& d) {
             d.AddRTBuffer("first", 3); // makes a pre-clear RT command
             // A zero DSN is left out while PSN 7 is written; mode 0 comes out as Append.
             d.AddRT(0, 0, 7);
         },
         "<UECPMessage>\r\n<Message>\r\n<Command>\r\n<RT Mode=\"PreClear\">\r\n<BufferConfig>\r\n<Text>first</Text>\r\n"
         "<NumberOfTransmissions>3</NumberOfTransmissions>\r\n</BufferConfig>\r\n</RT>\r\n</Command>\r\n"
         "</Message>\r\n<Message>\r\n<PSN>7</PSN>\r\n<Command>\r\n<RT Mode=\"Append\"/>\r\n</Command>\r\n"
         "</Message>\r\n</UECPMessage>\r\n"},
    };
    for (const Case& c : cases) {
        doc.Clear();
        c.fill(doc);
        const std::string text = doc.Document8();
        // Only the part from UECPMessage to the end is compared, so the header texts do not matter
        // in these cases.
        const std::size_t at = text.find("<UECPMessage");
        ASSERT_NE(at, std::string::npos) << c.name;
        EXPECT_EQ(text.substr(at), std::string(c.expected) + "</m_rds:message>\r\n") << c.name;
        pugi::xml_document read;
        // Each form must also load as well-formed XML.
        EXPECT_TRUE(read.load_string(text.c_str())) << c.name;
    }
}

TEST_F(XmlDocument, HeaderKeepsItsTextsWhenAllThreeAreEmpty)
{
    // The three empty texts leave the earlier namespace, schema file and object type in place, but
    // the application name is replaced.
    doc.SetHeader("", "", "", "other");
    const std::string text = doc.Document8();
    EXPECT_NE(text.find("xsi:schemaLocation=\"urn:rds\nrds.xsd\""), std::string::npos);
    EXPECT_NE(text.find("<message_application>zelk.example/rds/other/STUDIO-PC</message_application>"),
              std::string::npos);
    // This document gets no SetHeader or SetClock call, so the defaults show.
    CUECP2XML fresh;
    fresh.SetComputerName("a-very-long-computer-name");
    const std::string defaults = fresh.Document8();
    // The computer name is cut to its first 15 characters in the application path.
    EXPECT_NE(defaults.find("/rds/lumastudio/a-very-long-com/"), std::string::npos) << defaults;
    // HostName() follows the same limit: never empty, at most 15 characters.
    EXPECT_LE(CUECP2XML::HostName().size(), 15u);
    EXPECT_FALSE(CUECP2XML::HostName().empty());
}

TEST_F(XmlDocument, BufferSizeRules)
{
    doc.AddUECPAddress(0x41);
    doc.AddTATP(1, 1, 0, 0);
    uint32_t needed = 0;
    doc.GetXMLUTF16(nullptr, needed);
    const std::string golden = Widened(Header("UTF-16", "START") + TaBody("true"));
    // The golden is UTF-16LE bytes, so halving gives its units including the mark, and one more
    // unit is the terminating zero.
    EXPECT_EQ(needed, golden.size() / 2 + 1); // mark, text, zero

    // One unit short: only the mark.
    std::u16string small(needed - 1, u'x');
    uint32_t size = needed - 1;
    doc.GetXMLUTF16(small.data(), size);
    // Only the mark is written and size reports that one unit; small[1] keeps its filler.
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(small[0], u'\xFEFF');
    EXPECT_EQ(small[1], u'x');

    std::u16string exact(needed, u'x');
    size = needed;
    doc.GetXMLUTF16(exact.data(), size);
    // With exactly the needed room the zero is written too, but size counts only the mark and the
    // text.
    EXPECT_EQ(size, needed - 1);
    EXPECT_EQ(exact[needed - 1], u'\0');

    uint32_t utf8 = 0;
    // A null buffer still returns true and gives the UTF-8 size.
    ASSERT_TRUE(doc.GetXMLUTF8(nullptr, utf8));
    std::string eight(utf8 - 1, 'x');
    size = utf8 - 1;
    ASSERT_TRUE(doc.GetXMLUTF8(eight.data(), size));
    // UTF-8 is all or nothing: one byte short returns true with size 0 and leaves the buffer as it
    // was.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(eight, std::string(utf8 - 1, 'x')); // nothing written

    uint32_t plain = 0;
    doc.GetXML(nullptr, plain);
    std::string part(10, '\0');
    size = 10;
    // The 8-bit form fills a short buffer with the first bytes of the text, with no terminator,
    // and size stays at the buffer length.
    doc.GetXML(part.data(), size);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(part, "<?xml vers");
}

TEST(XmlText, UndefinedCodePageBytesKeepTheirValue)
{
    std::u16string out;
    // The explicit length of 4 gives the exact bytes, so nothing depends on where the string
    // literal ends.
    ASSERT_TRUE(CUECP2XML::Cp1252ToUtf16(std::string("a\x81\x80z", 4), out));
    // 0x81 has no character in CP1252 and becomes U+0081, while 0x80 maps to U+20AC.
    EXPECT_EQ(out, (std::u16string{u'a', u'\x81', u'\x20AC', u'z'}));
}

// Header texts from an INI file saved as UTF-8 or in the code page come out
// as the same characters in every form, never encoded twice; caller texts
// (CP1252) beside them keep their conversion.
TEST_F(XmlDocument, HeaderTextsInUtf8OrInTheCodePage)
{
    // Each case gives one header text and what it must become in each of the three forms.
    const struct {
        const char* name;
        std::string given;    // as read from the INI file
        std::string utf8;     // in the UTF-8 form
        std::u16string wide;  // in the UTF-16 form
        std::string codePage; // in the 8-bit form
    } cases[] = {
        {"UTF-8", "urn:t\xC3\xABst", "urn:t\xC3\xABst", u"urn:t\u00EBst", "urn:t\xEBst"},
        {"CP1252", "urn:t\xEBst", "urn:t\xC3\xABst", u"urn:t\u00EBst", "urn:t\xEBst"},
        {"CP1252 euro", "urn:\x80", "urn:\xE2\x82\xAC", u"urn:\u20AC", "urn:\x80"},
        {"UTF-8 euro", "urn:\xE2\x82\xAC", "urn:\xE2\x82\xAC", u"urn:\u20AC", "urn:\x80"},
        {"UTF-8 beyond CP1252", "urn:\xE6\x97\xA5", "urn:\xE6\x97\xA5", u"urn:\u65E5", "urn:?"},
        {"UTF-8 beyond 16 bits", "urn:\xF0\x9D\x84\x9E", "urn:\xF0\x9D\x84\x9E", u"urn:\U0001D11E", "urn:?"},
        {"overlong form is no UTF-8", "urn:\xC0\xAE", "urn:\xC3\x80\xC2\xAE", u"urn:\u00C0\u00AE",
         "urn:\xC0\xAE"},
        {"ASCII", "urn:rds", "urn:rds", u"urn:rds", "urn:rds"},
    };
    for (const auto& c : cases) {
        // SetHeader comes before Clear() here, which also shows that Clear() keeps the header
        // texts. The same text goes into all three fields, with prefixes to tell them apart.
        doc.SetHeader(c.given, "s/" + c.given, "t/" + c.given, "rozaderuzo");
        doc.Clear();
        doc.AddUECPAddress(0x41);
        // The PS text is the caller's and is always read as CP1252, whatever form the header texts
        // had.
        doc.AddPS("Caf\xE9", 0, 0);

        std::string utf8;
        ASSERT_TRUE(doc.DocumentUtf8(utf8));
        EXPECT_NE(utf8.find("xmlns:m_rds=\"" + c.utf8 + "\""), std::string::npos) << c.name;
        // The schemaLocation value is the namespace, a line feed, then the schema file.
        EXPECT_NE(utf8.find("xsi:schemaLocation=\"" + c.utf8 + "\ns/" + c.utf8 + "\""), std::string::npos) << c.name;
        EXPECT_NE(utf8.find("<message_objecttype>t/" + c.utf8 + "</message_objecttype>"), std::string::npos)
            << c.name;
        EXPECT_NE(utf8.find("<PS>Caf\xC3\xA9</PS>"), std::string::npos) << c.name;
        pugi::xml_document read;
        ASSERT_TRUE(read.load_buffer(utf8.data(), utf8.size())) << c.name;
        EXPECT_EQ(read.first_child().attribute("xmlns:m_rds").value(), c.utf8) << c.name;

        std::u16string wide;
        ASSERT_TRUE(doc.DocumentUtf16(wide));
        // The wide expectations are compared as UTF-16 units, so U+1D11E is matched as its
        // surrogate pair.
        EXPECT_NE(wide.find(u"xmlns:m_rds=\"" + c.wide + u"\""), std::u16string::npos) << c.name;
        EXPECT_NE(wide.find(u"<message_objecttype>t/" + c.wide + u"</message_objecttype>"), std::u16string::npos)
            << c.name;
        EXPECT_NE(wide.find(u"<PS>Caf\u00E9</PS>"), std::u16string::npos) << c.name;

        const std::string eight = doc.Document8();
        EXPECT_NE(eight.find("xmlns:m_rds=\"" + c.codePage + "\""), std::string::npos) << c.name;
        EXPECT_NE(eight.find("<message_objecttype>t/" + c.codePage + "</message_objecttype>"), std::string::npos)
            << c.name;
        EXPECT_NE(eight.find("<PS>Caf\xE9</PS>"), std::string::npos) << c.name;
    }
}
