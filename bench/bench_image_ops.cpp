// Speed of the per-frame image operations: the frame averaging trio over a
// 640x480 16-bit frame and the nearest-neighbour doubling of a 640x480 24-bit
// picture.
#include <benchmark/benchmark.h>

#include "imaging/ImageBuffer.h"
#include "imaging/ImageOps.h"

namespace {

// Times one step of running averaging: the new frame is added into the 32-bit sum, an older frame
// is taken out of it, and the sum is divided back into a 16-bit frame. Items processed counts
// pixels, so each iteration counts 640 x 480 = 307200.
void BM_AccumAddSubtractDivide(benchmark::State& state) {
    ImageBuffer frame, older, acc, out;
    frame.CreateInMemory(640, 480, 16);
    older.CreateInMemory(640, 480, 16);
    acc.CreateInMemory(640, 480, 32);
    out.CreateInMemory(640, 480, 16);
    // The two frames get different byte patterns (i*7 and i*3, wrapped to 8 bits), so the add and
    // the subtract work on different data.
    for (size_t i = 0; i < frame.PixelBytes(); ++i) {
        frame.Pixels()[i] = uint8_t(i * 7);
        older.Pixels()[i] = uint8_t(i * 3);
    }
    const ImageOpParams avg = ImgOpAveragingParams(4);
    for (auto _ : state) {
        acc.ApplyImageOp(ImgOpAccumAdd, &frame, &avg, nullptr, nullptr, 0, 0);
        acc.ApplyImageOp(ImgOpAccumSubtract, &older, &avg, nullptr, nullptr, 0, 0);
        out.ApplyImageOp(ImgOpAccumDivide, &acc, &avg, nullptr, nullptr, 0, 0);
        // Together with ClobberMemory, this keeps the compiler from dropping ops whose results are
        // never read.
        benchmark::DoNotOptimize(out.Pixels());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 640 * 480);
}
BENCHMARK(BM_AccumAddSubtractDivide)->Unit(benchmark::kMicrosecond);

// Times the add alone, on a frame left as CreateInMemory made it. No items are set, so only time
// per iteration is reported.
void BM_AccumAdd(benchmark::State& state) {
    ImageBuffer frame, acc;
    frame.CreateInMemory(640, 480, 16);
    acc.CreateInMemory(640, 480, 32);
    const ImageOpParams avg = ImgOpAveragingParams(4);
    for (auto _ : state) {
        acc.ApplyImageOp(ImgOpAccumAdd, &frame, &avg, nullptr, nullptr, 0, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AccumAdd)->Unit(benchmark::kMicrosecond);

void BM_AccumDivide(benchmark::State& state) {
    ImageBuffer acc, out;
    acc.CreateInMemory(640, 480, 32);
    out.CreateInMemory(640, 480, 16);
    const ImageOpParams avg = ImgOpAveragingParams(3);
    for (auto _ : state) {
        out.ApplyImageOp(ImgOpAccumDivide, &acc, &avg, nullptr, nullptr, 0, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AccumDivide)->Unit(benchmark::kMicrosecond);

// The destination is twice the source on each side, so the resize doubles the picture. Items count
// destination pixels: 1280 x 960 = 1228800 per iteration.
void BM_Resize24Double(benchmark::State& state) {
    ImageBuffer src, dst;
    src.CreateInMemory(640, 480, 24);
    dst.CreateInMemory(1280, 960, 24);
    for (size_t i = 0; i < src.PixelBytes(); ++i) src.Pixels()[i] = uint8_t(i);
    for (auto _ : state) {
        dst.ApplyImageOp(ImgOpResize, &src, nullptr, nullptr, nullptr, 0, 0);
        benchmark::DoNotOptimize(dst.Pixels());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1280 * 960);
}
BENCHMARK(BM_Resize24Double)->Unit(benchmark::kMicrosecond);

// The same doubling, but from a 32-bit source into a 24-bit destination, so the op also changes
// the pixel depth.
void BM_Resize32AlphaDouble(benchmark::State& state) {
    ImageBuffer src, dst;
    src.CreateInMemory(640, 480, 32);
    dst.CreateInMemory(1280, 960, 24);
    for (size_t i = 0; i < src.PixelBytes(); ++i) src.Pixels()[i] = uint8_t(i * 13);
    for (auto _ : state) {
        dst.ApplyImageOp(ImgOpResize, &src, nullptr, nullptr, nullptr, 0, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Resize32AlphaDouble)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main, which parses the benchmark flags and runs each registered benchmark above.
BENCHMARK_MAIN();
