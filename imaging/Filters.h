// Pixel callbacks that image buffers run over their pixels: the noise filters
// and offset correction of 16-bit raw frames, a brightness offset for 24-bit
// pictures, grey pictures from 16-bit samples and a nearest-neighbour stretch.
//
// Every callback is a plain function with one of the shapes of PixelOp.h; none
// allocates or keeps state. Each returns 1 when it ran (also when the region is
// too small to change anything) and 0 when it refuses its arguments: missing
// pixels, the wrong bytes per pixel, a negative region or position, or a
// destination that is its own source where the callback reads its source
// after writing. Strides may be negative (rows stored bottom-up).
#pragma once

#include <cstdint>

#include "imaging/PixelOp.h"

// 5-point cross mean of a 16-bit frame: every inner pixel of the region gets
// (centre + left + right + row before + row after) / 5, summed in 32 bits and
// truncated. The outer rows and columns of the region keep the destination's
// values; nothing changes when the region is 2 or fewer pixels wide or high.
// The source is a separate copy of the frame.
int32_t FilterMean5(uint8_t* dst, const uint8_t* src, const PixRect& region, int32_t x,
                    int32_t y, int32_t dstBytesPerPixel, int32_t srcBytesPerPixel,
                    int32_t dstStride, int32_t srcStride, void* extra1, void* extra2);

// 5-point cross median: the middle of the same five samples, with the same
// border and size rules as FilterMean5.
int32_t FilterMedian5(uint8_t* dst, const uint8_t* src, const PixRect& region, int32_t x,
                      int32_t y, int32_t dstBytesPerPixel, int32_t srcBytesPerPixel,
                      int32_t dstStride, int32_t srcStride, void* extra1, void* extra2);

// Offset correction against a reference frame: destination += v - reference
// for every pixel of the region, saturated to 0 .. 65535. v is the int32 that
// extra1 leads to (extra1 is the address of a pointer to it), taken as a
// 16-bit number; 0 when extra1, or the pointer it holds, is missing.
int32_t ApplyOffsetCorrection(uint8_t* dst, const uint8_t* src, const PixRect& region,
                              int32_t x, int32_t y, int32_t dstBytesPerPixel,
                              int32_t srcBytesPerPixel, int32_t dstStride, int32_t srcStride,
                              void* extra1, void* extra2);

// Brightness offset of a 24-bit picture: each byte = source byte + o clamped
// to 0 .. 255, o the int32 that extra1 leads to (as for the offset correction;
// 0 when missing). Destination and source may be the same buffer.
int32_t AddBrightness24(uint8_t* dst, const uint8_t* src, const PixRect& region, int32_t x,
                        int32_t y, int32_t dstBytesPerPixel, int32_t srcBytesPerPixel,
                        int32_t dstStride, int32_t srcStride, void* extra1, void* extra2);

// Grey 24-bit picture from 16-bit samples: the three bytes of each pixel get
// (sample / 4) kept to 8 bits, so 10-bit samples 0 .. 1023 map to 0 .. 255.
int32_t Packed10ToGrey24(uint8_t* dst, const uint8_t* src, const PixRect& region, int32_t x,
                         int32_t y, int32_t dstBytesPerPixel, int32_t srcBytesPerPixel,
                         int32_t dstStride, int32_t srcStride, void* extra1, void* extra2);

// Nearest-neighbour stretch of the source rectangle onto the destination
// rectangle of two 24-bit pictures, rows counted in memory rows. Source
// positions are held inside the source picture and destination pixels outside
// the destination picture are not written.
int32_t StretchNearest24(uint8_t* dst, const uint8_t* src, const PixRect& dstRect,
                         const PixRect& srcRect, int32_t dstWidth, int32_t dstHeight,
                         int32_t srcWidth, int32_t srcHeight, int32_t dstBytesPerPixel,
                         int32_t srcBytesPerPixel, int32_t dstStride, int32_t srcStride,
                         void* extra1, void* extra2);

// Sort comparison of two unsigned 16-bit values (pointed to by a and b) that
// orders the larger first: 1 when the first is smaller, else -1.
int CompareU16(const void* a, const void* b);
