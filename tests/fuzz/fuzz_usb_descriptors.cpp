// Starts the camera driver on a simulated camera whose configuration
// descriptor is the fuzz input, then selects each alternate setting and
// removes the camera. Nothing may crash, break a kernel rule or stay held.
#include "FuzzDriver.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pyrfuzz::DriverWorld* world = &pyrfuzz::DriverWorld::Get();
    if (size > 4096)
        return 0;
    auto camera = std::make_shared<pyr::usbsim::SimCamera>();
    camera->configDescriptor.assign(data, data + size);
    int node;
    NTSTATUS status = world->pnp.Attach(world->bus.CreatePdo(camera), &node);
    if (NT_SUCCESS(status)) {
        pyr::kern::Handle* h = nullptr;
        if (NT_SUCCESS(pyr::kern::OpenDevice(u"\\DosDevices\\TvexK31-0", &h))) {
            uint8_t info[24 + 24 * 32];
            ULONG bytes = 0;
            for (uint8_t alternate = 0; alternate < 3; ++alternate) {
                uint8_t in[2] = {0, alternate};
                pyr::kern::DeviceIoControl(h, IOCTL_CAM_SET_INTERFACE, in, 2, nullptr, 0, &bytes);
                pyr::kern::DeviceIoControl(h, IOCTL_CAM_GET_PIPE_INFO, nullptr, 0, info, sizeof info, &bytes);
            }
            uint8_t config[512];
            pyr::kern::DeviceIoControl(h, IOCTL_CAM_GET_CONFIG_DESCRIPTOR, nullptr, 0, config, sizeof config, &bytes);
            pyr::kern::CloseDevice(h);
        }
    }
    if (node >= 0)
        world->pnp.Remove(node);
    pyrfuzz::AbortOnKernelLeftovers();
    return 0;
}
