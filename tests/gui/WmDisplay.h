// A private X server with a real window manager, for the window tests whose
// answer depends on the frames a window manager puts round the windows:
// Xvfb on a display it chooses itself (-displayfd, so tests running at the
// same time never meet), and openbox or icewm on it. The test then talks to
// that display through the toolkit's X11 platform.
//
// Everything started is ended again by its process id when the object goes,
// and by a small watchdog should the test process die first; every wait is
// bounded.
//
// Threading: the test's thread only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pyrtest {

class WmDisplay {
public:
    WmDisplay() = default;
    WmDisplay(const WmDisplay&) = delete;
    WmDisplay& operator=(const WmDisplay&) = delete;
    ~WmDisplay() { Stop(); }

    // Starts the X server and the window manager (a program on PATH:
    // "openbox" or "icewm"). False when the X server cannot start
    // (serverFailed() then tells so: the only case a test may skip); false
    // too when the window manager does not start or take the screen within
    // 30 s.
    bool Start(const std::string& windowManager);
    // Ends the window manager, then the X server.
    void Stop();

    // ":N", the display to connect to.
    const std::string& display() const { return display_; }
    bool serverFailed() const { return serverFailed_; }
    const std::string& why() const { return why_; }

    // Asks the window manager to maximise (or restore) a top-level window,
    // as its title bar's button does (the window-state message).
    bool AskMaximise(unsigned long window, bool on) const;
    // Asks it to minimise a top-level window, as its title bar's button does.
    bool AskMinimise(unsigned long window) const;
    // Asks it to bring a top-level window back and activate it, as a
    // taskbar does.
    bool AskActivate(unsigned long window) const;
    // Returns once the window manager has handled everything sent to it
    // before (input included): it is asked to mark a top-level window that
    // carries no pager mark as skipping the pager, and to take the mark off
    // again, and each answer is waited for (at most 20 s). False when an
    // answer did not come.
    bool RoundTrip(unsigned long window) const;

    // The managed windows, lowest first (_NET_CLIENT_LIST_STACKING).
    std::vector<unsigned long> Stacking() const;
    // The window is mapped and every window above it too (on the screen).
    bool Viewable(unsigned long window) const;
    // The names of the window's states as the window manager keeps them (_NET_WM_STATE).
    std::vector<std::string> States(unsigned long window) const;
    // Where the window's top-left corner is on the screen, as the X server has it now.
    bool Place(unsigned long window, int& x, int& y) const;

    // Runs a program (on PATH) on this display, at most 20 s; true when it
    // ended with 0.
    bool Run(const std::vector<std::string>& args) const;

private:
    bool Fail(const std::string& why, bool server);
    // Until the window manager manages new windows (it has put a frame round
    // one), at most 30 s; false when it ended or never did.
    bool WaitForWindowManager();

    pid_t xvfb_ = 0;
    pid_t wm_ = 0;
    pid_t watchdog_ = 0;
    int watchdogPipe_ = -1;  // its write end: closed, the watchdog ends both
    std::string display_;
    std::string logDir_;
    std::string why_;
    bool serverFailed_ = false;
};

} // namespace pyrtest
