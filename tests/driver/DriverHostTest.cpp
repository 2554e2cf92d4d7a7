// The driver host end to end: the program's pipe functions against
// "\\.\TvexK31-0" through the device server.
#include "camera/sdk/CameraPipe.h"
#include "driver/host/DriverHost.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include "platform/Sync.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <tuple>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class HostTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("PYRAVELLE_DEVICE_DIR", dir.path().c_str(), 1); }
    void TearDown() override {
        EXPECT_EQ(pyr::kern::LivePoolBlocks(), 0);
        EXPECT_EQ(pyr::kern::LiveIrps(), 0);
        EXPECT_EQ(pyr::kern::LiveMdls(), 0);
        EXPECT_EQ(pyr::kern::LiveDevices(), 0);
        EXPECT_EQ(pyr::OpenDeviceCount(), 0u);
    }
    pyrtest::TempDir dir;
};

} // namespace

TEST_F(HostTest, ProgramPipeFunctionsReachTheDriver) {
    pyr::usbsim::DriverHost host({2, 1});
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    EXPECT_EQ(host.Published(), (std::vector<std::string>{"TvexK31-0", "TvexK31-1"}));

    pyr::DeviceHandle h = OpenCameraDevice("\\\\.\\TvexK31-0");
    ASSERT_NE(h, pyr::kNoDevice);
    // A command with a reply: written once, the reply read twice.
    CommandBlock block(CMD_READ_WORD, {1, 2});
    EXPECT_EQ(PipeWrite(h, kCommandPipe, 64, block.data()), kPipeOk);
    EXPECT_EQ(PipeRead(h, kReplyPipe, 64, block.data()), kPipeOk);
    block = CommandBlock();
    EXPECT_EQ(PipeRead(h, kReplyPipe, 64, block.data()), kPipeOk);
    EXPECT_EQ(block[0], 0x34);
    EXPECT_EQ(block[1], 0x12);

    // A frame read on pipe 2: the driver does the handshake itself.
    std::vector<uint8_t> frame(153600);
    uint32_t moved = 0;
    EXPECT_EQ(DeviceTransfer(h, kFramePipe, 153600, frame.data(), &moved, 1), 0);
    EXPECT_EQ(moved, 153600u);
    EXPECT_EQ(frame, pyr::usbsim::SimCamera::FrameBytes(0, 153600));
    // A pipe the camera does not have.
    EXPECT_EQ(PipeRead(h, 3, 64, block.data()), kPipeFailed);
    EXPECT_EQ(CloseCameraDevice(h), 1);

    // The whole exchange as the camera classes do it, on the second camera.
    CommandBlock reg(CMD_READ_REGISTER, {7});
    EXPECT_EQ(SendCommandBlock("\\\\.\\TvexK31-1", reg, true), CommandResult::Ok);
    EXPECT_EQ(reg[0], 0x5A);
    // An instance that is not attached.
    EXPECT_EQ(OpenCameraDevice("\\\\.\\TvexK31-2"), pyr::kNoDevice);

    // A camera that answers nothing: the second reply read fails.
    host.Bus()->Camera(host.Pnp()->Pdo(0))->silent = true;
    uint8_t timeout[8] = {1, 0, 0, 0, 0x2C, 0x01, 0, 0};   // selector 1, 300 ms
    h = OpenCameraDevice("\\\\.\\TvexK31-0");
    uint32_t bytes = 0;
    EXPECT_TRUE(pyr::DeviceControl(h, 0x2220A0, timeout, 8, nullptr, 0, &bytes));
    CloseCameraDevice(h);
    CommandBlock word(CMD_READ_WORD, {0, 1});
    EXPECT_EQ(SendCommandBlock("\\\\.\\TvexK31-0", word, true), CommandResult::Failed);

    host.Stop();
    EXPECT_EQ(OpenCameraDevice("\\\\.\\TvexK31-0"), pyr::kNoDevice);
}

TEST_F(HostTest, RemovalWhileAProgramHoldsAHandle) {
    pyr::usbsim::DriverHost host({1, 2});
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    pyr::DeviceHandle h = OpenCameraDevice("\\\\.\\TvexK31-0");
    ASSERT_NE(h, pyr::kNoDevice);
    ASSERT_EQ(host.Pnp()->SurpriseRemove(0), STATUS_SUCCESS);
    CommandBlock block(CMD_RESET);
    EXPECT_EQ(PipeWrite(h, kCommandPipe, 64, block.data()), kPipeFailed);
    CloseCameraDevice(h);
    host.Stop();
}

TEST_F(HostTest, StopEndsAControlThatWouldWaitForEver) {
    pyr::usbsim::DriverHost host({1, 1});
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    pyr::DeviceHandle h = pyr::OpenDevice("\\\\.\\TvexK31-0");
    ASSERT_NE(h, pyr::kNoDevice);
    uint32_t bytes = 0;
    uint8_t alternate[2] = {0, 1};
    ASSERT_TRUE(pyr::DeviceControl(h, 0x222040, alternate, 2, nullptr, 0, &bytes));
    // A one-shot isochronous read of 8 packets that the camera never sends.
    host.Bus()->Camera(host.Pnp()->Pdo(0))->isoSilent = true;
    uint8_t block[20] = {3, 0, 0, 0, 16, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
    std::vector<uint8_t> out(8 * 28);
    auto read = std::async(std::launch::async, [&] {
        uint32_t n = 0;
        return pyr::DeviceControl(h, 0x222069, block, 20, out.data(), static_cast<uint32_t>(out.size()), &n);
    });
    ASSERT_TRUE(host.Bus()->WaitPendingReads(host.Pnp()->Pdo(0), 3, 2, 20000));
    host.Stop();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(read.get());
    pyr::CloseDevice(h);
}

namespace {

// The 20-byte isochronous block: pipe, packet size, packets, per transfer, transfers.
std::vector<uint8_t> IsoBlock(uint32_t pipe, uint32_t packetSize, uint32_t packets, uint32_t perTransfer,
                              uint32_t transfers) {
    std::vector<uint8_t> b;
    for (uint32_t v : {pipe, packetSize, packets, perTransfer, transfers})
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Checks a packet as the simulated camera sends it: packet `sequence` holds
// the bytes sequence + i, and every fourth packet comes half full.
void ExpectPacket(const uint8_t* data, const uint8_t* descriptor, uint32_t sequence, uint32_t packetSize,
                  uint32_t offset) {
    const uint32_t length = sequence % 4 == 3 ? packetSize / 2 : packetSize;
    EXPECT_EQ(Le32(descriptor), offset) << sequence;
    EXPECT_EQ(Le32(descriptor + 4), length) << sequence;
    EXPECT_EQ(Le32(descriptor + 8), 0u) << sequence;
    for (uint32_t i = 0; i < length; ++i) {
        if (data[i] != static_cast<uint8_t>(sequence + i)) {
            ADD_FAILURE() << "packet " << sequence << " byte " << i;
            return;
        }
    }
}

constexpr uint32_t kSetInterface = 0x222040;
constexpr uint32_t kIsoRead = 0x222069;
constexpr uint32_t kStartStream = 0x222078;
constexpr uint32_t kStopStream = 0x22207C;
constexpr uint32_t kReadStream = 0x222082;
constexpr uint32_t kIsoPipe = 3;

} // namespace

// The camera's isochronous packets come through the host at the alternate
// setting's interval: a one-shot read completes, and a stream fills its
// rings for a client that reads them over the device socket.
TEST_F(HostTest, IsochronousReadAndStreamThroughTheHost) {
    pyr::usbsim::DriverHost host({1, 2});
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    pyr::DeviceHandle h = pyr::OpenDevice("\\\\.\\TvexK31-0");
    ASSERT_NE(h, pyr::kNoDevice);
    uint32_t bytes = 0;
    const uint8_t alternate[2] = {0, 1};
    ASSERT_TRUE(pyr::DeviceControl(h, kSetInterface, alternate, 2, nullptr, 0, &bytes));

    // Stream: a ring of 64 packets, 8 per transfer, 2 transfers circulating.
    constexpr uint32_t kPacket = 64;
    std::vector<uint8_t> block = IsoBlock(kIsoPipe, kPacket, 64, 8, 2);
    uint32_t st = 0;
    ASSERT_TRUE(pyr::DeviceControl(h, kStartStream, block.data(), 20, nullptr, 0, &bytes, &st)) << std::hex << st;
    const std::vector<uint8_t> request = IsoBlock(kIsoPipe, kPacket, 16, 0, 0);
    std::vector<uint8_t> got(16 * (kPacket + 12));
    uint32_t n = 0;
    const uint64_t end = pyr::TickCount64() + 10000;
    while (n == 0 && pyr::TickCount64() < end) {
        ASSERT_TRUE(pyr::DeviceControl(h, kReadStream, request.data(), 20, got.data(),
                                       static_cast<uint32_t>(got.size()), &n, &st))
            << std::hex << st;
    }
    ASSERT_GT(n, 0u);
    // Whole transfers go into the rings: 8 packets of data, then their descriptors.
    const uint32_t packets = n / (kPacket + 12);
    ASSERT_EQ(packets % 8, 0u);
    ASSERT_EQ(n, packets * (kPacket + 12));
    // A reader that comes late (a busy machine) finds the stream moved on by
    // whole transfers: the packets count on from the first one it gets, whose
    // first byte is its number (modulo 256).
    const uint32_t first = got[0];
    EXPECT_EQ(first % 8, 0u);
    for (uint32_t p = 0; p < packets; ++p)
        ExpectPacket(got.data() + p * kPacket, got.data() + packets * kPacket + p * 12, first + p, kPacket,
                     (p % 8) * kPacket);
    EXPECT_TRUE(pyr::DeviceControl(h, kStopStream, nullptr, 0, nullptr, 0, &bytes));

    // One-shot: 16 packets of 64 bytes, 4 per transfer, 2 transfers interleaved.
    block = IsoBlock(kIsoPipe, kPacket, 16, 4, 2);
    std::vector<uint8_t> out(16 * (kPacket + 12));
    ASSERT_TRUE(pyr::DeviceControl(h, kIsoRead, block.data(), 20, out.data(), static_cast<uint32_t>(out.size()),
                                   &bytes, &st))
        << std::hex << st;
    // Transfer 0 reads packets 0-3 and 8-11, transfer 1 packets 4-7 and 12-15;
    // the camera numbers its packets in the order the transfers completed,
    // on from the stream's.
    std::vector<uint32_t> lengths;
    for (uint32_t p = 0; p < 16; ++p) {
        const uint8_t* d = out.data() + 16 * kPacket + p * 12;
        // Packet numbers are known modulo 256 from the first byte, enough for its length.
        ExpectPacket(out.data() + p * kPacket, d, out[p * kPacket], kPacket, (p % 4) * kPacket);
        lengths.push_back(Le32(d + 4));
    }
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), kPacket / 2), 4);
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), kPacket), 12);

    pyr::CloseDevice(h);
    host.Stop();
}

// A client that vanishes while its one-shot read waits cancels the read in
// the driver: its transfers leave the bus and its connection goes, so
// vanished clients never use up the device's connections.
TEST_F(HostTest, VanishedClientCancelsItsWaitingRead) {
    pyr::usbsim::DriverHost host({1, 1});
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    DEVICE_OBJECT* pdo = host.Pnp()->Pdo(0);
    host.Bus()->Camera(pdo)->isoSilent = true;
    const std::vector<uint8_t> block = IsoBlock(kIsoPipe, 16, 8, 2, 2);
    for (int round = 0; round < 70; ++round) {
        pyr::DeviceHandle h = pyr::OpenDevice("\\\\.\\TvexK31-0");
        ASSERT_NE(h, pyr::kNoDevice) << round;
        uint32_t bytes = 0;
        const uint8_t alternate[2] = {0, 1};
        ASSERT_TRUE(pyr::DeviceControl(h, kSetInterface, alternate, 2, nullptr, 0, &bytes));
        std::vector<uint8_t> out(8 * 28);
        auto read = std::async(std::launch::async, [&] {
            uint32_t n = 0;
            return pyr::DeviceControl(h, kIsoRead, block.data(), 20, out.data(), static_cast<uint32_t>(out.size()),
                                      &n);
        });
        ASSERT_TRUE(host.Bus()->WaitPendingReads(pdo, kIsoPipe, 2, 10000)) << round;
        pyr::CancelDeviceIo(h);   // the client hangs up
        ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_FALSE(read.get());
        pyr::CloseDevice(h);
        const uint64_t end = pyr::TickCount64() + 10000;
        while (host.Bus()->PendingReads(pdo, kIsoPipe) != 0 && pyr::TickCount64() < end)
            pyr::SleepMs(1);
        ASSERT_EQ(host.Bus()->PendingReads(pdo, kIsoPipe), 0u) << round;
    }
    host.Stop();
}

// A pipe write moves its bytes out to the camera: the reply carries none
// back, while a read carries what it read.
TEST_F(HostTest, PipeWritesAnswerNoOutputBytes) {
    pyr::usbsim::DriverHost host({1, 1});
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, dir.file("TvexK31-0").c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    uint8_t open[8];
    ASSERT_EQ(::recv(fd, open, 8, MSG_WAITALL), 8);
    auto exchange = [&](uint32_t code, uint32_t pipe, uint8_t first) {
        std::vector<uint8_t> req(20 + 4 + 64, 0);
        const uint32_t head[5] = {0x71447950u, code, 4, 64, 64};
        for (int f = 0; f < 5; ++f)
            for (int i = 0; i < 4; ++i)
                req[4 * f + i] = static_cast<uint8_t>(head[f] >> (8 * i));
        req[20] = static_cast<uint8_t>(pipe);
        req[24] = first;
        EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
        uint8_t reply[16];
        EXPECT_EQ(::recv(fd, reply, 16, MSG_WAITALL), 16);
        std::vector<uint8_t> body(Le32(reply + 12));
        if (!body.empty()) {
            EXPECT_EQ(::recv(fd, body.data(), body.size(), MSG_WAITALL), static_cast<ssize_t>(body.size()));
        }
        return std::make_tuple(Le32(reply + 4), Le32(reply + 8), Le32(reply + 12));
    };
    EXPECT_EQ(exchange(0x222051, 0, 5), std::make_tuple(0u, 64u, 0u));    // CMD_READ_WORD out on pipe 0
    EXPECT_EQ(exchange(0x22204E, 0, 6), std::make_tuple(0u, 64u, 0u));    // the other code of the pair
    EXPECT_EQ(exchange(0x22204E, 1, 0), std::make_tuple(0u, 64u, 64u));   // the reply read on pipe 1
    ::close(fd);
    host.Stop();
}
