#pragma once
// Cuts frames out of a byte stream one byte at a time, without any I/O, so that
// every link frames alike. A frame runs from the policy's opening byte to the
// next 0xFF; bytes outside a frame are dropped. A frame that reaches maxLength
// unclosed is dropped and the cutter hunts for the next opening byte
// (DropAndHunt), or is handed out as it stands (DeliverAsIs). Opening bytes
// right after the opening byte are data (Keep), all skipped (SkipRun), or the
// first one skipped (SkipOne). One cutter per stream and thread; no locks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

enum class OverLong { DropAndHunt, DeliverAsIs };
enum class RepeatedOpener { Keep, SkipRun, SkipOne };

struct FramePolicy {
    uint8_t opening;
    std::size_t maxLength;
    OverLong overLong;
    RepeatedOpener repeatedOpener;
};

inline constexpr FramePolicy kUecpStreamFraming{0xFE, 1024, OverLong::DropAndHunt, RepeatedOpener::Keep};
inline constexpr FramePolicy kDxaStreamFraming{0xFF, 1024, OverLong::DropAndHunt, RepeatedOpener::SkipRun};
inline constexpr FramePolicy kUecpSerialFraming{0xFE, 765, OverLong::DeliverAsIs, RepeatedOpener::SkipRun};
inline constexpr FramePolicy kDxaSerialFraming{0xFF, 250, OverLong::DeliverAsIs, RepeatedOpener::SkipOne};

class FrameCutter {
public:
    static constexpr std::size_t kFrameBufferSize = 1024;

    // maxLength is held to 2 .. kFrameBufferSize.
    explicit FrameCutter(const FramePolicy& policy);

    // Moves the machine by one byte; true when that byte completed a frame,
    // which Frame() then shows until the next call.
    bool Feed(uint8_t byte);

    // Feeds every byte and calls onFrame(std::span<const uint8_t>) per frame.
    template <class OnFrame>
    void FeedAll(std::span<const uint8_t> bytes, OnFrame&& onFrame)
    {
        for (uint8_t byte : bytes)
            if (Feed(byte))
                onFrame(Frame());
    }

    // The frame the last Feed completed; while InFrame(), the bytes so far.
    std::span<const uint8_t> Frame() const { return {m_buffer.data(), m_length}; }
    // Frames dropped for growing past maxLength (DropAndHunt only).
    std::size_t Overflows() const { return m_overflows; }
    bool InFrame() const { return m_state == State::JustOpened || m_state == State::InFrame; }
    // Forgets a frame in progress; the counter stays.
    void Reset();

private:
    enum class State {
        Hunting,    // outside a frame: waiting for the opening byte
        JustOpened, // the opening byte is stored; repeated opening bytes follow the policy
        InFrame,    // storing bytes up to the closing 0xFF
        Complete,   // the last byte completed a frame; Frame() shows it
    };

    bool Hunt(uint8_t byte);
    bool Store(uint8_t byte);

    FramePolicy m_policy;
    State m_state = State::Hunting;
    std::array<uint8_t, kFrameBufferSize> m_buffer{};
    std::size_t m_length = 0;
    std::size_t m_overflows = 0;
};
