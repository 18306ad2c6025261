#pragma once
// Where worker state goes: the operator interface implements this with queued
// calls into its GUI thread; tests record. Post never blocks on the receiver.
#include <atomic>
#include <cstdint>

namespace platform {

// What the workers of one row leave for the view between its refreshes: a
// mark that the row's figures (counters, timing, TA/PTY) changed, and the
// number of state posts made so far, so that a mark taken by a periodic
// refresh is never shown before a state post made ahead of it. One word:
// bit 0 the mark, the bits above the posts (counted modulo 2^31).
// Any thread; no allocation, no lock.
class RowChange {
public:
    // A post as it leaves: its number, and whether a mark was waiting (then
    // the view shows the marked figures first; the mark goes with the post).
    struct StatePost {
        uint32_t number;
        bool markedBefore;
    };

    // Marks the figures changed: true when this is the first mark since the
    // view last took one (whoever sees true wakes the view).
    bool Mark()
    {
        if (m_word.load(std::memory_order_relaxed) & 1u)
            return false;
        return (m_word.fetch_or(1u) & 1u) == 0;
    }
    // Counts a state post and takes the mark with it.
    StatePost BeginStatePost()
    {
        uint32_t old = m_word.load();
        while (!m_word.compare_exchange_weak(old, (old + 2u) & ~1u)) {
        }
        return {Posts(old + 2u), (old & 1u) != 0};
    }
    // View: takes the mark when every state post so far has been handled
    // (handled is the number of the last one); false when there is no mark
    // or a post is still on its way.
    bool TakeMark(uint32_t handled)
    {
        uint32_t word = m_word.load();
        while ((word & 1u) && Posts(word) == handled)
            if (m_word.compare_exchange_weak(word, word & ~1u))
                return true;
        return false;
    }
    bool IsMarked() const { return (m_word.load() & 1u) != 0; }
    uint32_t PostsMade() const { return Posts(m_word.load()); }

private:
    static uint32_t Posts(uint32_t word) { return word >> 1; }
    std::atomic<uint32_t> m_word{0};
};

class INotifySink {
public:
    virtual ~INotifySink() = default;
    // Returns nonzero when the message was queued.
    virtual int Post(unsigned message, intptr_t first, void* second) = 0;

    // The figures of the row whose post key is key changed (state code 2).
    // A sink that refreshes rows on its own time only marks change and wakes
    // when nothing was marked; by default it is an ordinary post of code 2.
    virtual int PostRowChanged(unsigned message, void* key, RowChange& change)
    {
        (void)change;
        return Post(message, 2, key);
    }
    // Any other state code of such a row; by default an ordinary post.
    virtual int PostRowState(unsigned message, int code, void* key, RowChange& change)
    {
        (void)change;
        return Post(message, code, key);
    }
};

} // namespace platform
