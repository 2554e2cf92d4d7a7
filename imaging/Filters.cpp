#include "imaging/Filters.h"
#include "imaging/SimdClones.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

static_assert(std::endian::native == std::endian::little,
              "16-bit samples are read in the machine's byte order");

namespace {

// Rows may lie anywhere in memory and strides may be negative, so rows are
// found with pointer-sized arithmetic and samples are read byte-wise (the
// compiler turns these into plain, vectorisable loads).
inline uint8_t* RowAt(uint8_t* base, int32_t stride, int32_t row) {
    return base + static_cast<std::ptrdiff_t>(row) * stride;
}
inline const uint8_t* RowAt(const uint8_t* base, int32_t stride, int32_t row) {
    return base + static_cast<std::ptrdiff_t>(row) * stride;
}
inline uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }

// The int32 that a callback's value argument leads to: extra1 holds the
// address of a pointer to it.
inline int32_t ValueArg(void* extra1) {
    if (extra1 == nullptr) {
        return 0;
    }
    const int32_t* value = *static_cast<int32_t* const*>(extra1);
    return value != nullptr ? *value : 0;
}

// Arguments every pixel callback needs: pixels, a region with non-negative
// corner and position, and the expected bytes per pixel.
bool PixelArgsOk(const uint8_t* dst, const uint8_t* src, const PixRect& region, int32_t x,
                 int32_t y, int32_t dstBpp, int32_t srcBpp, int32_t wantDst, int32_t wantSrc) {
    return dst != nullptr && src != nullptr && dstBpp == wantDst && srcBpp == wantSrc &&
           region.left >= 0 && region.top >= 0 && x >= 0 && y >= 0;
}

// Middle of five values through a min/max network (10 operations).
template <class T>
inline T Median5(T a, T b, T c, T d, T e) {
    const T lo01 = std::min(a, b);
    const T hi01 = std::max(a, b);
    const T lo34 = std::min(d, e);
    const T hi34 = std::max(d, e);
    // The smaller of the two pair minima is below three others: drop it.
    const T m3 = std::max(lo01, lo34);
    // The larger of the two pair maxima is above three others: drop it.
    const T m1 = std::min(hi01, hi34);
    // Median of the remaining three: m1, c, m3.
    const T lo12 = std::min(m1, c);
    const T hi12 = std::max(m1, c);
    return std::max(lo12, std::min(hi12, m3));
}

// Unsigned 16-bit order as signed order (flip the top bit): signed 16-bit
// minimum and maximum are single vector instructions on every x86-64.
inline int16_t Biased(uint16_t v) { return static_cast<int16_t>(v ^ 0x8000u); }
inline uint16_t Unbiased(int16_t v) { return static_cast<uint16_t>(static_cast<uint16_t>(v) ^ 0x8000u); }

// The row loops of the cross filters are also built for AVX2 (PYR_ROW_CLONES).

// One row of inner pixels: n pixels from `mid`, whose rows before and after
// are `up` and `down`; the left and right neighbours are 2 bytes away.
PYR_ROW_CLONES void Mean5Row(uint8_t* out, const uint8_t* up, const uint8_t* mid,
                             const uint8_t* down, int32_t n) {
    for (int32_t j = 0; j < n; ++j) {
        const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(j) * 2;
        const uint32_t sum = uint32_t{Load16(mid + o)} + Load16(mid + o - 2) +
                             Load16(mid + o + 2) + Load16(up + o) + Load16(down + o);
        Store16(out + o, static_cast<uint16_t>(sum / 5u));
    }
}

PYR_ROW_CLONES void Median5Row(uint8_t* out, const uint8_t* up, const uint8_t* mid,
                               const uint8_t* down, int32_t n) {
    for (int32_t j = 0; j < n; ++j) {
        const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(j) * 2;
        Store16(out + o, Unbiased(Median5(Biased(Load16(mid + o - 2)), Biased(Load16(up + o)),
                                          Biased(Load16(mid + o)), Biased(Load16(down + o)),
                                          Biased(Load16(mid + o + 2)))));
    }
}

using CrossRow = void (*)(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t);

// The shared frame of the two cross filters: inner pixels of the region only.
int32_t CrossFilter(CrossRow rowOp, uint8_t* dst, const uint8_t* src, const PixRect& region,
                    int32_t x, int32_t y, int32_t dstBpp, int32_t srcBpp, int32_t dstStride,
                    int32_t srcStride) {
    if (!PixelArgsOk(dst, src, region, x, y, dstBpp, srcBpp, 2, 2) || dst == src) {
        return 0;
    }
    const int32_t w = region.right - region.left;
    const int32_t h = region.bottom - region.top;
    if (w <= 2 || h <= 2) {
        return 1;
    }
    // From the first inner column on.
    const std::ptrdiff_t srcCol = (static_cast<std::ptrdiff_t>(region.left) + 1) * 2;
    const std::ptrdiff_t dstCol = (static_cast<std::ptrdiff_t>(x) + 1) * 2;
    for (int32_t i = 1; i < h - 1; ++i) {
        rowOp(RowAt(dst, dstStride, y + i) + dstCol,
              RowAt(src, srcStride, region.top + i - 1) + srcCol,
              RowAt(src, srcStride, region.top + i) + srcCol,
              RowAt(src, srcStride, region.top + i + 1) + srcCol, w - 2);
    }
    return 1;
}

}  // namespace

int32_t FilterMean5(uint8_t* dst, const uint8_t* src, const PixRect& region, int32_t x,
                    int32_t y, int32_t dstBytesPerPixel, int32_t srcBytesPerPixel,
                    int32_t dstStride, int32_t srcStride, void*, void*) {
    return CrossFilter(Mean5Row, dst, src, region, x, y, dstBytesPerPixel, srcBytesPerPixel,
                       dstStride, srcStride);
}

int32_t FilterMedian5(uint8_t* dst, const uint8_t* src, const PixRect& region, int32_t x,
                      int32_t y, int32_t dstBytesPerPixel, int32_t srcBytesPerPixel,
                      int32_t dstStride, int32_t srcStride, void*, void*) {
    return CrossFilter(Median5Row, dst, src, region, x, y, dstBytesPerPixel, srcBytesPerPixel,
                       dstStride, srcStride);
}

namespace {
// One row of the offset correction; the frame and the reference are distinct
// buffers (checked by the caller).
PYR_ROW_CLONES void OffsetCorrectionRow(uint8_t* __restrict out, const uint8_t* __restrict ref, int32_t n,
                                        int32_t v) {
    for (int32_t j = 0; j < n; ++j) {
        // Saturate: a wrapped result would turn the coldest pixel into the hottest.
        const int32_t r = int32_t{Load16(out + 2 * j)} + v - int32_t{Load16(ref + 2 * j)};
        Store16(out + 2 * j, static_cast<uint16_t>(std::clamp(r, 0, 65535)));
    }
}
} // namespace

int32_t ApplyOffsetCorrection(uint8_t* dst, const uint8_t* src, const PixRect& region,
                              int32_t x, int32_t y, int32_t dstBytesPerPixel,
                              int32_t srcBytesPerPixel, int32_t dstStride, int32_t srcStride,
                              void* extra1, void*) {
    if (!PixelArgsOk(dst, src, region, x, y, dstBytesPerPixel, srcBytesPerPixel, 2, 2) ||
        dst == src) {
        return 0;
    }
    const int32_t v = static_cast<uint16_t>(ValueArg(extra1));
    const int32_t w = region.right - region.left;
    const int32_t h = region.bottom - region.top;
    for (int32_t i = 0; i < h; ++i) {
        const uint8_t* ref = RowAt(src, srcStride, region.top + i) + region.left * 2;
        uint8_t* out = RowAt(dst, dstStride, y + i) + static_cast<std::ptrdiff_t>(x) * 2;
        OffsetCorrectionRow(out, ref, w, v);
    }
    return 1;
}

int32_t AddBrightness24(uint8_t* dst, const uint8_t* src, const PixRect& region, int32_t x,
                        int32_t y, int32_t dstBytesPerPixel, int32_t srcBytesPerPixel,
                        int32_t dstStride, int32_t srcStride, void* extra1, void*) {
    if (!PixelArgsOk(dst, src, region, x, y, dstBytesPerPixel, srcBytesPerPixel, 3, 3)) {
        return 0;
    }
    // Working in place is fine pixel by pixel; a shifted copy inside one
    // buffer would read pixels it has already written.
    if (dst == src && (x != region.left || y != region.top || dstStride != srcStride)) {
        return 0;
    }
    const int32_t o = std::clamp(ValueArg(extra1), -255, 255);
    const int32_t w = region.right - region.left;
    const int32_t h = region.bottom - region.top;
    for (int32_t i = 0; i < h; ++i) {
        const uint8_t* in = RowAt(src, srcStride, region.top + i) + region.left * 3;
        uint8_t* out = RowAt(dst, dstStride, y + i) + static_cast<std::ptrdiff_t>(x) * 3;
        for (int32_t k = 0; k < w * 3; ++k) {
            out[k] = static_cast<uint8_t>(std::clamp(int32_t{in[k]} + o, 0, 255));
        }
    }
    return 1;
}

int32_t Packed10ToGrey24(uint8_t* dst, const uint8_t* src, const PixRect& region, int32_t x,
                         int32_t y, int32_t dstBytesPerPixel, int32_t srcBytesPerPixel,
                         int32_t dstStride, int32_t srcStride, void*, void*) {
    if (!PixelArgsOk(dst, src, region, x, y, dstBytesPerPixel, srcBytesPerPixel, 3, 2) ||
        dst == src) {
        return 0;
    }
    const int32_t w = region.right - region.left;
    const int32_t h = region.bottom - region.top;
    for (int32_t i = 0; i < h; ++i) {
        const uint8_t* in = RowAt(src, srcStride, region.top + i) + region.left * 2;
        uint8_t* out = RowAt(dst, dstStride, y + i) + static_cast<std::ptrdiff_t>(x) * 3;
        for (int32_t j = 0; j < w; ++j) {
            const auto g = static_cast<uint8_t>(Load16(in + 2 * j) >> 2);
            out[3 * j] = g;
            out[3 * j + 1] = g;
            out[3 * j + 2] = g;
        }
    }
    return 1;
}

int32_t StretchNearest24(uint8_t* dst, const uint8_t* src, const PixRect& dstRect,
                         const PixRect& srcRect, int32_t dstWidth, int32_t dstHeight,
                         int32_t srcWidth, int32_t srcHeight, int32_t dstBytesPerPixel,
                         int32_t srcBytesPerPixel, int32_t dstStride, int32_t srcStride, void*,
                         void*) {
    if (dst == nullptr || src == nullptr || dst == src || dstBytesPerPixel != 3 ||
        srcBytesPerPixel != 3 || dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 ||
        srcHeight <= 0) {
        return 0;
    }
    const int32_t dw = dstRect.right - dstRect.left;
    const int32_t dh = dstRect.bottom - dstRect.top;
    if (dw <= 0 || dh <= 0) {
        return 1;
    }
    const float yRatio = static_cast<float>(srcRect.bottom - srcRect.top) / static_cast<float>(dh);
    const float xRatio = static_cast<float>(srcRect.right - srcRect.left) / static_cast<float>(dw);
    // Only destination pixels inside the destination picture are written.
    const int32_t iFirst = std::max(0, -dstRect.top);
    const int32_t iEnd = std::min(dh, dstHeight - dstRect.top);
    const int32_t jFirst = std::max(0, -dstRect.left);
    const int32_t jEnd = std::min(dw, dstWidth - dstRect.left);
    for (int32_t i = iFirst; i < iEnd; ++i) {
        const int32_t u = std::max(0, static_cast<int32_t>(static_cast<float>(i) * yRatio));
        // Source positions are held inside the source picture.
        const int32_t sy = std::clamp(srcRect.top + std::min(u, srcHeight - 1), 0, srcHeight - 1);
        const uint8_t* in = RowAt(src, srcStride, sy);
        uint8_t* out = RowAt(dst, dstStride, dstRect.top + i);
        for (int32_t j = jFirst; j < jEnd; ++j) {
            const int32_t v = std::max(0, static_cast<int32_t>(static_cast<float>(j) * xRatio));
            const int32_t sx =
                std::clamp(srcRect.left + std::min(v, srcWidth - 1), 0, srcWidth - 1);
            const uint8_t* p = in + static_cast<std::ptrdiff_t>(sx) * 3;
            uint8_t* q = out + static_cast<std::ptrdiff_t>(dstRect.left + j) * 3;
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
        }
    }
    return 1;
}

int CompareU16(const void* a, const void* b) {
    uint16_t first;
    uint16_t second;
    std::memcpy(&first, a, sizeof first);
    std::memcpy(&second, b, sizeof second);
    return first < second ? 1 : -1;
}

// The callbacks keep the shapes image buffers call them through.
static_assert(std::is_same_v<decltype(&FilterMean5), PixelOp>);
static_assert(std::is_same_v<decltype(&FilterMedian5), PixelOp>);
static_assert(std::is_same_v<decltype(&ApplyOffsetCorrection), PixelOp>);
static_assert(std::is_same_v<decltype(&AddBrightness24), PixelOp>);
static_assert(std::is_same_v<decltype(&Packed10ToGrey24), PixelOp>);
static_assert(std::is_same_v<decltype(&StretchNearest24), StretchOp>);
