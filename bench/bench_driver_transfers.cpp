// Frame reads through the camera driver on a simulated camera: the plain
// frame read with its handshake, and the large read in 64 KiB pieces all in
// flight. The simulated bus copies the bytes once, as the hardware would.
#include "driver/CamDrv.h"
#include "driver/bus/PnpManager.h"
#include "driver/bus/SimUsbBus.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Members initialise in declaration order, so the driver is loaded before the bus and the PnP
// manager that takes both; the destructor undoes them in reverse.
struct Rig {
    DRIVER_OBJECT* driver = pyr::kern::LoadDriver(DriverEntry, u"TolvexK08Drv");
    std::unique_ptr<pyr::usbsim::SimUsbBus> bus = std::make_unique<pyr::usbsim::SimUsbBus>(1);
    std::unique_ptr<pyr::usbsim::PnpManager> pnp = std::make_unique<pyr::usbsim::PnpManager>(*bus, driver);
    pyr::kern::Handle* handle = nullptr;

    explicit Rig(uint32_t frameSize) {
        int node;
        pnp->Attach(bus->CreatePdo(std::make_shared<pyr::usbsim::SimCamera>()), &node);
        pyr::kern::OpenDevice(u"\\DosDevices\\TvexK31-0", &handle);
        // Byte 0 is 9 and bytes 1 to 4 hold frameSize least significant first, so 153600 (0x25800)
        // becomes 0x00, 0x58, 0x02, 0x00; this block goes out on pipe 0 before any frame read.
        uint8_t block[64] = {9, static_cast<uint8_t>(frameSize), static_cast<uint8_t>(frameSize >> 8),
                             static_cast<uint8_t>(frameSize >> 16), static_cast<uint8_t>(frameSize >> 24)};
        uint8_t pipe0[4] = {0, 0, 0, 0};
        ULONG bytes = 0;
        pyr::kern::DeviceIoControl(handle, IOCTL_CAM_BULK_INDIRECT, pipe0, 4, block, 64, &bytes);
    }
    // Closes the handle, then drops the PnP manager and the bus, and unloads the driver last, once
    // nothing set up on it remains.
    ~Rig() {
        pyr::kern::CloseDevice(handle);
        pnp.reset();
        bus.reset();
        pyr::kern::UnloadDriver(driver);
    }
};

void ReadFrames(benchmark::State& state, ULONG code, uint32_t frameSize) {
    Rig rig(frameSize);
    std::vector<uint8_t> frame(frameSize);
    uint8_t pipe2[4] = {2, 0, 0, 0};
    for (auto _ : state) {
        ULONG bytes = 0;
        NTSTATUS st = pyr::kern::DeviceIoControl(rig.handle, code, pipe2, 4, frame.data(), frameSize, &bytes);
        // A read that succeeds with fewer bytes than frameSize also ends the run.
        if (st != STATUS_SUCCESS || bytes != frameSize) {
            state.SkipWithError("frame read failed");
            break;
        }
        benchmark::DoNotOptimize(frame.data());
    }
    // The rate counts a whole frame per iteration: 1000 iterations of 614400 bytes report 614.4
    // MB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frameSize);
}

void PlainFrameRead(benchmark::State& state) { ReadFrames(state, IOCTL_CAM_BULK_INDIRECT, 153600); }
void LargeFrameRead(benchmark::State& state) {
    ReadFrames(state, IOCTL_CAM_BULK_LARGE_INDIRECT, static_cast<uint32_t>(state.range(0)));
}

} // namespace

BENCHMARK(PlainFrameRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
// The large read runs at three frame sizes, each also passed to Rig, so the size block sent on
// pipe 0 matches the reads that follow.
BENCHMARK(LargeFrameRead)->Arg(153600)->Arg(614400)->Arg(3072000)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
