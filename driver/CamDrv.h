// The camera driver: one numbered device per attached camera, plug and play
// and power, the device controls that carry the camera's pipe traffic, and the
// isochronous stream.
#pragma once

#include "driver/kernel/Kernel.h"
#include "driver/kernel/Usb.h"
#include "driver/public/CamDrvIoctl.h"

#include <atomic>

// Frame handshake commands the driver writes on pipe 0 around a frame read.
inline constexpr UCHAR CMD_START_FRAME = 2;
inline constexpr UCHAR CMD_FRAME_QUEUED = 3;

inline constexpr ULONG kCamDrvMaxDevices = 32;
inline constexpr ULONG kCamDrvDefaultTimeoutMs = 3000;
inline constexpr ULONG kCamDrvLargePiece = 65536;
inline constexpr ULONG kCamDrvFramePipeMaxTransfer = 0x3FFFFF;
inline constexpr ULONG kCamDrvPipeMaxTransfer = 1024;

inline constexpr ULONG kCamDrvPoolTag = MakePoolTag('T', 'v', 'x', 'K');

// A ring buffer of the isochronous stream: one for data, one for packet
// descriptors. fill changes only under lock; the write position belongs to
// the writer and the read position to the reader.
struct StreamRing {
    ULONG writePos;
    ULONG readPos;
    ULONG size;
    ULONG fill;
    KSPIN_LOCK lock;
    uint8_t* base;
};

StreamRing* RingCreate(ULONG size);
void RingFree(StreamRing* ring);
// All or nothing: 0 when n is more than the room left, else n.
ULONG RingWrite(StreamRing* ring, const void* source, ULONG n);
// 0 when n is more than the ring's size or it is empty; else min(n, fill).
ULONG RingRead(StreamRing* ring, void* destination, ULONG n);

struct CAMDRV_STREAM;

// One per device object.
struct CAMDRV_EXTENSION {
    DEVICE_OBJECT* pdo;
    DEVICE_OBJECT* lowerDevice;
    std::atomic<UCHAR> started;
    UCHAR linkCreated;
    USBD_CONFIGURATION_HANDLE configurationHandle;
    USB_DEVICE_DESCRIPTOR* deviceDescriptor;
    USBD_INTERFACE_INFORMATION* interfaceInfo;   // replaced only under interfaceLock
    LONG openCount;
    WCHAR linkName[32];
    std::atomic<LONG> lastUsbStatus;
    LONG ioCount;
    KEVENT removeEvent;
    std::atomic<UCHAR> removing;

    // The selected interface's pipes; readers copy what they need under it.
    KSPIN_LOCK interfaceLock;

    // Isochronous stream.
    KSPIN_LOCK streamLock;
    std::atomic<UCHAR> streamStop;
    StreamRing* dataRing;          // guarded by streamLock
    StreamRing* descriptorRing;    // guarded by streamLock
    CAMDRV_STREAM* stream;         // the running stream, guarded by streamLock
    KEVENT streamIdle;             // set while no stream runs

    // Large transfers: how many are in flight, and an event set when none is.
    KSPIN_LOCK largeLock;
    LONG largeBusy;
    KEVENT largeIdle;
};

// The driver-wide transfer time-out in milliseconds.
LONG CamDrvTimeoutMs();

// ---- entry, devices, plug and play, power ------------------------------------

NTSTATUS DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registryPath);
NTSTATUS CamDrvAddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice);
NTSTATUS CamDrvCreateDevice(DRIVER_OBJECT* driver, ULONG number, DEVICE_OBJECT** device);
NTSTATUS CamDrvDispatchCreate(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS CamDrvDispatchClose(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS CamDrvDispatchPnp(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS CamDrvDispatchPower(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS CamDrvDispatchIoctl(DEVICE_OBJECT* device, IRP* irp);
void CamDrvUnload(DRIVER_OBJECT* driver);

bool CamDrvIoIncrement(CAMDRV_EXTENSION* ext);
void CamDrvIoDecrement(CAMDRV_EXTENSION* ext);
NTSTATUS CamDrvForwardAndWait(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS CamDrvStartDevice(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS CamDrvSelectConfiguration(DEVICE_OBJECT* device, USB_CONFIGURATION_DESCRIPTOR* configuration);
NTSTATUS CamDrvRemoveDevice(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS CamDrvDeconfigure(DEVICE_OBJECT* device);
// Aborts every pipe of the selected interface.
void CamDrvAbortAllPipes(DEVICE_OBJECT* device);

// ---- request blocks and pipes -------------------------------------------------

NTSTATUS CamDrvSubmitUrb(DEVICE_OBJECT* device, URB* urb);
NTSTATUS CamDrvSubmitUrbTimed(DEVICE_OBJECT* device, URB* urb, IRP* callerRequest, bool queued);
NTSTATUS CamDrvSendFrameCommand(DEVICE_OBJECT* device, IRP* callerRequest, bool queued);
NTSTATUS CamDrvPipeTransfer(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS CamDrvLargePipeTransfer(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS CamDrvAbortPipe(DEVICE_OBJECT* device, USBD_PIPE_HANDLE pipeHandle);
NTSTATUS CamDrvResetPipe(DEVICE_OBJECT* device, ULONG pipeIndex);
NTSTATUS CamDrvGetPortStatus(DEVICE_OBJECT* device, ULONG* portStatus);
NTSTATUS CamDrvResetPort(DEVICE_OBJECT* device);
ULONG CamDrvGetDescriptor(DEVICE_OBJECT* device, void* buffer, ULONG length, UCHAR type);
NTSTATUS CamDrvSetInterface(DEVICE_OBJECT* device, UCHAR interfaceNumber, UCHAR alternateSetting);

// Puts `info` (pool memory the extension then owns, or nullptr) in place of
// the interface information under interfaceLock, and frees the one it replaces.
void CamDrvReplaceInterfaceInfo(CAMDRV_EXTENSION* ext, USBD_INTERFACE_INFORMATION* info);

// A copy of one pipe of the selected interface, taken under interfaceLock.
// STATUS_UNSUCCESSFUL without interface information, STATUS_INVALID_PARAMETER
// for an index at or above the pipe count.
NTSTATUS CamDrvGetPipe(CAMDRV_EXTENSION* ext, ULONG index, USBD_PIPE_INFORMATION* pipe);

// ---- isochronous stream ---------------------------------------------------------

NTSTATUS CamDrvStartIsoStream(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS CamDrvReadIsoStream(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS CamDrvStopIsoStream(DEVICE_OBJECT* device);
NTSTATUS CamDrvIsoRead(DEVICE_OBJECT* device, IRP* irp);
// Stops the stream and waits for its last transfer (removal).
void CamDrvEndIsoStream(DEVICE_OBJECT* device);

inline CAMDRV_EXTENSION* CamDrvExt(DEVICE_OBJECT* device) {
    return static_cast<CAMDRV_EXTENSION*>(device->DeviceExtension);
}
