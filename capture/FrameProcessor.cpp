#include "capture/FrameProcessor.h"

#include "imaging/Filters.h"

#include <algorithm>
#include <cstring>

bool FrameProcessor::Allocate(int32_t width, int32_t height) {
    ring_.clear();
    ringFill_ = ringPos_ = ringCount_ = 0;
    return work_.CreateInMemory(width, height, 16) && filterCopy_.CreateInMemory(width, height, 16) &&
           accum_.CreateInMemory(width, height, 32);
}

bool FrameProcessor::SetAveraging(bool on, int count) {
    const int n = on ? std::clamp(count, 1, kMaxAverageCount) : 0;
    if (n == ringCount_ && (n == 0 || int(ring_.size()) == n + 1)) return true;
    ring_.clear();
    order_.clear();
    ringFill_ = ringPos_ = ringCount_ = 0;
    if (n == 0 || work_.IsEmpty()) return n == 0;
    ring_.resize(size_t(n) + 1);
    for (ImageBuffer& b : ring_) {
        if (!b.CreateInMemory(work_.Width(), work_.Height(), 16)) {
            ring_.clear();
            return false;
        }
    }
    order_.resize(size_t(n));
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    spare_ = size_t(n);
    std::memset(accum_.Pixels(), 0, accum_.PixelBytes());
    ringCount_ = n;
    return true;
}

// The sum and the mean are worked row by row (the same as the accumulate,
// subtract and divide image operations one after the other).
void FrameProcessor::AddToMean(const ImageBuffer& slot) {
    ++ringFill_;
    for (int32_t y = 0; y < work_.Height(); ++y)
        FrameMeanAddRow(reinterpret_cast<uint32_t*>(accum_.Row(y)), reinterpret_cast<const uint16_t*>(slot.Row(y)),
                        reinterpret_cast<uint16_t*>(work_.Row(y)), work_.Width(), uint32_t(ringFill_));
    Advance();
}

void FrameProcessor::ReplaceInMean(const ImageBuffer& in, const ImageBuffer& out) {
    for (int32_t y = 0; y < work_.Height(); ++y)
        FrameMeanReplaceRow(reinterpret_cast<uint32_t*>(accum_.Row(y)), reinterpret_cast<const uint16_t*>(in.Row(y)),
                            reinterpret_cast<const uint16_t*>(out.Row(y)), reinterpret_cast<uint16_t*>(work_.Row(y)),
                            work_.Width(), uint32_t(ringFill_));
    Advance();
}

void FrameProcessor::RemoveFromMean(const ImageBuffer& out) {
    for (int32_t y = 0; y < work_.Height(); ++y)
        FrameMeanRemoveRow(reinterpret_cast<uint32_t*>(accum_.Row(y)), reinterpret_cast<const uint16_t*>(out.Row(y)),
                           work_.Width());
}

void FrameProcessor::Filter(int mode) {
    if (mode != kFilterMedian && mode != kFilterMean) return;
    std::memcpy(filterCopy_.Pixels(), work_.Pixels(), work_.PixelBytes());
    work_.ApplyPixelOp(mode == kFilterMedian ? FilterMedian5 : FilterMean5, filterCopy_, nullptr, 0, 0, nullptr,
                       nullptr);
}

void FrameProcessor::CorrectOffset(const ImageBuffer& reference, int32_t referenceRaw) {
    if (reference.IsEmpty() || reference.Bpp() != 16 || reference.Width() != work_.Width() ||
        reference.Height() != work_.Height())
        return;
    int32_t value = referenceRaw;
    int32_t* valuePtr = &value;
    work_.ApplyPixelOp(ApplyOffsetCorrection, reference, nullptr, 0, 0, &valuePtr, nullptr);
}
