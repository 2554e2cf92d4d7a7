// Driver entry, the numbered devices, open and close, plug and play, power,
// and the I/O references that let removal wait for requests in flight.
#include "driver/CamDrv.h"

#include <cstring>
#include <new>

namespace {

// Templates for each device's kernel name and its link; CamDrvCreateDevice copies both and
// overwrites the character before the terminator with the device number.
const WCHAR kDeviceName[] = u"\\Device\\TvexK31-0";
const WCHAR kLinkName[] = u"\\DosDevices\\TvexK31-0";

// One time-out shared by every device. Each timed transfer reads it and the set-time-out control
// writes it, from different threads, so it is atomic. It starts at 3000 ms.
std::atomic<LONG> g_timeoutMs{kCamDrvDefaultTimeoutMs};

// Hands the status back so a dispatch routine can end with return CompleteRequest(...). The
// request must not be touched after this call.
NTSTATUS CompleteRequest(IRP* irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Wakes the waiting thread. Returning STATUS_MORE_PROCESSING_REQUIRED stops completion here, so
// the waiter still owns the request and must complete it.
NTSTATUS SignalOnCompletion(DEVICE_OBJECT*, IRP*, void* context) {
    KeSetEvent(static_cast<KEVENT*>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Used before a restart, after a failed start and at removal. Both pointers end up null, so a
// second call does nothing.
void FreeConfigurationCopies(CAMDRV_EXTENSION* ext) {
    if (ext->deviceDescriptor) {
        ExFreePoolWithTag(ext->deviceDescriptor, kCamDrvPoolTag);
        ext->deviceDescriptor = nullptr;
    }
    CamDrvReplaceInterfaceInfo(ext, nullptr);
}

} // namespace

LONG CamDrvTimeoutMs() { return g_timeoutMs.load(); }

// Set by the device controls.
void CamDrvSetTimeoutMs(LONG ms) { g_timeoutMs.store(ms); }

NTSTATUS DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
    g_timeoutMs.store(kCamDrvDefaultTimeoutMs);
    driver->MajorFunction[IRP_MJ_CREATE] = CamDrvDispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = CamDrvDispatchClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = CamDrvDispatchIoctl;
    driver->MajorFunction[IRP_MJ_PNP] = CamDrvDispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = CamDrvDispatchPower;
    driver->DriverUnload = CamDrvUnload;
    driver->DriverExtension->AddDevice = CamDrvAddDevice;
    return STATUS_SUCCESS;
}

void CamDrvUnload(DRIVER_OBJECT*) {}

// Example: for n = 3 both names end in '3'. On any failure *device stays nullptr and nothing is
// left behind.
NTSTATUS CamDrvCreateDevice(DRIVER_OBJECT* driver, ULONG number, DEVICE_OBJECT** device) {
    *device = nullptr;
    WCHAR deviceName[sizeof kDeviceName / sizeof(WCHAR)];
    WCHAR linkName[sizeof kLinkName / sizeof(WCHAR)];
    std::memcpy(deviceName, kDeviceName, sizeof deviceName);
    std::memcpy(linkName, kLinkName, sizeof linkName);
    // The last character names the device: '0' + n, so devices 10 to 31 end
    // in the characters after '9'.
    deviceName[sizeof kDeviceName / sizeof(WCHAR) - 2] = static_cast<WCHAR>(u'0' + number);
    linkName[sizeof kLinkName / sizeof(WCHAR) - 2] = static_cast<WCHAR>(u'0' + number);

    UNICODE_STRING devName, symName;
    RtlInitUnicodeString(&devName, deviceName);
    RtlInitUnicodeString(&symName, linkName);
    DEVICE_OBJECT* fdo = nullptr;
    // If device n already exists, this call fails and CamDrvAddDevice tries the next number.
    NTSTATUS status = IoCreateDevice(driver, sizeof(CAMDRV_EXTENSION), &devName, FILE_DEVICE_UNKNOWN, 0,
                                     FALSE, &fdo);
    if (!NT_SUCCESS(status))
        return status;
    // Placement new zero-initializes the extension, so every pointer, count and flag is null or 0
    // before the locks and events are set up.
    auto* ext = new (fdo->DeviceExtension) CAMDRV_EXTENSION{};
    static_assert(sizeof linkName <= sizeof ext->linkName);
    std::memcpy(ext->linkName, linkName, sizeof linkName);
    KeInitializeSpinLock(&ext->interfaceLock);
    KeInitializeSpinLock(&ext->streamLock);
    KeInitializeSpinLock(&ext->largeLock);
    // Both start signalled: no stream is running and no large transfer is in flight.
    KeInitializeEvent(&ext->streamIdle, NotificationEvent, TRUE);
    KeInitializeEvent(&ext->largeIdle, NotificationEvent, TRUE);
    status = IoCreateSymbolicLink(&symName, &devName);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(fdo);
        return status;
    }
    // Recorded now, so that a device removed before it ever started still
    // takes its link with it.
    ext->linkCreated = 1;
    *device = fdo;
    return STATUS_SUCCESS;
}

// Takes the first free number from 0 to 31. If all 32 are in use, the last creation failure is
// returned.
NTSTATUS CamDrvAddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice) {
    DEVICE_OBJECT* fdo = nullptr;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    for (ULONG n = 0; n < kCamDrvMaxDevices; ++n) {
        status = CamDrvCreateDevice(driver, n, &fdo);
        if (NT_SUCCESS(status))
            break;
    }
    if (!NT_SUCCESS(status))
        return status;
    CAMDRV_EXTENSION* ext = CamDrvExt(fdo);
    fdo->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
    ext->pdo = physicalDevice;
    ext->removing.store(0);
    // This is the device's own reference. Removal drops it together with the remove request's, so
    // removeEvent is set only once nothing else is in flight.
    ext->ioCount = 1;
    KeInitializeEvent(&ext->removeEvent, NotificationEvent, FALSE);
    ext->lowerDevice = IoAttachDeviceToDeviceStack(fdo, physicalDevice);
    // With no lower device nothing can be forwarded, so the link and device made by
    // CamDrvCreateDevice are undone.
    if (ext->lowerDevice == nullptr) {
        UNICODE_STRING symName;
        RtlInitUnicodeString(&symName, ext->linkName);
        IoDeleteSymbolicLink(&symName);
        ext->linkCreated = 0;
        IoDeleteDevice(fdo);
        return STATUS_NO_SUCH_DEVICE;
    }
    // Only now is the device ready for requests.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// Refused while removal is under way and before a start has succeeded.
NTSTATUS CamDrvDispatchCreate(DEVICE_OBJECT* device, IRP* irp) {
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    if (ext->removing.load())
        return CompleteRequest(irp, STATUS_DELETE_PENDING, 0);
    if (!ext->started.load())
        return CompleteRequest(irp, STATUS_UNSUCCESSFUL, 0);
    InterlockedIncrement(&ext->openCount);
    return CompleteRequest(irp, STATUS_SUCCESS, 0);
}

NTSTATUS CamDrvDispatchClose(DEVICE_OBJECT* device, IRP* irp) {
    InterlockedDecrement(&CamDrvExt(device)->openCount);
    return CompleteRequest(irp, STATUS_SUCCESS, 0);
}

// The count is raised before removing is read. So either removal counts this request and waits for
// it, or this request sees removing, backs out and sets removeEvent if it held the last reference.
bool CamDrvIoIncrement(CAMDRV_EXTENSION* ext) {
    InterlockedIncrement(&ext->ioCount);
    if (ext->removing.load()) {
        if (InterlockedDecrement(&ext->ioCount) == 0)
            KeSetEvent(&ext->removeEvent, IO_NO_INCREMENT, FALSE);
        return false;
    }
    return true;
}

void CamDrvIoDecrement(CAMDRV_EXTENSION* ext) {
    if (InterlockedDecrement(&ext->ioCount) == 0)
        KeSetEvent(&ext->removeEvent, IO_NO_INCREMENT, FALSE);
}

// The returned status is that of the lower drivers. The request comes back to the caller, who must
// complete it.
NTSTATUS CamDrvForwardAndWait(DEVICE_OBJECT* device, IRP* irp) {
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalOnCompletion, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(ext->lowerDevice, irp);
    // Only a pending request needs the wait; otherwise the completion routine has already run.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = irp->IoStatus.Status;
    }
    return status;
}

NTSTATUS CamDrvDispatchPower(DEVICE_OBJECT* device, IRP* irp) {
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCopyCurrentIrpStackLocationToNext(irp);
    PoStartNextPowerIrp(irp);
    // The request belongs to the drivers below from here on: it is not
    // touched again, whatever PoCallDriver returns.
    return PoCallDriver(ext->lowerDevice, irp);
}

// Each plug and play request holds an I/O reference while it is handled; one arriving after
// removal has begun fails with STATUS_DELETE_PENDING.
NTSTATUS CamDrvDispatchPnp(DEVICE_OBJECT* device, IRP* irp) {
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    if (!CamDrvIoIncrement(ext))
        return CompleteRequest(irp, STATUS_DELETE_PENDING, 0);
    IO_STACK_LOCATION* sl = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status;
    switch (sl->MinorFunction) {
    case IRP_MN_START_DEVICE:
        // CamDrvStartDevice completes the request itself. started is set only on success, and that
        // lets opens through.
        status = CamDrvStartDevice(device, irp);
        if (NT_SUCCESS(status))
            ext->started.store(1);
        break;
    case IRP_MN_REMOVE_DEVICE:
        // Takes this request's reference with it; the device is gone after.
        return CamDrvRemoveDevice(device, irp);
    case IRP_MN_STOP_DEVICE:
        // The stop goes down first, and only then is the device deconfigured. The status returned
        // is the deconfigure's.
        IoSkipCurrentIrpStackLocation(irp);
        IoCallDriver(ext->lowerDevice, irp);
        status = CamDrvDeconfigure(device);
        break;
    // Drivers below fill the capabilities on the way back up, and SurpriseRemovalOK is set after
    // that. Without a structure of version 1 or more, the request simply passes down.
    case IRP_MN_QUERY_CAPABILITIES: {
        DEVICE_CAPABILITIES* caps = sl->Parameters.DeviceCapabilities.Capabilities;
        if (caps != nullptr && caps->Version >= 1) {
            status = CamDrvForwardAndWait(device, irp);
            if (NT_SUCCESS(status))
                caps->SurpriseRemovalOK = 1;
            CompleteRequest(irp, status, irp->IoStatus.Information);
        } else {
            IoSkipCurrentIrpStackLocation(irp);
            status = IoCallDriver(ext->lowerDevice, irp);
        }
        break;
    }
    default:
        IoSkipCurrentIrpStackLocation(irp);
        status = IoCallDriver(ext->lowerDevice, irp);
        break;
    }
    CamDrvIoDecrement(ext);
    return status;
}

// The lower drivers start first. Then the device descriptor is read and kept, and the
// configuration is read in two steps and selected.
NTSTATUS CamDrvStartDevice(DEVICE_OBJECT* device, IRP* irp) {
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    NTSTATUS status = CamDrvForwardAndWait(device, irp);
    if (!NT_SUCCESS(status))
        return CompleteRequest(irp, status, 0);

    // A restart replaces the copies of the earlier start.
    FreeConfigurationCopies(ext);

    auto* devDesc = static_cast<USB_DEVICE_DESCRIPTOR*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(USB_DEVICE_DESCRIPTOR), kCamDrvPoolTag));
    if (devDesc == nullptr)
        return CompleteRequest(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    std::memset(devDesc, 0, sizeof *devDesc);
    ULONG got = CamDrvGetDescriptor(device, devDesc, sizeof *devDesc, USB_DEVICE_DESCRIPTOR_TYPE);
    if (got == 0) {
        ExFreePoolWithTag(devDesc, kCamDrvPoolTag);
        return CompleteRequest(irp, STATUS_UNSUCCESSFUL, 0);
    }
    ext->deviceDescriptor = devDesc;

    // The configuration: its first 9 bytes, then the whole of it.
    status = STATUS_UNSUCCESSFUL;
    USB_CONFIGURATION_DESCRIPTOR head{};
    got = CamDrvGetDescriptor(device, &head, sizeof head, USB_CONFIGURATION_DESCRIPTOR_TYPE);
    // The first read fetches only the header, whose wTotalLength tells how much to read next.
    if (got >= sizeof head) {
        ULONG total = head.wTotalLength;
        if (total < sizeof head || head.bLength == 0) {
            status = STATUS_DEVICE_CONFIGURATION_ERROR;
        } else {
            auto* config = static_cast<USB_CONFIGURATION_DESCRIPTOR*>(
                ExAllocatePoolWithTag(NonPagedPool, total + 16, kCamDrvPoolTag));
            if (config == nullptr) {
                status = STATUS_INSUFFICIENT_RESOURCES;
            } else {
                std::memset(config, 0, total + 16);
                got = CamDrvGetDescriptor(device, config, total, USB_CONFIGURATION_DESCRIPTOR_TYPE);
                // Example: a wTotalLength of 100 with only 80 bytes received is refused, so
                // parsing stays inside the bytes actually read.
                if (got < sizeof head)
                    status = STATUS_UNSUCCESSFUL;
                else if (config->wTotalLength < sizeof head || config->wTotalLength > got ||
                         config->bLength == 0)
                    status = STATUS_DEVICE_CONFIGURATION_ERROR;
                else
                    status = CamDrvSelectConfiguration(device, config);
                ExFreePoolWithTag(config, kCamDrvPoolTag);
            }
        }
    }
    if (!NT_SUCCESS(status))
        FreeConfigurationCopies(ext);   // a failed start holds nothing
    return CompleteRequest(irp, status, 0);
}

// The interface information the stack fills in lives inside the URB, which is freed below. A pool
// copy of it therefore becomes the extension's.
NTSTATUS CamDrvSelectConfiguration(DEVICE_OBJECT* device, USB_CONFIGURATION_DESCRIPTOR* configuration) {
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    USB_INTERFACE_DESCRIPTOR* iface =
        USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, -1, -1, -1, -1);
    if (iface == nullptr)
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    USBD_INTERFACE_LIST_ENTRY list[2] = {{iface, nullptr}, {nullptr, nullptr}};
    URB* urb = USBD_CreateConfigurationRequestEx(configuration, list);
    if (urb == nullptr)
        return list[0].Interface == nullptr && iface->bNumEndpoints != 0 ? STATUS_INSUFFICIENT_RESOURCES
                                                                         : STATUS_INSUFFICIENT_RESOURCES;
    USBD_INTERFACE_INFORMATION* info = list[0].Interface;
    // Pipe 2 may move up to kCamDrvFramePipeMaxTransfer bytes per transfer, and every other pipe
    // 1024. CamDrvPipeTransfer refuses anything longer.
    for (ULONG i = 0; i < info->NumberOfPipes; ++i)
        UsbdPipe(info, i)->MaximumTransferSize = i == 2 ? kCamDrvFramePipeMaxTransfer : kCamDrvPipeMaxTransfer;
    NTSTATUS status = CamDrvSubmitUrb(device, urb);
    if (NT_SUCCESS(status)) {
        auto* copy = static_cast<USBD_INTERFACE_INFORMATION*>(
            ExAllocatePoolWithTag(NonPagedPool, info->Length, kCamDrvPoolTag));
        if (copy == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            std::memcpy(copy, info, info->Length);
            // Kept for CamDrvSetInterface, which selects alternate settings inside this
            // configuration.
            ext->configurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
            CamDrvReplaceInterfaceInfo(ext, copy);
        }
    }
    ExFreePoolWithTag(urb, kUrbPoolTag);
    return status;
}

// Order matters: mark removing, stop the stream, abort the pipes, wait for every reference, and
// end the isochronous stream. Only then is removal passed down, the copies freed, the link deleted
// and the device detached and deleted. The extension is gone on return.
NTSTATUS CamDrvRemoveDevice(DEVICE_OBJECT* device, IRP* irp) {
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    ext->removing.store(1);
    ext->streamStop.store(1);

    // End every transfer waiting on a pipe.
    CamDrvAbortAllPipes(device);

    // This request's reference and the one taken at creation, then wait for
    // every request in flight. A transfer passed down again just after the
    // abort is aborted once more.
    CamDrvIoDecrement(ext);
    CamDrvIoDecrement(ext);
    // A negative value means a relative time: 100 ms in 100-ns units.
    LARGE_INTEGER interval{-100 * 10000};
    while (KeWaitForSingleObject(&ext->removeEvent, Executive, KernelMode, FALSE, &interval) == STATUS_TIMEOUT)
        CamDrvAbortAllPipes(device);
    CamDrvEndIsoStream(device);

    // Removal goes down only after all of this driver's own traffic has finished.
    IoSkipCurrentIrpStackLocation(irp);
    NTSTATUS status = IoCallDriver(ext->lowerDevice, irp);

    FreeConfigurationCopies(ext);
    if (ext->linkCreated) {
        ext->linkCreated = 0;
        UNICODE_STRING symName;
        RtlInitUnicodeString(&symName, ext->linkName);
        IoDeleteSymbolicLink(&symName);
    }
    IoDetachDevice(ext->lowerDevice);
    IoDeleteDevice(device);
    return status;
}

// Handles are copied under the lock, at most 32, and aborted after it is released. Each abort
// waits on the USB stack, which must not happen while a spin lock is held.
void CamDrvAbortAllPipes(DEVICE_OBJECT* device) {
    CAMDRV_EXTENSION* ext = CamDrvExt(device);
    USBD_PIPE_HANDLE handles[32];
    ULONG count = 0;
    KIRQL irql;
    KeAcquireSpinLock(&ext->interfaceLock, &irql);
    if (ext->interfaceInfo)
        for (ULONG i = 0; i < ext->interfaceInfo->NumberOfPipes && count < 32; ++i)
            handles[count++] = UsbdPipe(ext->interfaceInfo, i)->PipeHandle;
    KeReleaseSpinLock(&ext->interfaceLock, irql);
    for (ULONG i = 0; i < count; ++i)
        CamDrvAbortPipe(device, handles[i]);
}

// A select-configuration request with no descriptor, sized up to Interface, puts the device in its
// unconfigured state. It returns STATUS_SUCCESS unless the URB cannot be allocated.
NTSTATUS CamDrvDeconfigure(DEVICE_OBJECT* device) {
    size_t size = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), kUrbPoolTag));
    if (urb == nullptr)
        return STATUS_NO_MEMORY;
    std::memset(urb, 0, sizeof(URB));
    UsbBuildSelectConfigurationRequest(urb, static_cast<USHORT>(size), nullptr);
    CamDrvSubmitUrb(device, urb);
    ExFreePoolWithTag(urb, kUrbPoolTag);
    return STATUS_SUCCESS;
}
