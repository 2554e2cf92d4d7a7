/*
 * Implements the image operations on ImageDesc descriptors: builders for the typed parameter
 * blocks, descriptor validation, 32-bit accumulation and exact division into 16 bits, unpacking
 * and packing of 16-bit samples by 6-bit shifts with an optional red/blue exchange, conversion to
 * 8- or 24-bit display depth, row flipping, a horizontal gradient and a nearest-neighbour resize
 * with alpha and opacity. Each operation first checks the descriptors and the parameter block
 * (CheckParams, CheckTwoPictureHead, ValidateBoth) and returns an ImgOpResult code before touching
 * any pixel. It then walks the regions with ForCommon, ForRegion or ResizeWalk. Two-picture walks
 * cover the smaller of the two regions in each direction.
 */
#include "imaging/ImageOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Little-endian reads and writes, byte by byte, so pixel data needs no alignment; Put16 keeps only
// the low 16 bits of v.
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Gives the address of pixel x in pixel-block row y; 64-bit arithmetic keeps y × stride from
// overflowing for large pictures.
inline uint8_t* PixelAt(const ImageDesc* d, int64_t x, int64_t y) {
    return d->pixels + y * int64_t(d->stride) + x * int64_t(d->bpp / 8);
}

// Outcome of the parameter-block check: the block to use, or a code.
struct ParamCheck {
    // useDefaults stays true for a missing or default-kind block; only a block of the operation's
    // own kind and size clears it.
    ImgOpResult result = ImgOpOk;
    bool useDefaults = true;
};

// Kind 1 means defaults; the operation's own kind must reach its size;
// anything else is the wrong kind. A missing block means defaults.
ParamCheck CheckParams(const ImageOpParams* params, uint32_t ownKind, uint32_t ownSize,
                       bool checkDefaultSize) {
    ParamCheck c;
    if (!params) return c;
    // The default kind passes at any size unless checkDefaultSize asks for ownSize. The unpack
    // operations ask, so a default block smaller than the conversion block fails there with
    // ImgOpTooSmall but passes every other operation.
    if (params->kind == ImgOpKindDefault) {
        if (checkDefaultSize && params->size < ownSize) c.result = ImgOpTooSmall;
        return c;
    }
    if (params->kind != ownKind) {
        c.result = ImgOpWrongKind;
        return c;
    }
    if (params->size < ownSize) {
        c.result = ImgOpTooSmall;
        return c;
    }
    c.useDefaults = false;
    return c;
}

// Steps 1 to 3 shared by the two-picture operations.
ImgOpResult CheckTwoPictureHead(const ImageDesc* dst, const ImageDesc* src,
                                const ImageOpParams* params, uint32_t ownKind, uint32_t ownSize,
                                ParamCheck* pc) {
    if (!dst && !src && !params) return ImgOpNothingGiven;
    // A missing destination or source is refused rather than read.
    if (!dst || !src) return ImgOpNothingGiven;
    // Both sizes are checked before any other field of either descriptor is read, and before the
    // parameter block.
    if (dst->size < kImageDescSize || src->size < kImageDescSize) return ImgOpTooSmall;
    *pc = CheckParams(params, ownKind, ownSize, false);
    return pc->result;
}

ImgOpResult ValidateBoth(const ImageDesc* dst, const ImageDesc* src) {
    // The destination's code wins when both descriptors are bad.
    if (ImgOpResult r = ImgOpValidateDesc(dst)) return r;
    return ImgOpValidateDesc(src);
}

// Regions are (left, top, right, bottom) with right and bottom exclusive, so these are pixel
// counts.
int32_t RoiWidth(const ImageDesc* d) { return d->roiRight - d->roiLeft; }
int32_t RoiHeight(const ImageDesc* d) { return d->roiBottom - d->roiTop; }

// Walks the common region of two validated descriptors, calling
// f(dstPixel, srcPixel) for each pixel.
template <typename F>
void ForCommon(const ImageDesc* dst, const ImageDesc* src, F f) {
    // Example: a 100 × 50 destination region and an 80 × 60 source region give 50 rows of 80
    // pixels, each starting at its own region's top-left corner.
    const int32_t rows = std::min(RoiHeight(dst), RoiHeight(src));
    const int32_t cols = std::min(RoiWidth(dst), RoiWidth(src));
    const int32_t db = dst->bpp / 8;
    const int32_t sb = src->bpp / 8;
    for (int32_t i = 0; i < rows; ++i) {
        uint8_t* d = PixelAt(dst, dst->roiLeft, int64_t(dst->roiTop) + i);
        const uint8_t* s = PixelAt(src, src->roiLeft, int64_t(src->roiTop) + i);
        for (int32_t j = 0; j < cols; ++j, d += db, s += sb) f(d, s);
    }
}

// The same over one descriptor's region, in place.
template <typename F>
void ForRegion(const ImageDesc* d, F f) {
    const int32_t b = d->bpp / 8;
    for (int32_t i = d->roiTop; i < d->roiBottom; ++i) {
        uint8_t* p = PixelAt(d, d->roiLeft, i);
        for (int32_t j = d->roiLeft; j < d->roiRight; ++j, p += b) f(p);
    }
}

// The whole-block copy of two pictures of one size and depth. Pictures that
// differ are copied over their common rows and row bytes only.
void CopyBlock(const ImageDesc* dst, const ImageDesc* src) {
    // Regions are ignored: whole pixel blocks are copied from their first byte, and a block handed
    // to itself is left alone.
    if (dst->pixels == src->pixels) return;
    const int32_t rows = std::min(dst->height, src->height);
    const int32_t bytes = std::min(dst->stride, src->stride);
    // Equal strides make the rows contiguous in both blocks, so one memmove is enough; memmove
    // also allows overlapping blocks.
    if (dst->stride == src->stride) {
        std::memmove(dst->pixels, src->pixels, size_t(rows) * size_t(bytes));
        return;
    }
    for (int32_t r = 0; r < rows; ++r)
        std::memmove(dst->pixels + int64_t(r) * dst->stride, src->pixels + int64_t(r) * src->stride,
                     size_t(bytes));
}

// Each of n 16-bit samples moves down 6 bits, so 0xFFC0 becomes 0x03FF. Each sample is read before
// it is written, so d may equal s.
inline void ShiftSamplesRight6(uint8_t* d, const uint8_t* s, int n) {
    for (int k = 0; k < n; ++k) Put16(d + 2 * k, Get16(s + 2 * k) >> 6);
}
// The inverse turns 0x03FF into 0xFFC0; bits shifted past 16 are dropped by Put16.
inline void ShiftSamplesLeft6(uint8_t* d, const uint8_t* s, int n) {
    for (int k = 0; k < n; ++k) Put16(d + 2 * k, uint32_t(Get16(s + 2 * k)) << 6);
}

// Red and blue exchanged; works in place.
inline void Swap8(uint8_t* d, const uint8_t* s, int bytes) {
    // All three bytes are read before any is written, which lets d equal s; a fourth byte is
    // copied unchanged.
    const uint8_t b = s[0], g = s[1], r = s[2];
    d[0] = r;
    d[1] = g;
    d[2] = b;
    if (bytes == 4) d[3] = s[3];
}
inline void Swap16Shift(uint8_t* d, const uint8_t* s, int samples, bool left) {
    // All samples are read first (the fourth only for 4-sample pixels), samples 0 and 2 are
    // exchanged, then each is shifted left or right by 6.
    uint32_t v[4] = {Get16(s), Get16(s + 2), Get16(s + 4), samples == 4 ? Get16(s + 6) : 0u};
    std::swap(v[0], v[2]);
    for (int k = 0; k < samples; ++k) Put16(d + 2 * k, left ? (v[k] << 6) : (v[k] >> 6));
}

bool IsDepth(int32_t bpp) {
    return bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32 || bpp == 48 || bpp == 64;
}

// Mode 0 adds 16-bit source samples into 32-bit destination sums and mode 1 subtracts them. Mode 2
// divides 32-bit source sums by the averaging count into a 16-bit destination.
ImgOpResult AccumCommon(const ImageDesc* dst, const ImageDesc* src, const ImageOpParams* params,
                        int mode) {
    ParamCheck pc;
    if (ImgOpResult r = CheckTwoPictureHead(dst, src, params, ImgOpKindAveraging,
                                            kImgOpAveragingSize, &pc))
        return r;
    int32_t count = 0;
    // Division needs an averaging block of its own kind with count ≥ 1. Defaults give count 0 and
    // so ImgOpUnsupported, decided before the descriptors are validated.
    if (mode == 2) {
        count = pc.useDefaults ? 0 : params->averaging.count;
        if (count < 1) return ImgOpUnsupported;
    }
    if (ImgOpResult r = ValidateBoth(dst, src)) return r;
    if (mode == 2) {
        if (dst->bpp != 16 || src->bpp != 32) return ImgOpBadDepth;
        const uint32_t n = uint32_t(count);
        // n of 1 is handled apart because l would be 0 and shift = l - 1 would wrap; the quotient
        // is a, kept to its low 16 bits as in the general path.
        if (n == 1) {
            ForCommon(dst, src, [](uint8_t* d, const uint8_t* s) { Put16(d, Get32(s)); });
            return ImgOpOk;
        }
        // a / n for every 32-bit a with a 32 x 32 -> 64-bit multiply, a
        // subtraction and shifts (the round-up method with an added step):
        // exact for every a and n, and runs on vector lanes.
        uint32_t l = 0;
        while ((uint64_t(1) << l) < n) ++l;
        // Example, n = 3: l = 2, m = floor(2^32 / 3) + 1 = 1431655766 and shift = 1. For a = 10,
        // hi = 3, (10 - 3) >> 1 = 3, and (3 + 3) >> 1 = 3 = 10 / 3. For n = 2, m = 1 and shift =
        // 0, so q = a >> 1.
        const uint32_t m = uint32_t(((uint64_t(1) << 32) * ((uint64_t(1) << l) - n)) / n + 1);
        const uint32_t shift = l - 1;
        const int32_t rows = std::min(RoiHeight(dst), RoiHeight(src));
        const int32_t cols = std::min(RoiWidth(dst), RoiWidth(src));
        for (int32_t i = 0; i < rows; ++i) {
            uint8_t* d = PixelAt(dst, dst->roiLeft, int64_t(dst->roiTop) + i);
            const uint8_t* s = PixelAt(src, src->roiLeft, int64_t(src->roiTop) + i);
            for (int32_t j = 0; j < cols; ++j) {
                uint32_t a;
                std::memcpy(&a, s + 4 * j, 4);
                const uint32_t hi = uint32_t((uint64_t(a) * m) >> 32);
                // Quotients above 65535 keep only their low 16 bits.
                const uint16_t q = uint16_t((hi + ((a - hi) >> 1)) >> shift);
                std::memcpy(d + 2 * j, &q, 2);
            }
        }
        return ImgOpOk;
    }
    if (dst->bpp != 32 || src->bpp != 16) return ImgOpBadDepth;
    const int32_t rows = std::min(RoiHeight(dst), RoiHeight(src));
    const int32_t cols = std::min(RoiWidth(dst), RoiWidth(src));
    for (int32_t i = 0; i < rows; ++i) {
        uint8_t* d = PixelAt(dst, dst->roiLeft, int64_t(dst->roiTop) + i);
        const uint8_t* s = PixelAt(src, src->roiLeft, int64_t(src->roiTop) + i);
        if (mode == 0) {
            for (int32_t j = 0; j < cols; ++j) {
                uint32_t a, v;
                std::memcpy(&a, d + 4 * j, 4);
                uint16_t w;
                std::memcpy(&w, s + 2 * j, 2);
                // The arithmetic is unsigned 32-bit: a sum past 2^32 - 1 wraps around, as does a
                // difference below zero in the subtract loop.
                v = a + w;
                std::memcpy(d + 4 * j, &v, 4);
            }
        } else {
            for (int32_t j = 0; j < cols; ++j) {
                uint32_t a, v;
                std::memcpy(&a, d + 4 * j, 4);
                uint16_t w;
                std::memcpy(&w, s + 2 * j, 2);
                v = a - w;
                std::memcpy(d + 4 * j, &v, 4);
            }
        }
    }
    return ImgOpOk;
}

// Head of the two unpack operations; sets *haveSrc.
ImgOpResult UnpackHead(const ImageDesc* dst, const ImageDesc* src, const ImageOpParams* params) {
    // The source is optional: without one, the operation works in place on the destination's
    // region. With one, it must be a valid picture of the same depth.
    if (!dst && !params) return ImgOpNothingGiven;
    if (!dst) return ImgOpNothingGiven;
    if (dst->size < kImageDescSize) return ImgOpTooSmall;
    if (ImgOpResult r = CheckParams(params, ImgOpKindConversion, kImgOpConversionSize, true).result)
        return r;
    if (ImgOpResult r = ImgOpValidateDesc(dst)) return r;
    if (src) {
        if (src->size < kImageDescSize) return ImgOpTooSmall;
        if (ImgOpResult r = ImgOpValidateDesc(src)) return r;
        if (src->bpp != dst->bpp) return ImgOpBadDepth;
    }
    return ImgOpOk;
}

}  // namespace

ImageOpParams ImgOpDefaultParams() {
    ImageOpParams p;
    p.size = kImgOpDefaultSize;
    p.kind = ImgOpKindDefault;
    p.reserved = 0;
    return p;
}

// Resize block: flip and interpolation are each 0 or 1, and opacity is a percentage used by
// ImgOpResize's alpha variant.
ImageOpParams ImgOpResizeParams(uint32_t flip, uint32_t interpolation, int32_t opacity) {
    ImageOpParams p;
    p.size = kImgOpResizeSize;
    p.kind = ImgOpKindResize;
    p.resize = {flip, interpolation, opacity};
    return p;
}

ImageOpParams ImgOpGradientParams(uint8_t startBlue, uint8_t startGreen, uint8_t startRed,
                                  uint8_t endBlue, uint8_t endGreen, uint8_t endRed) {
    ImageOpParams p;
    p.size = kImgOpGradientSize;
    p.kind = ImgOpKindGradient;
    // Each colour is blue, green, red, then a zero byte, the byte order in which ImgOpGradient
    // writes 24-bit pixels.
    p.gradient = {0, {startBlue, startGreen, startRed, 0}, {endBlue, endGreen, endRed, 0}};
    return p;
}

ImageOpParams ImgOpConversionParams() {
    ImageOpParams p;
    p.size = kImgOpConversionSize;
    p.kind = ImgOpKindConversion;
    p.reserved = 0;
    return p;
}

ImageOpParams ImgOpAveragingParams(int32_t count) {
    ImageOpParams p;
    p.size = kImgOpAveragingSize;
    p.kind = ImgOpKindAveraging;
    // The count field is what ImgOpAccumDivide divides by.
    p.averaging = {0, count, 0};
    return p;
}

// Checks run in this order and the first failure's code is returned. The region must lie inside
// the picture with left < right and top < bottom; for width 100, roiRight 100 passes but roiLeft
// 100 fails.
ImgOpResult ImgOpValidateDesc(const ImageDesc* d) {
    if (!d) return ImgOpNothingGiven;
    if (d->width <= 0) return ImgOpBadWidth;
    if (d->height <= 0) return ImgOpBadHeight;
    if (d->stride <= 0) return ImgOpBadStride;
    if (d->bpp <= 0) return ImgOpBadDepth;
    if (!d->pixels) return ImgOpNoPixels;
    if (d->roiLeft < 0 || d->roiTop < 0 || d->roiRight < 1 || d->roiBottom < 1)
        return ImgOpBadRegion;
    if (d->roiLeft >= d->width || d->roiRight > d->width || d->roiTop >= d->height ||
        d->roiBottom > d->height || d->roiLeft >= d->roiRight || d->roiTop >= d->roiBottom)
        return ImgOpBadRegion;
    // A row must hold every pixel of the picture's width.
    if (int64_t(d->stride) < int64_t(d->width) * ((d->bpp + 7) / 8)) return ImgOpBadStride;
    return ImgOpOk;
}

// The two trailing integers are ignored by every accumulation operation.
ImgOpResult ImgOpAccumAdd(const ImageDesc* dst, const ImageDesc* src, const ImageOpParams* params,
                          int32_t, int32_t) {
    return AccumCommon(dst, src, params, 0);
}

ImgOpResult ImgOpAccumSubtract(const ImageDesc* dst, const ImageDesc* src,
                               const ImageOpParams* params, int32_t, int32_t) {
    return AccumCommon(dst, src, params, 1);
}

ImgOpResult ImgOpAccumDivide(const ImageDesc* dst, const ImageDesc* src,
                             const ImageOpParams* params, int32_t, int32_t) {
    return AccumCommon(dst, src, params, 2);
}

ImgOpResult ImgOpUnpackWide(const ImageDesc* dst, const ImageDesc* src,
                            const ImageOpParams* params, int32_t, int32_t) {
    if (ImgOpResult r = UnpackHead(dst, src, params)) return r;
    // 8-, 24- and 32-bit pictures hold no wide samples: with a source the whole block is copied,
    // without one nothing changes. 16, 48 and 64 bits hold 1, 3 or 4 samples of 16 bits, each
    // shifted right by 6.
    switch (dst->bpp) {
    case 8:
    case 24:
    case 32:
        if (src) CopyBlock(dst, src);
        return ImgOpOk;
    case 16:
    case 48:
    case 64: {
        const int n = dst->bpp / 16;
        if (src)
            ForCommon(dst, src, [n](uint8_t* d, const uint8_t* s) { ShiftSamplesRight6(d, s, n); });
        else
            ForRegion(dst, [n](uint8_t* p) { ShiftSamplesRight6(p, p, n); });
        return ImgOpOk;
    }
    default:
        return ImgOpBadDepth;
    }
}

ImgOpResult ImgOpUnpackWideSwap(const ImageDesc* dst, const ImageDesc* src,
                                const ImageOpParams* params, int32_t, int32_t) {
    if (ImgOpResult r = UnpackHead(dst, src, params)) return r;
    // Works as ImgOpUnpackWide, but red and blue are exchanged. 16 bits (one sample) is only
    // shifted, 24 and 32 bits are swapped without a shift, and 48 and 64 bits are swapped and
    // shifted; 8 bits is refused.
    switch (dst->bpp) {
    case 8:
        return ImgOpUnsupported;
    case 16:
        if (src)
            ForCommon(dst, src, [](uint8_t* d, const uint8_t* s) { ShiftSamplesRight6(d, s, 1); });
        else
            ForRegion(dst, [](uint8_t* p) { ShiftSamplesRight6(p, p, 1); });
        return ImgOpOk;
    case 24:
    case 32: {
        const int b = dst->bpp / 8;
        if (src)
            ForCommon(dst, src, [b](uint8_t* d, const uint8_t* s) { Swap8(d, s, b); });
        else
            ForRegion(dst, [b](uint8_t* p) { Swap8(p, p, b); });
        return ImgOpOk;
    }
    case 48:
    case 64: {
        const int n = dst->bpp / 16;
        if (src)
            ForCommon(dst, src, [n](uint8_t* d, const uint8_t* s) { Swap16Shift(d, s, n, false); });
        else
            ForRegion(dst, [n](uint8_t* p) { Swap16Shift(p, p, n, false); });
        return ImgOpOk;
    }
    default:
        return ImgOpBadDepth;
    }
}

namespace {

// The checks every two-picture conversion starts with: the parameter head,
// then both pictures.
ImgOpResult CheckConversionPair(const ImageDesc* dst, const ImageDesc* src,
                                const ImageOpParams* params) {
    ParamCheck pc;
    if (ImgOpResult r = CheckTwoPictureHead(dst, src, params, ImgOpKindConversion,
                                            kImgOpConversionSize, &pc))
        return r;
    return ValidateBoth(dst, src);
}

}  // namespace

ImgOpResult ImgOpToDisplayDepth(const ImageDesc* dst, const ImageDesc* src,
                                const ImageOpParams* params, int32_t, int32_t) {
    if (ImgOpResult r = CheckConversionPair(dst, src, params)) return r;
    const int32_t d = dst->bpp, s = src->bpp;
    // Allowed pairs (destination from source) are 8 from 8 and 24 from 24 by whole-block copy, 8
    // from 16, 24 from 32, and 24 from 48 or 64. Any other pair gives ImgOpBadDepth.
    if ((d == 8 && s == 8) || (d == 24 && s == 24)) {
        CopyBlock(dst, src);
    } else if (d == 8 && s == 16) {
        ForCommon(dst, src, [](uint8_t* o, const uint8_t* i) {
            // The sample is read as signed and shifted right 2, keeping the low byte: 1023 gives
            // 255, while 1024 gives 256 and so stores 0.
            o[0] = static_cast<uint8_t>(int16_t(Get16(i)) >> 2);
        });
    } else if (d == 24 && s == 32) {
        ForCommon(dst, src, [](uint8_t* o, const uint8_t* i) {
            // The fourth byte is dropped.
            o[0] = i[0];
            o[1] = i[1];
            o[2] = i[2];
        });
    } else if (d == 24 && (s == 48 || s == 64)) {
        ForCommon(dst, src, [](uint8_t* o, const uint8_t* i) {
            // Each of the first three samples is divided by 4 and kept to a byte; a fourth sample
            // is dropped.
            for (int k = 0; k < 3; ++k) o[k] = static_cast<uint8_t>(Get16(i + 2 * k) >> 2);
        });
    } else {
        return ImgOpBadDepth;
    }
    return ImgOpOk;
}

ImgOpResult ImgOpPackWide(const ImageDesc* dst, const ImageDesc* src, const ImageOpParams* params,
                          int32_t, int32_t) {
    if (ImgOpResult r = CheckConversionPair(dst, src, params)) return r;
    // Unlike unpack, a source is required and the depths must match.
    if (dst->bpp != src->bpp) return ImgOpBadDepth;
    // 8, 24 and 32 bits copy the whole block; 16, 48 and 64 bits shift each sample left by 6 over
    // the common region, so 0x03FF becomes 0xFFC0.
    switch (dst->bpp) {
    case 8:
    case 24:
    case 32:
        CopyBlock(dst, src);
        return ImgOpOk;
    case 16:
    case 48:
    case 64: {
        const int n = dst->bpp / 16;
        ForCommon(dst, src, [n](uint8_t* d, const uint8_t* s) { ShiftSamplesLeft6(d, s, n); });
        return ImgOpOk;
    }
    default:
        return ImgOpBadDepth;
    }
}

ImgOpResult ImgOpFlipRows(const ImageDesc* dst, const ImageDesc* src, const ImageOpParams* params,
                          int32_t, int32_t) {
    if (ImgOpResult r = CheckConversionPair(dst, src, params)) return r;
    if (dst->bpp != src->bpp || !IsDepth(dst->bpp)) return ImgOpBadDepth;
    const int32_t rows = std::min(RoiHeight(dst), RoiHeight(src));
    const int32_t cols = std::min(RoiWidth(dst), RoiWidth(src));
    const int32_t bpp = dst->bpp;
    const int32_t b = bpp / 8;
    for (int32_t i = 0; i < rows; ++i) {
        uint8_t* d = PixelAt(dst, dst->roiLeft, int64_t(dst->roiTop) + i);
        // Destination row i takes source row roiBottom - 1 - i, so in a 4-row region rows 0, 1, 2,
        // 3 take 3, 2, 1, 0. On the way, 16 bits are shifted left 6, 24 and 32 bits have red and
        // blue exchanged, and 48 and 64 bits get both.
        const uint8_t* s = PixelAt(src, src->roiLeft, int64_t(src->roiBottom) - 1 - i);
        if (d == s) continue;  // the middle row of an in-place flip of 8 bits
        switch (bpp) {
        case 8:
            std::memmove(d, s, size_t(cols));
            break;
        case 16:
            for (int32_t j = 0; j < cols; ++j) ShiftSamplesLeft6(d + 2 * j, s + 2 * j, 1);
            break;
        case 24:
        case 32:
            for (int32_t j = 0; j < cols; ++j) Swap8(d + b * j, s + b * j, b);
            break;
        default:
            for (int32_t j = 0; j < cols; ++j) Swap16Shift(d + b * j, s + b * j, b / 2, true);
            break;
        }
    }
    return ImgOpOk;
}

ImgOpResult ImgOpGradient(const ImageDesc* dst, const ImageDesc*, const ImageOpParams* params,
                          int32_t, int32_t) {
    // The source descriptor is ignored; only a 24-bit destination is filled.
    if (!dst && !params) return ImgOpNothingGiven;
    if (!dst) return ImgOpNothingGiven;
    if (dst->size < kImageDescSize) return ImgOpTooSmall;
    const ParamCheck pc = CheckParams(params, ImgOpKindGradient, kImgOpGradientSize, false);
    if (pc.result) return pc.result;
    if (ImgOpResult r = ImgOpValidateDesc(dst)) return r;
    if (dst->bpp != 24) return ImgOpBadDepth;
    uint8_t start[3] = {0, 0, 0};
    uint8_t end[3] = {255, 255, 255};
    // Defaults run from black to white.
    if (!pc.useDefaults) {
        std::memcpy(start, params->gradient.start, 3);
        std::memcpy(end, params->gradient.end, 3);
    }
    const int32_t w = RoiWidth(dst);
    double step[3];
    for (int k = 0; k < 3; ++k) step[k] = (double(end[k]) - double(start[k])) / double(w);
    // Every row gets the same horizontal ramp: pixel j is start + trunc(j × (end - start) / w), so
    // the end colour is never reached. With w = 4, 0 to 255 steps by 63.75 and gives 0, 63, 127,
    // 191; 255 to 0 gives 255, 192, 128, 64.
    for (int32_t i = dst->roiTop; i < dst->roiBottom; ++i) {
        uint8_t* p = PixelAt(dst, dst->roiLeft, i);
        for (int32_t j = 0; j < w; ++j, p += 3)
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<uint8_t>(start[k] + int32_t(std::trunc(step[k] * j)));
    }
    return ImgOpOk;
}

namespace {

inline uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The nearest-neighbour walk: for every destination pixel of the region,
// the source pixel it shows, both tested against their pictures.
template <typename F>
void ResizeWalk(const ImageDesc* dst, const ImageDesc* src, bool flip, F f) {
    // Region rows count from the picture's top and pixel-block rows from its bottom, so a region
    // [roiTop, roiBottom) covers block rows [height - roiBottom, height - roiTop). With height
    // 100, rows 10 to 30 become block rows 70 to 99.
    const int32_t dLeft = dst->roiLeft;
    const int64_t dTop = int64_t(dst->height) - dst->roiBottom;
    const int64_t dW = int64_t(dst->roiRight) - dst->roiLeft;
    const int64_t dH = int64_t(dst->roiBottom) - dst->roiTop;
    const int32_t sLeft = src->roiLeft;
    const int64_t sTop = int64_t(src->height) - src->roiBottom;
    const int64_t sBottom = int64_t(src->height) - src->roiTop;
    const int64_t sW = int64_t(src->roiRight) - src->roiLeft;
    const int64_t sH = int64_t(src->roiBottom) - src->roiTop;
    if (dW <= 0 || dH <= 0) return;
    // Each destination pixel reads the source pixel at its offset times the ratio, truncated. 100
    // source columns over 50 give ratio 2, so column j reads 2j; 50 over 100 give 0.5, so column 3
    // reads 1.
    const float xRatio = float(sW) / float(dW);
    const float yRatio = float(sH) / float(dH);
    const int32_t db = dst->bpp / 8, sb = src->bpp / 8;
    // Columns are walked in blocks whose source offsets are worked out once
    // (-1 where either pixel lies outside its picture), rows inside a block.
    constexpr int64_t kBlock = 512;
    // The table holds source byte offsets for up to 512 columns, so the column test is done once
    // per block rather than once per row.
    int64_t srcOffset[kBlock];
    for (int64_t j0 = 0; j0 < dW; j0 += kBlock) {
        const int64_t n = std::min(kBlock, dW - j0);
        bool any = false;
        for (int64_t k = 0; k < n; ++k) {
            const int64_t j = j0 + k;
            const int64_t dx = dLeft + j;
            const int64_t sx = sLeft + int64_t(float(j) * xRatio);
            // The unsigned compare rejects negative coordinates too, since they convert to huge
            // values.
            const bool inside =
                uint64_t(dx) < uint64_t(dst->width) && uint64_t(sx) < uint64_t(src->width);
            srcOffset[k] = inside ? sx * sb : -1;
            any = any || inside;
        }
        // A block with no column inside both pictures is skipped along with all its rows.
        if (!any) continue;
        for (int64_t i = 0; i < dH; ++i) {
            const int64_t dy = dTop + i;
            if (dy < 0 || dy >= dst->height) continue;
            int64_t sy;
            if (!flip) {
                // Unflipped, destination block row dTop + i reads source block row sTop + i ×
                // ratio, keeping the picture the same way up; flipped, reading starts from the
                // other end of the source region.
                sy = sTop + int64_t(float(i) * yRatio);
            } else {
                sy = sBottom - 1 - int64_t(float(i) * yRatio);
                // Flipped rows are clamped into the source picture, so only unflipped rows can be
                // dropped by the next test.
                sy = std::clamp<int64_t>(sy, 0, src->height - 1);
            }
            if (sy < 0 || sy >= src->height) continue;
            uint8_t* d = dst->pixels + dy * dst->stride + (dLeft + j0) * db;
            const uint8_t* srow = src->pixels + sy * src->stride;
            for (int64_t k = 0; k < n; ++k, d += db)
                if (srcOffset[k] >= 0) f(d, srow + srcOffset[k]);
        }
    }
}

}  // namespace

ImgOpResult ImgOpResize(const ImageDesc* dst, const ImageDesc* src, const ImageOpParams* params,
                        int32_t, int32_t) {
    ParamCheck pc;
    if (ImgOpResult r = CheckTwoPictureHead(dst, src, params, ImgOpKindResize, kImgOpResizeSize,
                                            &pc))
        return r;
    uint32_t flip = 0, interpolation = 0;
    int32_t opacity = 100;
    // Defaults are no flip, nearest neighbour and opacity 100.
    if (!pc.useDefaults) {
        flip = params->resize.flip;
        interpolation = params->resize.interpolation;
        opacity = params->resize.opacity;
    }
    // The regions are not validated (every pixel is tested instead), but the
    // pictures themselves must be addressable.
    if (!dst->pixels || !src->pixels) return ImgOpNoPixels;
    // Row stride is tested against whole bytes per pixel, and only for a positive width.
    for (const ImageDesc* d : {dst, src})
        if (d->width > 0 && int64_t(d->stride) < int64_t(d->width) * (d->bpp / 8))
            return ImgOpBadStride;

    enum { Grey, GreyToColour, Colour, Alpha } variant;
    // 8 from 8 copies grey. A 24-bit destination takes 8-bit grey into all three bytes, 24-bit
    // colour as is, or 32-bit colour blended by its fourth byte. Any other pair gives
    // ImgOpBadDepth, reported before the flag checks.
    if (dst->bpp == 8 && src->bpp == 8)
        variant = Grey;
    else if (dst->bpp != 24)
        return ImgOpBadDepth;
    else if (src->bpp == 8)
        variant = GreyToColour;
    else if (src->bpp == 24)
        variant = Colour;
    else if (src->bpp == 32)
        variant = Alpha;
    else
        return ImgOpBadDepth;
    if (flip > 1 || interpolation > 1) return ImgOpUnsupported;
    // Box interpolation is not provided: every drawing uses nearest neighbour.
    if (interpolation == 1) return ImgOpUnsupported;
    const bool flipped = flip == 1;

    switch (variant) {
    case Grey:
        ResizeWalk(dst, src, flipped, [](uint8_t* d, const uint8_t* s) { d[0] = s[0]; });
        break;
    case GreyToColour:
        ResizeWalk(dst, src, flipped, [](uint8_t* d, const uint8_t* s) { d[0] = d[1] = d[2] = s[0]; });
        break;
    case Colour:
        ResizeWalk(dst, src, flipped, [](uint8_t* d, const uint8_t* s) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        });
        break;
    case Alpha: {
        // Opacity weights are tabulated per byte value: kept[v] = v × (100 - opacity) / 100 and
        // added[v] = v × opacity / 100. Each is clamped to 0 to 255, so an opacity outside 0 to
        // 100 still yields bytes.
        uint8_t kept[256], added[256];
        for (int v = 0; v < 256; ++v) {
            kept[v] = Clamp255(int64_t(v) * (100 - int64_t(opacity)) / 100);
            added[v] = Clamp255(int64_t(v) * int64_t(opacity) / 100);
        }
        ResizeWalk(dst, src, flipped, [&kept, &added](uint8_t* d, const uint8_t* s) {
            // Alpha 0 leaves the destination pixel and alpha 255 takes the source colour. Between
            // them, source and destination are mixed by alpha / 255, truncated.
            const uint8_t a = s[3];
            if (a == 0) return;
            for (int k = 0; k < 3; ++k) {
                uint8_t m = s[k];
                if (a != 255)
                    m = Clamp255(int64_t(std::trunc(double(d[k]) * (255 - a) / 255.0 +
                                                    double(s[k]) * a / 255.0)));
                // Example: d = 200, s = 100 and a = 128 give m = trunc(99.6 + 50.2) = 149. Opacity
                // 100 stores 149; opacity 50 stores kept[200] + added[149] = 100 + 74 = 174.
                d[k] = Clamp255(int(kept[d[k]]) + int(added[m]));
            }
        });
        break;
    }
    }
    return ImgOpOk;
}
