// Saving and loading a 680 x 480 24-bit picture as JPEG (quality 60, the
// program's setting for saved pictures) and as PNG, through the files of a
// temporary folder.
//
// Built twice: bench_picture_files runs with the C library's own allocator
// settings; bench_picture_files_program (PYRBENCH_PROGRAM_ALLOCATOR) first
// applies the program's setting in main, as the program's start does
// (pyr::KeepFreedMemoryForReuse), so the same benchmarks run as the program
// loads pictures. The setting is process-wide and cannot be taken back, so
// each binary keeps one setting for its whole run, whatever order or
// interleaving of repetitions the benchmarks run in.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "imaging/PictureFiles.h"
#include "platform/ProcessMemory.h"

namespace {

// A picture with smooth areas and edges, like a false-colour frame with its
// colour scale.
ImageBuffer Scene() {
    ImageBuffer b;
    b.Create(680, 480, 24);
    for (int y = 0; y < 480; ++y) {
        uint8_t* row = b.Row(y);
        for (int x = 0; x < 680; ++x) {
            const int v = (x * x / 700 + y * 3 / 2 + ((x / 40 + y / 40) % 2) * 60) & 0xFF;
            row[3 * x] = uint8_t(x < 40 ? y / 2 : v);
            row[3 * x + 1] = uint8_t(x < 40 ? 255 - y / 2 : (v * 3) & 0xFF);
            row[3 * x + 2] = uint8_t(x < 40 ? 128 : 255 - v);
        }
    }
    return b;
}

// A folder of its own, removed at exit (each benchmark removes its file).
struct TempFolder {
    std::string path;
    TempFolder() {
        char pattern[] = "/tmp/pyrbench-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made ? std::string(made) + "/" : "/tmp/";
    }
    ~TempFolder() {
        if (path != "/tmp/") rmdir(path.c_str());
    }
};

std::string TempFile(const char* name) {
    static TempFolder folder;
    return folder.path + name;
}

long MinorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Page faults per iteration, as a counter: a load that allocates large
// blocks anew each time (the progressive decoder's coefficient buffers)
// pays for fresh pages from the system every time.
struct FaultCounter {
    benchmark::State& state;
    long start = MinorFaults();
    ~FaultCounter() {
        state.counters["page_faults_per_load"] =
            benchmark::Counter(double(MinorFaults() - start), benchmark::Counter::kAvgIterations);
    }
};


void BM_SaveJpeg60(benchmark::State& state) {
    const ImageBuffer pic = Scene();
    const std::string path = TempFile("save.jpg");
    for (auto _ : state)
        if (!SaveImageFile(path, pic, 60)) state.SkipWithError("save failed");
    std::remove(path.c_str());
}
BENCHMARK(BM_SaveJpeg60)->Unit(benchmark::kMillisecond);

// Loads of the progressive picture from its file, each into a new buffer.
void LoadProgressiveJpeg(benchmark::State& state, const char* name) {
    const std::string path = TempFile(name);
    SaveImageFile(path, Scene(), 60);
    FaultCounter faults{state};
    for (auto _ : state) {
        ImageBuffer b;
        if (!LoadImageFile(path, b)) state.SkipWithError("load failed");
    }
    std::remove(path.c_str());
}

void BM_LoadJpeg60(benchmark::State& state) { LoadProgressiveJpeg(state, "load.jpg"); }
BENCHMARK(BM_LoadJpeg60)->Unit(benchmark::kMillisecond);

// For comparison: the same picture written without progressive scans.
void BM_LoadJpeg60Baseline(benchmark::State& state) {
    const std::string path = TempFile("baseline.jpg");
    SaveJpegFile(path, Scene(), 60, 0);
    FaultCounter faults{state};
    for (auto _ : state) {
        ImageBuffer b;
        if (!LoadImageFile(path, b)) state.SkipWithError("load failed");
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_LoadJpeg60Baseline)->Unit(benchmark::kMillisecond);

void BM_SavePng(benchmark::State& state) {
    const ImageBuffer pic = Scene();
    const std::string path = TempFile("save.png");
    for (auto _ : state)
        if (!SaveImageFile(path, pic, 60)) state.SkipWithError("save failed");
    std::remove(path.c_str());
}
BENCHMARK(BM_SavePng)->Unit(benchmark::kMillisecond);

void BM_LoadPng(benchmark::State& state) {
    const std::string path = TempFile("load.png");
    SaveImageFile(path, Scene(), 60);
    for (auto _ : state) {
        ImageBuffer b;
        if (!LoadImageFile(path, b)) state.SkipWithError("load failed");
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_LoadPng)->Unit(benchmark::kMillisecond);

// Decoding alone: the same progressive picture from memory, no file read,
// after one load has warmed the allocator. Only as the program runs (with
// the library's own settings the decoder's blocks go back to the system).
#if defined(PYRBENCH_PROGRAM_ALLOCATOR)
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    return bytes;
}

void BM_DecodeJpeg60WarmAllocator(benchmark::State& state) {
    const std::string path = TempFile("decode.jpg");
    SaveImageFile(path, Scene(), 60);
    const std::vector<uint8_t> bytes = FileBytes(path);
    std::remove(path.c_str());
    {
        ImageBuffer warm;
        LoadJpegMemory(bytes.data(), bytes.size(), warm);
    }
    FaultCounter faults{state};
    for (auto _ : state) {
        ImageBuffer b;
        if (!LoadJpegMemory(bytes.data(), bytes.size(), b)) state.SkipWithError("decode failed");
    }
}
BENCHMARK(BM_DecodeJpeg60WarmAllocator)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(PYRBENCH_PROGRAM_ALLOCATOR)
    // As the program's start: before anything is allocated.
    if (!pyr::KeepFreedMemoryForReuse()) {
        std::fprintf(stderr, "the allocator refused the program's settings\n");
        return 1;
    }
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
