// The device controls: pipe information and descriptors, vendor and class
// requests, downloads, pipe and port resets, set interface, and the pipe
// transfers with the frame handshake, plain and in 64 KiB pieces.
#include "driver/CamDrv.h"

#include <cstring>

// Defined in CamDrv.cpp; the set-time-out control calls it.
void CamDrvSetTimeoutMs(LONG ms);

namespace {

// Wakes the waiter and keeps the request with this driver, which frees it.
NTSTATUS SignalOnCompletion(DEVICE_OBJECT*, IRP*, void* context) {
    KeSetEvent(static_cast<KEVENT*>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Little-endian reads and writes done byte by byte, so buffers need no alignment and host byte
// order does not matter. Example: bytes 34 12 read as 0x1234.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes interface information in its 64-bit layout: a 24-byte header, then
// 24 bytes per pipe. Returns the bytes written (its Length).
ULONG WriteInterfaceInfo(USBD_INTERFACE_INFORMATION* info, uint8_t* out) {
    // Zeroes the whole output first, so padding reads 0. Pipe i starts at
    // GET_USBD_INTERFACE_SIZE(i), the size of an interface with i pipes, that is, the header plus
    // i pipe entries.
    std::memset(out, 0, info->Length);
    PutLe16(out + 0, info->Length);
    out[2] = info->InterfaceNumber;
    out[3] = info->AlternateSetting;
    out[4] = info->Class;
    out[5] = info->SubClass;
    out[6] = info->Protocol;
    PutLe64(out + 8, reinterpret_cast<uintptr_t>(info->InterfaceHandle));
    PutLe32(out + 16, info->NumberOfPipes);
    for (ULONG i = 0; i < info->NumberOfPipes; ++i) {
        USBD_PIPE_INFORMATION* p = UsbdPipe(info, i);
        uint8_t* o = out + GET_USBD_INTERFACE_SIZE(i);
        PutLe16(o + 0, p->MaximumPacketSize);
        o[2] = p->EndpointAddress;
        o[3] = p->Interval;
        PutLe32(o + 4, p->PipeType);
        PutLe64(o + 8, reinterpret_cast<uintptr_t>(p->PipeHandle));
        PutLe32(o + 16, p->MaximumTransferSize);
        PutLe32(o + 20, p->PipeFlags);
    }
    return info->Length;
}

// Each URB is at least sizeof(URB) and zeroed, so fields a builder does not set read 0.
URB* AllocUrb(size_t size) {
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, size < sizeof(URB) ? sizeof(URB) : size,
                                                        kUrbPoolTag));
    if (urb)
        std::memset(urb, 0, size < sizeof(URB) ? sizeof(URB) : size);
    return urb;
}

void FreeUrb(URB* urb) { ExFreePoolWithTag(urb, kUrbPoolTag); }

// Control lengths are 16 bits. Larger counts are cut rather than wrapped: 70000 becomes 65535.
USHORT Clamp16(ULONG n) { return n > 0xFFFF ? 0xFFFF : static_cast<USHORT>(n); }

// One vendor or class request on the default pipe. The byte count moved goes
// to *moved when it is given.
NTSTATUS ControlRequest(DEVICE_OBJECT* device, USHORT function, bool in, UCHAR request, USHORT value,
                        USHORT index, void* buffer, MDL* mdl, ULONG length, ULONG* moved) {
    URB* urb = AllocUrb(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // An IN request allows short transfers, so a device that replies with fewer bytes is not an
    // error; *moved then holds the shorter count. On failure 0 bytes are reported.
    ULONG flags = in ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : USBD_TRANSFER_DIRECTION_OUT;
    UsbBuildVendorRequest(urb, function, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), flags, 0, request, value,
                          index, buffer, mdl, Clamp16(length), nullptr);
    NTSTATUS status = CamDrvSubmitUrb(device, urb);
    if (moved)
        *moved = NT_SUCCESS(status) ? urb->UrbControlVendorClassRequest.TransferBufferLength : 0;
    FreeUrb(urb);
    return status;
}

// ---- large transfers ------------------------------------------------------------

struct LARGE_CONTEXT;

// A piece owns its IRP, partial MDL and URB until the whole transfer frees them. completed changes
// only under the transfer's lock.
struct LARGE_PIECE {
    URB* urb;
    DEVICE_OBJECT* device;
    IRP* irp;
    MDL* mdl;
    LARGE_CONTEXT* context;
    bool completed;
};

// One large transfer's own state: pieces in flight never see another
// transfer's counters.
struct LARGE_CONTEXT {
    IRP* request;
    KSPIN_LOCK lock;
    LONG pending;       // pieces in flight, plus one for the submitter
    ULONG bytes;        // bytes moved by the completed pieces
    ULONG pieces;
    LARGE_PIECE* entries;
    KEVENT done;        // set when pending reaches 0
};

// Runs once for each piece that was passed down. Only a successful piece adds its bytes, and the
// last reference dropped sets done.
NTSTATUS LargePieceComplete(DEVICE_OBJECT*, IRP* irp, void* context) {
    auto* piece = static_cast<LARGE_PIECE*>(context);
    LARGE_CONTEXT* ctx = piece->context;
    KIRQL irql;
    KeAcquireSpinLock(&ctx->lock, &irql);
    if (NT_SUCCESS(irp->IoStatus.Status))
        ctx->bytes += piece->urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    piece->completed = true;
    bool last = --ctx->pending == 0;
    KeReleaseSpinLock(&ctx->lock, irql);
    if (last)
        KeSetEvent(&ctx->done, IO_NO_INCREMENT, FALSE);
    // The piece requests belong to the driver; the transfer frees them once
    // every piece is back.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Drops the submitter's reference and sets done if every piece is already back.
void ReleaseLarge(LARGE_CONTEXT* ctx) {
    KIRQL irql;
    KeAcquireSpinLock(&ctx->lock, &irql);
    bool last = --ctx->pending == 0;
    KeReleaseSpinLock(&ctx->lock, irql);
    if (last)
        KeSetEvent(&ctx->done, IO_NO_INCREMENT, FALSE);
}

// The negative value is a relative time in 100-ns units: 3000 ms gives -30,000,000. Returns true
// only when the event was set in time.
bool WaitMs(KEVENT* event, LONG ms) {
    LARGE_INTEGER t{-static_cast<int64_t>(ms) * 10000};
    return KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &t) == STATUS_SUCCESS;
}

// Transfer flags for a bulk or interrupt pipe: short reads are fine, and the
// direction is the endpoint's.
ULONG BulkTransferFlags(const USBD_PIPE_INFORMATION& pipe) {
    return USBD_SHORT_TRANSFER_OK | (USB_ENDPOINT_DIRECTION_IN(pipe.EndpointAddress) ? USBD_TRANSFER_DIRECTION_IN : 0);
}

// Pipe checks shared by the pipe transfers: input, index, type and handle.
NTSTATUS CheckTransferPipe(CAMDRV_EXTENSION* ext, IRP* irp, ULONG* index, USBD_PIPE_INFORMATION* pipe) {
    // The first 4 input bytes are the pipe index, little-endian. The pipe is copied under
    // interfaceLock, so the transfer uses this copy even if the interface is replaced meanwhile.
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    if (sl->Parameters.DeviceIoControl.InputBufferLength < 4 || irp->AssociatedIrp.SystemBuffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    *index = Le32(static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer));
    NTSTATUS status = CamDrvGetPipe(ext, *index, pipe);
    if (!NT_SUCCESS(status))
        return status;
    if (pipe->PipeType != UsbdPipeTypeBulk && pipe->PipeType != UsbdPipeTypeInterrupt)
        return STATUS_INVALID_PARAMETER;
    if (pipe->PipeHandle == nullptr)
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

} // namespace

// The pointer is swapped under the lock and the old block freed outside it. Readers keep only
// copies, never the pointer.
void CamDrvReplaceInterfaceInfo(CAMDRV_EXTENSION* ext, USBD_INTERFACE_INFORMATION* info) {
    KIRQL irql;
    KeAcquireSpinLock(&ext->interfaceLock, &irql);
    USBD_INTERFACE_INFORMATION* old = ext->interfaceInfo;
    ext->interfaceInfo = info;
    KeReleaseSpinLock(&ext->interfaceLock, irql);
    if (old)
        ExFreePoolWithTag(old, kCamDrvPoolTag);
}

NTSTATUS CamDrvGetPipe(CAMDRV_EXTENSION* ext, ULONG index, USBD_PIPE_INFORMATION* pipe) {
    NTSTATUS status = STATUS_SUCCESS;
    KIRQL irql;
    KeAcquireSpinLock(&ext->interfaceLock, &irql);
    if (ext->interfaceInfo == nullptr)
        status = STATUS_UNSUCCESSFUL;
    else if (index >= ext->interfaceInfo->NumberOfPipes)
        status = STATUS_INVALID_PARAMETER;
    else
        *pipe = *UsbdPipe(ext->interfaceInfo, index);
    KeReleaseSpinLock(&ext->interfaceLock, irql);
    return status;
}

// Waits without a time-out. The event and status block live on this stack, which stays valid
// because the function returns only once a pending request has completed.
NTSTATUS CamDrvSubmitUrb(DEVICE_OBJECT* device, URB* urb) {
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    IRP* irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, ext->lowerDevice, nullptr, 0, nullptr,
                                             0, TRUE, &done, &iosb);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
    NTSTATUS status = IoCallDriver(ext->lowerDevice, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    // A negative USBD status is remembered for the get-last-status control even when the request
    // itself failed. A failed NT status wins; a USB error under an NT success becomes
    // STATUS_UNSUCCESSFUL.
    USBD_STATUS usb = urb->UrbHeader.Status;
    if (usb < 0)
        ext->lastUsbStatus.store(usb);
    if (!NT_SUCCESS(status))
        return status;
    if (usb < 0)
        return STATUS_UNSUCCESSFUL;
    return status;
}

// With queued set, the frame-queued command is sent once the transfer is already below, so the
// camera learns that a read is waiting. The wait is bounded by CamDrvTimeoutMs.
NTSTATUS CamDrvSubmitUrbTimed(DEVICE_OBJECT* device, URB* urb, IRP* callerRequest, bool queued) {
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    // A request of the driver's own, so it stays valid until it is freed here
    // and a late completion can never race the cancel.
    IRP* irp = IoAllocateIrp(ext->lowerDevice->StackSize, FALSE);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, SignalOnCompletion, &done, TRUE, TRUE, TRUE);
    IoCallDriver(ext->lowerDevice, irp);
    if (queued)
        CamDrvSendFrameCommand(device, callerRequest, true);
    bool expired = !WaitMs(&done, CamDrvTimeoutMs());
    if (expired) {
        KIRQL old;
        KeRaiseIrql(APC_LEVEL, &old);
        IoCancelIrp(irp);
        KeLowerIrql(old);
        // The cancel may not end the request at once. Waiting here for the completion routine is
        // what makes IoFreeIrp below possible.
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    // NT_SUCCESS counts STATUS_TIMEOUT as a success. Callers that must report failure map it, as
    // CamDrvPipeTransfer does.
    NTSTATUS status = expired ? STATUS_TIMEOUT : irp->IoStatus.Status;
    USBD_STATUS usb = urb->UrbHeader.Status;
    if (usb < 0) {
        ext->lastUsbStatus.store(usb);
        // After an expiry the cancelled status is the driver's own doing:
        // the time-out stays the answer.
        if (!(expired && usb == USBD_STATUS_CANCELED))
            status = STATUS_UNSUCCESSFUL;
    }
    IoFreeIrp(irp);
    return status;
}

// Byte 0 holds the command and the other 63 bytes are zero. Passes queued=false to the timed
// submit, so a command never sends another command.
NTSTATUS CamDrvSendFrameCommand(DEVICE_OBJECT* device, IRP* callerRequest, bool queued) {
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    USBD_PIPE_INFORMATION pipe{};
    if (!NT_SUCCESS(CamDrvGetPipe(ext, 0, &pipe)) || pipe.PipeHandle == nullptr)
        return STATUS_UNSUCCESSFUL;
    auto* block = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, 64, kCamDrvPoolTag));
    if (block == nullptr)
        return STATUS_NO_MEMORY;
    std::memset(block, 0, 64);
    block[0] = queued ? CMD_FRAME_QUEUED : CMD_START_FRAME;
    URB* urb = AllocUrb(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
    if (urb == nullptr) {
        ExFreePoolWithTag(block, kCamDrvPoolTag);
        return STATUS_NO_MEMORY;
    }
    ULONG flags = BulkTransferFlags(pipe);
    UsbBuildInterruptOrBulkTransferRequest(urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe.PipeHandle, block,
                                           nullptr, 64, flags, nullptr);
    // Bounded by the time-out, so a camera that stops taking commands cannot
    // hold the frame read for ever.
    NTSTATUS status = CamDrvSubmitUrbTimed(device, urb, callerRequest, false);
    FreeUrb(urb);
    ExFreePoolWithTag(block, kCamDrvPoolTag);
    return status;
}

// The caller's MDL moves as one bulk or interrupt transfer. A read from pipe 2 is wrapped in the
// frame handshake: start-frame first, then frame-queued once the read is below.
NTSTATUS CamDrvPipeTransfer(DEVICE_OBJECT* device, IRP* irp) {
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    ULONG index;
    USBD_PIPE_INFORMATION pipe{};
    NTSTATUS status = CheckTransferPipe(ext, irp, &index, &pipe);
    if (!NT_SUCCESS(status))
        return status;
    ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    // Example: 2048 bytes on a pipe limited to 1024 are refused before anything is sent.
    if (length > pipe.MaximumTransferSize)
        return STATUS_INVALID_PARAMETER;
    bool in = USB_ENDPOINT_DIRECTION_IN(pipe.EndpointAddress);
    ULONG flags = BulkTransferFlags(pipe);
    bool queued = false;
    if (in && index == 2) {
        CamDrvSendFrameCommand(device, irp, false);
        queued = true;
    }
    URB* urb = AllocUrb(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    UsbBuildInterruptOrBulkTransferRequest(urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe.PipeHandle, nullptr,
                                           length ? irp->MdlAddress : nullptr, length, flags, nullptr);
    status = CamDrvSubmitUrbTimed(device, urb, irp, queued);
    if (NT_SUCCESS(status))
        irp->IoStatus.Information = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    // Turns the success code STATUS_TIMEOUT into a failure, so the dispatcher reports zero bytes.
    if (status == STATUS_TIMEOUT)
        status = STATUS_IO_TIMEOUT;
    FreeUrb(urb);
    return status;
}

// Moves the caller's MDL in pieces of at most 64 KiB. All pieces go down before any is waited for,
// between the start-frame and frame-queued commands. The result is the byte total of the
// successful pieces, or STATUS_IO_TIMEOUT when the pieces do not come back in time.
NTSTATUS CamDrvLargePipeTransfer(DEVICE_OBJECT* device, IRP* irp) {
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    ULONG index;
    USBD_PIPE_INFORMATION pipe{};
    NTSTATUS status = CheckTransferPipe(ext, irp, &index, &pipe);
    if (!NT_SUCCESS(status))
        return status;
    ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    if (length == 0 || irp->MdlAddress == nullptr)
        return STATUS_INVALID_PARAMETER;
    LONG timeoutMs = CamDrvTimeoutMs();

    // One large transfer at a time: wait (bounded) for the one before.
    KIRQL irql;
    // largeBusy counts the transfers inside this routine. The wait for the earlier one is bounded,
    // and after it this transfer counts itself in either way.
    KeAcquireSpinLock(&ext->largeLock, &irql);
    bool busy = ext->largeBusy != 0;
    KeReleaseSpinLock(&ext->largeLock, irql);
    if (busy)
        WaitMs(&ext->largeIdle, timeoutMs);
    KeAcquireSpinLock(&ext->largeLock, &irql);
    if (ext->largeBusy++ == 0)
        KeClearEvent(&ext->largeIdle);
    KeReleaseSpinLock(&ext->largeLock, irql);

    // Rounds up in 64 bits, so a length near 4 GiB cannot overflow. Example: 200,000 bytes give 4
    // pieces, three of 65,536 and one of 3,392.
    ULONG pieces = static_cast<ULONG>((static_cast<uint64_t>(length) + kCamDrvLargePiece - 1) / kCamDrvLargePiece);
    auto* ctx = static_cast<LARGE_CONTEXT*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(LARGE_CONTEXT), kCamDrvPoolTag));
    LARGE_PIECE* entries = nullptr;
    if (ctx != nullptr) {
        entries = static_cast<LARGE_PIECE*>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(LARGE_PIECE) * (pieces + 1), kCamDrvPoolTag));
        if (entries == nullptr) {
            ExFreePoolWithTag(ctx, kCamDrvPoolTag);
            ctx = nullptr;
        }
    }
    if (ctx == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        new (ctx) LARGE_CONTEXT{};
        std::memset(static_cast<void*>(entries), 0, sizeof(LARGE_PIECE) * (pieces + 1));
        ctx->request = irp;
        ctx->pieces = pieces;
        ctx->entries = entries;
        ctx->pending = 1;   // the submitter, until every piece is passed down
        KeInitializeSpinLock(&ctx->lock);
        KeInitializeEvent(&ctx->done, NotificationEvent, FALSE);

        CamDrvSendFrameCommand(device, irp, false);

        ULONG flags = BulkTransferFlags(pipe);
        auto* base = static_cast<uint8_t*>(MmGetMdlVirtualAddress(irp->MdlAddress));
        ULONG submitted = 0;
        bool failed = false;
        status = STATUS_SUCCESS;
        for (ULONG i = 0; i < pieces; ++i) {
            ULONG offset = i * kCamDrvLargePiece;
            ULONG n = length - offset < kCamDrvLargePiece ? length - offset : kCamDrvLargePiece;
            LARGE_PIECE* piece = &entries[i];
            piece->context = ctx;
            piece->device = device;
            // One stack location more than the lower device needs. IoSetNextIrpStackLocation makes
            // that location this driver's, and the DeviceObject set there is what the completion
            // routine receives.
            piece->irp = IoAllocateIrp(static_cast<CCHAR>(ext->lowerDevice->StackSize + 1), FALSE);
            piece->mdl = piece->irp ? IoAllocateMdl(base + offset, n, FALSE, FALSE, nullptr) : nullptr;
            piece->urb = piece->mdl ? AllocUrb(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER)) : nullptr;
            if (piece->urb == nullptr) {
                if (piece->mdl)
                    IoFreeMdl(piece->mdl);
                if (piece->irp)
                    IoFreeIrp(piece->irp);
                piece->irp = nullptr;
                piece->mdl = nullptr;
                status = STATUS_INSUFFICIENT_RESOURCES;
                failed = true;
                break;
            }
            // The partial MDL describes bytes offset to offset+n of the caller's locked buffer, so
            // nothing is copied.
            IoBuildPartialMdl(irp->MdlAddress, piece->mdl, base + offset, n);
            UsbBuildInterruptOrBulkTransferRequest(piece->urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                                   pipe.PipeHandle, nullptr, piece->mdl, n, flags, nullptr);
            IoSetNextIrpStackLocation(piece->irp);
            IoGetCurrentIrpStackLocation(piece->irp)->DeviceObject = device;
            IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(piece->irp);
            next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
            next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
            next->Parameters.Others.Argument1 = piece->urb;
            IoSetCompletionRoutine(piece->irp, LargePieceComplete, piece, TRUE, TRUE, TRUE);
            // pending rises before IoCallDriver, so a piece that completes at once cannot bring it
            // to 0 while later pieces are still being issued.
            KeAcquireSpinLock(&ctx->lock, &irql);
            ++ctx->pending;
            KeReleaseSpinLock(&ctx->lock, irql);
            ++submitted;
            // A piece whose call fails still counts as submitted: its completion routine runs, and
            // it is freed with the others.
            NTSTATUS st = IoCallDriver(ext->lowerDevice, piece->irp);
            if (!NT_SUCCESS(st)) {
                status = st;
                failed = true;
                break;
            }
        }

        CamDrvSendFrameCommand(device, irp, true);

        // The pipe is reset. If that fails as well and the port reports connected but not enabled,
        // the port is reset too.
        if (failed) {
            if (!NT_SUCCESS(CamDrvResetPipe(device, index))) {
                ULONG port = 0;
                if (NT_SUCCESS(CamDrvGetPortStatus(device, &port)) && (port & USBD_PORT_CONNECTED) &&
                    !(port & USBD_PORT_ENABLED))
                    CamDrvResetPort(device);
            }
        }

        // Dropping the submitter's reference lets done be set once the submitted pieces are back.
        ReleaseLarge(ctx);
        if (submitted != 0) {
            // The first wait takes one time-out. If any bytes arrived by then, the transfer gets a
            // second one: with 3000 ms, at most 6000 ms pass before the pieces still out are
            // cancelled.
            bool done = WaitMs(&ctx->done, timeoutMs);
            if (!done) {
                KeAcquireSpinLock(&ctx->lock, &irql);
                ULONG got = ctx->bytes;
                KeReleaseSpinLock(&ctx->lock, irql);
                if (got > 0)
                    done = WaitMs(&ctx->done, timeoutMs);
            }
            if (!done) {
                // The piece requests stay allocated until every one is back,
                // so cancelling one that just completed is harmless.
                for (ULONG i = 0; i < submitted; ++i) {
                    KeAcquireSpinLock(&ctx->lock, &irql);
                    bool inFlight = !entries[i].completed;
                    KeReleaseSpinLock(&ctx->lock, irql);
                    if (inFlight)
                        IoCancelIrp(entries[i].irp);
                }
            }
            // This wait has no limit: every piece must be back before its IRP, MDL and URB are
            // freed below.
            KeWaitForSingleObject(&ctx->done, Executive, KernelMode, FALSE, nullptr);
            if (!done) {
                status = STATUS_IO_TIMEOUT;
            } else {
                status = STATUS_SUCCESS;
                irp->IoStatus.Information = ctx->bytes;
            }
        } else {
            // Nothing went down, so only the submitter's reference existed and done is already
            // set.
            KeWaitForSingleObject(&ctx->done, Executive, KernelMode, FALSE, nullptr);
            if (NT_SUCCESS(status))
                status = STATUS_UNSUCCESSFUL;
        }
        // Only submitted pieces hold resources; a piece whose allocation failed has freed its own.
        for (ULONG i = 0; i < submitted; ++i) {
            FreeUrb(entries[i].urb);
            IoFreeMdl(entries[i].mdl);
            IoFreeIrp(entries[i].irp);
        }
        ExFreePoolWithTag(entries, kCamDrvPoolTag);
        ExFreePoolWithTag(ctx, kCamDrvPoolTag);
    }

    // The last transfer to leave sets largeIdle, so a waiting one can go on.
    KeAcquireSpinLock(&ext->largeLock, &irql);
    if (--ext->largeBusy == 0)
        KeSetEvent(&ext->largeIdle, IO_NO_INCREMENT, FALSE);
    KeReleaseSpinLock(&ext->largeLock, irql);
    return status;
}

// Waits for the USB stack to end the pipe's requests, so it cannot be called while a spin lock is
// held.
NTSTATUS CamDrvAbortPipe(DEVICE_OBJECT* device, USBD_PIPE_HANDLE pipeHandle) {
    URB* urb = AllocUrb(sizeof(_URB_PIPE_REQUEST));
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    USBD_VERSION_INFORMATION version{};
    USBD_GetUSBDIVersion(&version);
    urb->UrbHeader.Length = static_cast<USHORT>(sizeof(_URB_PIPE_REQUEST) - (version.USBDI_Version < 0x101 ? 4 : 0));
    urb->UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    urb->UrbPipeRequest.PipeHandle = pipeHandle;
    NTSTATUS status = CamDrvSubmitUrb(device, urb);
    FreeUrb(urb);
    return status;
}

// Looks up the handle by index, then resets the pipe and clears a stall synchronously.
NTSTATUS CamDrvResetPipe(DEVICE_OBJECT* device, ULONG pipeIndex) {
    USBD_PIPE_INFORMATION pipe{};
    NTSTATUS status = CamDrvGetPipe(CamDrvExt(device), pipeIndex, &pipe);
    if (!NT_SUCCESS(status))
        return status;
    URB* urb = AllocUrb(sizeof(_URB_PIPE_REQUEST));
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    USBD_VERSION_INFORMATION version{};
    USBD_GetUSBDIVersion(&version);
    urb->UrbHeader.Length = static_cast<USHORT>(sizeof(_URB_PIPE_REQUEST) - (version.USBDI_Version < 0x101 ? 4 : 0));
    urb->UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
    urb->UrbPipeRequest.PipeHandle = pipe.PipeHandle;
    status = CamDrvSubmitUrb(device, urb);
    FreeUrb(urb);
    return status;
}

namespace {

// Works like CamDrvSubmitUrb for port controls. Argument1 carries the status word to fill, or
// nothing, and there is no USB status to check.
NTSTATUS PortRequest(DEVICE_OBJECT* device, ULONG code, void* argument) {
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    IRP* irp = IoBuildDeviceIoControlRequest(code, ext->lowerDevice, nullptr, 0, nullptr, 0, TRUE, &done, &iosb);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
    NTSTATUS status = IoCallDriver(ext->lowerDevice, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    return status;
}

} // namespace

// Cleared first, so a failed request reads as neither connected nor enabled.
NTSTATUS CamDrvGetPortStatus(DEVICE_OBJECT* device, ULONG* portStatus) {
    *portStatus = 0;
    return PortRequest(device, IOCTL_INTERNAL_USB_GET_PORT_STATUS, portStatus);
}

NTSTATUS CamDrvResetPort(DEVICE_OBJECT* device) { return PortRequest(device, IOCTL_INTERNAL_USB_RESET_PORT, nullptr); }

// Returns the bytes received, and 0 on any failure, so callers test for 0 or a minimum size. Uses
// descriptor index 0 and language 0.
ULONG CamDrvGetDescriptor(DEVICE_OBJECT* device, void* buffer, ULONG length, UCHAR type) {
    URB* urb = AllocUrb(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
    if (urb == nullptr)
        return 0;
    UsbBuildGetDescriptorRequest(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, 0, 0, buffer, nullptr,
                                 Clamp16(length), nullptr);
    NTSTATUS status = CamDrvSubmitUrb(device, urb);
    ULONG got = NT_SUCCESS(status) ? urb->UrbControlDescriptorRequest.TransferBufferLength : 0;
    FreeUrb(urb);
    return got;
}

// Reads the configuration descriptor (first 265 bytes, then the full wTotalLength if that is
// larger), finds the interface with this number and alternate setting, selects it, and keeps a
// copy of what the stack returns. Every pipe of the new setting is then limited to 0xFFFF bytes
// per plain transfer.
NTSTATUS CamDrvSetInterface(DEVICE_OBJECT* device, UCHAR interfaceNumber, UCHAR alternateSetting) {
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    ULONG size = 265;
    auto* config = static_cast<USB_CONFIGURATION_DESCRIPTOR*>(ExAllocatePoolWithTag(NonPagedPool, size, kCamDrvPoolTag));
    if (config == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(config, 0, size);
    ULONG got = CamDrvGetDescriptor(device, config, size, USB_CONFIGURATION_DESCRIPTOR_TYPE);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (got >= sizeof(USB_CONFIGURATION_DESCRIPTOR) && config->wTotalLength >= sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
        ULONG total = config->wTotalLength;
        if (total > size) {
            ExFreePoolWithTag(config, kCamDrvPoolTag);
            size = total;
            config = static_cast<USB_CONFIGURATION_DESCRIPTOR*>(ExAllocatePoolWithTag(NonPagedPool, size, kCamDrvPoolTag));
            if (config == nullptr)
                return STATUS_INSUFFICIENT_RESOURCES;
            std::memset(config, 0, size);
            got = CamDrvGetDescriptor(device, config, size, USB_CONFIGURATION_DESCRIPTOR_TYPE);
        }
        if (got >= sizeof(USB_CONFIGURATION_DESCRIPTOR) && config->wTotalLength >= sizeof(USB_CONFIGURATION_DESCRIPTOR) &&
            config->wTotalLength <= got)
            status = STATUS_SUCCESS;
    }
    USB_INTERFACE_DESCRIPTOR* iface = nullptr;
    if (NT_SUCCESS(status)) {
        iface = USBD_ParseConfigurationDescriptorEx(config, config, interfaceNumber, alternateSetting, -1, -1, -1);
        if (iface == nullptr)
            status = STATUS_INVALID_PARAMETER;
    }
    URB* urb = nullptr;
    if (NT_SUCCESS(status)) {
        // The select request is sized for the endpoint count: 3 endpoints need room for 3 pipe
        // entries.
        ULONG pipes = iface->bNumEndpoints;
        urb = AllocUrb(GET_SELECT_INTERFACE_REQUEST_SIZE(pipes));
        if (urb == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
            urb->UrbHeader.Length = static_cast<USHORT>(GET_SELECT_INTERFACE_REQUEST_SIZE(pipes));
            urb->UrbSelectInterface.ConfigurationHandle = ext->configurationHandle;
            USBD_INTERFACE_INFORMATION* info = &urb->UrbSelectInterface.Interface;
            info->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(pipes));
            info->InterfaceNumber = interfaceNumber;
            info->AlternateSetting = alternateSetting;
            info->NumberOfPipes = pipes;
            for (ULONG i = 0; i < pipes; ++i)
                UsbdPipe(info, i)->MaximumTransferSize = 0xFFFF;
            status = CamDrvSubmitUrb(device, urb);
            if (NT_SUCCESS(status)) {
                auto* copy = static_cast<USBD_INTERFACE_INFORMATION*>(
                    ExAllocatePoolWithTag(NonPagedPool, info->Length, kCamDrvPoolTag));
                if (copy == nullptr) {
                    status = STATUS_INSUFFICIENT_RESOURCES;
                } else {
                    std::memcpy(copy, info, info->Length);
                    CamDrvReplaceInterfaceInfo(ext, copy);
                }
            }
            FreeUrb(urb);
        }
    }
    ExFreePoolWithTag(config, kCamDrvPoolTag);
    return status;
}

// Each control holds an I/O reference and is completed at the end, with Information 0 unless a
// handler sets it.
NTSTATUS CamDrvDispatchIoctl(DEVICE_OBJECT* device, IRP* irp) {
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    if (!CamDrvIoIncrement(ext)) {
        irp->IoStatus.Status = STATUS_DELETE_PENDING;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_DELETE_PENDING;
    }
    irp->IoStatus.Information = 0;
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    ULONG code = sl->Parameters.DeviceIoControl.IoControlCode;
    ULONG inLen = sl->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outLen = sl->Parameters.DeviceIoControl.OutputBufferLength;
    auto* sys = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    // Handlers that check inLen therefore never read a missing buffer. Output handlers check sys
    // themselves.
    if (sys == nullptr)
        inLen = 0;   // nothing to read
    NTSTATUS status = STATUS_SUCCESS;

    switch (code) {
    case IOCTL_CAM_GET_PIPE_INFO: {
        KIRQL irql;
        // The whole write happens under the lock, so the information cannot be replaced midway.
        // Without interface information the control succeeds with no bytes.
        KeAcquireSpinLock(&ext->interfaceLock, &irql);
        USBD_INTERFACE_INFORMATION* info = ext->interfaceInfo;
        if (info != nullptr) {
            if (sys == nullptr || outLen < info->Length)
                status = STATUS_BUFFER_TOO_SMALL;
            else
                irp->IoStatus.Information = WriteInterfaceInfo(info, sys);
        }
        KeReleaseSpinLock(&ext->interfaceLock, irql);
        break;
    }
    case IOCTL_CAM_GET_DEVICE_DESCRIPTOR:
        // Capped at the 18-byte device descriptor, however much room the caller offers.
        if (sys && outLen)
            irp->IoStatus.Information = CamDrvGetDescriptor(
                device, sys, outLen < sizeof(USB_DEVICE_DESCRIPTOR) ? outLen : sizeof(USB_DEVICE_DESCRIPTOR),
                USB_DEVICE_DESCRIPTOR_TYPE);
        break;
    case IOCTL_CAM_GET_CONFIG_DESCRIPTOR:
        if (sys && outLen)
            irp->IoStatus.Information = CamDrvGetDescriptor(device, sys, outLen, USB_CONFIGURATION_DESCRIPTOR_TYPE);
        break;
    case IOCTL_CAM_VENDOR_REQUEST: {
        // Input layout: byte 0 is the request, bytes 2-3 the value, 4-5 the index and 6-7 the
        // length. Byte 8 is nonzero for a read, and byte 9 is the data of a one-byte write. A zero
        // length still allocates one byte.
        if (inLen < 10) {
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        UCHAR request = sys[0];
        USHORT value = Le16(sys + 2);
        USHORT index = Le16(sys + 4);
        USHORT length = Le16(sys + 6);
        bool in = sys[8] != 0;
        UCHAR dataByte = sys[9];
        auto* data = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, length ? length : 1, kCamDrvPoolTag));
        if (data == nullptr)
            break;
        if (in) {
            std::memset(data, 0, length ? length : 1);
        } else if (length == 1) {
            data[0] = dataByte;
        } else {
            for (ULONG i = 0; i < length; ++i)
                data[i] = static_cast<uint8_t>(i);
        }
        ULONG moved = 0;
        ControlRequest(device, URB_FUNCTION_VENDOR_DEVICE, in, request, value, index, data, nullptr, length, &moved);
        // The reply goes back into the system buffer the input came in, capped at the output
        // length: 64 bytes moved with an output length of 16 returns 16.
        if (in) {
            ULONG n = moved < outLen ? moved : outLen;
            std::memcpy(sys, data, n);
            irp->IoStatus.Information = n;
        }
        ExFreePoolWithTag(data, kCamDrvPoolTag);
        break;
    }
    case IOCTL_CAM_NOP:
        break;
    case IOCTL_CAM_DOWNLOAD_512:
        // Only whole 512-byte blocks are sent, each as vendor request 0xA0 with value 512 × block
        // number. 1300 input bytes send blocks 0 and 1, and the last 276 bytes are not sent.
        for (ULONG i = 0; 512ull * (i + 1) <= inLen; ++i)
            ControlRequest(device, URB_FUNCTION_VENDOR_DEVICE, false, 0xA0, static_cast<USHORT>(512 * i), 0,
                           sys + 512 * i, nullptr, 512, nullptr);
        break;
    case IOCTL_CAM_RESET_PORT:
        CamDrvResetPort(device);
        break;
    case IOCTL_CAM_RESET_PIPE: {
        if (inLen < 4) {
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        // The index is checked first, so a bad one reports CamDrvGetPipe's status.
        USBD_PIPE_INFORMATION pipe{};
        status = CamDrvGetPipe(ext, Le32(sys), &pipe);
        if (NT_SUCCESS(status))
            status = CamDrvResetPipe(device, Le32(sys));
        break;
    }
    case IOCTL_CAM_ABORT_PIPE: {
        if (inLen < 4) {
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        USBD_PIPE_INFORMATION pipe{};
        status = CamDrvGetPipe(ext, Le32(sys), &pipe);
        // Succeeds once the index is valid, whatever the abort returns.
        if (NT_SUCCESS(status)) {
            CamDrvAbortPipe(device, pipe.PipeHandle);
            status = STATUS_SUCCESS;
        }
        break;
    }
    case IOCTL_CAM_SET_INTERFACE:
        if (inLen < 2) {
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        // Byte 0 is the interface number and byte 1 the alternate setting.
        CamDrvSetInterface(device, sys[0], sys[1]);
        break;
    case IOCTL_CAM_GET_STRING_DESCRIPTOR: {
        // Input byte 0 is the string index and bytes 2-3 the language. The string comes back in
        // the system buffer, and receiving zero bytes counts as failure.
        if (inLen != 4 || outLen == 0) {
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        URB* urb = AllocUrb(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
        if (urb == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        UsbBuildGetDescriptorRequest(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_STRING_DESCRIPTOR_TYPE, sys[0],
                                     Le16(sys + 2), sys, nullptr, Clamp16(outLen), nullptr);
        status = CamDrvSubmitUrb(device, urb);
        ULONG got = NT_SUCCESS(status) ? urb->UrbControlDescriptorRequest.TransferBufferLength : 0;
        FreeUrb(urb);
        if (got == 0) {
            status = STATUS_UNSUCCESSFUL;
        } else {
            status = STATUS_SUCCESS;
            irp->IoStatus.Information = got;
        }
        break;
    }
    case IOCTL_CAM_BULK_OUTDIRECT:
    case IOCTL_CAM_BULK_INDIRECT:
        status = CamDrvPipeTransfer(device, irp);
        break;
    case IOCTL_CAM_GET_FRAME_NUMBER: {
        if (outLen < 4 || sys == nullptr) {
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        URB* urb = AllocUrb(sizeof(_URB_FRAME_NUMBER));
        if (urb == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        urb->UrbHeader.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
        urb->UrbHeader.Length = sizeof(_URB_FRAME_NUMBER);
        status = CamDrvSubmitUrb(device, urb);
        ULONG frame = urb->UrbGetCurrentFrameNumber.FrameNumber;
        FreeUrb(urb);
        // Frame number 0 is treated as failure; any other number goes out as 4 little-endian
        // bytes.
        if (!NT_SUCCESS(status) || frame == 0) {
            status = STATUS_UNSUCCESSFUL;
        } else {
            PutLe32(sys, frame);
            irp->IoStatus.Information = 4;
        }
        break;
    }
    case IOCTL_CAM_CLASS_VENDOR_REQUEST: {
        if (inLen != 10) {
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        // Rows are the type (1 class, 2 vendor) and columns the recipient (0 device, 1 interface,
        // 2 endpoint, 3 other). Input: byte 0 direction, 1 type, 2 recipient, 4 request, 6-7
        // value, 8-9 index. Example: type 2 with recipient 1 gives URB_FUNCTION_VENDOR_INTERFACE.
        static const USHORT functions[2][4] = {
            {URB_FUNCTION_CLASS_DEVICE, URB_FUNCTION_CLASS_INTERFACE, URB_FUNCTION_CLASS_ENDPOINT,
             URB_FUNCTION_CLASS_OTHER},
            {URB_FUNCTION_VENDOR_DEVICE, URB_FUNCTION_VENDOR_INTERFACE, URB_FUNCTION_VENDOR_ENDPOINT,
             URB_FUNCTION_VENDOR_OTHER}};
        UCHAR type = sys[1];
        UCHAR recipient = sys[2];
        if (type < 1 || type > 2 || recipient > 3) {
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        ULONG moved = 0;
        // Data goes through the caller's MDL. Without an MDL, or with no output length, the
        // request carries no data.
        status = ControlRequest(device, functions[type - 1][recipient], sys[0] != 0, sys[4], Le16(sys + 6),
                                Le16(sys + 8), nullptr, outLen ? irp->MdlAddress : nullptr,
                                irp->MdlAddress ? outLen : 0, &moved);
        irp->IoStatus.Information = moved;
        break;
    }
    case IOCTL_CAM_GET_LAST_STATUS:
        if (outLen < 4 || sys == nullptr) {
            status = STATUS_UNSUCCESSFUL;
            break;
        }
        // The last negative USBD status recorded by any request on this device, or 0 if none has
        // failed.
        PutLe32(sys, static_cast<uint32_t>(ext->lastUsbStatus.load()));
        irp->IoStatus.Information = 4;
        break;
    case IOCTL_CAM_ISO_READ_OUTDIRECT:
    case IOCTL_CAM_ISO_READ_INDIRECT:
        status = CamDrvIsoRead(device, irp);
        break;
    // The 2 input bytes give the starting value. The MDL's bytes go out as vendor requests 0xA0 of
    // up to 64 bytes at start + 64 × i, stopping at the first failure. Example: 150 bytes from
    // 0x100 go as 64 at 0x100, 64 at 0x140 and 22 at 0x180.
    case IOCTL_CAM_DOWNLOAD_64: {
        if (inLen != 2 || outLen == 0 || irp->MdlAddress == nullptr)
            break;
        USHORT start = Le16(sys);
        auto* data = static_cast<uint8_t*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
        for (ULONG offset = 0, i = 0; offset < outLen; offset += 64, ++i) {
            ULONG n = outLen - offset < 64 ? outLen - offset : 64;
            NTSTATUS st = ControlRequest(device, URB_FUNCTION_VENDOR_DEVICE, false, 0xA0,
                                         static_cast<USHORT>(start + 64 * i), 0, data + offset, nullptr, n, nullptr);
            if (!NT_SUCCESS(st))
                break;
        }
        break;
    }
    case IOCTL_CAM_GET_DRIVER_VERSION:
        if (outLen < 6 || sys == nullptr) {
            status = STATUS_UNSUCCESSFUL;
            break;
        }
        // Three 16-bit fields: 1, 1 and 0.
        PutLe16(sys, 1);
        PutLe16(sys + 2, 1);
        PutLe16(sys + 4, 0);
        irp->IoStatus.Information = 6;
        break;
    case IOCTL_CAM_START_ISO_STREAM:
        status = CamDrvStartIsoStream(device, irp);
        break;
    case IOCTL_CAM_STOP_ISO_STREAM:
        status = CamDrvStopIsoStream(device);
        break;
    case IOCTL_CAM_READ_ISO_STREAM:
        status = CamDrvReadIsoStream(device, irp);
        break;
    case IOCTL_CAM_SET_FEATURE: {
        if (inLen != 4) {
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        URB* urb = AllocUrb(sizeof(_URB_CONTROL_FEATURE_REQUEST));
        if (urb != nullptr) {
            UsbBuildFeatureRequest(urb, URB_FUNCTION_SET_FEATURE_TO_DEVICE, Le16(sys), Le16(sys + 2), nullptr);
            CamDrvSubmitUrb(device, urb);
            FreeUrb(urb);
        }
        status = STATUS_UNSUCCESSFUL;
        break;
    }
    case IOCTL_CAM_SET_TIMEOUT: {
        if (inLen < 8) {
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        ULONG selector = Le32(sys);
        // Only selector 1 with a positive value changes the time-out. Values of 2^31 or more turn
        // negative as LONG and are ignored, as are other selectors.
        auto ms = static_cast<LONG>(Le32(sys + 4));
        if (selector == 1 && ms > 0)
            CamDrvSetTimeoutMs(ms);
        break;
    }
    case IOCTL_CAM_BULK_LARGE_OUTDIRECT:
    case IOCTL_CAM_BULK_LARGE_INDIRECT:
        status = CamDrvLargePipeTransfer(device, irp);
        break;
    default:
        status = STATUS_INVALID_PARAMETER;
        break;
    }

    // A failed control reports no bytes, whatever its handler set.
    if (!NT_SUCCESS(status))
        irp->IoStatus.Information = 0;
    irp->IoStatus.Status = status;
    // Completed while the reference is still held, so removal cannot finish
    // under a request that is being completed.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    CamDrvIoDecrement(ext);
    return status;
}
