/*
 * Talks to the X server directly through Xlib, beyond what Qt does, to give a window's manager
 * three requests: leave the window off the taskbar and pager, tie it once more to its owner, and
 * raise it. The code is compiled in only where Xlib and Qt's xcb support exist; otherwise each
 * function ignores its argument. Each function also returns at once when there is no X display or
 * the widget has no native window yet. Every request is flushed straight away so the server
 * receives it before the toolkit's own requests.
 */
#include "app/gui/OwnedWindowHints.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#if __has_include(<X11/Xlib.h>) && QT_CONFIG(xcb)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Defined only when both the Xlib headers and Qt's xcb platform support are present.
#define PYR_HAVE_XLIB 1
#endif

#include <algorithm>
#include <vector>

#ifdef PYR_HAVE_XLIB
namespace {

// The X display the program's windows are on, or null on another platform.
Display* XDisplay() {
    // nativeInterface gives null unless the application runs on X11, and then no hint is sent.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// The X window of a top-level widget that has one already (none is made here).
Window XWindowOf(const QWidget* w) {
    const QWindow* handle = w ? w->windowHandle() : nullptr;
    // The platform window is checked first because winId would create a native window when none
    // exists.
    return handle != nullptr && handle->handle() != nullptr ? static_cast<Window>(handle->winId()) : 0;
}

} // namespace
#endif

void KeepOffTaskbar(QWidget* window) {
#ifdef PYR_HAVE_XLIB
    Display* display = XDisplay();
    const Window xw = XWindowOf(window);
    if (display == nullptr || xw == 0) return;
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom marks[] = {XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False),
                          XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False)};
    // Kept beside whatever the window carries already.
    std::vector<Atom> states;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so at most 64 atoms of the existing state are read.
    constexpr long kMostStates = 64;  // atoms read at most
    if (XGetWindowProperty(display, xw, state, 0, kMostStates, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        states.assign(atoms, atoms + count);
    }
    // Xlib allocates the returned data even on some failed reads, so it is freed whenever present.
    if (data != nullptr) XFree(data);
    for (Atom mark : marks)
        if (std::find(states.begin(), states.end(), mark) == states.end()) states.push_back(mark);
    XChangeProperty(display, xw, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(states.data()),
                    static_cast<int>(states.size()));
    XFlush(display);  // before the toolkit's own requests on the window
#else
    (void)window;
#endif
}

void TieToOwnerAgain(QWidget* window) {
#ifdef PYR_HAVE_XLIB
    Display* display = XDisplay();
    const QWindow* handle = window ? window->windowHandle() : nullptr;
    const QWindow* owner = handle ? handle->transientParent() : nullptr;
    const Window xw = XWindowOf(window);
    if (display == nullptr || xw == 0 || owner == nullptr || owner->handle() == nullptr) return;
    // The owner is whatever Qt holds as the transient parent, and it must already have a native
    // window.
    XSetTransientForHint(display, xw, static_cast<Window>(owner->winId()));
    XFlush(display);
#else
    (void)window;
#endif
}

void RaiseWithOwnedWindows(QWidget* owner) {
#ifdef PYR_HAVE_XLIB
    Display* display = XDisplay();
    const Window xw = XWindowOf(owner);
    if (display == nullptr || xw == 0) return;
    // Raised only at the X level; Qt's own window order is left untouched.
    XRaiseWindow(display, xw);
    XFlush(display);
#else
    (void)owner;
#endif
}
