// Our frame filters and blob labelling side by side with OpenCV on the same
// 640 x 480 16-bit frames, OpenCV held to one thread. Prints our time over
// OpenCV's for each pair at the end (below 1 means ours is faster; the median
// over --benchmark_repetitions when given).
//
//   median-5 cross         vs  medianBlur 3 x 3 (CV_16U): other work, the
//                              median of 9 samples, not 5
//   median-5 cross         vs  the same median of the same 5 samples built
//                              from OpenCV's min and max (ten whole-frame
//                              passes); the two results are checked equal
//   mean-5 cross           vs  filter2D with the cross kernel (CV_16U)
//   LabelBlobs             vs  connectedComponentsWithStats, 8-connectivity,
//                              on a mask with about 5 % of pixels in a few
//                              dozen regions, with OpenCV's default algorithm
//                              and with each of its algorithms (the fastest
//                              is the like-for-like peer); labels alone
//                              (connectedComponents) too
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "imaging/BlobLabel.h"
#include "imaging/Filters.h"

namespace {

constexpr int32_t kW = 640;
constexpr int32_t kH = 480;
constexpr int32_t kStride = kW * 2;

// A raw frame like a camera's: a smooth scene around 8000 with sensor noise.
const std::vector<uint16_t>& Frame() {
    static const std::vector<uint16_t> frame = [] {
        std::vector<uint16_t> f(static_cast<size_t>(kW) * kH);
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.0f, 25.0f);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                const float scene = 8000.0f + 600.0f * std::sin(x * 0.02f) * std::cos(y * 0.015f);
                f[static_cast<size_t>(y) * kW + x] = static_cast<uint16_t>(scene + noise(rng));
            }
        return f;
    }();
    return frame;
}

// Band mask: 40 ragged discs holding about 5 % of the pixels, none touching
// the 5-pixel margin the live window leaves out.
const std::vector<uint8_t>& Mask() {
    static const std::vector<uint8_t> mask = [] {
        std::vector<uint8_t> m(static_cast<size_t>(kW) * kH, 0);
        std::mt19937 rng(11);
        const int blobs = 40;
        for (int b = 0; b < blobs; ++b) {
            const float r = 8.0f + static_cast<float>(rng() % 800) / 100.0f;
            const int cx = 20 + static_cast<int>(rng() % (kW - 40));
            const int cy = 20 + static_cast<int>(rng() % (kH - 40));
            for (int y = cy - 18; y <= cy + 18; ++y)
                for (int x = cx - 18; x <= cx + 18; ++x) {
                    const float d = std::hypot(static_cast<float>(x - cx), static_cast<float>(y - cy));
                    const float edge = r + static_cast<float>(rng() % 300) / 100.0f - 1.5f;
                    if (d <= edge) m[static_cast<size_t>(y) * kW + x] = 255;
                }
        }
        return m;
    }();
    return mask;
}

std::vector<int32_t> BandMap() {
    const auto& m = Mask();
    std::vector<int32_t> map(m.size());
    for (size_t i = 0; i < m.size(); ++i) map[i] = m[i] ? kBlobInBand : kBlobOutside;
    return map;
}

void BM_Ours_Median5(benchmark::State& state) {
    std::vector<uint16_t> src = Frame();
    std::vector<uint16_t> dst = src;
    const PixRect whole{0, 0, kW, kH};
    for (auto _ : state) {
        FilterMedian5(reinterpret_cast<uint8_t*>(dst.data()),
                      reinterpret_cast<const uint8_t*>(src.data()), whole, 0, 0, 2, 2, kStride,
                      kStride, nullptr, nullptr);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Ours_Median5)->Unit(benchmark::kMicrosecond);

void BM_OpenCv_MedianBlur3(benchmark::State& state) {
    std::vector<uint16_t> frame = Frame();
    cv::Mat src(kH, kW, CV_16U, frame.data(), kStride);
    cv::Mat dst(kH, kW, CV_16U);
    for (auto _ : state) {
        cv::medianBlur(src, dst, 3);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpenCv_MedianBlur3)->Unit(benchmark::kMicrosecond);

// The same 5-sample cross median from OpenCV's min and max over whole
// frames: the median of a, b, c, d, e is the middle of e,
// max(min(a, b), min(c, d)) and min(max(a, b), max(c, d)), ten passes. The
// five samples are views of the source shifted by one pixel; like ours, the
// outer rows and columns keep the destination's values.
struct OpenCvMedian5 {
    OpenCvMedian5() {
        for (cv::Mat& m : t) m.create(kH - 2, kW - 2, CV_16U);
    }
    void Run(const cv::Mat& src, cv::Mat& dst) {
        const cv::Size inner(kW - 2, kH - 2);
        const cv::Mat centre = src(cv::Rect(cv::Point(1, 1), inner)), left = src(cv::Rect(cv::Point(0, 1), inner)),
                      right = src(cv::Rect(cv::Point(2, 1), inner)), up = src(cv::Rect(cv::Point(1, 0), inner)),
                      down = src(cv::Rect(cv::Point(1, 2), inner));
        cv::Mat out = dst(cv::Rect(cv::Point(1, 1), inner));
        cv::min(left, right, t[0]);  // min(a, b)
        cv::max(left, right, t[1]);  // max(a, b)
        cv::min(up, down, t[2]);     // min(c, d)
        cv::max(up, down, t[3]);     // max(c, d)
        cv::max(t[0], t[2], t[0]);   // f
        cv::min(t[1], t[3], t[1]);   // g
        cv::min(centre, t[0], t[2]);  // min(e, f)
        cv::max(centre, t[0], t[3]);  // max(e, f)
        cv::min(t[3], t[1], t[3]);   // min(max(e, f), g)
        cv::max(t[2], t[3], out);    // the middle
    }
    cv::Mat t[4];
};

void BM_OpenCv_MinMaxMedian5(benchmark::State& state) {
    std::vector<uint16_t> frame = Frame();
    std::vector<uint16_t> out = frame;
    cv::Mat src(kH, kW, CV_16U, frame.data(), kStride);
    cv::Mat dst(kH, kW, CV_16U, out.data(), kStride);
    OpenCvMedian5 median;
    for (auto _ : state) {
        median.Run(src, dst);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpenCv_MinMaxMedian5)->Unit(benchmark::kMicrosecond);

// Whether FilterMedian5 and the min/max build give the same frame.
bool SameMedians() {
    std::vector<uint16_t> src = Frame();
    std::vector<uint16_t> ours = src, theirs = src;
    const PixRect whole{0, 0, kW, kH};
    FilterMedian5(reinterpret_cast<uint8_t*>(ours.data()), reinterpret_cast<const uint8_t*>(src.data()), whole, 0, 0,
                  2, 2, kStride, kStride, nullptr, nullptr);
    cv::Mat in(kH, kW, CV_16U, src.data(), kStride);
    cv::Mat out(kH, kW, CV_16U, theirs.data(), kStride);
    OpenCvMedian5 median;
    median.Run(in, out);
    return ours == theirs;
}

void BM_Ours_Mean5(benchmark::State& state) {
    std::vector<uint16_t> src = Frame();
    std::vector<uint16_t> dst = src;
    const PixRect whole{0, 0, kW, kH};
    for (auto _ : state) {
        FilterMean5(reinterpret_cast<uint8_t*>(dst.data()),
                    reinterpret_cast<const uint8_t*>(src.data()), whole, 0, 0, 2, 2, kStride,
                    kStride, nullptr, nullptr);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Ours_Mean5)->Unit(benchmark::kMicrosecond);

void BM_OpenCv_Filter2DCross(benchmark::State& state) {
    std::vector<uint16_t> frame = Frame();
    cv::Mat src(kH, kW, CV_16U, frame.data(), kStride);
    cv::Mat dst(kH, kW, CV_16U);
    const float k = 1.0f / 5.0f;
    const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, k, 0, k, k, k, 0, k, 0);
    for (auto _ : state) {
        cv::filter2D(src, dst, -1, kernel);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpenCv_Filter2DCross)->Unit(benchmark::kMicrosecond);

// The map is overwritten by every call, so each iteration starts from a fresh
// copy (copy time excluded).
void BM_Ours_LabelBlobs(benchmark::State& state) {
    const std::vector<int32_t> fresh = BandMap();
    std::vector<int32_t> map = fresh;
    const std::vector<uint16_t>& frame = Frame();
    const BlobRawFrame raw{reinterpret_cast<const uint8_t*>(frame.data()), kW, kH, kStride, 2};
    const PixRect region{5, 5, kW - 5, kH - 5};
    BlobWorkspace ws;
    std::vector<BlobResult> results;
    results.reserve(256);
    int32_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(map.data(), fresh.data(), fresh.size() * sizeof(int32_t));
        state.ResumeTiming();
        n = LabelBlobs(map.data(), kW, kH, raw, &region, 0, 1000000, 10000000, ws, results);
        benchmark::DoNotOptimize(results.data());
    }
    state.counters["regions"] = n;
}
BENCHMARK(BM_Ours_LabelBlobs)->Unit(benchmark::kMicrosecond);

void BM_OpenCv_ConnectedComponentsWithStats(benchmark::State& state) {
    cv::Mat mask(kH, kW, CV_8U, const_cast<uint8_t*>(Mask().data()));
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    int n = 0;
    for (auto _ : state) {
        n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
        benchmark::DoNotOptimize(labels.data);
    }
    state.counters["regions"] = n - 1;  // without the background
}
BENCHMARK(BM_OpenCv_ConnectedComponentsWithStats)->Unit(benchmark::kMicrosecond);

// The same with each of OpenCV's labelling algorithms for 8-connectivity
// named (the default above is one of them): 0 SAUF (Wu), 1 BBDT (Grana),
// 2 Spaghetti (Bolelli).
void BM_OpenCv_ConnectedComponentsWithStatsBy(benchmark::State& state) {
    cv::Mat mask(kH, kW, CV_8U, const_cast<uint8_t*>(Mask().data()));
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    const int algorithm = int(state.range(0));
    int n = 0;
    for (auto _ : state) {
        n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S, algorithm);
        benchmark::DoNotOptimize(labels.data);
    }
    state.counters["regions"] = n - 1;
}
BENCHMARK(BM_OpenCv_ConnectedComponentsWithStatsBy)
    ->ArgName("algorithm")
    ->Arg(cv::CCL_WU)
    ->Arg(cv::CCL_GRANA)
    ->Arg(cv::CCL_BOLELLI)
    ->Unit(benchmark::kMicrosecond);

// The labels alone, without the per-region statistics LabelBlobs also gives.
void BM_OpenCv_ConnectedComponents(benchmark::State& state) {
    cv::Mat mask(kH, kW, CV_8U, const_cast<uint8_t*>(Mask().data()));
    cv::Mat labels;
    int n = 0;
    for (auto _ : state) {
        n = cv::connectedComponents(mask, labels, 8, CV_32S);
        benchmark::DoNotOptimize(labels.data);
    }
    state.counters["regions"] = n - 1;  // without the background
}
BENCHMARK(BM_OpenCv_ConnectedComponents)->Unit(benchmark::kMicrosecond);

// Console output plus the ratio of each pair at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const std::string name =
                run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            if (run.run_type == Run::RT_Iteration) {
                times_[name].push_back(run.GetAdjustedRealTime());
            } else if (run.aggregate_name == "median") {
                medians_[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        // The fastest of OpenCV's labelling algorithms with statistics.
        std::string fastest;
        for (const char* a : {"/algorithm:0", "/algorithm:1", "/algorithm:2"}) {
            const std::string name = std::string("BM_OpenCv_ConnectedComponentsWithStatsBy") + a;
            if (Median(name) > 0 && (fastest.empty() || Median(name) < Median(fastest))) fastest = name;
        }
        const std::string fastestLabel = "LabelBlobs / fastest with statistics (" +
                                         (fastest.empty() ? std::string("none") : fastest.substr(fastest.find('/') + 1)) + ")";
        const std::string pairs[][3] = {
            // Not the same work: ours takes the median of 5 samples (a cross),
            // medianBlur of 9 (the 3 x 3 square).
            {"median of 5 / medianBlur 3x3 (9 samples)", "BM_Ours_Median5", "BM_OpenCv_MedianBlur3"},
            // The same work: the median of the same 5 samples.
            {"median of 5 / min and max median of 5", "BM_Ours_Median5", "BM_OpenCv_MinMaxMedian5"},
            {"mean-5 / filter2D cross", "BM_Ours_Mean5", "BM_OpenCv_Filter2DCross"},
            {"LabelBlobs / connectedComponentsWithStats (default)", "BM_Ours_LabelBlobs",
             "BM_OpenCv_ConnectedComponentsWithStats"},
            {fastestLabel, "BM_Ours_LabelBlobs", fastest},
            {"LabelBlobs / connectedComponents (labels only)", "BM_Ours_LabelBlobs",
             "BM_OpenCv_ConnectedComponents"},
        };
        std::printf("\nours / OpenCV (one thread), below 1 is faster:\n");
        for (const auto& p : pairs) {
            const double a = Median(p[1]);
            const double b = Median(p[2]);
            if (a > 0 && b > 0) {
                std::printf("  %-58s %.2f  (%.1f us vs %.1f us)\n", p[0].c_str(), a / b, a, b);
            }
        }
    }

private:
    // Median over the repetitions of one benchmark; 0 when it did not run.
    double Median(const std::string& name) const {
        if (const auto m = medians_.find(name); m != medians_.end()) {
            return m->second;
        }
        const auto it = times_.find(name);
        if (it == times_.end() || it->second.empty()) {
            return 0;
        }
        std::vector<double> t = it->second;
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    }

    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::printf("OpenCV %s, threads %d, mask %.1f %% band pixels\n", CV_VERSION,
                cv::getNumThreads(), [] {
                    size_t n = 0;
                    for (uint8_t v : Mask()) n += v != 0;
                    return 100.0 * static_cast<double>(n) / (kW * kH);
                }());
    std::printf("the min and max median of 5 gives the same frame as FilterMedian5: %s\n",
                SameMedians() ? "yes" : "NO");
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
