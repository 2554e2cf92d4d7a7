/*
 * Simulates the bus driver beneath the camera driver. It creates a physical device object for each
 * SimCamera and answers plug-and-play, power, port and USB request-block traffic sent to it. Each
 * dispatch routine writes a trace line under mutex_, marks the request pending and posts the real
 * work to a pool of worker threads that complete it. Bulk IN reads wait in per-pipe queues and are
 * served when the camera's replies to OUT writes arrive. Isochronous transfers wait until
 * DeliverIso or the optional pacer thread releases them. Every completion is made after mutex_ is
 * dropped, and a waiting request is completed only by whoever clears its cancel routine.
 */
#include "driver/bus/SimUsbBus.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

namespace pyr::usbsim {

namespace {

// One pipe per endpoint of the selected interface; the handle given to the driver is the Pipe's
// own address.
struct Pipe {
    uint8_t address = 0;
    uint8_t type = 0;
    uint16_t maxPacket = 0;
    std::deque<IRP*> reads;
    // Blocks the camera put on this pipe, served in order. A read may take only part of the front
    // block, and offset records where the next read starts.
    std::deque<std::vector<uint8_t>> data;
    size_t offset = 0;   // bytes of data.front() already read
    // Most reads seen waiting at once since the last ClearTrace, which resets it to the current
    // queue length.
    size_t most = 0;
    // Isochronous packet counter.
    uint32_t isoPackets = 0;
    // Paced isochronous delivery: the endpoint's interval, when the bus is
    // free for the next packet, and when each queued transfer is due.
    uint8_t interval = 1;
    // Time from which the next queued transfer's packets can start; each paced transfer pushes it
    // forward by its packet count times the packet period.
    uint64_t nextSlotUs = 0;
    // Only transfers queued while the pacer runs and the camera is not isoSilent get an entry; the
    // pacer ignores reads without one.
    std::map<IRP*, uint64_t> due;
};

// Uses the steady clock, so due times are unaffected by wall-clock changes.
uint64_t NowUs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// One packet per (micro)frame interval at high speed: 125 us x 2^(bInterval - 1).
uint64_t PacketPeriodUs(uint8_t bInterval) {
    // bInterval is clamped to 16, and 0 is treated like 1. For example, 1 gives 125 us, 4 gives
    // 125 << 3 = 1000 us and 0 gives 125 us.
    const unsigned exponent = bInterval == 0 ? 0 : std::min<unsigned>(bInterval, 16) - 1;
    return uint64_t{125} << exponent;
}

// Hex-dumps at most the first 16 bytes as 32 lowercase digits, which keeps trace lines short.
std::string Hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n && i < 16; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts the result to 255 characters, so long trace lines are truncated rather than
    // overflowing buf.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// A submitted URB travels in Argument1 of the current stack location; every URB path here reads it
// from there.
URB* UrbOf(IRP* irp) { return static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1); }

// The transfer buffer of a request block: the list's address when it has
// one; the length is bounded by what the list describes.
uint8_t* BufferOf(void* buffer, MDL* mdl, ULONG length, bool* ok) {
    *ok = true;
    // A memory descriptor list wins over a plain pointer. ok turns false when the list describes
    // fewer bytes than length, but the mapped address is still returned, so callers must check ok
    // before copying.
    if (mdl != nullptr) {
        if (MmGetMdlByteCount(mdl) < length)
            *ok = false;
        return static_cast<uint8_t*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    }
    // A null buffer is accepted only for a zero-length transfer.
    if (buffer == nullptr && length != 0)
        *ok = false;
    return static_cast<uint8_t*>(buffer);
}

void Complete(IRP* irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    KIRQL old;
    // IoCompleteRequest is called at DISPATCH_LEVEL and the caller's IRQL is restored afterwards,
    // so whatever runs inside the completion sees that level.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
}

void CompleteUrb(IRP* irp, NTSTATUS status, USBD_STATUS usbStatus) {
    // The USB status goes into the URB header and Information is 0; transfer lengths are reported
    // in the URB itself.
    UrbOf(irp)->UrbHeader.Status = usbStatus;
    Complete(irp, status, 0);
}

const char* PnpName(UCHAR minor) {
    switch (minor) {
    case IRP_MN_START_DEVICE: return "START_DEVICE";
    case IRP_MN_QUERY_REMOVE_DEVICE: return "QUERY_REMOVE_DEVICE";
    case IRP_MN_REMOVE_DEVICE: return "REMOVE_DEVICE";
    case IRP_MN_CANCEL_REMOVE_DEVICE: return "CANCEL_REMOVE_DEVICE";
    case IRP_MN_STOP_DEVICE: return "STOP_DEVICE";
    case IRP_MN_QUERY_STOP_DEVICE: return "QUERY_STOP_DEVICE";
    case IRP_MN_CANCEL_STOP_DEVICE: return "CANCEL_STOP_DEVICE";
    case IRP_MN_QUERY_CAPABILITIES: return "QUERY_CAPABILITIES";
    case IRP_MN_SURPRISE_REMOVAL: return "SURPRISE_REMOVAL";
    // Null makes the trace print the minor code in hex instead.
    default: return nullptr;
    }
}

} // namespace

// Per-device state, created by CreatePdo and deleted by DeletePdo, reached from the device
// extension. Its fields are read and changed under the bus's mutex_.
struct SimUsbBus::PdoState {
    SimUsbBus* bus = nullptr;
    std::shared_ptr<SimCamera> camera;
    DEVICE_OBJECT* device = nullptr;
    std::vector<std::string> trace;
    bool unplugged = false;
    bool hold = false;
    bool configured = false;
    uint8_t alternate = 0;
    // Select-interface requests must carry exactly this address as their configuration handle.
    int configHandle = 0;      // its address is the configuration handle
    int interfaceHandle = 0;   // its address is the interface handle
    std::vector<std::unique_ptr<Pipe>> pipes;
    // Pipes replaced by a later selection are kept here, so a read whose cancel routine runs after
    // the selection is still found by CancelRead and its pipe memory stays valid.
    std::vector<std::unique_ptr<Pipe>> retired;
    // Each current-frame-number query returns this value and then increments it, so the first
    // answer is 1000.
    uint32_t frameNumber = 1000;

    // Handles of retired pipes or unknown pointers give -1, which the URB paths turn into an
    // invalid-pipe-handle completion.
    int PipeIndex(void* handle) const {
        for (size_t i = 0; i < pipes.size(); ++i)
            if (pipes[i].get() == handle)
                return static_cast<int>(i);
        return -1;
    }
};

namespace {

SimUsbBus::PdoState* StateOf(DEVICE_OBJECT* device) {
    // The extension holds a single PdoState pointer, stored there by CreatePdo.
    return *static_cast<SimUsbBus::PdoState**>(device->DeviceExtension);
}

// Takes the reads of a pipe that can still be completed (their cancel
// routine not yet running) out of its queue.
void TakeReads(Pipe& pipe, std::vector<IRP*>& out) {
    for (auto it = pipe.reads.begin(); it != pipe.reads.end();) {
        // A non-null previous routine means this call cleared it before any cancellation claimed
        // the read, so the caller now owns its completion; its due entry goes too, so the pacer
        // never sees it again.
        if (IoSetCancelRoutine(*it, nullptr) != nullptr) {
            out.push_back(*it);
            pipe.due.erase(*it);
            it = pipe.reads.erase(it);
        } else {
            ++it;   // its cancel routine completes it
        }
    }
}

// A completion collected under the bus lock and made by Finish after the lock is dropped.
struct Done {
    IRP* irp;
    NTSTATUS status;
    USBD_STATUS usb;
};

// Serves waiting reads from the pipe's data, oldest first. Bus lock held.
void Serve(Pipe& pipe, bool hold, std::vector<Done>& done) {
    // While the pipe is held, nothing is served, so camera replies pile up in data until HoldIn
    // releases them.
    if (hold)
        return;
    auto it = pipe.reads.begin();
    while (it != pipe.reads.end() && !pipe.data.empty()) {
        IRP* irp = *it;
        // A null previous cancel routine means a cancellation is already under way; the read stays
        // queued for CancelRead to remove and complete.
        if (IoSetCancelRoutine(irp, nullptr) == nullptr) {
            ++it;   // being cancelled
            continue;
        }
        it = pipe.reads.erase(it);
        _URB_BULK_OR_INTERRUPT_TRANSFER& t = UrbOf(irp)->UrbBulkOrInterruptTransfer;
        bool ok;
        uint8_t* dst = BufferOf(t.TransferBuffer, t.TransferBufferMDL, t.TransferBufferLength, &ok);
        if (!ok) {
            // The read is consumed from the queue but takes no data, so the block stays for the
            // next read.
            done.push_back({irp, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER});
            continue;
        }
        std::vector<uint8_t>& block = pipe.data.front();
        size_t avail = block.size() - pipe.offset;
        // A read never spans blocks. A 512-byte read of a 64-byte reply gets 64 bytes; a 16-byte
        // read gets the first 16 and leaves offset at 16 for the next read.
        size_t n = std::min<size_t>(avail, t.TransferBufferLength);
        if (n)
            std::memcpy(dst, block.data() + pipe.offset, n);
        pipe.offset += n;
        // An empty block, such as a frame shortened to zero, is popped at once and completes its
        // read with 0 bytes.
        if (pipe.offset >= block.size()) {
            pipe.data.pop_front();
            pipe.offset = 0;
        }
        // The length field is overwritten with the bytes actually copied.
        t.TransferBufferLength = static_cast<ULONG>(n);
        done.push_back({irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS});
    }
}

void Finish(std::vector<Done>& done, bool negativeOk) {
    for (Done& d : done) {
        USBD_STATUS usb = d.usb;
        // With negativeStatusOk, every successful completion carries a failing USB status while
        // its NTSTATUS stays success; failed ones keep their own USB status.
        if (negativeOk && NT_SUCCESS(d.status))
            usb = USBD_STATUS_DEV_NOT_RESPONDING;
        CompleteUrb(d.irp, d.status, usb);
    }
    // The list is emptied so the caller can reuse it.
    done.clear();
}

} // namespace

SimUsbBus::SimUsbBus(unsigned completionThreads, bool pacedIso) {
    // Dispatch routines are installed for plug-and-play, power and internal device control only.
    driver_.DriverExtension = &driver_.Extension;
    driver_.MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver_.MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver_.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternal;
    // At least one worker is always started, since every dispatch path depends on posted work.
    if (completionThreads == 0)
        completionThreads = 1;
    for (unsigned i = 0; i < completionThreads; ++i)
        threads_.emplace_back([this] { WorkerLoop(); });
    // Without the pacer, isochronous transfers wait until DeliverIso, a cancel, an abort or a
    // removal takes them.
    if (pacedIso)
        pacer_ = std::thread([this] { PaceLoop(); });
}

SimUsbBus::~SimUsbBus() {
    // The pacer stops first; its flag is set under mutex_ because PaceLoop waits on pacerCv_ with
    // mutex_.
    if (pacer_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pacerStop_ = true;
        }
        pacerCv_.notify_all();
        pacer_.join();
    }
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        // Workers exit only once the queue is empty, so every posted completion runs before the
        // threads are joined.
        stopping_ = true;
    }
    workCv_.notify_all();
    for (auto& t : threads_)
        t.join();
    // Deletes devices from the head of the driver's list until the list is empty.
    while (driver_.DeviceObject != nullptr)
        DeletePdo(driver_.DeviceObject);
}

// Work is queued in FIFO order. With more than one worker, items can still run at the same time
// and finish in any order.
void SimUsbBus::Post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        work_.push_back(std::move(work));
    }
    workCv_.notify_one();
}

void SimUsbBus::WorkerLoop() {
    for (;;) {
        std::function<void()> item;
        {
            std::unique_lock<std::mutex> lock(workMutex_);
            workCv_.wait(lock, [&] { return stopping_ || !work_.empty(); });
            // The queue is empty only when stopping_ woke the thread, so queued work is always
            // drained before a worker exits.
            if (work_.empty())
                return;
            item = std::move(work_.front());
            work_.pop_front();
        }
        item();
    }
}

DEVICE_OBJECT* SimUsbBus::CreatePdo(std::shared_ptr<SimCamera> camera) {
    DEVICE_OBJECT* device = nullptr;
    // The extension is sized for one pointer; a failed creation returns null without touching the
    // camera.
    if (!NT_SUCCESS(IoCreateDevice(&driver_, sizeof(PdoState*), nullptr, FILE_DEVICE_USB, 0, FALSE,
                                   &device)))
        return nullptr;
    auto* state = new PdoState();
    state->bus = this;
    state->camera = std::move(camera);
    state->device = device;
    *static_cast<PdoState**>(device->DeviceExtension) = state;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pdos_.push_back(state);
    }
    // The initializing flag is cleared only after the state pointer is stored and the device
    // listed.
    device->Flags.fetch_and(~DO_DEVICE_INITIALIZING);
    return device;
}

// Reads still waiting are taken under the lock and completed afterwards as delete-pending. The
// state is freed before the device object, so neither may be used after this returns.
void SimUsbBus::DeletePdo(DEVICE_OBJECT* pdo) {
    PdoState* state = StateOf(pdo);
    std::vector<IRP*> reads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& p : state->pipes)
            TakeReads(*p, reads);
        pdos_.erase(std::remove(pdos_.begin(), pdos_.end(), state), pdos_.end());
    }
    for (IRP* irp : reads)
        CompleteUrb(irp, STATUS_DELETE_PENDING, USBD_STATUS_DEVICE_GONE);
    delete state;
    IoDeleteDevice(pdo);
}

// Marks the device unplugged: later URBs fail as not connected, port status reads 0 and reset-port
// fails. Waiting reads complete as not connected, and WaitPendingReads waiters are woken.
void SimUsbBus::Unplug(DEVICE_OBJECT* pdo) {
    PdoState* state = StateOf(pdo);
    std::vector<IRP*> reads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state->unplugged = true;
        for (auto& p : state->pipes)
            TakeReads(*p, reads);
        changed_.notify_all();
    }
    for (IRP* irp : reads)
        CompleteUrb(irp, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
}

// The pointer stays valid only while the device's state exists, i.e. until DeletePdo.
SimCamera* SimUsbBus::Camera(DEVICE_OBJECT* pdo) const { return StateOf(pdo)->camera.get(); }

std::vector<std::string> SimUsbBus::Trace(DEVICE_OBJECT* pdo) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy of the trace, taken under the lock.
    return StateOf(pdo)->trace;
}

void SimUsbBus::ClearTrace(DEVICE_OBJECT* pdo) {
    std::lock_guard<std::mutex> lock(mutex_);
    PdoState* s = StateOf(pdo);
    s->trace.clear();
    for (auto& p : s->pipes)
        p->most = p->reads.size();
}

size_t SimUsbBus::PendingReads(DEVICE_OBJECT* pdo, unsigned pipe) const {
    std::lock_guard<std::mutex> lock(mutex_);
    PdoState* s = StateOf(pdo);
    // A pipe index beyond the current pipes gives 0, for example before any configuration is
    // selected.
    return pipe < s->pipes.size() ? s->pipes[pipe]->reads.size() : 0;
}

size_t SimUsbBus::MostPendingReads(DEVICE_OBJECT* pdo, unsigned pipe) const {
    std::lock_guard<std::mutex> lock(mutex_);
    PdoState* s = StateOf(pdo);
    return pipe < s->pipes.size() ? s->pipes[pipe]->most : 0;
}

// changed_ is notified when a read or isochronous transfer is queued and on Unplug, not when reads
// leave. Returns false when fewer than n are waiting after timeoutMs.
bool SimUsbBus::WaitPendingReads(DEVICE_OBJECT* pdo, unsigned pipe, size_t n, unsigned timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    PdoState* s = StateOf(pdo);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return pipe < s->pipes.size() && s->pipes[pipe]->reads.size() >= n;
    });
}

void SimUsbBus::HoldIn(DEVICE_OBJECT* pdo, bool hold) {
    PdoState* s = StateOf(pdo);
    std::vector<Done> done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Setting hold also serves once, which does nothing when holding and releases everything
        // already queued when releasing.
        s->hold = hold;
        for (auto& p : s->pipes)
            Serve(*p, s->hold, done);
    }
    // The camera's negativeStatusOk flag is read after the lock is released, when the collected
    // reads complete.
    Finish(done, s->camera->negativeStatusOk.load());
}

// ---- dispatch: note the request, complete it on a bus thread ----------------

NTSTATUS SimUsbBus::DispatchPnp(DEVICE_OBJECT* device, IRP* irp) {
    // Writes the trace line under the lock, then always returns pending and completes the request
    // on a worker.
    PdoState* s = StateOf(device);
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    {
        std::lock_guard<std::mutex> lock(s->bus->mutex_);
        const char* name = PnpName(sl->MinorFunction);
        std::string line = name ? Fmt("PNP %s", name) : Fmt("PNP 0x%02x", sl->MinorFunction);
        // Capability queries also record the version the caller asked for, which requires a
        // non-null Capabilities pointer.
        if (sl->MinorFunction == IRP_MN_QUERY_CAPABILITIES)
            line += Fmt(" version=%u", sl->Parameters.DeviceCapabilities.Capabilities->Version);
        s->trace.push_back(line);
    }
    IoMarkIrpPending(irp);
    SimUsbBus* bus = s->bus;
    bus->Post([bus, s, irp] { bus->ProcessPnp(s, irp); });
    return STATUS_PENDING;
}

NTSTATUS SimUsbBus::DispatchPower(DEVICE_OBJECT* device, IRP* irp) {
    PdoState* s = StateOf(device);
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    {
        std::lock_guard<std::mutex> lock(s->bus->mutex_);
        // Only set-power and query-power get names; the state is printed as its number.
        const char* name = sl->MinorFunction == IRP_MN_SET_POWER     ? "SET_POWER"
                           : sl->MinorFunction == IRP_MN_QUERY_POWER ? "QUERY_POWER"
                                                                     : nullptr;
        s->trace.push_back(name ? Fmt("POWER %s state=%u", name, sl->Parameters.Power.State)
                                : Fmt("POWER 0x%02x", sl->MinorFunction));
    }
    IoMarkIrpPending(irp);
    // Every power request is answered with success on a worker, after PoStartNextPowerIrp.
    s->bus->Post([irp] {
        PoStartNextPowerIrp(irp);
        Complete(irp, STATUS_SUCCESS, 0);
    });
    return STATUS_PENDING;
}

void SimUsbBus::ProcessPnp(PdoState* s, IRP* irp) {
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    // The status starts as whatever the request carried, so minors not handled below complete with
    // their initial status unchanged.
    NTSTATUS status = irp->IoStatus.Status;
    switch (sl->MinorFunction) {
    case IRP_MN_START_DEVICE:
        // The start fails only when the camera's failStart switch is set.
        status = s->camera->failStart.load() ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_CAPABILITIES: {
        DEVICE_CAPABILITIES* caps = sl->Parameters.DeviceCapabilities.Capabilities;
        // Only these capability fields are filled; the rest keep what the caller put there.
        caps->Removable = 1;
        caps->UniqueID = 0;
        caps->Address = 1;
        caps->DeviceWake = PowerDeviceUnspecified;
        status = STATUS_SUCCESS;
        break;
    }
    case IRP_MN_SURPRISE_REMOVAL:
        // Unplug completes waiting reads as not connected and marks the device unplugged, so later
        // URBs fail.
        Unplug(s->device);
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE: {
        std::vector<IRP*> reads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& p : s->pipes)
                TakeReads(*p, reads);
            // Clearing configured makes bulk and isochronous requests fail until a configuration
            // is selected again, although the pipes stay in place.
            s->configured = false;
        }
        for (IRP* r : reads)
            CompleteUrb(r, STATUS_DELETE_PENDING, USBD_STATUS_DEVICE_GONE);
        status = STATUS_SUCCESS;
        break;
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
        status = STATUS_SUCCESS;
        break;
    default:
        break;   // not ours to answer: the status stays as it came
    }
    Complete(irp, status, irp->IoStatus.Information);
}

NTSTATUS SimUsbBus::DispatchInternal(DEVICE_OBJECT* device, IRP* irp) {
    PdoState* s = StateOf(device);
    SimUsbBus* bus = s->bus;
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    ULONG code = sl->Parameters.DeviceIoControl.IoControlCode;
    // Port requests are traced and pended here; any other non-URB code is completed at once with
    // the same status it returns.
    if (code == IOCTL_INTERNAL_USB_RESET_PORT || code == IOCTL_INTERNAL_USB_GET_PORT_STATUS) {
        {
            std::lock_guard<std::mutex> lock(bus->mutex_);
            s->trace.push_back(code == IOCTL_INTERNAL_USB_RESET_PORT ? "RESET_PORT" : "GET_PORT_STATUS");
        }
        IoMarkIrpPending(irp);
        bus->Post([bus, s, irp, code] { bus->ProcessPortRequest(s, irp, code); });
        return STATUS_PENDING;
    }
    if (code != IOCTL_INTERNAL_USB_SUBMIT_URB) {
        {
            std::lock_guard<std::mutex> lock(bus->mutex_);
            s->trace.push_back(Fmt("INTERNAL 0x%x", code));
        }
        Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    URB* urb = static_cast<URB*>(sl->Parameters.Others.Argument1);
    {
        std::lock_guard<std::mutex> lock(bus->mutex_);
        std::string line;
        switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
            auto& r = urb->UrbControlDescriptorRequest;
            line = Fmt("GET_DESCRIPTOR type=%u index=%u lang=%u length=%u", r.DescriptorType, r.Index,
                       r.LanguageId, r.TransferBufferLength);
            break;
        }
        case URB_FUNCTION_SELECT_CONFIGURATION: {
            auto& r = urb->UrbSelectConfiguration;
            // A null descriptor is a request to deconfigure and is traced as such.
            if (r.ConfigurationDescriptor == nullptr) {
                line = "SELECT_CONFIGURATION none";
                break;
            }
            USBD_INTERFACE_INFORMATION* info = &r.Interface;
            line = Fmt("SELECT_CONFIGURATION interface=%u alt=%u max=", info->InterfaceNumber,
                       info->AlternateSetting);
            // Lists the maximum transfer size the driver asked for on each pipe, at most 32,
            // before ProcessUrb fills the pipe information.
            for (ULONG i = 0; i < info->NumberOfPipes && i < 32; ++i)
                line += Fmt(i ? ",%u" : "%u", UsbdPipe(info, i)->MaximumTransferSize);
            break;
        }
        case URB_FUNCTION_SELECT_INTERFACE: {
            USBD_INTERFACE_INFORMATION* info = &urb->UrbSelectInterface.Interface;
            line = Fmt("SELECT_INTERFACE interface=%u alt=%u max=", info->InterfaceNumber,
                       info->AlternateSetting);
            for (ULONG i = 0; i < info->NumberOfPipes && i < 32; ++i)
                line += Fmt(i ? ",%u" : "%u", UsbdPipe(info, i)->MaximumTransferSize);
            break;
        }
        case URB_FUNCTION_ABORT_PIPE:
            line = Fmt("ABORT_PIPE pipe=%d length=%u", s->PipeIndex(urb->UrbPipeRequest.PipeHandle),
                       urb->UrbHeader.Length);
            break;
        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
            line = Fmt("RESET_PIPE pipe=%d length=%u", s->PipeIndex(urb->UrbPipeRequest.PipeHandle),
                       urb->UrbHeader.Length);
            break;
        case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
            line = "GET_FRAME_NUMBER";
            break;
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
            auto& t = urb->UrbBulkOrInterruptTransfer;
            int pipe = s->PipeIndex(t.PipeHandle);
            bool in = (t.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
            line = Fmt("BULK_%s pipe=%d length=%u", in ? "IN" : "OUT", pipe, t.TransferBufferLength);
            // For a command on pipe 0, the first byte is the command code.
            if (!in) {
                bool ok;
                uint8_t* p = BufferOf(t.TransferBuffer, t.TransferBufferMDL, t.TransferBufferLength, &ok);
                if (ok && t.TransferBufferLength > 0)
                    line += Fmt(" first=%u", p[0]);
            }
            break;
        }
        case URB_FUNCTION_ISOCH_TRANSFER: {
            auto& t = urb->UrbIsochronousTransfer;
            line = Fmt("ISOCH pipe=%d packets=%u length=%u", s->PipeIndex(t.PipeHandle), t.NumberOfPackets,
                       t.TransferBufferLength);
            break;
        }
        case URB_FUNCTION_SET_FEATURE_TO_DEVICE:
            line = Fmt("SET_FEATURE feature=%u index=%u", urb->UrbControlFeatureRequest.FeatureSelector,
                       urb->UrbControlFeatureRequest.Index);
            break;
        case URB_FUNCTION_VENDOR_DEVICE:
        case URB_FUNCTION_VENDOR_INTERFACE:
        case URB_FUNCTION_VENDOR_ENDPOINT:
        case URB_FUNCTION_VENDOR_OTHER:
        case URB_FUNCTION_CLASS_DEVICE:
        case URB_FUNCTION_CLASS_INTERFACE:
        case URB_FUNCTION_CLASS_ENDPOINT:
        case URB_FUNCTION_CLASS_OTHER: {
            static const char* names[] = {"VENDOR_DEVICE", "VENDOR_INTERFACE", "VENDOR_ENDPOINT",
                                          "CLASS_DEVICE",  "CLASS_INTERFACE",  "CLASS_ENDPOINT"};
            USHORT f = urb->UrbHeader.Function;
            // The table lookup relies on the six codes from VENDOR_DEVICE to CLASS_ENDPOINT being
            // consecutive in that order; the two OTHER codes are named separately.
            const char* name = f == URB_FUNCTION_CLASS_OTHER    ? "CLASS_OTHER"
                               : f == URB_FUNCTION_VENDOR_OTHER ? "VENDOR_OTHER"
                                                                : names[f - URB_FUNCTION_VENDOR_DEVICE];
            auto& r = urb->UrbControlVendorClassRequest;
            bool in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
            line = Fmt("%s %s request=0x%02x value=%u index=%u length=%u", name, in ? "in" : "out", r.Request,
                       r.Value, r.Index, r.TransferBufferLength);
            if (!in) {
                bool ok;
                uint8_t* p = BufferOf(r.TransferBuffer, r.TransferBufferMDL, r.TransferBufferLength, &ok);
                if (ok && r.TransferBufferLength > 0)
                    line += " data=" + Hex(p, r.TransferBufferLength);
            }
            break;
        }
        default:
            line = Fmt("URB 0x%04x", urb->UrbHeader.Function);
            break;
        }
        s->trace.push_back(line);
    }
    IoMarkIrpPending(irp);
    bus->Post([bus, s, irp] { bus->ProcessUrb(s, irp); });
    return STATUS_PENDING;
}

// Runs on a worker. The port status is 0 when unplugged, connected only when portDisabled is set,
// and connected and enabled otherwise; a null status pointer is skipped.
void SimUsbBus::ProcessPortRequest(PdoState* s, IRP* irp, ULONG code) {
    NTSTATUS status = STATUS_SUCCESS;
    if (code == IOCTL_INTERNAL_USB_GET_PORT_STATUS) {
        auto* portStatus = static_cast<ULONG*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
        std::lock_guard<std::mutex> lock(mutex_);
        if (portStatus)
            *portStatus = s->unplugged                     ? 0
                          : s->camera->portDisabled.load() ? USBD_PORT_CONNECTED
                                                           : (USBD_PORT_CONNECTED | USBD_PORT_ENABLED);
    } else {
        std::lock_guard<std::mutex> lock(mutex_);
        // A reset changes nothing in the simulation and fails only once the device is unplugged.
        if (s->unplugged)
            status = STATUS_DEVICE_NOT_CONNECTED;
    }
    Complete(irp, status, 0);
}

void SimUsbBus::CancelRead(DEVICE_OBJECT* device, IRP* irp) {
    // The cancel spin lock is released first; the bus's own mutex then guards the search.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    PdoState* s = StateOf(device);
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(s->bus->mutex_);
        // Retired pipes are searched as well, because a selection may have replaced the pipe while
        // this read's cancellation was already running.
        for (auto* list : {&s->pipes, &s->retired}) {
            for (auto& p : *list) {
                auto it = std::find(p->reads.begin(), p->reads.end(), irp);
                if (it != p->reads.end()) {
                    p->reads.erase(it);
                    p->due.erase(irp);
                    found = true;
                }
            }
        }
    }
    // The read is completed only if this routine removed it from a queue.
    if (found)
        CompleteUrb(irp, STATUS_CANCELLED, USBD_STATUS_CANCELED);
}

// Runs on a worker with mutex_ held. Every branch drops the lock before completing, because a
// completion routine may submit another URB and DispatchInternal takes the same lock.
void SimUsbBus::ProcessUrb(PdoState* s, IRP* irp) {
    URB* urb = UrbOf(irp);
    SimCamera& cam = *s->camera;
    std::unique_lock<std::mutex> lock(mutex_);
    // Once unplugged, every URB fails as not connected, whatever its function.
    if (s->unplugged) {
        lock.unlock();
        CompleteUrb(irp, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
        return;
    }
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
        auto& r = urb->UrbControlDescriptorRequest;
        const std::vector<uint8_t>* src = nullptr;
        std::vector<uint8_t> none;
        // With failDescriptorReads set, src stays null and the read stalls. Configuration
        // descriptors exist only for index 0, and strings need both index and language to match.
        if (!cam.failDescriptorReads.load()) {
            if (r.DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE)
                src = &cam.deviceDescriptor;
            else if (r.DescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE && r.Index == 0)
                src = &cam.configDescriptor;
            else if (r.DescriptorType == USB_STRING_DESCRIPTOR_TYPE) {
                auto it = cam.strings.find({r.Index, r.LanguageId});
                if (it != cam.strings.end())
                    src = &it->second;
            }
        }
        bool ok;
        uint8_t* dst = BufferOf(r.TransferBuffer, r.TransferBufferMDL, r.TransferBufferLength, &ok);
        if (src == nullptr || !ok) {
            r.TransferBufferLength = 0;
            lock.unlock();
            CompleteUrb(irp, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID);
            return;
        }
        // The copy is cut to the caller's length, so asking for 9 bytes of the 76-byte
        // configuration returns 9, and the length field reports that count.
        size_t n = std::min<size_t>(src->size(), r.TransferBufferLength);
        if (n)
            std::memcpy(dst, src->data(), n);
        r.TransferBufferLength = static_cast<ULONG>(n);
        lock.unlock();
        CompleteUrb(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
        return;
    }
    case URB_FUNCTION_SELECT_CONFIGURATION:
    case URB_FUNCTION_SELECT_INTERFACE: {
        bool config = urb->UrbHeader.Function == URB_FUNCTION_SELECT_CONFIGURATION;
        std::vector<IRP*> reads;
        // Any selection takes every waiting read off the current pipes, even one that then fails;
        // those reads complete as cancelled before the selection itself.
        for (auto& p : s->pipes)
            TakeReads(*p, reads);
        auto retire = [&] {
            for (auto& p : s->pipes)
                s->retired.push_back(std::move(p));
            s->pipes.clear();
        };
        auto failAll = [&](NTSTATUS st, USBD_STATUS usb) {
            lock.unlock();
            for (IRP* r : reads)
                CompleteUrb(r, STATUS_CANCELLED, USBD_STATUS_CANCELED);
            CompleteUrb(irp, st, usb);
        };
        // Deconfiguring retires all pipes and clears configured, and still succeeds.
        if (config && urb->UrbSelectConfiguration.ConfigurationDescriptor == nullptr) {
            retire();
            s->configured = false;
            failAll(STATUS_SUCCESS, USBD_STATUS_SUCCESS);
            return;
        }
        if (config && cam.failConfiguration.load()) {
            failAll(STATUS_UNSUCCESSFUL, USBD_STATUS_INVALID_PARAMETER);
            return;
        }
        // A select-interface request must carry the handle returned by the last
        // select-configuration.
        if (!config && urb->UrbSelectInterface.ConfigurationHandle != &s->configHandle) {
            failAll(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
            return;
        }
        USBD_INTERFACE_INFORMATION* info =
            config ? &urb->UrbSelectConfiguration.Interface : &urb->UrbSelectInterface.Interface;
        // Find the interface in the camera's own configuration.
        const std::vector<uint8_t>& c = cam.configDescriptor;
        std::vector<const uint8_t*> endpoints;
        const uint8_t* ifd = nullptr;
        // Walks the descriptors by their own length bytes and stops at a zero length or one that
        // would run past the end. It collects the endpoints that follow the matching interface
        // until the next interface descriptor: alternate 0 of the default camera gives 3,
        // alternate 1 gives 4.
        for (size_t i = 0; i + 2 <= c.size() && c[i] != 0; i += c[i]) {
            if (i + c[i] > c.size())
                break;
            if (c[i + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && c[i] >= 9) {
                if (ifd)
                    break;
                if (c[i + 2] == info->InterfaceNumber && c[i + 3] == info->AlternateSetting)
                    ifd = &c[i];
            } else if (ifd && c[i + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && c[i] >= 7) {
                endpoints.push_back(&c[i]);
            }
        }
        // The caller's pipe count must match the endpoints found exactly, or the selection fails
        // and the current pipes stay.
        if (ifd == nullptr || endpoints.size() != info->NumberOfPipes) {
            failAll(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
            return;
        }
        // Old pipes are retired only after the new selection is known to be valid; their handles
        // stop being recognized from here on.
        retire();
        info->Class = ifd[5];
        info->SubClass = ifd[6];
        info->Protocol = ifd[7];
        info->InterfaceHandle = &s->interfaceHandle;
        for (size_t i = 0; i < endpoints.size(); ++i) {
            auto pipe = std::make_unique<Pipe>();
            pipe->address = endpoints[i][2];
            // The low two bits of the attributes give the type, so 2 is bulk and 1 is isochronous
            // in the default camera.
            pipe->type = endpoints[i][3] & 3;
            // Read low byte first, so the isochronous endpoint's 00 04 gives 1024.
            pipe->maxPacket = static_cast<uint16_t>(endpoints[i][4] | endpoints[i][5] << 8);
            USBD_PIPE_INFORMATION* pi = UsbdPipe(info, i);
            pi->EndpointAddress = pipe->address;
            pi->PipeType = static_cast<USBD_PIPE_TYPE>(pipe->type);
            pi->MaximumPacketSize = pipe->maxPacket;
            pi->Interval = endpoints[i][6];
            pipe->interval = endpoints[i][6];
            pi->PipeHandle = pipe.get();
            s->pipes.push_back(std::move(pipe));
        }
        // Only select-configuration hands out the configuration handle; select-interface keeps the
        // one it was given.
        if (config)
            urb->UrbSelectConfiguration.ConfigurationHandle = &s->configHandle;
        s->configured = true;
        s->alternate = info->AlternateSetting;
        failAll(STATUS_SUCCESS, USBD_STATUS_SUCCESS);
        return;
    }
    case URB_FUNCTION_ABORT_PIPE: {
        int index = s->PipeIndex(urb->UrbPipeRequest.PipeHandle);
        if (index < 0) {
            lock.unlock();
            CompleteUrb(irp, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
            return;
        }
        std::vector<IRP*> reads;
        // Only that pipe's waiting reads are cancelled; data already queued on it stays for later
        // reads.
        TakeReads(*s->pipes[index], reads);
        lock.unlock();
        for (IRP* r : reads)
            CompleteUrb(r, STATUS_CANCELLED, USBD_STATUS_CANCELED);
        CompleteUrb(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
        return;
    }
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL: {
        int index = s->PipeIndex(urb->UrbPipeRequest.PipeHandle);
        // No pipe state changes; the result depends only on the handle being current and on the
        // failResetPipe switch.
        lock.unlock();
        if (index < 0)
            CompleteUrb(irp, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
        else if (cam.failResetPipe.load())
            CompleteUrb(irp, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID);
        else
            CompleteUrb(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
        return;
    }
    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
        // Post-increment, so the first answer is 1000 and the next 1001.
        urb->UrbGetCurrentFrameNumber.FrameNumber = s->frameNumber++;
        lock.unlock();
        CompleteUrb(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
        return;
    case URB_FUNCTION_SET_FEATURE_TO_DEVICE:
        lock.unlock();
        CompleteUrb(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
        return;
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_VENDOR_OTHER:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_CLASS_OTHER: {
        auto& r = urb->UrbControlVendorClassRequest;
        bool ok;
        uint8_t* buf = BufferOf(r.TransferBuffer, r.TransferBufferMDL, r.TransferBufferLength, &ok);
        // A bad buffer or failVendorRequests stalls the request and reports no bytes moved.
        if (!ok || cam.failVendorRequests.load()) {
            r.TransferBufferLength = 0;
            lock.unlock();
            CompleteUrb(irp, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID);
            return;
        }
        if (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) {
            // VendorIn returns exactly the requested length, so the copy fits the buffer. OUT data
            // is only traced.
            std::vector<uint8_t> d = cam.VendorIn(r.Request, r.Value, r.Index, r.TransferBufferLength);
            if (!d.empty())
                std::memcpy(buf, d.data(), d.size());
            r.TransferBufferLength = static_cast<ULONG>(d.size());
        }
        lock.unlock();
        CompleteUrb(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
        return;
    }
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
        auto& t = urb->UrbBulkOrInterruptTransfer;
        int index = s->PipeIndex(t.PipeHandle);
        // Bulk transfers need a configured device and a current pipe, so after a stop or a
        // deconfigure they fail as invalid pipe handles.
        if (index < 0 || !s->configured) {
            lock.unlock();
            CompleteUrb(irp, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
            return;
        }
        Pipe& pipe = *s->pipes[index];
        bool negativeOk = cam.negativeStatusOk.load();
        // The direction comes from the endpoint address, not the transfer flags.
        if (!USB_ENDPOINT_DIRECTION_IN(pipe.address)) {
            bool ok;
            uint8_t* src = BufferOf(t.TransferBuffer, t.TransferBufferMDL, t.TransferBufferLength, &ok);
            if (!ok) {
                lock.unlock();
                CompleteUrb(irp, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
                return;
            }
            std::vector<InBlock> out;
            cam.Receive(static_cast<unsigned>(index), src, t.TransferBufferLength, out);
            std::vector<Done> done;
            for (InBlock& b : out) {
                // Reply blocks for a pipe that does not exist in the current selection are
                // dropped.
                if (b.pipe < s->pipes.size()) {
                    s->pipes[b.pipe]->data.push_back(std::move(b.bytes));
                    Serve(*s->pipes[b.pipe], s->hold, done);
                }
            }
            lock.unlock();
            Finish(done, negativeOk);
            // The reads satisfied by this write complete before the write itself does.
            CompleteUrb(irp, STATUS_SUCCESS, negativeOk ? USBD_STATUS_DEV_NOT_RESPONDING : USBD_STATUS_SUCCESS);
            return;
        }
        // A stall applies to every IN bulk or interrupt pipe and consumes no queued data.
        if (cam.stallIn.load()) {
            t.TransferBufferLength = 0;
            lock.unlock();
            CompleteUrb(irp, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID);
            return;
        }
        // A read waits for data; it can be cancelled while it waits.
        // (Isochronous transfers wait the same way, see DeliverIso.)
        IoSetCancelRoutine(irp, CancelRead);
        // If the request was already cancelled and this call took the routine back, it completes
        // now. If the cancel routine is already running, it waits for the bus lock held here and
        // finds the read once it is queued below.
        if (irp->Cancel.load() && IoSetCancelRoutine(irp, nullptr) != nullptr) {
            lock.unlock();
            CompleteUrb(irp, STATUS_CANCELLED, USBD_STATUS_CANCELED);
            return;
        }
        pipe.reads.push_back(irp);
        pipe.most = std::max(pipe.most, pipe.reads.size());
        std::vector<Done> done;
        Serve(pipe, s->hold, done);
        // Wakes WaitPendingReads callers now that the queue has grown.
        changed_.notify_all();
        lock.unlock();
        Finish(done, negativeOk);
        return;
    }
    case URB_FUNCTION_ISOCH_TRANSFER: {
        auto& t = urb->UrbIsochronousTransfer;
        int index = s->PipeIndex(t.PipeHandle);
        // The handle must name a current isochronous pipe of a configured device.
        if (index < 0 || !s->configured || s->pipes[index]->type != USB_ENDPOINT_TYPE_ISOCHRONOUS) {
            lock.unlock();
            CompleteUrb(irp, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
            return;
        }
        Pipe& pipe = *s->pipes[index];
        IoSetCancelRoutine(irp, CancelRead);
        if (irp->Cancel.load() && IoSetCancelRoutine(irp, nullptr) != nullptr) {
            lock.unlock();
            CompleteUrb(irp, STATUS_CANCELLED, USBD_STATUS_CANCELED);
            return;
        }
        pipe.reads.push_back(irp);
        pipe.most = std::max(pipe.most, pipe.reads.size());
        // Without the pacer, or with isoSilent set, the transfer just waits. When paced, 8 packets
        // at interval 1 are due 8 × 125 = 1000 us after the later of now and nextSlotUs, and a
        // second such transfer queued at once is due 1000 us after that.
        if (pacer_.joinable() && !cam.isoSilent.load()) {
            // The camera sends one packet per interval, this transfer's after
            // those of the transfers queued before it.
            const uint64_t start = std::max(NowUs(), pipe.nextSlotUs);
            pipe.nextSlotUs = start + uint64_t{t.NumberOfPackets} * PacketPeriodUs(pipe.interval);
            pipe.due[irp] = pipe.nextSlotUs;
            pacerCv_.notify_all();
        }
        changed_.notify_all();
        // The lock is released when it goes out of scope; the transfer completes later from
        // DeliverIso or PaceLoop.
        return;
    }
    default:
        lock.unlock();
        CompleteUrb(irp, STATUS_NOT_SUPPORTED, USBD_STATUS_INVALID_URB_FUNCTION);
        return;
    }
}

// Takes up to n waiting transfers off the pipe, oldest first, skipping ones being cancelled, and
// posts their completion to the workers. Returns how many it took. Packet numbering continues
// across transfers: two 8-packet transfers get packets 0 to 7 and 8 to 15.
size_t SimUsbBus::DeliverIso(DEVICE_OBJECT* pdo, unsigned pipeIndex, size_t n) {
    PdoState* s = StateOf(pdo);
    std::vector<std::pair<IRP*, uint32_t>> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pipeIndex >= s->pipes.size())
            return 0;
        Pipe& pipe = *s->pipes[pipeIndex];
        for (auto it = pipe.reads.begin(); it != pipe.reads.end() && taken.size() < n;) {
            if (IoSetCancelRoutine(*it, nullptr) == nullptr) {
                ++it;
                continue;
            }
            uint32_t packets = UrbOf(*it)->UrbIsochronousTransfer.NumberOfPackets;
            taken.emplace_back(*it, pipe.isoPackets);
            pipe.isoPackets += packets;
            pipe.due.erase(*it);
            it = pipe.reads.erase(it);
        }
    }
    for (auto& [irp, first] : taken) {
        IRP* r = irp;
        uint32_t f = first;
        Post([this, s, r, f] { CompleteIso(s, r, f); });
    }
    return taken.size();
}

void SimUsbBus::CompleteIso(PdoState* s, IRP* irp, uint32_t firstSequence) {
    auto& t = UrbOf(irp)->UrbIsochronousTransfer;
    SimCamera& cam = *s->camera;
    bool ok;
    uint8_t* buffer = BufferOf(t.TransferBuffer, t.TransferBufferMDL, t.TransferBufferLength, &ok);
    // On failure, every packet reports no bytes and a not-responding status, and ErrorCount equals
    // the packet count.
    if (!ok || cam.failIso.load()) {
        for (ULONG k = 0; k < t.NumberOfPackets; ++k) {
            UrbIsoPacket(reinterpret_cast<URB*>(&t), k)->Length = 0;
            UrbIsoPacket(reinterpret_cast<URB*>(&t), k)->Status = USBD_STATUS_DEV_NOT_RESPONDING;
        }
        t.ErrorCount = t.NumberOfPackets;
        CompleteUrb(irp, STATUS_UNSUCCESSFUL, USBD_STATUS_DEV_NOT_RESPONDING);
        return;
    }
    for (ULONG k = 0; k < t.NumberOfPackets; ++k) {
        USBD_ISO_PACKET_DESCRIPTOR* p = UrbIsoPacket(reinterpret_cast<URB*>(&t), k);
        // Room for a packet runs up to the next packet's offset, or to the buffer end for the last
        // one. Offsets 0 and 1024 in a 2048-byte buffer give 1024 each; decreasing or out-of-range
        // offsets give 0.
        ULONG end = k + 1 < t.NumberOfPackets ? UrbIsoPacket(reinterpret_cast<URB*>(&t), k + 1)->Offset
                                              : t.TransferBufferLength;
        ULONG room = end > p->Offset && end <= t.TransferBufferLength ? end - p->Offset : 0;
        p->Length = cam.IsoPacket(firstSequence + k, buffer + p->Offset, room);
        p->Status = USBD_STATUS_SUCCESS;
    }
    t.ErrorCount = 0;
    // StartFrame reports the current frame number without advancing it.
    t.StartFrame = s->frameNumber;
    CompleteUrb(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
}

// Holds mutex_ except while posting and waiting. Each pass releases the due transfers of every
// device's pipes, then sleeps until the earliest time still pending, or indefinitely when none is
// pending, waking early when a new due transfer is queued or the bus shuts down.
void SimUsbBus::PaceLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::vector<std::tuple<PdoState*, IRP*, uint32_t>> ready;
    while (!pacerStop_) {
        const uint64_t now = NowUs();
        uint64_t next = UINT64_MAX;
        for (PdoState* s : pdos_) {
            for (auto& pipe : s->pipes) {
                // Transfers of a pipe are due in the order they were queued.
                for (auto it = pipe->reads.begin(); it != pipe->reads.end();) {
                    auto d = pipe->due.find(*it);
                    if (d == pipe->due.end()) {
                        ++it;
                        continue;
                    }
                    // Transfers on one pipe are due in queue order, so the first one not yet due
                    // ends the scan of that pipe.
                    if (d->second > now) {
                        next = std::min(next, d->second);
                        break;
                    }
                    if (IoSetCancelRoutine(*it, nullptr) == nullptr) {
                        ++it;   // being cancelled; its cancel routine completes it
                        continue;
                    }
                    pipe->due.erase(d);
                    // The transfer takes the next run of packet numbers, the same counter
                    // DeliverIso uses.
                    ready.emplace_back(s, *it, pipe->isoPackets);
                    pipe->isoPackets += UrbOf(*it)->UrbIsochronousTransfer.NumberOfPackets;
                    it = pipe->reads.erase(it);
                }
            }
        }
        if (!ready.empty()) {
            // Completions are posted with the lock released, and the scan repeats at once because
            // time has passed meanwhile.
            lock.unlock();
            for (auto& [s, irp, first] : ready) {
                PdoState* st = s;
                IRP* r = irp;
                uint32_t f = first;
                Post([this, st, r, f] { CompleteIso(st, r, f); });
            }
            ready.clear();
            lock.lock();
            continue;
        }
        if (next == UINT64_MAX)
            pacerCv_.wait(lock);
        else
            pacerCv_.wait_for(lock, std::chrono::microseconds(next - now));
    }
}

} // namespace pyr::usbsim
