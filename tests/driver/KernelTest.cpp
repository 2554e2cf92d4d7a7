// The kernel-services layer: completion order, cancel, pool accounting and
// faults, events, interrupt-level rules, name spaces, descriptor parsing.
#include "driver/kernel/Kernel.h"
#include "driver/kernel/Usb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Counts rule breaking instead of aborting, for the tests that break rules.
class Lenient {
public:
    // Turns off aborting on violations while it lives and remembers the violation count at
    // construction.
    Lenient() : before_(pyr::kern::Violations()) { pyr::kern::SetAbortOnViolation(false); }
    // Switches aborting back on, whatever the setting was before construction.
    ~Lenient() { pyr::kern::SetAbortOnViolation(true); }
    // Only the violations since construction.
    long Count() const { return pyr::kern::Violations() - before_; }

private:
    long before_;
};

// A three-device stack whose drivers note the order their completion
// routines run in.
std::vector<std::string>* g_log;
// When set, the middle completion routine returns STATUS_MORE_PROCESSING_REQUIRED, which stops
// completion before the top routine runs.
bool g_middleHolds = false;

// Logs the context string, which is the name passed to IoSetCompletionRoutine.
NTSTATUS Note(DEVICE_OBJECT*, IRP* irp, void* context) {
    g_log->push_back(static_cast<const char*>(context));
    if (g_middleHolds && std::string(static_cast<const char*>(context)) == "middle")
        return STATUS_MORE_PROCESSING_REQUIRED;
    (void)irp;
    return STATUS_SUCCESS;
}

// Copies its stack location to the next one so the lower driver sees the same request. It
// registers Note for success, error and cancel alike (TRUE, TRUE, TRUE); PassDownMiddle does the
// same with "middle".
NTSTATUS PassDownTop(DEVICE_OBJECT* device, IRP* irp) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, Note, const_cast<char*>("top"), TRUE, TRUE, TRUE);
    return IoCallDriver(device->LowerDevice_, irp);
}
NTSTATUS PassDownMiddle(DEVICE_OBJECT* device, IRP* irp) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, Note, const_cast<char*>("middle"), TRUE, TRUE, TRUE);
    return IoCallDriver(device->LowerDevice_, irp);
}
// The bottom driver registers no routine. Logging "bottom" before IoCompleteRequest puts it ahead
// of the completion routines that the call sets off.
NTSTATUS CompleteBottom(DEVICE_OBJECT*, IRP* irp) {
    g_log->push_back("bottom");
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Each driver's DriverExtension points at its own Extension before IoCreateDevice uses it.
struct Stack {
    DRIVER_OBJECT top{}, middle{}, bottom{};
    DEVICE_OBJECT* devs[3]{};
    Stack() {
        for (auto* d : {&top, &middle, &bottom})
            d->DriverExtension = &d->Extension;
        top.MajorFunction[IRP_MJ_DEVICE_CONTROL] = PassDownTop;
        middle.MajorFunction[IRP_MJ_DEVICE_CONTROL] = PassDownMiddle;
        bottom.MajorFunction[IRP_MJ_DEVICE_CONTROL] = CompleteBottom;
        EXPECT_EQ(IoCreateDevice(&bottom, 0, nullptr, 0x22, 0, FALSE, &devs[2]), STATUS_SUCCESS);
        EXPECT_EQ(IoCreateDevice(&middle, 0, nullptr, 0x22, 0, FALSE, &devs[1]), STATUS_SUCCESS);
        EXPECT_EQ(IoCreateDevice(&top, 0, nullptr, 0x22, 0, FALSE, &devs[0]), STATUS_SUCCESS);
        // IoAttachDeviceToDeviceStack returns the device that was on top of the stack. Middle
        // lands on bottom, then top lands on middle, giving a StackSize of 3, one location per
        // device.
        EXPECT_EQ(IoAttachDeviceToDeviceStack(devs[1], devs[2]), devs[2]);
        EXPECT_EQ(IoAttachDeviceToDeviceStack(devs[0], devs[2]), devs[1]);
        EXPECT_EQ(devs[0]->StackSize, 3);
    }
    ~Stack() {
        // Detaching from middle removes top, then detaching from bottom removes middle, before all
        // three are deleted.
        IoDetachDevice(devs[1]);
        IoDetachDevice(devs[2]);
        for (auto* d : devs)
            IoDeleteDevice(d);
    }
};

} // namespace

TEST(Kernel, CompletionRoutinesRunBottomUpAndCanHoldTheRequest) {
    for (bool hold : {false, true}) {
        SCOPED_TRACE(hold);
        std::vector<std::string> log;
        g_log = &log;
        g_middleHolds = hold;
        Stack stack;
        pyr::kern::SystemRequest r;
        r.major = IRP_MJ_DEVICE_CONTROL;
        if (!hold) {
            // Completion routines run from the lowest one registered upward, so the log reads
            // bottom, then middle, then top.
            IO_STATUS_BLOCK st = pyr::kern::SendRequestAndWait(stack.devs[2], r);
            EXPECT_EQ(st.Status, STATUS_SUCCESS);
            EXPECT_EQ(log, (std::vector<std::string>{"bottom", "middle", "top"}));
        } else {
            // A request of our own so it can be finished by hand.
            IRP* irp = IoAllocateIrp(stack.devs[0]->StackSize, FALSE);
            ASSERT_NE(irp, nullptr);
            IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
            IoCallDriver(stack.devs[0], irp);
            // Middle held the request, so top's routine never ran and the IRP stays unfinished; it
            // is freed by hand, and the final LiveIrps check confirms nothing is left.
            EXPECT_EQ(log, (std::vector<std::string>{"bottom", "middle"}));
            IoFreeIrp(irp);
        }
        g_middleHolds = false;
    }
    EXPECT_EQ(pyr::kern::LiveIrps(), 0);
}

namespace {
int g_cancelled = 0;
// A cancel routine is entered holding the cancel spin lock and must release it at the saved
// CancelIrql; the PASSIVE_LEVEL check afterwards shows it was released.
void CancelNote(DEVICE_OBJECT*, IRP* irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    ++g_cancelled;
}
} // namespace

TEST(Kernel, CancelCallsTheRoutineOnce) {
    IRP* irp = IoAllocateIrp(1, FALSE);
    g_cancelled = 0;
    // With no cancel routine, IoCancelIrp returns FALSE but still sets Cancel; IoReuseIrp clears
    // the flag again.
    EXPECT_EQ(IoCancelIrp(irp), FALSE);   // nothing to call yet
    EXPECT_TRUE(irp->Cancel.load());
    IoReuseIrp(irp, STATUS_SUCCESS);
    EXPECT_FALSE(irp->Cancel.load());
    IoSetCancelRoutine(irp, CancelNote);
    // The first cancel calls the routine. The second finds none left to call, so the routine runs
    // once in all.
    EXPECT_EQ(IoCancelIrp(irp), TRUE);
    EXPECT_EQ(IoCancelIrp(irp), FALSE);
    EXPECT_EQ(g_cancelled, 1);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    IoFreeIrp(irp);
}

TEST(Kernel, PoolCountsBlocksByTagAndCatchesDoubleFrees) {
    const ULONG a = MakePoolTag('a', 'a', 'a', 'a'), b = MakePoolTag('b', 'b', 'b', 'b');
    void* p = ExAllocatePoolWithTag(NonPagedPool, 10, a);
    void* q = ExAllocatePoolWithTag(NonPagedPool, 10, b);
    void* r = ExAllocatePoolWithTag(NonPagedPool, 10, b);
    EXPECT_EQ(pyr::kern::LivePoolBlocks(a), 1);
    EXPECT_EQ(pyr::kern::LivePoolBlocks(b), 2);
    // q is freed without a tag, which is accepted.
    ExFreePoolWithTag(p, a);
    ExFreePool(q);
    {
        Lenient lenient;
        // Both the double free of q and the wrong-tag free of r count as violations. r stays
        // allocated until it is freed with its own tag below.
        ExFreePoolWithTag(q, b);   // twice
        ExFreePoolWithTag(r, a);   // wrong tag: refused, still held
        EXPECT_EQ(lenient.Count(), 2);
    }
    ExFreePoolWithTag(r, b);
    EXPECT_EQ(pyr::kern::LivePoolBlocks(), 0);
}

TEST(Kernel, TheChosenAllocationFails) {
    // Counts allocations of every kind from here on: the second one fails, which is the IRP, while
    // the pool block and the MDL succeed.
    pyr::kern::FailAllocation(2);
    void* first = ExAllocatePoolWithTag(NonPagedPool, 8, 1);
    IRP* second = IoAllocateIrp(1, FALSE);
    MDL* third = IoAllocateMdl(first, 8, FALSE, FALSE, nullptr);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    IoFreeMdl(third);
    ExFreePool(first);
    EXPECT_EQ(pyr::kern::LiveMdls(), 0);
    // The IRP that failed to allocate adds nothing to the live count.
    EXPECT_EQ(pyr::kern::LiveIrps(), 0);
}

TEST(Kernel, EventsAndTimedWaits) {
    KEVENT n, s;
    KeInitializeEvent(&n, NotificationEvent, FALSE);
    KeInitializeEvent(&s, SynchronizationEvent, FALSE);
    // A negative value is a relative wait in 100 ns units: 10 * 1000 * 20 = 200000 units, which is
    // 20 ms.
    LARGE_INTEGER shortWait{-10 * 1000 * 20};   // 20 ms
    EXPECT_EQ(KeWaitForSingleObject(&n, Executive, KernelMode, FALSE, &shortWait), STATUS_TIMEOUT);
    KeSetEvent(&n, 0, FALSE);
    KeSetEvent(&s, 0, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(&n, Executive, KernelMode, FALSE, &shortWait), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&n), 1);   // notification events stay set
    EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &shortWait), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&s), 0);   // synchronization events clear on a wait
    EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &shortWait), STATUS_TIMEOUT);
}

TEST(Kernel, InterruptLevelRules) {
    Lenient lenient;
    KEVENT e;
    KeInitializeEvent(&e, NotificationEvent, TRUE);
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    // Taking the spin lock raises the level to DISPATCH_LEVEL, where only waits that cannot block
    // are allowed.
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    LARGE_INTEGER zero{0};
    // A zero timeout only tests the event, so it is allowed.
    KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero);   // a test is allowed
    EXPECT_EQ(lenient.Count(), 0);
    KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, nullptr);  // a blocking wait is not
    EXPECT_EQ(lenient.Count(), 1);
    KIRQL again;
    KeAcquireSpinLock(&lock, &again);   // the same lock twice
    EXPECT_EQ(lenient.Count(), 2);
    // Lowering back to DISPATCH_LEVEL and releasing with the saved level returns to PASSIVE_LEVEL
    // with no further violation.
    KeLowerIrql(DISPATCH_LEVEL);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(lenient.Count(), 2);
}

TEST(Kernel, NamesCollide) {
    DRIVER_OBJECT d{};
    d.DriverExtension = &d.Extension;
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, u"\\Device\\Probe-0");
    RtlInitUnicodeString(&link, u"\\DosDevices\\Probe-0");
    DEVICE_OBJECT* a = nullptr;
    DEVICE_OBJECT* b = nullptr;
    ASSERT_EQ(IoCreateDevice(&d, 0, &name, 0x22, 0, FALSE, &a), STATUS_SUCCESS);
    // The duplicate name is refused and b is left null. Symbolic links follow the same rule, and
    // deleting a link a second time reports it as not found.
    EXPECT_EQ(IoCreateDevice(&d, 0, &name, 0x22, 0, FALSE, &b), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_SUCCESS);
    EXPECT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(IoDeleteSymbolicLink(&link), STATUS_SUCCESS);
    EXPECT_EQ(IoDeleteSymbolicLink(&link), STATUS_OBJECT_NAME_NOT_FOUND);
    IoDeleteDevice(a);
    // Deleting the device removes its name from the name space.
    EXPECT_FALSE(pyr::kern::DeviceNameExists(u"\\Device\\Probe-0"));
}

TEST(Kernel, PartialListsStayInsideTheirSource) {
    std::vector<uint8_t> buffer(1000);
    MDL* whole = IoAllocateMdl(buffer.data(), 1000, FALSE, FALSE, nullptr);
    MDL* part = IoAllocateMdl(buffer.data(), 1000, FALSE, FALSE, nullptr);
    // Offset 900 plus 100 bytes ends exactly at 1000, inside the source.
    IoBuildPartialMdl(whole, part, buffer.data() + 900, 100);
    EXPECT_EQ(MmGetMdlVirtualAddress(part), buffer.data() + 900);
    EXPECT_EQ(MmGetMdlByteCount(part), 100u);
    {
        Lenient lenient;
        // Offset 901 would end at 1001, one byte past the source. It counts as a violation and
        // leaves the partial list with a byte count of 0.
        IoBuildPartialMdl(whole, part, buffer.data() + 901, 100);
        EXPECT_EQ(lenient.Count(), 1);
        EXPECT_EQ(MmGetMdlByteCount(part), 0u);
    }
    IoFreeMdl(part);
    IoFreeMdl(whole);
}

namespace {

// Prefixes a 9-byte configuration header of type 2 and writes the total size into byte 2. Byte 3
// stays 0, so the total must stay under 256; Config(iface0) gives 18.
std::vector<uint8_t> Config(std::vector<uint8_t> body) {
    std::vector<uint8_t> c{9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    c.insert(c.end(), body.begin(), body.end());
    c[2] = static_cast<uint8_t>(c.size());
    return c;
}

} // namespace

TEST(Usb, ParsingStaysWithinTheConfiguration) {
    // Interface descriptors are 9 bytes of type 4, and byte 3 is the alternate setting (0 here, 1
    // in iface1). Endpoints are 7 bytes of type 5.
    const std::vector<uint8_t> iface0{9, 4, 0, 0, 1, 0xFF, 0, 0, 0};
    const std::vector<uint8_t> ep{7, 5, 0x81, 2, 0, 2, 0};
    const std::vector<uint8_t> iface1{9, 4, 0, 1, 1, 0xFF, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> config;
        LONG alternate;
        int found;   // offset of the interface found, -1 for none
    };
    std::vector<uint8_t> both = iface0;
    both.insert(both.end(), ep.begin(), ep.end());
    both.insert(both.end(), iface1.begin(), iface1.end());
    both.insert(both.end(), ep.begin(), ep.end());
    std::vector<uint8_t> zeroFirst = {0, 5, 0, 0};
    zeroFirst.insert(zeroFirst.end(), iface0.begin(), iface0.end());
    std::vector<uint8_t> truncated = Config(iface0);
    // Config(iface0) is 18 bytes long. A total length of 14 cuts off the interface that starts at
    // 9.
    truncated[2] = 14;   // the interface runs past the total length
    // After the 9-byte header, iface0 sits at 9 and iface1 at 9 + 9 + 7 = 25. Alternate -1 matches
    // any setting. In zeroFirst, a zero-length descriptor at 9 stops the walk, so the iface0
    // behind it is never reached.
    const Case cases[] = {
        {"first interface", Config(both), -1, 9},
        {"alternate 1", Config(both), 1, 25},
        {"missing alternate", Config(both), 2, -1},
        {"zero-length descriptor ends the walk", Config(zeroFirst), -1, -1},
        {"interface past the total length", truncated, -1, -1},
        {"no interface", Config({}), -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parser takes non-const pointers, so each case works on its own copy.
        std::vector<uint8_t> bytes = c.config;
        auto* cfg = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(bytes.data());
        // The config is passed as both the descriptor and the start of the search. The -1 values
        // match any interface number, class, subclass and protocol, so only the alternate setting
        // varies.
        USB_INTERFACE_DESCRIPTOR* d = USBD_ParseConfigurationDescriptorEx(cfg, cfg, -1, c.alternate, -1, -1, -1);
        if (c.found < 0)
            EXPECT_EQ(d, nullptr);
        else
            EXPECT_EQ(reinterpret_cast<uint8_t*>(d), bytes.data() + c.found);
    }
}

TEST(Usb, ConfigurationRequestNeedsEveryEndpoint) {
    // Declares 2 endpoints: 0x01 bulk (type 2) with packet size 0x200, then 0x81 interrupt (type
    // 3) with packet size 64 and interval 4.
    std::vector<uint8_t> good = Config({9, 4, 0, 0, 2, 0xFF, 0, 0, 0, 7, 5, 0x01, 2, 0, 2, 0, 7, 5, 0x81, 3, 64, 0, 4});
    auto* cfg = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(good.data());
    // The empty second entry ends the list.
    USBD_INTERFACE_LIST_ENTRY list[2] = {{reinterpret_cast<USB_INTERFACE_DESCRIPTOR*>(good.data() + 9), nullptr}, {}};
    URB* urb = USBD_CreateConfigurationRequestEx(cfg, list);
    ASSERT_NE(urb, nullptr);
    // The request rewrites the list entry to point at the interface information inside the URB,
    // sized for two pipes.
    ASSERT_EQ(list[0].Interface, &urb->UrbSelectConfiguration.Interface);
    EXPECT_EQ(list[0].Interface->NumberOfPipes, 2u);
    EXPECT_EQ(list[0].Interface->Length, GET_USBD_INTERFACE_SIZE(2));
    EXPECT_EQ(UsbdPipe(list[0].Interface, 1)->EndpointAddress, 0x81);
    EXPECT_EQ(UsbdPipe(list[0].Interface, 1)->PipeType, UsbdPipeTypeInterrupt);
    EXPECT_EQ(UsbdPipe(list[0].Interface, 1)->MaximumPacketSize, 64);
    ExFreePool(urb);

    // The interface claims 3 endpoints but only one follows, so the request is refused and no pool
    // block remains.
    std::vector<uint8_t> missing = Config({9, 4, 0, 0, 3, 0xFF, 0, 0, 0, 7, 5, 0x01, 2, 0, 2, 0});
    cfg = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(missing.data());
    list[0] = {reinterpret_cast<USB_INTERFACE_DESCRIPTOR*>(missing.data() + 9), nullptr};
    EXPECT_EQ(USBD_CreateConfigurationRequestEx(cfg, list), nullptr);
    EXPECT_EQ(pyr::kern::LivePoolBlocks(), 0);
}
