#pragma once
// One XML message document (target addresses and RDS commands) written in
// 8-bit, UTF-8 or UTF-16 with a byte-order mark. The text comes from a small
// writer of our own, so that every byte (CRLF line ends, &apos;, empty-element
// tags) comes out as the receivers expect. One thread at a time per instance.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

struct AddressDataT {
    uint32_t kind = 0; // 1 UECP address, 2 site and encoder, 3 IP, 4 group
    uint16_t address = 0; // kinds 1, 2: site << 6 | encoder
    std::string text;     // kind 3 (at most 15 characters), kind 4 (at most 255)
};

struct RTBufferConfig {
    uint8_t numberOfTransmissions = 0;
    std::string text; // at most 64 characters
};

struct MessageDataT {
    uint32_t kind = 0; // 1 PI, 2 PS, 3 SPS, 4 TA/TP, 5 PTY, 6 RT, 7 free UECP
    uint8_t dsn = 0;
    uint8_t psn = 0;
    uint16_t pi = 0;
    std::string ps; // at most 8 characters
    uint8_t ta = 0;
    uint8_t tp = 0;
    uint8_t pty = 0;
    std::vector<uint8_t> freeBytes; // at most 256
    uint8_t spsEnable = 1;
    uint8_t spsTime = 1;
    std::string spsText;               // at most 160 characters
    std::vector<std::string> spsBuffers; // each at most 8 characters
    uint32_t rtMode = 0; // 1 pre-clear, else append
    std::vector<RTBufferConfig> rtBuffers;
};

class CUECP2XML {
public:
    // UTC time of a document: seconds since 1970 and milliseconds.
    using Clock = std::function<std::time_t(int& millisecond)>;

    CUECP2XML();
    virtual ~CUECP2XML();
    CUECP2XML(const CUECP2XML&) = delete;
    CUECP2XML& operator=(const CUECP2XML&) = delete;

    // The document with the ISO-8859-1 declaration, as 8-bit text. A null
    // buffer sets size to the length; else writes min(size, length) bytes
    // (no terminating zero) and sets size to that.
    virtual void GetXML(char* buffer, uint32_t& size);
    // With all three of the first texts empty only the application changes;
    // otherwise all four are replaced, empty ones included.
    virtual void SetHeader(const std::string& rdsNamespace, const std::string& schemaLocation,
                           const std::string& objectType, const std::string& application);
    // Empties both lists; the header stays.
    virtual void Clear();
    virtual void AddIPAddress(const std::string& ip);
    virtual void AddSiteEncoderAddress(uint16_t site, uint16_t encoder);
    virtual void AddUECPAddress(uint16_t address);
    virtual void AddGroupAddress(const std::string& group);
    virtual void AddPI(uint16_t pi, uint8_t dsn, uint8_t psn);
    virtual void AddPS(const std::string& ps, uint8_t dsn, uint8_t psn);
    virtual void AddSPS(uint8_t enable, uint8_t time, uint8_t dsn, uint8_t psn);
    // To the last SPS command (made when there is none).
    virtual void AddSPSBuffer(const std::string& text);
    virtual void AddSPSText(const std::string& text);
    virtual void AddTATP(uint8_t ta, uint8_t tp, uint8_t dsn, uint8_t psn);
    virtual void AddPTY(uint8_t pty, uint8_t dsn, uint8_t psn);
    virtual void AddRT(uint32_t mode, uint8_t dsn, uint8_t psn);
    // To the last RT command (made, pre-clear, when there is none).
    virtual void AddRTBuffer(const std::string& text, uint8_t transmissions);
    virtual void AddFreeUECP(const uint8_t* bytes, uint32_t count, uint8_t dsn, uint8_t psn);
    // UTF-8 with its declaration. A null buffer sets size to the length + 1;
    // else writes text and zero when both fit (size := length), or nothing
    // (size := 0). false when the text could not be converted.
    virtual bool GetXMLUTF8(char* buffer, uint32_t& size);
    // UTF-16LE with its declaration and a byte-order mark. A null buffer sets
    // size to units + 2; else writes mark, text and a zero unit when all fit
    // (size := units + 1), or only the mark (size := 1).
    virtual void GetXMLUTF16(char16_t* buffer, uint32_t& size);

    // The whole forms at once, built in growing buffers. false (and out
    // empty) when the document could not be converted.
    std::string Document8(); // ISO-8859-1 declaration
    bool DocumentUtf8(std::string& out);
    bool DocumentUtf16(std::u16string& out); // mark first, no terminating zero

    const std::vector<AddressDataT>& Addresses() const { return m_addresses; }
    const std::vector<MessageDataT>& Messages() const { return m_messages; }

    // For tests: a fixed clock and computer name. The defaults are the
    // system clock (UTC) and the host name (at most 15 characters,
    // "UNKNOWN" when there is none).
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    void SetComputerName(const std::string& name) { m_computerName = name.substr(0, 15); }

    // The host's name cut to 15 characters, "UNKNOWN" when it cannot be read.
    static std::string HostName();
    // The text of the document in the given encoding name, with the current
    // lists and header and a time stamp of now.
    // utf8: the document in UTF-8, else in CP1252.
    std::string BuildText(const char* encoding, bool utf8);
    // CP1252 to UTF-16; bytes the code page leaves undefined keep their value.
    static bool Cp1252ToUtf16(const std::string& text, std::u16string& out);
    static std::string Utf16ToUtf8(const std::u16string& text);
    // Whether text is well-formed UTF-8 (no overlong forms, no surrogates).
    static bool IsUtf8(const std::string& text);
    // UTF-8 to CP1252; a character CP1252 lacks, or a broken sequence, is '?'.
    static std::string Utf8ToCp1252(const std::string& text);
    // A header text as UTF-8, and as CP1252 (see above).
    static std::string HeaderUtf8(const std::string& text);
    static std::string HeaderCp1252(const std::string& text);

    static constexpr const char* kOrganisation = "zelk.example";

private:
    // A new message of kind at the end of the list.
    MessageDataT& NewMessage(uint32_t kind, uint8_t dsn, uint8_t psn);
    MessageDataT& LastOfKind(uint32_t kind);

    std::vector<AddressDataT> m_addresses;
    std::vector<MessageDataT> m_messages;
    std::string m_namespace;
    std::string m_schemaLocation;
    std::string m_objectType;
    std::string m_application;
    std::string m_computerName;
    Clock m_clock;
};
