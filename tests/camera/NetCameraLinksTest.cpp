// The network camera operations against simulated cameras on loopback.
#include "camera/net/NetCameraLinks.h"
#include "sim/net/SimNetCamera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

using pyr::NetResult;

namespace {

// How long a test waits for bytes to reach the simulated camera: generous, as
// the wait ends as soon as they arrive, and a sanitizer build on a machine
// loaded with twice as many jobs as cores has taken over 3 s.
constexpr uint32_t kArrivesWithinMs = 30000;

struct Octets { int a, b, c, d; };

Octets OctetsOf(const std::string& address) {
    uint32_t v = 0;
    EXPECT_TRUE(pyr::ParseIpv4(address, &v));
    return {int(v >> 24), int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)};
}

uint16_t PixelAt(const std::vector<uint8_t>& frame, int x, int y) {
    const size_t i = (size_t(y) * kNetFrameWidth + size_t(x)) * 2;
    return uint16_t(frame[i] | (frame[i + 1] << 8));
}

// The frame number the camera put into the frame, after checking that every
// pixel is the camera's pixel of that frame.
int FrameNumber(const std::vector<uint8_t>& frame) {
    const uint32_t n = PixelAt(frame, 0, 0);
    for (int y = 0; y < kNetFrameHeight; ++y)
        for (int x = 0; x < kNetFrameWidth; ++x)
            if (PixelAt(frame, x, y) != SimNetCamera::Pixel(x, y, n)) return -1;
    return int(n);
}

// A camera on a loopback address of its own and the links of one window,
// with a frame buffer that has a guard area behind it.
struct Rig {
    std::unique_ptr<SimNetCamera> cam;
    NetCameraLinks links;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kNetFrameBytes + 64, 0xEE);
    Octets ip{};

    // A patient rig allows each receive kArrivesWithinMs instead of the
    // protocol's 1000 ms, for tests that check what arrives, not how long a
    // silent camera is waited for.
    enum class Waits { Protocol, Patient };
    explicit Rig(SimNetDesign design, Waits waits = Waits::Protocol) {
        if (waits == Waits::Patient) links.SetReceiveWaitMs(kArrivesWithinMs);
        cam = SimNetCamera::StartOnFreeLoopback(design);
        EXPECT_TRUE(cam) << "no free loopback address";
        if (cam) ip = OctetsOf(cam->Address());
        links.SetFrameBuffer(buffer.data(), kNetFrameBytes);
    }
    std::vector<uint8_t> Frame() const { return {buffer.begin(), buffer.begin() + kNetFrameBytes}; }
    bool GuardIntact() const {
        for (size_t i = kNetFrameBytes; i < buffer.size(); ++i)
            if (buffer[i] != 0xEE) return false;
        return true;
    }
    int ConnectLan() { return links.ConnectLan(ip.a, ip.b, ip.c, ip.d); }
    bool ConnectNet() { return links.ConnectNet(ip.a, ip.b, ip.c, ip.d); }
};

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(uint8_t(b));
    return out;
}

// Runs f on another thread, stops the capture after 200 ms and answers how
// long f went on after the stop.
uint64_t MsAfterStop(NetCameraLinks& links, const std::function<void()>& f) {
    uint64_t end = 0;
    std::thread t([&] {
        f();
        end = pyr::TickCount64();
    });
    pyr::SleepMs(200);
    const uint64_t stopAt = pyr::TickCount64();
    links.StopNetCapture();
    t.join();
    return end > stopAt ? end - stopAt : 0;
}

} // namespace

// ------------------------------------------------------ streaming design

TEST(NetCameraLan, StreamsWholeFramesAfterTheStartCommand) {
    Rig rig(SimNetDesign::Streaming, Rig::Waits::Patient);
    ASSERT_TRUE(rig.cam);
    EXPECT_FALSE(rig.links.IsLanConnected());
    ASSERT_EQ(rig.ConnectLan(), 1);
    EXPECT_TRUE(rig.links.IsLanConnected());
    EXPECT_EQ(rig.links.LanAddress().port, kLanStreamPort);
    ASSERT_TRUE(rig.cam->WaitForReceived(1, kArrivesWithinMs));
    const auto got = rig.cam->Received();
    EXPECT_EQ(got[0].port, kLanStreamPort);
    EXPECT_EQ(got[0].bytes, Bytes({1, 0, 0, 0}));
    EXPECT_EQ(rig.cam->Accepted(kLanStreamPort), 2);  // the probe, then the stream

    int previous = -1;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(rig.links.ReceiveLanFrame(), 1);
        const int n = FrameNumber(rig.Frame());
        ASSERT_GE(n, 0) << "frame content";
        if (previous >= 0) {
            EXPECT_EQ(n, previous + 1);
        }
        previous = n;
    }
    EXPECT_TRUE(rig.GuardIntact());
    EXPECT_EQ(rig.links.LanCapturePass(), NetCameraLinks::PassResult::Frame);

    // Within 1000 ms of a NUC nothing is read.
    rig.links.SetNucTime(pyr::TickCount64());
    EXPECT_EQ(rig.links.LanCapturePass(), NetCameraLinks::PassResult::NoFrame);
}

TEST(NetCameraLan, CommandsReachTheCameraWithTheExactBytes) {
    Rig rig(SimNetDesign::Streaming, Rig::Waits::Patient);
    ASSERT_TRUE(rig.cam);
    EXPECT_EQ(rig.links.SendLanCommand(7, 1), -4);  // no camera address yet
    EXPECT_EQ(rig.links.SendLanMode(1), 0);         // no port-8888 connection
    ASSERT_EQ(rig.ConnectLan(), 1);
    ASSERT_TRUE(rig.cam->WaitForReceived(1, kArrivesWithinMs));
    rig.cam->ClearReceived();

    struct Case { int code, value; std::vector<uint8_t> want; };
    const Case cases[] = {
        {7, 1, Bytes({32, 7, 0, 1, 0, 0})},
        {0, 16, Bytes({32, 0, 0, 16, 0, 0})},
        {6, 1, Bytes({32, 6, 0, 1, 0, 0})},
        {0, 0x1234, Bytes({32, 0, 0x12, 0x34, 0, 0})},
    };
    for (const Case& c : cases) {
        rig.cam->ClearReceived();
        EXPECT_EQ(rig.links.SendLanCommand(c.code, c.value), 1);
        ASSERT_TRUE(rig.cam->WaitForReceived(1, kArrivesWithinMs));
        const auto got = rig.cam->Received();
        EXPECT_EQ(got[0].port, kLanCommandPort);
        EXPECT_EQ(got[0].bytes, c.want) << c.code;
    }

    struct Mode { int on; std::vector<uint8_t> want; };
    for (const Mode& m : {Mode{1, Bytes({3, 0, 0, 0, 0, 0})}, Mode{0, Bytes({2, 0, 0, 0, 0, 0})}}) {
        rig.cam->ClearReceived();
        EXPECT_EQ(rig.links.SendLanMode(m.on), 1);
        EXPECT_EQ(rig.links.TriggerMode(), m.on);
        ASSERT_TRUE(rig.cam->WaitForReceived(1, kArrivesWithinMs));
        const auto got = rig.cam->Received();
        EXPECT_EQ(got[0].port, kLanStreamPort);
        EXPECT_EQ(got[0].bytes, m.want);
    }
    // The stream goes on after mode commands.
    EXPECT_EQ(rig.links.ReceiveLanFrame(), 1);
    EXPECT_GE(FrameNumber(rig.Frame()), 0);
}

TEST(NetCameraLan, ModeCommandsReachACameraWhoseFramesAreNotRead) {
    // A window that reads no frames for a while (a stalled capture thread)
    // fills the connection: the camera, blocked in sending, still takes the
    // mode commands that come.
    Rig rig(SimNetDesign::Streaming, Rig::Waits::Patient);
    ASSERT_TRUE(rig.cam);
    rig.cam->SetFramesPerSecond(100);
    ASSERT_EQ(rig.ConnectLan(), 1);
    ASSERT_TRUE(rig.cam->WaitForReceived(1, kArrivesWithinMs));
    // Wait until the camera can send no more: no frame goes out in half a second.
    const uint64_t until = pyr::TickCount64() + kArrivesWithinMs;
    for (uint32_t sent = rig.cam->FramesSent();;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const uint32_t now = rig.cam->FramesSent();
        if (now == sent) break;
        sent = now;
        ASSERT_LT(pyr::TickCount64(), until) << "the camera never stopped sending";
    }
    for (const int on : {1, 0}) {
        rig.cam->ClearReceived();
        ASSERT_EQ(rig.links.SendLanMode(on), 1);
        ASSERT_TRUE(rig.cam->WaitForReceived(1, kArrivesWithinMs)) << on;
        EXPECT_EQ(rig.cam->Received()[0].bytes, Bytes({on ? 3 : 2, 0, 0, 0, 0, 0}));
    }
    // The stream goes on whole.
    ASSERT_EQ(rig.links.ReceiveLanFrame(), 1);
    EXPECT_GE(FrameNumber(rig.Frame()), 0);
}

TEST(NetCameraLan, TemperatureQueryReadsBytesZeroAndOne) {
    EXPECT_FLOAT_EQ(NetCameraLinks::LanAnswerCelsius(25, 0x80), 25.5f);
    EXPECT_FLOAT_EQ(NetCameraLinks::LanAnswerCelsius(25, 0x7F), 25.0f);
    EXPECT_FLOAT_EQ(NetCameraLinks::LanAnswerCelsius(200, 0xFF), 200.5f);

    Rig rig(SimNetDesign::Streaming, Rig::Waits::Patient);
    ASSERT_TRUE(rig.cam);
    ASSERT_EQ(rig.ConnectLan(), 1);
    // The start command reaches the camera on its own time: wait for it, so
    // that it is not taken for one of the commands below.
    ASSERT_TRUE(rig.cam->WaitForReceived(1, kArrivesWithinMs));
    ASSERT_EQ(rig.cam->Received()[0].bytes, Bytes({1, 0, 0, 0}));
    struct Case { int half; float want; };
    for (const Case& c : {Case{51, 25.5f}, Case{50, 25.0f}, Case{0, 0.0f}, Case{131, 65.5f}}) {
        rig.cam->SetTemperatureHalfDegrees(c.half);
        float t = -1.0f;
        EXPECT_EQ(rig.links.QueryLanSensor(&t), 1);
        EXPECT_FLOAT_EQ(t, c.want) << c.half;
    }

    rig.cam->ClearReceived();
    rig.cam->SetTemperatureHalfDegrees(61);
    float t = 0.0f;
    EXPECT_EQ(rig.links.GetLanTemperature(nullptr), 0);
    EXPECT_EQ(rig.links.GetLanTemperature(&t), 1);
    EXPECT_FLOAT_EQ(t, 30.5f);
    ASSERT_TRUE(rig.cam->WaitForReceived(2, kArrivesWithinMs));
    auto got = rig.cam->Received();
    ASSERT_EQ(got.size(), 2u);
    std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.connection < b.connection; });
    EXPECT_EQ(got[0].port, kLanCommandPort);
    EXPECT_EQ(got[0].bytes, Bytes({32, 2, 0, 1, 0, 0}));  // the sensor command comes first
    EXPECT_EQ(got[1].port, kLanCommandPort);
    EXPECT_EQ(got[1].bytes, Bytes({16, 0, 0, 0}));
}

TEST(NetCameraLan, FaultsEndInFailureInBoundedTime) {
    struct Case {
        const char* name;
        SimNetFault fault;
        bool query;  // the temperature query, else a frame
        NetResult want;
    };
    const Case cases[] = {
        {"query never answered", SimNetFault::NeverAnswer, true, NetResult::TimedOut},
        {"query closed unanswered", SimNetFault::CloseWithoutAnswer, true, NetResult::Closed},
        {"stream stalls", SimNetFault::Stall, false, NetResult::TimedOut},
        {"closes mid-frame", SimNetFault::CloseMidFrame, false, NetResult::Closed},
    };
    for (const Case& c : cases) {
        Rig rig(SimNetDesign::Streaming);
        ASSERT_TRUE(rig.cam);
        rig.cam->SetFault(c.fault);
        ASSERT_EQ(rig.ConnectLan(), 1) << c.name;
        const uint64_t t0 = pyr::TickCount64();
        if (c.query) {
            float t = 123.0f;
            EXPECT_EQ(rig.links.QueryLanSensor(&t), 0) << c.name;
            EXPECT_EQ(t, 123.0f) << c.name;  // untouched
            EXPECT_EQ(rig.links.GetLanTemperature(&t), 1) << c.name;
        } else {
            EXPECT_EQ(rig.links.ReceiveLanFrame(), 0) << c.name;
            EXPECT_EQ(rig.links.LanCapturePass(), NetCameraLinks::PassResult::NoFrame) << c.name;
        }
        EXPECT_EQ(rig.links.LastLanResult(), c.want) << c.name;
        EXPECT_LT(pyr::TickCount64() - t0, 10000u) << c.name;
        EXPECT_TRUE(rig.GuardIntact()) << c.name;
    }
}

TEST(NetCameraLan, ConnectToNoCameraFailsAndSendsNothing) {
    std::string address;
    {
        auto gone = SimNetCamera::StartOnFreeLoopback(SimNetDesign::Streaming);
        ASSERT_TRUE(gone);
        address = gone->Address();
    }
    const Octets ip = OctetsOf(address);
    NetCameraLinks links;
    const uint64_t t0 = pyr::TickCount64();
    EXPECT_EQ(links.ConnectLan(ip.a, ip.b, ip.c, ip.d), 0);
    EXPECT_LT(pyr::TickCount64() - t0, 3500u);
    EXPECT_FALSE(links.IsLanConnected());
    EXPECT_EQ(links.ReceiveLanFrame(), 0);
}

TEST(NetCameraLan, StopEndsFrameAndQueryWaits) {
    for (SimNetFault fault : {SimNetFault::Stall, SimNetFault::NeverAnswer}) {
        Rig rig(SimNetDesign::Streaming);
        ASSERT_TRUE(rig.cam);
        rig.cam->SetFault(fault);
        ASSERT_EQ(rig.ConnectLan(), 1);
        int result = -99;
        const uint64_t after = MsAfterStop(rig.links, [&] {
            if (fault == SimNetFault::Stall) {
                result = rig.links.ReceiveLanFrame();
            } else {
                float t;
                result = rig.links.QueryLanSensor(&t);
            }
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(rig.links.LastLanResult(), NetResult::Stopped);
        EXPECT_LT(after, 1000u);
        // A new connection clears the stop.
        rig.cam->SetFault(SimNetFault::None);
        ASSERT_EQ(rig.ConnectLan(), 1);
        EXPECT_EQ(rig.links.ReceiveLanFrame(), 1);
    }
}

TEST(NetCameraLan, BrokenFrameIsSkippedSoTheNextFrameIsWhole) {
    Rig rig(SimNetDesign::Streaming);
    ASSERT_TRUE(rig.cam);
    rig.cam->SetFramesPerSecond(5);
    ASSERT_EQ(rig.ConnectLan(), 1);
    // Receive into a buffer that is too small: the frame is taken from the
    // stream but never delivered, and nothing is written to the buffer.
    std::vector<uint8_t> small(1000, 0xEE);
    rig.links.SetFrameBuffer(small.data(), small.size());
    EXPECT_EQ(rig.links.ReceiveLanFrame(), 0);
    EXPECT_EQ(small[0], 0xEE);
    // A camera that pauses longer than a receive wait in the middle of a
    // frame: that frame fails, and the next one delivered is whole and in
    // step with the stream, not the broken frame's tail.
    rig.links.SetFrameBuffer(rig.buffer.data(), kNetFrameBytes);
    rig.cam->SetFault(SimNetFault::PauseMidFrame);
    EXPECT_EQ(rig.links.ReceiveLanFrame(), 0);
    EXPECT_EQ(rig.links.LastLanResult(), NetResult::TimedOut);
    int tries = 0;
    while (rig.links.ReceiveLanFrame() != 1) ASSERT_LT(++tries, 5);  // the pause may outlast one more wait
    const int n = FrameNumber(rig.Frame());
    EXPECT_GE(n, 0);
    ASSERT_EQ(rig.links.ReceiveLanFrame(), 1);
    EXPECT_EQ(FrameNumber(rig.Frame()), n + 1);
}

// The simulated camera can show a moving scene instead of its test pattern.
TEST(NetCameraLan, SceneFramesArriveAsRendered) {
    for (SimNetDesign design : {SimNetDesign::Streaming, SimNetDesign::Message}) {
        Rig rig(design, Rig::Waits::Patient);
        ASSERT_TRUE(rig.cam);
        pyrsim::SceneOptions options;
        options.seed = 7;
        rig.cam->UseScene(options);
        if (design == SimNetDesign::Streaming) {
            ASSERT_EQ(rig.ConnectLan(), 1);
        } else {
            ASSERT_TRUE(rig.ConnectNet());
        }
        pyrsim::SimScene scene(options);
        std::vector<uint16_t> want(size_t(kNetFrameWidth) * kNetFrameHeight);
        for (uint32_t n = 0; n < 2; ++n) {
            if (design == SimNetDesign::Streaming) {
                ASSERT_EQ(rig.links.ReceiveLanFrame(), 1);
            } else {
                ASSERT_EQ(rig.links.RequestNetFrame(), 0);
            }
            scene.Render(n, want.data(), kNetFrameWidth, kNetFrameHeight);
            for (int y = 0; y < kNetFrameHeight; y += 7)
                for (int x = 0; x < kNetFrameWidth; x += 5)
                    ASSERT_EQ(PixelAt(rig.buffer, x, y), want[size_t(y) * kNetFrameWidth + size_t(x)])
                        << "frame " << n << " at " << x << "," << y;
        }
    }
}

// True once the thread whose id *tid comes to hold is blocked in poll (as the
// kernel tells in /proc); false after ten seconds.
static bool WaitForThreadInPoll(const std::atomic<pid_t>& tid) {
    for (int i = 0; i < 10000; ++i) {
        if (const pid_t t = tid.load()) {
            std::ifstream in("/proc/self/task/" + std::to_string(t) + "/syscall");
            long nr = -1;
            if (in >> nr && (nr == SYS_poll || nr == SYS_ppoll)) return true;
        }
        pyr::SleepMs(1);
    }
    return false;
}

// The user-interface thread drops the port-8888 connection (a failed mode
// command does this) while the capture thread is receiving on it: the
// receive ends as a closed connection, and later passes fail at once.
TEST(NetCameraLan, DroppingTheStreamEndsAReceiveUnderWay) {
    Rig rig(SimNetDesign::Streaming);
    ASSERT_TRUE(rig.cam);
    rig.cam->SetFault(SimNetFault::Stall);
    ASSERT_EQ(rig.ConnectLan(), 1);
    int result = -99;
    uint64_t end = 0;
    std::atomic<pid_t> tid{0};
    std::thread capture([&] {
        tid = pid_t(::syscall(SYS_gettid));
        result = rig.links.ReceiveLanFrame();
        end = pyr::TickCount64();
    });
    // The drop comes once the capture thread waits in the receive's poll (a
    // busy machine can start the thread late), well inside its one-second wait.
    EXPECT_TRUE(WaitForThreadInPoll(tid));
    const uint64_t dropAt = pyr::TickCount64();
    rig.links.CloseLan();
    capture.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rig.links.LastLanResult(), NetResult::Closed);
    EXPECT_LT(end - dropAt, 1000u);
    EXPECT_FALSE(rig.links.IsLanConnected());
    EXPECT_EQ(rig.links.SendLanMode(1), 0);
    EXPECT_EQ(rig.links.ReceiveLanFrame(), 0);
}

// --------------------------------------------------------- message design

TEST(NetCameraNet, RequestsFramesWithTheExpectedContent) {
    Rig rig(SimNetDesign::Message, Rig::Waits::Patient);
    ASSERT_TRUE(rig.cam);
    EXPECT_FALSE(rig.links.HasNetLinks());
    EXPECT_EQ(rig.links.RequestNetFrame(), -3);
    int prepared = 0;
    rig.links.SetPrepareBuffers([&] { return ++prepared > 0; });
    ASSERT_TRUE(rig.ConnectNet());
    EXPECT_EQ(prepared, 1);
    EXPECT_TRUE(rig.links.HasNetLinks());
    for (uint32_t i = 0; i < kArrivesWithinMs / 10 && rig.cam->Accepted(kLanCommandPort) < 2; ++i) pyr::SleepMs(10);
    EXPECT_EQ(rig.cam->Accepted(kLanCommandPort), 2);  // the command link and the data link

    int previous = -1;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(rig.links.RequestNetFrame(), 0);
        const int n = FrameNumber(rig.Frame());
        ASSERT_GE(n, 0);
        if (previous >= 0) {
            EXPECT_EQ(n, previous + 1);
        }
        previous = n;
    }
    EXPECT_TRUE(rig.GuardIntact());
    const auto got = rig.cam->Received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].bytes, Bytes({0, 0, 0, 5, 0}));

    // Within 1000 ms of a NUC the frame is received and thrown away.
    const std::vector<uint8_t> before = rig.Frame();
    rig.links.SetNucTime(pyr::TickCount64());
    int failures = 3;
    EXPECT_EQ(rig.links.NetCapturePass(&failures), NetCameraLinks::PassResult::NoFrame);
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(rig.Frame() == before);
    rig.links.SetNucTime(0);
    EXPECT_EQ(rig.links.NetCapturePass(&failures), NetCameraLinks::PassResult::Frame);

    // A failed preparation fails the connection.
    rig.links.SetPrepareBuffers([] { return false; });
    EXPECT_FALSE(rig.ConnectNet());
}

TEST(NetCameraNet, CommandsAndTemperatureOnTheDataLink) {
    Rig rig(SimNetDesign::Message, Rig::Waits::Patient);
    ASSERT_TRUE(rig.cam);
    EXPECT_FALSE(rig.links.SendNetCommand(7, 1));  // no data link
    EXPECT_EQ(rig.links.GetNetTemperature(), 0);
    ASSERT_TRUE(rig.ConnectNet());

    struct Case { int code, value; std::vector<uint8_t> want; };
    const Case cases[] = {
        {0, 16, Bytes({0, 0, 0, 8, 1, 0, 0, 0x10})},
        {7, 1, Bytes({0, 0, 0, 8, 1, 7, 0, 1})},
        {6, 1, Bytes({0, 0, 0, 8, 1, 6, 0, 1})},
        {0, 0xABCD, Bytes({0, 0, 0, 8, 1, 0, 0xAB, 0xCD})},
    };
    for (const Case& c : cases) {
        rig.cam->ClearReceived();
        EXPECT_TRUE(rig.links.SendNetCommand(c.code, c.value));
        ASSERT_TRUE(rig.cam->WaitForReceived(1, kArrivesWithinMs));
        EXPECT_EQ(rig.cam->Received()[0].bytes, c.want) << c.code;
    }

    struct Temp { int half; uint16_t word; };
    for (const Temp& t : {Temp{51, 0x8019}, Temp{50, 0x0019}, Temp{-11, 0x80FA}, Temp{0, 0x0000}}) {
        rig.cam->ClearReceived();
        rig.cam->SetTemperatureHalfDegrees(t.half);
        EXPECT_EQ(rig.links.GetNetTemperature(), t.word) << t.half;
        ASSERT_TRUE(rig.cam->WaitForReceived(1, kArrivesWithinMs));
        EXPECT_EQ(rig.cam->Received()[0].bytes, Bytes({0, 0, 0, 11, 2, 0, 0, 0, 0, 0, 0}));
    }
}

TEST(NetCameraNet, HostileOrBrokenAnswersFailInBoundedTime) {
    struct Case {
        const char* name;
        SimNetFault fault;
        int want;
        int rowsKept;  // rows of the new frame found in the buffer afterwards
    };
    const Case cases[] = {
        {"no frame", SimNetFault::NoFrame, -1, 0},
        {"hostile length", SimNetFault::HostileLength, -2, 0},
        {"closes after 100 rows", SimNetFault::CloseMidFrame, -2, 100},
        {"stalls", SimNetFault::Stall, -1, 0},
    };
    for (const Case& c : cases) {
        Rig rig(SimNetDesign::Message);
        ASSERT_TRUE(rig.cam);
        ASSERT_TRUE(rig.ConnectNet());
        rig.cam->SetFault(c.fault);
        const uint64_t t0 = pyr::TickCount64();
        EXPECT_EQ(rig.links.RequestNetFrame(), c.want) << c.name;
        EXPECT_LT(pyr::TickCount64() - t0, 10000u) << c.name;
        EXPECT_TRUE(rig.GuardIntact()) << c.name;
        for (int y = 0; y < kNetFrameHeight; ++y) {
            const bool filled = PixelAt(rig.buffer, 5, y) != 0xEEEE;
            ASSERT_EQ(filled, y < c.rowsKept) << c.name << " row " << y;
        }
    }

    for (SimNetFault fault : {SimNetFault::NeverAnswer, SimNetFault::CloseWithoutAnswer}) {
        Rig rig(SimNetDesign::Message);
        ASSERT_TRUE(rig.cam);
        ASSERT_TRUE(rig.ConnectNet());
        rig.cam->SetFault(fault);
        EXPECT_EQ(rig.links.GetNetTemperature(), kNetTemperatureFailed);
        // The data link starts afresh: the next exchange works again.
        rig.cam->SetFault(SimNetFault::None);
        rig.cam->SetTemperatureHalfDegrees(51);
        EXPECT_EQ(rig.links.GetNetTemperature(), 0x8019);
    }
}

TEST(NetCameraNet, StopEndsAFrameRequestAndTheReconnectPause) {
    Rig rig(SimNetDesign::Message);
    ASSERT_TRUE(rig.cam);
    ASSERT_TRUE(rig.ConnectNet());
    rig.cam->SetFault(SimNetFault::Stall);
    int result = 0;
    EXPECT_LT(MsAfterStop(rig.links, [&] { result = rig.links.RequestNetFrame(); }), 1000u);
    EXPECT_NE(result, 0);
    EXPECT_EQ(rig.links.CommandLink()->LastResult(), NetResult::Stopped);

    // With the camera gone, a pass fails and pauses before reconnecting; a
    // stop ends the pause and leaves the link stopped (not reconnected).
    ASSERT_TRUE(rig.ConnectNet());
    rig.cam->Stop();
    int failures = 0;
    NetCameraLinks::PassResult pass{};
    EXPECT_LT(MsAfterStop(rig.links, [&] { pass = rig.links.NetCapturePass(&failures); }), 1000u);
    EXPECT_EQ(pass, NetCameraLinks::PassResult::NoFrame);
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(rig.links.CommandLink()->IsStopSet());
}

TEST(NetCameraNet, ReconnectsWhenTheCameraComesBackAndKeepsTryingLessOftenAfterFiveFailures) {
    Rig rig(SimNetDesign::Message);
    ASSERT_TRUE(rig.cam);
    ASSERT_TRUE(rig.ConnectNet());
    int failures = 0;
    ASSERT_EQ(rig.links.NetCapturePass(&failures), NetCameraLinks::PassResult::Frame);

    rig.cam->Stop();
    uint64_t t0 = pyr::TickCount64();
    EXPECT_EQ(rig.links.NetCapturePass(&failures), NetCameraLinks::PassResult::NoFrame);
    EXPECT_GE(pyr::TickCount64() - t0, kNetReconnectPauseMs - 10);  // the pause before reconnecting
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(rig.links.RequestNetFrame(), -3);  // a connect failure is a failure

    ASSERT_TRUE(rig.cam->Start());  // back on the same address
    EXPECT_EQ(rig.links.NetCapturePass(&failures), NetCameraLinks::PassResult::Frame);
    EXPECT_EQ(failures, 0);
    EXPECT_GE(FrameNumber(rig.Frame()), 0);

    rig.cam->Stop();
    for (int i = 0; i + 1 < kNetMaxFailures; ++i) EXPECT_EQ(rig.links.NetCapturePass(&failures), NetCameraLinks::PassResult::NoFrame);
    // The fifth failure in a row and those after it: not answering, and the
    // link is tried again after the longer pause, never given up.
    for (int i = 0; i < 2; ++i) {
        t0 = pyr::TickCount64();
        EXPECT_EQ(rig.links.NetCapturePass(&failures), NetCameraLinks::PassResult::NoFrame);
        EXPECT_GE(pyr::TickCount64() - t0, kNetRetryPauseMs - 10);
    }
    EXPECT_EQ(failures, kNetMaxFailures + 1);
    ASSERT_TRUE(rig.cam->Start());
    EXPECT_EQ(rig.links.NetCapturePass(&failures), NetCameraLinks::PassResult::Frame);
    EXPECT_EQ(failures, 0);
}
