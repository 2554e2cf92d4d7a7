// The first stages of the per-frame pipeline of a live window: the averaging
// ring with its running 32-bit sum, the noise filter and the offset correction
// against a reference frame. The capture thread owns one: it takes each frame
// (Take), then has the processed frame written into the buffer it publishes
// and renders (Finish), so no stage copies a whole frame only to move it on.
//
// Threading: one thread at a time (the capture thread). Nothing here
// allocates per frame: the buffers are made by Allocate and SetAveraging.
#pragma once

#include "imaging/FrameMean.h"
#include "imaging/ImageBuffer.h"

#include <cstdint>
#include <utility>
#include <vector>

// Averaging over at most this many frames.
inline constexpr int kMaxAverageCount = 100;
static_assert(kMaxAverageCount <= int(kFrameMeanMaxCount), "the mean's division is exact up to this count");
// "Camera.Filter.Mode" values.
inline constexpr int kFilterNone = 0;
inline constexpr int kFilterMedian = 1;
inline constexpr int kFilterMean = 2;

class FrameProcessor {
public:
    // The taken frame (16 bits) and the sum for a frame size; the averaging
    // ring is emptied. False when a buffer cannot be made.
    bool Allocate(int32_t width, int32_t height);
    // Averaging on (count clamped to 1 .. kMaxAverageCount) or off. A change
    // of either makes a fresh ring (fill and position 0); the same settings
    // keep the ring. False when the ring cannot be made (averaging is off then).
    bool SetAveraging(bool on, int count);
    int AveragingCount() const { return ringCount_; }

    // Takes one frame: read(buffer) fills a 16-bit buffer of the frame size
    // and answers 0 on success. Without averaging the frame is read into
    // Taken(); with it, into the ring, and Taken() becomes the mean of the
    // last frames (at most the count; fewer while the ring fills). A failed
    // read answers its result; the ring then holds one frame fewer.
    template <class Read>
    int Take(Read&& read) {
        if (ringCount_ == 0) return read(taken_);
        const size_t pos = size_t(ringPos_);
        if (ringFill_ == ringCount_) {
            // The new frame goes into the spare buffer, so the oldest one is
            // taken away and the new one added in the same pass.
            if (const int r = read(ring_[spare_]); r != 0) {
                RemoveFromMean(ring_[order_[pos]]);
                --ringFill_;
                return r;
            }
            ReplaceInMean(ring_[spare_], ring_[order_[pos]]);
            std::swap(order_[pos], spare_);
            return 0;
        }
        ImageBuffer& slot = ring_[order_[pos]];
        if (const int r = read(slot); r != 0) return r;
        AddToMean(slot);
        return 0;
    }

    // Writes the processed frame into out (16 bits, the frame size): the
    // taken frame through the noise filter of "Camera.Filter.Mode" (1 median,
    // 2 mean, else none; a filter keeps the frame's outermost pixels), then,
    // when a reference frame of the same size and depth is given, the offset
    // correction out += referenceRaw - reference, saturated. The taken frame
    // is left as it is. False (out untouched) for a buffer of another shape.
    bool Finish(int filterMode, const ImageBuffer* reference, int32_t referenceRaw, ImageBuffer& out) const;

    // The frame as taken: the camera's frame, or the mean of the ring (the
    // network cameras' links write their frames straight into it).
    ImageBuffer& Taken() { return taken_; }
    const ImageBuffer& Taken() const { return taken_; }
    int RingFill() const { return ringFill_; }

private:
    void AddToMean(const ImageBuffer& slot);
    void ReplaceInMean(const ImageBuffer& in, const ImageBuffer& out);
    void RemoveFromMean(const ImageBuffer& out);
    void Advance() { ringPos_ = ringPos_ + 1 >= ringCount_ ? 0 : ringPos_ + 1; }

    ImageBuffer taken_;
    ImageBuffer accum_;
    std::vector<ImageBuffer> ring_;   // the count's frames and a spare one
    std::vector<size_t> order_;       // ring position -> buffer
    size_t spare_ = 0;                // the buffer the next frame of a full ring is read into
    int ringFill_ = 0;
    int ringPos_ = 0;
    int ringCount_ = 0;  // 0: averaging off
};
