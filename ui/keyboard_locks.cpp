/*
 * On the xcb platform, finds XInternAtom and XkbGetNamedIndicator in libX11 at run time and
 * interns the three lock names as atoms; Read then asks the display for each named indicator's
 * state. If any step fails, m_namedIndicator stays null and Read returns nullopt.
 */
#include "ui/keyboard_locks.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <dlfcn.h>

KeyboardLocks::KeyboardLocks()
{
#if QT_CONFIG(xcb)
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    m_display = x11 ? static_cast<void*>(x11->display()) : nullptr;
    // Qt's xcb platform has libX11 loaded already; this only finds it.
    void* lib = m_display ? ::dlopen("libX11.so.6", RTLD_LAZY) : nullptr;
    if (!lib)
        return;
    using InternAtom = unsigned long (*)(void* display, const char* name, int onlyIfExists);
    auto intern = reinterpret_cast<InternAtom>(::dlsym(lib, "XInternAtom"));
    auto indicator = reinterpret_cast<Indicator>(::dlsym(lib, "XkbGetNamedIndicator"));
    if (!intern || !indicator)
        return;
    const char* names[3] = {"Caps Lock", "Num Lock", "Scroll Lock"};
    // A zero atom is skipped by Read, which then leaves that lock off.
    for (int i = 0; i < 3; ++i)
        m_atoms[i] = intern(m_display, names[i], 0);
    // Set last: Available and Read test it, so it stays null unless every earlier step succeeded.
    m_namedIndicator = indicator;
#endif
}

std::optional<LockStates> KeyboardLocks::Read() const
{
    if (!m_namedIndicator)
        return std::nullopt;
    bool states[3] = {};
    for (int i = 0; i < 3; ++i) {
        int on = 0;
        // A keyboard without the indicator reports none: that lock reads off.
        if (m_atoms[i] && m_namedIndicator(m_display, m_atoms[i], nullptr, &on, nullptr, nullptr))
            states[i] = on != 0;
    }
    return LockStates{states[0], states[1], states[2]};
}
