#include "sim/net/SimNetCamera.h"

#include "camera/net/NetProtocol.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using pyr::NetResult;

TEST(SimNetCamera, ServesOnlyLoopbackAndOneCameraPerAddress) {
    for (const char* bad : {"192.168.0.10", "0.0.0.0", "10.0.0.1", "not an address"}) {
        SimNetCamera cam(SimNetDesign::Message, bad);
        EXPECT_FALSE(cam.Start()) << bad;
    }
    auto first = SimNetCamera::StartOnFreeLoopback(SimNetDesign::Streaming);
    ASSERT_TRUE(first);
    SimNetCamera second(SimNetDesign::Message, first->Address());
    EXPECT_FALSE(second.Start());  // port 8886 is taken on that address
    auto other = SimNetCamera::StartOnFreeLoopback(SimNetDesign::Streaming);
    ASSERT_TRUE(other);
    EXPECT_NE(other->Address(), first->Address());
}

TEST(SimNetCamera, StopEndsIdleAndBusyConnections) {
    auto cam = SimNetCamera::StartOnFreeLoopback(SimNetDesign::Streaming);
    ASSERT_TRUE(cam);
    uint32_t addr = 0;
    ASSERT_TRUE(pyr::ParseIpv4(cam->Address(), &addr));
    // One client that never reads the stream, one that connects and says nothing.
    pyr::TcpSocket stream, idle;
    ASSERT_EQ(stream.Connect({addr, kLanStreamPort}, 3000), NetResult::Ok);
    ASSERT_EQ(stream.SendAll(kLanStartCommand, 4, 1000), NetResult::Ok);
    ASSERT_EQ(idle.Connect({addr, kLanCommandPort}, 3000), NetResult::Ok);
    pyr::SleepMs(300);
    EXPECT_GT(cam->FramesSent(), 0u);
    const uint64_t t0 = pyr::TickCount64();
    cam->Stop();
    EXPECT_LT(pyr::TickCount64() - t0, 3000u);
    EXPECT_FALSE(cam->IsRunning());
    // Gone: connections are refused.
    pyr::TcpSocket late;
    EXPECT_EQ(late.Connect({addr, kLanCommandPort}, 3000), NetResult::Failed);
}

TEST(SimNetCamera, MessageDesignClosesOnAMessageOfAnotherProtocol) {
    auto cam = SimNetCamera::StartOnFreeLoopback(SimNetDesign::Message);
    ASSERT_TRUE(cam);
    uint32_t addr = 0;
    ASSERT_TRUE(pyr::ParseIpv4(cam->Address(), &addr));
    pyr::TcpSocket s;
    ASSERT_EQ(s.Connect({addr, kLanCommandPort}, 3000), NetResult::Ok);
    const uint8_t junk[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(s.SendAll(junk, 4, 1000), NetResult::Ok);
    uint8_t b;
    EXPECT_EQ(s.RecvAll(&b, 1, 3000), NetResult::Closed);
}

// Idle connections beyond the limit are closed at once, so a peer cannot
// make the camera start a thread per connection without end; a connection
// freed makes room again.
TEST(SimNetCamera, ServesAtMostItsLimitOfConnections) {
    auto cam = SimNetCamera::StartOnFreeLoopback(SimNetDesign::Message);
    ASSERT_TRUE(cam);
    uint32_t addr = 0;
    ASSERT_TRUE(pyr::ParseIpv4(cam->Address(), &addr));
    std::vector<std::unique_ptr<pyr::TcpSocket>> idle;
    for (size_t i = 0; i < kSimNetMaxConnections + 6; ++i) {
        idle.push_back(std::make_unique<pyr::TcpSocket>());
        ASSERT_EQ(idle.back()->Connect({addr, kLanCommandPort}, 3000), NetResult::Ok) << i;
    }
    const uint64_t end = pyr::TickCount64() + 10000;
    while (cam->Refused() < 6 && pyr::TickCount64() < end) pyr::SleepMs(5);
    EXPECT_EQ(cam->Refused(), 6);
    EXPECT_EQ(cam->LiveConnections(), kSimNetMaxConnections);
    // The refused ones see the camera hang up.
    uint8_t b;
    EXPECT_EQ(idle.back()->RecvAll(&b, 1, 3000), NetResult::Closed);
    // One served connection goes: a new one is served.
    idle.front()->Close();
    const uint64_t end2 = pyr::TickCount64() + 10000;
    while (cam->LiveConnections() >= kSimNetMaxConnections && pyr::TickCount64() < end2) pyr::SleepMs(5);
    pyr::TcpSocket fresh;
    ASSERT_EQ(fresh.Connect({addr, kLanCommandPort}, 3000), NetResult::Ok);
    uint8_t request[5] = {0, 0, 0, 5, 0};
    ASSERT_EQ(fresh.SendAll(request, sizeof request, 1000), NetResult::Ok);
    uint8_t header[5];
    EXPECT_EQ(fresh.RecvAll(header, sizeof header, 5000), NetResult::Ok);
    EXPECT_EQ(cam->Refused(), 6);
}
