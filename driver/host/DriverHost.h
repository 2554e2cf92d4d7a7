// Runs the camera driver in this process over the simulated USB bus and
// publishes every device it creates through the device server, under its
// DOS-device name, so any program opens "\\.\TvexK31-0" and issues the
// device controls as it would against the real driver.
#pragma once

#include "driver/bus/PnpManager.h"
#include "driver/bus/SimUsbBus.h"
#include "driver/kernel/Kernel.h"
#include "platform/DeviceServer.h"

#include <memory>
#include <string>
#include <vector>

namespace pyr::usbsim {

struct HostOptions {
    unsigned cameras = 1;      // simulated cameras plugged in at start (0 to 32)
    unsigned busThreads = 1;   // bus threads completing requests
};

class DriverHost {
public:
    explicit DriverHost(const HostOptions& options);
    // Stops first when still running.
    ~DriverHost();
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    // Loads the driver, plugs in the cameras and publishes their devices.
    // False with a message when the driver cannot be loaded or nothing could
    // be published.
    bool Start(std::string* error);
    // Withdraws the devices, removes the cameras and unloads the driver.
    void Stop();

    // The device names published ("TvexK31-0", ...), in number order.
    std::vector<std::string> Published() const;

    SimUsbBus* Bus() { return bus_.get(); }
    PnpManager* Pnp() { return pnp_.get(); }

    class Device;

private:
    HostOptions options_;
    DRIVER_OBJECT* driver_ = nullptr;
    std::unique_ptr<SimUsbBus> bus_;
    std::unique_ptr<PnpManager> pnp_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::unique_ptr<pyr::DeviceServer> server_;
};

} // namespace pyr::usbsim
