#pragma once
// Cuts frames out of a byte stream, one byte at a time, without any I/O: the
// receive threads only feed it what they read.
//
// UECP framing: a frame runs from 0xFE to the next 0xFF inclusive; bytes
// outside a frame are dropped; inside a frame every byte is kept (a 0xFE too,
// since stuffing keeps it out of a sound frame).
// DXA framing: a frame runs from 0xFF to the next 0xFF inclusive; 0xFF bytes
// that follow directly on the opening 0xFF are skipped, so FF FF 12 34 FF
// gives FF 12 34 FF.
// A frame that would grow past kFrameBufferSize before its closing byte is
// dropped (and counted); the byte that did not fit is looked at again as the
// first byte outside a frame, so the cutter picks up at the next opening byte.
//
// One cutter belongs to one stream and one thread; it has no locks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

enum class FrameKind { Uecp, Dxa };

class FrameCutter {
public:
    static constexpr std::size_t kFrameBufferSize = 1024;

    explicit FrameCutter(FrameKind kind) : m_kind(kind) {}

    // Moves the machine by one byte; true when that byte closed a frame,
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

    std::span<const uint8_t> Frame() const { return {m_buffer.data(), m_length}; }
    // Frames dropped for growing past the buffer.
    std::size_t Overflows() const { return m_overflows; }
    bool InFrame() const { return m_state == State::JustOpened || m_state == State::InFrame; }
    void Reset();

private:
    enum class State {
        Hunting,      // outside a frame: waiting for the opening byte
        JustOpened,   // DXA: the opening 0xFF is stored; further 0xFF are skipped
        InFrame,      // storing bytes up to the closing 0xFF
        Complete,     // the last byte closed a frame; Frame() shows it
    };

    bool Hunt(uint8_t byte);
    bool Store(uint8_t byte);

    FrameKind m_kind;
    State m_state = State::Hunting;
    std::array<uint8_t, kFrameBufferSize> m_buffer{};
    std::size_t m_length = 0;
    std::size_t m_overflows = 0;
};
