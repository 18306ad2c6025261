#pragma once
// The frames waiting to go out to one peer, bounded in frames and bytes, for
// senders that must never wait for a slow peer. A frame that does not fit
// drops the oldest frames not yet begun, so a peer that reads again gets the
// newest, and a frame begun is always finished, so the stream stays whole
// frames. Drops are counted by cause and overruns in episodes, so the owner
// can report a peer that does not read once per episode.
// No I/O and no locks: the owner (CTCP_IO) guards it with its send mutex.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

class FrameSendQueue {
public:
    // An acknowledgement is about a dozen bytes. The queue only fills once the
    // kernel's socket buffer (16 KiB and more) is full, and then holds 256
    // answers more: over two seconds of one output at its top rate, or one
    // answer from each of 256 outputs to a frame sent to all. 64 KiB caps a
    // queue of long answers (at most 796 bytes each) and what 255 studios
    // that do not read can cost together (16 MiB).
    static constexpr std::size_t kMaxFrames = 256;
    static constexpr std::size_t kMaxBytes = 64 * 1024;

    struct Losses {
        std::size_t overrun = 0;  // dropped for room (the peer did not take them)
        std::size_t episodes = 0; // overrun episodes begun
        std::size_t cleared = 0;  // still waiting when the queue was cleared
        bool overrunning = false; // an episode runs now
        bool operator==(const Losses&) const = default;
    };

    // maxFrames at least 1.
    explicit FrameSendQueue(std::size_t maxFrames = kMaxFrames, std::size_t maxBytes = kMaxBytes);

    // Appends a copy of frame (nothing for an empty one), dropping the oldest
    // frames not begun until it fits. false when the frame itself is dropped
    // (counted as overrun): it is longer than the byte bound, or only the
    // frame begun is left and there is no room beside it.
    bool Push(std::span<const uint8_t> frame);
    // Into an empty queue: a copy of frame, of which the first written bytes
    // went out already (the caller wrote them itself). Always kept, whatever
    // the bounds: a frame begun must be finished.
    void PushBegun(std::span<const uint8_t> frame, std::size_t written);

    bool Empty() const { return m_frames.empty(); }
    std::size_t Frames() const { return m_frames.size(); }
    // Bytes held, the part already written of the frame begun included.
    std::size_t Bytes() const { return m_bytes; }

    // What is left to write of the oldest frame; empty when nothing waits.
    std::span<const uint8_t> Next() const;
    // n bytes of Next() went out (n at most its size). A frame written whole
    // leaves the queue; an overrun episode ends when the last one does.
    void Written(std::size_t n);
    // Drops every frame (counted as cleared, the frame begun included) and
    // ends an overrun episode.
    void Clear();

    const Losses& Lost() const { return m_lost; }
    // An overrun episode runs: frames were dropped for room and the queue
    // has not drained since.
    bool Overrunning() const { return m_lost.overrunning; }

private:
    void CountOverrun();

    std::size_t m_maxFrames;
    std::size_t m_maxBytes;
    std::deque<std::vector<uint8_t>> m_frames;
    std::size_t m_offset = 0; // bytes of the oldest frame already written
    std::size_t m_bytes = 0;
    Losses m_lost;
};
