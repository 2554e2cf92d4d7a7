// Per-pixel frame correction of the microbolometer cameras and the arithmetic
// of their offset NUC. Pure computation over plain arrays; the camera classes
// call it under their lock.
#pragma once

#include "camera/thermo/DataSet.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The part of the sensor a frame holds: a window of width x height pixels
// whose top-left pixel is sensor pixel (x, y), stored row by row without
// padding. The whole sensor is (0, 0, sensor width, sensor height).
struct SensorWindow {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    size_t PixelCount() const {
        return width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
    }
};

// Largest corrected value (14 bits).
inline constexpr uint16_t kCorrectedMax = 16383;

// One pixel: (raw x gain + offset + nuc) x factor in double precision, below 0
// (or not a number) giving 0, above 16383 giving 16383, else truncated.
inline uint16_t CorrectPixel(uint16_t raw, double gain, double offset, double nuc, double factor) {
    double v = (raw * gain + offset + nuc) * factor;
    if (!(v > 0.0)) return 0;
    if (v > kCorrectedMax) return kCorrectedMax;
    return static_cast<uint16_t>(v);
}

// Corrects every pixel of the frame with the calibration of the sensor pixel
// it shows. Rows or columns of the window outside the calibrated sensor are
// only clamped.
void ApplyCalibration(uint16_t* frame, const SensorWindow& window, const PixelCalibration& cal);

// What a calibration holds that lets the correction skip an array without
// changing a result: factors that are all exactly 1 (a multiplication by 1
// changes nothing) and NUC values that are all zero (adding 0 changes nothing
// that the clamp keeps). Worked out once whenever the calibration changes.
struct CalibrationShape {
    bool unitFactor = false;
    bool zeroNuc = false;
};
CalibrationShape InspectCalibration(const PixelCalibration& cal);

// The same correction, reading only the arrays the shape says matter; the
// shape must be the one of the calibration as it is now.
void ApplyCalibration(uint16_t* frame, const SensorWindow& window, const PixelCalibration& cal,
                      const CalibrationShape& shape);
// The same again, reading the camera's frame from source and writing the
// corrected one into frame (the two may be the same pixels), so a frame read
// from the camera's ring is copied and corrected in one pass.
void ApplyCalibration(uint16_t* frame, const uint16_t* source, const SensorWindow& window,
                      const PixelCalibration& cal, const CalibrationShape& shape);

// Clamps every pixel of the frame to 14 bits.
void ClampFrame(uint16_t* frame, size_t pixelCount);

// Replaces defective pixels in list order. A defect at column x and row y
// (counted upward from the last sensor row) takes the pixel of the same column
// one row earlier in the frame when its flag is set, one row later when not.
// A defect whose target or source lies outside the frame is skipped; a later
// defect sees what earlier ones wrote.
void ReplaceDefects(uint16_t* frame, const SensorWindow& window, int32_t sensorHeight,
                    const std::vector<DefectPixel>& defects);

// Adds a frame to the per-pixel running sums.
void AccumulateFrame(std::vector<uint64_t>& sums, const uint16_t* frame, size_t pixelCount);

// The level of an accumulated picture: the mean over frames of each pixel
// (unsigned division, remainder dropped), summed and divided by the height,
// then by the width, as 16 bits unsigned.
uint16_t AccumulatedLevel(const std::vector<uint64_t>& sums, int32_t frames, int32_t width, int32_t height);

// New non-uniformity values for the window's pixels: reference - (sum / frames)
// x gain, in double precision.
void ComputeOffsetNuc(PixelCalibration& cal, const SensorWindow& window, const std::vector<uint64_t>& sums,
                      int32_t frames, int32_t referenceLevel);

// The change of sensor setting 3 for a measured level d above the reference:
// 384 x 288 sensors step by 1 beyond +-1000; 640 x 480 sensors by 1, 5 or 20
// beyond +-100, +-500 and +-2000.
int32_t Setting3Step384(int32_t d);
int32_t Setting3Step640(int32_t d);
