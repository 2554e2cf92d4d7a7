// What the plug-and-play manager needs of a USB bus: the physical device
// objects it made for the cameras it found, removed again once their stacks
// are gone. The simulated bus is one; a bus over real hardware can be another
// without any change to the driver, which talks to the bus only through
// requests sent to the device below it.
#pragma once

#include "driver/kernel/Kernel.h"

namespace pyr::usbsim {

class UsbBus {
public:
    virtual ~UsbBus() = default;
    // The camera behind pdo is gone (unplugged): transfers in flight and new
    // ones fail.
    virtual void Unplug(DEVICE_OBJECT* pdo) = 0;
    // Frees a physical device object once its stack has been removed.
    virtual void DeletePdo(DEVICE_OBJECT* pdo) = 0;
};

} // namespace pyr::usbsim
