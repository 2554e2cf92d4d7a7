/*
 * Implements non-blocking TCP connections and listeners whose waits can be cut short by a stop
 * event. Each operation first tries the system call. Only when that would block does it wait
 * through Wait or PollFor, which poll the socket and the stop event's descriptor together and then
 * go back to the call. Outcomes are mapped to NetResult, and the errno behind a Failed result (and
 * some Closed ones) is kept in the object's error field. Every descriptor made or accepted here is
 * non-blocking and close-on-exec, and accepted descriptors are moved into a TcpSocket.
 */
#include "platform/Socket.h"

#include "platform/FileAccess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pyr {

const char* NetResultName(NetResult r) {
    switch (r) {
    case NetResult::Ok: return "ok";
    case NetResult::TimedOut: return "timed out";
    case NetResult::Stopped: return "stopped";
    case NetResult::Closed: return "closed";
    case NetResult::Failed: return "failed";
    }
    // Reached only for a value outside the enumerators, for example one made by a cast.
    return "?";
}

bool ParseIpv4(const std::string& text, uint32_t* hostOrder) {
    uint32_t value = 0;
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        uint32_t part = 0;
        int digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            part = part * 10 + uint32_t(text[i] - '0');
            // Checked after every digit, so "256" fails on its third digit and "0000" fails on its
            // fourth.
            if (++digits > 3 || part > 255) return false;
            ++i;
        }
        value = (value << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    if (i != text.size()) return false;
    if (hostOrder) *hostOrder = value;
    return true;
}

std::string FormatIpv4(uint32_t a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (a >> 24) & 255u, (a >> 16) & 255u, (a >> 8) & 255u,
                  a & 255u);
    return buf;
}

namespace {

// Endpoints keep host order; the socket address needs network order for both port and address.
sockaddr_in ToSockaddr(const Ipv4Endpoint& ep) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(ep.port);
    sa.sin_addr.s_addr = htonl(ep.address);
    return sa;
}

bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

// Waits for `events` on fd, or for the stop event, for at most timeoutMs.
// The stop event wins when both are ready. Error and hang-up conditions on
// the socket count as ready: the next call on it reports them.
NetResult PollFor(int fd, short events, uint32_t timeoutMs, Event* stop, int* error) {
    if (stop && stop->IsSet()) return NetResult::Stopped;
    const int stopFd = stop ? stop->PollFd() : -1;
    // Without a descriptor for the event (none could be made) the wait is cut
    // into short slices and the event is looked at between them.
    const bool sliced = stop && stopFd < 0;
    // Time spent is measured from one start, so retries after EINTR and sliced waits never stretch
    // the total limit. With timeoutMs 25 and slicing, the waits are 10, 10 and then 5; the last
    // slice equals waitMs, so its expiry gives TimedOut.
    const uint64_t start = TickCount64();
    for (;;) {
        int waitMs = -1;
        if (timeoutMs != kInfinite) {
            const uint64_t spent = TickCount64() - start;
            waitMs = spent >= timeoutMs ? 0 : int(timeoutMs - spent);
        }
        pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        int sliceMs = waitMs;
        if (sliced && (sliceMs < 0 || sliceMs > 10)) sliceMs = 10;
        // With no stop descriptor only the first entry is passed, so the -1 entry is never polled.
        const int n = ::poll(fds, stopFd >= 0 ? 2 : 1, sliceMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            return NetResult::Failed;
        }
        // The descriptor of the stop event may be readable for a moment
        // after a reset, so the event's own state decides.
        if (stop && stop->IsSet()) return NetResult::Stopped;
        if (n > 0 && (fds[0].revents & (events | POLLERR | POLLHUP | POLLNVAL))) {
            if (fds[0].revents & POLLNVAL) {
                *error = EBADF;
                return NetResult::Failed;
            }
            return NetResult::Ok;
        }
        if (n == 0) {
            // Only a slice ran out, not the whole wait. With an infinite limit waitMs stays -1, so
            // a sliced wait loops until the event or the socket is ready.
            if (sliceMs != waitMs) continue;
            return NetResult::TimedOut;
        }
        // Only the stop descriptor woke us, yet the event is clear: a stale
        // wake-up from a set-and-reset. Do not spin on it.
        SleepMs(1);
    }
}

} // namespace

// ---------------------------------------------------------------- TcpSocket

TcpSocket::TcpSocket(int fd) : fd_(fd) {
    // fcntl failures are ignored here; the descriptor is owned either way and closed by Close.
    if (fd_ >= 0) {
        const int flags = ::fcntl(fd_, F_GETFL, 0);
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    }
}

TcpSocket::~TcpSocket() { Close(); }

// The source gives up its descriptor (-1) so its destructor does not close the one now held here.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(other.fd_), error_(other.error_.load()) { other.fd_ = -1; }

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    // Without this guard a self-move would close the descriptor it is about to keep.
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        error_.store(other.error_.load());
        other.fd_ = -1;
    }
    return *this;
}

bool TcpSocket::Create() {
    Close();
    // Non-blocking from creation, so connect returns at once with EINPROGRESS instead of blocking
    // the thread. A failure to set TCP_NODELAY is not reported.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    error_ = 0;
    return true;
}

void TcpSocket::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// fd_ is left unchanged, so Close is still needed to release the descriptor.
void TcpSocket::Shutdown() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

NetResult TcpSocket::Wait(short events, uint32_t timeoutMs, Event* stop) {
    if (fd_ < 0) {
        error_ = EBADF;
        return NetResult::Failed;
    }
    int error = 0;
    const NetResult r = PollFor(fd_, events, timeoutMs, stop, &error);
    // Only Failed updates the error; TimedOut, Stopped and Ok leave the last stored value.
    if (r == NetResult::Failed) error_.store(error);
    return r;
}

NetResult TcpSocket::WaitReadable(uint32_t timeoutMs, Event* stop) { return Wait(POLLIN, timeoutMs, stop); }

NetResult TcpSocket::WaitWritable(uint32_t timeoutMs, Event* stop) { return Wait(POLLOUT, timeoutMs, stop); }

NetResult TcpSocket::Connect(const Ipv4Endpoint& to, uint32_t timeoutMs, Event* stop) {
    if (fd_ < 0 && !Create()) return NetResult::Failed;
    error_ = 0;
    const sockaddr_in sa = ToSockaddr(to);
    const int rc =
        RetryOnInterrupt([&] { return ::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa); });
    if (rc == 0) return NetResult::Ok;
    // EINPROGRESS is the normal answer of a non-blocking connect. EALREADY means an earlier
    // attempt on this socket is still pending; its completion is awaited the same way.
    if (errno != EINPROGRESS && errno != EALREADY) {
        error_ = errno;
        return NetResult::Failed;
    }
    // Writability only says the attempt finished; SO_ERROR then tells success from refusal or
    // failure.
    const NetResult w = Wait(POLLOUT, timeoutMs, stop);
    if (w != NetResult::Ok) return w;
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) {
        error_ = errno;
        return NetResult::Failed;
    }
    if (soError != 0) {
        error_ = soError;
        return NetResult::Failed;
    }
    return NetResult::Ok;
}

NetResult TcpSocket::SendAll(const void* data, size_t len, uint32_t waitMs, Event* stop, size_t* done) {
    const auto* p = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    NetResult result = NetResult::Ok;
    error_ = 0;
    if (fd_ < 0) {
        error_ = EBADF;
        result = NetResult::Failed;
    }
    while (result == NetResult::Ok && sent < len) {
        // MSG_NOSIGNAL turns a send to a closed peer into EPIPE, reported as Closed, instead of a
        // SIGPIPE signal.
        const ssize_t n = RetryOnInterrupt([&] { return ::send(fd_, p + sent, len - sent, MSG_NOSIGNAL); });
        if (n > 0) {
            sent += size_t(n);
        } else if (n < 0 && WouldBlock(errno)) {
            // Each would-block starts a fresh wait of up to waitMs, so a slow peer can stretch the
            // whole call well beyond waitMs.
            result = Wait(POLLOUT, waitMs, stop);
        } else if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
            error_ = errno;
            result = NetResult::Closed;
        } else {
            // A zero return while bytes remain has no errno, so EIO is recorded.
            error_ = n < 0 ? errno : EIO;
            result = NetResult::Failed;
        }
    }
    if (done) *done = sent;
    return result;
}

NetResult TcpSocket::RecvAll(void* data, size_t len, uint32_t waitMs, Event* stop, size_t* done) {
    auto* p = static_cast<uint8_t*>(data);
    size_t got = 0;
    NetResult result = NetResult::Ok;
    error_ = 0;
    if (fd_ < 0) {
        error_ = EBADF;
        result = NetResult::Failed;
    }
    while (result == NetResult::Ok && got < len) {
        const ssize_t n = RetryOnInterrupt([&] { return ::recv(fd_, p + got, len - got, 0); });
        if (n > 0) {
            got += size_t(n);
        } else if (n == 0) {
            // An orderly close leaves error_ at 0; *done tells how much arrived. For example,
            // asking for 100 bytes when the peer sends 40 and closes gives Closed with *done 40.
            result = NetResult::Closed;
        } else if (WouldBlock(errno)) {
            result = Wait(POLLIN, waitMs, stop);
        } else if (errno == ECONNRESET) {
            error_ = errno;
            result = NetResult::Closed;
        } else {
            error_ = errno;
            result = NetResult::Failed;
        }
    }
    if (done) *done = got;
    return result;
}

NetResult TcpSocket::Peek(void* data, size_t len, uint32_t waitMs, Event* stop, size_t* got) {
    if (got) *got = 0;
    error_ = 0;
    if (fd_ < 0) {
        error_ = EBADF;
        return NetResult::Failed;
    }
    // A zero-length recv returns 0, which could not be told apart from a closed connection.
    if (len == 0) return NetResult::Ok;
    bool waited = false;
    for (;;) {
        // Returns as soon as any bytes are queued, possibly fewer than len; the bytes stay in the
        // stream for a later receive.
        const ssize_t n = ::recv(fd_, data, len, MSG_PEEK);
        if (n > 0) {
            if (got) *got = size_t(n);
            return NetResult::Ok;
        }
        if (n == 0) return NetResult::Closed;
        if (errno == EINTR) continue;
        if (errno == ECONNRESET) {
            error_ = errno;
            return NetResult::Closed;
        }
        if (!WouldBlock(errno)) {
            error_ = errno;
            return NetResult::Failed;
        }
        // One wait of at most waitMs in all: readiness that brings no byte
        // after it is treated as the end of the wait.
        if (waited) return NetResult::TimedOut;
        const NetResult w = Wait(POLLIN, waitMs, stop);
        if (w != NetResult::Ok) return w;
        waited = true;
    }
}

// -------------------------------------------------------------- TcpListener

TcpListener::~TcpListener() { Close(); }

void TcpListener::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Port() reads 0 after a close, including the close done when Listen fails.
    port_ = 0;
}

bool TcpListener::Listen(const Ipv4Endpoint& at, int backlog) {
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in sa = ToSockaddr(at);
    // errno is saved before Close, whose close call could overwrite it.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, backlog) != 0) {
        error_ = errno;
        Close();
        return false;
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    // For a requested port 0 this reads the port the system chose; if it fails, port_ stays 0.
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len) == 0) port_ = ntohs(bound.sin_port);
    error_ = 0;
    return true;
}

NetResult TcpListener::Accept(TcpSocket* out, uint32_t timeoutMs, Event* stop) {
    if (fd_ < 0) {
        error_ = EBADF;
        return NetResult::Failed;
    }
    for (;;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            *out = TcpSocket(fd);
            return NetResult::Ok;
        }
        // ECONNABORTED means a pending connection went away before it was taken; the loop tries
        // the next one.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (!WouldBlock(errno)) {
            error_ = errno;
            return NetResult::Failed;
        }
        // The stop check and the time limit start over on each pass, so repeated wake-ups with
        // nothing to accept can extend the total wait. A poll failure is written straight into
        // error_.
        const NetResult w = PollFor(fd_, POLLIN, timeoutMs, stop, &error_);
        if (w != NetResult::Ok) return w;
    }
}

} // namespace pyr
