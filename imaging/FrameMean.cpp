#include "imaging/FrameMean.h"

#include "imaging/SimdClones.h"

namespace {

// s / count for s below 2^24: the float quotient is off by at most one
// (s is an exact float), and the remainder, worked out in integers, puts it
// right.
inline uint16_t Quotient(uint32_t s, int32_t count, float inverse) {
    const int32_t q = int32_t(float(int32_t(s)) * inverse);
    const int32_t r = int32_t(s) - q * count;
    return uint16_t(q + int32_t(r >= count) - int32_t(r < 0));
}

} // namespace

PYR_ROW_CLONES void FrameMeanAddRow(uint32_t* sum, const uint16_t* in, uint16_t* mean, int32_t n, uint32_t count) {
    const int32_t c = int32_t(count);
    const float inverse = 1.0f / float(count);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t s = sum[i] + in[i];
        sum[i] = s;
        mean[i] = Quotient(s, c, inverse);
    }
}

PYR_ROW_CLONES void FrameMeanReplaceRow(uint32_t* sum, const uint16_t* in, const uint16_t* out, uint16_t* mean,
                                        int32_t n, uint32_t count) {
    const int32_t c = int32_t(count);
    const float inverse = 1.0f / float(count);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t s = sum[i] + in[i] - out[i];
        sum[i] = s;
        mean[i] = Quotient(s, c, inverse);
    }
}

PYR_ROW_CLONES void FrameMeanRemoveRow(uint32_t* sum, const uint16_t* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) sum[i] -= out[i];
}
