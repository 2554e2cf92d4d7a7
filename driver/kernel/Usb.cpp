/*
 * Supplies the USB stack calls for the interface version, for finding interface descriptors in a
 * configuration block, and for building a select-configuration request. The version is one atomic
 * shared by SetUsbdiVersion and USBD_GetUSBDIVersion. Both descriptor walks step by bLength within
 * wTotalLength and stop on a zero length or an overrun. The request builder sizes its block from
 * the list, then fills each interface from the endpoints FindEndpoints collects.
 */
#include "driver/kernel/Usb.h"

#include <atomic>
#include <cstring>

namespace {
// Atomic, so the setter and the reporter need no lock between threads; stays 0x600 until
// SetUsbdiVersion runs.
std::atomic<ULONG> g_usbdiVersion{0x600};
}

void pyr::kern::SetUsbdiVersion(ULONG version) { g_usbdiVersion.store(version); }

void USBD_GetUSBDIVersion(USBD_VERSION_INFORMATION* version) {
    version->USBDI_Version = g_usbdiVersion.load();
    version->Supported_USB_Version = 0x200;
}

USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(
    USB_CONFIGURATION_DESCRIPTOR* configuration, void* startPosition, LONG interfaceNumber,
    LONG alternateSetting, LONG interfaceClass, LONG interfaceSubClass, LONG interfaceProtocol) {
    if (configuration == nullptr)
        return nullptr;
    auto* base = reinterpret_cast<uint8_t*>(configuration);
    size_t total = configuration->wTotalLength;
    auto* p = static_cast<uint8_t*>(startPosition);
    // A start at the very end yields null without a read; a start outside the block is refused
    // before any byte is read.
    if (p < base || p > base + total)
        return nullptr;
    while (p + 2 <= base + total) {
        UCHAR len = p[0];
        // A zero length would never advance; a descriptor running past wTotalLength ends the walk
        // with null rather than being skipped.
        if (len == 0 || p + len > base + total)
            return nullptr;
        // Interface descriptors shorter than 9 bytes are stepped over, so the fields compared
        // below lie inside this descriptor.
        if (p[1] == USB_INTERFACE_DESCRIPTOR_TYPE && len >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            auto* d = reinterpret_cast<USB_INTERFACE_DESCRIPTOR*>(p);
            // -1 matches anything; e.g. criteria (0, -1, -1, -1, -1) return the first interface 0
            // descriptor, whatever its alternate setting.
            if ((interfaceNumber == -1 || d->bInterfaceNumber == interfaceNumber) &&
                (alternateSetting == -1 || d->bAlternateSetting == alternateSetting) &&
                (interfaceClass == -1 || d->bInterfaceClass == interfaceClass) &&
                (interfaceSubClass == -1 || d->bInterfaceSubClass == interfaceSubClass) &&
                (interfaceProtocol == -1 || d->bInterfaceProtocol == interfaceProtocol))
                return d;
        }
        p += len;
    }
    return nullptr;
}

namespace {

// Collects the endpoint descriptors that follow an interface descriptor, up
// to the next interface descriptor. False when fewer than bNumEndpoints lie
// whole within the configuration.
bool FindEndpoints(USB_CONFIGURATION_DESCRIPTOR* configuration, USB_INTERFACE_DESCRIPTOR* iface,
                   USB_ENDPOINT_DESCRIPTOR** out) {
    auto* base = reinterpret_cast<uint8_t*>(configuration);
    uint8_t* end = base + configuration->wTotalLength;
    auto* p = reinterpret_cast<uint8_t*>(iface);
    // The whole header must be inside before bLength and bNumEndpoints are read; a zero bLength
    // would leave p on the interface itself.
    if (p < base || p + sizeof(USB_INTERFACE_DESCRIPTOR) > end || iface->bLength == 0)
        return false;
    p += iface->bLength;
    unsigned found = 0;
    while (found < iface->bNumEndpoints && p + 2 <= end) {
        UCHAR len = p[0];
        if (len == 0 || p + len > end)
            return false;
        // The next interface ends this one's run, so too few endpoints fail the count check below.
        if (p[1] == USB_INTERFACE_DESCRIPTOR_TYPE)
            break;
        if (p[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && len >= sizeof(USB_ENDPOINT_DESCRIPTOR))
            out[found++] = reinterpret_cast<USB_ENDPOINT_DESCRIPTOR*>(p);
        p += len;
    }
    return found == iface->bNumEndpoints;
}

} // namespace

URB* USBD_CreateConfigurationRequestEx(USB_CONFIGURATION_DESCRIPTOR* configuration,
                                       USBD_INTERFACE_LIST_ENTRY* interfaceList) {
    if (configuration == nullptr || interfaceList == nullptr)
        return nullptr;
    // Each entry adds 24 bytes plus 24 per pipe; e.g. interfaces with 2 and 3 endpoints add 72 and
    // 96.
    size_t size = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    size_t count = 0;
    for (USBD_INTERFACE_LIST_ENTRY* e = interfaceList; e->InterfaceDescriptor != nullptr; ++e) {
        size += GET_USBD_INTERFACE_SIZE(e->InterfaceDescriptor->bNumEndpoints);
        ++count;
    }
    // Hdr.Length is a USHORT, so a larger request is refused.
    if (count == 0 || size > 0xFFFF)
        return nullptr;
    // At least a whole URB, so any union member read from it stays inside the allocation.
    size_t alloc = size < sizeof(URB) ? sizeof(URB) : size;
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, alloc, kUrbPoolTag));
    if (urb == nullptr)
        return nullptr;
    // Handles, the class fields and PipeFlags are never set below and stay zero.
    std::memset(urb, 0, alloc);
    UsbBuildSelectConfigurationRequest(urb, static_cast<USHORT>(size), configuration);
    auto* info = &urb->UrbSelectConfiguration.Interface;
    for (USBD_INTERFACE_LIST_ENTRY* e = interfaceList; e->InterfaceDescriptor != nullptr; ++e) {
        USB_INTERFACE_DESCRIPTOR* d = e->InterfaceDescriptor;
        USB_ENDPOINT_DESCRIPTOR* endpoints[256];
        if (!FindEndpoints(configuration, d, endpoints)) {
            ExFreePoolWithTag(urb, kUrbPoolTag);
            // Earlier entries' Interface pointers aimed into the freed block, so they are cleared.
            for (USBD_INTERFACE_LIST_ENTRY* f = interfaceList; f != e; ++f)
                f->Interface = nullptr;
            return nullptr;
        }
        // Equals the size counted in the first pass, so the last block ends exactly at size.
        info->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(d->bNumEndpoints));
        info->InterfaceNumber = d->bInterfaceNumber;
        info->AlternateSetting = d->bAlternateSetting;
        info->NumberOfPipes = d->bNumEndpoints;
        for (unsigned i = 0; i < d->bNumEndpoints; ++i) {
            USBD_PIPE_INFORMATION* pipe = UsbdPipe(info, i);
            pipe->EndpointAddress = endpoints[i]->bEndpointAddress;
            pipe->MaximumPacketSize = endpoints[i]->wMaxPacketSize;
            pipe->Interval = endpoints[i]->bInterval;
            // The two type bits equal the USBD_PIPE_TYPE values, so they cast directly.
            pipe->PipeType = static_cast<USBD_PIPE_TYPE>(endpoints[i]->bmAttributes & USB_ENDPOINT_TYPE_MASK);
            pipe->MaximumTransferSize = 0x1000;
        }
        e->Interface = info;
        info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(reinterpret_cast<uint8_t*>(info) + info->Length);
    }
    return urb;
}
