#include "imaging/FrameMean.h"

#include "imaging/SimdClones.h"

namespace {

// s / count for s below 2^24: the float quotient is off by at most one
// (s and every product below are exact floats), and the remainder, also
// exact, puts it right.
inline uint16_t Quotient(uint32_t s, float count, float inverse) {
    const float a = float(int32_t(s));
    int32_t q = int32_t(a * inverse);
    const float r = a - float(q) * count;
    q += int32_t(r >= count) - int32_t(r < 0.0f);
    return uint16_t(q);
}

} // namespace

PYR_ROW_CLONES void FrameMeanAddRow(uint32_t* sum, const uint16_t* in, uint16_t* mean, int32_t n, uint32_t count) {
    const float c = float(count), inverse = 1.0f / c;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t s = sum[i] + in[i];
        sum[i] = s;
        mean[i] = Quotient(s, c, inverse);
    }
}

PYR_ROW_CLONES void FrameMeanReplaceRow(uint32_t* sum, const uint16_t* in, const uint16_t* out, uint16_t* mean,
                                        int32_t n, uint32_t count) {
    const float c = float(count), inverse = 1.0f / c;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t s = sum[i] + in[i] - out[i];
        sum[i] = s;
        mean[i] = Quotient(s, c, inverse);
    }
}

PYR_ROW_CLONES void FrameMeanRemoveRow(uint32_t* sum, const uint16_t* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) sum[i] -= out[i];
}
