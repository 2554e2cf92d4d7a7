// AVI export: frames per second written by the export for each compressor at
// 680 x 480 (a 640 x 480 picture with the 40-pixel colour scale), into files
// in /tmp; and the Motion JPEG compression of one frame alone, on one core.
#include "imaging/JpegEncoder.h"
#include "measure/AviWriter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr int kWidth = 680;
constexpr int kHeight = 480;

// A false-colour-like picture: smooth bands with some detail, as a thermal
// scene rendered through a colour table looks.
ImageBuffer ScenePicture(int n) {
    ImageBuffer b;
    b.CreateInMemory(kWidth, kHeight, 24);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = b.Row(y);
        for (int x = 0; x < kWidth; ++x) {
            const int v = (x * 3 + y * 2 + n * 5 + ((x / 17) ^ (y / 13)) * 9) & 0xFF;
            row[3 * x] = uint8_t(255 - v);
            row[3 * x + 1] = uint8_t((v * 2) & 0xFF);
            row[3 * x + 2] = uint8_t(v);
        }
    }
    return b;
}

void ExportFrames(benchmark::State& state, AviCompression compression) {
    const ImageBuffer picture = ScenePicture(1);
    char folder[] = "/tmp/bench-avi-XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const int frames = int(state.range(0));
    AviExportRequest r;
    r.basePath = std::string(folder) + "/export";
    r.width = kWidth;
    r.height = kHeight;
    r.frameCount = frames;
    r.framesPerSecond = 30;
    r.compression = compression;
    r.handler = compression == AviCompression::MotionJpeg ? kAviHandlerMotionJpeg : kAviHandlerUncompressed;
    r.quality = kJpegDefaultQuality;
    auto source = [&](ImageBuffer& frame) {
        std::memcpy(frame.Pixels(), picture.Pixels(), picture.PixelBytes());
        return 1;
    };
    for (auto _ : state) {
        const AviExportResult result = WriteAviFiles(r, source);
        if (!result.ok) state.SkipWithError(result.error.c_str());
        for (const std::string& f : result.files) std::remove(f.c_str());
    }
    ::rmdir(folder);
    state.counters["frames/s"] =
        benchmark::Counter(double(frames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ExportUncompressed(benchmark::State& state) { ExportFrames(state, AviCompression::Uncompressed); }
void BM_ExportMotionJpeg(benchmark::State& state) { ExportFrames(state, AviCompression::MotionJpeg); }

void BM_MotionJpegFrameAlone(benchmark::State& state) {
    const ImageBuffer picture = ScenePicture(2);
    JpegFrameEncoder encoder;
    std::vector<uint8_t> out;
    for (auto _ : state) {
        encoder.Encode(picture, kJpegDefaultQuality, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes"] = double(out.size());
}

}  // namespace

BENCHMARK(BM_ExportUncompressed)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportMotionJpeg)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MotionJpegFrameAlone)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
