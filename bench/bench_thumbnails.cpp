// The thumbnail browser over a folder of 1,000 files (800 JPEG pictures of
// 640 x 480 and 200 version-1 recordings of 320 x 240): the time to the first
// screen of thumbnails (8 cells, the window's first size: 4 columns by 2
// rows) with an empty cache and with a full one, and the time to every
// thumbnail of the folder both ways. The loader's 10 ms pause between steps
// is left out: these are the steps themselves.
//
// The folder goes to $PYRAVELLE_BENCH_DIR, else a fresh folder under /tmp,
// and is removed when the run ends.
#include "capture/RecordingFormat.h"
#include "imaging/PictureFiles.h"
#include "measure/ThumbnailList.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPictures = 800;
constexpr int kRecordings = 200;
constexpr int kFirstScreen = 8;

void PutU32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
}

// A version-1 recording of two frames with a gradient.
std::string Recording(uint32_t w, uint32_t h, uint16_t base) {
    uint8_t header[kRecordingHeaderSize];
    EncodeRecordingHeader(MakeRecordingHeader(kRecordingMagic, kRecordingVersion1, pyr::SystemTime{}, w, h), header);
    std::string b(reinterpret_cast<const char*>(header), sizeof header);
    b += EncodeCalibrationBlock(0.0f, {{100, 1.0f}, {16000, 160.0f}});
    for (int f = 0; f < 2; ++f) {
        PutU32(b, uint32_t(f * 40));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint16_t v = uint16_t(base + x * 4 + y * 2);
                b.push_back(char(v & 0xFF));
                b.push_back(char(v >> 8));
            }
    }
    return b;
}

const std::string& Folder() {
    static const std::string folder = [] {
        const char* dir = std::getenv("PYRAVELLE_BENCH_DIR");
        const std::string base = dir && *dir ? dir : "/tmp";
        const std::string path = base + "/pyr-bench-thumb-" + std::to_string(::getpid()) + "/";
        std::filesystem::create_directories(path);
        ImageBuffer picture;
        picture.Create(640, 480, 24);
        for (int i = 0; i < kPictures; ++i) {
            // Each picture a little different, so the encoder does real work.
            for (int32_t y = 0; y < picture.Height(); ++y) {
                uint8_t* row = picture.Row(y);
                for (int32_t x = 0; x < picture.Width(); ++x) {
                    row[3 * x] = uint8_t(x + i);
                    row[3 * x + 1] = uint8_t(y * 2 + i);
                    row[3 * x + 2] = uint8_t((x ^ y) + i);
                }
            }
            char name[32];
            std::snprintf(name, sizeof name, "pic%04d.jpg", i);
            SaveImageFile(path + name, picture, 90);
        }
        for (int i = 0; i < kRecordings; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "rec%04d.pym", i);
            const std::string bytes = Recording(320, 240, uint16_t(3000 + 10 * i));
            FILE* f = std::fopen((path + name).c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }();
    return folder;
}

void RemoveCache() { std::filesystem::remove(ThumbnailCachePath(Folder())); }

void FillCache() {
    RemoveCache();
    ThumbnailList list;
    list.ReadCacheIndex(Folder());
    list.ScanFolderImages(Folder());
    list.Sort();
    while (list.LoadNextThumbnail() >= 0) {
    }
}

// What the window does when it lists a folder, then `count` loader steps.
void Show(benchmark::State& state, int count) {
    uint64_t decoded = 0, steps = 0;
    for (auto _ : state) {
        ThumbnailList list;
        list.ReadCacheIndex(Folder());
        list.ScanFolderImages(Folder());
        list.Sort();
        for (int i = 0; i < count && list.LoadNextThumbnail() >= 0; ++i) ++steps;
        decoded += list.DecodedCount();
        state.PauseTiming();
        if (state.range(0) == 0) RemoveCache();
        state.ResumeTiming();
    }
    state.counters["decoded_per_show"] = benchmark::Counter(double(decoded) / double(state.iterations()));
    state.counters["thumbnails_per_show"] = benchmark::Counter(double(steps) / double(state.iterations()));
}

// Argument 0: empty cache; 1: full cache.
void BM_FirstScreen(benchmark::State& state) {
    if (state.range(0) == 0)
        RemoveCache();
    else
        FillCache();
    Show(state, kFirstScreen);
}

void BM_WholeFolder(benchmark::State& state) {
    if (state.range(0) == 0)
        RemoveCache();
    else
        FillCache();
    Show(state, kPictures + kRecordings);
}

// One 640 x 480 JPEG made into its thumbnail: /0 decoded at full size (as
// every picture was before), /1 decoded at a quarter of its size in the DCT
// (160 x 120, the smallest eighth that covers 140 x 105), as the loader does.
void BM_JpegThumbnail(benchmark::State& state) {
    const std::string path = Folder() + "pic0000.jpg";
    ImageBuffer picture, thumbnail;
    for (auto _ : state) {
        int32_t w = 0, h = 0;
        bool ok = false;
        if (state.range(0) == 0) {
            ok = LoadJpegFile(path, picture) && FitThumbnailBuffer(picture, thumbnail);
        } else {
            ok = LoadJpegFileReduced(path, picture, kThumbnailWidth, kThumbnailHeight, &w, &h) &&
                 FitThumbnailBuffer(picture, thumbnail, FitThumbnailSize(w, h));
        }
        if (!ok) state.SkipWithError("the picture did not load");
    }
    state.counters["decoded_width"] = picture.Width();
}

} // namespace

BENCHMARK(BM_FirstScreen)->ArgName("full_cache")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeFolder)->ArgName("full_cache")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_JpegThumbnail)->ArgName("reduced")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The folder of pictures goes when the run ends.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
    return 0;
}
