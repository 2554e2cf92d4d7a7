#include "camera/net/NetLink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using pyr::NetResult;

namespace {

constexpr uint32_t kLoopback = pyr::Ipv4(127, 0, 0, 1);
// A wait that only a stop (or the test's end) cuts short.
constexpr uint32_t kPatientWaitMs = 60000;

struct Peer {
    pyr::TcpListener listener;
    explicit Peer(int backlog = 8) { EXPECT_TRUE(listener.Listen({kLoopback, 0}, backlog)); }
    uint16_t port() const { return listener.Port(); }
    pyr::TcpSocket Accept() {
        pyr::TcpSocket s;
        EXPECT_EQ(listener.Accept(&s, 5000), NetResult::Ok);
        return s;
    }
};

} // namespace

TEST(NetLink, BigEndianLengthFields) {
    struct Case { uint32_t value; uint8_t bytes[4]; };
    const Case cases[] = {
        {5, {0, 0, 0, 5}},
        {8, {0, 0, 0, 8}},
        {153605, {0x00, 0x02, 0x58, 0x05}},
        {0x12345678, {0x12, 0x34, 0x56, 0x78}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        uint8_t buf[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        NetLink::WriteU32BE(buf + 1, c.value);
        EXPECT_EQ(buf[0], 0xEE);
        EXPECT_EQ(buf[5], 0xEE);
        EXPECT_EQ(0, std::memcmp(buf + 1, c.bytes, 4)) << c.value;
        EXPECT_EQ(NetLink::ReadU32BE(c.bytes), c.value);
    }
}

TEST(NetLink, ConnectSendAndReceive) {
    Peer peer;
    NetLink link("127.0.0.1", peer.port());
    EXPECT_FALSE(link.IsConnected());
    ASSERT_TRUE(link.Connect());
    pyr::TcpSocket server = peer.Accept();
    EXPECT_TRUE(link.Connect());  // already connected: no second connection
    pyr::TcpSocket none;
    EXPECT_EQ(peer.listener.Accept(&none, 100), NetResult::TimedOut);

    const uint8_t request[5] = {0, 0, 0, 5, 0};
    ASSERT_TRUE(link.SendAll(request, sizeof request));
    uint8_t got[5] = {};
    ASSERT_EQ(server.RecvAll(got, 5, 2000), NetResult::Ok);
    EXPECT_EQ(0, std::memcmp(got, request, 5));

    std::vector<uint8_t> reply(200000);
    for (size_t i = 0; i < reply.size(); ++i) reply[i] = uint8_t(i * 7);
    std::thread t([&] { server.SendAll(reply.data(), reply.size(), 5000); });
    std::vector<uint8_t> in(reply.size());
    EXPECT_TRUE(link.RecvAll(in.data(), in.size()));
    t.join();
    EXPECT_TRUE(in == reply);
    EXPECT_EQ(link.LastCount(), reply.size());

    link.Close();
    EXPECT_FALSE(link.IsConnected());
}

TEST(NetLink, FailedConnectRetriesAndBadAddressNeverConnects) {
    uint16_t port;
    {
        Peer gone;
        port = gone.port();
    }
    NetLink link("127.0.0.1", port);
    EXPECT_FALSE(link.Connect());
    EXPECT_FALSE(link.IsConnected());
    EXPECT_FALSE(link.SendAll("x", 1));  // nothing to send on

    // The camera appears: the next Connect really connects.
    pyr::TcpListener back;
    ASSERT_TRUE(back.Listen({kLoopback, port}));
    EXPECT_TRUE(link.Connect());
    pyr::TcpSocket s;
    EXPECT_EQ(back.Accept(&s, 3000), NetResult::Ok);

    for (const char* bad : {"", "999.0.0.1", "localhost", "1.2.3"}) {
        NetLink b(bad, port);
        EXPECT_FALSE(b.Connect()) << bad;
    }
}

TEST(NetLink, ReceiveFailsOnCloseAndStallKeepingWhatArrived) {
    struct Case { const char* name; bool close; NetResult want; };
    for (const Case& c : {Case{"close", true, NetResult::Closed}, Case{"stall", false, NetResult::TimedOut}}) {
        Peer peer;
        NetLink link("127.0.0.1", peer.port());
        ASSERT_TRUE(link.Connect());
        pyr::TcpSocket server = peer.Accept();
        const uint8_t part[300] = {1, 2, 3};
        ASSERT_EQ(server.SendAll(part, sizeof part, 1000), NetResult::Ok);
        if (c.close) server.Close();
        std::vector<uint8_t> buf(640, 0xEE);
        const uint64_t t0 = pyr::TickCount64();
        EXPECT_FALSE(link.RecvAll(buf.data(), buf.size())) << c.name;
        EXPECT_EQ(link.LastResult(), c.want) << c.name;
        EXPECT_EQ(link.LastCount(), sizeof part) << c.name;
        EXPECT_EQ(buf[2], 3);
        EXPECT_EQ(buf[300], 0xEE);
        EXPECT_LT(pyr::TickCount64() - t0, 5000u) << c.name;  // one 1000 ms wait at most
    }
}

// The stop event ends each wait of a link, from another thread or when it
// is already set; after ResetStopEvent the link works again.
TEST(NetLink, StopEventEndsConnectSendAndReceive) {
    struct Case {
        const char* name;
        std::function<bool(NetLink&)> run;
        bool connectFirst;
    };
    static std::vector<uint8_t> big(32u << 20, 1);
    const Case cases[] = {
        {"recv", [](NetLink& l) { uint8_t b[16]; return l.RecvAll(b, sizeof b); }, true},
        {"send", [](NetLink& l) { return l.SendAll(big.data(), big.size()); }, true},
        {"connect", [](NetLink& l) { return l.Connect(); }, false},
    };
    for (const Case& c : cases) {
        for (bool preset : {true, false}) {
            Peer peer(0);
            pyr::TcpSocket filler, server;
            // Waits far longer than the stop takes to come, even on a loaded
            // machine: only the stop ends them here.
            NetLink link("127.0.0.1", peer.port(), kPatientWaitMs, kPatientWaitMs);
            if (c.connectFirst) {
                ASSERT_TRUE(link.Connect());
                server = peer.Accept();
            } else {
                // A full accept queue: the link's connect cannot complete.
                ASSERT_EQ(filler.Connect({kLoopback, peer.port()}, 3000), NetResult::Ok);
                pyr::SleepMs(20);
            }
            if (preset) link.SetStopEvent();
            std::thread setter;
            uint64_t setAt = pyr::TickCount64();
            if (!preset) {
                setter = std::thread([&] {
                    pyr::SleepMs(150);
                    setAt = pyr::TickCount64();
                    link.SetStopEvent();
                });
            }
            const bool ok = c.run(link);
            const uint64_t end = pyr::TickCount64();
            if (setter.joinable()) setter.join();
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(link.LastResult(), NetResult::Stopped) << c.name << (preset ? " preset" : " later");
            EXPECT_LT(end - setAt, 1000u) << c.name;
        }
    }

    // Reset: the link receives again.
    Peer peer;
    NetLink link("127.0.0.1", peer.port());
    ASSERT_TRUE(link.Connect());
    pyr::TcpSocket server = peer.Accept();
    link.SetStopEvent();
    EXPECT_TRUE(link.IsStopSet());
    EXPECT_EQ(link.ResetStopEvent(), 1);
    EXPECT_FALSE(link.IsStopSet());
    ASSERT_EQ(server.SendAll("abc", 3, 1000), NetResult::Ok);
    char b[3];
    EXPECT_TRUE(link.RecvAll(b, 3));
}

// A camera that takes no more connections (its accept queue full, as when it
// hangs while a window keeps reconnecting): the connect gives up at its time
// limit instead of waiting for ever, and once the camera takes connections
// again the next connect gets through.
TEST(NetLink, ConnectToACameraThatTakesNoConnectionGivesUp) {
    Peer peer(0);
    pyr::TcpSocket filler;
    ASSERT_EQ(filler.Connect({kLoopback, peer.port()}, 3000), NetResult::Ok);
    pyr::SleepMs(20);
    NetLink link("127.0.0.1", peer.port());
    std::atomic<bool> done{false};
    bool ok = true;
    std::thread connect([&] {
        ok = link.Connect();
        done.store(true);
    });
    // Bounded: well past the limit, the connect has ended on its own.
    const uint64_t end = pyr::TickCount64() + kNetConnectTimeoutMs + 20000;
    while (!done.load() && pyr::TickCount64() < end) pyr::SleepMs(10);
    if (!done.load()) link.SetStopEvent();  // never leave the thread hanging
    connect.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(link.LastResult(), NetResult::TimedOut);
    EXPECT_FALSE(link.IsConnected());

    // The camera takes its waiting connection: the queue has room again.
    pyr::TcpSocket taken = peer.Accept();
    EXPECT_TRUE(link.Connect());
}

// A send to a camera that reads nothing (its buffers full) gives up at the
// send's time limit instead of waiting for ever, and one to a camera that
// went away fails as a closed connection; either tells the bytes that went
// out, and a failure is never reported as a send.
TEST(NetLink, SendToACameraThatReadsNothingOrWentAwayFails) {
    struct Case {
        const char* what;
        bool closePeer;
        NetResult want;
    };
    const Case cases[] = {
        {"reads nothing", false, NetResult::TimedOut},
        {"went away", true, NetResult::Closed},
    };
    static std::vector<uint8_t> big(64u << 20, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer;
        NetLink link("127.0.0.1", peer.port());
        ASSERT_TRUE(link.Connect());
        pyr::TcpSocket server = peer.Accept();
        if (c.closePeer) server.Close();
        std::atomic<bool> done{false};
        bool ok = true;
        std::thread send([&] {
            ok = link.SendAll(big.data(), big.size());
            done.store(true);
        });
        // Bounded: well past the limit the send has ended on its own.
        const uint64_t end = pyr::TickCount64() + kNetSendWaitMs + 20000;
        while (!done.load() && pyr::TickCount64() < end) pyr::SleepMs(10);
        const bool endedAlone = done.load();
        if (!endedAlone) link.SetStopEvent();  // never leave the thread hanging
        send.join();
        EXPECT_TRUE(endedAlone);
        EXPECT_FALSE(ok);
        EXPECT_EQ(link.LastResult(), c.want) << pyr::NetResultName(link.LastResult());
        EXPECT_LT(link.LastCount(), big.size());
    }
}
