// The serving side of device I/O: publishes named devices as Unix-domain
// sockets in the device folder and answers the device controls that clients
// issue through platform/DeviceIo.h. Each connection (one open handle of a
// client) is served on its own thread; a handler object answers the controls.
#pragma once

#include "platform/DeviceIo.h"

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
    // two direct methods, zeros for the others. The handler writes the
    // reply's output here.
    std::span<uint8_t> output() const { return output_; }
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
    std::span<uint8_t> output_;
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
};

struct DeviceLimits {
    // Larger buffers make the server answer kStatusInvalidBufferSize and drop
    // the connection.
    uint32_t maxInput = 1u << 20;
    uint32_t maxOutput = 64u << 20;
    // Further connections are closed at once (the client's control fails).
    uint32_t maxConnections = 64;
};

// Publishes devices and serves them until they are removed. The handler of a
// device must outlive its publication: a handler that owns the server removes
// its devices first thing in its destructor.
class DeviceServer {
public:
    DeviceServer();
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Publishes "Name-N" as a socket in the device folder (made when
    // missing). Fails for a bad name, a name published already, a device
    // someone else serves, or a device folder owned by another user; a stale
    // socket left by a dead server is replaced.
    bool Publish(const std::string& name, DeviceHandler& handler, const DeviceLimits& limits = {});
    // Removes the socket, then ends every connection of the device (their
    // blocked clients see a failed control) and waits for their threads.
    bool Remove(const std::string& name);
    void RemoveAll();

    bool IsPublished(const std::string& name) const;
    // Connections of the device whose threads still run.
    size_t ConnectionCount(const std::string& name) const;

private:
    struct Device;
    struct Connection;
    friend class DeviceCall;
    static bool CallCancelled(const DeviceCall& call);
    static void AcceptLoop(Device* dev);
    static void ServeConnection(Device* dev, Connection* conn);
    static void StopDevice(Device* dev);

    mutable std::mutex lock_;
    std::map<std::string, std::unique_ptr<Device>> devices_;
};

} // namespace pyr
