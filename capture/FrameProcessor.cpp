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
    if (n == ringCount_ && (n == 0 || int(ring_.size()) == n)) return true;
    ring_.clear();
    ringFill_ = ringPos_ = ringCount_ = 0;
    if (n == 0 || work_.IsEmpty()) return n == 0;
    ring_.resize(size_t(n));
    for (ImageBuffer& b : ring_) {
        if (!b.CreateInMemory(work_.Width(), work_.Height(), 16)) {
            ring_.clear();
            return false;
        }
    }
    std::memset(accum_.Pixels(), 0, accum_.PixelBytes());
    ringCount_ = n;
    return true;
}

void FrameProcessor::AddToMean(const ImageBuffer& slot) {
    accum_.ApplyImageOp(ImgOpAccumAdd, &slot, &params_, nullptr, nullptr, 0, 0);
    ++ringFill_;
    ImageOpParams divide = params_;
    divide.averaging.count = ringFill_;
    work_.ApplyImageOp(ImgOpAccumDivide, &accum_, &divide, nullptr, nullptr, 0, 0);
    ringPos_ = ringPos_ + 1 >= ringCount_ ? 0 : ringPos_ + 1;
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
