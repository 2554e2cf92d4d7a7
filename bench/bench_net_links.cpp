// Network camera links on loopback: how fast a stop event ends a blocked
// receive, and what a frame costs in each camera design against the
// simulated cameras.
#include "camera/net/NetCameraLinks.h"
#include "camera/net/NetLink.h"
#include "sim/net/SimNetCamera.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// Time from setting the stop event to the end of a NetLink receive that was
// waiting for a silent peer.
void StopLatency(benchmark::State& state) {
    pyr::TcpListener listener;
    if (!listener.Listen({pyr::Ipv4(127, 0, 0, 1), 0})) {
        state.SkipWithError("no listener");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        NetLink link("127.0.0.1", listener.Port());
        pyr::TcpSocket server;
        if (!link.Connect() || listener.Accept(&server, 3000) != pyr::NetResult::Ok) {
            state.SkipWithError("no connection");
            return;
        }
        uint64_t setNs = 0, endNs = 0;
        std::thread t([&] {
            uint8_t b[16];
            link.RecvAll(b, sizeof b);
            endNs = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        });
        pyr::SleepMs(5);
        setNs = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        link.SetStopEvent();
        t.join();
        state.SetIterationTime(double(endNs - setNs) * 1e-9);
        state.ResumeTiming();
    }
}
BENCHMARK(StopLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void MessageFrame(benchmark::State& state) {
    auto cam = SimNetCamera::StartOnFreeLoopback(SimNetDesign::Message);
    if (!cam) {
        state.SkipWithError("no loopback address");
        return;
    }
    uint32_t a = 0;
    pyr::ParseIpv4(cam->Address(), &a);
    NetCameraLinks links;
    std::vector<uint8_t> frame(kNetFrameBytes);
    links.SetFrameBuffer(frame.data(), frame.size());
    if (!links.ConnectNet(int(a >> 24), int((a >> 16) & 255), int((a >> 8) & 255), int(a & 255))) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        if (links.RequestNetFrame() != 0) {
            state.SkipWithError("frame failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kNetFrameBytes));
}
// Rates over wall-clock time: the receiving thread mostly waits on the socket,
// so its CPU time says nothing about how fast frames come.
BENCHMARK(MessageFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void StreamingFrame(benchmark::State& state) {
    auto cam = SimNetCamera::StartOnFreeLoopback(SimNetDesign::Streaming);
    if (!cam) {
        state.SkipWithError("no loopback address");
        return;
    }
    cam->SetFramesPerSecond(1000);
    uint32_t a = 0;
    pyr::ParseIpv4(cam->Address(), &a);
    NetCameraLinks links;
    std::vector<uint8_t> frame(kNetFrameBytes);
    links.SetFrameBuffer(frame.data(), frame.size());
    if (links.ConnectLan(int(a >> 24), int((a >> 16) & 255), int((a >> 8) & 255), int(a & 255)) != 1) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        if (links.ReceiveLanFrame() != 1) {
            state.SkipWithError("frame failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kNetFrameBytes));
}
// Paced by the simulated camera (at most 1000 frames a second); the rate is
// over wall-clock time, as the stream is.
BENCHMARK(StreamingFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
