// Kernel services for the camera driver: driver and device objects, name
// spaces, I/O requests with stack locations, completion, cancel, memory
// descriptor lists, events, waits, spin locks, interlocked counters, pool
// memory with accounting, and the interrupt-level rules of the kernel.
//
// The driver's code is written against these calls exactly as it would be in
// the kernel. Locks and events are built on the standard library so that the
// thread sanitizer understands them. Breaking a kernel rule (a blocking wait
// at dispatch level, taking a spin lock twice, a double free) is reported as a
// violation, which aborts the program unless a test asks to count instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- basic types ----------------------------------------------------------

using NTSTATUS = int32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using USHORT = uint16_t;
using UCHAR = uint8_t;
using CCHAR = int8_t;
using BOOLEAN = uint8_t;
using ULONG_PTR = uintptr_t;
using KIRQL = uint8_t;
using WCHAR = char16_t;

inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = static_cast<NTSTATUS>(0x80000011u);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002u);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = static_cast<NTSTATUS>(0xC000000Eu);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010u);
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = static_cast<NTSTATUS>(0xC0000016u);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035u);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = static_cast<NTSTATUS>(0xC0000056u);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009Au);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = static_cast<NTSTATUS>(0xC000009Du);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = static_cast<NTSTATUS>(0xC00000B5u);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BBu);
inline constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120u);
inline constexpr NTSTATUS STATUS_DEVICE_CONFIGURATION_ERROR = static_cast<NTSTATUS>(0xC0000182u);

inline constexpr bool NT_SUCCESS(NTSTATUS s) { return s >= 0; }

inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;

struct LARGE_INTEGER {
    int64_t QuadPart;
};

struct UNICODE_STRING {
    USHORT Length;        // bytes, without the terminating zero
    USHORT MaximumLength; // bytes
    WCHAR* Buffer;
};

void RtlInitUnicodeString(UNICODE_STRING* dest, const WCHAR* source);

// ---- interrupt level ------------------------------------------------------

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql);
void KeLowerIrql(KIRQL newIrql);

// ---- interlocked counters -------------------------------------------------

LONG InterlockedIncrement(LONG* value);
LONG InterlockedDecrement(LONG* value);
LONG InterlockedExchange(LONG* target, LONG value);
LONG InterlockedCompareExchange(LONG* target, LONG exchange, LONG comparand);
LONG InterlockedExchangeAdd(LONG* target, LONG value);

// ---- events and waits -----------------------------------------------------

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum KWAIT_REASON { Executive = 0 };
enum KPROCESSOR_MODE { KernelMode = 0, UserMode = 1 };

struct KEVENT {
    std::atomic<int32_t> State{0};
    int32_t Type = NotificationEvent;
};

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(KEVENT* event, LONG increment, BOOLEAN wait);
LONG KeResetEvent(KEVENT* event);
void KeClearEvent(KEVENT* event);
LONG KeReadStateEvent(KEVENT* event);
// Waits for the event; timeout null = forever, negative = relative time in
// 100 ns units, 0 = test only. STATUS_SUCCESS or STATUS_TIMEOUT.
NTSTATUS KeWaitForSingleObject(KEVENT* event, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                               BOOLEAN alertable, LARGE_INTEGER* timeout);
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, LARGE_INTEGER* interval);

// ---- spin locks -----------------------------------------------------------

struct KSPIN_LOCK {
    std::atomic<uintptr_t> Owner{0};
};

void KeInitializeSpinLock(KSPIN_LOCK* lock);
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql);
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL newIrql);
void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock);
void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock);

// ---- pool memory ----------------------------------------------------------

// A pool tag from four characters, the first in the lowest byte.
inline constexpr ULONG MakePoolTag(char a, char b, char c, char d) {
    return static_cast<ULONG>(static_cast<UCHAR>(a)) | static_cast<ULONG>(static_cast<UCHAR>(b)) << 8 |
           static_cast<ULONG>(static_cast<UCHAR>(c)) << 16 | static_cast<ULONG>(static_cast<UCHAR>(d)) << 24;
}

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };

void* ExAllocatePoolWithTag(POOL_TYPE type, size_t bytes, ULONG tag);
void ExFreePoolWithTag(void* block, ULONG tag);
void ExFreePool(void* block);

// ---- driver and device objects --------------------------------------------

inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_CLOSE = 0x02;
inline constexpr UCHAR IRP_MJ_READ = 0x03;
inline constexpr UCHAR IRP_MJ_WRITE = 0x04;
inline constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
inline constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
inline constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
inline constexpr UCHAR IRP_MJ_POWER = 0x16;
inline constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
inline constexpr UCHAR IRP_MJ_PNP = 0x1B;
inline constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

inline constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
inline constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
inline constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
inline constexpr UCHAR IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
inline constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
inline constexpr UCHAR IRP_MN_QUERY_STOP_DEVICE = 0x05;
inline constexpr UCHAR IRP_MN_CANCEL_STOP_DEVICE = 0x06;
inline constexpr UCHAR IRP_MN_QUERY_CAPABILITIES = 0x09;
inline constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;

inline constexpr UCHAR IRP_MN_WAIT_WAKE = 0x00;
inline constexpr UCHAR IRP_MN_POWER_SEQUENCE = 0x01;
inline constexpr UCHAR IRP_MN_SET_POWER = 0x02;
inline constexpr UCHAR IRP_MN_QUERY_POWER = 0x03;

inline constexpr ULONG DO_BUFFERED_IO = 0x00000004;
inline constexpr ULONG DO_DIRECT_IO = 0x00000010;
inline constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
inline constexpr ULONG DO_POWER_PAGABLE = 0x00002000;

inline constexpr ULONG FILE_DEVICE_UNKNOWN = 0x00000022;
inline constexpr ULONG FILE_DEVICE_USB = 0x00000022;

inline constexpr ULONG METHOD_BUFFERED = 0;
inline constexpr ULONG METHOD_IN_DIRECT = 1;
inline constexpr ULONG METHOD_OUT_DIRECT = 2;
inline constexpr ULONG METHOD_NEITHER = 3;
inline constexpr ULONG FILE_ANY_ACCESS = 0;

inline constexpr ULONG CTL_CODE(ULONG type, ULONG function, ULONG method, ULONG access) {
    return (type << 16) | (access << 14) | (function << 2) | method;
}

struct DEVICE_OBJECT;
struct DRIVER_OBJECT;
struct IRP;
struct MDL;

using PDRIVER_DISPATCH = NTSTATUS (*)(DEVICE_OBJECT* device, IRP* irp);
using PDRIVER_UNLOAD = void (*)(DRIVER_OBJECT* driver);
using PDRIVER_ADD_DEVICE = NTSTATUS (*)(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice);
using PDRIVER_INITIALIZE = NTSTATUS (*)(DRIVER_OBJECT* driver, UNICODE_STRING* registryPath);
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(DEVICE_OBJECT* device, IRP* irp, void* context);
using PDRIVER_CANCEL = void (*)(DEVICE_OBJECT* device, IRP* irp);

struct DRIVER_EXTENSION {
    DRIVER_OBJECT* DriverObject;
    PDRIVER_ADD_DEVICE AddDevice;
};

struct DRIVER_OBJECT {
    DEVICE_OBJECT* DeviceObject;  // first of the driver's devices
    DRIVER_EXTENSION* DriverExtension;
    PDRIVER_UNLOAD DriverUnload;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
    DRIVER_EXTENSION Extension;    // what DriverExtension points to
};

struct DEVICE_OBJECT {
    DRIVER_OBJECT* DriverObject;
    DEVICE_OBJECT* NextDevice;          // next device of the same driver
    DEVICE_OBJECT* AttachedDevice;      // the device attached above this one
    std::atomic<ULONG> Flags;
    ULONG DeviceType;
    ULONG Characteristics;
    CCHAR StackSize;
    void* DeviceExtension;
    // Kernel bookkeeping, not for drivers.
    DEVICE_OBJECT* LowerDevice_;        // the device this one is attached to
    std::atomic<int32_t> References_;
    std::atomic<bool> Deleted_;
    std::u16string Name_;
};

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING* deviceName,
                        ULONG deviceType, ULONG characteristics, BOOLEAN exclusive,
                        DEVICE_OBJECT** device);
void IoDeleteDevice(DEVICE_OBJECT* device);
// Attaches source on top of the stack that holds target; returns the device it
// was attached to, or null when the stack is going away.
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target);
void IoDetachDevice(DEVICE_OBJECT* target);
DEVICE_OBJECT* IoGetAttachedDevice(DEVICE_OBJECT* device);
NTSTATUS IoCreateSymbolicLink(UNICODE_STRING* linkName, UNICODE_STRING* deviceName);
NTSTATUS IoDeleteSymbolicLink(UNICODE_STRING* linkName);

// ---- memory descriptor lists ----------------------------------------------

struct MDL {
    MDL* Next;
    USHORT MdlFlags;
    void* StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
    // Kernel bookkeeping: the range of the described buffer this list may cover.
    MDL* Source_;
};

enum LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

MDL* IoAllocateMdl(void* virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota,
                   IRP* irp);
void IoFreeMdl(MDL* mdl);
void IoBuildPartialMdl(MDL* source, MDL* target, void* virtualAddress, ULONG length);
void MmBuildMdlForNonPagedPool(MDL* mdl);
void MmProbeAndLockPages(MDL* mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation);
void MmUnlockPages(MDL* mdl);
void MmPrepareMdlForReuse(MDL* mdl);
void* MmGetSystemAddressForMdlSafe(MDL* mdl, MM_PAGE_PRIORITY priority);
void* MmGetMdlVirtualAddress(MDL* mdl);
ULONG MmGetMdlByteCount(MDL* mdl);

// ---- I/O requests ---------------------------------------------------------

struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG_PTR Information;
};

inline constexpr UCHAR SL_PENDING_RETURNED = 0x01;
inline constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
inline constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
inline constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

inline constexpr CCHAR IO_NO_INCREMENT = 0;

enum DEVICE_POWER_STATE { PowerDeviceUnspecified = 0, PowerDeviceD0, PowerDeviceD1, PowerDeviceD2,
                          PowerDeviceD3 };
enum POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 };

struct DEVICE_CAPABILITIES {
    USHORT Size;
    USHORT Version;
    ULONG DeviceD1 : 1;
    ULONG DeviceD2 : 1;
    ULONG LockSupported : 1;
    ULONG EjectSupported : 1;
    ULONG Removable : 1;
    ULONG DockDevice : 1;
    ULONG UniqueID : 1;
    ULONG SilentInstall : 1;
    ULONG RawDeviceOK : 1;
    ULONG SurpriseRemovalOK : 1;
    ULONG Reserved : 22;
    ULONG Address;
    ULONG UINumber;
    DEVICE_POWER_STATE DeviceWake;
};

struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    struct {
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            void* Type3InputBuffer;
        } DeviceIoControl;
        struct {
            void* Argument1;
            void* Argument2;
            void* Argument3;
            void* Argument4;
        } Others;
        struct {
            DEVICE_CAPABILITIES* Capabilities;
        } DeviceCapabilities;
        struct {
            ULONG SystemContext;
            POWER_STATE_TYPE Type;
            ULONG State;
        } Power;
    } Parameters;
    DEVICE_OBJECT* DeviceObject;
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    void* Context;
};

struct IRP {
    MDL* MdlAddress;
    ULONG Flags;
    struct {
        void* SystemBuffer;
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    CCHAR StackCount;
    CCHAR CurrentLocation;
    std::atomic<bool> Cancel;
    KIRQL CancelIrql;
    std::atomic<PDRIVER_CANCEL> CancelRoutine;
    void* UserBuffer;
    // Kernel bookkeeping, not for drivers.
    IO_STACK_LOCATION* Stack_;
    int Kind_;                    // who owns the request at the end of completion
    KEVENT* UserEvent_;
    IO_STATUS_BLOCK* UserIosb_;
    void* UserOutput_;            // where a buffered output is copied at the end
    ULONG UserOutputLength_;
    void* Owner_;                 // kernel-private owner of a request sent for a caller
};

IRP* IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
void IoFreeIrp(IRP* irp);
void IoReuseIrp(IRP* irp, NTSTATUS status);
// Builds a device-control request whose final completion stores its status in
// ioStatus, signals event and frees the request.
IRP* IoBuildDeviceIoControlRequest(ULONG ioControlCode, DEVICE_OBJECT* device, void* inputBuffer,
                                   ULONG inputLength, void* outputBuffer, ULONG outputLength,
                                   BOOLEAN internalDeviceIoControl, KEVENT* event,
                                   IO_STATUS_BLOCK* ioStatus);

IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp);
IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp);
void IoSkipCurrentIrpStackLocation(IRP* irp);
// Makes the next stack location the current one (for a driver that keeps a
// location of its own in a request it allocated).
void IoSetNextIrpStackLocation(IRP* irp);
void IoCopyCurrentIrpStackLocationToNext(IRP* irp);
void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, void* context,
                            BOOLEAN onSuccess, BOOLEAN onError, BOOLEAN onCancel);
void IoMarkIrpPending(IRP* irp);
NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp);
void IoCompleteRequest(IRP* irp, CCHAR priorityBoost);
BOOLEAN IoCancelIrp(IRP* irp);
PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine);
void IoAcquireCancelSpinLock(KIRQL* irql);
void IoReleaseCancelSpinLock(KIRQL irql);

// ---- power ----------------------------------------------------------------

void PoStartNextPowerIrp(IRP* irp);
NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp);

// ---- what the rest of the system sees (tests, the plug-and-play manager,
//      the device host) -------------------------------------------------------

namespace pyr::kern {

// Rule breaking: counted, and fatal unless a test turned that off.
void Violation(const char* what);
long Violations();
std::string LastViolation();
void SetAbortOnViolation(bool abort);

// Live objects, for leak checks.
long LivePoolBlocks();
long LivePoolBlocks(ULONG tag);
long LiveIrps();
long LiveMdls();
long LiveDevices();

// Fault injection: the n-th allocation from now (pool, requests, lists,
// device objects) fails; 1 = the next one, 0 = none.
void FailAllocation(long n);
// Allocations made so far.
long Allocations();

// Name spaces.
bool DeviceNameExists(const std::u16string& name);
bool LinkExists(const std::u16string& link);
std::vector<std::u16string> Links();

// Loads a driver: makes its driver object and calls its entry routine.
// Null when the entry fails.
DRIVER_OBJECT* LoadDriver(PDRIVER_INITIALIZE entry, const std::u16string& serviceName);
// Calls the driver's unload routine and frees the driver object.
void UnloadDriver(DRIVER_OBJECT* driver);

// A request sent by the system to the top of a device's stack, waited for.
// setup fills the first stack location (major, minor, parameters).
struct SystemRequest {
    UCHAR major = 0;
    UCHAR minor = 0;
    IO_STACK_LOCATION params{};
    NTSTATUS initialStatus = STATUS_NOT_SUPPORTED;
};
IO_STATUS_BLOCK SendRequestAndWait(DEVICE_OBJECT* device, const SystemRequest& request);

// An open handle on a device reached through its DOS-device name.
class Handle;
// Opens "\DosDevices\Name" (or "\\.\Name"): refused for a missing name, a
// device still initialising, or when the driver fails the create.
NTSTATUS OpenDevice(const std::u16string& name, Handle** handle);
NTSTATUS CloseDevice(Handle* handle);
// One device control; bytes receives the byte count of the completion.
NTSTATUS DeviceIoControl(Handle* handle, ULONG code, const void* input, ULONG inputLength,
                         void* output, ULONG outputLength, ULONG* bytes);
// Cancels the handle's requests in flight (each is marked cancelled and its
// cancel routine runs) and makes every later request on it fail with
// STATUS_CANCELLED, as the system does when a handle's last user goes away.
// Any thread may call it while another waits in a request on the handle.
NTSTATUS CancelIo(Handle* handle);

} // namespace pyr::kern
