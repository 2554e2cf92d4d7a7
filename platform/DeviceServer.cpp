#include "platform/DeviceServer.h"

#include "platform/DeviceWire.h"
#include "platform/Sync.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace pyr {

namespace {

std::atomic<uint64_t> g_nextConnection{1};

// A byte buffer that only grows, so a connection streaming frames of one size
// allocates once.
class GrowBuffer {
public:
    uint8_t* Reserve(size_t n) {
        if (n > cap_) {
            data_.reset(new uint8_t[n]);
            cap_ = n;
        }
        return data_.get();
    }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t cap_ = 0;
};

sockaddr_un MakeAddress(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path));
    addr.sun_path[sizeof addr.sun_path - 1] = '\0';
    return addr;
}

// True when something answers on the socket file.
bool SomeoneListens(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const sockaddr_un addr = MakeAddress(path);
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const bool listens = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return listens;
}

} // namespace

struct DeviceServer::Connection {
    uint64_t id = 0;
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};

struct DeviceServer::Device {
    std::string name;
    std::string socketPath;
    DeviceHandler* handler = nullptr;
    DeviceLimits limits;
    int listenFd = -1;
    dev_t fileDev = 0;
    ino_t fileIno = 0;
    Event stop{true};
    std::atomic<bool> stopping{false};
    std::thread acceptThread;
    std::mutex lock;  // guards conns
    std::list<std::unique_ptr<Connection>> conns;
};

// ---------------------------------------------------------------- DeviceCall

uint32_t DeviceCall::ReplyBytes() const {
    const uint64_t n = replyBytes_ >= 0 ? static_cast<uint64_t>(replyBytes_) : bytesReturned;
    return static_cast<uint32_t>(std::min<uint64_t>(n, output_.size()));
}

bool DeviceCall::Cancelled() const { return DeviceServer::CallCancelled(*this); }

bool DeviceCall::SleepUnlessCancelled(uint32_t ms) const {
    const uint64_t end = TickCount64() + ms;
    for (;;) {
        if (Cancelled()) return true;
        const uint64_t now = TickCount64();
        if (now >= end) return false;
        SleepMs(static_cast<uint32_t>(std::min<uint64_t>(end - now, 5)));
    }
}

bool DeviceServer::CallCancelled(const DeviceCall& call) {
    const auto* dev = static_cast<const Device*>(call.device_);
    if (dev && dev->stopping.load()) return true;
    if (call.fd_ < 0) return false;
    // Between request and reply a client sends nothing, so any sign of
    // readability here is its hang-up.
    pollfd p{call.fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
    char probe;
    return ::recv(call.fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// ---------------------------------------------------------------- server

DeviceServer::DeviceServer() = default;

DeviceServer::~DeviceServer() { RemoveAll(); }

bool DeviceServer::Publish(const std::string& name, DeviceHandler& handler, const DeviceLimits& limits) {
    const std::string path = DeviceSocketPath(name);
    if (path.empty() || name.find('\\') != std::string::npos) return false;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (devices_.count(name)) return false;
    }
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    if (!wire::MakeFolders(folder)) return false;
    // Never serve from a folder another user controls (the default lies in /tmp
    // when there is no runtime folder).
    struct stat dirSt{};
    if (::stat(folder.c_str(), &dirSt) != 0 || !S_ISDIR(dirSt.st_mode) || dirSt.st_uid != ::geteuid()) return false;

    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || SomeoneListens(path)) return false;
        ::unlink(path.c_str());  // left behind by a server that died
    }

    auto dev = std::make_unique<Device>();
    dev->name = name;
    dev->socketPath = path;
    dev->handler = &handler;
    dev->limits = limits;
    dev->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (dev->listenFd < 0) return false;
    const sockaddr_un addr = MakeAddress(path);
    if (::bind(dev->listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(dev->listenFd, 64) != 0 || ::stat(path.c_str(), &st) != 0) {
        ::close(dev->listenFd);
        return false;
    }
    dev->fileDev = st.st_dev;
    dev->fileIno = st.st_ino;
    (void)dev->stop.PollFd();

    std::lock_guard<std::mutex> g(lock_);
    if (devices_.count(name)) {  // published by another thread meanwhile
        ::close(dev->listenFd);
        return false;
    }
    Device* raw = dev.get();
    raw->acceptThread = std::thread(&DeviceServer::AcceptLoop, raw);
    devices_.emplace(name, std::move(dev));
    return true;
}

void DeviceServer::AcceptLoop(Device* dev) {
    const int stopFd = dev->stop.PollFd();
    for (;;) {
        pollfd p[2] = {{dev->listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int n = ::poll(p, stopFd >= 0 ? 2 : 1, stopFd >= 0 ? -1 : 50);
        if (dev->stopping.load()) break;
        if (n <= 0 || !(p[0].revents & POLLIN)) continue;
        const int fd = ::accept4(dev->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) SleepMs(10);
            continue;
        }
        std::lock_guard<std::mutex> g(dev->lock);
        // Collect the threads of connections that have ended.
        for (auto it = dev->conns.begin(); it != dev->conns.end();) {
            if ((*it)->done.load()) {
                (*it)->thread.join();
                ::close((*it)->fd);
                it = dev->conns.erase(it);
            } else {
                ++it;
            }
        }
        if (dev->conns.size() >= dev->limits.maxConnections) {
            ::close(fd);
            continue;
        }
        auto conn = std::make_unique<Connection>();
        conn->id = g_nextConnection.fetch_add(1);
        conn->fd = fd;
        Connection* raw = conn.get();
        dev->conns.push_back(std::move(conn));
        raw->thread = std::thread(&DeviceServer::ServeConnection, dev, raw);
    }
}

void DeviceServer::ServeConnection(Device* dev, Connection* conn) {
    DeviceHandler& handler = *dev->handler;
    handler.OnOpen(conn->id);
    GrowBuffer inBuf, outBuf;
    const int fd = conn->fd;
    for (;;) {
        uint8_t head[wire::kRequestHeaderBytes];
        wire::RequestHeader req;
        if (!wire::RecvAll(fd, head, sizeof head) || !wire::DecodeRequest(head, req)) break;
        if (req.outputSent != 0 && req.outputSent != req.outputLength) break;
        if (req.inputLength > dev->limits.maxInput || req.outputLength > dev->limits.maxOutput ||
            req.inputLength > kMaxDeviceBuffer || req.outputLength > kMaxDeviceBuffer) {
            // The body is not read, so the stream cannot go on after this answer.
            wire::ReplyHeader rep;
            rep.status = kStatusInvalidBufferSize;
            uint8_t out[wire::kReplyHeaderBytes];
            wire::EncodeReply(rep, out);
            wire::SendAll(fd, out, sizeof out);
            break;
        }
        uint8_t* in = inBuf.Reserve(req.inputLength);
        uint8_t* out = outBuf.Reserve(req.outputLength);
        if (req.inputLength > 0 && !wire::RecvAll(fd, in, req.inputLength)) break;
        if (req.outputSent > 0) {
            if (!wire::RecvAll(fd, out, req.outputSent)) break;
        } else if (req.outputLength > 0) {
            std::memset(out, 0, req.outputLength);
        }

        DeviceCall call;
        call.code_ = req.code;
        call.input_ = std::span<const uint8_t>(in, req.inputLength);
        call.output_ = std::span<uint8_t>(out, req.outputLength);
        call.outputSent_ = req.outputSent > 0;
        call.connection_ = conn->id;
        call.fd_ = fd;
        call.device_ = dev;
        handler.OnControl(call);

        wire::ReplyHeader rep;
        rep.status = call.status;
        rep.bytesReturned = std::min<uint32_t>(call.bytesReturned, req.outputLength);
        rep.outputBytes = call.ReplyBytes();
        uint8_t replyHead[wire::kReplyHeaderBytes];
        wire::EncodeReply(rep, replyHead);
        if (!wire::SendAll(fd, replyHead, sizeof replyHead, out, rep.outputBytes)) break;
    }
    ::shutdown(fd, SHUT_RDWR);
    handler.OnClose(conn->id);
    conn->done.store(true);
}

void DeviceServer::StopDevice(Device* dev) {
    // The socket goes first, so no new client finds the device.
    struct stat st{};
    if (::lstat(dev->socketPath.c_str(), &st) == 0 && st.st_dev == dev->fileDev && st.st_ino == dev->fileIno) {
        ::unlink(dev->socketPath.c_str());
    }
    dev->stopping.store(true);
    dev->stop.Set();
    if (dev->acceptThread.joinable()) dev->acceptThread.join();
    ::close(dev->listenFd);
    dev->listenFd = -1;

    std::list<std::unique_ptr<Connection>> conns;
    {
        std::lock_guard<std::mutex> g(dev->lock);
        conns.swap(dev->conns);
    }
    for (auto& c : conns) ::shutdown(c->fd, SHUT_RDWR);
    for (auto& c : conns) {
        if (c->thread.joinable()) c->thread.join();
        ::close(c->fd);
    }
}

bool DeviceServer::Remove(const std::string& name) {
    std::unique_ptr<Device> dev;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = devices_.find(name);
        if (it == devices_.end()) return false;
        dev = std::move(it->second);
        devices_.erase(it);
    }
    StopDevice(dev.get());
    return true;
}

void DeviceServer::RemoveAll() {
    std::map<std::string, std::unique_ptr<Device>> all;
    {
        std::lock_guard<std::mutex> g(lock_);
        all.swap(devices_);
    }
    for (auto& [name, dev] : all) StopDevice(dev.get());
}

bool DeviceServer::IsPublished(const std::string& name) const {
    std::lock_guard<std::mutex> g(lock_);
    return devices_.count(name) != 0;
}

size_t DeviceServer::ConnectionCount(const std::string& name) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = devices_.find(name);
    if (it == devices_.end()) return 0;
    std::lock_guard<std::mutex> g2(it->second->lock);
    size_t n = 0;
    for (const auto& c : it->second->conns) n += c->done.load() ? 0 : 1;
    return n;
}

} // namespace pyr
