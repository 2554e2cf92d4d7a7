// x_close_window WINDOW: asks a top-level X window to close the way a window
// manager's close button does, with a WM_DELETE_WINDOW client message (the
// Xvfb tests run without a window manager). The window must take part in
// that protocol. Exit status 0 when the message was sent, 1 when the window
// does not take it or the display cannot be opened, 2 for bad arguments.
// A single-threaded command-line tool.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: x_close_window WINDOW\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long id = std::strtoul(argv[1], &end, 0);
    if (end == argv[1] || *end != '\0' || id == 0) {
        std::fprintf(stderr, "x_close_window: bad window \"%s\"\n", argv[1]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x_close_window: cannot open the display\n");
        return 1;
    }
    const Window window = static_cast<Window>(id);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    // Only a window that lists the protocol is sent the message.
    Atom* listed = nullptr;
    int count = 0;
    bool takesIt = false;
    if (XGetWMProtocols(display, window, &listed, &count)) {
        for (int i = 0; i < count; ++i) takesIt = takesIt || listed[i] == deleteWindow;
        XFree(listed);
    }
    int rc = 1;
    if (takesIt) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(deleteWindow);
        e.xclient.data.l[1] = CurrentTime;
        if (XSendEvent(display, window, False, NoEventMask, &e)) rc = 0;
        XSync(display, False);
    } else {
        std::fprintf(stderr, "x_close_window: window %s does not take WM_DELETE_WINDOW\n", argv[1]);
    }
    XCloseDisplay(display);
    return rc;
}
