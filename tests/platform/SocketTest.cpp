/*
 * Exercises the TCP socket layer over loopback: address parsing and formatting, bulk transfers
 * both ways, connect failures, partial receives, peeking, stop events that end blocking waits, and
 * rebinding a port at once. Each test builds a fresh Loopback listener on a port the system picks,
 * and Pair gives it a connected client and its accepted server side, so tests share no sockets.
 * Blocking calls take a time limit in milliseconds and an optional Event pointer. They return a
 * NetResult, and the optional out-count reports the bytes moved even when the call ends early.
 */
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using pyr::Event;
using pyr::Ipv4Endpoint;
using pyr::NetResult;
using pyr::TcpListener;
using pyr::TcpSocket;

namespace {

// Every listener and connection here stays on this address, so no test needs a real network.
constexpr uint32_t kLoopback = pyr::Ipv4(127, 0, 0, 1);

// A listener on a free loopback port, made fresh by each test.
struct Loopback {
    TcpListener listener;
    // The address clients connect to. Listen was given port 0, so the port is read back from the
    // listener after it is bound.
    Ipv4Endpoint at;
    // The backlog goes straight to Listen. A backlog of 0 gives the listener whose queue one
    // connection fills, which the connect-timeout and stop-event cases rely on.
    explicit Loopback(int backlog = 8) {
        // EXPECT is used rather than ASSERT because gtest fatal assertions work only in functions
        // returning void, which a constructor is not. A failure is recorded and construction goes
        // on.
        EXPECT_TRUE(listener.Listen({kLoopback, 0}, backlog));
        at = {kLoopback, listener.Port()};
    }
    // Connects a client and accepts its server side.
    void Pair(TcpSocket* client, TcpSocket* server) {
        // The client connects first and the accept follows, each within 5 s. A fatal failure here
        // leaves only Pair, and the calling test keeps running.
        ASSERT_EQ(client->Connect(at, 5000), NetResult::Ok);
        ASSERT_EQ(listener.Accept(server, 5000), NetResult::Ok);
    }
};

// Gives deterministic pseudo-random bytes from one linear congruential step per byte. The same
// seed always gives the same bytes, so a receiver can compare against the sender's vector.
// Different seeds keep the two directions' data distinct, so swapped streams would show.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Only the top 8 bits of the state are kept, because the low bits of a
        // power-of-two-modulus generator repeat with short periods.
        v[i] = uint8_t(seed >> 24);
    }
    return v;
}

} // namespace

// Leading zeros are allowed up to three digits per part ("001"), but a fourth digit, a part above
// 255, surrounding spaces, empty parts and any part count other than four are all rejected.
TEST(Socket, ParseIpv4AcceptsOnlyStrictDottedQuads) {
    struct Case { const char* text; bool ok; uint32_t value; };
    const Case cases[] = {
        {"127.0.0.2", true, pyr::Ipv4(127, 0, 0, 2)},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFFu},
        {"192.168.001.010", true, pyr::Ipv4(192, 168, 1, 10)},
        {"256.0.0.1", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1.2.3.", false, 0},
        {"1..3.4", false, 0},
        {" 1.2.3.4", false, 0},
        {"1.2.3.4 ", false, 0},
        {"1.2.3.0004", false, 0},
        {"a.b.c.d", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t v = 12345;
        EXPECT_EQ(pyr::ParseIpv4(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // Formatting is the reverse of parsing, with no leading zeros.
    EXPECT_EQ(pyr::FormatIpv4(pyr::Ipv4(127, 0, 0, 3)), "127.0.0.3");
}

TEST(Socket, SendAllAndRecvAllCarryLargeBuffersBothWays) {
    Loopback lb;
    TcpSocket client, server;
    lb.Pair(&client, &server);

    // Larger than the socket buffers, so both sides really wait for room/data.
    const std::vector<uint8_t> up = Pattern(8u << 20, 1), down = Pattern(3u << 20, 2);
    // The receive buffers are sized to exactly what the other side sends, so RecvAll must fill
    // each one completely.
    std::vector<uint8_t> gotUp(up.size()), gotDown(down.size());
    // Both results start as Failed, so a thread that never assigns them shows up as a failure.
    NetResult serverRecv = NetResult::Failed, serverSend = NetResult::Failed;
    // The server runs on its own thread because both sides block. The client's 8 MiB SendAll can
    // finish only while the server drains it, and the client reads the 3 MiB reply only after its
    // own send is done, so the server must read everything before it sends.
    std::thread peer([&] {
        serverRecv = server.RecvAll(gotUp.data(), gotUp.size(), 5000);
        serverSend = server.SendAll(down.data(), down.size(), 5000);
    });
    size_t sent = 0, received = 0;
    // nullptr means no stop event, and sent receives the count of bytes moved.
    EXPECT_EQ(client.SendAll(up.data(), up.size(), 5000, nullptr, &sent), NetResult::Ok);
    EXPECT_EQ(client.RecvAll(gotDown.data(), gotDown.size(), 5000, nullptr, &received), NetResult::Ok);
    // The join comes before serverRecv and serverSend are read, so the thread's writes are
    // visible.
    peer.join();
    EXPECT_EQ(serverRecv, NetResult::Ok);
    EXPECT_EQ(serverSend, NetResult::Ok);
    EXPECT_EQ(sent, up.size());
    EXPECT_EQ(received, down.size());
    EXPECT_TRUE(gotUp == up);
    EXPECT_TRUE(gotDown == down);
}

TEST(Socket, ConnectFailures) {
    // Nothing listens: refused at once.
    uint16_t freePort;
    {
        Loopback lb;
        freePort = lb.listener.Port();
    }
    TcpSocket s;
    // A refused connect ends as Failed long before the 3 s limit, not as TimedOut.
    EXPECT_EQ(s.Connect({kLoopback, freePort}, 3000), NetResult::Failed);
    EXPECT_NE(s.LastError(), 0);

    // A listener whose accept queue is full drops new connection attempts,
    // so the connect can only end by its time limit.
    Loopback full(0);
    TcpSocket first;
    // This connection fills the backlog-0 queue and is never accepted.
    ASSERT_EQ(first.Connect(full.at, 3000), NetResult::Ok);
    // A short pause lets the first connection settle into the queue before the second one tries.
    pyr::SleepMs(50);
    TcpSocket second;
    const uint64_t t0 = pyr::TickCount64();
    EXPECT_EQ(second.Connect(full.at, 300), NetResult::TimedOut);
    // The 290 ms lower bound allows 10 ms of tick rounding against the 300 ms limit.
    EXPECT_GE(pyr::TickCount64() - t0, 290u);
}

TEST(Socket, RecvAllReportsStallAndCloseWithBytesSoFar) {
    struct Case { const char* name; bool closeAfter; NetResult want; };
    const Case cases[] = {
        {"stall", false, NetResult::TimedOut},
        {"close", true, NetResult::Closed},
    };
    for (const Case& c : cases) {
        Loopback lb;
        TcpSocket client, server;
        lb.Pair(&client, &server);
        // Both cases send 1000 bytes while the client asks for 4000 within 200 ms, so RecvAll can
        // never finish normally.
        const std::vector<uint8_t> part = Pattern(1000, 3);
        ASSERT_EQ(server.SendAll(part.data(), part.size(), 1000), NetResult::Ok);
        // Closing after sending makes the client read the 1000 bytes and then end of stream, which
        // turns TimedOut into Closed.
        if (c.closeAfter) server.Close();
        // The 0xEE fill marks untouched bytes. buf[1000] still holding it shows nothing was
        // written past the received part.
        std::vector<uint8_t> buf(4000, 0xEE);
        size_t got = 0;
        EXPECT_EQ(client.RecvAll(buf.data(), buf.size(), 200, nullptr, &got), c.want) << c.name;
        EXPECT_EQ(got, part.size()) << c.name;
        EXPECT_TRUE(std::equal(part.begin(), part.end(), buf.begin())) << c.name;
        EXPECT_EQ(buf[part.size()], 0xEE) << c.name;
    }
}

TEST(Socket, PeekLeavesBytesInTheStream) {
    Loopback lb;
    TcpSocket client, server;
    lb.Pair(&client, &server);
    uint8_t buf[16] = {};
    // The 99 preset shows that a timed-out Peek sets the count to 0.
    size_t got = 99;
    EXPECT_EQ(client.Peek(buf, sizeof buf, 100, nullptr, &got), NetResult::TimedOut);
    EXPECT_EQ(got, 0u);

    const uint8_t answer[3] = {25, 0x80, 7};
    ASSERT_EQ(server.SendAll(answer, 3, 1000), NetResult::Ok);
    // Peek returns as soon as any bytes arrive, without waiting to fill 16, so got is 3.
    EXPECT_EQ(client.Peek(buf, sizeof buf, 2000, nullptr, &got), NetResult::Ok);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(buf[0], 25);
    EXPECT_EQ(buf[1], 0x80);
    uint8_t again[3] = {};
    // RecvAll still reads the same three bytes, which proves the earlier Peek did not consume
    // them.
    EXPECT_EQ(client.RecvAll(again, 3, 1000), NetResult::Ok);
    EXPECT_EQ(again[2], 7);

    server.Close();
    // After the peer closes with nothing left to read, Peek reports Closed rather than waiting.
    EXPECT_EQ(client.Peek(buf, sizeof buf, 2000, nullptr, &got), NetResult::Closed);
}

// Every blocking wait ends as Stopped when another thread sets the stop
// event, and at once when the event is already set.
TEST(Socket, StopEventEndsEveryWait) {
    struct Case {
        const char* name;
        // Each case sets up its own sockets, makes one blocking call with an infinite time limit
        // and the given stop event, and returns that call's result.
        std::function<NetResult(Loopback&, TcpSocket&, TcpSocket&, Event*)> run;
    };
    // The buffer is static so the capture-less lambdas can reach it. At 32 MiB it is large enough
    // that sending to a peer that never reads fills the socket buffers and blocks.
    static std::vector<uint8_t> big(32u << 20, 0x5A);
    const Case cases[] = {
        {"recv", [](Loopback& lb, TcpSocket& c, TcpSocket& s, Event* stop) {
             lb.Pair(&c, &s);
             uint8_t b[10];
             return c.RecvAll(b, sizeof b, pyr::kInfinite, stop);
         }},
        {"peek", [](Loopback& lb, TcpSocket& c, TcpSocket& s, Event* stop) {
             lb.Pair(&c, &s);
             uint8_t b[16];
             size_t got;
             return c.Peek(b, sizeof b, pyr::kInfinite, stop, &got);
         }},
        {"send", [](Loopback& lb, TcpSocket& c, TcpSocket& s, Event* stop) {
             lb.Pair(&c, &s);  // the server side never reads
             return c.SendAll(big.data(), big.size(), pyr::kInfinite, stop);
         }},
        {"connect", [](Loopback&, TcpSocket& c, TcpSocket& s, Event* stop) {
             // The connect case makes its own backlog-0 listener and ignores lb. s takes the one
             // queue slot, so c's connect can only wait.
             Loopback full(0);
             EXPECT_EQ(s.Connect(full.at, 3000), NetResult::Ok);  // fills the queue
             pyr::SleepMs(20);
             return c.Connect(full.at, pyr::kInfinite, stop);
         }},
        {"accept", [](Loopback& lb, TcpSocket& c, TcpSocket&, Event* stop) {
             // No client ever connects, so only the stop event can end this accept.
             return lb.listener.Accept(&c, pyr::kInfinite, stop);
         }},
        {"wait readable", [](Loopback& lb, TcpSocket& c, TcpSocket& s, Event* stop) {
             lb.Pair(&c, &s);
             return c.WaitReadable(pyr::kInfinite, stop);
         }},
    };
    for (const Case& c : cases) {
        // With preset true the event is already set when the wait starts. With preset false a
        // thread sets it after 150 ms.
        for (bool preset : {true, false}) {
            Loopback lb;
            TcpSocket client, server;
            // A manual-reset event with the chosen initial state. Manual reset keeps it set for
            // the whole wait and gives it a poll descriptor.
            Event stop(true, preset);
            uint64_t setAt = 0;
            std::thread setter;
            if (!preset) {
                setter = std::thread([&] {
                    pyr::SleepMs(150);
                    setAt = pyr::TickCount64();
                    stop.Set();
                });
            }
            const uint64_t t0 = pyr::TickCount64();
            const NetResult r = c.run(lb, client, server, &stop);
            const uint64_t end = pyr::TickCount64();
            // The join comes before setAt is read, so the setter's write is visible.
            if (setter.joinable()) setter.join();
            EXPECT_EQ(r, NetResult::Stopped) << c.name << (preset ? " preset" : " set later");
            if (preset) {
                EXPECT_LT(end - t0, 1000u) << c.name;
            } else {
                // Would otherwise wait for ever; generous bound for loaded machines.
                EXPECT_LT(end - setAt, 1000u) << c.name;
            }
        }
    }
}

TEST(Socket, ListenerComesBackAtOnceOnTheSamePort) {
    const uint32_t addr = pyr::Ipv4(127, 0, 0, 1);
    uint16_t port;
    {
        Loopback lb;
        port = lb.listener.Port();
        TcpSocket c, s;
        lb.Pair(&c, &s);
        s.Close();  // the server side closes first and lingers in TIME_WAIT
        uint8_t b;
        // The client waits up to 1 s for the server's close before both are destroyed. The result
        // is ignored.
        c.RecvAll(&b, 1, 1000);
    }
    TcpListener again;
    // Listen must succeed on the same port although the earlier connection on it is still winding
    // down.
    ASSERT_TRUE(again.Listen({addr, port})) << again.LastError();
    TcpSocket c, s;
    EXPECT_EQ(c.Connect({addr, port}, 3000), NetResult::Ok);
    EXPECT_EQ(again.Accept(&s, 3000), NetResult::Ok);
}

// An event without a poll descriptor (auto-reset events have none) still
// ends a wait: the wait looks at it between short slices.
TEST(Socket, StopEventWithoutPollDescriptorStillEndsTheWait) {
    Loopback lb;
    TcpSocket client, server;
    lb.Pair(&client, &server);
    Event stop(false);
    // This precondition makes sure the wait really takes the sliced path rather than polling a
    // descriptor.
    ASSERT_EQ(stop.PollFd(), -1);
    std::thread setter([&] {
        pyr::SleepMs(100);
        stop.Set();
    });
    uint8_t b[4];
    const uint64_t t0 = pyr::TickCount64();
    // The stop event is set after about 100 ms, so the call must end as Stopped far inside its 20
    // s limit. The 5 s bound allows for loaded machines.
    EXPECT_EQ(client.RecvAll(b, sizeof b, 20000, &stop), NetResult::Stopped);
    setter.join();
    EXPECT_LT(pyr::TickCount64() - t0, 5000u);
    // The time limit still holds in slices.
    Event never(false);
    // The event is never set, so only the 150 ms limit can end the wait.
    EXPECT_EQ(client.RecvAll(b, sizeof b, 150, &never), NetResult::TimedOut);
}
