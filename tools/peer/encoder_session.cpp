/*
 * Drives one simulated encoder stream. Bytes go one at a time into the FrameCutter, and every cut
 * piece passes through OnCut. OnCut records the piece, counts frames toward closeAfter and, for a
 * good UECP frame, picks the replies the options ask for. Acknowledgements echo the received
 * frame's sequence counter. Each built frame, acknowledgement or answer, takes the session's own
 * counter, which wraps from 255 to 0.
 */
#include "tools/peer/encoder_session.h"

namespace peer {

const char* AnswerModeName(AnswerMode mode)
{
    switch (mode) {
    case AnswerMode::Ack: return "ack";
    case AnswerMode::Delay: return "delay";
    case AnswerMode::Silent: return "silent";
    case AnswerMode::AnswerAck: return "answer-ack";
    case AnswerMode::AckAnswer: return "ack-answer";
    }
    return "?";
}

std::optional<AnswerMode> AnswerModeFromName(std::string_view name)
{
    // Looks a name up through AnswerModeName, so both directions stay in step; an unknown name
    // gives nullopt.
    for (AnswerMode m : {AnswerMode::Ack, AnswerMode::Delay, AnswerMode::Silent, AnswerMode::AnswerAck,
                         AnswerMode::AckAnswer}) {
        if (name == AnswerModeName(m))
            return m;
    }
    return std::nullopt;
}

EncoderSession::EncoderSession(int index, const EncoderOptions& options)
    : m_index(index), m_options(options), m_cutter(options.shortFrames)
{
}

uint16_t EncoderSession::AnswerAddress(uint16_t received) const
{
    return m_options.answerAddress >= 0 ? static_cast<uint16_t>(m_options.answerAddress) : received;
}

void EncoderSession::OnBytes(const uint8_t* bytes, std::size_t count, int64_t nowUs, std::vector<Record>& records,
                             std::vector<Reply>& replies)
{
    // Feeding stops after the byte that completed the closing frame, so later bytes in the same
    // read are neither cut nor recorded.
    for (std::size_t i = 0; i < count && !m_wantsClose; ++i)
        m_cutter.Feed(bytes[i], [&](Cut&& cut) { OnCut(std::move(cut), nowUs, records, replies); });
}

void EncoderSession::OnEnd(int64_t nowUs, std::vector<Record>& records)
{
    std::vector<Reply> ignored;
    // Replies to a piece flushed at the end are discarded; only its record is kept.
    m_cutter.Flush([&](Cut&& cut) { OnCut(std::move(cut), nowUs, records, ignored); });
}

void EncoderSession::OnCut(Cut&& cut, int64_t nowUs, std::vector<Record>& records, std::vector<Reply>& replies)
{
    records.push_back(RecordFromCut(m_index, nowUs, cut));
    // Junk is recorded but is not counted as a frame.
    if (cut.kind == CutKind::Junk)
        return;
    ++m_frames;
    // With closeAfter 3, the third frame sets the flag even when it is a DXA or broken frame,
    // because frames are counted before that check.
    if (m_options.closeAfter > 0 && m_frames >= m_options.closeAfter)
        m_wantsClose = true;
    // DXA encoders never answer; broken frames get no answer either.
    if (cut.kind == CutKind::Dxa || !records.back().Ok())
        return;
    UecpFrame f = cut.kind == CutKind::Short ? ParseShortUecp(cut.bytes) : ParseUecp(cut.bytes);
    m_lastAddress = f.address;
    uint16_t address = AnswerAddress(f.address);
    uint8_t code = m_options.ackCode;
    AnswerMode mode = m_options.mode;
    // A message with MEC 0x03 and bit 0 of its fourth byte set counts as TA on; for example 03 xx
    // xx 01 takes taOnCode and taOnMode where they are set.
    if (f.message.size() >= 4 && f.message[0] == 0x03 && (f.message[3] & 1) != 0) {
        if (m_options.taOnCode >= 0)
            code = static_cast<uint8_t>(m_options.taOnCode);
        mode = m_options.taOnMode.value_or(mode);
    }
    switch (mode) {
    case AnswerMode::Silent:
        break;
    case AnswerMode::Ack:
        replies.push_back({0, BuildAck(address, NextSqc(), code, f.sqc)});
        break;
    case AnswerMode::Delay:
        replies.push_back({m_options.delayMs, BuildAck(address, NextSqc(), code, f.sqc)});
        break;
    case AnswerMode::AnswerAck:
        replies.push_back({0, BuildUecp(address, NextSqc(), m_options.answer)});
        // Here the answer takes its counter before the acknowledgement, because each case consumes
        // counters in build order.
        replies.push_back({m_options.delayMs, BuildAck(address, NextSqc(), code, f.sqc)});
        break;
    case AnswerMode::AckAnswer:
        replies.push_back({0, BuildAck(address, NextSqc(), code, f.sqc)});
        replies.push_back({m_options.delayMs, BuildUecp(address, NextSqc(), m_options.answer)});
        break;
    }
}

Bytes EncoderSession::Unsolicited()
{
    // Uses the last good frame's address, or 0 before any frame has arrived, unless answerAddress
    // overrides it.
    return BuildUecp(AnswerAddress(m_lastAddress), NextSqc(), m_options.answer);
}

} // namespace peer
