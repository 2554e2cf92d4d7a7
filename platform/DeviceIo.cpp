/*
 * Opens devices named "\\.\name" by connecting to a Unix-domain socket of that name in a per-user
 * folder, and runs control requests over it. Open connections live in a process-wide table that
 * maps handles to shared Client records. Each control locks its client, sends a header with input,
 * reads a reply header and then the output. DeviceCallLimit objects form a thread-local chain of
 * time budgets and stop events. Every open and control checks that chain first, limits its
 * deadline by what remains, and charges its elapsed time to every limit. Cancelling or closing
 * shuts the socket down, which ends any wait still running on it.
 */
#include "platform/DeviceIo.h"

#include "platform/DeviceWire.h"
#include "platform/Folders.h"
#include "platform/Sync.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace pyr {

// ---------------------------------------------------------------- names

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";  // \\.\ .

// Rejects empty names, names over 96 characters, "." and "..", and any slash, backslash or NUL, so
// a name is always a single path component inside the device folder.
bool AcceptableName(std::string_view name) {
    if (name.empty() || name.size() > 96 || name == "." || name == "..") return false;
    for (char ch : name) {
        if (ch == '/' || ch == '\\' || ch == '\0') return false;
    }
    return true;
}

std::string EnvOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

} // namespace

// The first non-empty choice wins: PYRAVELLE_DEVICE_DIR as given, then a subfolder of
// XDG_RUNTIME_DIR, then a per-uid folder in /tmp. For example, uid 1000 gives
// "/tmp/pyravelle-devices-1000/".
std::string DeviceFolder() {
    std::string dir = EnvOrEmpty("PYRAVELLE_DEVICE_DIR");
    if (!dir.empty()) return WithTrailingSlash(dir);
    dir = EnvOrEmpty("XDG_RUNTIME_DIR");
    if (!dir.empty()) return WithTrailingSlash(dir) + "pyravelle-devices/";
    return "/tmp/pyravelle-devices-" + std::to_string(static_cast<unsigned long>(::getuid())) + "/";
}

wire::FolderTrust CheckDeviceFolder() { return wire::CheckFolder(DeviceFolder()); }

std::string DeviceNameFromPath(std::string_view devicePath) {
    // Only the prefixed form is accepted here: "\\.\cam0" gives "cam0", while a bare "cam0" gives
    // an empty string.
    if (devicePath.substr(0, kDevicePrefix.size()) != kDevicePrefix) return {};
    const std::string_view name = devicePath.substr(kDevicePrefix.size());
    if (!AcceptableName(name)) return {};
    return std::string(name);
}

// Accepts either the prefixed path or a bare name. An empty result means the name was rejected or
// the full path would not fit in sun_path with its terminating NUL.
std::string DeviceSocketPath(std::string_view devicePathOrName) {
    std::string name;
    if (devicePathOrName.substr(0, kDevicePrefix.size()) == kDevicePrefix) {
        name = DeviceNameFromPath(devicePathOrName);
    } else if (AcceptableName(devicePathOrName)) {
        name = std::string(devicePathOrName);
    }
    if (name.empty()) return {};
    std::string path = DeviceFolder() + name;
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return {};
    return path;
}

// ---------------------------------------------------------------- call chains

namespace {

// The innermost DeviceCallLimit alive on this thread; each limit links to the one it was created
// inside.
thread_local DeviceCallLimit* tChain = nullptr;

// kInfinite maps to no deadline; any other value is an absolute tick count.
uint64_t DeadlineAfter(uint32_t ms) { return ms == kInfinite ? wire::kNoDeadline : TickCount64() + ms; }

} // namespace

// What the call limits of this thread allow.
struct DeviceChain {
    // Milliseconds left to the chain's waits (UINT64_MAX: no limit).
    static uint64_t Left() {
        // Example: an outer limit of 1000 ms with 300 spent leaves 700, and an inner limit of 500
        // with 600 spent leaves 0, so the chain has 0 left. Unlimited levels are skipped.
        uint64_t left = UINT64_MAX;
        for (const DeviceCallLimit* l = tChain; l; l = l->outer_) {
            if (l->budget_ == UINT64_MAX) continue;
            left = std::min(left, l->budget_ > l->spent_ ? l->budget_ - l->spent_ : 0);
        }
        return left;
    }
    static Event* Stop() {
        // The innermost limit that has a stop event supplies it; StopFd gives -1 when no limit has
        // one.
        for (const DeviceCallLimit* l = tChain; l; l = l->outer_)
            if (l->stop_) return l->stop_;
        return nullptr;
    }
    static int StopFd() { return Stop() ? Stop()->PollFd() : -1; }
    static bool Stopped() { return Stop() && Stop()->IsSet(); }
    static bool Over() { return tChain && tChain->Over(); }
    // The earlier of a step's own deadline and what is left of the chain's.
    static uint64_t Within(uint64_t own) {
        const uint64_t left = Left();
        // Example: with 700 ms left, an own deadline of now + 2000 becomes now + 700.
        return left == UINT64_MAX ? own : std::min(own, TickCount64() + left);
    }
    // A call met a device that does not answer: the chain is over.
    static void TimedOut() {
        // Marks every level, so each later call under any of these limits fails at once with
        // kStatusIoTimeout instead of waiting again.
        for (DeviceCallLimit* l = tChain; l; l = l->outer_) l->timedOut_ = true;
    }
    // A wait that began at `start` ended now: it counts against every limit.
    static void Spent(uint64_t start) {
        const uint64_t took = TickCount64() - start;
        // The elapsed time is charged to every level, so a nested wait also uses up the outer
        // budgets.
        for (DeviceCallLimit* l = tChain; l; l = l->outer_) l->spent_ += took;
    }
};

DeviceCallLimit::DeviceCallLimit(uint32_t ms, Event* stop)
    : outer_(tChain), budget_(ms == kInfinite ? UINT64_MAX : ms), stop_(stop) {
    // The limit pushes itself onto the thread's chain and the destructor pops it. Limits must
    // therefore end on their own thread in the reverse order of creation, as stack objects do.
    tChain = this;
}

DeviceCallLimit::~DeviceCallLimit() { tChain = outer_; }

bool DeviceCallLimit::Over() const {
    for (const DeviceCallLimit* l = this; l; l = l->outer_) {
        // Any level that timed out, was stopped, or spent its whole finite budget ends the whole
        // chain below it.
        if (l->timedOut_ || (l->stop_ && l->stop_->IsSet())) return true;
        if (l->budget_ != UINT64_MAX && l->spent_ >= l->budget_) return true;
    }
    return false;
}

// ---------------------------------------------------------------- handles

namespace {

// The socket descriptor is closed only when the last shared reference goes away, so a control
// running on another thread keeps the descriptor valid after CloseDevice.
struct Client {
    explicit Client(int f) : fd(f) {}
    ~Client() { ::close(fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const int fd;
    std::mutex io;                    // one exchange at a time on the connection
    std::atomic<bool> cancelled{false};
    std::atomic<uint32_t> timeoutMs{kDefaultDeviceControlTimeoutMs};
    // Once set, every later control on this client fails with kStatusDeviceNotConnected.
    bool broken = false;              // under io
};

struct HandleTable {
    std::mutex lock;
    std::unordered_map<DeviceHandle, std::shared_ptr<Client>> clients;
    DeviceHandle next = 1;
};

HandleTable& Table() {
    // Because the table is never destroyed, handles closed during program exit still find it.
    static HandleTable* t = new HandleTable;  // outlives static destructors
    return *t;
}

std::shared_ptr<Client> Find(DeviceHandle h) {
    if (h == kNoDevice) return nullptr;
    HandleTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.clients.find(h);
    return it == t.clients.end() ? nullptr : it->second;
}

// How long a connect retries a full backlog.
constexpr uint32_t kConnectRetryMs = 2000;

// Connects to a listening socket. A full backlog is retried for a while
// (never past the chain's limit) instead of blocking without end on a server
// that does not accept.
int ConnectTo(const std::string& socketPath) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for the terminating NUL that the memcpy copies.
    if (socketPath.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);

    // Non-blocking only so that connect cannot hang; the flag is cleared again before the
    // descriptor is returned.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const uint64_t end = DeviceChain::Within(TickCount64() + kConnectRetryMs);
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
        if (errno == EINTR) continue;
        // EAGAIN means the listener's backlog is full. The connect is retried every 5 ms until the
        // deadline or a stop.
        if (errno == EAGAIN && TickCount64() < end && !DeviceChain::Stopped()) {
            SleepMs(5);
            continue;
        }
        if (errno == EINPROGRESS) {
            const uint64_t now = TickCount64();
            pollfd p{fd, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            // A pending connect counts only if the socket becomes writable before the deadline and
            // SO_ERROR reports no error; the poll wait is capped at kConnectRetryMs so it fits an
            // int.
            if (now < end && ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(end - now, kConnectRetryMs))) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
                break;
            }
        }
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Says once per process and reason why devices in a folder are not opened.
void ReportDistrust(const std::string& why) {
    static std::mutex lock;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> g(lock);
    // Each distinct reason is printed only the first time it occurs.
    if (told.insert(why).second) std::fprintf(stderr, "pyravelle: %s; its devices are not opened\n", why.c_str());
}

} // namespace

DeviceHandle OpenDevice(std::string_view devicePath, uint32_t* status) {
    auto fail = [status](uint32_t s) {
        if (status) *status = s;
        return kNoDevice;
    };
    if (DeviceNameFromPath(devicePath).empty()) return fail(kStatusInvalidParameter);
    const std::string socketPath = DeviceSocketPath(devicePath);
    if (socketPath.empty()) return fail(kStatusInvalidParameter);
    // A folder someone else could have made or filled (the /tmp fallback)
    // could hold a fake camera: only a folder of our own is trusted.
    const std::string folder = socketPath.substr(0, socketPath.rfind('/') + 1);
    const std::string why = wire::FolderDistrust(folder);
    if (!why.empty()) {
        struct stat st{};
        const bool absent = ::lstat(folder.c_str(), &st) != 0 && errno == ENOENT;
        // A missing folder reads as "no such device" and prints nothing; any other distrust is
        // reported and refused.
        if (absent) return fail(kStatusDeviceNotConnected);  // nobody publishes anything there
        ReportDistrust(why);
        return fail(kStatusAccessDenied);
    }
    // A chain that ran out of time (or was stopped) opens nothing more.
    if (DeviceChain::Stopped()) return fail(kStatusCancelled);
    if (DeviceChain::Over()) return fail(kStatusIoTimeout);
    const uint64_t began = TickCount64();
    // The destructor charges the time to the chain on every return path below, failures included.
    struct Count {
        uint64_t began;
        ~Count() { DeviceChain::Spent(began); }
    } count{began};
    const int fd = ConnectTo(socketPath);
    if (fd < 0) return fail(kStatusDeviceNotConnected);
    // From here the client owns the descriptor, so each failed return closes it when the client is
    // destroyed.
    auto client = std::make_shared<Client>(fd);
    // The server's first word says whether it took the connection.
    uint8_t answer[wire::kOpenReplyBytes];
    const wire::IoResult opened = wire::RecvAll(fd, DeviceChain::Within(DeadlineAfter(kDeviceOpenTimeoutMs)), 0, answer,
                                                sizeof answer, DeviceChain::StopFd());
    if (opened == wire::IoResult::Stopped) return fail(kStatusCancelled);
    // A timeout also ends the caller's chain, although this call itself reports
    // kStatusDeviceNotConnected.
    if (opened == wire::IoResult::TimedOut) DeviceChain::TimedOut();
    if (opened != wire::IoResult::Done || wire::GetU32(answer) != wire::kOpenMagic) {
        return fail(kStatusDeviceNotConnected);
    }
    const uint32_t refusal = wire::GetU32(answer + 4);
    // The reply's second word is the server's verdict. A value that StatusSucceeded accepts but
    // that is not kStatusSuccess becomes kStatusUnsuccessful, so a refused open never reports
    // success.
    if (refusal != kStatusSuccess) return fail(StatusSucceeded(refusal) ? kStatusUnsuccessful : refusal);

    HandleTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    // Each open takes the next number upward from 1, under the table lock.
    const DeviceHandle h = t.next++;
    t.clients.emplace(h, std::move(client));
    if (status) *status = kStatusSuccess;
    return h;
}

bool DeviceControl(DeviceHandle handle, uint32_t code, const void* input, uint32_t inputLength,
                   void* output, uint32_t outputLength, uint32_t* bytesReturned, uint32_t* status) {
    // Cleared first, so every failure leaves it at 0.
    if (bytesReturned) *bytesReturned = 0;
    auto fail = [status](uint32_t s) {
        if (status) *status = s;
        return false;
    };
    if ((inputLength > 0 && !input) || (outputLength > 0 && !output)) return fail(kStatusInvalidParameter);
    if (inputLength > kMaxDeviceBuffer || outputLength > kMaxDeviceBuffer) return fail(kStatusInvalidParameter);
    const std::shared_ptr<Client> c = Find(handle);
    if (!c) return fail(kStatusInvalidHandle);

    // Held for the whole exchange, so requests on one handle never mix on the wire; the cancelled
    // and broken checks come after taking it.
    std::lock_guard<std::mutex> g(c->io);
    if (c->cancelled.load()) return fail(kStatusCancelled);
    if (c->broken) return fail(kStatusDeviceNotConnected);
    if (DeviceChain::Stopped()) return fail(kStatusCancelled);
    if (DeviceChain::Over()) return fail(kStatusIoTimeout);
    struct Count {
        uint64_t began;
        ~Count() { DeviceChain::Spent(began); }
    } count{TickCount64()};
    // The client's timeout is read once here, so SetDeviceControlTimeout only affects controls
    // that start later.
    const uint64_t deadline = DeviceChain::Within(DeadlineAfter(c->timeoutMs.load()));
    const int stopFd = DeviceChain::StopFd();
    // The connection is given up: the server sees the hang-up, which cancels
    // whatever it still does for this control.
    auto broke = [&](wire::IoResult why) {
        // Marks the connection broken for all later calls. Cancellation wins over every other
        // reason when the status is chosen.
        c->broken = true;
        ::shutdown(c->fd, SHUT_RDWR);
        if (c->cancelled.load() || why == wire::IoResult::Stopped) return fail(kStatusCancelled);
        if (why == wire::IoResult::TimedOut) DeviceChain::TimedOut();
        return fail(why == wire::IoResult::TimedOut ? kStatusIoTimeout : kStatusDeviceNotConnected);
    };

    wire::RequestHeader req;
    req.code = code;
    req.inputLength = inputLength;
    req.outputLength = outputLength;
    // For codes that ControlSendsOutput marks, the output buffer's current contents are sent to
    // the server along with the input.
    req.outputSent = ControlSendsOutput(code) ? outputLength : 0;
    uint8_t head[wire::kRequestHeaderBytes];
    wire::EncodeRequest(req, head);
    const wire::IoResult sent =
        wire::SendAll(c->fd, deadline, 0, head, sizeof head, input, inputLength, output, req.outputSent, stopFd);
    if (sent == wire::IoResult::TimedOut || sent == wire::IoResult::Stopped) return broke(sent);
    if (sent != wire::IoResult::Done) {
        // A server that refuses a request may have answered and hung up before
        // taking the whole of it: look for that answer without waiting long.
        pollfd p{c->fd, POLLIN, 0};
        // If nothing is readable within 200 ms, the request fails. If a reply is waiting, the
        // connection is still marked broken for later calls, but this reply is read.
        if (c->cancelled.load() || ::poll(&p, 1, 200) != 1) return broke(sent);
        c->broken = true;
    }

    uint8_t replyHead[wire::kReplyHeaderBytes];
    wire::ReplyHeader rep;
    const wire::IoResult got = wire::RecvAll(c->fd, deadline, 0, replyHead, sizeof replyHead, stopFd);
    if (got != wire::IoResult::Done) return broke(got);
    // Sizes above outputLength are handled as a closed connection, so the body never runs past the
    // caller's buffer.
    if (!wire::DecodeReply(replyHead, rep) || rep.outputBytes > outputLength || rep.bytesReturned > outputLength) {
        return broke(wire::IoResult::Closed);
    }
    if (rep.outputBytes > 0) {
        const wire::IoResult body = wire::RecvAll(c->fd, deadline, 0, output, rep.outputBytes, stopFd);
        if (body != wire::IoResult::Done) return broke(body);
    }
    if (bytesReturned) *bytesReturned = rep.bytesReturned;
    // On a full exchange the server's status is passed through and decides the return value.
    if (status) *status = rep.status;
    return StatusSucceeded(rep.status);
}

bool SetDeviceControlTimeout(DeviceHandle handle, uint32_t ms) {
    const std::shared_ptr<Client> c = Find(handle);
    if (!c) return false;
    // Takes effect from the next control on this handle.
    c->timeoutMs.store(ms);
    return true;
}

bool CancelDeviceIo(DeviceHandle handle) {
    const std::shared_ptr<Client> c = Find(handle);
    if (!c) return false;
    // The flag is permanent: the handle stays open, but every later control fails with
    // kStatusCancelled until CloseDevice.
    c->cancelled.store(true);
    ::shutdown(c->fd, SHUT_RDWR);
    return true;
}

bool CloseDevice(DeviceHandle handle) {
    std::shared_ptr<Client> c;
    {
        HandleTable& t = Table();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.clients.find(handle);
        // Returns false for an unknown handle or one already closed.
        if (it == t.clients.end()) return false;
        c = std::move(it->second);
        t.clients.erase(it);
    }
    // A control still running in another thread holds its own reference; the
    // shutdown ends its wait and the socket is closed when it lets go.
    c->cancelled.store(true);
    ::shutdown(c->fd, SHUT_RDWR);
    return true;
}

size_t OpenDeviceCount() {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    return t.clients.size();
}

} // namespace pyr
