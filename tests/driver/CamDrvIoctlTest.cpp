// Device controls and pipe transfers.
#include "DriverFixture.h"

#include <algorithm>
#include <chrono>
#include <future>

using namespace drvtest;

namespace {

// Runs each control against the simulated camera that OpenCameraTest opens. bus records every USB
// request sent to pdo as a trace line, and the tests compare those lines.
class IoctlTest : public OpenCameraTest {
protected:
    // Writes a command block on pipe 0.
    NTSTATUS Command(std::vector<uint8_t> block) {
        // Command blocks on pipe 0 are 64 bytes, so shorter ones are zero-padded. The pipe index
        // goes in the input and the block in the buffer, which the trace shows as BULK_OUT on pipe
        // 0.
        block.resize(64, 0);
        return Control(IOCTL_CAM_BULK_INDIRECT, U32(0), &block);
    }

    NTSTATUS SetTimeout(uint32_t selector, int32_t ms) {
        // The input is the selector followed by the milliseconds, 8 bytes in all.
        std::vector<uint8_t> in = U32(selector);
        std::vector<uint8_t> v = U32(static_cast<uint32_t>(ms));
        in.insert(in.end(), v.begin(), v.end());
        return Control(IOCTL_CAM_SET_TIMEOUT, in);
    }
};

std::vector<uint8_t> SetFrameSize(uint32_t size) {
    // Command 9 with a 4-byte size sets how many bytes the simulated camera sends per frame.
    // 200000 makes a large read need several pieces.
    std::vector<uint8_t> b{9};
    std::vector<uint8_t> v = U32(size);
    b.insert(b.end(), v.begin(), v.end());
    return b;
}

} // namespace

// The input is a 4-byte pipe index, and the buffer length is checked against that pipe's maximum.
// The camera has 3 pipes, so index 3 is the first bad one, and pipe 0 takes up to 1024 bytes.
TEST_F(IoctlTest, PipeChecks) {
    std::vector<uint8_t> buf(64);
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        ULONG length;
        NTSTATUS expected;
    };
    const Case cases[] = {
        {"index equal to the pipe count", U32(3), 64, STATUS_INVALID_PARAMETER},
        {"index far out", U32(0xFFFFFFFF), 64, STATUS_INVALID_PARAMETER},
        {"short index", {0, 0}, 64, STATUS_INVALID_PARAMETER},
        {"no index", {}, 64, STATUS_INVALID_PARAMETER},
        {"length above the pipe's maximum", U32(0), 1025, STATUS_INVALID_PARAMETER},
        {"length at the maximum", U32(0), 1024, STATUS_SUCCESS},
    };
    for (ULONG code : {IOCTL_CAM_BULK_INDIRECT, IOCTL_CAM_BULK_OUTDIRECT, IOCTL_CAM_BULK_LARGE_INDIRECT}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " code " + std::to_string(code));
            // Only the cases with a 64-byte buffer apply to the large control.
            if (code == IOCTL_CAM_BULK_LARGE_INDIRECT && c.length > 64)
                continue;   // large transfers have no length limit
            std::vector<uint8_t> out(c.length);
            EXPECT_EQ(Control(code, c.input, &out), c.expected);
        }
    }
    // No interface information at all.
    CAMDRV_EXTENSION* ext = Ext(node);
    // Without interface information, both kinds of transfer fail with STATUS_UNSUCCESSFUL rather
    // than invalid parameter. The pointer is put back so the rest of the test and the fixture see
    // the pipes again.
    USBD_INTERFACE_INFORMATION* saved = ext->interfaceInfo;
    ext->interfaceInfo = nullptr;
    EXPECT_EQ(Control(IOCTL_CAM_BULK_INDIRECT, U32(0), &buf), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Control(IOCTL_CAM_BULK_LARGE_INDIRECT, U32(0), &buf), STATUS_UNSUCCESSFUL);
    ext->interfaceInfo = saved;
    // A large transfer of nothing is refused.
    std::vector<uint8_t> none;
    EXPECT_EQ(Control(IOCTL_CAM_BULK_LARGE_INDIRECT, U32(2), &none), STATUS_INVALID_PARAMETER);
    // Wrong pipe type: the isochronous pipe of alternate setting 1.
    EXPECT_EQ(Control(IOCTL_CAM_SET_INTERFACE, {0, 1}), STATUS_SUCCESS);
    // Alternate setting 1 gives the interface a fourth pipe, index 3, which this control refuses
    // by its type.
    EXPECT_EQ(Control(IOCTL_CAM_BULK_OUTDIRECT, U32(3), &buf), STATUS_INVALID_PARAMETER);
}

// A frame read on pipe 2 is framed by command 2 and command 3 on pipe 0. The 153600 bytes arrive
// in one transfer and match frame 0 of the simulation.
TEST_F(IoctlTest, FrameReadIsWrappedInTheHandshake) {
    std::vector<uint8_t> frame(153600);
    ULONG bytes = 0;
    ASSERT_EQ(Control(IOCTL_CAM_BULK_INDIRECT, U32(2), &frame, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 153600u);
    EXPECT_EQ(frame, SimCamera::FrameBytes(0, 153600));
    EXPECT_EQ(bus->Trace(pdo), (std::vector<std::string>{"BULK_OUT pipe=0 length=64 first=2",
                                                         "BULK_IN pipe=2 length=153600",
                                                         "BULK_OUT pipe=0 length=64 first=3"}));
    // Reads on the reply pipe have no handshake.
    bus->ClearTrace(pdo);
    // After command 5 the camera answers on pipe 1. Each 64-byte read there gets the same answer
    // and adds no command to the trace.
    ASSERT_EQ(Command({5, 1, 2}), STATUS_SUCCESS);
    std::vector<uint8_t> reply(64);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(Control(IOCTL_CAM_BULK_OUTDIRECT, U32(1), &reply, &bytes), STATUS_SUCCESS);
        EXPECT_EQ(bytes, 64u);
        EXPECT_EQ(reply[0], 0x34);
        EXPECT_EQ(reply[1], 0x12);
    }
    EXPECT_EQ(bus->Trace(pdo), (std::vector<std::string>{"BULK_OUT pipe=0 length=64 first=5",
                                                         "BULK_IN pipe=1 length=64", "BULK_IN pipe=1 length=64"}));
}

// 200000 bytes go as three pieces of 65536 and one of 200000 - 196608 = 3392. With IN transfers
// held, waiting for 4 pending reads on pipe 2 shows that every piece is submitted before any
// completes. Only then are they released.
TEST_F(IoctlTest, LargeReadGoesInPiecesAllInFlight) {
    ASSERT_EQ(Command(SetFrameSize(200000)), STATUS_SUCCESS);
    bus->ClearTrace(pdo);
    bus->HoldIn(pdo, true);
    std::vector<uint8_t> frame(200000);
    ULONG bytes = 0;
    auto read = std::async(std::launch::async,
                           [&] { return Control(IOCTL_CAM_BULK_LARGE_INDIRECT, U32(2), &frame, &bytes); });
    ASSERT_TRUE(bus->WaitPendingReads(pdo, 2, 4, 20000));
    bus->HoldIn(pdo, false);
    // The bounded wait keeps a hung transfer from blocking the test.
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(read.get(), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 200000u);
    EXPECT_EQ(frame, SimCamera::FrameBytes(0, 200000));
    EXPECT_EQ(bus->MostPendingReads(pdo, 2), 4u);
    EXPECT_EQ(bus->Trace(pdo),
              (std::vector<std::string>{"BULK_OUT pipe=0 length=64 first=2", "BULK_IN pipe=2 length=65536",
                                        "BULK_IN pipe=2 length=65536", "BULK_IN pipe=2 length=65536",
                                        "BULK_IN pipe=2 length=3392", "BULK_OUT pipe=0 length=64 first=3"}));
}

// Two threads read 200000-byte frames at once. Each must end with one whole frame, 0 or 1, so no
// piece of one transfer lands in the other's buffer.
TEST_F(IoctlTest, TwoLargeTransfersAtOnce) {
    ASSERT_EQ(Command(SetFrameSize(200000)), STATUS_SUCCESS);
    std::vector<uint8_t> a(200000), b(200000);
    ULONG na = 0, nb = 0;
    auto ra = std::async(std::launch::async, [&] { return Control(IOCTL_CAM_BULK_LARGE_INDIRECT, U32(2), &a, &na); });
    auto rb = std::async(std::launch::async, [&] { return Control(IOCTL_CAM_BULK_LARGE_INDIRECT, U32(2), &b, &nb); });
    ASSERT_EQ(ra.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(rb.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(ra.get(), STATUS_SUCCESS);
    EXPECT_EQ(rb.get(), STATUS_SUCCESS);
    EXPECT_EQ(na, 200000u);
    EXPECT_EQ(nb, 200000u);
    // Each got one whole frame, and not the same one.
    std::vector<uint8_t> f0 = SimCamera::FrameBytes(0, 200000), f1 = SimCamera::FrameBytes(1, 200000);
    EXPECT_TRUE((a == f0 && b == f1) || (a == f1 && b == f0));
}

TEST_F(IoctlTest, NoDataWithinTheTimeOut) {
    // Selector 1 sets the time-out that CamDrvTimeoutMs reports to 200 ms. With no reply queued,
    // the read on pipe 1 must give up.
    ASSERT_EQ(SetTimeout(1, 200), STATUS_SUCCESS);
    std::vector<uint8_t> reply(64);
    // bytes starts at 7, so the check shows that a time-out reports 0 bytes.
    ULONG bytes = 7;
    EXPECT_EQ(Control(IOCTL_CAM_BULK_OUTDIRECT, U32(1), &reply, &bytes), STATUS_IO_TIMEOUT);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(bus->PendingReads(pdo, 1), 0u);   // the read was cancelled, not left behind

    // A camera that takes the frame command but never sends the frame.
    camera->silent = true;
    std::vector<uint8_t> frame(150000);
    EXPECT_EQ(Control(IOCTL_CAM_BULK_INDIRECT, U32(2), &frame, &bytes), STATUS_IO_TIMEOUT);
    EXPECT_EQ(Control(IOCTL_CAM_BULK_LARGE_INDIRECT, U32(2), &frame, &bytes), STATUS_IO_TIMEOUT);
    EXPECT_EQ(bus->PendingReads(pdo, 2), 0u);
    // No request packet or memory descriptor list is left alive after the time-outs, so every
    // cancelled transfer was freed.
    EXPECT_EQ(pyr::kern::LiveIrps(), 0);
    EXPECT_EQ(pyr::kern::LiveMdls(), 0);
}

// The cases share driver state, so each expected value is what the earlier cases left. Starting
// from 3000, only selector 1 with a positive value changes it. Selector 2, 0 and -20 are accepted
// but ignored, and a 6-byte input is refused.
TEST_F(IoctlTest, TimeOutSelectors) {
    struct Case {
        std::vector<uint8_t> input;
        NTSTATUS status;
        LONG after;
    };
    auto block = [](uint32_t sel, int32_t ms) {
        std::vector<uint8_t> in = U32(sel), v = U32(static_cast<uint32_t>(ms));
        in.insert(in.end(), v.begin(), v.end());
        return in;
    };
    const Case cases[] = {
        {block(2, 500), STATUS_SUCCESS, 3000},
        {block(1, 500), STATUS_SUCCESS, 500},
        {block(1, 0), STATUS_SUCCESS, 500},
        {block(1, -20), STATUS_SUCCESS, 500},
        {{1, 0, 0, 0, 0x10, 0}, STATUS_INVALID_PARAMETER, 500},
        {block(1, 4000), STATUS_SUCCESS, 4000},
    };
    EXPECT_EQ(CamDrvTimeoutMs(), 3000);
    for (const Case& c : cases) {
        EXPECT_EQ(Control(IOCTL_CAM_SET_TIMEOUT, c.input), c.status);
        EXPECT_EQ(CamDrvTimeoutMs(), c.after);
    }
}

// 1000 bytes yield a single 512-byte vendor request 0xa0 at address 0, so only whole 512-byte
// blocks are sent.
TEST_F(IoctlTest, DownloadsInVendorRequests) {
    std::vector<uint8_t> data(1000, 0xAB);
    EXPECT_EQ(Control(IOCTL_CAM_DOWNLOAD_512, data), STATUS_SUCCESS);
    std::vector<std::string> trace = bus->Trace(pdo);
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].rfind("VENDOR_DEVICE out request=0xa0 value=0 index=0 length=512 data=abab", 0), 0u);

    // 129 blocks: the address of the last one wraps to 0.
    bus->ClearTrace(pdo);
    // Block i goes to address i * 512 in the 16-bit value, so block 128 at 65536 wraps to 0.
    EXPECT_EQ(Control(IOCTL_CAM_DOWNLOAD_512, std::vector<uint8_t>(512 * 129, 1)), STATUS_SUCCESS);
    trace = bus->Trace(pdo);
    ASSERT_EQ(trace.size(), 129u);
    EXPECT_NE(trace[1].find("value=512 "), std::string::npos);
    EXPECT_NE(trace[128].find("value=0 "), std::string::npos);

    // 64-byte pieces of the caller's buffer from a start address.
    bus->ClearTrace(pdo);
    std::vector<uint8_t> code(130, 7);
    // The two input bytes are the start address, low byte first: 0xFFF0 = 65520. The 130 bytes go
    // as 64, 64 and 2, at 65520, then 65584 wrapped to 48, then 112.
    EXPECT_EQ(Control(IOCTL_CAM_DOWNLOAD_64, {0xF0, 0xFF}, &code), STATUS_SUCCESS);
    trace = bus->Trace(pdo);
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_NE(trace[0].find("value=65520 index=0 length=64"), std::string::npos);
    EXPECT_NE(trace[1].find("value=48 index=0 length=64"), std::string::npos);
    EXPECT_NE(trace[2].find("value=112 index=0 length=2"), std::string::npos);
    // Not exactly 2 input bytes: nothing is sent.
    bus->ClearTrace(pdo);
    EXPECT_EQ(Control(IOCTL_CAM_DOWNLOAD_64, {0, 0, 0}, &code), STATUS_SUCCESS);
    EXPECT_TRUE(bus->Trace(pdo).empty());
}

// The block is the request, a zero, the 16-bit value, the 16-bit index (3 here), the 16-bit
// length, 1 for an in transfer, and one data byte: 10 bytes in all.
TEST_F(IoctlTest, VendorRequests) {
    auto block = [](uint8_t request, uint16_t value, uint16_t length, bool in, uint8_t byte) {
        return std::vector<uint8_t>{request, 0, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), 3, 0,
                                    static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                    static_cast<uint8_t>(in ? 1 : 0), byte};
    };
    ULONG bytes = 9;
    EXPECT_EQ(Control(IOCTL_CAM_VENDOR_REQUEST, block(0x40, 5, 4, false, 0x99), nullptr, &bytes), STATUS_SUCCESS);
    // An out request reports no bytes returned.
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(Control(IOCTL_CAM_VENDOR_REQUEST, block(0x41, 0, 1, false, 0x99)), STATUS_SUCCESS);
    std::vector<uint8_t> out(16);
    EXPECT_EQ(Control(IOCTL_CAM_VENDOR_REQUEST, block(0x42, 1, 8, true, 0), &out, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 8u);
    // An in request copies the camera's answer for that request, value, index and length into the
    // buffer.
    EXPECT_EQ(out[0], camera->VendorIn(0x42, 1, 3, 8)[0]);
    EXPECT_EQ(out[7], camera->VendorIn(0x42, 1, 3, 8)[7]);
    // Data asked for beyond the output buffer stays out of it.
    std::vector<uint8_t> small(2);
    EXPECT_EQ(Control(IOCTL_CAM_VENDOR_REQUEST, block(0x42, 1, 200, true, 0), &small, &bytes), STATUS_SUCCESS);
    EXPECT_LE(bytes, 10u);
    // A failing device still gives success.
    camera->failVendorRequests = true;
    EXPECT_EQ(Control(IOCTL_CAM_VENDOR_REQUEST, block(0x43, 0, 2, false, 0)), STATUS_SUCCESS);
    camera->failVendorRequests = false;
    EXPECT_EQ(Control(IOCTL_CAM_VENDOR_REQUEST, std::vector<uint8_t>(9, 0)), STATUS_INVALID_PARAMETER);

    std::vector<std::string> trace = bus->Trace(pdo);
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(trace[0], "VENDOR_DEVICE out request=0x40 value=5 index=3 length=4 data=00010203");
    EXPECT_EQ(trace[1], "VENDOR_DEVICE out request=0x41 value=0 index=3 length=1 data=99");
    EXPECT_EQ(trace[2], "VENDOR_DEVICE in request=0x42 value=1 index=3 length=8");
}

// Byte 1 picks class (1) or vendor (2), and byte 2 the recipient from device to other (0 to 3).
// The request, value and index sit at bytes 4, 6 and 8, and the length follows the 8-byte buffer.
// Type 0 or 3, or recipient 4, is refused before anything reaches the bus.
TEST_F(IoctlTest, ClassAndVendorRequestsByTypeAndRecipient) {
    struct Case {
        uint8_t type, recipient;
        const char* function;
    };
    const Case cases[] = {{1, 0, "CLASS_DEVICE"},  {1, 1, "CLASS_INTERFACE"},  {1, 2, "CLASS_ENDPOINT"},
                          {1, 3, "CLASS_OTHER"},   {2, 0, "VENDOR_DEVICE"},    {2, 1, "VENDOR_INTERFACE"},
                          {2, 2, "VENDOR_ENDPOINT"}, {2, 3, "VENDOR_OTHER"},   {0, 0, nullptr},
                          {3, 0, nullptr},         {1, 4, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.recipient));
        bus->ClearTrace(pdo);
        std::vector<uint8_t> in{1, c.type, c.recipient, 0, 0x21, 0, 2, 0, 1, 0};
        std::vector<uint8_t> out(8);
        ULONG bytes = 0;
        NTSTATUS st = Control(IOCTL_CAM_CLASS_VENDOR_REQUEST, in, &out, &bytes);
        if (c.function == nullptr) {
            EXPECT_EQ(st, STATUS_INVALID_PARAMETER);
            EXPECT_TRUE(bus->Trace(pdo).empty());
        } else {
            EXPECT_EQ(st, STATUS_SUCCESS);
            EXPECT_EQ(bytes, 8u);
            EXPECT_EQ(bus->Trace(pdo), std::vector<std::string>{std::string(c.function) +
                                                                " in request=0x21 value=2 index=1 length=8"});
        }
    }
    // The block must be exactly 10 bytes.
    EXPECT_EQ(Control(IOCTL_CAM_CLASS_VENDOR_REQUEST, std::vector<uint8_t>(9, 1)), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Control(IOCTL_CAM_CLASS_VENDOR_REQUEST, std::vector<uint8_t>(11, 1)), STATUS_INVALID_PARAMETER);
}

// The feature request reaches the bus, yet the control reports failure. A 3-byte input is refused
// without a new trace line.
TEST_F(IoctlTest, SetFeatureAlwaysFails) {
    EXPECT_EQ(Control(IOCTL_CAM_SET_FEATURE, {1, 0, 0, 0}), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(bus->Trace(pdo), std::vector<std::string>{"SET_FEATURE feature=1 index=0"});
    EXPECT_EQ(Control(IOCTL_CAM_SET_FEATURE, {1, 0, 0}), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(bus->Trace(pdo).size(), 1u);
}

// The input is the descriptor index, a zero, and language id 0x0409 low byte first: exactly 4
// bytes. Index 2 returns 2 + 2 * 18 = 38 bytes, a 2-byte header and 18 two-byte characters, cut to
// the buffer when it is shorter. Index 0 returns 4 bytes.
TEST_F(IoctlTest, StringDescriptors) {
    struct Case {
        std::vector<uint8_t> input;
        size_t outLength;
        NTSTATUS status;
        ULONG bytes;
    };
    const Case cases[] = {
        {{2, 0, 0x09, 0x04}, 64, STATUS_SUCCESS, 2 + 2 * 18},
        {{2, 0, 0x09, 0x04}, 4, STATUS_SUCCESS, 4},
        {{0, 0, 0, 0}, 64, STATUS_SUCCESS, 4},
        {{7, 0, 0x09, 0x04}, 64, STATUS_UNSUCCESSFUL, 0},
        {{2, 0, 0x09}, 64, STATUS_INVALID_PARAMETER, 0},
        {{2, 0, 0x09, 0x04, 0}, 64, STATUS_INVALID_PARAMETER, 0},
        {{2, 0, 0x09, 0x04}, 0, STATUS_INVALID_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.outLength);
        // bytes starts at 99, so each case shows that the count is written on every path, as 0 on
        // failure.
        ULONG bytes = 99;
        EXPECT_EQ(Control(IOCTL_CAM_GET_STRING_DESCRIPTOR, c.input, &out, &bytes), c.status);
        EXPECT_EQ(bytes, c.bytes);
        if (c.status == STATUS_SUCCESS && c.bytes > 4 && c.input[0] == 2) {
            // Byte 1 is the string descriptor type, 3, and byte 2 is the low byte of the first
            // character.
            EXPECT_EQ(out[1], 3);
            EXPECT_EQ(out[2], 'T');
        }
    }
}

// Each control needs a minimum output: 4 bytes for the frame number and the last status, 6 for the
// version, 96 for the pipe information. The descriptors are cut to the buffer, and the
// configuration descriptor is 76 bytes, so a 300-byte buffer reports 76.
TEST_F(IoctlTest, SmallOutputsOfTheFixedSizeControls) {
    struct Case {
        ULONG code;
        size_t outLength;
        NTSTATUS status;
        ULONG bytes;
    };
    const Case cases[] = {
        {IOCTL_CAM_GET_FRAME_NUMBER, 3, STATUS_INVALID_PARAMETER, 0},
        {IOCTL_CAM_GET_FRAME_NUMBER, 4, STATUS_SUCCESS, 4},
        {IOCTL_CAM_GET_DRIVER_VERSION, 5, STATUS_UNSUCCESSFUL, 0},
        {IOCTL_CAM_GET_DRIVER_VERSION, 6, STATUS_SUCCESS, 6},
        {IOCTL_CAM_GET_LAST_STATUS, 3, STATUS_UNSUCCESSFUL, 0},
        {IOCTL_CAM_GET_LAST_STATUS, 4, STATUS_SUCCESS, 4},
        {IOCTL_CAM_GET_PIPE_INFO, 95, STATUS_BUFFER_TOO_SMALL, 0},
        {IOCTL_CAM_GET_PIPE_INFO, 96, STATUS_SUCCESS, 96},
        {IOCTL_CAM_GET_DEVICE_DESCRIPTOR, 18, STATUS_SUCCESS, 18},
        {IOCTL_CAM_GET_DEVICE_DESCRIPTOR, 8, STATUS_SUCCESS, 8},
        {IOCTL_CAM_GET_CONFIG_DESCRIPTOR, 9, STATUS_SUCCESS, 9},
        {IOCTL_CAM_GET_CONFIG_DESCRIPTOR, 300, STATUS_SUCCESS, 76},
        {IOCTL_CAM_NOP, 0, STATUS_SUCCESS, 0},
        {0x222010, 4, STATUS_INVALID_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.outLength));
        std::vector<uint8_t> out(c.outLength);
        ULONG bytes = 99;
        EXPECT_EQ(Control(c.code, {}, &out, &bytes), c.status);
        EXPECT_EQ(bytes, c.bytes);
        if (c.code == IOCTL_CAM_GET_DRIVER_VERSION && c.bytes == 6) {
            EXPECT_EQ(out, (std::vector<uint8_t>{1, 0, 1, 0, 0, 0}));
        }
        if (c.code == IOCTL_CAM_GET_FRAME_NUMBER && c.bytes == 4) {
            EXPECT_NE(out, std::vector<uint8_t>(4, 0));
        }
        // The layout is a 24-byte header with the pipe count at 16, then 24 bytes per pipe: 24 + 3
        // * 24 = 96, and pipe 2 starts at 24 + 48. In each entry the endpoint is at 2, the type at
        // 4 and the 32-bit maximum transfer size at 16.
        if (c.code == IOCTL_CAM_GET_PIPE_INFO && c.bytes == 96) {
            EXPECT_EQ(out[0], 96);
            EXPECT_EQ(out[16], 3);                       // pipes
            EXPECT_EQ(out[24 + 48 + 2], 0x82);           // pipe 2's endpoint
            EXPECT_EQ(out[24 + 48 + 4], 2);              // bulk
            EXPECT_EQ(out[24 + 48 + 16], 0xFF);          // 0x3FFFFF
            EXPECT_EQ(out[24 + 48 + 18], 0x3F);
        }
    }
}

// Alternate setting 1 is selected with a maximum of 65535 on each of its 4 pipes. A 153600-byte
// frame on pipe 2 is then over the limit, while 65535 bytes pass.
TEST_F(IoctlTest, SetInterfaceReplacesThePipes) {
    std::vector<uint8_t> frame(153600);
    EXPECT_EQ(Control(IOCTL_CAM_SET_INTERFACE, {0, 1}), STATUS_SUCCESS);
    EXPECT_EQ(bus->Trace(pdo).back(), "SELECT_INTERFACE interface=0 alt=1 max=65535,65535,65535,65535");
    EXPECT_EQ(Ext(node)->interfaceInfo->NumberOfPipes, 4u);
    EXPECT_EQ(Control(IOCTL_CAM_BULK_INDIRECT, U32(2), &frame), STATUS_INVALID_PARAMETER);
    std::vector<uint8_t> part(65535);
    ULONG bytes = 0;
    EXPECT_EQ(Control(IOCTL_CAM_BULK_INDIRECT, U32(2), &part, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 65535u);
    // An alternate setting the camera does not have: still success, pipes kept.
    EXPECT_EQ(Control(IOCTL_CAM_SET_INTERFACE, {0, 5}), STATUS_SUCCESS);
    EXPECT_EQ(Ext(node)->interfaceInfo->NumberOfPipes, 4u);
    // The input must be 2 bytes, the interface and then the alternate setting.
    EXPECT_EQ(Control(IOCTL_CAM_SET_INTERFACE, {0}), STATUS_INVALID_PARAMETER);
}

// Reset and abort send a 40-byte block for the pipe. Index 3 is out of range with 3 pipes, and a
// 1-byte input is refused.
TEST_F(IoctlTest, ResetsAndAbort) {
    EXPECT_EQ(Control(IOCTL_CAM_RESET_PIPE, U32(1)), STATUS_SUCCESS);
    EXPECT_EQ(Control(IOCTL_CAM_ABORT_PIPE, U32(2)), STATUS_SUCCESS);
    EXPECT_EQ(Control(IOCTL_CAM_RESET_PORT, {}), STATUS_SUCCESS);
    EXPECT_EQ(bus->Trace(pdo), (std::vector<std::string>{"RESET_PIPE pipe=1 length=40", "ABORT_PIPE pipe=2 length=40",
                                                         "RESET_PORT"}));
    for (ULONG code : {IOCTL_CAM_RESET_PIPE, IOCTL_CAM_ABORT_PIPE}) {
        EXPECT_EQ(Control(code, U32(3)), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(Control(code, {1}), STATUS_INVALID_PARAMETER);
    }
    // An older USB stack takes the shorter block.
    pyr::kern::SetUsbdiVersion(0x100);
    bus->ClearTrace(pdo);
    // With stack version 0x100 the abort block is 36 bytes. The version is set back to 0x600
    // before the check, so a failing check does not leave it changed.
    EXPECT_EQ(Control(IOCTL_CAM_ABORT_PIPE, U32(0)), STATUS_SUCCESS);
    pyr::kern::SetUsbdiVersion(0x600);
    EXPECT_EQ(bus->Trace(pdo), std::vector<std::string>{"ABORT_PIPE pipe=0 length=36"});
}

// Each fault is switched off before the next. GET_LAST_STATUS then returns the USB status of the
// request that failed.
TEST_F(IoctlTest, CameraFaults) {
    std::vector<uint8_t> reply(64);
    std::vector<uint8_t> status(4);
    ULONG bytes = 0;
    // A stalled pipe.
    camera->stallIn = true;
    ASSERT_EQ(Command({5, 1, 2}), STATUS_SUCCESS);
    EXPECT_EQ(Control(IOCTL_CAM_BULK_OUTDIRECT, U32(1), &reply), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(Control(IOCTL_CAM_GET_LAST_STATUS, {}, &status), STATUS_SUCCESS);
    EXPECT_EQ(status, U32(static_cast<uint32_t>(USBD_STATUS_STALL_PID)));
    camera->stallIn = false;
    // A successful request whose block carries a negative status.
    camera->negativeStatusOk = true;
    EXPECT_EQ(Command({6}), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(Control(IOCTL_CAM_GET_LAST_STATUS, {}, &status), STATUS_SUCCESS);
    EXPECT_EQ(status, U32(static_cast<uint32_t>(USBD_STATUS_DEV_NOT_RESPONDING)));
    camera->negativeStatusOk = false;
    // A short frame: success with the bytes that came.
    camera->shortFrameBy = 100;
    std::vector<uint8_t> frame(153600);
    EXPECT_EQ(Control(IOCTL_CAM_BULK_INDIRECT, U32(2), &frame, &bytes), STATUS_SUCCESS);
    // The camera sends 153600 - 100 = 153500 bytes.
    EXPECT_EQ(bytes, 153500u);
}

// Makes the n-th kernel allocation fail, for n from 1 to 59, during a 200000-byte large read with
// a 300 ms time-out. Recovery resets pipe 2. When that reset fails, the port status is read, and
// when the port is disabled, the port is reset too.
TEST_F(IoctlTest, LargeTransferRecoversWhenAPieceCannotBeMade) {
    ASSERT_EQ(SetTimeout(1, 300), STATUS_SUCCESS);
    ASSERT_EQ(Command(SetFrameSize(200000)), STATUS_SUCCESS);
    struct Case {
        bool failReset;
        bool portDisabled;
        std::vector<std::string> recovery;
    };
    const Case cases[] = {
        {false, false, {"RESET_PIPE pipe=2 length=40"}},
        {true, false, {"RESET_PIPE pipe=2 length=40", "GET_PORT_STATUS"}},
        {true, true, {"RESET_PIPE pipe=2 length=40", "GET_PORT_STATUS", "RESET_PORT"}},
    };
    std::vector<uint8_t> frame(200000);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.failReset) + std::to_string(c.portDisabled));
        camera->failResetPipe = c.failReset;
        camera->portDisabled = c.portDisabled;
        int recovered = 0;
        for (long n = 1; n < 60; ++n) {
            bus->ClearTrace(pdo);
            pyr::kern::FailAllocation(n);
            ULONG bytes = 0;
            NTSTATUS st = Control(IOCTL_CAM_BULK_LARGE_INDIRECT, U32(2), &frame, &bytes);
            // Turned off right after the call, so only this transfer meets the failure.
            pyr::kern::FailAllocation(0);
            std::vector<std::string> trace = bus->Trace(pdo);
            auto queued = std::find(trace.begin(), trace.end(), "BULK_OUT pipe=0 length=64 first=3");
            // A run counts only when command 3 went out and something followed it. Otherwise the
            // failed allocation was not one of a piece's.
            if (queued == trace.end() || queued + 1 == trace.end())
                continue;   // the failure hit something else
            // A piece could not be made: fewer bytes or a failure, then the
            // recovery right after the frame-queued command.
            ++recovered;
            EXPECT_TRUE(st != STATUS_SUCCESS || bytes < 200000u);
            EXPECT_EQ(std::vector<std::string>(queued + 1, trace.end()), c.recovery);
            // A success must deliver at least one byte.
            if (NT_SUCCESS(st) && bytes == 0)
                ADD_FAILURE() << "success without bytes";
        }
        // The piece request, its list and its block of the first and later
        // pieces each failed once.
        EXPECT_GE(recovered, 3);
        // No request or descriptor list may survive any of the failure paths.
        EXPECT_EQ(pyr::kern::LiveIrps(), 0);
        EXPECT_EQ(pyr::kern::LiveMdls(), 0);
    }
}
