/*
 * Corrects microbolometer frames pixel by pixel from a per-sensor-pixel calibration, copies
 * defective pixels from a neighbouring row, and computes offset NUC values from accumulated
 * frames. The shape-aware ApplyCalibration takes the branch-free CorrectWholeSensor loop only when
 * the window is the whole sensor and every calibration array covers it. Otherwise it copies the
 * source and falls back to the per-row path, where SensorSpan maps each window row onto sensor
 * indices and columns off the sensor are only clamped. A NUC run feeds frames to AccumulateFrame,
 * then AccumulatedLevel gives the mean level and ComputeOffsetNuc rewrites nuc from the sums and
 * the reference level.
 */
#include "camera/sdk/FrameCorrection.h"

#include "imaging/SimdClones.h"

#include <algorithm>
#include <cstring>

namespace {

// The columns [c0, c1) of window row r that lie on the calibrated sensor, and
// the sensor index of column c0; false when the row lies off the sensor.
bool SensorSpan(const SensorWindow& w, const PixelCalibration& cal, int32_t r, int32_t& c0, int32_t& c1,
                size_t& sensorIndex) {
    // The row is computed in 64 bits so that y plus r cannot overflow. Example: window x = -2,
    // width 10 on a calibration 8 wide gives first = 2 and last = min(10, 8 + 2) = 10, so columns
    // 2 to 9 map to sensor columns 0 to 7.
    int64_t sy = static_cast<int64_t>(w.y) + r;
    if (sy < 0 || sy >= cal.height) return false;
    int64_t first = std::max<int64_t>(0, -static_cast<int64_t>(w.x));
    int64_t last = std::min<int64_t>(w.width, static_cast<int64_t>(cal.width) - w.x);
    // An empty span means the window row lies wholly left or right of the sensor.
    if (first >= last) return false;
    c0 = static_cast<int32_t>(first);
    c1 = static_cast<int32_t>(last);
    sensorIndex = static_cast<size_t>(sy) * static_cast<size_t>(cal.width) + static_cast<size_t>(w.x + first);
    return true;
}

// Every array must reach the last pixel so that indexing up to PixelCount - 1 stays in range; a
// calibration with zero pixels is never usable.
bool CalibrationUsable(const PixelCalibration& cal) {
    size_t n = cal.PixelCount();
    return n != 0 && cal.gain.size() >= n && cal.offset.size() >= n && cal.nuc.size() >= n && cal.factor.size() >= n;
}

} // namespace

// Values at or below 16383 stay as they are.
void ClampFrame(uint16_t* frame, size_t pixelCount) {
    for (size_t i = 0; i < pixelCount; ++i) frame[i] = std::min(frame[i], kCorrectedMax);
}

// The whole-sensor loop without branches per pixel, so it runs on vector
// lanes: the same operations in the same order as CorrectPixel, and a clamp
// that sends "not above 0" (not a number too) to 0. The shape's arrays are
// left out where they change nothing.
PYR_ROW_CLONES void CorrectWholeSensor(uint16_t* frame, const uint16_t* source, size_t n, const double* g,
                                       const double* o, const double* u, const double* f, bool unitFactor,
                                       bool zeroNuc) {
    // After the clamp c lies in [0, 16383], so the conversion through int32 is defined and
    // truncates like CorrectPixel does, e.g. 12.9 becomes 12.
    auto clamp = [](double v) {
        const double c = v > 0.0 ? v : 0.0;
        return static_cast<uint16_t>(static_cast<int32_t>(c < kCorrectedMax ? c : double(kCorrectedMax)));
    };
    // The shape is tested once, outside the loops, so that each loop body stays free of branches.
    if (unitFactor && zeroNuc) {
        for (size_t i = 0; i < n; ++i) frame[i] = clamp(source[i] * g[i] + o[i]);
    } else if (unitFactor) {
        for (size_t i = 0; i < n; ++i) frame[i] = clamp(source[i] * g[i] + o[i] + u[i]);
    } else if (zeroNuc) {
        for (size_t i = 0; i < n; ++i) frame[i] = clamp((source[i] * g[i] + o[i]) * f[i]);
    } else {
        for (size_t i = 0; i < n; ++i) frame[i] = clamp((source[i] * g[i] + o[i] + u[i]) * f[i]);
    }
}

// The shape keeps both flags false for an unusable calibration, and only the first PixelCount
// entries are checked because only those are read.
CalibrationShape InspectCalibration(const PixelCalibration& cal) {
    CalibrationShape shape;
    if (!CalibrationUsable(cal)) return shape;
    const size_t n = cal.PixelCount();
    shape.unitFactor = std::all_of(cal.factor.begin(), cal.factor.begin() + std::ptrdiff_t(n), [](double f) { return f == 1.0; });
    shape.zeroNuc = std::all_of(cal.nuc.begin(), cal.nuc.begin() + std::ptrdiff_t(n), [](double u) { return u == 0.0; });
    return shape;
}

void ApplyCalibration(uint16_t* frame, const SensorWindow& window, const PixelCalibration& cal,
                      const CalibrationShape& shape) {
    // Correcting in place is possible because each pixel is read before it is written at the same
    // index.
    ApplyCalibration(frame, frame, window, cal, shape);
}

void ApplyCalibration(uint16_t* frame, const uint16_t* source, const SensorWindow& window,
                      const PixelCalibration& cal, const CalibrationShape& shape) {
    // A null pointer or an empty window leaves the frame untouched.
    if (frame == nullptr || source == nullptr || window.PixelCount() == 0) return;
    const bool whole = window.x == 0 && window.y == 0 && window.width == cal.width && window.height == cal.height;
    if (!whole || !CalibrationUsable(cal)) {
        // memmove allows the two buffers to overlap. The copy has to come first because the
        // fallback corrects the frame in place.
        if (frame != source) std::memmove(frame, source, window.PixelCount() * sizeof(uint16_t));
        // The fallback ignores the shape and reads all four arrays.
        ApplyCalibration(frame, window, cal);
        return;
    }
    // With the window at the origin and as large as the sensor, window pixel i is sensor pixel i.
    CorrectWholeSensor(frame, source, cal.PixelCount(), cal.gain.data(), cal.offset.data(), cal.nuc.data(),
                       cal.factor.data(), shape.unitFactor, shape.zeroNuc);
}

void ApplyCalibration(uint16_t* frame, const SensorWindow& window, const PixelCalibration& cal) {
    if (frame == nullptr || window.PixelCount() == 0) return;
    if (!CalibrationUsable(cal)) {
        // Without usable calibration the frame is only clamped.
        ClampFrame(frame, window.PixelCount());
        return;
    }
    const bool whole = window.x == 0 && window.y == 0 && window.width == cal.width && window.height == cal.height;
    if (whole) {
        const size_t n = cal.PixelCount();
        const double* g = cal.gain.data();
        const double* o = cal.offset.data();
        const double* u = cal.nuc.data();
        const double* f = cal.factor.data();
        for (size_t i = 0; i < n; ++i) frame[i] = CorrectPixel(frame[i], g[i], o[i], u[i], f[i]);
        return;
    }
    for (int32_t r = 0; r < window.height; ++r) {
        uint16_t* row = frame + static_cast<size_t>(r) * static_cast<size_t>(window.width);
        int32_t c0 = 0, c1 = 0;
        size_t s = 0;
        // A row off the sensor has no calibration and is only clamped.
        if (!SensorSpan(window, cal, r, c0, c1, s)) {
            ClampFrame(row, static_cast<size_t>(window.width));
            continue;
        }
        // Columns left of c0 and right of c1 are clamped; s walks the sensor row in step with c.
        ClampFrame(row, static_cast<size_t>(c0));
        for (int32_t c = c0; c < c1; ++c, ++s) {
            row[c] = CorrectPixel(row[c], cal.gain[s], cal.offset[s], cal.nuc[s], cal.factor[s]);
        }
        ClampFrame(row + c1, static_cast<size_t>(window.width - c1));
    }
}

void ReplaceDefects(uint16_t* frame, const SensorWindow& window, int32_t sensorHeight,
                    const std::vector<DefectPixel>& defects) {
    if (frame == nullptr || window.PixelCount() == 0) return;
    // Defects are applied in place, so a later defect may copy a pixel that an earlier one wrote.
    for (const DefectPixel& d : defects) {
        // Target row and column in the frame.
        int64_t row = static_cast<int64_t>(sensorHeight) - 1 - d.y - window.y;
        int64_t col = static_cast<int64_t>(d.x) - window.x;
        // Rows are flipped because d.y counts up from the bottom. Example: sensor height 288,
        // window y 0 and d.y 0 give row 287. The source is then 286 with the flag set, or 288
        // without it; 288 lies outside a 288-row window and is skipped.
        int64_t source = d.FromRowBefore() ? row - 1 : row + 1;
        if (col < 0 || col >= window.width) continue;
        if (row < 0 || row >= window.height || source < 0 || source >= window.height) continue;
        const size_t w = static_cast<size_t>(window.width);
        frame[static_cast<size_t>(row) * w + static_cast<size_t>(col)] =
            frame[static_cast<size_t>(source) * w + static_cast<size_t>(col)];
    }
}

void AccumulateFrame(std::vector<uint64_t>& sums, const uint16_t* frame, size_t pixelCount) {
    // The sums grow with zeros to fit the frame and never shrink, and 64-bit sums keep many 16-bit
    // frames from overflowing.
    if (sums.size() < pixelCount) sums.resize(pixelCount, 0);
    for (size_t i = 0; i < pixelCount; ++i) sums[i] += frame[i];
}

uint16_t AccumulatedLevel(const std::vector<uint64_t>& sums, int32_t frames, int32_t width, int32_t height) {
    if (frames < 1 || width < 1 || height < 1) return 0;
    const uint64_t n = static_cast<uint64_t>(frames);
    uint64_t total = 0;
    // Each pixel's mean is truncated before summing, and every entry of sums is counted. Example:
    // sums {5, 7}, 2 frames, width 2, height 1 gives 2 + 3 = 5, then 5 / 1 / 2 = 2.
    for (uint64_t s : sums) total += s / n;
    return static_cast<uint16_t>(total / static_cast<uint64_t>(height) / static_cast<uint64_t>(width));
}

void ComputeOffsetNuc(PixelCalibration& cal, const SensorWindow& window, const std::vector<uint64_t>& sums,
                      int32_t frames, int32_t referenceLevel) {
    // Too few frames, an unusable calibration or sums shorter than the window leave the
    // calibration unchanged.
    if (frames < 1 || !CalibrationUsable(cal) || sums.size() < window.PixelCount()) return;
    const double n = frames;
    const double ref = referenceLevel;
    for (int32_t r = 0; r < window.height; ++r) {
        int32_t c0 = 0, c1 = 0;
        size_t s = 0;
        if (!SensorSpan(window, cal, r, c0, c1, s)) continue;
        // k is the frame index of column c0 in row r and s is its sensor index; both advance
        // together.
        size_t k = static_cast<size_t>(r) * static_cast<size_t>(window.width) + static_cast<size_t>(c0);
        // Example: reference 8000, a sum of 50000 over 5 frames and gain 0.5 give 8000 - 10000 x
        // 0.5 = 3000.
        for (int32_t c = c0; c < c1; ++c, ++s, ++k) cal.nuc[s] = ref - (static_cast<double>(sums[k]) / n) * cal.gain[s];
    }
}

int32_t Setting3Step384(int32_t d) {
    // The step opposes d: a level more than 1000 above the reference lowers the setting by 1.
    if (d > 1000) return -1;
    if (d < -1000) return 1;
    return 0;
}

int32_t Setting3Step640(int32_t d) {
    // Thresholds are tested from the largest down, so d = 700 gives 5, d = -150 gives -1, and any
    // d within +-100 gives 0.
    if (d > 2000) return 20;
    if (d > 500) return 5;
    if (d > 100) return 1;
    if (d < -2000) return -20;
    if (d < -500) return -5;
    if (d < -100) return -1;
    return 0;
}
