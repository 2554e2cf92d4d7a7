// The isochronous stream with its two ring buffers, and the one-shot
// isochronous read into the caller's buffer.
#include "driver/CamDrv.h"

#include <cstring>
#include <new>

namespace {

// Runs isochronous transfers on a USB pipe in two modes that share the 20-byte request block and
// the contexts built by NewContext and released by FreeContext. In a stream, a fixed set of
// driver-owned requests circulates. Each completion copies its packet descriptors and data into
// two rings under streamLock and sends the request down again until a stop, a removal or a
// failure. The last one to return frees the stream and signals streamIdle, while
// CamDrvReadIsoStream drains the rings. In a one-shot read, the transfers write straight into the
// caller's locked buffer with the descriptors after the data, and the calling thread waits on one
// event per transfer, cancelling them if the caller is cancelled.
constexpr ULONG kDescriptorBytes = 12;
// How often a waiting one-shot read looks whether its caller cancelled it.
constexpr int64_t kIsoCancelLookMs = 20;
// Neither a ring nor a transfer buffer grows beyond this.
constexpr uint64_t kMaxIsoBytes = 256ull << 20;

// Assembles four bytes least significant first, so bytes 01 02 00 00 give 0x201.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
// Stores v least significant byte first, the inverse of Le32.
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes the packet descriptors of a transfer, 12 bytes each.
void WriteDescriptors(URB* urb, ULONG packets, uint8_t* out) {
    // Descriptor k lands at k*12 and holds offset, length and status, so descriptor 2 starts at
    // byte 24.
    for (ULONG k = 0; k < packets; ++k) {
        USBD_ISO_PACKET_DESCRIPTOR* d = UrbIsoPacket(urb, k);
        PutLe32(out + k * kDescriptorBytes, d->Offset);
        PutLe32(out + k * kDescriptorBytes + 4, d->Length);
        PutLe32(out + k * kDescriptorBytes + 8, static_cast<uint32_t>(d->Status));
    }
}

// The 20-byte read and stream blocks.
struct IsoBlock {
    // Pipe number handed to CamDrvGetPipe, not a handle.
    ULONG pipe;
    ULONG packetSize;
    ULONG packets;        // total packets, or ring size in packets
    ULONG perTransfer;
    ULONG transfers;
};

// Fields are read in declaration order at offsets 0, 4, 8, 12 and 16.
IsoBlock ParseBlock(const uint8_t* b) {
    return {Le32(b), Le32(b + 4), Le32(b + 8), Le32(b + 12), Le32(b + 16)};
}

struct ISO_ENTRY;

} // namespace

// One started stream or one one-shot read.
struct CAMDRV_STREAM {
    // Each context field below is set by NewContext or by the stream or read function that owns
    // the context; fields left unset stay zero from the value-initialising placement new.
    DEVICE_OBJECT* device;
    ULONG packetSize;
    ULONG totalPackets;      // one-shot read
    USBD_PIPE_HANDLE pipe;
    ULONG flags;
    uint8_t* buffer;         // the transfer buffer
    ULONG perTransfer;
    ULONG transfers;
    LONG circulating;        // stream: transfers still going, plus the starter while starting
    StreamRing* dataRing;    // stream
    StreamRing* descriptorRing;
    uint8_t* scratch;        // stream: one transfer's descriptors, under streamLock
    uint8_t* descriptorArea; // one-shot read: in the caller's buffer
    IRP* caller;             // one-shot read
    // Set by OneShotComplete when any transfer ends badly; read once all transfers are done.
    std::atomic<bool> failed;
    // Array of exactly transfers entries, zeroed before filling so FreeContext can walk a partly
    // built one.
    ISO_ENTRY* entries;
};

namespace {

// Each entry is one transfer slot: its own URB and request, reused for every round it is sent
// down.
struct ISO_ENTRY {
    // Packet index in the transfer buffer where this entry's next transfer starts; the one-shot
    // read advances it after each round.
    ULONG firstPacket;
    CAMDRV_STREAM* context;
    URB* urb;
    IRP* irp;
    // Notification event signalled when a one-shot entry will not be sent down again.
    KEVENT done;
};

// Fills the entry's URB and resets its request so the same pair can be sent down again, also from
// inside a completion routine.
void BuildTransfer(ISO_ENTRY* e, PIO_COMPLETION_ROUTINE routine) {
    CAMDRV_STREAM* ctx = e->context;
    CAMDRV_EXTENSION* ext = CamDrvExt(ctx->device);
    size_t size = GET_ISO_URB_SIZE(ctx->perTransfer);
    std::memset(e->urb, 0, size);
    _URB_ISOCH_TRANSFER& t = e->urb->UrbIsochronousTransfer;
    t.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    t.Hdr.Length = static_cast<USHORT>(size);
    t.PipeHandle = ctx->pipe;
    t.TransferFlags = ctx->flags;
    // Each entry writes its own part of the buffer; firstPacket 8 with 1024-byte packets starts at
    // byte 8192.
    t.TransferBuffer = ctx->buffer + static_cast<size_t>(e->firstPacket) * ctx->packetSize;
    t.TransferBufferLength = ctx->perTransfer * ctx->packetSize;
    t.NumberOfPackets = ctx->perTransfer;
    for (ULONG k = 0; k < ctx->perTransfer; ++k) {
        UrbIsoPacket(e->urb, k)->Offset = k * ctx->packetSize;
        UrbIsoPacket(e->urb, k)->Length = ctx->packetSize;
    }
    // Resetting clears the previous status and stack position so the request can go down again.
    IoReuseIrp(e->irp, STATUS_SUCCESS);
    // Takes the extra stack location reserved in NewContext, so the completion routine gets this
    // device object.
    IoSetNextIrpStackLocation(e->irp);
    IoGetCurrentIrpStackLocation(e->irp)->DeviceObject = ctx->device;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(e->irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = e->urb;
    // Invoked on success, error and cancel alike, since every path must account for the request.
    IoSetCompletionRoutine(e->irp, routine, e, TRUE, TRUE, TRUE);
    (void)ext;
}

// Frees a context and everything it owns (not the caller's buffer).
void FreeContext(CAMDRV_STREAM* ctx, bool ownsBuffer) {
    // Every pointer is checked, so a context abandoned halfway through NewContext or a start can
    // be freed here.
    if (ctx->entries) {
        for (ULONG i = 0; i < ctx->transfers; ++i) {
            if (ctx->entries[i].urb)
                ExFreePoolWithTag(ctx->entries[i].urb, kCamDrvPoolTag);
            if (ctx->entries[i].irp)
                IoFreeIrp(ctx->entries[i].irp);
        }
        ExFreePoolWithTag(ctx->entries, kCamDrvPoolTag);
    }
    if (ctx->dataRing)
        RingFree(ctx->dataRing);
    if (ctx->descriptorRing)
        RingFree(ctx->descriptorRing);
    if (ctx->scratch)
        ExFreePoolWithTag(ctx->scratch, kCamDrvPoolTag);
    if (ownsBuffer && ctx->buffer)
        ExFreePoolWithTag(ctx->buffer, kCamDrvPoolTag);
    // The context was built with placement new, so its destructor runs before the raw pool is
    // released.
    ctx->~CAMDRV_STREAM();
    ExFreePoolWithTag(ctx, kCamDrvPoolTag);
}

// Allocates a context with its entries, their blocks and requests.
CAMDRV_STREAM* NewContext(DEVICE_OBJECT* device, const IsoBlock& b, USBD_PIPE_INFORMATION& pipe) {
    // Nonpaged, because completion routines read the context at raised IRQL.
    auto* ctx = static_cast<CAMDRV_STREAM*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(CAMDRV_STREAM), kCamDrvPoolTag));
    if (ctx == nullptr)
        return nullptr;
    new (ctx) CAMDRV_STREAM{};
    ctx->device = device;
    ctx->packetSize = b.packetSize;
    ctx->pipe = pipe.PipeHandle;
    // Direction comes from the endpoint address; short packets are accepted and each transfer
    // starts as soon as possible.
    ctx->flags = USBD_START_ISO_TRANSFER_ASAP | USBD_SHORT_TRANSFER_OK |
                 (USB_ENDPOINT_DIRECTION_IN(pipe.EndpointAddress) ? USBD_TRANSFER_DIRECTION_IN : 0);
    ctx->perTransfer = b.perTransfer;
    ctx->transfers = b.transfers;
    ctx->entries = static_cast<ISO_ENTRY*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(ISO_ENTRY) * b.transfers, kCamDrvPoolTag));
    if (ctx->entries == nullptr) {
        FreeContext(ctx, false);
        return nullptr;
    }
    std::memset(static_cast<void*>(ctx->entries), 0, sizeof(ISO_ENTRY) * b.transfers);
    // One location more than the lower stack, for the location BuildTransfer takes for this
    // device.
    CCHAR stack = static_cast<CCHAR>(CamDrvExt(device)->lowerDevice->StackSize + 1);
    for (ULONG i = 0; i < b.transfers; ++i) {
        ISO_ENTRY* e = &ctx->entries[i];
        e->context = ctx;
        e->firstPacket = i * b.perTransfer;
        KeInitializeEvent(&e->done, NotificationEvent, FALSE);
        e->urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, GET_ISO_URB_SIZE(b.perTransfer), kCamDrvPoolTag));
        // A failed URB allocation leaves the request null too, so this single check covers both
        // allocations.
        e->irp = e->urb ? IoAllocateIrp(stack, FALSE) : nullptr;
        if (e->irp == nullptr) {
            FreeContext(ctx, false);
            return nullptr;
        }
    }
    return ctx;
}

// Checks a block's numbers and pipe. sizes in 64 bits; overflow is refused.
NTSTATUS CheckIsoBlock(CAMDRV_EXTENSION* ext, const IsoBlock& b, USBD_PIPE_INFORMATION* pipe) {
    // Zero counts are refused first; any of them would give an empty transfer or a zero-sized
    // ring.
    if (b.packetSize == 0 || b.packets == 0 || b.perTransfer == 0 || b.transfers == 0)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = CamDrvGetPipe(ext, b.pipe, pipe);
    if (!NT_SUCCESS(status))
        return status;
    if (pipe->PipeType != UsbdPipeTypeIsochronous)
        return STATUS_INVALID_PARAMETER;
    if (pipe->PipeHandle == nullptr)
        return STATUS_UNSUCCESSFUL;
    // Products are taken in 64 bits so large 32-bit fields cannot wrap past the 256 MiB cap.
    uint64_t perTransferBytes = static_cast<uint64_t>(b.perTransfer) * b.packetSize;
    // The URB size must fit the 16-bit header length that BuildTransfer stores.
    if (perTransferBytes > kMaxIsoBytes || GET_ISO_URB_SIZE(b.perTransfer) > 0xFFFF ||
        static_cast<uint64_t>(b.transfers) * perTransferBytes > kMaxIsoBytes ||
        static_cast<uint64_t>(b.packets) * (b.packetSize + uint64_t{kDescriptorBytes}) > kMaxIsoBytes)
        return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

// Reads the block a stream or read request carries and checks it.
NTSTATUS ReadIsoBlock(CAMDRV_EXTENSION* ext, IRP* irp, IsoBlock* b, USBD_PIPE_INFORMATION* pipe) {
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    auto* sys = static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    // At least 20 bytes are required; anything beyond the block is ignored.
    if (sys == nullptr || sl->Parameters.DeviceIoControl.InputBufferLength < 20)
        return STATUS_INVALID_PARAMETER;
    *b = ParseBlock(sys);
    return CheckIsoBlock(ext, *b, pipe);
}

// The stream is over: withdraw the rings and free everything.
void FinishStream(CAMDRV_STREAM* ctx) {
    CAMDRV_EXTENSION* ext = CamDrvExt(ctx->device);
    KIRQL irql;
    KeAcquireSpinLock(&ext->streamLock, &irql);
    // The pointers are cleared only if they still name this stream, so a newer stream is left in
    // place.
    if (ext->stream == ctx) {
        ext->stream = nullptr;
        ext->dataRing = nullptr;
        ext->descriptorRing = nullptr;
    }
    KeReleaseSpinLock(&ext->streamLock, irql);
    FreeContext(ctx, true);
    // Signalled only after the free, so a thread woken in CamDrvEndIsoStream finds the stream
    // gone.
    KeSetEvent(&ext->streamIdle, IO_NO_INCREMENT, FALSE);
}

// Runs for each returning stream transfer; the request belongs to the driver, so it is always kept
// by returning STATUS_MORE_PROCESSING_REQUIRED.
NTSTATUS StreamComplete(DEVICE_OBJECT*, IRP* irp, void* context) {
    auto* e = static_cast<ISO_ENTRY*>(context);
    CAMDRV_STREAM* ctx = e->context;
    CAMDRV_EXTENSION* ext = CamDrvExt(ctx->device);
    ULONG descBytes = ctx->perTransfer * kDescriptorBytes;
    ULONG dataBytes = ctx->perTransfer * ctx->packetSize;
    // Descriptors and data go in together or not at all, so the two rings
    // never fall out of step.
    KIRQL irql;
    KeAcquireSpinLock(&ext->streamLock, &irql);
    StreamRing* d = ctx->descriptorRing;
    StreamRing* r = ctx->dataRing;
    // When either ring lacks room for the whole transfer, that transfer's data and descriptors are
    // both dropped.
    if (d->size - d->fill >= descBytes && r->size - r->fill >= dataBytes) {
        WriteDescriptors(e->urb, ctx->perTransfer, ctx->scratch);
        RingWrite(d, ctx->scratch, descBytes);
        RingWrite(r, e->urb->UrbIsochronousTransfer.TransferBuffer, dataBytes);
    }
    KeReleaseSpinLock(&ext->streamLock, irql);

    // The returning transfer leaves circulation, and the last one out, the starter included, tears
    // the stream down.
    if (!NT_SUCCESS(irp->IoStatus.Status) || ext->streamStop.load() || ext->removing.load()) {
        if (InterlockedDecrement(&ctx->circulating) == 0)
            FinishStream(ctx);
    } else {
        BuildTransfer(e, StreamComplete);
        IoCallDriver(ext->lowerDevice, e->irp);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Saves the entry's descriptors, then moves it on by one full round of all transfers or ends it.
NTSTATUS OneShotComplete(DEVICE_OBJECT*, IRP* irp, void* context) {
    auto* e = static_cast<ISO_ENTRY*>(context);
    CAMDRV_STREAM* ctx = e->context;
    CAMDRV_EXTENSION* ext = CamDrvExt(ctx->device);
    // Descriptors go to the caller's descriptor area at the same packet index as the data, 12
    // bytes each.
    WriteDescriptors(e->urb, ctx->perTransfer,
                     ctx->descriptorArea + static_cast<size_t>(e->firstPacket) * kDescriptorBytes);
    // On a failure the entry ends at once; the others go on until their own end or until they are
    // cancelled.
    if (!NT_SUCCESS(irp->IoStatus.Status) || ext->removing.load() || ctx->caller->Cancel.load()) {
        ctx->failed.store(true);
        KeSetEvent(&e->done, IO_NO_INCREMENT, FALSE);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // With 2 transfers of 4 packets and 24 in total, entry 0 covers packets 0, 8 and 16, and entry
    // 1 covers 4, 12 and 20.
    e->firstPacket += ctx->transfers * ctx->perTransfer;
    if (e->firstPacket < ctx->totalPackets) {
        BuildTransfer(e, OneShotComplete);
        IoCallDriver(ext->lowerDevice, e->irp);
    } else {
        KeSetEvent(&e->done, IO_NO_INCREMENT, FALSE);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

// ---- rings ------------------------------------------------------------------------

StreamRing* RingCreate(ULONG size) {
    // The ring lock guards fill only; the positions are changed outside it.
    auto* ring = static_cast<StreamRing*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(StreamRing), kCamDrvPoolTag));
    if (ring == nullptr)
        return nullptr;
    new (ring) StreamRing{};
    ring->base = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, size, kCamDrvPoolTag));
    if (ring->base == nullptr) {
        ring->~StreamRing();
        ExFreePoolWithTag(ring, kCamDrvPoolTag);
        return nullptr;
    }
    ring->size = size;
    KeInitializeSpinLock(&ring->lock);
    return ring;
}

// Frees the storage and then the ring record.
void RingFree(StreamRing* ring) {
    ExFreePoolWithTag(ring->base, kCamDrvPoolTag);
    ring->~StreamRing();
    ExFreePoolWithTag(ring, kCamDrvPoolTag);
}

// Writes all n bytes or none, returning n or 0.
ULONG RingWrite(StreamRing* ring, const void* source, ULONG n) {
    KIRQL irql;
    KeAcquireSpinLock(&ring->lock, &irql);
    ULONG room = ring->size - ring->fill;
    KeReleaseSpinLock(&ring->lock, irql);
    if (n > room)
        return 0;
    auto* src = static_cast<const uint8_t*>(source);
    // The copy splits at the end of the storage: with size 100, writePos 90 and n 30, ten bytes go
    // at 90 and twenty at 0.
    ULONG first = ring->size - ring->writePos < n ? ring->size - ring->writePos : n;
    std::memcpy(ring->base + ring->writePos, src, first);
    if (n > first)
        std::memcpy(ring->base, src + first, n - first);
    // The example leaves writePos at 20.
    ring->writePos = (ring->writePos + n) % ring->size;
    KeAcquireSpinLock(&ring->lock, &irql);
    ring->fill += n;
    KeReleaseSpinLock(&ring->lock, irql);
    return n;
}

// Copies up to n bytes and returns how many it took.
ULONG RingRead(StreamRing* ring, void* destination, ULONG n) {
    KIRQL irql;
    KeAcquireSpinLock(&ring->lock, &irql);
    ULONG fill = ring->fill;
    KeReleaseSpinLock(&ring->lock, irql);
    // A request larger than the whole ring, or a read from an empty ring, returns 0.
    if (n > ring->size || fill == 0)
        return 0;
    if (n > fill)
        n = fill;
    auto* dst = static_cast<uint8_t*>(destination);
    ULONG first = ring->size - ring->readPos < n ? ring->size - ring->readPos : n;
    std::memcpy(dst, ring->base + ring->readPos, first);
    if (n > first)
        std::memcpy(dst + first, ring->base, n - first);
    ring->readPos = (ring->readPos + n) % ring->size;
    KeAcquireSpinLock(&ring->lock, &irql);
    ring->fill -= n;
    KeReleaseSpinLock(&ring->lock, irql);
    return n;
}

// ---- stream -----------------------------------------------------------------------

NTSTATUS CamDrvStartIsoStream(DEVICE_OBJECT* device, IRP* irp) {
    // The block is checked before any allocation, so a bad block costs nothing.
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    IsoBlock b{};
    USBD_PIPE_INFORMATION pipe{};
    NTSTATUS status = ReadIsoBlock(ext, irp, &b, &pipe);
    if (!NT_SUCCESS(status))
        return status;

    KIRQL irql;
    KeAcquireSpinLock(&ext->streamLock, &irql);
    // An early answer only; the check under the lock before publishing decides.
    bool running = ext->stream != nullptr;
    KeReleaseSpinLock(&ext->streamLock, irql);
    if (running)
        return STATUS_DEVICE_BUSY;

    CAMDRV_STREAM* ctx = NewContext(device, b, pipe);
    if (ctx == nullptr)
        return STATUS_NO_MEMORY;
    // One region per transfer, each perTransfer*packetSize bytes, which CheckIsoBlock caps at 256
    // MiB.
    size_t bufferBytes = static_cast<size_t>(b.transfers) * b.perTransfer * b.packetSize;
    ctx->buffer = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, bufferBytes, kCamDrvPoolTag));
    ctx->scratch = static_cast<uint8_t*>(
        ExAllocatePoolWithTag(NonPagedPool, static_cast<size_t>(b.perTransfer) * kDescriptorBytes, kCamDrvPoolTag));
    // The rings hold packets entries: data packets in one, 12-byte descriptors in the other.
    ctx->dataRing = RingCreate(b.packets * b.packetSize);
    ctx->descriptorRing = RingCreate(b.packets * kDescriptorBytes);
    if (!ctx->buffer || !ctx->scratch || !ctx->dataRing || !ctx->descriptorRing) {
        FreeContext(ctx, true);
        return STATUS_NO_MEMORY;
    }
    std::memset(ctx->buffer, 0, bufferBytes);
    for (ULONG i = 0; i < b.transfers; ++i)
        BuildTransfer(&ctx->entries[i], StreamComplete);

    // Published only now that everything exists; a stream that started in
    // the meantime keeps running and this one is refused.
    KeAcquireSpinLock(&ext->streamLock, &irql);
    // Clearing streamIdle and streamStop together with publishing makes CamDrvEndIsoStream wait
    // for this stream.
    running = ext->stream != nullptr;
    if (!running) {
        ext->stream = ctx;
        ext->dataRing = ctx->dataRing;
        ext->descriptorRing = ctx->descriptorRing;
        KeClearEvent(&ext->streamIdle);
        ext->streamStop.store(0);
    }
    KeReleaseSpinLock(&ext->streamLock, irql);
    if (running) {
        FreeContext(ctx, true);
        return STATUS_DEVICE_BUSY;
    }

    // The starter counts as one transfer until every transfer is passed down,
    // so an early failure cannot end the stream under this loop.
    ctx->circulating = static_cast<LONG>(b.transfers) + 1;
    for (ULONG i = 0; i < b.transfers; ++i)
        IoCallDriver(ext->lowerDevice, ctx->entries[i].irp);
    // With 3 transfers the count starts at 4; if all three already failed, this decrement reaches
    // zero and the starter finishes the stream.
    if (InterlockedDecrement(&ctx->circulating) == 0)
        FinishStream(ctx);
    return STATUS_SUCCESS;
}

// Only raises the flag; each transfer notices it at its next completion, and nothing here waits.
NTSTATUS CamDrvStopIsoStream(DEVICE_OBJECT* device) {
    CamDrvExt(device)->streamStop.store(1);
    return STATUS_SUCCESS;
}

// Copies whatever the rings hold into the caller's buffer: data first, then descriptors for the
// whole packets copied.
NTSTATUS CamDrvReadIsoStream(DEVICE_OBJECT* device, IRP* irp) {
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    auto* sys = static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    if (sys == nullptr || sl->Parameters.DeviceIoControl.InputBufferLength != 20)
        return STATUS_INVALID_PARAMETER;
    ULONG packetSize = Le32(sys + 4);
    ULONG count = Le32(sys + 8);
    // The output length must match exactly: 4 packets of 1000 bytes need 4*1012 = 4048 bytes.
    uint64_t want = static_cast<uint64_t>(count) * (packetSize + uint64_t{kDescriptorBytes});
    if (packetSize == 0 || count == 0 || want != sl->Parameters.DeviceIoControl.OutputBufferLength ||
        irp->MdlAddress == nullptr)
        return STATUS_INVALID_PARAMETER;
    auto* out = static_cast<uint8_t*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
    // The rings are read under the stream lock, so the last completion
    // cannot free them under the copy.
    KIRQL irql;
    KeAcquireSpinLock(&ext->streamLock, &irql);
    NTSTATUS status = STATUS_SUCCESS;
    if (ext->dataRing == nullptr || ext->descriptorRing == nullptr) {
        status = STATUS_UNSUCCESSFUL;
    } else {
        ULONG n = RingRead(ext->dataRing, out, count * packetSize);
        // Descriptors follow the data that was actually read, so 2500 data bytes at 1000 per
        // packet bring 24 descriptor bytes at offset 2500.
        ULONG d = RingRead(ext->descriptorRing, out + n, (n / packetSize) * kDescriptorBytes);
        irp->IoStatus.Information = n + d;
    }
    KeReleaseSpinLock(&ext->streamLock, irql);
    return status;
}

// Stops the stream and blocks until FinishStream signals streamIdle.
void CamDrvEndIsoStream(DEVICE_OBJECT* device) {
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    ext->streamStop.store(1);
    // Every transfer comes back once its pipe is aborted; one passed down
    // again just before the stop was seen is aborted once more.
    LARGE_INTEGER interval{-100 * 10000};
    // Waits in 100 ms steps (relative time in 100 ns units) and aborts the pipes after each step
    // that times out.
    while (KeWaitForSingleObject(&ext->streamIdle, Executive, KernelMode, FALSE, &interval) == STATUS_TIMEOUT)
        CamDrvAbortAllPipes(device);
}

// Performs the whole read on the calling thread and returns only when every transfer has ended.
NTSTATUS CamDrvIsoRead(DEVICE_OBJECT* device, IRP* irp) {
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    IsoBlock b{};
    USBD_PIPE_INFORMATION pipe{};
    NTSTATUS status = ReadIsoBlock(ext, irp, &b, &pipe);
    if (!NT_SUCCESS(status))
        return status;
    // Total packets must be whole rounds of all transfers: 24 packets with 2 transfers of 4 is 3
    // rounds.
    uint64_t step = static_cast<uint64_t>(b.perTransfer) * b.transfers;
    if (b.packets % step != 0)
        return STATUS_INVALID_PARAMETER;
    // The caller's buffer holds all data, then 12 bytes of descriptor per packet.
    uint64_t need = static_cast<uint64_t>(b.packets) * (b.packetSize + uint64_t{kDescriptorBytes});
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength < need ||
        irp->MdlAddress == nullptr)
        return STATUS_UNSUCCESSFUL;

    CAMDRV_STREAM* ctx = NewContext(device, b, pipe);
    if (ctx == nullptr)
        return STATUS_NO_MEMORY;
    ctx->totalPackets = b.packets;
    ctx->caller = irp;
    ctx->buffer = static_cast<uint8_t*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
    // The descriptor area starts right after the data, at packets*packetSize.
    ctx->descriptorArea = ctx->buffer + static_cast<size_t>(b.packets) * b.packetSize;
    for (ULONG i = 0; i < b.transfers; ++i) {
        BuildTransfer(&ctx->entries[i], OneShotComplete);
        IoCallDriver(ext->lowerDevice, ctx->entries[i].irp);
    }
    // The read has no time-out of its own, but it ends when its caller goes
    // away: a cancelled request cancels the transfers still out (again on
    // every look, since a completion may pass one down anew just before it
    // sees the cancel).
    LARGE_INTEGER slice{-static_cast<int64_t>(kIsoCancelLookMs) * 10000};
    // Every done event must be set before the free below, because an entry stops using the context
    // once its event is set.
    for (ULONG i = 0; i < b.transfers; ++i) {
        while (KeWaitForSingleObject(&ctx->entries[i].done, Executive, KernelMode, FALSE, &slice) == STATUS_TIMEOUT) {
            if (!irp->Cancel.load())
                continue;
            for (ULONG k = 0; k < b.transfers; ++k) {
                // Only entries whose event is still clear are cancelled; finished ones are left
                // alone.
                if (KeReadStateEvent(&ctx->entries[k].done) == 0)
                    IoCancelIrp(ctx->entries[k].irp);
            }
        }
    }
    // A cancelled caller outranks a failed transfer in the returned status.
    status = irp->Cancel.load() ? STATUS_CANCELLED : ctx->failed.load() ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
    // The buffer is the caller's, so it is not freed here.
    FreeContext(ctx, false);
    return status;
}
