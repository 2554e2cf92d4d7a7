/*
 * Reads the lock key indicators through the X keyboard extension when built for X11; elsewhere, or
 * without an X display, the state stays unknown with all keys off.
 */
#include "app/gui/LockKeys.h"

#include <QGuiApplication>

#if __has_include(<X11/XKBlib.h>) && QT_CONFIG(xcb)
#include <X11/XKBlib.h>
#define PYR_HAVE_XKB 1
#endif

LockKeyState ReadLockKeys() {
    LockKeyState state;
#ifdef PYR_HAVE_XKB
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (display == nullptr) return state;
    auto named = [&](const char* name, bool& on) {
        // True: a missing atom is not created but gives 0, which leaves that key off.
        const Atom atom = XInternAtom(display, name, True);
        Bool value = False;
        if (atom != 0 && XkbGetNamedIndicator(display, atom, nullptr, &value, nullptr, nullptr)) on = value != False;
    };
    named("Caps Lock", state.caps);
    named("Num Lock", state.num);
    named("Scroll Lock", state.scroll);
    state.known = true;
#endif
    return state;
}
