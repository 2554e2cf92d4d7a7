// TCP sockets whose every wait can be cut short by a stop event.
//
// The network camera links block on connects, sends and receives from their
// capture threads; the user-interface thread ends such a wait by setting a
// manual-reset pyr::Event. Sockets here are always non-blocking inside and
// wait with poll() on the socket and the event's PollFd together. One thread
// may send on a connection while another receives on it.
#pragma once

#include "platform/Sync.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pyr {

// How a socket operation ended.
enum class NetResult {
    Ok,        // done
    TimedOut,  // a wait ran out of time
    Stopped,   // the stop event was set (before or during the wait)
    Closed,    // the peer closed the connection
    Failed,    // any other error (LastError() holds errno)
};

const char* NetResultName(NetResult r);

// An IPv4 address in host byte order and a port.
struct Ipv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
};

// Strict dotted quad "a.b.c.d" with each part 0..255; false for anything else.
bool ParseIpv4(const std::string& text, uint32_t* hostOrder);
std::string FormatIpv4(uint32_t hostOrder);
// The address of four octets a.b.c.d.
constexpr uint32_t Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d);
}

// One TCP connection. Move-only; closes on destruction.
// Every wait takes a time limit in milliseconds (kInfinite for none) and an
// optional stop event (manual reset); a stop event that is already set ends
// the call before it waits.
class TcpSocket {
public:
    TcpSocket() = default;
    explicit TcpSocket(int fd);  // takes ownership; makes it non-blocking
    ~TcpSocket();
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // A fresh non-blocking stream socket (closing any open one).
    bool Create();
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Close();
    // Ends both directions without giving up the descriptor: a wait of
    // another thread on this socket then ends as a closed connection.
    void Shutdown();

    // Creates the socket when none is open, then connects. A refused or
    // failed connect leaves the socket open (call Close before retrying).
    NetResult Connect(const Ipv4Endpoint& to, uint32_t timeoutMs, Event* stop = nullptr);

    NetResult WaitReadable(uint32_t timeoutMs, Event* stop = nullptr);
    NetResult WaitWritable(uint32_t timeoutMs, Event* stop = nullptr);

    // Sends all bytes; each wait for room in the send buffer is limited to
    // waitMs. *done (optional) receives the bytes that went out.
    NetResult SendAll(const void* data, size_t len, uint32_t waitMs, Event* stop = nullptr,
                      size_t* done = nullptr);
    // Receives exactly len bytes; each wait for more data is limited to
    // waitMs. A peer that closes before all arrived gives Closed.
    // *done (optional) receives the bytes that arrived.
    NetResult RecvAll(void* data, size_t len, uint32_t waitMs, Event* stop = nullptr,
                      size_t* done = nullptr);
    // Waits up to waitMs for data and copies up to len bytes without taking
    // them from the stream. *got receives the count (at least 1 for Ok).
    NetResult Peek(void* data, size_t len, uint32_t waitMs, Event* stop, size_t* got);

    // errno of the last Failed result (0 otherwise), of whichever thread
    // used the socket last.
    int LastError() const { return error_.load(); }

private:
    NetResult Wait(short events, uint32_t timeoutMs, Event* stop);

    int fd_ = -1;
    std::atomic<int> error_{0};
};

// A listening socket for the simulated cameras and the tests.
class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds (address reuse on, so a listener can come back at once on the
    // same fixed port) and listens. Port 0 picks a free port; see Port().
    bool Listen(const Ipv4Endpoint& at, int backlog = 8);
    bool IsOpen() const { return fd_ >= 0; }
    uint16_t Port() const { return port_; }
    void Close();

    // Waits for one connection; Ok fills *out.
    NetResult Accept(TcpSocket* out, uint32_t timeoutMs, Event* stop = nullptr);

    int LastError() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
    uint16_t port_ = 0;
};

} // namespace pyr
