// Row loops of the running frame mean: a 32-bit sum per pixel of the last
// frames, to which a new frame is added (and the oldest taken away in the
// same pass), and the mean written as 16 bits. Each pass gives exactly what
// the accumulate, subtract and divide image operations give one after the
// other; they save the passes over the sum in between.
//
// The division is exact for sums below 2^24, which holds for the sum of up to
// kFrameMeanMaxCount frames of 16-bit samples.
//
// Threading: plain functions over the caller's rows.
#pragma once

#include <cstdint>

inline constexpr uint32_t kFrameMeanMaxCount = 256;

// sum += in; mean = sum / count (count 1 .. kFrameMeanMaxCount).
void FrameMeanAddRow(uint32_t* sum, const uint16_t* in, uint16_t* mean, int32_t n, uint32_t count);
// sum += in - out; mean = sum / count.
void FrameMeanReplaceRow(uint32_t* sum, const uint16_t* in, const uint16_t* out, uint16_t* mean, int32_t n,
                         uint32_t count);
// sum -= out.
void FrameMeanRemoveRow(uint32_t* sum, const uint16_t* out, int32_t n);
