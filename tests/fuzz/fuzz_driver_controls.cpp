// Issues device controls made from the fuzz input to the camera driver on a
// simulated camera: any code, any input bytes, any output length. Nothing
// may crash, break a kernel rule or stay held once the camera is removed.
#include "FuzzDriver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const ULONG kCodes[] = {
    IOCTL_CAM_GET_PIPE_INFO,        IOCTL_CAM_GET_DEVICE_DESCRIPTOR, IOCTL_CAM_GET_CONFIG_DESCRIPTOR,
    IOCTL_CAM_VENDOR_REQUEST,       IOCTL_CAM_NOP,                   IOCTL_CAM_DOWNLOAD_512,
    IOCTL_CAM_RESET_PORT,           IOCTL_CAM_RESET_PIPE,            IOCTL_CAM_ABORT_PIPE,
    IOCTL_CAM_SET_INTERFACE,        IOCTL_CAM_GET_STRING_DESCRIPTOR, IOCTL_CAM_BULK_OUTDIRECT,
    IOCTL_CAM_BULK_INDIRECT,        IOCTL_CAM_GET_FRAME_NUMBER,      IOCTL_CAM_CLASS_VENDOR_REQUEST,
    IOCTL_CAM_GET_LAST_STATUS,      IOCTL_CAM_DOWNLOAD_64,           IOCTL_CAM_GET_DRIVER_VERSION,
    IOCTL_CAM_START_ISO_STREAM,     IOCTL_CAM_STOP_ISO_STREAM,       IOCTL_CAM_READ_ISO_STREAM,
    IOCTL_CAM_SET_FEATURE,          IOCTL_CAM_BULK_LARGE_OUTDIRECT,  IOCTL_CAM_BULK_LARGE_INDIRECT,
    0x222010,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pyrfuzz::DriverWorld* world = &pyrfuzz::DriverWorld::Get();
    int node;
    if (!NT_SUCCESS(world->pnp.Attach(world->bus.CreatePdo(std::make_shared<pyr::usbsim::SimCamera>()), &node))) {
        if (node >= 0)
            world->pnp.Remove(node);
        return 0;
    }
    pyr::kern::Handle* h = nullptr;
    if (NT_SUCCESS(pyr::kern::OpenDevice(u"\\DosDevices\\TvexK31-0", &h))) {
        // Short time-outs: reads the camera does not answer end quickly.
        uint8_t timeout[8] = {1, 0, 0, 0, 5, 0, 0, 0};
        ULONG bytes = 0;
        pyr::kern::DeviceIoControl(h, IOCTL_CAM_SET_TIMEOUT, timeout, 8, nullptr, 0, &bytes);
        // Each control: code (1 byte), input length (1), output length (2), input bytes.
        size_t at = 0;
        for (int n = 0; n < 4 && at + 4 <= size; ++n) {
            ULONG code = kCodes[data[at] % (sizeof kCodes / sizeof kCodes[0])];
            size_t inLen = data[at + 1] % 32;
            ULONG outLen = static_cast<ULONG>(data[at + 2] | data[at + 3] << 8) * 4;
            at += 4;
            if (at + inLen > size)
                inLen = size - at;
            std::vector<uint8_t> in(data + at, data + at + inLen);
            at += inLen;
            std::vector<uint8_t> out(outLen);
            pyr::kern::DeviceIoControl(h, code, in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()),
                                       out.empty() ? nullptr : out.data(), outLen, &bytes);
            if (bytes > outLen) {
                std::fprintf(stderr, "more bytes returned than the output holds\n");
                std::abort();
            }
        }
        pyr::kern::CloseDevice(h);
    }
    world->pnp.Remove(node);
    pyrfuzz::AbortOnKernelLeftovers();
    return 0;
}
