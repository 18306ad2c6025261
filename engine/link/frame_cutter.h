#pragma once
// Cuts frames out of a byte stream, one byte at a time, without any I/O: the
// network receive threads and the serial readers only feed it what they read.
//
// A frame runs from the policy's opening byte to the next 0xFF inclusive;
// bytes outside a frame are dropped. The policy says:
// - opening: 0xFE for UECP, 0xFF for DXA;
// - maxLength: the most bytes a frame holds, opening and closing byte
//   included (at most kFrameBufferSize);
// - overLong, for a frame that holds maxLength bytes and has not closed:
//   DropAndHunt  the next byte drops it (counted in Overflows) and is looked
//                at again as the first byte outside a frame, so the cutter
//                picks up at the next opening byte;
//   DeliverAsIs  it is handed out as it stands;
// - repeatedOpener, for opening bytes right after the opening byte:
//   Keep     stored as data;
//   SkipRun  skipped, however many come;
//   SkipOne  the first one skipped (with 0xFF as opening byte a second one
//            closes the frame).
//
// The links' policies (names below):
//   network links  UECP FE..FF, 1024, drop and hunt, keep
//                  DXA  FF..FF, 1024, drop and hunt, skip the run
//   serial links   UECP FE..FF,  765, deliver as is, skip the run
//                  DXA  FF..FF,  250, deliver as is, skip one
//
// One cutter belongs to one stream and one thread; it has no locks.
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
