// libFuzzer target for the radio-text extraction of the XML drop folder:
// every input is read as a drop file, in the line pieces the worker reads
// (up to and with '\n', at most 1,022 bytes). A text found must lie inside
// its piece between the markers, and its RT frame must carry it whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "feeds/xml_folder_input.h"
#include "fuzz/fuzz_check.h"

namespace {

void CheckPiece(std::string_view piece)
{
    const auto text = CXmlFolderInput::FindRadioText(piece);
    if (!text)
        return;
    const std::size_t from = static_cast<std::size_t>(text->data() - piece.data());
    Require(text->data() >= piece.data() && from + text->size() <= piece.size());
    Require(from >= 9 && piece.substr(from - 9, 9) == "<![CDATA[");
    Require(piece.substr(from + text->size(), 12) == "]]></STRING_");
    Require(piece.substr(0, from - 9).find("<STRING_") != std::string_view::npos);
    Require(text->find("]]></STRING_") == std::string_view::npos);

    std::array<uint8_t, CXmlFolderInput::kMaxFrame> frame{};
    const int n = static_cast<int>(text->size());
    const int length = CXmlFolderInput::BuildRTFrame(*text, frame);
    if (n < 1 || n > CXmlFolderInput::kMaxText) {
        Require(length == 0);
        return;
    }
    Require(length == n + 13);
    Require(frame[0] == 0xFE && frame[static_cast<std::size_t>(length - 1)] == 0xFF);
    Require(frame[4] == n + 5 && frame[5] == 0x0A && frame[8] == n + 1 && frame[9] == 0x48);
    Require(std::memcmp(frame.data() + 10, text->data(), text->size()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    std::size_t pos = 0;
    while (pos < file.size()) {
        std::size_t end = file.find('\n', pos);
        end = end == std::string_view::npos ? file.size() : end + 1;
        end = std::min(end, pos + static_cast<std::size_t>(CXmlFolderInput::kLinePiece));
        CheckPiece(file.substr(pos, end - pos));
        pos = end;
    }
    return 0;
}
