// Devices and naming, start, stop, capabilities, power and removal.
#include "DriverFixture.h"

#include <chrono>
#include <functional>
#include <future>
#include <thread>

using namespace drvtest;

namespace {

// The requests a successful start sends, in order: the device descriptor (type 1, 18 bytes), the
// first 9 bytes of the configuration descriptor (type 2), then the whole configuration at its full
// length of 76, and finally the configuration select with the maximum transfer size of each pipe.
const std::vector<std::string> kStartTrace = {
    "PNP START_DEVICE",
    "GET_DESCRIPTOR type=1 index=0 lang=0 length=18",
    "GET_DESCRIPTOR type=2 index=0 lang=0 length=9",
    "GET_DESCRIPTOR type=2 index=0 lang=0 length=76",
    "SELECT_CONFIGURATION interface=0 alt=0 max=1024,1024,4194303",
};

} // namespace

TEST_F(DriverTest, DevicesAreNumberedAndTheThirtyThirdIsRefused) {
    std::vector<int> nodes;
    for (int i = 0; i < 32; ++i) {
        int node;
        ASSERT_EQ(Plug(&node), STATUS_SUCCESS) << i;
        nodes.push_back(node);
    }
    struct Case {
        unsigned n;
        char16_t last;
    };
    // The name's last character is '0' + number: 10 gives ':' and 31 gives 'O' (0x30 + 31 = 0x4F).
    // That makes 32 names, so a 33rd camera gets STATUS_OBJECT_NAME_COLLISION, node -1, and no new
    // link.
    for (Case c : {Case{0, u'0'}, Case{9, u'9'}, Case{10, u':'}, Case{31, u'O'}}) {
        std::u16string link = u"\\DosDevices\\TvexK31-" + std::u16string(1, c.last);
        std::u16string dev = u"\\Device\\TvexK31-" + std::u16string(1, c.last);
        EXPECT_TRUE(pyr::kern::LinkExists(link)) << c.n;
        EXPECT_TRUE(pyr::kern::DeviceNameExists(dev)) << c.n;
        // The link leads to the device of that number.
        Open h(u"\\\\.\\TvexK31-" + std::u16string(1, c.last));
        EXPECT_EQ(h.status, STATUS_SUCCESS) << c.n;
        EXPECT_EQ(std::u16string(Ext(nodes[c.n])->linkName), link);
    }
    int extra;
    EXPECT_EQ(Plug(&extra), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(extra, -1);
    EXPECT_EQ(pyr::kern::Links().size(), 32u);

    // A freed number is taken again by the next camera.
    ASSERT_EQ(pnp->Remove(nodes[9]), STATUS_SUCCESS);
    EXPECT_FALSE(pyr::kern::LinkExists(LinkOf(9)));
    int again;
    ASSERT_EQ(Plug(&again), STATUS_SUCCESS);
    EXPECT_TRUE(pyr::kern::LinkExists(LinkOf(9)));
}

TEST_F(DriverTest, StartSendsItsRequestsInOrder) {
    int node;
    ASSERT_EQ(Plug(&node), STATUS_SUCCESS);
    EXPECT_EQ(Trace(node), kStartTrace);
    CAMDRV_EXTENSION* ext = Ext(node);
    EXPECT_EQ(ext->started.load(), 1);
    ASSERT_NE(ext->deviceDescriptor, nullptr);
    EXPECT_EQ(ext->deviceDescriptor->idVendor, pyr::usbsim::kCameraVendorId);
    ASSERT_NE(ext->interfaceInfo, nullptr);
    ASSERT_EQ(ext->interfaceInfo->NumberOfPipes, 3u);
    // Pipe 0 is the out endpoint 0x01, and pipes 1 and 2 are the in endpoints 0x81 and 0x82 (bit 7
    // set). Only pipe 2 has the large maximum of 0x3FFFFF, which matches the start trace.
    const UCHAR addresses[] = {0x01, 0x81, 0x82};
    for (ULONG i = 0; i < 3; ++i) {
        USBD_PIPE_INFORMATION* p = UsbdPipe(ext->interfaceInfo, i);
        EXPECT_EQ(p->EndpointAddress, addresses[i]);
        EXPECT_EQ(p->PipeType, UsbdPipeTypeBulk);
        EXPECT_NE(p->PipeHandle, nullptr);
        EXPECT_EQ(p->MaximumTransferSize, i == 2 ? 0x3FFFFFu : 1024u);
    }
    EXPECT_NE(ext->configurationHandle, nullptr);
    EXPECT_EQ(Ext(node)->pdo, pnp->Pdo(node));
    EXPECT_EQ(Ext(node)->lowerDevice, pnp->Pdo(node));
    // A finished add clears DO_DEVICE_INITIALIZING, and the device does direct I/O.
    EXPECT_EQ(pnp->Fdo(node)->Flags.load() & DO_DEVICE_INITIALIZING, 0u);
    EXPECT_NE(pnp->Fdo(node)->Flags.load() & DO_DIRECT_IO, 0u);
}

// Opens fail with STATUS_UNSUCCESSFUL until Start, while openCount follows live handles. Setting
// removing by hand makes opens return STATUS_DELETE_PENDING, and the flag is cleared again
// afterwards.
TEST_F(DriverTest, CreateIsRefusedBeforeStartAndWhileRemoving) {
    int node;
    ASSERT_EQ(pnp->Add(bus->CreatePdo(std::make_shared<SimCamera>()), &node), STATUS_SUCCESS);
    {
        Open h(LinkOf(0));
        EXPECT_EQ(h.status, STATUS_UNSUCCESSFUL);
    }
    ASSERT_EQ(pnp->Start(node), STATUS_SUCCESS);
    {
        Open h(LinkOf(0));
        EXPECT_EQ(h.status, STATUS_SUCCESS);
        EXPECT_EQ(Ext(node)->openCount, 1);
    }
    EXPECT_EQ(Ext(node)->openCount, 0);
    Ext(node)->removing.store(1);
    {
        Open h(LinkOf(0));
        EXPECT_EQ(h.status, STATUS_DELETE_PENDING);
    }
    Ext(node)->removing.store(0);
}

TEST_F(DriverTest, EveryStartFailureLeavesTheDeviceStoppedAndHoldingNothing) {
    struct Case {
        const char* name;
        std::function<void(SimCamera&)> spoil;
    };
    auto setConfig = [](size_t at, uint8_t value) {
        return [at, value](SimCamera& c) { c.configDescriptor[at] = value; };
    };
    // Bytes 2 and 3 of the configuration descriptor are its little-endian total length, byte 0 its
    // own length and byte 9 the interface descriptor's length. The endpoint case keeps 25 bytes,
    // enough for the configuration, the interface and only one 7-byte endpoint. Every case must
    // fail the start with nothing held and no link left after removal.
    const Case cases[] = {
        {"bus refuses the start", [](SimCamera& c) { c.failStart = true; }},
        {"descriptor reads fail", [](SimCamera& c) { c.failDescriptorReads = true; }},
        {"configuration refused", [](SimCamera& c) { c.failConfiguration = true; }},
        {"total length below 9", [=](SimCamera& c) { setConfig(2, 5)(c); setConfig(3, 0)(c); }},
        {"zero length configuration", setConfig(0, 0)},
        {"zero length interface", setConfig(9, 0)},
        {"no interface", [](SimCamera& c) { c.configDescriptor.resize(9); c.configDescriptor[2] = 9; c.configDescriptor[3] = 0; }},
        {"more endpoints than present", [](SimCamera& c) {
             c.configDescriptor.resize(9 + 9 + 7);
             c.configDescriptor[2] = 25;
             c.configDescriptor[3] = 0;
         }},
        {"total length past the data", [](SimCamera& c) { c.configDescriptor[2] = 200; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = std::make_shared<SimCamera>();
        c.spoil(*camera);
        int node;
        NTSTATUS st = Plug(&node, camera);
        ASSERT_GE(node, 0);
        EXPECT_FALSE(NT_SUCCESS(st));
        EXPECT_EQ(Ext(node)->started.load(), 0);
        EXPECT_EQ(Ext(node)->deviceDescriptor, nullptr);
        EXPECT_EQ(Ext(node)->interfaceInfo, nullptr);
        EXPECT_EQ(pyr::kern::LivePoolBlocks(), 0);
        EXPECT_EQ(pyr::kern::LiveIrps(), 0);
        // A device that never started leaves no link behind when removed.
        ASSERT_EQ(pnp->Remove(node), STATUS_SUCCESS);
        EXPECT_FALSE(pyr::kern::LinkExists(LinkOf(0)));
        EXPECT_FALSE(pyr::kern::DeviceNameExists(DeviceOf(0)));
    }
}

// Allocation failure is armed only around Start, with n raised each round until a start succeeds.
// Every failed attempt must leave the device not started and hold no pool blocks or IRPs. The
// device is removed each round, so rounds do not affect each other.
TEST_F(DriverTest, AllocationFailuresDuringStartFailCleanly) {
    bool started = false;
    for (long n = 1; n < 60 && !started; ++n) {
        SCOPED_TRACE(n);
        int node;
        ASSERT_EQ(pnp->Add(bus->CreatePdo(std::make_shared<SimCamera>()), &node), STATUS_SUCCESS);
        pyr::kern::FailAllocation(n);
        NTSTATUS st = pnp->Start(node);
        pyr::kern::FailAllocation(0);
        if (NT_SUCCESS(st)) {
            started = true;
            EXPECT_EQ(Ext(node)->started.load(), 1);
        } else {
            EXPECT_EQ(Ext(node)->started.load(), 0);
            EXPECT_EQ(pyr::kern::LivePoolBlocks(), 0);
            EXPECT_EQ(pyr::kern::LiveIrps(), 0);
        }
        ASSERT_EQ(pnp->Remove(node), STATUS_SUCCESS);
    }
    EXPECT_TRUE(started);
}

TEST_F(DriverTest, AddDeviceUndoesItselfWhenTheStackIsGoing) {
    DEVICE_OBJECT* pdo = bus->CreatePdo(std::make_shared<SimCamera>());
    // Marking the PDO deleted makes AddDevice fail with STATUS_NO_SUCH_DEVICE and undo its link,
    // device name and device object. The flag is restored before DeletePdo.
    pdo->Deleted_.store(true);   // the stack below is being torn down
    EXPECT_EQ(CamDrvAddDevice(driver, pdo), STATUS_NO_SUCH_DEVICE);
    EXPECT_TRUE(pyr::kern::Links().empty());
    EXPECT_FALSE(pyr::kern::DeviceNameExists(DeviceOf(0)));
    EXPECT_EQ(driver->DeviceObject, nullptr);
    pdo->Deleted_.store(false);
    bus->DeletePdo(pdo);
}

TEST_F(DriverTest, CapabilitiesByVersion) {
    int node;
    ASSERT_EQ(Plug(&node), STATUS_SUCCESS);
    struct Case {
        USHORT version;
        ULONG surpriseRemovalOk;
    };
    // Version 0 gets SurpriseRemovalOK 0, and versions 1 and 2 get 1. Each query sends one request
    // down, and the bus's answer is kept.
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{2, 1}}) {
        bus->ClearTrace(pnp->Pdo(node));
        DEVICE_CAPABILITIES caps{};
        EXPECT_EQ(pnp->QueryCapabilities(node, c.version, &caps), STATUS_SUCCESS);
        EXPECT_EQ(caps.SurpriseRemovalOK, c.surpriseRemovalOk) << c.version;
        EXPECT_EQ(caps.Removable, 1u);   // the bus's answer came back either way
        EXPECT_EQ(Trace(node), std::vector<std::string>{"PNP QUERY_CAPABILITIES version=" + std::to_string(c.version)});
    }
}

TEST_F(DriverTest, StopUnconfiguresAndARestartReplacesTheCopies) {
    int node;
    ASSERT_EQ(Plug(&node), STATUS_SUCCESS);
    // The driver holds two blocks under its tag; the restart must end with the same count, so
    // start replaces the copies instead of adding to them.
    long held = pyr::kern::LivePoolBlocks(kCamDrvPoolTag);
    EXPECT_EQ(held, 2);   // device descriptor and interface information
    bus->ClearTrace(pnp->Pdo(node));
    EXPECT_EQ(pnp->Stop(node), STATUS_SUCCESS);
    // Stop selects no configuration, yet started stays 1, and bulk requests fail until the next
    // start.
    EXPECT_EQ(Trace(node), (std::vector<std::string>{"PNP STOP_DEVICE", "SELECT_CONFIGURATION none"}));
    EXPECT_EQ(Ext(node)->started.load(), 1);   // the flag stays as it was

    // The pipes no longer work while stopped.
    {
        Open h(LinkOf(0));
        ASSERT_EQ(h.status, STATUS_SUCCESS);
        std::vector<uint8_t> block(64, 0);
        ULONG bytes = 0;
        EXPECT_FALSE(NT_SUCCESS(h.Control(IOCTL_CAM_BULK_INDIRECT, U32(0), block.data(), 64, &bytes)));
    }

    bus->ClearTrace(pnp->Pdo(node));
    ASSERT_EQ(pnp->Start(node), STATUS_SUCCESS);
    EXPECT_EQ(Trace(node), kStartTrace);
    EXPECT_EQ(pyr::kern::LivePoolBlocks(kCamDrvPoolTag), held);
}

TEST_F(DriverTest, UnknownPlugAndPlayRequestsAndPowerPassThrough) {
    int node;
    ASSERT_EQ(Plug(&node), STATUS_SUCCESS);
    bus->ClearTrace(pnp->Pdo(node));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(pnp->SetPower(node, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(pnp->SendPnp(node, IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    // IRP_MN code 0x18 is answered by no one and ends with STATUS_NOT_SUPPORTED. The trace then
    // holds 20 power entries (PowerDeviceD0 shows as state=1), the stop query and 0x18, 22 in all.
    EXPECT_EQ(pnp->SendPnp(node, 0x18), STATUS_NOT_SUPPORTED);   // not answered by anyone
    std::vector<std::string> trace = Trace(node);
    ASSERT_EQ(trace.size(), 22u);
    EXPECT_EQ(trace[0], "POWER SET_POWER state=1");
    EXPECT_EQ(trace[20], "PNP QUERY_STOP_DEVICE");
    EXPECT_EQ(trace[21], "PNP 0x18");
}

TEST_F(DriverTest, RemoveEndsARequestHeldOnTheBus) {
    int node;
    ASSERT_EQ(Plug(&node), STATUS_SUCCESS);
    DEVICE_OBJECT* pdo = pnp->Pdo(node);
    Open h(LinkOf(0));
    ASSERT_EQ(h.status, STATUS_SUCCESS);

    // A reply read on pipe 1 that the camera never answers.
    std::vector<uint8_t> reply(64);
    auto read = std::async(std::launch::async, [&] {
        ULONG bytes = 0;
        return h.Control(IOCTL_CAM_BULK_OUTDIRECT, U32(1), reply.data(), 64, &bytes);
    });
    ASSERT_TRUE(bus->WaitPendingReads(pdo, 1, 1, 20000));
    // ioCount is 2 while the single read waits on the bus.
    EXPECT_EQ(Ext(node)->ioCount, 2);

    // Removal must end the held read with a failure and free every IRP. The still-open handle then
    // gets STATUS_DELETE_PENDING with 0 bytes, and a new open finds no name.
    ASSERT_EQ(pnp->Remove(node), STATUS_SUCCESS);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(NT_SUCCESS(read.get()));
    EXPECT_FALSE(pyr::kern::LinkExists(LinkOf(0)));
    EXPECT_EQ(pyr::kern::LiveIrps(), 0);

    // The handle outlives the device: its requests are refused.
    ULONG bytes = 99;
    EXPECT_EQ(h.Control(IOCTL_CAM_NOP, {}, nullptr, 0, &bytes), STATUS_DELETE_PENDING);
    EXPECT_EQ(bytes, 0u);
    Open late(LinkOf(0));
    EXPECT_EQ(late.status, STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(DriverTest, SurpriseRemovalDuringARead) {
    int node;
    ASSERT_EQ(Plug(&node), STATUS_SUCCESS);
    DEVICE_OBJECT* pdo = pnp->Pdo(node);
    Open h(LinkOf(0));
    ASSERT_EQ(h.status, STATUS_SUCCESS);
    std::vector<uint8_t> reply(64);
    auto read = std::async(std::launch::async, [&] {
        ULONG bytes = 0;
        return h.Control(IOCTL_CAM_BULK_OUTDIRECT, U32(1), reply.data(), 64, &bytes);
    });
    ASSERT_TRUE(bus->WaitPendingReads(pdo, 1, 1, 20000));
    // Surprise removal alone ends the pending read with a failure and deletes the link.
    ASSERT_EQ(pnp->SurpriseRemove(node), STATUS_SUCCESS);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(NT_SUCCESS(read.get()));
    EXPECT_FALSE(pyr::kern::LinkExists(LinkOf(0)));
}

TEST_F(DriverTest, AttachStopStartRemoveLeavesNothingBehind) {
    // Each of 3 rounds runs a whole plug, open, stop, restart and remove cycle, and checks that no
    // pool blocks, IRPs, MDLs, devices or links remain, so no leak can build up across rounds.
    for (int round = 0; round < 3; ++round) {
        int node;
        ASSERT_EQ(Plug(&node), STATUS_SUCCESS);
        {
            Open h(LinkOf(0));
            ASSERT_EQ(h.status, STATUS_SUCCESS);
        }
        ASSERT_EQ(pnp->Stop(node), STATUS_SUCCESS);
        ASSERT_EQ(pnp->Start(node), STATUS_SUCCESS);
        ASSERT_EQ(pnp->Remove(node), STATUS_SUCCESS);
        EXPECT_EQ(pyr::kern::LivePoolBlocks(), 0);
        EXPECT_EQ(pyr::kern::LiveIrps(), 0);
        EXPECT_EQ(pyr::kern::LiveMdls(), 0);
        EXPECT_EQ(pyr::kern::LiveDevices(), 0);
        EXPECT_TRUE(pyr::kern::Links().empty());
    }
}
