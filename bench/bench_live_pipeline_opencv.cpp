// The live window's whole per-frame pass, and its stages side by side with
// OpenCV on the same frames (OpenCV held to one thread). Prints our time over
// OpenCV's for each pair at the end (below 1 means ours is faster).
//
// Whole pass (BM_Ours_WholePass/<width>/<height>/<correction>): the camera's
// frame correction (correction 0: none, as for the plain models; 1: the
// simulated calibrated camera's data set after its offset NUC, whose factors
// are all 1; 2: a data set with every array in play), averaging over 30
// frames, median filter and offset correction into the raw frame to publish
// (which then changes places with the published one), colour pass with the
// histogram and the automatic range, band map and counting (about 5 % of the
// pixels in the alarm band, a few dozen regions) on every frame: the worst
// frame. BM_Ours_WholePassCountingOnceASecond is the usual frame: counting
// once a second, as the program does by default. The counter
// `allocs_per_frame` counts global allocations in the timed part.
//
//   averaging (one pass: add, subtract, divide)  vs  accumulate + subtract + convertTo
//     (ours: 32-bit integer sum, truncating division; OpenCV: float sum, rounding)
//   median-5 cross (5 samples)          vs  medianBlur 3 x 3 (CV_16U, 9 samples)
//   colour pass with histogram          vs  convertTo 8-bit + LUT + calcHist (360 bins)
//     /1 mix colours: band test on          + inRange
//        every pixel
//     /0 no band test (the default colour path between counting frames)
//     /2 the counting frame of the default path: band marked and labelled,
//        against the same plus connectedComponentsWithStats
//   LabelBlobs                          vs  connectedComponentsWithStats
//   automatic-range window              vs  minMaxLoc over the same window
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/AllocationCount.h"
#include "camera/sdk/FrameCorrection.h"
#include "camera/thermo/DefaultTable.h"
#include "capture/FrameProcessor.h"
#include "capture/LiveRenderer.h"
#include "imaging/BlobLabel.h"
#include "imaging/Filters.h"
#include "sim/DataSetWriter.h"

namespace {

constexpr float kBandLow = 30.0f, kBandHigh = 40.0f;

const ThermoTable& Table() {
    static ThermoTable* t = [] {
        auto* table = new ThermoTable;
        const std::string bytes = DefaultTableFileBytes();
        table->LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
        return table;
    }();
    return *t;
}

// Frame n of a scene: a background around 22 degrees with noise, and warm
// discs at 35 degrees covering about 5 % of the picture.
std::vector<uint16_t> Scene(int w, int h, int n) {
    std::vector<uint16_t> f(size_t(w) * h);
    std::mt19937 rng(uint32_t(7 + n));
    const int bg = Table().TemperatureToRaw(22.0f), warm = Table().TemperatureToRaw(35.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f[size_t(y) * w + x] = uint16_t(bg + int(x / 8) + int(rng() % 16));
    std::mt19937 place(11);
    const int discs = 40;
    const double r = std::sqrt(0.05 * w * h / discs / 3.14159);
    for (int d = 0; d < discs; ++d) {
        const int cx = int(place() % uint32_t(w - 20)) + 10, cy = int(place() % uint32_t(h - 20)) + 10;
        for (int y = std::max(0, int(cy - r)); y <= std::min(h - 1, int(cy + r)); ++y)
            for (int x = std::max(0, int(cx - r)); x <= std::min(w - 1, int(cx + r)); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) f[size_t(y) * w + x] = uint16_t(warm + int(rng() % 16));
    }
    return f;
}

void CopyInto(ImageBuffer& b, const std::vector<uint16_t>& f) {
    for (int y = 0; y < b.Height(); ++y)
        std::memcpy(b.Row(y), f.data() + size_t(y) * size_t(b.Width()), size_t(b.Width()) * 2);
}

// A calibrated camera's correction of 640 x 480 frames (the camera object's
// whole-sensor road as its read takes it: the frame corrected from the ring
// slot into the caller's buffer with the shape of the calibration, then the
// defects).
struct Correction {
    explicit Correction(int kind) {
        ds = pyrsim::MakeSimulatedDataSet(kW0, kH0, 3);
        std::mt19937 rng(5);
        // After the offset NUC every pixel has its own NUC value.
        for (double& u : ds.calibration.nuc) u = double(int(rng() % 2001) - 1000) / 8.0;
        if (kind == 2)
            for (double& f : ds.calibration.factor) f = 0.9 + double(rng() % 1000) / 5000.0;
        shape = InspectCalibration(ds.calibration);
    }
    void Apply(uint16_t* frame, const uint16_t* slot) const {
        const SensorWindow whole{0, 0, kW0, kH0};
        ApplyCalibration(frame, slot, whole, ds.calibration, shape);
        ReplaceDefects(frame, whole, kH0, ds.defects);
    }
    static constexpr int kW0 = 640, kH0 = 480;
    DataSet ds;
    CalibrationShape shape;
};

// Everything a window's capture thread holds for one frame size.
struct Pipeline {
    explicit Pipeline(int w, int h, int correction = 0) {
        if (correction != 0 && w == Correction::kW0 && h == Correction::kH0)
            camera = std::make_unique<Correction>(correction);
        processor.Allocate(w, h);
        processor.SetAveraging(true, 30);
        renderer.Allocate(w, h);
        raw[0].CreateInMemory(w, h, 16);
        raw[1].CreateInMemory(w, h, 16);
        reference.CreateInMemory(w, h, 16);
        for (int n = 0; n < 8; ++n) frames.push_back(Scene(w, h, n));
        // A reference frame of one value: the correction shifts nothing, so
        // the warm discs stay in the band.
        CopyInto(reference, std::vector<uint16_t>(size_t(w) * h, uint16_t(Table().TemperatureToRaw(22.0f))));
        state.TargetCelsiusMin = kBandLow;
        state.TargetCelsiusMax = kBandHigh;
        counter.CounterOn = 1;
        counter.Time = 0;
        counter.MinSize = 5;
        counter.MaxSize = w * h;
    }
    void Pass(uint64_t n) {
        const std::vector<uint16_t>& f = frames[n % frames.size()];
        processor.Take([&](ImageBuffer& b) {
            if (camera) camera->Apply(reinterpret_cast<uint16_t*>(b.Pixels()), f.data());
            else CopyInto(b, f);
            return 0;
        });
        // Filtered and corrected into the raw frame to publish, which then
        // changes places with the published one, as the session does.
        processor.Finish(kFilterMedian, &reference, referenceRaw, raw[front ^ 1]);
        front ^= 1;
        renderer.RenderFrame(raw[front], Table(), state, counter, now += frameMs);
    }
    std::unique_ptr<Correction> camera;
    FrameProcessor processor;
    LiveRenderer renderer;
    ImageBuffer raw[2], reference;
    int front = 0;
    const int32_t referenceRaw = Table().TemperatureToRaw(22.0f);
    std::vector<std::vector<uint16_t>> frames;
    ColorTableState state;
    CounterSettings counter;
    uint64_t now = 1000;
    uint64_t frameMs = 10;  // with Counter.Time 0: every frame counts
};

// The pass over frames frameMs apart with counting at most every
// counterMs ("Counter.Time").
void RunWholePass(benchmark::State& state, int counterMs, uint64_t frameMs) {
    const int w = int(state.range(0)), h = int(state.range(1));
    Pipeline p(w, h, int(state.range(2)));
    p.counter.Time = counterMs;
    p.frameMs = frameMs;
    CounterRhythm::Reset();
    for (uint64_t n = 0; n < 40; ++n) p.Pass(n);  // fill the ring, start the rhythm
    const uint64_t allocs0 = pyrbench::AllocationsSoFar();
    uint64_t n = 0;
    for (auto _ : state) p.Pass(n++);
    if (pyrbench::kCountsAllocations) {
        state.counters["allocs_per_frame"] =
            double(pyrbench::AllocationsSoFar() - allocs0) / double(std::max<uint64_t>(n, 1));
    }
    state.counters["objects"] = p.renderer.Result().Count.load();
}

// Counting on every frame: the worst frame.
void BM_Ours_WholePass(benchmark::State& state) { RunWholePass(state, 0, 10); }
BENCHMARK(BM_Ours_WholePass)
    ->Args({320, 240, 0})
    ->Args({384, 288, 0})
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({640, 480, 2})
    ->Unit(benchmark::kMicrosecond);

// The same pass as the program runs it by default: counting once a second
// ("Counter.Time" 1000) with a frame every 33 ms, so one frame in about 30
// counts; the figure is the mean over all frames.
void BM_Ours_WholePassCountingOnceASecond(benchmark::State& state) { RunWholePass(state, 1000, 33); }
BENCHMARK(BM_Ours_WholePassCountingOnceASecond)->Args({640, 480, 0})->Args({640, 480, 1})->Unit(benchmark::kMicrosecond);

// The camera's read alone (640 x 480): the frame corrected from the slot into
// the buffer, as in the whole pass.
void BM_Ours_CameraCorrection(benchmark::State& state) {
    const Correction c(int(state.range(0)));
    const std::vector<uint16_t> f = Scene(640, 480, 0);
    std::vector<uint16_t> frame(f.size());
    for (auto _ : state) {
        c.Apply(frame.data(), f.data());
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_Ours_CameraCorrection)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The memory floor of that correction: the calibration arrays it reads
// (gain, offset and NUC with correction 1; the factors too with 2; doubles,
// as the data set holds them) and the frame, moved with memcpy into buffers
// of the same sizes kept between calls (/copy), or only read, every 64-bit
// word folded into one (/read). bytes_read_per_frame is what the correction
// reads.
void BM_CalibrationArraysAlone(benchmark::State& state, bool copy) {
    const Correction c(int(state.range(0)));
    const PixelCalibration& cal = c.ds.calibration;
    std::vector<const std::vector<double>*> arrays = {&cal.gain, &cal.offset};
    if (!c.shape.zeroNuc) arrays.push_back(&cal.nuc);
    if (!c.shape.unitFactor) arrays.push_back(&cal.factor);
    std::vector<std::vector<double>> copies;
    for (const auto* a : arrays) copies.emplace_back(a->size());
    const std::vector<uint16_t> f = Scene(640, 480, 0);
    std::vector<uint16_t> frame(f.size());
    size_t bytes = f.size() * 2;
    for (const auto* a : arrays) bytes += a->size() * sizeof(double);
    for (auto _ : state) {
        if (copy) {
            for (size_t i = 0; i < arrays.size(); ++i)
                std::memcpy(copies[i].data(), arrays[i]->data(), arrays[i]->size() * sizeof(double));
            std::memcpy(frame.data(), f.data(), f.size() * 2);
            benchmark::DoNotOptimize(copies.data());
            benchmark::DoNotOptimize(frame.data());
        } else {
            uint64_t folded = 0;
            for (const auto* a : arrays) {
                const auto* w = reinterpret_cast<const uint64_t*>(a->data());
                for (size_t i = 0; i < a->size(); ++i) folded ^= w[i];
            }
            const auto* w = reinterpret_cast<const uint64_t*>(f.data());
            for (size_t i = 0; i < f.size() / 4; ++i) folded ^= w[i];
            benchmark::DoNotOptimize(folded);
        }
        benchmark::ClobberMemory();
    }
    state.counters["bytes_read_per_frame"] = double(bytes);
}
void BM_CalibrationArraysCopy(benchmark::State& state) { BM_CalibrationArraysAlone(state, true); }
void BM_CalibrationArraysRead(benchmark::State& state) { BM_CalibrationArraysAlone(state, false); }
BENCHMARK(BM_CalibrationArraysCopy)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CalibrationArraysRead)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The first counted frame of a new window (the workspace is made with the buffers).
void BM_Ours_FirstCountedFrame(benchmark::State& state) {
    const std::vector<uint16_t> f = Scene(640, 480, 0);
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto r = std::make_unique<LiveRenderer>();
            r->Allocate(640, 480);
            ImageBuffer raw;
            raw.CreateInMemory(640, 480, 16);
            CopyInto(raw, f);
            ColorTableState s;
            s.TargetCelsiusMin = kBandLow;
            s.TargetCelsiusMax = kBandHigh;
            CounterSettings c;
            c.CounterOn = 1;
            c.Time = 0;
            CounterRhythm::Reset();
            CounterRhythm::Take(0, 0);
            state.ResumeTiming();
            r->RenderFrame(raw, Table(), s, c, 10);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Ours_FirstCountedFrame)->Unit(benchmark::kMicrosecond)->Iterations(20);

// ---- stages, 640 x 480

constexpr int kW = 640, kH = 480;

void BM_Ours_Averaging(benchmark::State& state) {
    Pipeline p(kW, kH);
    for (uint64_t n = 0; n < 40; ++n) p.processor.Take([&](ImageBuffer& b) { CopyInto(b, p.frames[n % 8]); return 0; });
    uint64_t n = 0;
    for (auto _ : state) {
        // The frame is read into the ring slot; the copy stands for the camera's.
        p.processor.Take([&](ImageBuffer& b) { CopyInto(b, p.frames[n++ % 8]); return 0; });
    }
}
BENCHMARK(BM_Ours_Averaging)->Unit(benchmark::kMicrosecond);

void BM_OpenCv_Averaging(benchmark::State& state) {
    std::vector<cv::Mat> ring;
    for (int i = 0; i < 30; ++i) ring.push_back(cv::Mat(kH, kW, CV_16U, Scene(kW, kH, i % 8).data()).clone());
    cv::Mat acc(kH, kW, CV_32F, cv::Scalar(0)), out;
    for (auto& m : ring) cv::accumulate(m, acc);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 8; ++i) frames.push_back(cv::Mat(kH, kW, CV_16U, Scene(kW, kH, i).data()).clone());
    size_t pos = 0, n = 0;
    for (auto _ : state) {
        cv::subtract(acc, ring[pos], acc, cv::noArray(), CV_32F);
        frames[n++ % 8].copyTo(ring[pos]);
        cv::accumulate(ring[pos], acc);
        acc.convertTo(out, CV_16U, 1.0 / 30);
        pos = (pos + 1) % ring.size();
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_OpenCv_Averaging)->Unit(benchmark::kMicrosecond);

void BM_Ours_Median(benchmark::State& state) {
    Pipeline p(kW, kH);
    CopyInto(p.processor.Taken(), p.frames[0]);
    for (auto _ : state) {
        p.processor.Finish(kFilterMedian, nullptr, 0, p.raw[0]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Ours_Median)->Unit(benchmark::kMicrosecond);

void BM_OpenCv_MedianBlur3(benchmark::State& state) {
    cv::Mat src = cv::Mat(kH, kW, CV_16U, Scene(kW, kH, 0).data()).clone(), dst;
    for (auto _ : state) {
        cv::medianBlur(src, dst, 3);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_OpenCv_MedianBlur3)->Unit(benchmark::kMicrosecond);

void BM_Ours_ColourPass(benchmark::State& state) {
    Pipeline p(kW, kH);
    CopyInto(p.raw[0], p.frames[0]);
    p.state.Auto = 0;
    int32_t mn = 0, mx = 0;
    LiveRenderer::AutoRangeWindow(p.raw[0], &mn, &mx);
    p.state.SensorMin = mn - 50;
    p.state.SensorMax = mx + 50;
    p.counter.CounterOn = 0;
    // range(0) 1: mix colours, which test the band on every pixel and write
    // the band map (as OpenCV's inRange does); 0: colours and histogram only;
    // 2: the default colours with the counter counting every frame (band map
    // marked and labelled).
    const int mode = int(state.range(0));
    p.counter.Mix = mode == 1;
    p.counter.MixType = 0;
    p.counter.CounterOn = mode == 2;
    p.counter.Time = 0;
    CounterRhythm::Reset();
    uint64_t now = 0;
    p.renderer.RenderFrame(p.raw[0], Table(), p.state, p.counter, now += 10);  // starts the rhythm
    for (auto _ : state) p.renderer.RenderFrame(p.raw[0], Table(), p.state, p.counter, now += 10);
    state.counters["objects"] = p.renderer.Result().Count.load();
}
BENCHMARK(BM_Ours_ColourPass)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_OpenCv_LutHistInRange(benchmark::State& state) {
    cv::Mat src = cv::Mat(kH, kW, CV_16U, Scene(kW, kH, 0).data()).clone(), idx, colour, hist, mask;
    double mn = 0, mx = 0;
    cv::minMaxLoc(src, &mn, &mx);
    mn -= 50;
    mx += 50;
    cv::Mat lut(1, 256, CV_8UC3);
    for (int i = 0; i < 256; ++i) lut.at<cv::Vec3b>(0, i) = cv::Vec3b(uint8_t(i), uint8_t(255 - i), uint8_t(i / 2));
    const int low = Table().TemperatureToRaw(kBandLow), high = Table().TemperatureToRaw(kBandHigh);
    const int histSize = 360;
    const float range[] = {float(mn), float(mx)};
    const float* ranges[] = {range};
    cv::Mat src3;
    for (auto _ : state) {
        src.convertTo(idx, CV_8U, 255.0 / (mx - mn), -mn * 255.0 / (mx - mn));
        cv::cvtColor(idx, src3, cv::COLOR_GRAY2BGR);
        cv::LUT(src3, lut, colour);
        cv::calcHist(&src, 1, nullptr, cv::noArray(), hist, 1, &histSize, ranges);
        cv::inRange(src, low, high - 1, mask);
        benchmark::DoNotOptimize(colour.data);
        benchmark::DoNotOptimize(mask.data);
    }
}
BENCHMARK(BM_OpenCv_LutHistInRange)->Unit(benchmark::kMicrosecond);

// The band map of the scene, as the colour pass leaves it.
std::vector<int32_t> BandMap(const std::vector<uint16_t>& f) {
    const int low = Table().TemperatureToRaw(kBandLow), high = Table().TemperatureToRaw(kBandHigh);
    std::vector<int32_t> m(f.size());
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint16_t v = f[size_t(y) * kW + x];
            m[size_t(kH - 1 - y) * kW + x] = v >= low && v < high ? kBlobInBand : kBlobOutside;
        }
    return m;
}

void BM_Ours_LabelBlobs(benchmark::State& state) {
    const std::vector<uint16_t> f = Scene(kW, kH, 0);
    const std::vector<int32_t> map = BandMap(f);
    std::vector<int32_t> work(map);
    BlobRawFrame raw{reinterpret_cast<const uint8_t*>(f.data()), kW, kH, kW * 2, 2};
    BlobWorkspace ws;
    ws.Reserve(kW, kH);
    std::vector<BlobResult> results;
    results.reserve(1024);
    const PixRect region{5, 5, kW - 5, kH - 5};
    int32_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), map.data(), map.size() * 4);
        state.ResumeTiming();
        n = LabelBlobs(work.data(), kW, kH, raw, &region, 5, kW * kH, kCounterMaxAspect, ws, results);
    }
    state.counters["objects"] = n;
}
BENCHMARK(BM_Ours_LabelBlobs)->Unit(benchmark::kMicrosecond);

void BM_OpenCv_ConnectedComponentsWithStats(benchmark::State& state) {
    const std::vector<int32_t> map = BandMap(Scene(kW, kH, 0));
    cv::Mat mask(kH, kW, CV_8U);
    for (size_t i = 0; i < map.size(); ++i) mask.data[i] = map[i] == kBlobInBand ? 255 : 0;
    cv::Mat inner = mask(cv::Rect(5, 5, kW - 10, kH - 10)), labels, stats, centroids;
    int n = 0;
    for (auto _ : state) {
        n = cv::connectedComponentsWithStats(inner, labels, stats, centroids, 8, CV_32S);
        benchmark::DoNotOptimize(stats.data);
    }
    state.counters["objects"] = n - 1;
}
BENCHMARK(BM_OpenCv_ConnectedComponentsWithStats)->Unit(benchmark::kMicrosecond);

void BM_Ours_AutoRangeWindow(benchmark::State& state) {
    ImageBuffer raw;
    raw.CreateInMemory(kW, kH, 16);
    CopyInto(raw, Scene(kW, kH, 0));
    int32_t mn = 0, mx = 0;
    for (auto _ : state) {
        LiveRenderer::AutoRangeWindow(raw, &mn, &mx);
        benchmark::DoNotOptimize(mn);
        benchmark::DoNotOptimize(mx);
    }
}
BENCHMARK(BM_Ours_AutoRangeWindow)->Unit(benchmark::kMicrosecond);

void BM_OpenCv_MinMaxLoc(benchmark::State& state) {
    cv::Mat src = cv::Mat(kH, kW, CV_16U, Scene(kW, kH, 0).data()).clone();
    cv::Mat window = src(cv::Rect(kAutoRangeFirst, kAutoRangeFirst, kAutoRangeLastX - kAutoRangeFirst + 1,
                                  kAutoRangeLastY - kAutoRangeFirst + 1));
    double mn = 0, mx = 0;
    for (auto _ : state) {
        cv::minMaxLoc(window, &mn, &mx);
        benchmark::DoNotOptimize(mn);
    }
}
BENCHMARK(BM_OpenCv_MinMaxLoc)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            if (run.run_type == Run::RT_Iteration) times_[name].push_back(run.GetAdjustedCPUTime());
            else if (run.aggregate_name == "median") medians_[name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        const char* pairs[][3] = {
            {"averaging / accumulate+subtract+convertTo", "BM_Ours_Averaging", "BM_OpenCv_Averaging"},
            {"median-5 / medianBlur 3x3 (9 samples, not the same work)", "BM_Ours_Median", "BM_OpenCv_MedianBlur3"},
            {"colour pass, band on every pixel / LUT+calcHist+inRange", "BM_Ours_ColourPass/1", "BM_OpenCv_LutHistInRange"},
            {"colour pass, no band test / LUT+calcHist+inRange", "BM_Ours_ColourPass/0", "BM_OpenCv_LutHistInRange"},
            {"LabelBlobs / connectedComponentsWithStats", "BM_Ours_LabelBlobs", "BM_OpenCv_ConnectedComponentsWithStats"},
            {"range window / minMaxLoc", "BM_Ours_AutoRangeWindow", "BM_OpenCv_MinMaxLoc"},
        };
        std::printf("\nours / OpenCV (one thread, CPU time), below 1 is faster:\n");
        for (const auto& p : pairs) {
            const double a = Median(p[1]), b = Median(p[2]);
            if (a > 0 && b > 0) std::printf("  %-58s %.2f  (%.1f us vs %.1f us)\n", p[0], a / b, a, b);
        }
        // The camera's correction against moving the bytes it reads.
        for (const char* k : {"1", "2"}) {
            const double corr = Median(std::string("BM_Ours_CameraCorrection/") + k);
            const double copy = Median(std::string("BM_CalibrationArraysCopy/") + k);
            const double read = Median(std::string("BM_CalibrationArraysRead/") + k);
            if (corr > 0 && copy > 0 && read > 0)
                std::printf("  camera correction /%s over a memcpy of its arrays %.2f, over reading them %.2f  (%.1f us vs %.1f us, %.1f us)\n",
                            k, corr / copy, corr / read, corr, copy, read);
        }
        // The counting frame against OpenCV's colour pass and labelling together.
        const double a = Median("BM_Ours_ColourPass/2"),
                     b = Median("BM_OpenCv_LutHistInRange") + Median("BM_OpenCv_ConnectedComponentsWithStats");
        if (a > 0 && b > 0)
            std::printf("  %-58s %.2f  (%.1f us vs %.1f us)\n",
                        "counting colour pass / LUT+calcHist+inRange+components", a / b, a, b);
    }

private:
    double Median(const std::string& name) const {
        if (const auto m = medians_.find(name); m != medians_.end()) return m->second;
        const auto it = times_.find(name);
        if (it == times_.end() || it->second.empty()) return 0;
        std::vector<double> t = it->second;
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    }
    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> medians_;
};

} // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        const std::vector<int32_t> m = BandMap(Scene(kW, kH, 0));
        size_t n = 0;
        for (int32_t v : m) n += v == kBlobInBand;
        std::printf("OpenCV %s, threads %d, band %.1f %% of the pixels\n", CV_VERSION, cv::getNumThreads(),
                    100.0 * double(n) / double(m.size()));
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
