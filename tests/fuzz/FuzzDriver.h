// What the driver fuzz targets share: the driver loaded once over a simulated
// USB bus with its plug-and-play manager, and the check that nothing the
// kernel hands out is left held once a camera is removed.
//
// Threading: a fuzz target runs its inputs one at a time on one thread.
#pragma once

#include "driver/CamDrv.h"
#include "driver/bus/PnpManager.h"
#include "driver/bus/SimUsbBus.h"

#include <cstdio>
#include <cstdlib>

namespace pyrfuzz {

struct DriverWorld {
    DRIVER_OBJECT* driver = pyr::kern::LoadDriver(DriverEntry, u"TolvexK08Drv");
    pyr::usbsim::SimUsbBus bus;
    pyr::usbsim::PnpManager pnp{bus, driver};

    // The one world of the fuzzing process, never destroyed.
    static DriverWorld& Get() {
        static DriverWorld* world = new DriverWorld();
        return *world;
    }
};

// Aborts when a pool block, request or memory list is still held.
inline void AbortOnKernelLeftovers() {
    if (pyr::kern::LivePoolBlocks() != 0 || pyr::kern::LiveIrps() != 0 || pyr::kern::LiveMdls() != 0) {
        std::fprintf(stderr, "kernel objects left behind\n");
        std::abort();
    }
}

} // namespace pyrfuzz
