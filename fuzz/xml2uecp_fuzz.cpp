// libFuzzer target for the XML message reader: every input is read as a
// message body (as given, and as a zero-terminated text). A refused
// document leaves nothing; every frame read is a whole unstuffed UECP frame
// whose MFL counts its message, in the caller's buffer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "feeds/xml2uecp.h"
#include "fuzz/fuzz_check.h"

namespace {

void Check(CXML2UECP& reader)
{
    if (reader.Refused()) {
        Require(reader.GetAddressCount() == 0 && reader.GetMessageCount() == 0);
        return;
    }
    for (uint32_t i = 0; i < reader.GetAddressCount(); ++i) {
        AddressDataT a;
        Require(reader.GetAddress(i, a));
        Require(a.kind >= 1 && a.kind <= 4);
        Require(a.text.size() <= (a.kind == 3 ? 15u : 255u));
    }
    uint8_t frame[765];
    for (uint32_t i = 0; i < reader.GetMessageCount(); ++i) {
        uint32_t size = sizeof frame;
        Require(reader.GetMessage(i, frame, size));
        Require(size >= 8 && size <= sizeof frame);
        Require(frame[0] == 0xFE && frame[size - 1] == 0xFF);
        Require(frame[4] == size - 8);
    }
    uint32_t size = sizeof frame;
    Require(!reader.GetMessage(reader.GetMessageCount(), frame, size) && size == sizeof frame);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CXML2UECP reader;
    reader.SetXML(reinterpret_cast<const char*>(data), static_cast<long>(size));
    Check(reader);
    // The same bytes as a zero-terminated text (two zero bytes end a UTF-16 one).
    std::string text(reinterpret_cast<const char*>(data), size);
    text.append(2, '\0');
    reader.SetXML(text.c_str(), -1);
    Check(reader);
    return 0;
}
