/*
 * Builds the 24-bit image of a panned, zoomed window onto an 8-bit grey or 24-bit colour picture
 * by taking the nearest source pixel. Each column's source byte offset is worked out once per call
 * into a per-thread table. Each drawn row then finds its source row through the same index
 * mapping. When the zoom maps two drawn rows to one source row, the row already drawn is copied
 * instead of sampled again.
 */
#include "measure/ViewPart.h"

#include <algorithm>
#include <vector>

int32_t ViewPictureIndex(double origin, double scale, int32_t i, int32_t size) {
    const double v = origin + double(i) / scale;
    // NaN and values up to zero both give 0. For example, origin 10.5, scale 2 and i 3 give 12.0,
    // which is 12; with size 12 the result is clamped to 11.
    if (!(v > 0)) return 0;
    return v >= size ? size - 1 : int32_t(v);
}

bool ComposeViewPart(const ImageBuffer& pic, double originX, double originY, double scaleX, double scaleY, int32_t dw,
                     int32_t dh, ImageBuffer& part) {
    if (pic.IsEmpty() || (pic.Bpp() != 24 && pic.Bpp() != 8) || dw <= 0 || dh <= 0 || !(scaleX > 0) ||
        !(scaleY > 0))
        return false;
    if (part.Width() != dw || part.Height() != dh || part.Bpp() != 24) {
        if (part.Create(dw, dh, 24) != 1) return false;
    }
    const int32_t w = pic.Width(), h = pic.Height();
    thread_local std::vector<int32_t> cols;
    cols.resize(size_t(dw));
    const int32_t step = pic.Bpp() == 8 ? 1 : 3;
    for (int32_t i = 0; i < dw; ++i) cols[size_t(i)] = ViewPictureIndex(originX, scaleX, i, w) * step;
    const bool grey = pic.Bpp() == 8;
    // Picture row y is memory row h - 1 - y in both buffers.
    int32_t lastSource = -1;
    for (int32_t j = 0; j < dh; ++j) {
        const int32_t sy = ViewPictureIndex(originY, scaleY, j, h);
        uint8_t* dst = part.Row(dh - 1 - j);
        if (sy == lastSource) {  // a row repeated by the zoom
            // part.Row(dh - j) is drawn row j - 1, which the previous pass filled. The first pass
            // never comes here because lastSource starts at -1 and sy is never negative.
            std::copy_n(part.Row(dh - j), size_t(dw) * 3, dst);
            continue;
        }
        lastSource = sy;
        const uint8_t* src = pic.Row(h - 1 - sy);
        if (grey) {
            for (int32_t i = 0; i < dw; ++i, dst += 3) dst[0] = dst[1] = dst[2] = src[cols[size_t(i)]];
        } else {
            for (int32_t i = 0; i < dw; ++i, dst += 3) {
                const uint8_t* s = src + cols[size_t(i)];
                dst[0] = s[0];
                dst[1] = s[1];
                dst[2] = s[2];
            }
        }
    }
    return true;
}
