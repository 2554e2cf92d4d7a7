// The private X server with a window manager (WmDisplay.h). Xlib's headers
// stay in this file, away from the names their macros would take.
#include "WmDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pyrtest {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kStopLimit = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::milliseconds(20);

// The child has ended (and is reaped now, or was before).
bool Exited(pid_t pid) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
}

// Waits (bounded) for a child to end, then kills it; it is reaped either way.
void End(pid_t& pid, int signal) {
    if (pid <= 0) return;
    if (signal != 0) ::kill(pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    while (!Exited(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    pid = 0;
}

// Starts a program (searched on PATH) with its output to a log, stdin from
// stdinFd when given, and the environment plus extra settings. Descriptors
// without close-on-exec are inherited (Xvfb's -displayfd relies on it).
pid_t Spawn(const std::vector<std::string>& args, const std::string& log, int stdinFd,
            const std::vector<std::string>& extraEnv = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings(extraEnv);
    for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);  // the extra ones come first and win
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

} // namespace

bool WmDisplay::Fail(const std::string& why, bool server) {
    why_ = why;
    serverFailed_ = server;
    return false;
}

bool WmDisplay::Start(const std::string& windowManager) {
    char dirTemplate[] = "/tmp/pyr-wm-XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr) return Fail("no folder for the logs", true);
    logDir_ = dirTemplate;

    // Xvfb writes the display number it took to the pipe.
    int numberPipe[2];
    if (::pipe2(numberPipe, O_CLOEXEC) != 0) return Fail("no pipe", true);
    ::fcntl(numberPipe[1], F_SETFD, 0);  // the write end goes to Xvfb
    xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(numberPipe[1]), "-screen", "0", "1280x1024x24", "-nolisten",
                   "tcp"},
                  logDir_ + "/xvfb.log", -1);
    ::close(numberPipe[1]);
    if (xvfb_ <= 0) {
        xvfb_ = 0;
        ::close(numberPipe[0]);
        return Fail("Xvfb could not be started", true);
    }
    std::string number;
    ::fcntl(numberPipe[0], F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (number.empty() || number.back() != '\n') {
        char c;
        const ssize_t n = ::read(numberPipe[0], &c, 1);
        if (n == 1) {
            number += c;
            continue;
        }
        if (n == 0 || std::chrono::steady_clock::now() > deadline || Exited(xvfb_)) break;
        std::this_thread::sleep_for(kPoll);
    }
    ::close(numberPipe[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    if (number.empty()) return Fail("Xvfb did not give a display", true);
    display_ = ":" + number;

    wm_ = Spawn({windowManager}, logDir_ + "/wm.log", -1, {"DISPLAY=" + display_});
    if (wm_ <= 0) {
        wm_ = 0;
        return Fail(windowManager + " could not be started (scripts/setup installs it)", false);
    }
    // Should this process die before Stop, the watchdog's read ends with the
    // pipe and it ends both (they are not reaped before, so their ids are
    // still theirs).
    int watch[2];
    if (::pipe2(watch, O_CLOEXEC) == 0) {
        watchdog_ = Spawn({"sh", "-c", "read -r _; kill -TERM \"$0\" \"$1\" 2>/dev/null", std::to_string(xvfb_),
                           std::to_string(wm_)},
                          logDir_ + "/watchdog.log", watch[0]);
        ::close(watch[0]);
        if (watchdog_ > 0)
            watchdogPipe_ = watch[1];
        else {
            watchdog_ = 0;
            ::close(watch[1]);
        }
    }
    if (!WaitForWindowManager()) return Fail(windowManager + " did not take the screen", false);
    return true;
}

void WmDisplay::Stop() {
    if (watchdogPipe_ >= 0) {
        ::close(watchdogPipe_);
        watchdogPipe_ = -1;
    }
    End(watchdog_, 0);
    End(wm_, SIGTERM);
    End(xvfb_, SIGTERM);
    if (!logDir_.empty()) {
        const std::string remove = "rm -rf '" + logDir_ + "'";
        (void)std::system(remove.c_str());
        logDir_.clear();
    }
}

namespace {

constexpr auto kAnswerLimit = std::chrono::seconds(20);

// A client message to the window manager about a top-level window (EWMH):
// its four data items, of which the second and third are replaced by the
// atoms named (when named).
bool SendToManager(const std::string& display, unsigned long window, const char* type, std::array<long, 4> data,
                   std::array<const char*, 2> atoms = {}) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, type, False);
    e.xclient.format = 32;
    for (size_t i = 0; i < data.size(); ++i) e.xclient.data.l[i] = data[i];
    for (size_t i = 0; i < atoms.size(); ++i)
        if (atoms[i] != nullptr) e.xclient.data.l[1 + i] = long(XInternAtom(d, atoms[i], False));
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

constexpr long kFromApplication = 1;  // the source of a request: an application
constexpr long kFromPager = 2;        // a taskbar or pager

// The 32-bit items of a window's property of the given type.
std::vector<unsigned long> Items(Display* d, Window w, const char* property, Atom type) {
    std::vector<unsigned long> items;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1024, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && actual == type && format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data) XFree(data);
    return items;
}

} // namespace

bool WmDisplay::AskMaximise(unsigned long window, bool on) const {
    return SendToManager(display_, window, "_NET_WM_STATE", {on ? 1 : 0, 0, 0, kFromApplication},
                         {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});
}

bool WmDisplay::AskMinimise(unsigned long window) const {
    constexpr long kIconicState = 3;
    return SendToManager(display_, window, "WM_CHANGE_STATE", {kIconicState, 0, 0, 0});
}

bool WmDisplay::AskActivate(unsigned long window) const {
    return SendToManager(display_, window, "_NET_ACTIVE_WINDOW", {kFromPager, CurrentTime, 0, 0});
}

bool WmDisplay::RoundTrip(unsigned long window) const {
    Display* d = XOpenDisplay(display_.c_str());
    if (d == nullptr) return false;
    const Atom mark = XInternAtom(d, "_NET_WM_STATE_SKIP_PAGER", False);
    bool answered = true;
    for (const bool on : {true, false}) {
        SendToManager(display_, window, "_NET_WM_STATE", {on ? 1 : 0, long(mark), 0, kFromApplication});
        const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
        while (true) {
            const std::vector<unsigned long> states = Items(d, window, "_NET_WM_STATE", XA_ATOM);
            if ((std::find(states.begin(), states.end(), mark) != states.end()) == on) break;
            if (std::chrono::steady_clock::now() > deadline) {
                answered = false;
                break;
            }
            std::this_thread::sleep_for(kPoll);
        }
    }
    XCloseDisplay(d);
    return answered;
}

std::vector<unsigned long> WmDisplay::Stacking() const {
    Display* d = XOpenDisplay(display_.c_str());
    if (d == nullptr) return {};
    std::vector<unsigned long> order = Items(d, DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    XCloseDisplay(d);
    return order;
}

bool WmDisplay::Viewable(unsigned long window) const {
    Display* d = XOpenDisplay(display_.c_str());
    if (d == nullptr) return false;
    XWindowAttributes attributes{};
    const bool viewable = XGetWindowAttributes(d, window, &attributes) != 0 && attributes.map_state == IsViewable;
    XCloseDisplay(d);
    return viewable;
}

std::vector<std::string> WmDisplay::States(unsigned long window) const {
    Display* d = XOpenDisplay(display_.c_str());
    if (d == nullptr) return {};
    std::vector<std::string> names;
    for (unsigned long atom : Items(d, window, "_NET_WM_STATE", XA_ATOM)) {
        char* name = XGetAtomName(d, atom);
        if (name) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    XCloseDisplay(d);
    return names;
}

bool WmDisplay::Place(unsigned long window, int& x, int& y) const {
    Display* d = XOpenDisplay(display_.c_str());
    if (d == nullptr) return false;
    Window child = 0;
    const bool ok = XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child) != 0;
    XCloseDisplay(d);
    return ok;
}

bool WmDisplay::Run(const std::vector<std::string>& args) const {
    if (logDir_.empty()) return false;
    pid_t pid = Spawn(args, logDir_ + "/run.log", -1, {"DISPLAY=" + display_});
    if (pid <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    int status = 0;
    while (true) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            End(pid, SIGKILL);
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
}

bool WmDisplay::WaitForWindowManager() {
    // The window manager manages windows once it puts a frame round a new
    // one: a small window is mapped until it is reparented into one (mapped
    // before the manager was listening, it never is, and the next try makes
    // a new one); and once it has published the screen's free part.
    Display* d = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (d == nullptr && std::chrono::steady_clock::now() < deadline) {
        d = XOpenDisplay(display_.c_str());
        if (d == nullptr) std::this_thread::sleep_for(kPoll);
    }
    if (d == nullptr) return false;
    bool managed = false;
    while (!managed && std::chrono::steady_clock::now() < deadline) {
        const Window root = DefaultRootWindow(d);
        const Window probe = XCreateSimpleWindow(d, root, 0, 0, 16, 16, 0, 0, 0);
        XMapWindow(d, probe);
        XSync(d, False);
        const auto tryEnd = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(2));
        while (!managed && std::chrono::steady_clock::now() < tryEnd) {
            if (Exited(wm_)) {
                wm_ = 0;
                XCloseDisplay(d);
                return false;
            }
            Window rootReturn = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(d, probe, &rootReturn, &parent, &children, &count) != 0) managed = parent != root;
            if (children) XFree(children);
            if (!managed) std::this_thread::sleep_for(kPoll);
        }
        XDestroyWindow(d, probe);
        XSync(d, False);
    }
    // The free part of the screen (without the manager's panels) is known to
    // the windows once the manager has published it; a manager may frame
    // windows before it has.
    bool workArea = false;
    const Atom workAreaAtom = XInternAtom(d, "_NET_WORKAREA", False);
    while (managed && !workArea && std::chrono::steady_clock::now() < deadline) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), workAreaAtom, 0, 4, False, AnyPropertyType, &type, &format,
                               &items, &after, &data) == Success) {
            workArea = type != None && items >= 4;
        }
        if (data) XFree(data);
        if (!workArea) std::this_thread::sleep_for(kPoll);
    }
    XCloseDisplay(d);
    return managed && workArea;
}

} // namespace pyrtest

// The session bus connection that the toolkit's X11 platform opens is kept
// by the system library for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
