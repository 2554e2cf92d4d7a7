// A loaded camera driver over a simulated bus, with leak and rule checks
// after every test.
#pragma once

#include "driver/CamDrv.h"
#include "driver/bus/PnpManager.h"
#include "driver/bus/SimUsbBus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace drvtest {

using pyr::usbsim::PnpManager;
using pyr::usbsim::SimCamera;
using pyr::usbsim::SimUsbBus;

// Builds the symbolic link name for instance n from a single character '0' + n, so only n from 0
// to 9 gives a decimal digit; n = 0 gives "\DosDevices\TvexK31-0", the link OpenCameraTest opens.
inline std::u16string LinkOf(unsigned n) {
    return u"\\DosDevices\\TvexK31-" + std::u16string(1, static_cast<char16_t>(u'0' + n));
}
// Same single-digit rule as LinkOf, for the device object's name in the \Device name space.
inline std::u16string DeviceOf(unsigned n) {
    return u"\\Device\\TvexK31-" + std::u16string(1, static_cast<char16_t>(u'0' + n));
}

// Little-endian helpers for control buffers.
inline std::vector<uint8_t> U32(uint32_t v) {
    // Lowest byte first: 0x12345678 gives {0x78, 0x56, 0x34, 0x12}.
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

class DriverTest : public ::testing::Test {
protected:
    // Refuses to start while pool blocks from an earlier test are still live. It also records the
    // violation count, so TearDown checks only the rules broken during this test. The bus is built
    // before the PnP manager, which is given a reference to it.
    void SetUp() override {
        ASSERT_EQ(pyr::kern::LivePoolBlocks(), 0);
        violations_ = pyr::kern::Violations();
        driver = pyr::kern::LoadDriver(DriverEntry, u"TolvexK08Drv");
        ASSERT_NE(driver, nullptr);
        bus = std::make_unique<SimUsbBus>(busThreads());
        pnp = std::make_unique<PnpManager>(*bus, driver);
    }

    // Undoes SetUp in reverse: the PnP manager goes before the bus it refers to, and both go
    // before the driver unloads. FailAllocation(0) clears any allocation fault a test chose, so it
    // cannot carry into the checks or later tests. Every kernel counter must then be back to zero,
    // with no symbolic link left.
    void TearDown() override {
        pnp.reset();
        bus.reset();
        pyr::kern::UnloadDriver(driver);
        pyr::kern::FailAllocation(0);
        EXPECT_EQ(pyr::kern::LivePoolBlocks(), 0);
        EXPECT_EQ(pyr::kern::LiveIrps(), 0);
        EXPECT_EQ(pyr::kern::LiveMdls(), 0);
        EXPECT_EQ(pyr::kern::LiveDevices(), 0);
        EXPECT_EQ(pyr::kern::Violations(), violations_);
        EXPECT_TRUE(pyr::kern::Links().empty());
    }

    // Thread count handed to the simulated bus; being virtual, a derived fixture can run the same
    // tests with more bus threads.
    virtual unsigned busThreads() const { return 1; }

    // Plugs in a camera: AddDevice and start. Returns the start status.
    NTSTATUS Plug(int* node, std::shared_ptr<SimCamera> camera = std::make_shared<SimCamera>()) {
        // Attach runs AddDevice and start on the new PDO and writes the node's index through node.
        DEVICE_OBJECT* pdo = bus->CreatePdo(std::move(camera));
        return pnp->Attach(pdo, node);
    }

    // The driver extension of the FDO that the PnP manager created for node.
    CAMDRV_EXTENSION* Ext(int node) { return CamDrvExt(pnp->Fdo(node)); }
    // Bus traffic recorded against node's PDO.
    std::vector<std::string> Trace(int node) { return bus->Trace(pnp->Pdo(node)); }

    DRIVER_OBJECT* driver = nullptr;
    std::unique_ptr<SimUsbBus> bus;
    std::unique_ptr<PnpManager> pnp;

private:
    // Violation count taken at SetUp, compared again in TearDown.
    long violations_ = 0;
};

// An open handle, closed at the end of the scope.
class Open {
public:
    // The destructor closes only a non-null handle, so an open that leaves handle null closes
    // nothing.
    explicit Open(const std::u16string& name) { status = pyr::kern::OpenDevice(name, &handle); }
    ~Open() {
        if (handle)
            pyr::kern::CloseDevice(handle);
    }
    // Copying is deleted so that one handle is never closed twice.
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;

    NTSTATUS Control(ULONG code, const std::vector<uint8_t>& in, void* out, ULONG outLength, ULONG* bytes) {
        // An empty input is passed as a null pointer with length 0.
        return pyr::kern::DeviceIoControl(handle, code, in.empty() ? nullptr : in.data(),
                                          static_cast<ULONG>(in.size()), out, outLength, bytes);
    }

    NTSTATUS status = STATUS_UNSUCCESSFUL;
    pyr::kern::Handle* handle = nullptr;
};

// One camera plugged in and opened as device 0, its bus trace cleared.
class OpenCameraTest : public DriverTest {
protected:
    // Returns early after a fatal failure in the base SetUp, since the driver or bus may then be
    // missing. The trace is cleared last, so tests see only their own traffic and not that of
    // plugging and opening.
    void SetUp() override {
        DriverTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Plug(&node), STATUS_SUCCESS);
        pdo = pnp->Pdo(node);
        camera = bus->Camera(pdo);
        h = std::make_unique<Open>(LinkOf(0));
        ASSERT_EQ(h->status, STATUS_SUCCESS);
        bus->ClearTrace(pdo);
    }
    void TearDown() override {
        // The handle must close before the base TearDown unloads the driver and checks for live
        // IRPs and devices.
        h.reset();
        DriverTest::TearDown();
    }

    // A device control on the open handle; `out` gives the reply buffer and its size.
    NTSTATUS Control(ULONG code, const std::vector<uint8_t>& in, std::vector<uint8_t>* out = nullptr,
                     ULONG* bytes = nullptr) {
        // The byte count is collected even when the caller passes no bytes pointer. A null or
        // empty out vector becomes a null buffer of length 0.
        ULONG n = 0;
        NTSTATUS st = h->Control(code, in, out && !out->empty() ? out->data() : nullptr,
                                 out ? static_cast<ULONG>(out->size()) : 0, &n);
        if (bytes)
            *bytes = n;
        return st;
    }

    // Stays -1 until Plug writes the node index.
    int node = -1;
    DEVICE_OBJECT* pdo = nullptr;
    SimCamera* camera = nullptr;
    std::unique_ptr<Open> h;
};

} // namespace drvtest
