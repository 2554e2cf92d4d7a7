// Isochronous stream, its rings, and the one-shot isochronous read.
#include "DriverFixture.h"

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

using namespace drvtest;

namespace {

// Builds the request block as five 32-bit values in this order: pipe, packet size, packets,
// packets per transfer and transfers, each appended as the bytes U32 gives. The stream checks
// reject any block that is not exactly 20 bytes, so all five values are always sent, even when a
// request ignores some of them.
std::vector<uint8_t> Block(uint32_t pipe, uint32_t packetSize, uint32_t packets, uint32_t perTransfer,
                           uint32_t transfers) {
    std::vector<uint8_t> b;
    for (uint32_t v : {pipe, packetSize, packets, perTransfer, transfers}) {
        std::vector<uint8_t> x = U32(v);
        b.insert(b.end(), x.begin(), x.end());
    }
    return b;
}

// Reads a little-endian 32-bit value; the bytes 10 00 00 00 give 16. The top byte is cast before
// the shift of 24, so that values of 0x80 and above are shifted as unsigned rather than as a
// promoted int.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Index of the isochronous pipe once interface 0 uses alternate setting 1; in the checks below,
// pipe 2 is refused as bulk and pipe 4 as out of range.
constexpr unsigned kIsoPipe = 3;

class IsoTest : public OpenCameraTest {
protected:
    // Stops early if the base fixture has already failed fatally, because there may be no open
    // handle. The trace is cleared after the interface switch, so that each test sees only its own
    // bus requests.
    void SetUp() override {
        OpenCameraTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Control(IOCTL_CAM_SET_INTERFACE, {0, 1}), STATUS_SUCCESS);
        bus->ClearTrace(pdo);
    }
    // Completes n transfers as they arrive (bounded wait for each).
    void Deliver(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            // Waits for at least one isochronous read to be pending before completing one, so a
            // transfer is never delivered before the driver has passed it down.
            ASSERT_TRUE(bus->WaitPendingReads(pdo, kIsoPipe, 1, 20000));
            ASSERT_EQ(bus->DeliverIso(pdo, kIsoPipe, 1), 1u);
        }
    }

    // Waits (bounded) until the stream has freed its rings.
    bool WaitStreamIdle() {
        // A negative LARGE_INTEGER is a relative timeout in 100 ns units: -20000 x 10000 is 20
        // seconds.
        LARGE_INTEGER t{-20000LL * 10000};
        return KeWaitForSingleObject(&Ext(node)->streamIdle, Executive, KernelMode, FALSE, &t) == STATUS_SUCCESS;
    }

    bool WaitStreamIdleBriefly() {
        // Relative timeout of -10 x 10000 units of 100 ns, that is 10 ms, so callers can keep
        // feeding completions between short polls.
        LARGE_INTEGER t{-10LL * 10000};
        return KeWaitForSingleObject(&Ext(node)->streamIdle, Executive, KernelMode, FALSE, &t) == STATUS_SUCCESS;
    }
};

} // namespace

// Uses a ring of 1000 bytes. Writes are all or nothing: after 900 bytes only 100 are free, so a
// 120-byte write stores nothing. A read longer than the whole ring returns 0. A shorter read
// returns what is held, so asking for 50 when 30 remain gives 30. LivePoolBlocks at zero shows
// that RingFree released every allocation.
TEST(Ring, AllOrNothingWritesAndWrappingReads) {
    StreamRing* ring = RingCreate(1000);
    ASSERT_NE(ring, nullptr);
    std::vector<uint8_t> src(1000), dst(1000);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(RingRead(ring, dst.data(), 10), 0u);          // empty
    EXPECT_EQ(RingWrite(ring, src.data(), 900), 900u);
    EXPECT_EQ(RingWrite(ring, src.data(), 120), 0u);        // no room: nothing written
    EXPECT_EQ(ring->fill, 900u);
    EXPECT_EQ(RingWrite(ring, src.data() + 900, 100), 100u); // fills it
    EXPECT_EQ(ring->fill, 1000u);
    EXPECT_EQ(RingRead(ring, dst.data(), 1001), 0u);         // more than the ring
    EXPECT_EQ(RingRead(ring, dst.data(), 970), 970u);
    EXPECT_EQ(0, std::memcmp(dst.data(), src.data(), 970));
    EXPECT_EQ(RingRead(ring, dst.data(), 50), 30u);          // 30 held
    EXPECT_EQ(0, std::memcmp(dst.data(), src.data() + 970, 30));
    // A write across the end continues at the base and reads back in order.
    EXPECT_EQ(RingWrite(ring, src.data(), 400), 400u);
    EXPECT_EQ(RingWrite(ring, src.data() + 400, 300), 300u);
    EXPECT_EQ(RingRead(ring, dst.data(), 700), 700u);
    EXPECT_EQ(0, std::memcmp(dst.data(), src.data(), 700));
    RingFree(ring);
    EXPECT_EQ(pyr::kern::LivePoolBlocks(), 0);
}

// With 2 transfers of 2 packets in flight, each completion adds 2 packets to rings of 8. A read of
// 4 packets returns 4 x 16 data bytes first, then 4 descriptors of 12 bytes each (offset, length,
// status), 112 bytes in all.
TEST_F(IsoTest, StreamFillsTheRingsInStep) {
    // 16-byte packets, rings of 8 packets, 2 packets per transfer, 2 transfers.
    ASSERT_EQ(Control(IOCTL_CAM_START_ISO_STREAM, Block(kIsoPipe, 16, 8, 2, 2)), STATUS_SUCCESS);
    ASSERT_NE(Ext(node)->dataRing, nullptr);
    Deliver(2);
    // Both transfers are recycled and wait again.
    ASSERT_TRUE(bus->WaitPendingReads(pdo, kIsoPipe, 2, 20000));
    // Has room for 4 packets of 16 data bytes plus a 12-byte descriptor for each.
    std::vector<uint8_t> out(4 * (16 + 12));
    ULONG bytes = 0;
    ASSERT_EQ(Control(IOCTL_CAM_READ_ISO_STREAM, Block(0, 16, 4, 0, 0), &out, &bytes), STATUS_SUCCESS);
    ASSERT_EQ(bytes, 4u * 28);
    for (uint32_t p = 0; p < 4; ++p) {
        // Packet p's data (the camera's p-th packet; every fourth is half full).
        EXPECT_EQ(out[p * 16], static_cast<uint8_t>(p)) << p;
        // Descriptors start after all the packet data, at 4 x 16 = 64.
        const uint8_t* d = out.data() + 64 + p * 12;
        EXPECT_EQ(Get32(d), (p % 2) * 16u) << p;                 // offset within its transfer
        EXPECT_EQ(Get32(d + 4), p % 4 == 3 ? 8u : 16u) << p;     // length
        EXPECT_EQ(Get32(d + 8), 0u) << p;                        // status
    }
    // Nothing more yet.
    ASSERT_EQ(Control(IOCTL_CAM_READ_ISO_STREAM, Block(0, 16, 4, 0, 0), &out, &bytes), STATUS_SUCCESS);
    // The rings were drained by the previous read and no transfer has completed since, so nothing
    // is returned.
    EXPECT_EQ(bytes, 0u);

    // A full ring drops a whole transfer: rings of 8 packets take 4 transfers.
    Deliver(5);
    ASSERT_TRUE(bus->WaitPendingReads(pdo, kIsoPipe, 2, 20000));
    std::vector<uint8_t> all(8 * 28);
    ASSERT_EQ(Control(IOCTL_CAM_READ_ISO_STREAM, Block(0, 16, 8, 0, 0), &all, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 8u * 28);

    // After a stop, the 2 transfers still on the bus must complete before the stream can free its
    // rings. Once it is idle, both ring pointers are null and reads fail.
    ASSERT_EQ(Control(IOCTL_CAM_STOP_ISO_STREAM, {}), STATUS_SUCCESS);
    Deliver(2);
    ASSERT_TRUE(WaitStreamIdle());
    EXPECT_EQ(Ext(node)->dataRing, nullptr);
    EXPECT_EQ(Ext(node)->descriptorRing, nullptr);
    EXPECT_EQ(Control(IOCTL_CAM_READ_ISO_STREAM, Block(0, 16, 4, 0, 0), &out, &bytes), STATUS_UNSUCCESSFUL);
}

// Every bad start leaves dataRing null, and the empty trace shows that none of them sent anything
// to the bus.
TEST_F(IsoTest, StreamChecks) {
    std::vector<uint8_t> out(4 * 28);
    // No stream.
    EXPECT_EQ(Control(IOCTL_CAM_READ_ISO_STREAM, Block(0, 16, 4, 0, 0), &out), STATUS_UNSUCCESSFUL);
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        NTSTATUS status;
    };
    // In the overflow case, 0x10000 x 0x10000 is 2^32, which wraps a 32-bit product to 0. The
    // short block is one byte under the 20 required.
    const Case cases[] = {
        {"bulk pipe", Block(2, 16, 8, 2, 2), STATUS_INVALID_PARAMETER},
        {"pipe out of range", Block(4, 16, 8, 2, 2), STATUS_INVALID_PARAMETER},
        {"zero packet size", Block(kIsoPipe, 0, 8, 2, 2), STATUS_INVALID_PARAMETER},
        {"zero ring", Block(kIsoPipe, 16, 0, 2, 2), STATUS_INVALID_PARAMETER},
        {"zero per transfer", Block(kIsoPipe, 16, 8, 0, 2), STATUS_INVALID_PARAMETER},
        {"zero transfers", Block(kIsoPipe, 16, 8, 2, 0), STATUS_INVALID_PARAMETER},
        {"sizes that overflow", Block(kIsoPipe, 0x10000, 0x10000, 0x10000, 2), STATUS_INVALID_PARAMETER},
        {"short block", std::vector<uint8_t>(19, 1), STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Control(IOCTL_CAM_START_ISO_STREAM, c.block), c.status);
        EXPECT_EQ(Ext(node)->dataRing, nullptr);
    }
    EXPECT_TRUE(bus->Trace(pdo).empty());

    ASSERT_EQ(Control(IOCTL_CAM_START_ISO_STREAM, Block(kIsoPipe, 16, 8, 2, 2)), STATUS_SUCCESS);
    StreamRing* running = Ext(node)->dataRing;
    // A second start leaves the running stream alone.
    EXPECT_EQ(Control(IOCTL_CAM_START_ISO_STREAM, Block(kIsoPipe, 16, 8, 2, 2)), STATUS_DEVICE_BUSY);
    EXPECT_EQ(Ext(node)->dataRing, running);
    // Read blocks: exactly 20 bytes in, exactly count x (size + 12) out.
    std::vector<uint8_t> shortOut(4 * 28 - 1);
    EXPECT_EQ(Control(IOCTL_CAM_READ_ISO_STREAM, Block(0, 16, 4, 0, 0), &shortOut), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Control(IOCTL_CAM_READ_ISO_STREAM, std::vector<uint8_t>(21, 0), &out), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Control(IOCTL_CAM_READ_ISO_STREAM, Block(0, 0, 4, 0, 0), &out), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Control(IOCTL_CAM_READ_ISO_STREAM, Block(0, 16, 4, 0, 0), &out), STATUS_SUCCESS);
    // The stop is followed by delivering both outstanding transfers, so that the stream can go
    // idle before teardown.
    ASSERT_EQ(Control(IOCTL_CAM_STOP_ISO_STREAM, {}), STATUS_SUCCESS);
    Deliver(2);
    ASSERT_TRUE(WaitStreamIdle());
}

// With failIso set, each of the 3 transfers fails on completion and is not passed down again, so
// the stream ends and frees its rings with nothing pending and no stop request.
TEST_F(IsoTest, FailingTransfersEndTheStreamByThemselves) {
    camera->failIso = true;
    ASSERT_EQ(Control(IOCTL_CAM_START_ISO_STREAM, Block(kIsoPipe, 16, 8, 2, 3)), STATUS_SUCCESS);
    Deliver(3);
    ASSERT_TRUE(WaitStreamIdle());
    EXPECT_EQ(Ext(node)->dataRing, nullptr);
    EXPECT_EQ(bus->PendingReads(pdo, kIsoPipe), 0u);
}

// After one completion the transfer has been passed down again, so both are pending when the
// handle is closed and the device is removed; removal succeeds and takes the link away.
TEST_F(IsoTest, RemovalEndsAStream) {
    ASSERT_EQ(Control(IOCTL_CAM_START_ISO_STREAM, Block(kIsoPipe, 16, 8, 2, 2)), STATUS_SUCCESS);
    Deliver(1);
    ASSERT_TRUE(bus->WaitPendingReads(pdo, kIsoPipe, 2, 20000));
    h.reset();
    ASSERT_EQ(pnp->Remove(node), STATUS_SUCCESS);
    EXPECT_FALSE(pyr::kern::LinkExists(LinkOf(0)));
}

// The one-shot read needs packets to be a multiple of per-transfer x transfers (10 is not a
// multiple of 4). An output of 8 x 28 - 1 bytes fails with STATUS_UNSUCCESSFUL rather than an
// invalid-parameter status.
TEST_F(IsoTest, OneShotRead) {
    std::vector<uint8_t> out(8 * (16 + 12));
    // 10 packets is not a multiple of 2 x 2.
    EXPECT_EQ(Control(IOCTL_CAM_ISO_READ_INDIRECT, Block(kIsoPipe, 16, 10, 2, 2), &out), STATUS_INVALID_PARAMETER);
    std::vector<uint8_t> small(8 * 28 - 1);
    EXPECT_EQ(Control(IOCTL_CAM_ISO_READ_INDIRECT, Block(kIsoPipe, 16, 8, 2, 2), &small), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Control(IOCTL_CAM_ISO_READ_OUTDIRECT, Block(kIsoPipe, 16, 8, 0, 2), &out), STATUS_INVALID_PARAMETER);

    // 8 packets, 2 per transfer, 2 transfers: transfer 0 reads packets 0-1
    // and 4-5, transfer 1 reads 2-3 and 6-7.
    ULONG bytes = 99;
    auto read = std::async(std::launch::async,
                           [&] { return Control(IOCTL_CAM_ISO_READ_OUTDIRECT, Block(kIsoPipe, 16, 8, 2, 2), &out, &bytes); });
    // One at a time, each after the previous one is passed down again, so
    // the transfers come back in a known order.
    for (int i = 0; i < 4; ++i) {
        // Two reads are pending for the first three rounds. After the fourth completion overall,
        // transfer 0 has done both of its turns and is not passed down again, so only transfer 1
        // remains pending for the last round.
        ASSERT_TRUE(bus->WaitPendingReads(pdo, kIsoPipe, i < 3 ? 2 : 1, 20000));
        ASSERT_EQ(bus->DeliverIso(pdo, kIsoPipe, 1), 1u);
    }
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(read.get(), STATUS_SUCCESS);
    // The call reports 0 bytes even though it succeeded and the buffer was filled.
    EXPECT_EQ(bytes, 0u);
    // The camera numbered its packets in delivery order: transfer 0 (packets
    // 0-1), transfer 1 (2-3), transfer 0 again (4-5), transfer 1 (6-7).
    for (uint32_t p = 0; p < 8; ++p) {
        EXPECT_EQ(out[p * 16], static_cast<uint8_t>(p)) << p;
        // Descriptors follow the 8 x 16 = 128 data bytes.
        const uint8_t* d = out.data() + 8 * 16 + p * 12;
        EXPECT_EQ(Get32(d), (p % 2) * 16u) << p;
        EXPECT_EQ(Get32(d + 4), p % 4 == 3 ? 8u : 16u) << p;
    }
    std::vector<std::string> trace = bus->Trace(pdo);
    ASSERT_GE(trace.size(), 4u);
    // The last request passed down carries 2 packets of 16 bytes, 32 bytes in all.
    EXPECT_EQ(trace[trace.size() - 1], "ISOCH pipe=3 packets=2 length=32");
}

// Unplugging while a transfer is still pending makes the whole one-shot read fail with
// STATUS_UNSUCCESSFUL.
TEST_F(IsoTest, OneShotReadFailsWhenTheCameraGoes) {
    std::vector<uint8_t> out(8 * 28);
    auto read = std::async(std::launch::async,
                           [&] { return Control(IOCTL_CAM_ISO_READ_INDIRECT, Block(kIsoPipe, 16, 8, 2, 2), &out); });
    Deliver(1);
    ASSERT_TRUE(bus->WaitPendingReads(pdo, kIsoPipe, 2, 20000));
    bus->Unplug(pdo);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(read.get(), STATUS_UNSUCCESSFUL);
}

namespace {

class IsoStressTest : public IsoTest {
protected:
    // Completions are delivered on two bus threads, so completion handlers can run at the same
    // time as each other and as the reader and the stop.
    unsigned busThreads() const override { return 2; }
};

} // namespace

// Each of the 5 rounds starts a stream of 4 transfers of 4 packets of 32 bytes into rings of 64
// packets. A reader loops over 8-packet reads while completions arrive, then a stop lands
// mid-feed. The round passes only if the stream goes idle and the reader got at least one
// successful read.
TEST_F(IsoStressTest, TwoCompletionThreadsAReaderAndAStop) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Control(IOCTL_CAM_START_ISO_STREAM, Block(kIsoPipe, 32, 64, 4, 4)), STATUS_SUCCESS);
        std::atomic<bool> done{false};
        std::atomic<int> reads{0};
        std::thread reader([&] {
            std::vector<uint8_t> out(8 * (32 + 12));
            while (!done.load()) {
                ULONG bytes = 0;
                NTSTATUS st = Control(IOCTL_CAM_READ_ISO_STREAM, Block(0, 32, 8, 0, 0), &out, &bytes);
                if (st == STATUS_SUCCESS) {
                    // Whole packets, with as many descriptors as packets.
                    EXPECT_EQ(bytes % (32 + 12), 0u);
                    ++reads;
                }
                std::this_thread::yield();
            }
        });
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(bus->WaitPendingReads(pdo, kIsoPipe, 1, 20000));
            bus->DeliverIso(pdo, kIsoPipe, 4);
        }
        // The reader has had its go while the stream ran (bounded wait).
        for (int i = 0; i < 2000 && reads.load() == 0; ++i) {
            bus->DeliverIso(pdo, kIsoPipe, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The stop arrives while completions are still being fed.
        Control(IOCTL_CAM_STOP_ISO_STREAM, {});
        // Let the remaining transfers come back.
        for (int i = 0; i < 200 && !WaitStreamIdleBriefly(); ++i)
            bus->DeliverIso(pdo, kIsoPipe, 4);
        done.store(true);
        reader.join();
        EXPECT_TRUE(WaitStreamIdle());
        EXPECT_GT(reads.load(), 0);
    }
}

// Alternate setting 0 brings the bulk pipes back. Three threads each open their own handle: one
// sends 64-byte commands on pipe 0, and two make 150000-byte transfers on pipe 2 through the two
// bulk ioctls. The device is removed about 50 ms in. A thread that cannot open, or that gets
// STATUS_DELETE_PENDING, stops early but still counts as finished.
TEST_F(IsoStressTest, TransfersOfEveryKindWithARemoval) {
    std::vector<std::thread> threads;
    std::atomic<int> finished{0};
    ASSERT_EQ(Control(IOCTL_CAM_SET_INTERFACE, {0, 0}), STATUS_SUCCESS);
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            Open mine(LinkOf(0));
            if (mine.status != STATUS_SUCCESS) {
                ++finished;
                return;
            }
            std::vector<uint8_t> buf(t == 0 ? 64 : 150000);
            for (int i = 0; i < 20; ++i) {
                ULONG bytes = 0;
                NTSTATUS st;
                if (t == 0)
                    st = mine.Control(IOCTL_CAM_BULK_INDIRECT, U32(0), buf.data(), 64, &bytes);   // a command
                else if (t == 1)
                    st = mine.Control(IOCTL_CAM_BULK_INDIRECT, U32(2), buf.data(), 150000, &bytes);
                else
                    st = mine.Control(IOCTL_CAM_BULK_LARGE_INDIRECT, U32(2), buf.data(), 150000, &bytes);
                if (st == STATUS_DELETE_PENDING)
                    break;
            }
            ++finished;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    h.reset();
    ASSERT_EQ(pnp->Remove(node), STATUS_SUCCESS);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(finished.load(), 3);
}
