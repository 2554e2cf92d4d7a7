// Device I/O: open a device by its "\\.\Name-N" path, issue device controls
// on it and close it again. A device is a Unix-domain socket named "Name-N" in
// the device folder, served by a DeviceServer (platform/DeviceServer.h) in
// this or another process. One device control is one request and one reply;
// the byte layout is described in docs/device-io.md. Every function may be
// called from any thread; controls on one handle run one after the other.
#pragma once

#include "platform/DeviceWire.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pyr {

// Status values carried in a reply. A control succeeds when bit 31 of its
// status is clear; the failure values follow the system's status codes.
inline constexpr uint32_t kStatusSuccess = 0x00000000u;
inline constexpr uint32_t kStatusUnsuccessful = 0xC0000001u;
inline constexpr uint32_t kStatusInvalidHandle = 0xC0000008u;
inline constexpr uint32_t kStatusInvalidParameter = 0xC000000Du;
inline constexpr uint32_t kStatusInvalidDeviceRequest = 0xC0000010u;
inline constexpr uint32_t kStatusNoMemory = 0xC0000017u;
inline constexpr uint32_t kStatusAccessDenied = 0xC0000022u;
inline constexpr uint32_t kStatusDeletePending = 0xC0000056u;
inline constexpr uint32_t kStatusInsufficientResources = 0xC000009Au;
inline constexpr uint32_t kStatusDeviceNotConnected = 0xC000009Du;
inline constexpr uint32_t kStatusIoTimeout = 0xC00000B5u;
inline constexpr uint32_t kStatusCancelled = 0xC0000120u;
inline constexpr uint32_t kStatusInvalidBufferSize = 0xC0000206u;

inline constexpr bool StatusSucceeded(uint32_t status) { return (status & 0x80000000u) == 0; }

// Control codes: device type in bits 16-31, access in bits 14-15, function in
// bits 2-13 and the buffer method in bits 0-1.
inline constexpr uint32_t kMethodBuffered = 0;
inline constexpr uint32_t kMethodInDirect = 1;
inline constexpr uint32_t kMethodOutDirect = 2;
inline constexpr uint32_t kMethodNeither = 3;
inline constexpr uint32_t kFileAnyAccess = 0;

inline constexpr uint32_t ControlCode(uint32_t deviceType, uint32_t function, uint32_t method,
                                      uint32_t access = kFileAnyAccess) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
inline constexpr uint32_t ControlMethod(uint32_t code) { return code & 3u; }
// The two direct methods send the caller's output buffer with the request
// (data written to a pipe travels in it); the others send only the input.
inline constexpr bool ControlSendsOutput(uint32_t code) {
    return ControlMethod(code) == kMethodInDirect || ControlMethod(code) == kMethodOutDirect;
}

// No single input or output buffer of a control may exceed this; servers may
// set lower limits of their own.
inline constexpr uint32_t kMaxDeviceBuffer = 256u * 1024u * 1024u;

// An open device. 0 is no handle; handles are never reused, so a stale handle
// makes a control fail instead of reaching another device.
using DeviceHandle = uint64_t;
inline constexpr DeviceHandle kNoDevice = 0;

// How long a control may take before the client gives up on the device: well
// above any time-out a device applies itself (the camera driver's transfer
// time-out is 3 s, and a large transfer waits at most three of them).
inline constexpr uint32_t kDefaultDeviceControlTimeoutMs = 30000;
// How long an open waits for the server to take the connection.
inline constexpr uint32_t kDeviceOpenTimeoutMs = 5000;

// The device folder, ending with '/': $PYRAVELLE_DEVICE_DIR, else
// $XDG_RUNTIME_DIR/pyravelle-devices, else /tmp/pyravelle-devices-<uid>.
std::string DeviceFolder();

// Whether the device folder can be trusted now; a device in a folder that
// cannot be trusted is never opened.
wire::FolderTrust CheckDeviceFolder();

// The device name of a "\\.\Name-N" path ("Name-N"), or "" when the text is
// not a device path or the name cannot be a socket file name.
std::string DeviceNameFromPath(std::string_view devicePath);

// The socket file of a device path or a bare device name in the device
// folder; "" when the name is not acceptable.
std::string DeviceSocketPath(std::string_view devicePathOrName);

// Opens a device ("\\.\Name-N"). kNoDevice when the path is not a device
// path, no device of that name is published, it cannot be reached, the
// server refuses the connection (its connection limit) or the device folder
// cannot be trusted (a symlink, another user's, writable by others: reported
// once on standard error). `status`, when given, receives kStatusSuccess,
// kStatusInvalidParameter (not a device path), kStatusDeviceNotConnected (no
// such device, or no answer), kStatusAccessDenied (untrusted folder), the
// server's refusal (kStatusInsufficientResources), or kStatusIoTimeout /
// kStatusCancelled when the thread's DeviceCallLimit ran out or was stopped.
DeviceHandle OpenDevice(std::string_view devicePath, uint32_t* status = nullptr);

// One device control: sends the control code, the input bytes and the output
// length (plus the output bytes for the two direct methods) and waits for the
// reply, whose output bytes land in `output`. Returns true when the control
// succeeded. `bytesReturned` receives the device's byte count (0 when no reply
// came); `status`, when given, the reply's status or a local failure
// (kStatusInvalidHandle, kStatusCancelled, kStatusDeviceNotConnected,
// kStatusInvalidParameter for a buffer above kMaxDeviceBuffer, kStatusIoTimeout
// when the device did not answer within the handle's time limit).
// Controls on one handle from several threads run one after the other. A
// control that breaks the connection (device gone, cancelled, timed out,
// malformed reply) closes it and leaves the handle failing every later
// control.
bool DeviceControl(DeviceHandle handle, uint32_t code, const void* input, uint32_t inputLength,
                   void* output, uint32_t outputLength, uint32_t* bytesReturned,
                   uint32_t* status = nullptr);

// Sets the time limit of the handle's controls (kDefaultDeviceControlTimeoutMs
// at open; kInfinite-like 0xFFFFFFFF waits for ever). False for an unknown
// handle. A caller that raises a device's own time-out raises this too.
bool SetDeviceControlTimeout(DeviceHandle handle, uint32_t ms);

// Makes a control blocked on the handle (in any thread) return failure at
// once, and every later control on it fail; the handle still has to be closed.
// Returns false for an unknown handle.
bool CancelDeviceIo(DeviceHandle handle);

// Closes the handle. A control blocked on it in another thread returns
// failure promptly. Returns false for an unknown or already closed handle.
bool CloseDevice(DeviceHandle handle);

// Number of handles open in this process (for tests that check for leaks).
size_t OpenDeviceCount();

class Event;

// One time limit for a whole chain of device calls made by this thread while
// the scope lives (opening a camera is many opens and controls): the first
// open or control of the chain that times out (a device that takes the
// connection but never answers) ends the chain, so the rest of it fails at
// once (kStatusIoTimeout) instead of each step waiting its own time; and the
// time the chain spends waiting in opens and controls is counted against the
// limit, every wait being cut to what is left of it. Work between the calls
// (reading a file, pauses the camera needs) does not count. A stop event,
// when given, ends every wait of the chain at once (kStatusCancelled) when
// it is set. Scopes nest: what an inner scope's calls wait and meet counts
// against the outer ones too, and an inner scope keeps the outer stop event
// when it has none of its own. Used on the thread that makes the calls only.
class DeviceCallLimit {
public:
    explicit DeviceCallLimit(uint32_t ms, Event* stop = nullptr);
    ~DeviceCallLimit();
    DeviceCallLimit(const DeviceCallLimit&) = delete;
    DeviceCallLimit& operator=(const DeviceCallLimit&) = delete;

    // The limit is used up or a call timed out (here or in an outer scope),
    // or the stop event is set: the chain gives up.
    bool Over() const;

private:
    friend struct DeviceChain;
    DeviceCallLimit* outer_;
    uint64_t budget_;     // milliseconds the chain's waits may take, UINT64_MAX for no limit
    uint64_t spent_ = 0;  // milliseconds its waits took so far
    bool timedOut_ = false;  // a call of the chain met a device that does not answer
    Event* stop_;
};

} // namespace pyr
