// Frames shared without copying between the capture thread, the readers of a
// live window's published frame and the recording's writer: a pool of 16-bit
// frame buffers of one size. Each buffer is counted by the handles that hold
// it and goes back to the pool's free list when the last one lets go, so a
// buffer is never written again while anyone still reads it, and once the
// pool holds as many buffers as are ever in use at once, no frame allocates.
//
// Threads: one producer uses a pool (SetSize, Acquire, CopyOf). Handles may be
// copied and dropped on any thread (the count is atomic; a single handle
// object is not itself guarded). A buffer's pixels are written only by the
// one who acquired it, before the handle is shared; after that they are only
// read. The buffers' storage lives until the pool and the last handle are
// gone, in whichever order they go.
#pragma once

#include "capture/FrameSinks.h"
#include "imaging/ImageBuffer.h"

#include <cstddef>
#include <cstdint>

struct FrameSlab;
struct FramePoolCore;

// A counted hold on one pooled frame buffer (or on none).
class SharedFrame {
public:
    SharedFrame() = default;
    SharedFrame(const SharedFrame& other);
    SharedFrame(SharedFrame&& other) noexcept;
    SharedFrame& operator=(const SharedFrame& other);
    SharedFrame& operator=(SharedFrame&& other) noexcept;
    ~SharedFrame();

    explicit operator bool() const { return slab_ != nullptr; }
    // The frame buffer; an empty buffer for an empty handle.
    const ImageBuffer& Image() const;
    // For the one who acquired the buffer, before it shares the handle.
    ImageBuffer& Writable();
    // Handles holding this buffer now (0 for an empty handle).
    uint32_t Holders() const;
    // Lets go of the buffer.
    void Reset();

private:
    friend class FramePool;
    explicit SharedFrame(FrameSlab* slab) : slab_(slab) {}
    FrameSlab* slab_ = nullptr;
};

class FramePool {
public:
    FramePool();
    ~FramePool();  // buffers still held are freed when their last handle goes
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // The width and height of the buffers handed out from now on; buffers of
    // another size are freed as they come back. False for a size no image
    // buffer can have.
    bool SetSize(int32_t width, int32_t height);
    // A buffer nobody holds, its pixels as last written (a new buffer is
    // zero), or empty when no size is set or no memory can be had.
    SharedFrame Acquire();
    // A buffer holding the pixels of source (rows and their padding, as many
    // bytes as both have): the one copy a frame takes into the pool.
    SharedFrame CopyOf(const ImageBuffer& source);
    // Buffers made and not yet freed (held or free): stays put once streaming.
    size_t Buffers() const;

private:
    FramePoolCore* core_;
};

// The frame a pooled buffer holds, for a sink that may keep the buffer.
CapturedFrame SharedFrameView(const SharedFrame& frame, uint64_t tick);
