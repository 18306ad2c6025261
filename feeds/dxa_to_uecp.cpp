// The DXA-to-UECP conversion of CDXAInput: one destuffed DXA frame into the
// UECP frames the encoder of the address table's entry gets. Pure.
#include <algorithm>
#include <initializer_list>

#include "engine/codec/dxa.h"
#include "engine/util/text_format.h"
#include "feeds/dxa_input.h"

namespace {

constexpr int kCmdPagingShort = 0x01;
constexpr int kCmdPagingLong = 0x02;
constexpr int kCmdPaging = 0x03;
constexpr int kCmdTdc = 0x43;
constexpr int kCmdInHouse = 0x44;
constexpr int kCmdFreeFormat = 0x45;
constexpr int kCmdTmc = 0x51;
constexpr int kCmdEon = 0x80;

// Builds the UECP frames of one DXA frame; every byte it takes must lie in
// the frame's data (positions 5 .. n-4).
class Builder {
public:
    Builder(const uint8_t* frame, int length, int address, DxaConversion& out)
        : m_f(frame), m_n(length), m_address(address), m_out(out)
    {
    }

    bool Has(int position) const { return position >= 0 && position <= m_n - 4; }
    uint8_t At(int position) const { return m_f[position]; }

    // Ends the conversion with the error line (the frames before stay).
    void Fail()
    {
        if (m_out.error.empty())
            m_out.error = FormatText("Frame length does not match ( %s )!", DxaTypeName(m_n > 4 ? m_f[4] : 0).c_str());
    }
    bool Failed() const { return !m_out.error.empty(); }

    // The conversion goes on past a fault it could mend (one line per frame).
    void Mended(const std::string& text)
    {
        if (m_out.mended.empty())
            m_out.mended = text;
    }

    // FE, address, SQC 0, MFL, the message, CRC 0 0 (the output fills SQC and CRC), FF.
    void Emit(const std::vector<uint8_t>& message)
    {
        if (message.size() > 255) {
            Fail();
            return;
        }
        std::vector<uint8_t> frame{0xFE, static_cast<uint8_t>((m_address >> 8) & 0xFF),
                                   static_cast<uint8_t>(m_address & 0xFF), 0x00,
                                   static_cast<uint8_t>(message.size())};
        frame.insert(frame.end(), message.begin(), message.end());
        frame.insert(frame.end(), {0x00, 0x00, 0xFF});
        m_out.frames.push_back(std::move(frame));
    }

    // Appends count frame bytes from position from.
    void Append(std::vector<uint8_t>& message, int from, int count) const
    {
        for (int i = 0; i < count; ++i)
            message.push_back(m_f[from + i]);
    }

    // The paging number N of bytes 5..7 as three bytes.
    void AppendNumber(std::vector<uint8_t>& message) const
    {
        const int number = CDXAInput::Bcd3ToInt(m_f[5], m_f[6], m_f[7]);
        message.push_back(static_cast<uint8_t>((number >> 16) & 0x0F));
        message.push_back(static_cast<uint8_t>((number >> 8) & 0xFF));
        message.push_back(static_cast<uint8_t>(number & 0xFF));
    }

    void Line(const std::string& text) { m_out.itemLines.push_back(text); }

    int Length() const { return m_n; }

private:
    const uint8_t* m_f;
    int m_n;
    int m_address;
    DxaConversion& m_out;
};

// Item text for a log line: control characters would break the line.
std::string ItemText(const uint8_t* bytes, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text.push_back(bytes[i] < 0x20 ? '.' : static_cast<char>(bytes[i]));
    return text;
}

void ConvertEon(Builder& b, const CDXAInput::PsnTpTable& psnTp, int dummyFrame)
{
    if (!b.Has(5)) {
        b.Fail();
        return;
    }
    const int listLength = b.At(5);
    if (listLength == 0) {
        if (dummyFrame == 1)
            b.Emit({});
        return;
    }
    bool taSeen = false;
    int ta = 0, tp = -1, taTpDsn = 0;
    // L counts from byte 5 itself or only the item bytes: either way every
    // item starts before it, so an item past the frame's data means a list
    // longer than the frame.
    for (int p = 1; p < listLength;) {
        const int at = 5 + p;
        if (!b.Has(at)) {
            b.Fail();
            return;
        }
        const int type = b.At(at);
        int itemLength = 0;
        switch (type) {
        case 1: itemLength = 5; break;
        case 2: itemLength = 11; break;
        case 3: case 4: case 6: case 7: case 8: itemLength = 4; break;
        case 5: itemLength = 6; break;
        case 9:
            if (!b.Has(at + 3)) {
                b.Fail();
                return;
            }
            itemLength = b.At(at + 3) + 4; // a text too long for an RT is cut below
            break;
        default:
            itemLength = 0;
            break;
        }
        if (itemLength == 0)
            break; // an unknown item type ends the list
        if (!b.Has(at + itemLength - 1)) {
            b.Fail();
            return;
        }
        const uint8_t dsn = b.At(at + 1);
        const uint8_t psn = b.At(at + 2);
        const std::string head = FormatText("DXA80: DSN:%02d PSN:%02d ", dsn, psn);
        std::vector<uint8_t> message;
        switch (type) {
        case 1:
            message = {0x01, dsn, psn, b.At(at + 3), b.At(at + 4)};
            b.Line(head + FormatText("PI:%04X", b.At(at + 3) << 8 | b.At(at + 4)));
            break;
        case 2: {
            message = {0x02, dsn, psn};
            b.Append(message, at + 3, 8);
            b.Line(head + "PS:" + ItemText(message.data() + 3, 8));
            break;
        }
        case 3:
            tp = b.At(at + 3);
            taTpDsn = dsn;
            b.Line(head + FormatText("TP:%d", tp));
            break;
        case 4:
            ta = b.At(at + 3);
            taSeen = true;
            taTpDsn = dsn;
            b.Line(head + FormatText("TA:%d", ta));
            break;
        case 5: {
            const int day = CDXAInput::BcdToInt(b.At(at + 3));
            const int hour = CDXAInput::BcdToInt(b.At(at + 4));
            const int minute = CDXAInput::BcdToInt(b.At(at + 5));
            const int pin = day << 11 | hour << 6 | minute;
            message = {0x06, dsn, psn, static_cast<uint8_t>((pin >> 8) & 0xFF), static_cast<uint8_t>(pin & 0xFF)};
            b.Line(head + FormatText("PIN:%02d,%02d,%02d", day, hour, minute));
            break;
        }
        case 6:
            message = {0x07, dsn, psn, b.At(at + 3)};
            b.Line(head + FormatText("PTY:%d", b.At(at + 3)));
            break;
        case 7:
            message = {0x05, dsn, psn, b.At(at + 3)};
            b.Line(head + FormatText("MS:%d", b.At(at + 3)));
            break;
        case 8:
            message = {0x04, dsn, psn, b.At(at + 3)};
            b.Line(head + FormatText("DI:%d", b.At(at + 3)));
            break;
        case 9: {
            // An RT carries at most 64 characters: the rest is cut, and the
            // items after it still go.
            const int t = std::min<int>(b.At(at + 3), CDXAInput::kMaxRtText);
            if (t < b.At(at + 3))
                b.Mended(FormatText("Radio text of %d characters cut to %d ( EON )!", b.At(at + 3), t));
            message = {0x0A, dsn, psn, static_cast<uint8_t>(t + 1), 0x00};
            b.Append(message, at + 4, t);
            b.Line(head + "RT:" + ItemText(message.data() + 5, t));
            break;
        }
        default:
            break;
        }
        if (!message.empty())
            b.Emit(message);
        p += itemLength;
    }
    if (taSeen) {
        // Without a TP item the TP value comes from the table, by the PSN the frame carries (0).
        const int psn = 0;
        const int tpValue = tp >= 0 ? tp : psnTp[psn];
        b.Emit({0x03, static_cast<uint8_t>(taTpDsn), static_cast<uint8_t>(psn),
                static_cast<uint8_t>(((tpValue << 1) | ta) & 0xFF)});
    }
}

// One UECP frame per block of the given size; the count is byte 6.
template <class MakeMessage>
void ConvertBlocks(Builder& b, int blockSize, MakeMessage&& make)
{
    if (!b.Has(6)) {
        b.Fail();
        return;
    }
    const int count = b.At(6);
    for (int i = 0; i < count; ++i) {
        const int from = 7 + blockSize * i;
        if (!b.Has(from + blockSize - 1)) {
            b.Fail();
            return;
        }
        b.Emit(make(from));
    }
}

} // namespace

DxaConversion CDXAInput::ConvertCommand(const uint8_t* frame, int length, int uecpAddress, const PsnTpTable& psnTp,
                                        int dummyFrame)
{
    DxaConversion out;
    if (length < kMinFrame)
        return out;
    Builder b(frame, length, uecpAddress, out);
    const int n = length;
    std::vector<uint8_t> message;
    switch (frame[4]) {
    case kCmdPagingShort:
        if (!b.Has(12))
            return b.Fail(), out;
        message = {0x08};
        b.AppendNumber(message);
        b.Append(message, 8, 5);
        b.Emit(message);
        break;
    case kCmdPagingLong:
        if (!b.Has(16))
            return b.Fail(), out;
        message = {0x20};
        b.AppendNumber(message);
        b.Append(message, 8, 9);
        b.Emit(message);
        break;
    case kCmdPaging: {
        if (n < 11)
            return b.Fail(), out;
        const int c = n - 11;
        message = {0x1B, static_cast<uint8_t>((c + 3) & 0xFF)};
        b.AppendNumber(message);
        b.Append(message, 8, c);
        b.Emit(message);
        break;
    }
    case kCmdTdc: {
        if (n < 9)
            return b.Fail(), out;
        const int d = n - 9;
        const int c = (d + 3) / 4 * 4;
        message = {0x26, static_cast<uint8_t>((c + 2) & 0xFF), 0x00, static_cast<uint8_t>(frame[5] & 0x1F)};
        b.Append(message, 6, d);
        message.resize(message.size() + static_cast<std::size_t>(c - d), 0x00);
        b.Emit(message);
        break;
    }
    case kCmdTmc:
        if (!b.Has(16))
            return b.Fail(), out;
        message = {0x30, 0x06, 0x02};
        b.Append(message, 12, 5);
        b.Emit(message);
        break;
    case kCmdInHouse:
        ConvertBlocks(b, 5, [&](int from) {
            std::vector<uint8_t> m{0x25, 0x00};
            b.Append(m, from, 5);
            return m;
        });
        break;
    case kCmdFreeFormat:
        ConvertBlocks(b, 6, [&](int from) {
            std::vector<uint8_t> m{0x24, static_cast<uint8_t>((frame[from] >> 3) & 0x1F),
                                   static_cast<uint8_t>(frame[from + 1] & 0x7F)};
            b.Append(m, from + 2, 4);
            return m;
        });
        break;
    case kCmdEon:
        ConvertEon(b, psnTp, dummyFrame);
        break;
    default:
        break;
    }
    return out;
}

std::array<uint8_t, 14> CDXAInput::BuildEwsFrame(const uint8_t* block)
{
    return {0xFE, 0x00, 0x00, 0x00, 0x06, 0x2B, static_cast<uint8_t>(block[2] & 0x1F),
            block[3], block[4], block[5], block[6], 0x00, 0x00, 0xFF};
}
