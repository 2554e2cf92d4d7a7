/*
 * Serves published devices over Unix-domain sockets. Publish checks the name and the device
 * folder, binds a listening socket of mode 0600 and starts one watch thread per device. The watch
 * thread accepts clients, answering each with an open reply or a refusal past maxConnections; it
 * starts a serving thread for each connection, reports hang-ups to the handler and joins
 * connections that signal through the device's eventfd that they have finished. A serving thread
 * reads each request, reserves its bytes against the server-wide limit, passes a DeviceCall to the
 * handler and sends the reply. StopDevice unlinks the socket, stops the watch thread, then shuts
 * down and joins every connection.
 */
#include "platform/DeviceServer.h"

#include "platform/DeviceWire.h"
#include "platform/Sync.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <new>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace pyr {

namespace {

// Starts at 1 and is shared by every device and server in the process, which makes connection ids
// unique process-wide.
std::atomic<uint64_t> g_nextConnection{1};

// A connection keeps buffers up to this size between requests, so a client
// streaming frames of one size allocates once; larger ones are given back.
constexpr size_t kKeepBufferBytes = 1u << 20;

// A byte buffer that only grows while a connection uses it. Its bytes are
// never cleared: what is handed out is written before it is read.
class GrowBuffer {
public:
    // Null when the memory cannot be had.
    uint8_t* Reserve(size_t n) {
        // The old block is freed before the new one is allocated and its bytes are not copied, so
        // two blocks are never held at once. If the allocation fails, cap_ stays 0 and the next
        // Reserve tries again.
        if (n > cap_) {
            data_.reset();
            cap_ = 0;
            data_.reset(new (std::nothrow) uint8_t[n]);
            if (!data_) return nullptr;
            cap_ = n;
        }
        return data_.get();
    }
    // Runs after each reply. A 512 KiB buffer stays for the next request; a 4 MiB one is freed, so
    // every 4 MiB request allocates afresh.
    void Trim() {
        if (cap_ > kKeepBufferBytes) {
            data_.reset();
            cap_ = 0;
        }
    }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t cap_ = 0;
};

sockaddr_un MakeAddress(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies the terminating NUL when it fits; a path longer than sun_path is cut, and its last
    // byte is always forced to NUL.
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
    // The socket is non-blocking, so a listener with a full backlog gives EAGAIN and a pending
    // connect gives EINPROGRESS; both still count as someone listening. A refused connect (a stale
    // socket file) or a missing file counts as nobody.
    const bool listens = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return listens;
}

// The first message on a connection: taken (kStatusSuccess) or refused.
bool SendOpenReply(int fd, uint32_t status) {
    // The magic, then the status, each as four bytes. MSG_NOSIGNAL keeps a client that has already
    // gone from raising SIGPIPE, and a short or failed send counts as failure.
    uint8_t b[wire::kOpenReplyBytes];
    wire::PutU32(b, wire::kOpenMagic);
    wire::PutU32(b + 4, status);
    return ::send(fd, b, sizeof b, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof b);
}

// Adds 1 to the eventfd counter, making it readable so the watch thread's poll returns. A failed
// write is ignored because a counter that is already nonzero wakes the thread anyway.
void Wake(int fd) {
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

} // namespace

struct DeviceServer::Connection {
    uint64_t id = 0;
    int fd = -1;
    std::thread thread;
    // Set by the serving thread as its last step before Wake; the watch thread joins the thread
    // and closes fd only after it sees this.
    std::atomic<bool> done{false};
    bool hungUp = false;  // seen by the watch thread; only it reads and writes this
};

// One per published name. The watch and serving threads hold raw pointers to it, so it lives in
// devices_ until StopDevice has joined them all.
struct DeviceServer::Device {
    DeviceServer* server = nullptr;
    std::string name;
    std::string socketPath;
    DeviceHandler* handler = nullptr;
    DeviceLimits limits;
    int listenFd = -1;
    int wakeFd = -1;  // a finished connection asks the watch thread to collect it
    // Identity of the socket file this device bound, so StopDevice unlinks that file only and not
    // one a later server put at the same path.
    dev_t fileDev = 0;
    ino_t fileIno = 0;
    Event stop{true};
    std::atomic<bool> stopping{false};
    std::thread watchThread;
    std::mutex lock;  // guards conns
    std::list<std::unique_ptr<Connection>> conns;
};

// ---------------------------------------------------------------- DeviceCall

std::span<uint8_t> DeviceCall::output() const {
    // Output the client did not send is reserved from the connection's output buffer on the first
    // call. If the memory cannot be had, output_ stays empty and a later call tries again.
    if (output_.data() == nullptr && outputLength_ > 0 && outputBuffer_ != nullptr) {
        uint8_t* p = static_cast<GrowBuffer*>(outputBuffer_)->Reserve(outputLength_);
        if (p) output_ = std::span<uint8_t>(p, outputLength_);
    }
    return output_;
}

uint32_t DeviceCall::ReplyBytes() const {
    // replyBytes_ of -1 means SetReplyBytes was never called. Example: bytesReturned is 16 but the
    // handler never called output(), so output_.size() is 0 and 0 bytes travel.
    const uint64_t n = replyBytes_ >= 0 ? static_cast<uint64_t>(replyBytes_) : bytesReturned;
    // Output the handler never asked for was never written, so none of it travels.
    return static_cast<uint32_t>(std::min<uint64_t>(n, output_.size()));
}

bool DeviceCall::Cancelled() const { return DeviceServer::CallCancelled(*this); }

bool DeviceCall::SleepUnlessCancelled(uint32_t ms) const {
    // Checks Cancelled at least every 5 ms. With ms 0 it still checks once before returning false.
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
    // StopDevice sets stopping before it shuts the sockets down, so handlers see cancellation
    // first.
    if (dev && dev->stopping.load()) return true;
    if (call.fd_ < 0) return false;
    // Between request and reply a client sends nothing, so any sign of
    // readability here is its hang-up.
    pollfd p{call.fd_, POLLIN | POLLRDHUP, 0};
    // A timeout of 0 makes this a check, never a wait.
    if (::poll(&p, 1, 0) != 1) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
    char probe;
    // Plain POLLIN could be stray data; peeking 0 bytes means the client closed its end in order.
    return ::recv(call.fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// ---------------------------------------------------------------- server

DeviceServer::DeviceServer(uint64_t maxHeldRequestBytes) : maxHeld_(maxHeldRequestBytes) {}

DeviceServer::~DeviceServer() { RemoveAll(); }

bool DeviceServer::Reserve(uint64_t bytes) {
    uint64_t held = held_.load();
    do {
        // bytes is tested alone first, so maxHeld_ - bytes cannot wrap. Example: limit 256 MiB,
        // held 200 MiB, a request of 64 MiB: 200 > 192, so it is refused. On a lost race
        // compare_exchange_weak reloads held and the test runs again.
        if (bytes > maxHeld_ || held > maxHeld_ - bytes) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes));
    return true;
}

void DeviceServer::Release(uint64_t bytes) { held_.fetch_sub(bytes); }

bool DeviceServer::Publish(const std::string& name, DeviceHandler& handler, const DeviceLimits& limits,
                           std::string* why) {
    auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    const std::string path = DeviceSocketPath(name);
    // A backslash would make the "\\.\Name-N" form ambiguous.
    if (path.empty() || name.find('\\') != std::string::npos) return fail("the name " + name + " cannot be a device");
    {
        std::lock_guard<std::mutex> g(lock_);
        if (devices_.count(name)) return fail(name + " is published already");
    }
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    if (!wire::MakeFolders(folder)) return fail("the device folder " + folder + " cannot be made");
    // Never serve from a folder another user controls (the default lies in /tmp
    // when there is no runtime folder).
    if (std::string distrust = wire::FolderDistrust(folder); !distrust.empty()) return fail(distrust);

    struct stat st{};
    // lstat does not follow a symlink, so a link at the path counts as "not a device".
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return fail(path + " is there and is not a device");
        if (SomeoneListens(path)) return fail("another server (another simulator?) serves " + path);
        ::unlink(path.c_str());  // left behind by a server that died
    }

    auto dev = std::make_unique<Device>();
    dev->server = this;
    dev->name = name;
    dev->socketPath = path;
    dev->handler = &handler;
    dev->limits = limits;
    dev->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (dev->listenFd < 0) return fail(std::string("no socket can be made: ") + std::strerror(errno));
    dev->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The socket is born 0600 whatever the umask: the mode of an unbound
    // socket is what bind gives its file (less the umask), then it is set
    // exactly so the owner can always connect.
    const sockaddr_un addr = MakeAddress(path);
    // A failed eventfd is handled here too, where every descriptor made so far is closed.
    if (dev->wakeFd < 0 || ::fchmod(dev->listenFd, 0600) != 0 ||
        ::bind(dev->listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const std::string err = std::strerror(errno);
        ::close(dev->listenFd);
        if (dev->wakeFd >= 0) ::close(dev->wakeFd);
        return fail(path + " cannot be made: " + err);
    }
    // The lstat after listen records the device and inode that StopDevice later compares.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(dev->listenFd, 64) != 0 || ::lstat(path.c_str(), &st) != 0) {
        const std::string err = std::strerror(errno);
        ::unlink(path.c_str());
        ::close(dev->listenFd);
        ::close(dev->wakeFd);
        return fail(path + " cannot be served: " + err);
    }
    dev->fileDev = st.st_dev;
    dev->fileIno = st.st_ino;
    (void)dev->stop.PollFd();

    std::lock_guard<std::mutex> g(lock_);
    if (devices_.count(name)) {  // published by another thread meanwhile
        ::close(dev->listenFd);
        ::close(dev->wakeFd);
        return fail(name + " is published already");
    }
    Device* raw = dev.get();
    // The watch thread is started while lock_ is held but touches only its Device, never devices_.
    raw->watchThread = std::thread(&DeviceServer::WatchLoop, raw);
    devices_.emplace(name, std::move(dev));
    return true;
}

// The poll set is rebuilt every turn: listening socket, wake eventfd, stop event, then each live
// connection not yet seen hanging up.
void DeviceServer::WatchLoop(Device* dev) {
    const int stopFd = dev->stop.PollFd();
    std::vector<pollfd> fds;
    std::vector<Connection*> watched;
    std::vector<uint64_t> hungUp;
    for (;;) {
        fds.clear();
        watched.clear();
        fds.push_back({dev->listenFd, POLLIN, 0});
        fds.push_back({dev->wakeFd, POLLIN, 0});
        if (stopFd >= 0) fds.push_back({stopFd, POLLIN, 0});
        const size_t firstConn = fds.size();
        {
            std::lock_guard<std::mutex> g(dev->lock);
            // Collect the threads of connections that have ended.
            for (auto it = dev->conns.begin(); it != dev->conns.end();) {
                // The done store comes just before the serving thread's Wake and return, so this
                // join waits briefly at most.
                if ((*it)->done.load()) {
                    (*it)->thread.join();
                    ::close((*it)->fd);
                    it = dev->conns.erase(it);
                } else {
                    // A connection that has hung up keeps reporting POLLRDHUP; watching it again
                    // would make poll return at once forever.
                    if (!(*it)->hungUp) {
                        // Only a hang-up wakes this thread, not the next request.
                        fds.push_back({(*it)->fd, POLLRDHUP, 0});
                        watched.push_back(it->get());
                    }
                    ++it;
                }
            }
        }
        // With no stop descriptor, a 50 ms timeout is the only way the loop notices stopping.
        const int n = ::poll(fds.data(), fds.size(), stopFd >= 0 ? -1 : 50);
        if (dev->stopping.load()) break;
        if (n <= 0) continue;
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            (void)!::read(dev->wakeFd, &count, sizeof count);
        }
        hungUp.clear();
        for (size_t i = firstConn; i < fds.size(); ++i) {
            if (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
                // fds from firstConn and watched were filled together, so the indexes match.
                Connection* c = watched[i - firstConn];
                c->hungUp = true;
                hungUp.push_back(c->id);
            }
        }
        // Called outside dev->lock. The hungUp flag ensures once per connection.
        for (uint64_t id : hungUp) dev->handler->OnHangUp(id);
        if (!(fds[0].revents & POLLIN)) continue;

        const int fd = ::accept4(dev->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // EINTR, EAGAIN and ECONNABORTED retry at once. Other errors, such as running out of
            // descriptors, pause 10 ms so the loop does not spin.
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) SleepMs(10);
            continue;
        }
        std::lock_guard<std::mutex> g(dev->lock);
        size_t open = 0;
        // Finished connections that are still waiting to be joined do not count against the limit.
        for (const auto& c : dev->conns) open += c->done.load() ? 0 : 1;
        if (open >= dev->limits.maxConnections) {
            // Said at once, so the client's open fails instead of its first control.
            SendOpenReply(fd, kStatusInsufficientResources);
            ::close(fd);
            continue;
        }
        if (!SendOpenReply(fd, kStatusSuccess)) {
            ::close(fd);
            continue;
        }
        auto conn = std::make_unique<Connection>();
        conn->id = g_nextConnection.fetch_add(1);
        conn->fd = fd;
        Connection* raw = conn.get();
        dev->conns.push_back(std::move(conn));
        // The connection is already in conns before its thread runs, so the watch thread always
        // finds it to join.
        raw->thread = std::thread(&DeviceServer::ServeConnection, dev, raw);
    }
}

void DeviceServer::ServeConnection(Device* dev, Connection* conn) {
    DeviceHandler& handler = *dev->handler;
    DeviceServer& server = *dev->server;
    const uint32_t stall = dev->limits.stallMs;
    handler.OnOpen(conn->id);
    GrowBuffer inBuf, outBuf;
    const int fd = conn->fd;
    // Sends a header with the status only. The caller breaks right after, since the request body
    // was never read.
    auto refuse = [&](uint32_t status) {
        // The body is not read, so the stream cannot go on after this answer.
        wire::ReplyHeader rep;
        rep.status = status;
        uint8_t out[wire::kReplyHeaderBytes];
        wire::EncodeReply(rep, out);
        wire::SendAll(fd, wire::kNoDeadline, stall, out, sizeof out);
    };
    for (;;) {
        uint8_t head[wire::kRequestHeaderBytes];
        wire::RequestHeader req;
        // Between requests a connection may rest as long as it likes; once a
        // request has begun, its bytes must keep coming.
        if (wire::RecvAll(fd, wire::kNoDeadline, 0, head, 1) != wire::IoResult::Done) break;
        if (wire::RecvAll(fd, wire::kNoDeadline, stall, head + 1, sizeof head - 1) != wire::IoResult::Done) break;
        if (!wire::DecodeRequest(head, req)) break;
        // Direct methods must send exactly outputLength output bytes and the others none. A
        // request that breaks this drops the connection without a reply.
        if (req.outputSent != (ControlSendsOutput(req.code) ? req.outputLength : 0)) break;
        if (req.inputLength > dev->limits.maxInput || req.outputLength > dev->limits.maxOutput ||
            req.inputLength > kMaxDeviceBuffer || req.outputLength > kMaxDeviceBuffer) {
            refuse(kStatusInvalidBufferSize);
            break;
        }
        // Summed in 64 bits, so two 256 MiB buffers cannot wrap 32 bits.
        const uint64_t need = uint64_t{req.inputLength} + req.outputLength;
        if (!server.Reserve(need)) {
            refuse(kStatusInsufficientResources);
            break;
        }
        // Releases the reservation on every exit from this iteration, the breaks included.
        struct Held {
            DeviceServer& server;
            uint64_t bytes;
            ~Held() { server.Release(bytes); }
        } held{server, need};

        uint8_t* in = req.inputLength > 0 ? inBuf.Reserve(req.inputLength) : nullptr;
        uint8_t* sentOut = req.outputSent > 0 ? outBuf.Reserve(req.outputSent) : nullptr;
        if ((req.inputLength > 0 && !in) || (req.outputSent > 0 && !sentOut)) {
            refuse(kStatusInsufficientResources);
            break;
        }
        if (req.inputLength > 0 &&
            wire::RecvAll(fd, wire::kNoDeadline, stall, in, req.inputLength) != wire::IoResult::Done) {
            break;
        }
        if (req.outputSent > 0 &&
            wire::RecvAll(fd, wire::kNoDeadline, stall, sentOut, req.outputSent) != wire::IoResult::Done) {
            break;
        }

        DeviceCall call;
        call.code_ = req.code;
        call.input_ = std::span<const uint8_t>(in, req.inputLength);
        // For the other methods output_ stays empty and output() makes it from the same outBuf
        // when first needed.
        if (sentOut) call.output_ = std::span<uint8_t>(sentOut, req.outputLength);
        call.outputLength_ = req.outputLength;
        call.outputBuffer_ = &outBuf;
        call.outputSent_ = req.outputSent > 0;
        call.connection_ = conn->id;
        call.fd_ = fd;
        call.device_ = dev;
        handler.OnControl(call);

        wire::ReplyHeader rep;
        rep.status = call.status;
        // A handler cannot claim more bytes than the client asked for.
        rep.bytesReturned = std::min<uint32_t>(call.bytesReturned, req.outputLength);
        rep.outputBytes = call.ReplyBytes();
        uint8_t replyHead[wire::kReplyHeaderBytes];
        wire::EncodeReply(rep, replyHead);
        if (wire::SendAll(fd, wire::kNoDeadline, stall, replyHead, sizeof replyHead, call.output_.data(),
                          rep.outputBytes) != wire::IoResult::Done) {
            break;
        }
        inBuf.Trim();
        outBuf.Trim();
    }
    ::shutdown(fd, SHUT_RDWR);
    handler.OnClose(conn->id);
    conn->done.store(true);
    Wake(dev->wakeFd);
}

void DeviceServer::StopDevice(Device* dev) {
    // The socket goes first, so no new client finds the device.
    struct stat st{};
    // A file at the path with another inode belongs to someone else and is left alone.
    if (::lstat(dev->socketPath.c_str(), &st) == 0 && st.st_dev == dev->fileDev && st.st_ino == dev->fileIno) {
        ::unlink(dev->socketPath.c_str());
    }
    dev->stopping.store(true);
    // Makes the stop descriptor readable, so the watch thread's poll returns and its stopping
    // check breaks the loop.
    dev->stop.Set();
    if (dev->watchThread.joinable()) dev->watchThread.join();
    ::close(dev->listenFd);
    dev->listenFd = -1;

    std::list<std::unique_ptr<Connection>> conns;
    {
        std::lock_guard<std::mutex> g(dev->lock);
        conns.swap(dev->conns);
    }
    // Shutdown makes blocked reads and sends in serving threads return; every socket is shut down
    // before any join, so the joins do not wait on one another.
    for (auto& c : conns) ::shutdown(c->fd, SHUT_RDWR);
    for (auto& c : conns) {
        if (c->thread.joinable()) c->thread.join();
        ::close(c->fd);
    }
    ::close(dev->wakeFd);
    dev->wakeFd = -1;
}

bool DeviceServer::Remove(const std::string& name) {
    std::unique_ptr<Device> dev;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = devices_.find(name);
        if (it == devices_.end()) return false;
        // The device leaves the map under lock_ but is stopped outside it, so its joins do not
        // block the server's other calls.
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
    // The lock order is lock_, then the device's lock.
    std::lock_guard<std::mutex> g2(it->second->lock);
    size_t n = 0;
    for (const auto& c : it->second->conns) n += c->done.load() ? 0 : 1;
    return n;
}

} // namespace pyr
