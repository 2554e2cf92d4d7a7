#include "camera/sdk/QmxSdkLib.h"
#include "support/Eventually.h"

#include "camera/sdk/InstanceClaim.h"

#include "platform/Sync.h"
#include "sim/SimCamera.h"
#include "support/Env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using pyrsim::SimCamera;

namespace {

constexpr const char* kBase = "QmxTest";

// The smallest model: a base name, enumeration and open of instance 0.
class TestCamera : public CQmxSdkLib {
public:
    TestCamera() {
        SetBaseName(kBase);
        EnumerateDevices();
        Open(0);
    }
};

// A model whose first open of instance 0 runs `between` after it found the
// instance free and before it sends anything.
class FirstOpener : public CQmxSdkLib {
public:
    explicit FirstOpener(const std::function<void()>& between) {
        SetBaseName(kBase);
        EnumerateDevices();
        OpenFirstInstance([&] {
            between();
            Open(0);
        });
    }
};

pyrsim::SimCameraConfig SimConfig(int instance = 0) {
    pyrsim::SimCameraConfig c;
    c.baseName = kBase;
    c.instance = instance;
    c.sensorWidth = 40;
    c.sensorHeight = 30;
    c.framesPerSecond = 0;
    c.replyTimeoutMs = 200;
    return c;
}

// Waits (bounded) until the condition holds.
template <typename Pred>
bool Eventually(Pred pred) {
    return pyrtest::Eventually(pred, std::chrono::seconds(10));
}

class QmxSdkLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.SetTestPattern(true);
        sim_.SetManualRelease(true);
        ASSERT_TRUE(sim_.Publish());
        cam_ = std::make_unique<TestCamera>();
    }
    void TearDown() override {
        if (cam_) cam_->StopCapture();
        cam_.reset();
    }

    // A 16-bit stream with a window inside a wider, taller frame.
    void SmallGeometry(int slots = 10) {
        ASSERT_EQ(cam_->SetGeometry(40, 4, 32, 30, 2, 24, slots), kQmxOk);
        cam_->SetTransferBits(1);
        sim_.SetFrameWidth(40);
    }
    // The window of pattern frame n as GetImage delivers it.
    static std::vector<uint16_t> ExpectedWindow(uint64_t n) {
        std::vector<uint16_t> w;
        for (int r = 0; r < 24; ++r) {
            for (int c = 0; c < 32; ++c) w.push_back(SimCamera::PatternPixel(n, (2 + r) * 40 + 4 + c));
        }
        return w;
    }
    // Releases frames and waits until the capture thread has put them in the ring.
    void Release(uint64_t count) {
        const uint64_t target = sim_.FramesDelivered() + count;
        sim_.ReleaseFrames(count);
        // The thread starts its next read only once a frame is in the ring.
        ASSERT_TRUE(sim_.WaitReadWaiting(target, 10000));
    }

    // Reads frames with 1 to twice the slot count of frames released between
    // two reads, twice over; every read must give the newest frame.
    void ExpectEveryReadTakesTheNewestFrame(int slots) {
        SmallGeometry(slots);
        ASSERT_EQ(cam_->StartCapture(), kQmxOk);
        std::vector<uint16_t> buf(32 * 24);
        uint64_t newest = 0;
        Release(1);
        ASSERT_EQ(cam_->WaitImage(), kWaitFrame);
        ASSERT_EQ(cam_->GetImage(buf.data(), 0, 0, 1), kQmxOk);
        ASSERT_EQ(buf, ExpectedWindow(newest));
        for (int round = 0; round < 2; ++round) {
            for (int later = 1; later <= 2 * slots; ++later) {
                SCOPED_TRACE(std::to_string(later) + " frames between two reads");
                Release(uint64_t(later));
                newest += uint64_t(later);
                ASSERT_EQ(cam_->WaitImage(), kWaitFrame);
                ASSERT_EQ(cam_->GetImage(buf.data(), 0, 0, 1), kQmxOk);
                ASSERT_EQ(buf, ExpectedWindow(newest));
                // Nothing new since: no frame.
                ASSERT_EQ(cam_->WaitImage(), kWaitAgain);
            }
        }
        EXPECT_EQ(cam_->StopCapture(), 0);
    }

    pyrtest::ScopedDeviceFolder folder_;
    SimCamera sim_{SimConfig()};
    std::unique_ptr<TestCamera> cam_;
};

} // namespace

TEST_F(QmxSdkLibTest, EnumeratesSelectsAndOpensInstances) {
    SimCamera third(SimConfig(2));
    ASSERT_TRUE(third.Publish());
    cam_->EnumerateDevices();
    EXPECT_EQ(cam_->GetMaxDevices(), 8);
    const int expected[8] = {1, 0, 1, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(cam_->IsDevicePresent(i), expected[i]) << i;
    EXPECT_EQ(cam_->IsDevicePresent(8), 0);
    EXPECT_EQ(cam_->IsDevicePresent(-1), 0);

    EXPECT_EQ(cam_->Open(8), kQmxBadInstance);
    EXPECT_EQ(cam_->GetDeviceIndex(), 0);
    third.ClearCommands();
    cam_->sixteenBit = 1;
    EXPECT_EQ(cam_->Open(2), kQmxOk);
    EXPECT_EQ(cam_->GetDeviceIndex(), 2);
    EXPECT_STREQ(cam_->devicePath, "\\\\.\\QmxTest-2");
    EXPECT_EQ(cam_->sixteenBit, 0);
    // The open chooses 8-bit pixels on the camera.
    const auto log = third.Commands();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], CommandBlock(CMD_SET_BIT_DEPTH, {0}));
    cam_->SendReset();
    EXPECT_EQ(third.CommandsWithCode(CMD_RESET).size(), 1u);
}

TEST_F(QmxSdkLibTest, SetGeometrySizesTheRing) {
    struct Case {
        int32_t args[7];
        int32_t frameBytes;
    } cases[] = {
        {{388, 0, 320, 263, 5, 240, 10}, 95232},  // 95,060 rounded up to a multiple of 1024
        {{320, 0, 320, 240, 0, 240, 4}, 76800},   // already a multiple
        {{1, 0, 1, 1, 0, 1, 2}, 1024},
    };
    for (const Case& c : cases) {
        const int32_t* a = c.args;
        ASSERT_EQ(cam_->SetGeometry(a[0], a[1], a[2], a[3], a[4], a[5], a[6]), kQmxOk);
        EXPECT_EQ(cam_->frameBytes, c.frameBytes);
        EXPECT_EQ(cam_->slotBytes, c.frameBytes * 2);
        EXPECT_EQ(cam_->ringCount, a[6]);
        EXPECT_EQ(sim_.FrameSize(), static_cast<uint32_t>(c.frameBytes));  // not doubled
        bool zero = true;
        for (int32_t s = 0; s < a[6]; ++s) {
            for (int32_t i = 0; i < cam_->slotBytes; ++i) zero = zero && cam_->ring[s].data[i] == 0;
        }
        EXPECT_TRUE(zero);
    }
    // A 320x240 window at 16 bits reads 153,600 bytes per frame.
    ASSERT_EQ(cam_->SetGeometry(320, 0, 320, 240, 0, 240, 4), kQmxOk);
    cam_->SetTransferBits(1);
    ASSERT_EQ(cam_->StartCapture(), kQmxOk);
    EXPECT_EQ(cam_->capture.transferBytes, 153600);
    // The geometry stays while a capture runs.
    EXPECT_EQ(cam_->SetGeometry(100, 0, 100, 10, 0, 10, 2), kQmxCaptureRunning);
    EXPECT_EQ(cam_->frameBytes, 76800);
    EXPECT_EQ(cam_->StopCapture(), 0);
}

TEST_F(QmxSdkLibTest, SetGeometryRefusalsKeepTheRing) {
    ASSERT_EQ(cam_->SetGeometry(388, 0, 320, 263, 5, 240, 10), kQmxOk);
    const FrameSlot* ring = cam_->ring.get();
    struct Case {
        int32_t args[7];
        int result;
    } cases[] = {
        {{388, 0, 320, 263, 24, 240, 10}, kQmxBadWindow},  // one row past the frame
        {{388, 0, 320, 263, 5, 240, 1}, kQmxTooFewSlots},
        {{388, 0, 320, 0, 0, 0, 10}, kQmxBadWindow},
        {{388, 0, 320, 263, 0, 0, 10}, kQmxBadWindow},
        {{388, 70, 320, 263, 5, 240, 10}, kQmxBadWindow},  // columns past the row
        {{388, -1, 320, 263, 5, 240, 10}, kQmxBadWindow},
        {{388, 0, 320, 263, -1, 240, 10}, kQmxBadWindow},
        {{0, 0, 0, 263, 5, 240, 10}, kQmxBadWindow},
    };
    for (const Case& c : cases) {
        const int32_t* a = c.args;
        EXPECT_EQ(cam_->SetGeometry(a[0], a[1], a[2], a[3], a[4], a[5], a[6]), c.result) << a[1] << " " << a[4];
        EXPECT_EQ(cam_->ring.get(), ring);
        EXPECT_EQ(cam_->frameBytes, 95232);
        EXPECT_EQ(cam_->ringCount, 10);
    }
    // More than a device transfer can carry is an allocation failure.
    EXPECT_EQ(cam_->SetGeometry(100000, 0, 100000, 100000, 0, 100000, 2), kQmxNoMemory);
    EXPECT_EQ(cam_->ring, nullptr);
}

TEST_F(QmxSdkLibTest, IdleAnswersAndSecondStart) {
    std::vector<uint16_t> buf(32 * 24);
    EXPECT_EQ(cam_->WaitImage(), kWaitIdle);
    EXPECT_EQ(cam_->StopCapture(), 0);
    EXPECT_EQ(cam_->GetImage(buf.data(), 0, 0, 1), 1);  // no geometry yet
    EXPECT_EQ(cam_->StartCapture(), 1);
    SmallGeometry();
    EXPECT_EQ(cam_->GetImage(nullptr, 0, 0, 1), kQmxNullBuffer);
    EXPECT_EQ(cam_->capture.readIndex.load(), 0);

    ASSERT_EQ(cam_->StartCapture(), kQmxOk);
    ASSERT_TRUE(Eventually([&] { return sim_.StartFrameCount() == 1; }));
    EXPECT_EQ(cam_->StartCapture(), kQmxCaptureRunning);
    pyr::SleepMs(50);
    EXPECT_EQ(sim_.StartFrameCount(), 1u);  // no second thread
    EXPECT_EQ(cam_->StopCapture(), 0);
    EXPECT_EQ(cam_->WaitImage(), kWaitIdle);
    EXPECT_EQ(cam_->StopCapture(), 0);
}

TEST_F(QmxSdkLibTest, WaitImageResults) {
    SmallGeometry();
    ASSERT_EQ(cam_->StartCapture(), kQmxOk);

    // No frame within the wait limit.
    const uint64_t t0 = pyr::TickCount64();
    EXPECT_EQ(cam_->WaitImage(), kWaitFailed);
    EXPECT_GE(pyr::TickCount64() - t0, 5900u);

    // A frame that came before the call is taken at once; its event stays set,
    // so the next call with nothing new answers 2 at once.
    Release(1);
    EXPECT_EQ(cam_->WaitImage(), kWaitFrame);
    std::vector<uint16_t> buf(32 * 24);
    EXPECT_EQ(cam_->GetImage(buf.data(), 0, 0, 1), kQmxOk);
    EXPECT_EQ(buf, ExpectedWindow(0));
    EXPECT_EQ(cam_->WaitImage(), kWaitAgain);

    // A frame that comes during the wait: 2, then 3 on the next call.
    auto later = std::async(std::launch::async, [&] {
        pyr::SleepMs(500);  // the caller is waiting by then
        sim_.ReleaseFrames(1);
    });
    EXPECT_EQ(cam_->WaitImage(), kWaitAgain);
    later.get();
    ASSERT_TRUE(Eventually([&] { return cam_->capture.writeIndex.load() == 2; }));
    EXPECT_EQ(cam_->WaitImage(), kWaitFrame);
    EXPECT_EQ(cam_->GetImage(buf.data(), 0, 0, 1), kQmxOk);
    EXPECT_EQ(buf, ExpectedWindow(1));

    // Three frames between two calls: only the newest is read.
    Release(3);
    EXPECT_EQ(cam_->WaitImage(), kWaitFrame);
    EXPECT_EQ(cam_->capture.readIndex.load(), 4);
    EXPECT_EQ(cam_->GetImage(buf.data(), 0, 0, 1), kQmxOk);
    EXPECT_EQ(buf, ExpectedWindow(4));
    EXPECT_EQ(cam_->StopCapture(), 0);
}

TEST_F(QmxSdkLibTest, TwoSlotRingNeverStandsOnTheReadSlot) {
    SmallGeometry(2);
    ASSERT_EQ(cam_->StartCapture(), kQmxOk);
    Release(5);
    EXPECT_EQ(cam_->capture.writeIndex.load(), 1);
    EXPECT_EQ(cam_->StopCapture(), 0);
    // Slot 0 holds the first frame; slot 1 was filled again and again.
    auto pixel = [&](int slot, int i) { return cam_->ring[slot].data[2 * i] | cam_->ring[slot].data[2 * i + 1] << 8; };
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(pixel(0, i), SimCamera::PatternPixel(0, i)) << i;
        EXPECT_EQ(pixel(1, i), SimCamera::PatternPixel(4, i)) << i;
    }
}

// The thread steps over the slot after the one a reader took (the reader's
// next slot); that slot keeps the frame that followed the one taken. A
// reader that comes back after more frames gets the newest, not that old
// one: for every number of frames between two reads, from wherever in the
// ring the reads before left it.
TEST_F(QmxSdkLibTest, AReaderThatComesBackLateGetsTheNewestFrameOfThreeSlots) {
    ExpectEveryReadTakesTheNewestFrame(3);
}
TEST_F(QmxSdkLibTest, AReaderThatComesBackLateGetsTheNewestFrameOfFourSlots) {
    ExpectEveryReadTakesTheNewestFrame(4);
}
TEST_F(QmxSdkLibTest, AReaderThatComesBackLateGetsTheNewestFrameOfTenSlots) {
    ExpectEveryReadTakesTheNewestFrame(10);
}

TEST_F(QmxSdkLibTest, StreamsEachNewestFrame) {
    SmallGeometry();
    ASSERT_EQ(cam_->StartCapture(), kQmxOk);
    std::vector<uint16_t> buf(32 * 24);
    int good = 0;
    for (uint64_t n = 0; n < 100; ++n) {
        sim_.ReleaseFrames(1);
        int r = kWaitAgain;
        for (int tries = 0; tries < 20 && r == kWaitAgain; ++tries) r = cam_->WaitImage();
        ASSERT_EQ(r, kWaitFrame) << n;
        ASSERT_EQ(cam_->GetImage(buf.data(), 0, 0, 1), kQmxOk);
        good += buf == ExpectedWindow(n);
    }
    EXPECT_EQ(good, 100);
    EXPECT_EQ(cam_->StopCapture(), 0);
    EXPECT_EQ(sim_.FramesDelivered(), 100u);
}

TEST_F(QmxSdkLibTest, LargeTransferFlagUsesTheLargeControls) {
    SmallGeometry();
    cam_->capture.largeTransfer = 1;
    ASSERT_EQ(cam_->StartCapture(), kQmxOk);
    Release(3);
    EXPECT_EQ(cam_->WaitImage(), kWaitFrame);
    std::vector<uint16_t> buf(32 * 24);
    EXPECT_EQ(cam_->GetImage(buf.data(), 0, 0, 1), kQmxOk);
    EXPECT_EQ(buf, ExpectedWindow(2));
    EXPECT_EQ(cam_->StopCapture(), 0);
    EXPECT_EQ(sim_.LargeFrameReads(), 3u);
}

TEST_F(QmxSdkLibTest, SmallerRingAfterCaptureStartsAtSlotZero) {
    SmallGeometry(10);
    ASSERT_EQ(cam_->StartCapture(), kQmxOk);
    Release(8);
    EXPECT_EQ(cam_->WaitImage(), kWaitFrame);
    EXPECT_EQ(cam_->capture.readIndex.load(), 7);
    EXPECT_EQ(cam_->StopCapture(), 0);
    SmallGeometry(2);
    EXPECT_EQ(cam_->capture.readIndex.load(), 0);
    std::vector<uint16_t> buf(32 * 24, 1);
    EXPECT_EQ(cam_->GetImage(buf.data(), 0, 0, 1), kQmxOk);  // a fresh, zeroed slot
    EXPECT_EQ(buf, std::vector<uint16_t>(32 * 24, 0));
}

TEST_F(QmxSdkLibTest, OneShortFrameIsForgiven) {
    SmallGeometry();
    sim_.InjectShortFrames(1);
    ASSERT_EQ(cam_->StartCapture(), kQmxOk);
    Release(2);
    // The short frame 0 was overwritten in slot 0 by frame 1.
    EXPECT_EQ(cam_->capture.writeIndex.load(), 1);
    EXPECT_EQ(cam_->WaitImage(), kWaitFrame);
    std::vector<uint16_t> buf(32 * 24);
    EXPECT_EQ(cam_->GetImage(buf.data(), 0, 0, 1), kQmxOk);
    EXPECT_EQ(buf, ExpectedWindow(1));
    EXPECT_EQ(cam_->StopCapture(), 0);
}

// Failures end the capture with 19: WaitImage answers 1 until StopCapture
// collects the result, after which the object is idle.
TEST_F(QmxSdkLibTest, TransferFailuresEndTheCapture) {
    enum class Fault { TwoShortFrames, FailedRead, Vanished, Absent };
    for (Fault f : {Fault::TwoShortFrames, Fault::FailedRead, Fault::Vanished, Fault::Absent}) {
        SmallGeometry();
        sim_.SetManualRelease(true);
        const uint64_t starts = sim_.StartFrameCount();
        switch (f) {
        case Fault::TwoShortFrames: sim_.InjectShortFrames(2); break;
        case Fault::FailedRead: sim_.InjectFailedFrames(1); break;
        case Fault::Vanished: break;
        case Fault::Absent: sim_.Vanish(); break;
        }
        ASSERT_EQ(cam_->StartCapture(), kQmxOk);
        if (f == Fault::Vanished) {
            ASSERT_TRUE(Eventually([&] { return sim_.StartFrameCount() > starts; }));
            sim_.Vanish();
        } else if (f != Fault::Absent) {
            sim_.ReleaseFrames(2);
        }
        ASSERT_TRUE(cam_->capture.endEvent->Wait(10000)) << static_cast<int>(f);
        EXPECT_EQ(cam_->WaitImage(), kWaitFailed);
        EXPECT_EQ(cam_->StopCapture(), kQmxTransferFailed);
        EXPECT_EQ(cam_->WaitImage(), kWaitIdle);
        EXPECT_EQ(cam_->StopCapture(), 0);
        if (!sim_.IsPublished()) {
            ASSERT_TRUE(sim_.Reappear());
        }
        sim_.InjectShortFrames(0);
        sim_.InjectFailedFrames(0);
    }
    // The object streams again afterwards.
    ASSERT_EQ(cam_->StartCapture(), kQmxOk);
    Release(1);
    EXPECT_EQ(cam_->WaitImage(), kWaitFrame);
    EXPECT_EQ(cam_->StopCapture(), 0);
}

// A capture whose device cannot be opened wakes a WaitImage that is already
// waiting, instead of leaving it to its 6 s limit.
TEST_F(QmxSdkLibTest, FailedOpenWakesAWaitingWaitImage) {
    cam_->Open(1);  // nobody serves instance 1 yet
    SmallGeometry();
    // A server that refuses the capture thread's open a moment after it came.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, folder_.file(std::string(kBase) + "-1").c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::thread refuser([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        pyr::SleepMs(300);
        const uint8_t refusal[8] = {0x50, 0x79, 0x44, 0x6F, 0x9A, 0x00, 0x00, 0xC0};
        (void)!::send(fd, refusal, sizeof refusal, MSG_NOSIGNAL);
        ::close(fd);
    });
    ASSERT_EQ(cam_->StartCapture(), kQmxOk);
    const uint64_t start = pyr::TickCount64();
    int r = cam_->WaitImage();
    for (int tries = 0; tries < 5 && r == kWaitAgain; ++tries) r = cam_->WaitImage();
    const uint64_t waited = pyr::TickCount64() - start;
    refuser.join();
    ::close(listener);
    EXPECT_EQ(r, kWaitFailed);
    EXPECT_LT(waited, 3000u);
    EXPECT_EQ(cam_->StopCapture(), kQmxTransferFailed);
}

TEST_F(QmxSdkLibTest, StopDuringStalledReadReturnsPromptly) {
    SmallGeometry();
    sim_.SetStall(true);
    ASSERT_EQ(cam_->StartCapture(), kQmxOk);
    ASSERT_TRUE(Eventually([&] { return sim_.StartFrameCount() == 1; }));
    pyr::SleepMs(50);  // the frame read is waiting on the device now
    auto stop = std::async(std::launch::async, [&] { return cam_->StopCapture(); });
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(stop.get(), 0);
    EXPECT_EQ(cam_->WaitImage(), kWaitIdle);
    EXPECT_EQ(pyr::OpenDeviceCount(), 0u);
}

TEST_F(QmxSdkLibTest, DestroyingAStreamingCameraStopsIt) {
    SmallGeometry();
    ASSERT_EQ(cam_->StartCapture(), kQmxOk);
    Release(1);
    auto gone = std::async(std::launch::async, [&] { cam_.reset(); });
    ASSERT_EQ(gone.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(pyr::OpenDeviceCount(), 0u);
}

TEST_F(QmxSdkLibTest, WindowCopyAtBothDepths) {
    ASSERT_EQ(cam_->SetGeometry(6, 1, 3, 4, 1, 2, 2), kQmxOk);
    uint8_t* src = cam_->ring[0].data;
    for (int i = 0; i < cam_->slotBytes; ++i) src[i] = static_cast<uint8_t>(i);
    struct Case {
        int sixteen;
        std::vector<uint8_t> expected;
    } cases[] = {
        // 16-bit: pixels 7..9 and 13..15 of rows 1 and 2.
        {1, {14, 15, 16, 17, 18, 19, 26, 27, 28, 29, 30, 31}},
        // 8-bit: bytes 7..9 and 13..15.
        {0, {7, 8, 9, 13, 14, 15}},
    };
    for (const Case& c : cases) {
        cam_->sixteenBit = c.sixteen;
        cam_->capture.readIndex.store(0);
        std::vector<uint8_t> out(c.expected.size() + 4, 0xEE);
        EXPECT_EQ(cam_->GetImage(out.data(), 0, 0, 1), kQmxOk);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.expected.size()), c.expected);
        EXPECT_EQ(out[c.expected.size()], 0xEE);  // nothing past the window
        EXPECT_EQ(cam_->capture.readIndex.load(), 1);
    }
    // Interlaced frames: even rows first, then odd rows (rows 0..2 stored as 0, 2, 1).
    cam_->sixteenBit = 0;
    cam_->pixelFormat = 3;
    cam_->capture.readIndex.store(0);
    std::vector<uint8_t> out(6);
    EXPECT_EQ(cam_->GetImage(out.data(), 0, 0, 1), kQmxOk);
    EXPECT_EQ(out, (std::vector<uint8_t>{13, 14, 15, 7, 8, 9}));
}

// The frame event is auto-reset: the wait that finds it set takes it, so the
// call after a left-over 2 waits for a real frame; the end event stays set.
TEST_F(QmxSdkLibTest, FrameEventIsTakenByTheWaitThatFindsIt) {
    EXPECT_FALSE(cam_->capture.frameEvent->IsManualReset());
    EXPECT_TRUE(cam_->capture.endEvent->IsManualReset());
    SmallGeometry();
    ASSERT_EQ(cam_->StartCapture(), kQmxOk);
    Release(1);
    EXPECT_EQ(cam_->WaitImage(), kWaitFrame);
    EXPECT_TRUE(cam_->capture.frameEvent->IsSet());  // found without waiting: left set
    std::vector<uint16_t> buf(32 * 24);
    EXPECT_EQ(cam_->GetImage(buf.data(), 0, 0, 1), kQmxOk);
    EXPECT_EQ(cam_->WaitImage(), kWaitAgain);
    EXPECT_FALSE(cam_->capture.frameEvent->IsSet());
    EXPECT_EQ(cam_->StopCapture(), 0);
}

// An owner that claims instance 0 while a camera object that found it free
// is opening it is not refused, and waits for that open to end: a stop or
// its time limit end the wait first, and it ends true once the open is over.
// A claim on another instance does not wait, and an object made while the
// instance is claimed only selects it and sends it nothing.
TEST_F(QmxSdkLibTest, AClaimWaitsForAnOpenThatFoundTheInstanceFree) {
    InstanceClaim claim;
    InstanceClaim other;
    std::future<bool> waited;
    FirstOpener opener([&] {
        ASSERT_TRUE(claim.Take(*cam_, 0));
        pyr::Event stop(true, true);
        EXPECT_FALSE(claim.WaitForOpens(&stop, 30000));
        EXPECT_FALSE(claim.WaitForOpens(nullptr, 0));
        ASSERT_TRUE(other.Take(*cam_, 1));
        EXPECT_TRUE(other.WaitForOpens(nullptr, 0));
        sim_.ClearCommands();
        FirstOpener selectsOnly([] { ADD_FAILURE() << "opened a claimed instance"; });
        EXPECT_EQ(selectsOnly.GetDeviceIndex(), 0);
        EXPECT_TRUE(sim_.Commands().empty());
        waited = std::async(std::launch::async, [&] { return claim.WaitForOpens(nullptr, 30000); });
        EXPECT_TRUE(Eventually([] { return InstanceClaim::WaitingForOpens() == 1; }));
        EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    });
    ASSERT_TRUE(waited.valid());
    EXPECT_TRUE(waited.get());
    EXPECT_EQ(InstanceClaim::WaitingForOpens(), 0);
    EXPECT_EQ(sim_.Commands().size(), 1u) << "the open that found the instance free went on";
    // Over: a claim of the instance waits no more.
    EXPECT_TRUE(claim.WaitForOpens(nullptr, 0));
}

// A thread that probes the cameras may still be making camera objects when
// the process ends (the dialogs' probes are not waited for): the records of
// streamed, claimed and opening instances outlive the statics, so the exit
// touches nothing that has gone (the sanitizer build reports it otherwise).
TEST(QmxSdkLibExit, CameraObjectsMadeWhileTheProcessEndsTouchNothingGone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            pyrtest::ScopedDeviceFolder folder;
            std::atomic<int> made{0};
            for (int t = 0; t < 6; ++t)
                std::thread([&made] {
                    for (;;) {
                        FirstOpener opener([] {});
                        made.fetch_add(1);
                    }
                }).detach();
            // Bounded: the objects are being made when the process ends.
            for (int spin = 0; spin < 20000000 && made.load() < 50; ++spin) std::this_thread::yield();
            std::exit(made.load() >= 50 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}
