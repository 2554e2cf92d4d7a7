// The two callback shapes that image buffers run over their pixels.
#pragma once

#include <cstdint>

// A rectangle with exclusive right and bottom, in memory rows when handed to
// a pixel or stretch callback.
struct PixRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// op(destination pixels, source pixels, region, x, y, destination bytes per
// pixel, source bytes per pixel, destination stride, source stride, extra1,
// extra2). The region lies in the source; (x, y) is where its first pixel goes.
using PixelOp = int32_t (*)(uint8_t* dst, const uint8_t* src, const PixRect& region,
                            int32_t x, int32_t y, int32_t dstBytesPerPixel,
                            int32_t srcBytesPerPixel, int32_t dstStride, int32_t srcStride,
                            void* extra1, void* extra2);

// op(destination pixels, source pixels, destination rectangle, source
// rectangle, destination width, destination height, source width, source
// height, destination bytes per pixel, source bytes per pixel, destination
// stride, source stride, extra1, extra2).
using StretchOp = int32_t (*)(uint8_t* dst, const uint8_t* src, const PixRect& dstRect,
                              const PixRect& srcRect, int32_t dstWidth, int32_t dstHeight,
                              int32_t srcWidth, int32_t srcHeight, int32_t dstBytesPerPixel,
                              int32_t srcBytesPerPixel, int32_t dstStride, int32_t srcStride,
                              void* extra1, void* extra2);
