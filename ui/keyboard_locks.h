#pragma once
// The states of the Caps, Num and Scroll Lock keys, where the platform tells
// them: on X11 through the XKB indicators of the display Qt has open (libX11
// is looked up at run time, so the build needs no X11 headers). GUI thread only.
#include <optional>

struct LockStates {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

class KeyboardLocks {
public:
    KeyboardLocks();
    // nullopt where the platform does not tell (offscreen, Wayland, no XKB).
    std::optional<LockStates> Read() const;
    // Whether Read can ever tell.
    bool Available() const { return m_namedIndicator != nullptr; }

private:
    using Indicator = int (*)(void* display, unsigned long atom, int* index, int* state, void* map, int* real);
    void* m_display = nullptr;
    Indicator m_namedIndicator = nullptr;
    unsigned long m_atoms[3] = {}; // Caps, Num, Scroll
};
