// The serving side of device I/O: publishes named devices as Unix-domain
// sockets in the device folder and answers the device controls that clients
// issue through platform/DeviceIo.h. Each connection (one open handle of a
// client) is served on its own thread; a handler object answers the controls.
// Each device also has a watch thread that accepts connections, notices
// clients that hang up and collects finished connections. The server's
// functions may be called from any thread.
#pragma once

#include "platform/DeviceIo.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace pyr {

class DeviceServer;

// One device control as the handler sees it.
class DeviceCall {
public:
    uint32_t code() const { return code_; }
    std::span<const uint8_t> input() const { return input_; }
    // outputLength bytes: what the client sent in its output buffer for the
    // two direct methods. For the others the buffer is made on the first call
    // and its bytes are not cleared: the handler writes what it returns (the
    // first ReplyBytes() bytes travel back). The memory was reserved when the
    // request arrived.
    std::span<uint8_t> output() const;
    bool outputSent() const { return outputSent_; }
    // Identifies the client connection (unique within the process).
    uint64_t connection() const { return connection_; }

    // Results. The status starts as kStatusInvalidDeviceRequest, so a code the
    // handler does not know fails; set kStatusSuccess (or a failure) yourself.
    uint32_t status = kStatusInvalidDeviceRequest;
    uint32_t bytesReturned = 0;
    // How many bytes of output() go back to the client, from its start. By
    // default bytesReturned; a pipe write, which moves bytes out of the
    // buffer, sets 0 so nothing travels back.
    void SetReplyBytes(uint32_t n) { replyBytes_ = static_cast<int64_t>(n); }
    uint32_t ReplyBytes() const;

    // True once the client has hung up or cancelled, or the device is being
    // removed. A handler that waits must look at this at least every few tens
    // of milliseconds and give up (the reply then goes nowhere).
    bool Cancelled() const;
    // Sleeps up to ms; returns early with true when the call is cancelled.
    bool SleepUnlessCancelled(uint32_t ms) const;

private:
    friend class DeviceServer;
    DeviceCall() = default;
    uint32_t code_ = 0;
    std::span<const uint8_t> input_;
    mutable std::span<uint8_t> output_;
    uint32_t outputLength_ = 0;
    void* outputBuffer_ = nullptr;  // the connection's buffer, filled on demand
    bool outputSent_ = false;
    uint64_t connection_ = 0;
    int64_t replyBytes_ = -1;
    int fd_ = -1;
    const void* device_ = nullptr;
};

// Answers the controls of a published device. OnControl runs on the
// connection's own thread: calls for different connections may run at the
// same time, calls of one connection run one after the other.
class DeviceHandler {
public:
    virtual ~DeviceHandler() = default;
    virtual void OnOpen(uint64_t /*connection*/) {}
    virtual void OnClose(uint64_t /*connection*/) {}
    virtual void OnControl(DeviceCall& call) = 0;
    // The client of the connection hung up (closed or cancelled its handle):
    // a control still running for it should end. Runs on the device's watch
    // thread, at most once per connection, and may come just before or after
    // OnClose; it must not wait for the control to end.
    virtual void OnHangUp(uint64_t /*connection*/) {}
};

struct DeviceLimits {
    // Larger buffers make the server answer kStatusInvalidBufferSize and drop
    // the connection (the limits themselves are allowed).
    uint32_t maxInput = 1u << 20;
    uint32_t maxOutput = 64u << 20;
    // Open connections of this device; a client beyond them is refused at
    // open with kStatusInsufficientResources.
    uint32_t maxConnections = 64;
    // A request whose bytes stop arriving for this long, or a reply the
    // client stops taking, ends the connection. Idle connections (between
    // requests) are kept.
    uint32_t stallMs = 5000;
};

// Memory all the requests in progress on one server may hold (their input
// and output buffers) by default. A request beyond it is answered with
// kStatusInsufficientResources and its connection dropped.
inline constexpr uint64_t kDefaultMaxHeldRequestBytes = 256ull << 20;

// Publishes devices and serves them until they are removed. The handler of a
// device must outlive its publication: a handler that owns the server removes
// its devices first thing in its destructor.
class DeviceServer {
public:
    explicit DeviceServer(uint64_t maxHeldRequestBytes = kDefaultMaxHeldRequestBytes);
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Publishes "Name-N" as a socket (mode 0600) in the device folder (made
    // when missing). Fails for a bad name, a name published already, a device
    // someone else serves, or a device folder that cannot be trusted (a
    // symlink, another user's, writable by group or others); a stale socket
    // left by a dead server is replaced. `why`, when given, receives the
    // reason of a failure in words.
    bool Publish(const std::string& name, DeviceHandler& handler, const DeviceLimits& limits = {},
                 std::string* why = nullptr);
    // Removes the socket, then ends every connection of the device (their
    // blocked clients see a failed control) and waits for their threads.
    bool Remove(const std::string& name);
    void RemoveAll();

    bool IsPublished(const std::string& name) const;
    // Connections of the device whose threads still run.
    size_t ConnectionCount(const std::string& name) const;
    // Bytes reserved by the requests in progress on all devices.
    uint64_t HeldRequestBytes() const { return held_.load(); }

private:
    struct Device;
    struct Connection;
    friend class DeviceCall;
    static bool CallCancelled(const DeviceCall& call);
    static void WatchLoop(Device* dev);
    static void ServeConnection(Device* dev, Connection* conn);
    static void StopDevice(Device* dev);
    bool Reserve(uint64_t bytes);
    void Release(uint64_t bytes);

    const uint64_t maxHeld_;
    std::atomic<uint64_t> held_{0};
    mutable std::mutex lock_;
    std::map<std::string, std::unique_ptr<Device>> devices_;
};

} // namespace pyr
