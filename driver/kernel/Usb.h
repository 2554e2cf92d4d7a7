// USB definitions for the driver: descriptors as they come off the wire,
// pipe and interface information, USB request blocks (URBs), the internal
// device controls that carry them to the bus driver, and the helpers that
// parse descriptors and build requests.
#pragma once

#include "driver/kernel/Kernel.h"

#include <cstddef>
#include <cstdint>

// ---- little-endian wire values ---------------------------------------------

// A 16-bit little-endian value as two bytes, so descriptor layouts hold no
// padding and read the same on every host.
struct UsbLe16 {
    // Low byte first, as the bytes arrive; alignment 1, so it adds no padding inside a descriptor.
    uint8_t lo;
    uint8_t hi;
    // Reassembles the value on any host; e.g. lo 0x34, hi 0x12 reads as 0x1234.
    constexpr operator uint16_t() const { return static_cast<uint16_t>(lo | (hi << 8)); }
    // Splits the value back into bytes; e.g. 0x0200 stores lo 0x00, hi 0x02.
    constexpr UsbLe16& operator=(uint16_t v) {
        lo = static_cast<uint8_t>(v & 0xFF);
        hi = static_cast<uint8_t>(v >> 8);
        return *this;
    }
};

// ---- descriptors ------------------------------------------------------------

inline constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 1;
inline constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 2;
inline constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 3;
// Byte 1 of a descriptor; the walks in Usb.cpp compare it with the interface and endpoint types to
// decide what to read.
inline constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 4;
inline constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 5;

struct USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UsbLe16 bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    UsbLe16 idVendor;
    UsbLe16 idProduct;
    UsbLe16 bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
};
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);

// Only the 9-byte header; its interface, endpoint and other descriptors follow it in the same
// buffer.
struct USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    // Bytes of this header and everything after it; both walks treat it as the end of the block.
    UsbLe16 wTotalLength;
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    UCHAR MaxPower;
};
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);

// bNumEndpoints endpoint descriptors should follow before the next interface descriptor;
// FindEndpoints fails the request otherwise.
struct USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
};
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);

// UsbLe16 keeps wMaxPacketSize free of alignment: a plain uint16_t would pad the struct to 8 bytes
// and break the assert.
struct USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    UsbLe16 wMaxPacketSize;
    UCHAR bInterval;
};
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);

// The two bytes every descriptor opens with, enough to step through a block by bLength.
struct USB_COMMON_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
};

// The low two bits of bmAttributes; the four values equal USBD_PIPE_TYPE, which the request
// builder casts to.
inline constexpr UCHAR USB_ENDPOINT_TYPE_MASK = 0x03;
inline constexpr UCHAR USB_ENDPOINT_TYPE_CONTROL = 0;
inline constexpr UCHAR USB_ENDPOINT_TYPE_ISOCHRONOUS = 1;
inline constexpr UCHAR USB_ENDPOINT_TYPE_BULK = 2;
inline constexpr UCHAR USB_ENDPOINT_TYPE_INTERRUPT = 3;
// Bit 7 of bEndpointAddress; e.g. 0x81 is in, 0x02 out.
inline constexpr bool USB_ENDPOINT_DIRECTION_IN(UCHAR address) { return (address & 0x80) != 0; }

// ---- pipe and interface information ----------------------------------------

using USBD_PIPE_HANDLE = void*;
using USBD_CONFIGURATION_HANDLE = void*;
using USBD_INTERFACE_HANDLE = void*;
using USBD_STATUS = int32_t;

// Values match the endpoint type bits, so a masked bmAttributes converts without a table.
enum USBD_PIPE_TYPE : ULONG {
    UsbdPipeTypeControl = 0,
    UsbdPipeTypeIsochronous = 1,
    UsbdPipeTypeBulk = 2,
    UsbdPipeTypeInterrupt = 3
};

// One pipe as a select request carries it; the layout must stay 24 bytes, which
// GET_USBD_INTERFACE_SIZE and UsbdPipe rely on.
struct USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    // Left null by USBD_CreateConfigurationRequestEx, which zeroes the block.
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
};
static_assert(sizeof(USBD_PIPE_INFORMATION) == 24);

// The interface header; its pipes follow it in memory (see UsbdPipe).
struct USBD_INTERFACE_INFORMATION {
    USHORT Length;          // header plus every pipe, in bytes
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    // Class, SubClass, Protocol and InterfaceHandle stay zero in requests built by
    // USBD_CreateConfigurationRequestEx.
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    // How many pipes follow the header; UsbdPipe does not check an index against it.
    ULONG NumberOfPipes;
};
static_assert(sizeof(USBD_INTERFACE_INFORMATION) == 24);

// Bytes of one interface block; e.g. 3 pipes: 24 + 3 * 24 = 96.
inline constexpr size_t GET_USBD_INTERFACE_SIZE(size_t pipes) {
    return sizeof(USBD_INTERFACE_INFORMATION) + pipes * sizeof(USBD_PIPE_INFORMATION);
}

// Pipes start right after the 24-byte header, so pipe i is at 24 + 24 * i; the caller keeps i
// below NumberOfPipes.
inline USBD_PIPE_INFORMATION* UsbdPipe(USBD_INTERFACE_INFORMATION* info, size_t index) {
    return reinterpret_cast<USBD_PIPE_INFORMATION*>(reinterpret_cast<uint8_t*>(info) +
                                                    sizeof(USBD_INTERFACE_INFORMATION)) +
           index;
}

// The caller fills InterfaceDescriptor and ends the array with a null one;
// USBD_CreateConfigurationRequestEx sets Interface, or clears earlier entries when an interface's
// endpoints do not check out.
struct USBD_INTERFACE_LIST_ENTRY {
    USB_INTERFACE_DESCRIPTOR* InterfaceDescriptor;
    USBD_INTERFACE_INFORMATION* Interface;
};

// One per isochronous packet; an array of NumberOfPackets of them follows _URB_ISOCH_TRANSFER.
struct USBD_ISO_PACKET_DESCRIPTOR {
    ULONG Offset;
    ULONG Length;
    USBD_STATUS Status;
};
static_assert(sizeof(USBD_ISO_PACKET_DESCRIPTOR) == 12);

// ---- USB request blocks -----------------------------------------------------

inline constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
// These codes go in Hdr.Function and say which URB member a block is read as; the builders below
// set them.
inline constexpr USHORT URB_FUNCTION_SELECT_INTERFACE = 0x0001;
inline constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
inline constexpr USHORT URB_FUNCTION_GET_CURRENT_FRAME_NUMBER = 0x0007;
inline constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
inline constexpr USHORT URB_FUNCTION_ISOCH_TRANSFER = 0x000A;
inline constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
inline constexpr USHORT URB_FUNCTION_SET_FEATURE_TO_DEVICE = 0x000D;
inline constexpr USHORT URB_FUNCTION_VENDOR_DEVICE = 0x0017;
inline constexpr USHORT URB_FUNCTION_VENDOR_INTERFACE = 0x0018;
inline constexpr USHORT URB_FUNCTION_VENDOR_ENDPOINT = 0x0019;
inline constexpr USHORT URB_FUNCTION_CLASS_DEVICE = 0x001A;
inline constexpr USHORT URB_FUNCTION_CLASS_INTERFACE = 0x001B;
inline constexpr USHORT URB_FUNCTION_CLASS_ENDPOINT = 0x001C;
inline constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL = 0x001E;
inline constexpr USHORT URB_FUNCTION_CLASS_OTHER = 0x001F;
inline constexpr USHORT URB_FUNCTION_VENDOR_OTHER = 0x0020;

// TransferFlags bits: direction is bit 0, so out is its absence; they combine, e.g. IN |
// SHORT_TRANSFER_OK = 3.
inline constexpr ULONG USBD_TRANSFER_DIRECTION_OUT = 0;
inline constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 1;
inline constexpr ULONG USBD_SHORT_TRANSFER_OK = 2;
inline constexpr ULONG USBD_START_ISO_TRANSFER_ASAP = 4;

// Hdr.Status values; each error code here has the high bit set and so reads negative as a signed
// USBD_STATUS, while pending stays positive.
inline constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0;
inline constexpr USBD_STATUS USBD_STATUS_PENDING = 0x40000000;
inline constexpr USBD_STATUS USBD_STATUS_STALL_PID = static_cast<USBD_STATUS>(0xC0000004u);
inline constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = static_cast<USBD_STATUS>(0xC0000005u);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = static_cast<USBD_STATUS>(0x80000200u);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = static_cast<USBD_STATUS>(0x80000300u);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = static_cast<USBD_STATUS>(0x80000600u);
inline constexpr USBD_STATUS USBD_STATUS_INSUFFICIENT_RESOURCES = static_cast<USBD_STATUS>(0xC0003000u);
inline constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = static_cast<USBD_STATUS>(0xC0007000u);
inline constexpr USBD_STATUS USBD_STATUS_CANCELED = static_cast<USBD_STATUS>(0xC0010000u);

// Opens every request. Length counts the whole block with any trailing interface or packet array;
// Function selects the member.
struct _URB_HEADER {
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
    void* UsbdDeviceHandle;
    ULONG UsbdFlags;
};

// Variable length: Interface is the first of a run of interface blocks, each followed by its pipes
// and stepped by its Length.
struct _URB_SELECT_CONFIGURATION {
    _URB_HEADER Hdr;
    USB_CONFIGURATION_DESCRIPTOR* ConfigurationDescriptor;  // null: unconfigure
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;  // then its pipes, then further interfaces
};

// Its size for n pipes is GET_SELECT_INTERFACE_REQUEST_SIZE(n).
struct _URB_SELECT_INTERFACE {
    _URB_HEADER Hdr;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;  // then its pipes
};

struct _URB_PIPE_REQUEST {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};

struct _URB_FRAME_NUMBER {
    _URB_HEADER Hdr;
    ULONG FrameNumber;
};

// Eight pointers reserved in each transfer member; no helper in this header touches them.
struct _URB_HCD_AREA {
    void* Reserved8[8];
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    void* TransferBuffer;
    MDL* TransferBufferMDL;
    // The builders copy their link argument here.
    union URB* UrbLink;
    _URB_HCD_AREA hca;
};

struct _URB_CONTROL_DESCRIPTOR_REQUEST {
    _URB_HEADER Hdr;
    void* Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    void* TransferBuffer;
    MDL* TransferBufferMDL;
    union URB* UrbLink;
    _URB_HCD_AREA hca;
    USHORT Reserved1;
    // Index and DescriptorType choose which descriptor; LanguageId applies to string descriptors.
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};

struct _URB_CONTROL_FEATURE_REQUEST {
    _URB_HEADER Hdr;
    void* Reserved;
    ULONG Reserved2;
    ULONG Reserved3;
    void* Reserved4;
    MDL* Reserved5;
    union URB* UrbLink;
    _URB_HCD_AREA hca;
    USHORT Reserved0;
    USHORT FeatureSelector;
    USHORT Index;
    USHORT Reserved1;
};

struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    _URB_HEADER Hdr;
    void* Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    void* TransferBuffer;
    MDL* TransferBufferMDL;
    union URB* UrbLink;
    _URB_HCD_AREA hca;
    // RequestTypeReservedBits comes from the builder's reservedBits argument; Request, Value and
    // Index form the control setup.
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};

// Its size with n packets is GET_ISO_URB_SIZE(n); the packets start at sizeof of this struct.
struct _URB_ISOCH_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    void* TransferBuffer;
    MDL* TransferBufferMDL;
    union URB* UrbLink;
    _URB_HCD_AREA hca;
    ULONG StartFrame;
    ULONG NumberOfPackets;
    ULONG ErrorCount;
    // the packet descriptors follow (see UrbIsoPacket)
};

// Each member opens with _URB_HEADER, so Function can be read first to pick the member;
// sizeof(URB) is the largest fixed part, not counting trailing arrays.
union URB {
    _URB_HEADER UrbHeader;
    _URB_SELECT_INTERFACE UrbSelectInterface;
    _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    _URB_PIPE_REQUEST UrbPipeRequest;
    _URB_FRAME_NUMBER UrbGetCurrentFrameNumber;
    _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    _URB_CONTROL_FEATURE_REQUEST UrbControlFeatureRequest;
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
    _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
};

// e.g. 8 packets add 8 * 12 = 96 bytes to the fixed part.
inline constexpr size_t GET_ISO_URB_SIZE(size_t packets) {
    return sizeof(_URB_ISOCH_TRANSFER) + packets * sizeof(USBD_ISO_PACKET_DESCRIPTOR);
}

// Packet i lies at sizeof(_URB_ISOCH_TRANSFER) + 12 * i; the index is not checked against
// NumberOfPackets.
inline USBD_ISO_PACKET_DESCRIPTOR* UrbIsoPacket(URB* urb, size_t index) {
    return reinterpret_cast<USBD_ISO_PACKET_DESCRIPTOR*>(reinterpret_cast<uint8_t*>(urb) +
                                                         sizeof(_URB_ISOCH_TRANSFER)) +
           index;
}

// Counts the header only up to Interface, since the pipes follow that block directly.
inline constexpr size_t GET_SELECT_INTERFACE_REQUEST_SIZE(size_t pipes) {
    return offsetof(_URB_SELECT_INTERFACE, Interface) + GET_USBD_INTERFACE_SIZE(pipes);
}

// ---- internal device controls to the bus driver ----------------------------

inline constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB = CTL_CODE(FILE_DEVICE_USB, 0, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_INTERNAL_USB_RESET_PORT = CTL_CODE(FILE_DEVICE_USB, 1, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_INTERNAL_USB_GET_PORT_STATUS = CTL_CODE(FILE_DEVICE_USB, 4, METHOD_NEITHER, FILE_ANY_ACCESS);

// Separate bits, so a connected but disabled port reads as 2 and an enabled, connected one as 3.
inline constexpr ULONG USBD_PORT_ENABLED = 0x00000001;
inline constexpr ULONG USBD_PORT_CONNECTED = 0x00000002;

// ---- helpers ---------------------------------------------------------------

struct USBD_VERSION_INFORMATION {
    ULONG USBDI_Version;
    ULONG Supported_USB_Version;
};

// Reports the interface version of the USB stack (see pyr::kern::SetUsbdiVersion).
void USBD_GetUSBDIVersion(USBD_VERSION_INFORMATION* version);

// Finds the first interface descriptor at or after startPosition that matches
// every criterion that is not -1. Walks only whole descriptors within
// wTotalLength; a zero-length descriptor ends the walk. Null when none.
USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(
    USB_CONFIGURATION_DESCRIPTOR* configuration, void* startPosition, LONG interfaceNumber,
    LONG alternateSetting, LONG interfaceClass, LONG interfaceSubClass, LONG interfaceProtocol);

// Builds a select-configuration request for the interfaces of the list (ended
// by an entry with a null descriptor), fills each entry's Interface with its
// place in the request, and gives the pipes of each interface from its
// endpoint descriptors. Endpoints that do not lie whole within wTotalLength
// make it fail. Null on failure; the request is pool memory.
URB* USBD_CreateConfigurationRequestEx(USB_CONFIGURATION_DESCRIPTOR* configuration,
                                       USBD_INTERFACE_LIST_ENTRY* interfaceList);

// The select request is allocated and freed with this tag; a caller releasing the returned URB
// passes the same tag.
inline constexpr ULONG kUrbPoolTag = MakePoolTag('U', 'S', 'B', 'D');

// Sets Function and its arguments only; Status, reserved fields and hca keep what the block held,
// so clear it first if those must be zero.
inline void UsbBuildGetDescriptorRequest(URB* urb, USHORT length, UCHAR descriptorType, UCHAR index,
                                         USHORT languageId, void* transferBuffer, MDL* transferBufferMdl,
                                         ULONG transferBufferLength, URB* link) {
    _URB_CONTROL_DESCRIPTOR_REQUEST& r = urb->UrbControlDescriptorRequest;
    r.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    r.Hdr.Length = length;
    r.TransferBufferLength = transferBufferLength;
    r.TransferBufferMDL = transferBufferMdl;
    r.TransferBuffer = transferBuffer;
    r.DescriptorType = descriptorType;
    r.Index = index;
    r.LanguageId = languageId;
    r.UrbLink = link;
}

// As above, only the named fields are written; transferFlags combines the USBD_TRANSFER_* bits,
// e.g. IN with SHORT_TRANSFER_OK.
inline void UsbBuildInterruptOrBulkTransferRequest(URB* urb, USHORT length, USBD_PIPE_HANDLE pipeHandle,
                                                   void* transferBuffer, MDL* transferBufferMdl,
                                                   ULONG transferBufferLength, ULONG transferFlags,
                                                   URB* link) {
    _URB_BULK_OR_INTERRUPT_TRANSFER& r = urb->UrbBulkOrInterruptTransfer;
    r.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    r.Hdr.Length = length;
    r.PipeHandle = pipeHandle;
    r.TransferBufferLength = transferBufferLength;
    r.TransferBufferMDL = transferBufferMdl;
    r.TransferBuffer = transferBuffer;
    r.TransferFlags = transferFlags;
    r.UrbLink = link;
}

// One member serves vendor and class calls; function picks which and the recipient, from the
// URB_FUNCTION_VENDOR_* or CLASS_* codes.
inline void UsbBuildVendorRequest(URB* urb, USHORT function, USHORT length, ULONG transferFlags,
                                  UCHAR reservedBits, UCHAR request, USHORT value, USHORT index,
                                  void* transferBuffer, MDL* transferBufferMdl,
                                  ULONG transferBufferLength, URB* link) {
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST& r = urb->UrbControlVendorClassRequest;
    r.Hdr.Function = function;
    r.Hdr.Length = length;
    r.TransferBufferLength = transferBufferLength;
    r.TransferBufferMDL = transferBufferMdl;
    r.TransferBuffer = transferBuffer;
    r.RequestTypeReservedBits = reservedBits;
    r.Request = request;
    r.Value = value;
    r.Index = index;
    r.TransferFlags = transferFlags;
    r.UrbLink = link;
}

// Unlike the others it sets Length itself to the member size, and it takes no transfer buffer.
inline void UsbBuildFeatureRequest(URB* urb, USHORT function, USHORT featureSelector, USHORT index,
                                   URB* link) {
    _URB_CONTROL_FEATURE_REQUEST& r = urb->UrbControlFeatureRequest;
    r.Hdr.Function = function;
    r.Hdr.Length = sizeof(_URB_CONTROL_FEATURE_REQUEST);
    r.FeatureSelector = featureSelector;
    r.Index = index;
    r.UrbLink = link;
}

// length must cover the header and every interface block; USBD_CreateConfigurationRequestEx passes
// the size it counted.
inline void UsbBuildSelectConfigurationRequest(URB* urb, USHORT length,
                                               USB_CONFIGURATION_DESCRIPTOR* configuration) {
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbHeader.Length = length;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = configuration;
}

namespace pyr::kern {
// The interface version USBD_GetUSBDIVersion reports (default 0x600).
void SetUsbdiVersion(ULONG version);
} // namespace pyr::kern
