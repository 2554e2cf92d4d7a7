/*
 * Emulates, inside one process, the part of the Windows kernel the camera driver calls: a
 * per-thread interrupt level, events, spin locks, tagged pool, device objects and their stacks,
 * device and link names, memory descriptor lists, and requests with stack locations, completion
 * routines and cancellation. Every broken kernel rule goes through Violation, which counts it and
 * by default aborts. Counters of live blocks, requests, lists and devices show leaks, and
 * FailAllocation makes one chosen allocation fail. The system side loads a driver, sends it system
 * requests, and gives callers handles whose opens, controls, cancels and closes become requests
 * sent to the top of a device's stack and waited on.
 */
#include "driver/kernel/Kernel.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace {

// ---- violations -------------------------------------------------------------

std::atomic<long> g_violations{0};
// When true, the first broken rule prints it and aborts; tests clear it to count violations and go
// on, which is why the checks below still return something usable after reporting.
std::atomic<bool> g_abortOnViolation{true};
std::mutex g_violationMutex;
std::string g_lastViolation;

// ---- accounting -------------------------------------------------------------

struct PoolBlock {
    // The size is recorded with the tag but only the tag is ever compared, when the block is freed
    // with a tag.
    size_t size;
    ULONG tag;
};

std::mutex g_poolMutex;
// Heap-allocated and never destroyed, so the map can still be used by code that runs during static
// destruction; the name maps below work the same way.
std::unordered_map<void*, PoolBlock>& PoolMap() {
    static auto* map = new std::unordered_map<void*, PoolBlock>();
    return *map;
}
std::atomic<long> g_liveIrps{0};
std::atomic<long> g_liveMdls{0};
std::atomic<long> g_liveDevices{0};
std::atomic<long> g_allocations{0};
// Holds the running allocation count at which one allocation fails; AllocationFails resets it to
// zero, so each FailAllocation call makes exactly one allocation fail.
std::atomic<long> g_failAt{0};   // allocation number that fails, 0 = none

// True when this allocation is the one chosen to fail.
bool AllocationFails() {
    // Numbers allocations from 1. Example: after 10 allocations FailAllocation(3) stores 13, so
    // the 11th and 12th succeed and the 13th fails. Every allocating call counts, including
    // requests, lists and devices.
    long n = g_allocations.fetch_add(1) + 1;
    long at = g_failAt.load();
    if (at != 0 && n == at) {
        g_failAt.store(0);
        return true;
    }
    return false;
}

// ---- interrupt level --------------------------------------------------------

thread_local KIRQL t_irql = PASSIVE_LEVEL;
// Each thread has its own instance, so its address differs between threads that are alive at the
// same time and serves as the spin-lock owner value.
thread_local int t_token;   // its address names the thread

uintptr_t ThreadToken() { return reinterpret_cast<uintptr_t>(&t_token); }

// ---- events: a striped table of mutexes and condition variables -------------

constexpr size_t kStripes = 64;
// Events have no mutex of their own. Each event borrows one of 64 shared mutex and
// condition-variable pairs chosen by its address, so unrelated events can share a stripe.
struct Stripe {
    std::mutex mutex;
    std::condition_variable cv;
};
Stripe& StripeFor(const void* p) {
    static Stripe stripes[kStripes];
    auto v = reinterpret_cast<uintptr_t>(p);
    // The low 4 bits are dropped because objects that close together tend to share them. Example:
    // events at 0x1000 and 0x1400 give 256 and 320, both 0 mod 64, so they share stripe 0. Sharing
    // only costs spurious wake-ups, because every waiter rechecks its own event's state.
    return stripes[(v >> 4) % kStripes];
}

// ---- name spaces ------------------------------------------------------------

std::mutex g_namesMutex;
std::map<std::u16string, DEVICE_OBJECT*>& DeviceNames() {
    static auto* map = new std::map<std::u16string, DEVICE_OBJECT*>();
    return *map;
}
std::map<std::u16string, std::u16string>& LinkNames() {
    static auto* map = new std::map<std::u16string, std::u16string>();
    return *map;
}
// Guards the AttachedDevice / LowerDevice_ links of every stack.
std::mutex g_stackMutex;

// Length counts bytes, so it is halved to get characters; a null string or buffer gives the empty
// name.
std::u16string FromUnicode(const UNICODE_STRING* s) {
    if (s == nullptr || s->Buffer == nullptr)
        return {};
    return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

// ---- cancel spin lock -------------------------------------------------------

KSPIN_LOCK g_cancelLock;

// ---- requests ---------------------------------------------------------------

// kCaller: a caller's request on an open handle; its end only reports, and
// the caller frees it once no cancel can reach it any more.
enum IrpKind { kAllocated = 0, kBuilt = 1, kSystem = 2, kCaller = 3 };

// Tag on the system buffers made for buffered and direct controls, so LivePoolBlocks(tag) can show
// whether any were left behind.
constexpr ULONG kIoBufferTag = MakePoolTag('I', 'O', 'b', 'f');

void ReleaseDeviceReference(DEVICE_OBJECT* device);

// Stands in for any major function the driver left without a dispatch routine: it fails the
// request and completes it at once.
NTSTATUS InvalidDeviceRequest(DEVICE_OBJECT*, IRP* irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// CurrentLocation starts one past the last location, so no location is current yet. Example: with
// a stack size of 2 it starts at 3, and the next location is Stack_[1]. IoCallDriver moves it to 2
// (current Stack_[1]), and a call to the driver below moves it to 1 (current Stack_[0]).
IRP* NewIrp(CCHAR stackSize) {
    if (stackSize < 1)
        stackSize = 1;
    if (AllocationFails())
        return nullptr;
    IRP* irp = new IRP{};
    irp->Stack_ = new IO_STACK_LOCATION[static_cast<size_t>(stackSize)]{};
    irp->StackCount = stackSize;
    irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
    irp->IoStatus.Status = STATUS_SUCCESS;
    g_liveIrps.fetch_add(1);
    return irp;
}

// Frees the request whatever its kind; the public IoFreeIrp is the path that checks the kind.
void DeleteIrp(IRP* irp) {
    delete[] irp->Stack_;
    delete irp;
    g_liveIrps.fetch_sub(1);
}

} // namespace

// ---- basic helpers ----------------------------------------------------------

void RtlInitUnicodeString(UNICODE_STRING* dest, const WCHAR* source) {
    // Points at the caller's characters without copying them, so the source must outlive the
    // string. Lengths are in bytes: u"ab" gives Length 4 and MaximumLength 6, counting the
    // terminator, and a null source gives 0 and 0.
    size_t n = 0;
    if (source != nullptr)
        while (source[n] != 0)
            ++n;
    dest->Buffer = const_cast<WCHAR*>(source);
    dest->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    dest->MaximumLength = source ? static_cast<USHORT>((n + 1) * sizeof(WCHAR)) : 0;
}

// The level is per thread and only changes through the calls below; every new thread starts at
// PASSIVE_LEVEL.
KIRQL KeGetCurrentIrql() { return t_irql; }

void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql) {
    if (newIrql < t_irql)
        pyr::kern::Violation("KeRaiseIrql to a lower level");
    *oldIrql = t_irql;
    t_irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
    if (newIrql > t_irql)
        pyr::kern::Violation("KeLowerIrql to a higher level");
    t_irql = newIrql;
}

// Operates on plain LONG storage through atomic_ref, so driver fields declared as ordinary LONG
// can be updated atomically.
LONG InterlockedIncrement(LONG* value) { return std::atomic_ref<LONG>(*value).fetch_add(1) + 1; }
LONG InterlockedDecrement(LONG* value) { return std::atomic_ref<LONG>(*value).fetch_sub(1) - 1; }
LONG InterlockedExchange(LONG* target, LONG value) {
    return std::atomic_ref<LONG>(*target).exchange(value);
}
LONG InterlockedCompareExchange(LONG* target, LONG exchange, LONG comparand) {
    // On failure compare_exchange_strong writes the value it found into comparand; on success
    // comparand already equals that value. Either way the return value is the target's prior
    // value, as the interlocked call reports.
    std::atomic_ref<LONG>(*target).compare_exchange_strong(comparand, exchange);
    return comparand;
}
LONG InterlockedExchangeAdd(LONG* target, LONG value) {
    return std::atomic_ref<LONG>(*target).fetch_add(value);
}

// ---- events -----------------------------------------------------------------

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state) {
    event->Type = type;
    event->State.store(state ? 1 : 0);
}

// Sets the state under the stripe mutex, so a waiter that has just checked the state cannot miss
// the wake-up. It then wakes every thread waiting on the stripe, because the stripe is shared.
LONG KeSetEvent(KEVENT* event, LONG, BOOLEAN) {
    Stripe& s = StripeFor(event);
    LONG old;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        old = event->State.exchange(1);
    }
    s.cv.notify_all();
    return old;
}

LONG KeResetEvent(KEVENT* event) {
    Stripe& s = StripeFor(event);
    std::lock_guard<std::mutex> lock(s.mutex);
    return event->State.exchange(0);
}

void KeClearEvent(KEVENT* event) { KeResetEvent(event); }

// Reads the state without the stripe lock, so it is only a snapshot.
LONG KeReadStateEvent(KEVENT* event) { return event->State.load(); }

NTSTATUS KeWaitForSingleObject(KEVENT* event, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               LARGE_INTEGER* timeout) {
    // A zero timeout is a poll and may be made at any level; any other wait blocks and is allowed
    // only up to APC_LEVEL.
    bool blocking = timeout == nullptr || timeout->QuadPart != 0;
    if (blocking && t_irql > APC_LEVEL)
        pyr::kern::Violation("blocking wait above APC_LEVEL");
    if (timeout != nullptr && timeout->QuadPart > 0)
        pyr::kern::Violation("absolute wait times are not supported");
    Stripe& s = StripeFor(event);
    std::unique_lock<std::mutex> lock(s.mutex);
    auto ready = [&] { return event->State.load() != 0; };
    bool got;
    if (timeout == nullptr) {
        s.cv.wait(lock, ready);
        got = true;
    } else {
        // Relative timeouts are negative counts of 100 ns. Example: -10000 becomes 1,000,000 ns,
        // which is 1 ms.
        auto span = std::chrono::nanoseconds((-timeout->QuadPart) * 100);
        got = s.cv.wait_for(lock, span, ready);
    }
    if (!got)
        return STATUS_TIMEOUT;
    // A synchronization event is reset by the waiter that takes it, while the stripe mutex is
    // still held. Other woken waiters then recheck their predicate, see 0 and keep waiting, so
    // each set releases one waiter. A notification event stays set.
    if (event->Type == SynchronizationEvent)
        event->State.store(0);
    return STATUS_SUCCESS;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, LARGE_INTEGER* interval) {
    if (t_irql > APC_LEVEL)
        pyr::kern::Violation("delay above APC_LEVEL");
    // Takes the same negative 100 ns units; a null, zero or positive interval returns without
    // sleeping.
    int64_t units = interval ? -interval->QuadPart : 0;
    if (units > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(units * 100));
    return STATUS_SUCCESS;
}

// ---- spin locks -------------------------------------------------------------

void KeInitializeSpinLock(KSPIN_LOCK* lock) { lock->Owner.store(0); }

// The owner is the thread token, with 0 meaning free. A second acquire by the owning thread is
// reported and returns without spinning, where it would otherwise deadlock.
void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock) {
    if (t_irql < DISPATCH_LEVEL)
        pyr::kern::Violation("spin lock taken below DISPATCH_LEVEL");
    uintptr_t self = ThreadToken();
    if (lock->Owner.load(std::memory_order_relaxed) == self) {
        pyr::kern::Violation("spin lock taken twice by one thread");
        return;
    }
    uintptr_t expected = 0;
    while (!lock->Owner.compare_exchange_weak(expected, self, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
        // compare_exchange_weak overwrote expected with the current owner, so it is reset before
        // the next try.
        expected = 0;
        std::this_thread::yield();
    }
}

void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock) {
    if (lock->Owner.load(std::memory_order_relaxed) != ThreadToken()) {
        pyr::kern::Violation("spin lock released by a thread that does not hold it");
        return;
    }
    lock->Owner.store(0, std::memory_order_release);
}

// The level is raised before the lock is taken, and KeReleaseSpinLock undoes this in the opposite
// order, restoring the level saved here.
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql) {
    if (t_irql > DISPATCH_LEVEL)
        pyr::kern::Violation("spin lock taken above DISPATCH_LEVEL");
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    KeAcquireSpinLockAtDpcLevel(lock);
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL newIrql) {
    KeReleaseSpinLockFromDpcLevel(lock);
    KeLowerIrql(newIrql);
}

// ---- pool -------------------------------------------------------------------

void* ExAllocatePoolWithTag(POOL_TYPE type, size_t bytes, ULONG tag) {
    if (type == PagedPool && t_irql > APC_LEVEL)
        pyr::kern::Violation("paged pool allocated above APC_LEVEL");
    if (AllocationFails())
        return nullptr;
    // Zero-byte requests still get a real block, so each live block has its own address as its key
    // in the pool map.
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_poolMutex);
    PoolMap()[p] = PoolBlock{bytes, tag};
    return p;
}

// Reports a violation after the scope ends, so the pool mutex is released before Violation runs,
// since it may abort. A block with the wrong tag is left allocated and stays in the map.
static void FreePool(void* block, bool checkTag, ULONG tag) {
    if (block == nullptr) {
        pyr::kern::Violation("free of a null pool block");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_poolMutex);
        auto it = PoolMap().find(block);
        if (it == PoolMap().end()) {
            // Freed already, or never a pool block.
            goto bad;
        }
        if (checkTag && it->second.tag != tag) {
            goto badtag;
        }
        PoolMap().erase(it);
    }
    std::free(block);
    return;
bad:
    pyr::kern::Violation("double free or free of a block not from the pool");
    return;
badtag:
    pyr::kern::Violation("pool block freed with the wrong tag");
}

void ExFreePoolWithTag(void* block, ULONG tag) { FreePool(block, true, tag); }
void ExFreePool(void* block) { FreePool(block, false, 0); }

// ---- devices ----------------------------------------------------------------

namespace {

// The creator holds one reference, dropped in IoDeleteDevice, and each open handle holds one more.
// The object and its extension are freed only when the last reference goes, so a deleted device
// stays readable while handles remain.
void ReleaseDeviceReference(DEVICE_OBJECT* device) {
    if (device->References_.fetch_sub(1) == 1) {
        std::free(device->DeviceExtension);
        delete device;
        g_liveDevices.fetch_sub(1);
    }
}

// Callers hold g_stackMutex, because attach and detach change these links.
DEVICE_OBJECT* TopOfStack(DEVICE_OBJECT* device) {
    while (device->AttachedDevice != nullptr)
        device = device->AttachedDevice;
    return device;
}

} // namespace

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING* deviceName,
                        ULONG deviceType, ULONG characteristics, BOOLEAN,
                        DEVICE_OBJECT** device) {
    *device = nullptr;
    // The name check and the insert happen under one lock, so two devices with the same name
    // cannot both be created. A collision returns before AllocationFails, so it does not use up an
    // allocation number.
    if (t_irql != PASSIVE_LEVEL)
        pyr::kern::Violation("IoCreateDevice above PASSIVE_LEVEL");
    std::u16string name = FromUnicode(deviceName);
    std::lock_guard<std::mutex> lock(g_namesMutex);
    if (!name.empty() && DeviceNames().count(name) != 0)
        return STATUS_OBJECT_NAME_COLLISION;
    if (AllocationFails())
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* d = new DEVICE_OBJECT{};
    d->DriverObject = driver;
    d->DeviceType = deviceType;
    d->Characteristics = characteristics;
    d->StackSize = 1;
    // While this flag is set, OpenDevice refuses the device; the driver must clear it once the
    // device is ready.
    d->Flags.store(DO_DEVICE_INITIALIZING);
    d->DeviceExtension = extensionSize ? std::calloc(1, extensionSize) : nullptr;
    d->References_.store(1);
    d->Name_ = name;
    if (!name.empty())
        DeviceNames()[name] = d;
    // New devices go at the head of the driver's list.
    d->NextDevice = driver->DeviceObject;
    driver->DeviceObject = d;
    g_liveDevices.fetch_add(1);
    *device = d;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(DEVICE_OBJECT* device) {
    {
        std::lock_guard<std::mutex> lock(g_namesMutex);
        // The exchange marks the device deleted and catches a second delete in one step. Removing
        // the name here makes it free for a new device at once.
        if (device->Deleted_.exchange(true)) {
            pyr::kern::Violation("device deleted twice");
            return;
        }
        if (!device->Name_.empty())
            DeviceNames().erase(device->Name_);
        DRIVER_OBJECT* driver = device->DriverObject;
        // Walks pointers to the links, so unlinking the head of the list needs no special case.
        for (DEVICE_OBJECT** p = &driver->DeviceObject; *p != nullptr; p = &(*p)->NextDevice) {
            if (*p == device) {
                *p = device->NextDevice;
                break;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_stackMutex);
        // Reported only: the device is still released, so its stack neighbours keep a link to an
        // object that may then be freed.
        if (device->LowerDevice_ != nullptr || device->AttachedDevice != nullptr)
            pyr::kern::Violation("device deleted while still in a stack");
    }
    ReleaseDeviceReference(device);
}

// The source goes on top of whatever is currently highest on the target's stack, not directly on
// the target, and that device is returned as the one to pass requests to. Each level needs one
// more stack location. Example: on a physical device of stack size 1 the new device gets 2.
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target) {
    std::lock_guard<std::mutex> lock(g_stackMutex);
    DEVICE_OBJECT* top = TopOfStack(target);
    // A deleted top refuses the attach and returns null.
    if (top->Deleted_.load())
        return nullptr;
    top->AttachedDevice = source;
    source->LowerDevice_ = top;
    source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    return top;
}

// The argument is the lower device; whatever is attached above it is cut loose.
void IoDetachDevice(DEVICE_OBJECT* target) {
    std::lock_guard<std::mutex> lock(g_stackMutex);
    DEVICE_OBJECT* above = target->AttachedDevice;
    if (above == nullptr) {
        pyr::kern::Violation("detach of a device with nothing attached");
        return;
    }
    above->LowerDevice_ = nullptr;
    target->AttachedDevice = nullptr;
}

DEVICE_OBJECT* IoGetAttachedDevice(DEVICE_OBJECT* device) {
    std::lock_guard<std::mutex> lock(g_stackMutex);
    return TopOfStack(device);
}

// The link maps to a device name, not a device object, and is resolved at each open, so it can be
// made before the device exists and can outlive it.
NTSTATUS IoCreateSymbolicLink(UNICODE_STRING* linkName, UNICODE_STRING* deviceName) {
    std::u16string link = FromUnicode(linkName);
    std::lock_guard<std::mutex> lock(g_namesMutex);
    if (LinkNames().count(link) != 0)
        return STATUS_OBJECT_NAME_COLLISION;
    if (AllocationFails())
        return STATUS_INSUFFICIENT_RESOURCES;
    LinkNames()[link] = FromUnicode(deviceName);
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(UNICODE_STRING* linkName) {
    std::lock_guard<std::mutex> lock(g_namesMutex);
    if (LinkNames().erase(FromUnicode(linkName)) == 0)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return STATUS_SUCCESS;
}

// ---- memory descriptor lists ------------------------------------------------

MDL* IoAllocateMdl(void* virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN,
                   IRP* irp) {
    if (AllocationFails())
        return nullptr;
    MDL* mdl = new MDL{};
    mdl->StartVa = virtualAddress;
    mdl->ByteCount = length;
    g_liveMdls.fetch_add(1);
    if (irp != nullptr) {
        // A primary list replaces the request's MdlAddress, while a secondary list is appended to
        // the end of the existing chain.
        if (!secondaryBuffer) {
            irp->MdlAddress = mdl;
        } else {
            MDL* m = irp->MdlAddress;
            while (m && m->Next)
                m = m->Next;
            if (m)
                m->Next = mdl;
            else
                irp->MdlAddress = mdl;
        }
    }
    return mdl;
}

void IoFreeMdl(MDL* mdl) {
    if (mdl == nullptr) {
        pyr::kern::Violation("free of a null memory descriptor list");
        return;
    }
    delete mdl;
    g_liveMdls.fetch_sub(1);
}

// A length of 0 means the rest of the source. Example: a source of 4096 bytes at base with va =
// base + 1000 gives 3096. A range outside the source is reported and given length 0.
void IoBuildPartialMdl(MDL* source, MDL* target, void* virtualAddress, ULONG length) {
    auto* base = static_cast<uint8_t*>(MmGetMdlVirtualAddress(source));
    auto* va = static_cast<uint8_t*>(virtualAddress);
    if (length == 0)
        length = static_cast<ULONG>(base + source->ByteCount - va);
    if (va < base || va + length > base + source->ByteCount) {
        pyr::kern::Violation("partial list outside its source");
        length = 0;
    }
    target->StartVa = va;
    target->ByteOffset = 0;
    target->ByteCount = length;
    target->Source_ = source;
}

// Memory is never paged or mapped here: virtual and system addresses are the same, so building,
// probing, locking and unlocking do nothing.
void MmBuildMdlForNonPagedPool(MDL*) {}
void MmProbeAndLockPages(MDL*, KPROCESSOR_MODE, LOCK_OPERATION) {}
void MmUnlockPages(MDL*) {}
void MmPrepareMdlForReuse(MDL* mdl) { mdl->Source_ = nullptr; }
void* MmGetSystemAddressForMdlSafe(MDL* mdl, MM_PAGE_PRIORITY) { return MmGetMdlVirtualAddress(mdl); }
void* MmGetMdlVirtualAddress(MDL* mdl) { return static_cast<uint8_t*>(mdl->StartVa) + mdl->ByteOffset; }
ULONG MmGetMdlByteCount(MDL* mdl) { return mdl->ByteCount; }

// ---- requests ---------------------------------------------------------------

IRP* IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
    IRP* irp = NewIrp(stackSize);
    if (irp)
        irp->Kind_ = kAllocated;
    return irp;
}

// Only requests made with IoAllocateIrp may be freed by the driver. A wrong kind is reported but
// the request is still freed.
void IoFreeIrp(IRP* irp) {
    if (irp == nullptr) {
        pyr::kern::Violation("free of a null request");
        return;
    }
    if (irp->Kind_ != kAllocated)
        pyr::kern::Violation("IoFreeIrp of a request the driver did not allocate");
    DeleteIrp(irp);
}

// Brings the request back to its freshly allocated state, with every location cleared, no location
// current and no cancel pending. It leaves its kind and stack count as they are.
void IoReuseIrp(IRP* irp, NTSTATUS status) {
    CCHAR n = irp->StackCount;
    for (int i = 0; i < n; ++i)
        irp->Stack_[i] = IO_STACK_LOCATION{};
    irp->MdlAddress = nullptr;
    irp->Flags = 0;
    irp->AssociatedIrp.SystemBuffer = nullptr;
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    irp->PendingReturned = FALSE;
    irp->CurrentLocation = static_cast<CCHAR>(n + 1);
    irp->Cancel.store(false);
    irp->CancelRoutine.store(nullptr);
    irp->UserBuffer = nullptr;
}

IRP* IoBuildDeviceIoControlRequest(ULONG ioControlCode, DEVICE_OBJECT* device, void* inputBuffer,
                                   ULONG inputLength, void* outputBuffer, ULONG outputLength,
                                   BOOLEAN internalDeviceIoControl, KEVENT* event,
                                   IO_STATUS_BLOCK* ioStatus) {
    IRP* irp = NewIrp(device->StackSize);
    if (irp == nullptr)
        return nullptr;
    irp->Kind_ = kBuilt;
    irp->UserEvent_ = event;
    irp->UserIosb_ = ioStatus;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    // The low two bits of a control code give its buffer method, and each method hands buffers to
    // the driver in its own way below.
    ULONG method = ioControlCode & 3;
    if (method == METHOD_NEITHER) {
        next->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
        irp->UserBuffer = outputBuffer;
    } else if (method == METHOD_BUFFERED) {
        // A buffered control uses one zero-filled system buffer large enough for both input and
        // output. On completion IoCompleteRequest copies back at most outputLength bytes, and only
        // when the control succeeded.
        ULONG n = inputLength > outputLength ? inputLength : outputLength;
        if (n != 0) {
            void* sys = ExAllocatePoolWithTag(NonPagedPool, n, kIoBufferTag);
            if (sys == nullptr) {
                // Failures free whatever was already made and return null; DeleteIrp is used
                // because IoFreeIrp accepts only driver-allocated requests.
                DeleteIrp(irp);
                return nullptr;
            }
            std::memset(sys, 0, n);
            if (inputLength)
                std::memcpy(sys, inputBuffer, inputLength);
            irp->AssociatedIrp.SystemBuffer = sys;
            irp->UserOutput_ = outputBuffer;
            irp->UserOutputLength_ = outputLength;
        }
    } else {
        // Direct methods copy only the input into a system buffer and describe the caller's output
        // with a list, which the driver uses in place.
        if (inputLength != 0) {
            void* sys = ExAllocatePoolWithTag(NonPagedPool, inputLength, kIoBufferTag);
            if (sys == nullptr) {
                DeleteIrp(irp);
                return nullptr;
            }
            std::memcpy(sys, inputBuffer, inputLength);
            irp->AssociatedIrp.SystemBuffer = sys;
        }
        if (outputLength != 0) {
            if (IoAllocateMdl(outputBuffer, outputLength, FALSE, FALSE, irp) == nullptr) {
                if (irp->AssociatedIrp.SystemBuffer)
                    ExFreePool(irp->AssociatedIrp.SystemBuffer);
                DeleteIrp(irp);
                return nullptr;
            }
        }
    }
    return irp;
}

// The current location ranges from 1 to StackCount. Outside that range the call is reported and
// returns location 0, so code keeps running when violations do not abort.
IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp) {
    if (irp->CurrentLocation < 1 || irp->CurrentLocation > irp->StackCount) {
        pyr::kern::Violation("no current stack location");
        return &irp->Stack_[0];
    }
    return &irp->Stack_[irp->CurrentLocation - 1];
}

IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp) {
    if (irp->CurrentLocation < 2 || irp->CurrentLocation > irp->StackCount + 1) {
        pyr::kern::Violation("no next stack location");
        return &irp->Stack_[0];
    }
    return &irp->Stack_[irp->CurrentLocation - 2];
}

// Undoing the move in advance means the next IoCallDriver's decrement lands on this same location,
// which the lower driver then sees unchanged.
void IoSkipCurrentIrpStackLocation(IRP* irp) { irp->CurrentLocation++; }

void IoSetNextIrpStackLocation(IRP* irp) {
    if (irp->CurrentLocation <= 1) {
        pyr::kern::Violation("no next stack location");
        return;
    }
    irp->CurrentLocation--;
}

void IoCopyCurrentIrpStackLocationToNext(IRP* irp) {
    IO_STACK_LOCATION* cur = IoGetCurrentIrpStackLocation(irp);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    *next = *cur;
    // The completion fields are cleared so a lower driver's completion does not run this driver's
    // routine a second time through the copy.
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
    next->Control = 0;
}

void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, void* context,
                            BOOLEAN onSuccess, BOOLEAN onError, BOOLEAN onCancel) {
    // The routine is stored in the next location, the lower driver's one, and runs when that
    // location completes, with the device of the location above.
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (onSuccess)
        next->Control |= SL_INVOKE_ON_SUCCESS;
    if (onError)
        next->Control |= SL_INVOKE_ON_ERROR;
    if (onCancel)
        next->Control |= SL_INVOKE_ON_CANCEL;
}

void IoMarkIrpPending(IRP* irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }

NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp) {
    if (t_irql > DISPATCH_LEVEL)
        pyr::kern::Violation("IoCallDriver above DISPATCH_LEVEL");
    if (device == nullptr) {
        pyr::kern::Violation("IoCallDriver without a device");
        return STATUS_INVALID_PARAMETER;
    }
    // A request at location 1 has no lower location left, so it is refused without being
    // dispatched.
    if (irp->CurrentLocation <= 1) {
        pyr::kern::Violation("request has no stack location left");
        return STATUS_INVALID_PARAMETER;
    }
    irp->CurrentLocation--;
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    sl->DeviceObject = device;
    PDRIVER_DISPATCH routine = device->DriverObject->MajorFunction[sl->MajorFunction];
    if (routine == nullptr)
        routine = InvalidDeviceRequest;
    return routine(device, irp);
}

void IoCompleteRequest(IRP* irp, CCHAR) {
    if (irp->IoStatus.Status == STATUS_PENDING)
        pyr::kern::Violation("request completed with STATUS_PENDING");
    // After a full completion walk CurrentLocation is past StackCount, so a second completion is
    // detected here.
    if (irp->CurrentLocation > irp->StackCount) {
        pyr::kern::Violation("request completed twice");
        return;
    }
    if (irp->CancelRoutine.load() != nullptr)
        pyr::kern::Violation("request completed with a cancel routine set");
    // Walks from the completing location upward. Each step reads that location's pending flag,
    // clears the location and moves up, then runs its routine with the device of the location now
    // current, which is null at the top.
    while (irp->CurrentLocation <= irp->StackCount) {
        IO_STACK_LOCATION* sl = &irp->Stack_[irp->CurrentLocation - 1];
        irp->PendingReturned = (sl->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
        PIO_COMPLETION_ROUTINE routine = sl->CompletionRoutine;
        void* context = sl->Context;
        UCHAR control = sl->Control;
        sl->CompletionRoutine = nullptr;
        sl->Context = nullptr;
        sl->Control = 0;
        irp->CurrentLocation++;
        DEVICE_OBJECT* upper =
            irp->CurrentLocation <= irp->StackCount ? irp->Stack_[irp->CurrentLocation - 1].DeviceObject
                                                    : nullptr;
        NTSTATUS st = irp->IoStatus.Status;
        bool invoke = routine != nullptr &&
                      ((NT_SUCCESS(st) && (control & SL_INVOKE_ON_SUCCESS)) ||
                       (!NT_SUCCESS(st) && (control & SL_INVOKE_ON_ERROR)) ||
                       (irp->Cancel.load() && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            // STATUS_MORE_PROCESSING_REQUIRED stops the walk and leaves the request with the
            // routine's owner. A later IoCompleteRequest resumes from the location already
            // reached.
            if (routine(upper, irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
            // With no routine to run, a pending flag moves up into the next location, so the
            // driver above sees PendingReturned in turn.
            IoMarkIrpPending(irp);
        }
    }
    // Every stack location has seen the completion: finish for the owner.
    switch (irp->Kind_) {
    case kBuilt: {
        // The waiter's status block is filled and its event set only after the buffers and the
        // request are freed, so a waiter that wakes finds the request gone and its result final.
        IO_STATUS_BLOCK st = irp->IoStatus;
        if (irp->UserOutput_ && irp->AssociatedIrp.SystemBuffer && NT_SUCCESS(st.Status)) {
            size_t n = st.Information < irp->UserOutputLength_ ? st.Information : irp->UserOutputLength_;
            std::memcpy(irp->UserOutput_, irp->AssociatedIrp.SystemBuffer, n);
        }
        if (irp->AssociatedIrp.SystemBuffer)
            ExFreePool(irp->AssociatedIrp.SystemBuffer);
        if (irp->MdlAddress)
            IoFreeMdl(irp->MdlAddress);
        KEVENT* ev = irp->UserEvent_;
        IO_STATUS_BLOCK* iosb = irp->UserIosb_;
        DeleteIrp(irp);
        if (iosb)
            *iosb = st;
        if (ev)
            KeSetEvent(ev, 0, FALSE);
        break;
    }
    case kSystem: {
        IO_STATUS_BLOCK st = irp->IoStatus;
        KEVENT* ev = irp->UserEvent_;
        IO_STATUS_BLOCK* iosb = irp->UserIosb_;
        // The status block and event live in the waiting thread's frame. The event is set last,
        // because once it is set the waiter may return and that frame is gone.
        DeleteIrp(irp);
        *iosb = st;
        KeSetEvent(ev, 0, FALSE);
        break;
    }
    // A caller's request is not freed here: CallerRequest frees it after removing it from the
    // handle's in-flight set, so CancelIo never reaches a freed request.
    case kCaller: {
        IO_STATUS_BLOCK st = irp->IoStatus;
        KEVENT* ev = irp->UserEvent_;
        *irp->UserIosb_ = st;
        KeSetEvent(ev, 0, FALSE);
        break;
    }
    default:
        // A request the driver allocated must be stopped by its own completion routine returning
        // STATUS_MORE_PROCESSING_REQUIRED and freed by the driver; reaching the end with one is
        // reported.
        pyr::kern::Violation("driver-allocated request completed to the end");
        break;
    }
}

PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine) {
    // The exchange is atomic, so only one side gets the routine. A driver that gets null back when
    // it clears the routine knows a cancel already owns the request.
    return irp->CancelRoutine.exchange(routine);
}

// One cancel lock serves all requests, taken at DISPATCH_LEVEL like any other spin lock.
void IoAcquireCancelSpinLock(KIRQL* irql) { KeAcquireSpinLock(&g_cancelLock, irql); }
void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&g_cancelLock, irql); }

BOOLEAN IoCancelIrp(IRP* irp) {
    if (t_irql > DISPATCH_LEVEL)
        pyr::kern::Violation("IoCancelIrp above DISPATCH_LEVEL");
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // The cancel flag is set even when no routine is present, so a driver that checks it later
    // still sees the cancel; FALSE then says nothing was called.
    irp->Cancel.store(true);
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The cancel routine gets the saved level through CancelIrql and must release the cancel spin
    // lock with it.
    irp->CancelIrql = irql;
    DEVICE_OBJECT* device = nullptr;
    if (irp->CurrentLocation >= 1 && irp->CurrentLocation <= irp->StackCount)
        device = irp->Stack_[irp->CurrentLocation - 1].DeviceObject;
    // The cancel routine is given the device of the request's current location, or null when no
    // location is current.
    routine(device, irp);   // releases the cancel spin lock
    return TRUE;
}

// ---- power ------------------------------------------------------------------

void PoStartNextPowerIrp(IRP*) {}
// Power requests take the ordinary dispatch path; PoStartNextPowerIrp has nothing to release here.
NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp) { return IoCallDriver(device, irp); }

// ---- the system side --------------------------------------------------------

namespace pyr::kern {

void Violation(const char* what) {
    g_violations.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(g_violationMutex);
        g_lastViolation = what;
    }
    if (g_abortOnViolation.load()) {
        std::fprintf(stderr, "kernel rule broken: %s\n", what);
        std::abort();
    }
}

long Violations() { return g_violations.load(); }

std::string LastViolation() {
    std::lock_guard<std::mutex> lock(g_violationMutex);
    return g_lastViolation;
}

void SetAbortOnViolation(bool abort) { g_abortOnViolation.store(abort); }

long LivePoolBlocks() {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    return static_cast<long>(PoolMap().size());
}

// Counts live blocks with one tag, for example the I/O buffers left by controls that never
// completed.
long LivePoolBlocks(ULONG tag) {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    long n = 0;
    for (auto& [p, b] : PoolMap())
        if (b.tag == tag)
            ++n;
    return n;
}

long LiveIrps() { return g_liveIrps.load(); }
long LiveMdls() { return g_liveMdls.load(); }
long LiveDevices() { return g_liveDevices.load(); }

// Counts from the allocations already made, and n <= 0 cancels any pending failure.
void FailAllocation(long n) { g_failAt.store(n <= 0 ? 0 : g_allocations.load() + n); }
long Allocations() { return g_allocations.load(); }

bool DeviceNameExists(const std::u16string& name) {
    std::lock_guard<std::mutex> lock(g_namesMutex);
    return DeviceNames().count(name) != 0;
}

bool LinkExists(const std::u16string& link) {
    std::lock_guard<std::mutex> lock(g_namesMutex);
    return LinkNames().count(link) != 0;
}

// Returns link names only, in the map's sorted order.
std::vector<std::u16string> Links() {
    std::lock_guard<std::mutex> lock(g_namesMutex);
    std::vector<std::u16string> out;
    for (auto& [k, v] : LinkNames())
        out.push_back(k);
    return out;
}

DRIVER_OBJECT* LoadDriver(PDRIVER_INITIALIZE entry, const std::u16string& serviceName) {
    auto* driver = new DRIVER_OBJECT{};
    // The driver extension points into the driver object itself, so it lives exactly as long as
    // the driver object.
    driver->DriverExtension = &driver->Extension;
    driver->Extension.DriverObject = driver;
    // The registry path handed to the entry point ends with the service name.
    std::u16string path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + serviceName;
    UNICODE_STRING reg;
    RtlInitUnicodeString(&reg, path.c_str());
    // An entry point that fails leaves no driver object behind.
    if (!NT_SUCCESS(entry(driver, &reg))) {
        delete driver;
        return nullptr;
    }
    return driver;
}

void UnloadDriver(DRIVER_OBJECT* driver) {
    if (driver == nullptr)
        return;
    // Devices still listed are reported, but DriverUnload still runs and the driver object is
    // freed.
    if (driver->DeviceObject != nullptr)
        Violation("driver unloaded while it still has devices");
    if (driver->DriverUnload)
        driver->DriverUnload(driver);
    delete driver;
}

IO_STATUS_BLOCK SendRequestAndWait(DEVICE_OBJECT* device, const SystemRequest& request) {
    // Sent to the top of the device's stack, with a request sized for that stack.
    DEVICE_OBJECT* top = IoGetAttachedDevice(device);
    IO_STATUS_BLOCK iosb{STATUS_INSUFFICIENT_RESOURCES, 0};
    IRP* irp = NewIrp(top->StackSize);
    if (irp == nullptr)
        return iosb;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    irp->Kind_ = kSystem;
    irp->UserEvent_ = &done;
    irp->UserIosb_ = &iosb;
    // The preset status is what the request reports if every driver passes it down and none sets a
    // status of its own.
    irp->IoStatus.Status = request.initialStatus;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    *next = request.params;
    next->MajorFunction = request.major;
    next->MinorFunction = request.minor;
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
    next->Control = 0;
    IoCallDriver(top, irp);
    // The wait has no timeout, so a request no driver ever completes blocks the caller.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return iosb;
}

// The handle holds one reference on the named device, taken in OpenDevice and dropped in
// CloseDevice, so the device's memory stays valid while the handle exists.
class Handle {
public:
    explicit Handle(DEVICE_OBJECT* d) : device(d) {}
    DEVICE_OBJECT* const device;   // the named device; requests go to the top of its stack
    // The handle's requests in flight, and whether it was cancelled (then
    // every later request fails at once, as after a handle's clean-up).
    std::mutex mutex;
    std::set<IRP*> inFlight;
    bool cancelled = false;
};

namespace {

// Sends one request from a caller to the top of the stack and waits for it.
// The request's stack location is filled by fill. A request made on a handle
// is known to it while it runs, so CancelIo can reach it.
template <typename Fill>
IO_STATUS_BLOCK CallerRequest(DEVICE_OBJECT* named, Fill fill, void* systemBuffer, MDL* mdl,
                              void* userBuffer, Handle* handle = nullptr) {
    DEVICE_OBJECT* top = IoGetAttachedDevice(named);
    IO_STATUS_BLOCK iosb{STATUS_INSUFFICIENT_RESOURCES, 0};
    IRP* irp = NewIrp(top->StackSize);
    if (irp == nullptr)
        return iosb;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // Without a handle the request is a system request, freed by IoCompleteRequest. With a handle
    // it is a caller's request, freed below once it has left the in-flight set.
    irp->Kind_ = handle ? kCaller : kSystem;
    irp->UserEvent_ = &done;
    irp->UserIosb_ = &iosb;
    irp->RequestorMode = UserMode;
    irp->AssociatedIrp.SystemBuffer = systemBuffer;
    irp->MdlAddress = mdl;
    irp->UserBuffer = userBuffer;
    fill(IoGetNextIrpStackLocation(irp));
    if (handle) {
        // The cancelled check and the insert share the lock CancelIo takes, so each request is
        // either refused here or reached by the cancel.
        std::lock_guard<std::mutex> lock(handle->mutex);
        if (handle->cancelled) {
            DeleteIrp(irp);
            return {STATUS_CANCELLED, 0};
        }
        handle->inFlight.insert(irp);
    }
    IoCallDriver(top, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    if (handle) {
        {
            // The erase waits while CancelIo is running its loop under this lock, so the request
            // is never freed while that loop can still reach it.
            std::lock_guard<std::mutex> lock(handle->mutex);
            handle->inFlight.erase(irp);
        }
        DeleteIrp(irp);
    }
    return iosb;
}

} // namespace

NTSTATUS OpenDevice(const std::u16string& name, Handle** handle) {
    *handle = nullptr;
    std::u16string link = name;
    // Caller-style names are mapped into the link namespace. Example: u"\\\\.\\Cam-0", which is
    // \\.\Cam-0, becomes \DosDevices\Cam-0.
    if (link.rfind(u"\\\\.\\", 0) == 0)
        link = u"\\DosDevices\\" + link.substr(4);
    DEVICE_OBJECT* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_namesMutex);
        auto l = LinkNames().find(link);
        if (l == LinkNames().end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        auto d = DeviceNames().find(l->second);
        if (d == DeviceNames().end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        device = d->second;
        if (device->Flags.load() & DO_DEVICE_INITIALIZING)
            return STATUS_NO_SUCH_DEVICE;
        // The reference is taken under the names lock, the same lock under which IoDeleteDevice
        // removes the name. The device therefore cannot be freed between the lookup and the create
        // request.
        device->References_.fetch_add(1);
    }
    IO_STATUS_BLOCK st = CallerRequest(
        device, [](IO_STACK_LOCATION* sl) { sl->MajorFunction = IRP_MJ_CREATE; }, nullptr, nullptr,
        nullptr);
    // A failed create drops the reference, so a refused open leaves nothing behind.
    if (!NT_SUCCESS(st.Status)) {
        ReleaseDeviceReference(device);
        return st.Status;
    }
    *handle = new Handle(device);
    return STATUS_SUCCESS;
}

NTSTATUS CloseDevice(Handle* handle) {
    if (handle == nullptr)
        return STATUS_INVALID_PARAMETER;
    DEVICE_OBJECT* device = handle->device;
    NTSTATUS status = STATUS_SUCCESS;
    // No close request reaches a deleted device's stack, but the handle's reference is still
    // released, and that may free the device.
    if (!device->Deleted_.load()) {
        status = CallerRequest(
                     device, [](IO_STACK_LOCATION* sl) { sl->MajorFunction = IRP_MJ_CLOSE; }, nullptr,
                     nullptr, nullptr)
                     .Status;
    }
    ReleaseDeviceReference(device);
    delete handle;
    return status;
}

NTSTATUS DeviceIoControl(Handle* handle, ULONG code, const void* input, ULONG inputLength,
                         void* output, ULONG outputLength, ULONG* bytes) {
    if (bytes)
        *bytes = 0;
    if (handle == nullptr)
        return STATUS_INVALID_PARAMETER;
    ULONG method = code & 3;
    void* system = nullptr;
    MDL* mdl = nullptr;
    void* user = nullptr;
    ULONG sysLen = 0;
    // Buffered controls get one buffer holding max(input, output) bytes, direct controls get a
    // buffer for the input only, and METHOD_NEITHER gets none and passes raw pointers.
    if (method == METHOD_BUFFERED)
        sysLen = inputLength > outputLength ? inputLength : outputLength;
    else if (method != METHOD_NEITHER)
        sysLen = inputLength;
    if (sysLen != 0) {
        system = ExAllocatePoolWithTag(NonPagedPool, sysLen, kIoBufferTag);
        if (system == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        std::memset(system, 0, sysLen);
        if (inputLength && input)
            std::memcpy(system, input, inputLength);
    }
    // The two direct methods describe the output with a list, so the driver fills the caller's
    // buffer in place.
    if ((method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT) && outputLength != 0) {
        mdl = IoAllocateMdl(output, outputLength, FALSE, FALSE, nullptr);
        if (mdl == nullptr) {
            if (system)
                ExFreePool(system);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    if (method == METHOD_NEITHER)
        user = output;
    DEVICE_OBJECT* device = handle->device;
    IO_STATUS_BLOCK st = CallerRequest(
        device,
        [&](IO_STACK_LOCATION* sl) {
            sl->MajorFunction = IRP_MJ_DEVICE_CONTROL;
            sl->Parameters.DeviceIoControl.IoControlCode = code;
            sl->Parameters.DeviceIoControl.InputBufferLength = inputLength;
            sl->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
            if (method == METHOD_NEITHER)
                sl->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
        },
        system, mdl, user, handle);
    ULONG n = static_cast<ULONG>(st.Information);
    // Only a buffered control that succeeded copies anything back, at most outputLength bytes.
    // Example: with 8 bytes in and 64 out, the driver reporting 100 copies 64 and returns 64. The
    // other methods return the driver's count unchanged.
    if (method == METHOD_BUFFERED && system && output && NT_SUCCESS(st.Status)) {
        if (n > outputLength)
            n = outputLength;
        std::memcpy(output, system, n);
    }
    if (system)
        ExFreePool(system);
    if (mdl)
        IoFreeMdl(mdl);
    if (bytes)
        *bytes = n;
    return st.Status;
}

NTSTATUS CancelIo(Handle* handle) {
    if (handle == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(handle->mutex);
    // Set first and under the lock, so every request made after this fails at once with
    // STATUS_CANCELLED.
    handle->cancelled = true;
    // A request stays known until its caller has seen it end, so none of
    // these has been freed.
    for (IRP* irp : handle->inFlight)
        IoCancelIrp(irp);
    return STATUS_SUCCESS;
}

} // namespace pyr::kern
