// A small plug-and-play manager: it loads nothing itself, but for a loaded
// driver it adds the device of a newly found camera (AddDevice, then start),
// stops and restarts it, queries its capabilities, sets its power, and
// removes it (surprise removal then remove, or a plain remove).
#pragma once

#include "driver/bus/UsbBus.h"
#include "driver/kernel/Kernel.h"

#include <mutex>
#include <vector>

namespace pyr::usbsim {

class PnpManager {
public:
    PnpManager(UsbBus& bus, DRIVER_OBJECT* driver);
    // Removes every device still present.
    ~PnpManager();
    PnpManager(const PnpManager&) = delete;
    PnpManager& operator=(const PnpManager&) = delete;

    // Adds the device for a physical device object and starts it. node
    // receives its number (also when the start fails, so it can be removed);
    // -1 when AddDevice failed, in which case the bus's object is deleted.
    NTSTATUS Attach(DEVICE_OBJECT* pdo, int* node);
    // AddDevice only, without the start.
    NTSTATUS Add(DEVICE_OBJECT* pdo, int* node);
    NTSTATUS Start(int node);
    NTSTATUS Stop(int node);
    // Remove: the stack is torn down and the physical device object deleted.
    NTSTATUS Remove(int node);
    // The camera was pulled out: surprise removal, then remove.
    NTSTATUS SurpriseRemove(int node);
    NTSTATUS QueryCapabilities(int node, USHORT version, DEVICE_CAPABILITIES* caps);
    NTSTATUS SetPower(int node, DEVICE_POWER_STATE state);
    // Any other plug-and-play request.
    NTSTATUS SendPnp(int node, UCHAR minor);

    DEVICE_OBJECT* Pdo(int node) const;
    // The driver's device on top of the physical one; null once removed.
    DEVICE_OBJECT* Fdo(int node) const;

private:
    struct Node {
        DEVICE_OBJECT* pdo = nullptr;
        DEVICE_OBJECT* fdo = nullptr;
        bool removed = false;
    };
    NTSTATUS Pnp(int node, UCHAR minor, DEVICE_CAPABILITIES* caps = nullptr);

    UsbBus& bus_;
    DRIVER_OBJECT* driver_;
    mutable std::mutex mutex_;
    std::vector<Node> nodes_;
};

} // namespace pyr::usbsim
