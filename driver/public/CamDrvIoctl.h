// The camera driver's public header: the device controls it serves, as the
// driver ships them to the programs that open its devices. The driver and the
// program's camera layer both take the codes from here, so they cannot differ.
//
// Every code is device type 0x22 (unknown device), any access:
//   code = 0x22 << 16 | function << 2 | method
// with method 0 buffered, 1 in-direct, 2 out-direct, 3 neither. Input and
// output blocks are little-endian. Constants only: usable from any thread.
#pragma once

#include <cstdint>

namespace camdrv {

// Builds a control code of the driver's device type.
constexpr uint32_t ControlCode(uint32_t function, uint32_t method) { return 0x22u << 16 | function << 2 | method; }

inline constexpr uint32_t kMethodBuffered = 0;
inline constexpr uint32_t kMethodInDirect = 1;
inline constexpr uint32_t kMethodOutDirect = 2;
inline constexpr uint32_t kMethodNeither = 3;

} // namespace camdrv

// Output: the selected interface's information (its pipes).
inline constexpr uint32_t IOCTL_CAM_GET_PIPE_INFO = 0x222000;
// Output: the device descriptor (up to 18 bytes).
inline constexpr uint32_t IOCTL_CAM_GET_DEVICE_DESCRIPTOR = 0x222004;
// Output: the configuration descriptor with its interfaces and endpoints.
inline constexpr uint32_t IOCTL_CAM_GET_CONFIG_DESCRIPTOR = 0x222008;
// Input (10 bytes): request, pad, value (2), index (2), length (2), direction in (1), data byte.
inline constexpr uint32_t IOCTL_CAM_VENDOR_REQUEST = 0x222014;
inline constexpr uint32_t IOCTL_CAM_NOP = 0x222018;
inline constexpr uint32_t IOCTL_CAM_DOWNLOAD_512 = 0x22201C;
inline constexpr uint32_t IOCTL_CAM_RESET_PORT = 0x222031;
// Input (4 bytes): the pipe index.
inline constexpr uint32_t IOCTL_CAM_RESET_PIPE = 0x222035;
inline constexpr uint32_t IOCTL_CAM_ABORT_PIPE = 0x22203D;
// Input (2 bytes): interface number, alternate setting.
inline constexpr uint32_t IOCTL_CAM_SET_INTERFACE = 0x222040;
// Input (4 bytes): descriptor index (1), pad, language id (2). Output: the string descriptor.
inline constexpr uint32_t IOCTL_CAM_GET_STRING_DESCRIPTOR = 0x222044;
// Pipe transfers: input (4 bytes) the pipe index; the output buffer is the
// data, filled from the device (out-direct: the driver's output) or sent to
// it (in-direct: the driver's input).
inline constexpr uint32_t IOCTL_CAM_BULK_OUTDIRECT = 0x22204E;        // function 0x813
inline constexpr uint32_t IOCTL_CAM_BULK_INDIRECT = 0x222051;         // function 0x814
// Output (4 bytes): the bus's current frame number.
inline constexpr uint32_t IOCTL_CAM_GET_FRAME_NUMBER = 0x222054;
// Input (10 bytes): direction in (1), type (1: class, 2: vendor), recipient
// (0 device .. 3 other), pad, request (1), pad, value (2), index (2); the
// output buffer is the data stage.
inline constexpr uint32_t IOCTL_CAM_CLASS_VENDOR_REQUEST = 0x222059;
// Output (4 bytes): the status of the last bus request.
inline constexpr uint32_t IOCTL_CAM_GET_LAST_STATUS = 0x22205C;
// One-shot isochronous reads: input the request block, output the data.
inline constexpr uint32_t IOCTL_CAM_ISO_READ_OUTDIRECT = 0x222066;
inline constexpr uint32_t IOCTL_CAM_ISO_READ_INDIRECT = 0x222069;
// Input (2 bytes): start address; the output buffer goes to the device in 64-byte pieces.
inline constexpr uint32_t IOCTL_CAM_DOWNLOAD_64 = 0x22206D;
// Output (6 bytes): major, minor, build (2 bytes each).
inline constexpr uint32_t IOCTL_CAM_GET_DRIVER_VERSION = 0x222074;
// The isochronous stream: start (input the request block), stop, read.
inline constexpr uint32_t IOCTL_CAM_START_ISO_STREAM = 0x222078;
inline constexpr uint32_t IOCTL_CAM_STOP_ISO_STREAM = 0x22207C;
inline constexpr uint32_t IOCTL_CAM_READ_ISO_STREAM = 0x222082;
// Input (4 bytes): feature selector (2), index (2).
inline constexpr uint32_t IOCTL_CAM_SET_FEATURE = 0x222084;
// Input (8 bytes): selector (4; 1 is the transfer time-out), milliseconds (4).
inline constexpr uint32_t IOCTL_CAM_SET_TIMEOUT = 0x2220A0;
// Large pipe transfers, carried in 64 KiB pieces: as the pipe transfers above.
inline constexpr uint32_t IOCTL_CAM_BULK_LARGE_OUTDIRECT = 0x2220A6;  // function 0x829
inline constexpr uint32_t IOCTL_CAM_BULK_LARGE_INDIRECT = 0x2220A9;   // function 0x82A

// Bytes of the pipe index that every pipe control takes as its input.
inline constexpr uint32_t kCamDrvPipeIndexBytes = 4;

static_assert(IOCTL_CAM_BULK_OUTDIRECT == camdrv::ControlCode(0x813, camdrv::kMethodOutDirect));
static_assert(IOCTL_CAM_BULK_INDIRECT == camdrv::ControlCode(0x814, camdrv::kMethodInDirect));
static_assert(IOCTL_CAM_BULK_LARGE_OUTDIRECT == camdrv::ControlCode(0x829, camdrv::kMethodOutDirect));
static_assert(IOCTL_CAM_BULK_LARGE_INDIRECT == camdrv::ControlCode(0x82A, camdrv::kMethodInDirect));
