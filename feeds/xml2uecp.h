#pragma once
// Reads an XML message document (the format CUECP2XML writes) back into its
// target addresses and RDS commands, and builds one unstuffed UECP frame per
// command (address, SQC and CRC are the sending output's). A document that
// cannot be read safely (too long, not well-formed, with a DOCTYPE) is refused
// whole, the reason in Error(). One thread at a time per instance.
#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "feeds/uecp2xml.h"

class CXML2UECP {
public:
    static constexpr std::size_t kMaxDocument = 64 * 1024;
    static constexpr std::size_t kWorkBuffer = 768;
    static constexpr std::size_t kMaxSpsBuffers = 20;
    // The message field length is one byte.
    static constexpr std::size_t kMaxFreeBytes = 255;

    CXML2UECP();
    virtual ~CXML2UECP();
    CXML2UECP(const CXML2UECP&) = delete;
    CXML2UECP& operator=(const CXML2UECP&) = delete;

    virtual void Clear();
    // Appends the addresses and commands of a CP1252 document of length bytes.
    virtual void Parse(const char* text, std::size_t length);
    // Fills the record's SPS buffers from its SPS text: up to 20 windows of
    // 8 characters, s apart, s the smallest step from 1 on that covers it.
    virtual void SplitText(MessageDataT& record);
    // The command's frame when it fits size bytes: size := its length, else 0.
    virtual void BuildUECPFrame(const MessageDataT& record, uint8_t* buffer, uint32_t& size);
    // Reads a whole document (length -1: up to a zero byte); lists emptied first.
    virtual void SetXML(const char* text, long length);
    virtual uint32_t GetAddressCount() const { return static_cast<uint32_t>(m_addresses.size()); }
    virtual bool GetAddress(uint32_t i, AddressDataT& out) const;
    virtual uint32_t GetMessageCount() const { return static_cast<uint32_t>(m_messages.size()); }
    // Frame of command i into buffer (size: capacity in, frame length out).
    virtual bool GetMessage(uint32_t i, uint8_t* buffer, uint32_t& size);

    bool Refused() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }
    const std::vector<std::string>& Notes() const { return m_notes; }
    const std::vector<MessageDataT>& Messages() const { return m_messages; }

    // The test for UTF-16 text without a mark.
    static bool LooksLikeUtf16(const uint8_t* bytes, std::size_t length);
    // The encoding name of the declaration: between the two double quotes
    // after "encoding", all within the first 100 bytes; "" when none.
    static std::string DeclaredEncoding(const char* text, std::size_t length);

private:
    void ParseUtf8(const char* text, std::size_t length);
    void ReadCommand(uint8_t dsn, uint8_t psn, const pugi::xml_node& command);

    std::vector<AddressDataT> m_addresses;
    std::vector<MessageDataT> m_messages;
    std::string m_error;
    std::vector<std::string> m_notes;
};
