#include "platform/DeviceIo.h"

#include "platform/DeviceWire.h"
#include "platform/Folders.h"
#include "platform/Sync.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace pyr {

// ---------------------------------------------------------------- wire helpers

namespace wire {

void EncodeRequest(const RequestHeader& h, uint8_t out[kRequestHeaderBytes]) {
    PutU32(out + 0, kRequestMagic);
    PutU32(out + 4, h.code);
    PutU32(out + 8, h.inputLength);
    PutU32(out + 12, h.outputLength);
    PutU32(out + 16, h.outputSent);
}

bool DecodeRequest(const uint8_t in[kRequestHeaderBytes], RequestHeader& h) {
    if (GetU32(in) != kRequestMagic) return false;
    h.code = GetU32(in + 4);
    h.inputLength = GetU32(in + 8);
    h.outputLength = GetU32(in + 12);
    h.outputSent = GetU32(in + 16);
    return true;
}

void EncodeReply(const ReplyHeader& h, uint8_t out[kReplyHeaderBytes]) {
    PutU32(out + 0, kReplyMagic);
    PutU32(out + 4, h.status);
    PutU32(out + 8, h.bytesReturned);
    PutU32(out + 12, h.outputBytes);
}

bool DecodeReply(const uint8_t in[kReplyHeaderBytes], ReplyHeader& h) {
    if (GetU32(in) != kReplyMagic) return false;
    h.status = GetU32(in + 4);
    h.bytesReturned = GetU32(in + 8);
    h.outputBytes = GetU32(in + 12);
    return true;
}

bool SendAll(int fd, const void* a, size_t na, const void* b, size_t nb, const void* c, size_t nc) {
    iovec iov[3];
    int count = 0;
    const void* parts[3] = {a, b, c};
    const size_t sizes[3] = {na, nb, nc};
    for (int i = 0; i < 3; ++i) {
        if (sizes[i] == 0) continue;
        iov[count].iov_base = const_cast<void*>(parts[i]);
        iov[count].iov_len = sizes[i];
        ++count;
    }
    int first = 0;
    while (first < count) {
        msghdr msg{};
        msg.msg_iov = iov + first;
        msg.msg_iovlen = static_cast<size_t>(count - first);
        const ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        size_t left = static_cast<size_t>(sent);
        while (first < count && left >= iov[first].iov_len) {
            left -= iov[first].iov_len;
            ++first;
        }
        if (first < count) {
            iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return true;
}

bool RecvAll(int fd, void* buf, size_t n) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool MakeFolders(const std::string& folder) {
    if (folder.empty()) return false;
    std::string path;
    size_t pos = 0;
    while (pos <= folder.size()) {
        size_t next = folder.find('/', pos);
        if (next == std::string::npos) next = folder.size();
        path = folder.substr(0, next);
        if (!path.empty()) {
            struct stat st{};
            if (::stat(path.c_str(), &st) != 0) {
                if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
            } else if (!S_ISDIR(st.st_mode)) {
                return false;
            }
        }
        pos = next + 1;
    }
    return true;
}

} // namespace wire

// ---------------------------------------------------------------- names

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";  // \\.\ .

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

std::string DeviceFolder() {
    std::string dir = EnvOrEmpty("PYRAVELLE_DEVICE_DIR");
    if (!dir.empty()) return WithTrailingSlash(dir);
    dir = EnvOrEmpty("XDG_RUNTIME_DIR");
    if (!dir.empty()) return WithTrailingSlash(dir) + "pyravelle-devices/";
    return "/tmp/pyravelle-devices-" + std::to_string(static_cast<unsigned long>(::getuid())) + "/";
}

std::string DeviceNameFromPath(std::string_view devicePath) {
    if (devicePath.substr(0, kDevicePrefix.size()) != kDevicePrefix) return {};
    const std::string_view name = devicePath.substr(kDevicePrefix.size());
    if (!AcceptableName(name)) return {};
    return std::string(name);
}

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

// ---------------------------------------------------------------- handles

namespace {

struct Client {
    explicit Client(int f) : fd(f) {}
    ~Client() { ::close(fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const int fd;
    std::mutex io;                    // one exchange at a time on the connection
    std::atomic<bool> cancelled{false};
    bool broken = false;              // under io
};

struct HandleTable {
    std::mutex lock;
    std::unordered_map<DeviceHandle, std::shared_ptr<Client>> clients;
    DeviceHandle next = 1;
};

HandleTable& Table() {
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

// Connects to a listening socket. A full backlog is retried for a while
// instead of blocking without end on a server that does not accept.
int ConnectTo(const std::string& socketPath) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const uint64_t start = TickCount64();
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN && TickCount64() - start < 2000) {
            SleepMs(5);
            continue;
        }
        if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            if (::poll(&p, 1, 2000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
                err == 0) {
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

} // namespace

DeviceHandle OpenDevice(std::string_view devicePath) {
    if (DeviceNameFromPath(devicePath).empty()) return kNoDevice;
    const std::string socketPath = DeviceSocketPath(devicePath);
    if (socketPath.empty()) return kNoDevice;
    const int fd = ConnectTo(socketPath);
    if (fd < 0) return kNoDevice;
    auto client = std::make_shared<Client>(fd);
    HandleTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    const DeviceHandle h = t.next++;
    t.clients.emplace(h, std::move(client));
    return h;
}

bool DeviceControl(DeviceHandle handle, uint32_t code, const void* input, uint32_t inputLength,
                   void* output, uint32_t outputLength, uint32_t* bytesReturned, uint32_t* status) {
    if (bytesReturned) *bytesReturned = 0;
    auto fail = [status](uint32_t s) {
        if (status) *status = s;
        return false;
    };
    if ((inputLength > 0 && !input) || (outputLength > 0 && !output)) return fail(kStatusInvalidParameter);
    if (inputLength > kMaxDeviceBuffer || outputLength > kMaxDeviceBuffer) return fail(kStatusInvalidParameter);
    const std::shared_ptr<Client> c = Find(handle);
    if (!c) return fail(kStatusInvalidHandle);

    std::lock_guard<std::mutex> g(c->io);
    if (c->cancelled.load()) return fail(kStatusCancelled);
    if (c->broken) return fail(kStatusDeviceNotConnected);
    auto broke = [&]() {
        c->broken = true;
        return fail(c->cancelled.load() ? kStatusCancelled : kStatusDeviceNotConnected);
    };

    wire::RequestHeader req;
    req.code = code;
    req.inputLength = inputLength;
    req.outputLength = outputLength;
    req.outputSent = ControlSendsOutput(code) ? outputLength : 0;
    uint8_t head[wire::kRequestHeaderBytes];
    wire::EncodeRequest(req, head);
    const bool sent = wire::SendAll(c->fd, head, sizeof head, input, inputLength, output, req.outputSent);
    if (!sent) {
        // A server that refuses a request may have answered and hung up before
        // taking the whole of it: look for that answer without waiting long.
        pollfd p{c->fd, POLLIN, 0};
        if (c->cancelled.load() || ::poll(&p, 1, 200) != 1) return broke();
        c->broken = true;
    }

    uint8_t replyHead[wire::kReplyHeaderBytes];
    wire::ReplyHeader rep;
    if (!wire::RecvAll(c->fd, replyHead, sizeof replyHead) || !wire::DecodeReply(replyHead, rep) ||
        rep.outputBytes > outputLength || rep.bytesReturned > outputLength) {
        return broke();
    }
    if (rep.outputBytes > 0 && !wire::RecvAll(c->fd, output, rep.outputBytes)) return broke();
    if (bytesReturned) *bytesReturned = rep.bytesReturned;
    if (status) *status = rep.status;
    return StatusSucceeded(rep.status);
}

bool CancelDeviceIo(DeviceHandle handle) {
    const std::shared_ptr<Client> c = Find(handle);
    if (!c) return false;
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
