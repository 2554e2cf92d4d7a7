/*
 * Keeps an averaging ring with a running 32-bit sum and turns the taken frame into the frame that
 * is published. Allocate sizes the taken frame and the sum and empties the ring. SetAveraging then
 * builds the ring from the taken frame's size, so it has to come after Allocate. The header's Take
 * calls AddToMean while the ring fills, ReplaceInMean once it is full and RemoveFromMean after a
 * failed read; together they keep accum_ equal to the sum of the frames in the ring. Finish copies
 * or filters the taken frame into the caller's buffer and then applies the offset correction.
 */
#include "capture/FrameProcessor.h"

#include "imaging/Filters.h"

#include <algorithm>
#include <cstring>

bool FrameProcessor::Allocate(int32_t width, int32_t height) {
    ring_.clear();
    // Only the counters are reset; with ringCount_ at 0, Take reads straight into taken_ until
    // SetAveraging builds a ring of the new size.
    ringFill_ = ringPos_ = ringCount_ = 0;
    // The sum takes 32 bits per pixel: 100 frames of 65535 add up to 6,553,500, far past 16 bits.
    return taken_.CreateInMemory(width, height, 16) && accum_.CreateInMemory(width, height, 32);
}

bool FrameProcessor::SetAveraging(bool on, int count) {
    // For example, on with 0 gives 1 and on with 250 gives 100; off always gives 0.
    const int n = on ? std::clamp(count, 1, kMaxAverageCount) : 0;
    // A full ring has n + 1 buffers, the extra one being the spare.
    if (n == ringCount_ && (n == 0 || int(ring_.size()) == n + 1)) return true;
    ring_.clear();
    order_.clear();
    ringFill_ = ringPos_ = ringCount_ = 0;
    // Without a taken frame there is no size to build from, so averaging off answers true and
    // averaging on answers false.
    if (n == 0 || taken_.IsEmpty()) return n == 0;
    ring_.resize(size_t(n) + 1);
    for (ImageBuffer& b : ring_) {
        if (!b.CreateInMemory(taken_.Width(), taken_.Height(), 16)) {
            // A partly made ring is dropped and ringCount_ stays 0, so averaging is off.
            ring_.clear();
            return false;
        }
    }
    order_.resize(size_t(n));
    // Position i starts on buffer i, and buffer n (spare_) is the one the first frame of a full
    // ring is read into.
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    spare_ = size_t(n);
    // The ring is empty, so the sum starts at zero; taken_ keeps its last pixels until the first
    // AddToMean.
    std::memset(accum_.Pixels(), 0, accum_.PixelBytes());
    ringCount_ = n;
    return true;
}

// The sum and the mean are worked row by row (the same as the accumulate,
// subtract and divide image operations one after the other).
void FrameProcessor::AddToMean(const ImageBuffer& slot) {
    // The fill goes up first, so the count handed to the row step includes the new frame: the
    // third frame is averaged over 3.
    ++ringFill_;
    for (int32_t y = 0; y < taken_.Height(); ++y)
        FrameMeanAddRow(reinterpret_cast<uint32_t*>(accum_.Row(y)), reinterpret_cast<const uint16_t*>(slot.Row(y)),
                        reinterpret_cast<uint16_t*>(taken_.Row(y)), taken_.Width(), uint32_t(ringFill_));
    // The position wraps; with a count of 3 it runs 0, 1, 2, 0.
    Advance();
}

void FrameProcessor::ReplaceInMean(const ImageBuffer& in, const ImageBuffer& out) {
    // One frame goes in and one comes out, so ringFill_ is unchanged.
    for (int32_t y = 0; y < taken_.Height(); ++y)
        FrameMeanReplaceRow(reinterpret_cast<uint32_t*>(accum_.Row(y)), reinterpret_cast<const uint16_t*>(in.Row(y)),
                            reinterpret_cast<const uint16_t*>(out.Row(y)), reinterpret_cast<uint16_t*>(taken_.Row(y)),
                            taken_.Width(), uint32_t(ringFill_));
    Advance();
}

void FrameProcessor::RemoveFromMean(const ImageBuffer& out) {
    // taken_ is not passed here, so Taken() keeps the previous mean; the position does not move,
    // so the next frame refills the buffer whose frame was removed.
    for (int32_t y = 0; y < taken_.Height(); ++y)
        FrameMeanRemoveRow(reinterpret_cast<uint32_t*>(accum_.Row(y)), reinterpret_cast<const uint16_t*>(out.Row(y)),
                           taken_.Width());
}

bool FrameProcessor::Finish(int filterMode, const ImageBuffer* reference, int32_t referenceRaw,
                            ImageBuffer& out) const {
    const int32_t w = taken_.Width(), h = taken_.Height();
    // Every check runs before anything is written, so out is left untouched on false.
    if (out.IsEmpty() || out.Bpp() != 16 || out.Width() != w || out.Height() != h || taken_.IsEmpty()) return false;
    const size_t rowBytes = size_t(w) * 2;
    // The filters need at least 3 × 3 pixels; a 2 × 5 frame, for example, is copied as it is.
    const bool filter = (filterMode == kFilterMedian || filterMode == kFilterMean) && w > 2 && h > 2;
    if (filter) {
        // The filter writes the inner pixels from the taken frame; the
        // outermost rows and columns are the taken frame's own.
        out.ApplyPixelOp(filterMode == kFilterMedian ? FilterMedian5 : FilterMean5, taken_, nullptr, 0, 0, nullptr,
                         nullptr);
        std::memcpy(out.Row(0), taken_.Row(0), rowBytes);
        std::memcpy(out.Row(h - 1), taken_.Row(h - 1), rowBytes);
        for (int32_t y = 1; y < h - 1; ++y) {
            const auto* in = reinterpret_cast<const uint16_t*>(taken_.Row(y));
            auto* o = reinterpret_cast<uint16_t*>(out.Row(y));
            o[0] = in[0];
            o[w - 1] = in[w - 1];
        }
    } else {
        // Only w × 2 bytes of each row are copied, so the rows' padding is not touched.
        for (int32_t y = 0; y < h; ++y) std::memcpy(out.Row(y), taken_.Row(y), rowBytes);
    }
    // A reference of another shape or depth is passed over, and the result still answers true.
    if (reference && !reference->IsEmpty() && reference->Bpp() == 16 && reference->Width() == w &&
        reference->Height() == h) {
        int32_t value = referenceRaw;
        int32_t* valuePtr = &value;
        out.ApplyPixelOp(ApplyOffsetCorrection, *reference, nullptr, 0, 0, &valuePtr, nullptr);
    }
    return true;
}
