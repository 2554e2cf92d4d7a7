/*
 * Hands out reference-counted SharedFrame handles to image buffers of one size, and reuses a
 * buffer once every holder lets go. Each buffer sits in a FrameSlab with an atomic holder count
 * and a pointer to the shared FramePoolCore, whose mutex guards the free list, the size and the
 * live count. The last LetGo on a slab calls Return, which puts it back on the free list while the
 * pool exists and its size is current, and deletes it otherwise. Whichever finishes last, the
 * FramePool destructor or the final return of a live slab, deletes the core, so buffers can
 * outlive the pool.
 */
#include "capture/FramePool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

struct FrameSlab {
    ImageBuffer image;
    std::atomic<uint32_t> holders{0};
    FramePoolCore* core = nullptr;
};

// The pool's state, shared by the pool and its buffers: it goes with the last
// of them.
struct FramePoolCore {
    std::mutex mutex;
    std::vector<FrameSlab*> free;
    int32_t width = 0;
    int32_t height = 0;
    size_t live = 0;         // buffers made and not yet freed
    bool poolGone = false;

    // The last holder of a buffer let go.
    void Return(FrameSlab* slab) {
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A slab sized before the last SetSize is not reused.
            if (!poolGone && slab->image.Width() == width && slab->image.Height() == height) {
                free.push_back(slab);
                return;
            }
            delete slab;
            --live;
            last = poolGone && live == 0;
        }
        // Deleting after the lock guard's scope ends keeps the mutex from being destroyed while it
        // is locked.
        if (last) delete this;
    }
};

namespace {

const ImageBuffer& EmptyImage() {
    static const ImageBuffer empty;
    return empty;
}

void Hold(FrameSlab* slab) {
    // Relaxed order is enough here: a new holder is copied from a handle that already keeps the
    // slab alive.
    if (slab) slab->holders.fetch_add(1, std::memory_order_relaxed);
}

void LetGo(FrameSlab* slab) {
    // The last holder sees every read and write of the others before the
    // buffer goes back.
    if (slab && slab->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) slab->core->Return(slab);
}

} // namespace

SharedFrame::SharedFrame(const SharedFrame& other) : slab_(other.slab_) { Hold(slab_); }

SharedFrame::SharedFrame(SharedFrame&& other) noexcept : slab_(other.slab_) { other.slab_ = nullptr; }

SharedFrame& SharedFrame::operator=(const SharedFrame& other) {
    if (slab_ != other.slab_) {
        Hold(other.slab_);
        LetGo(slab_);
        slab_ = other.slab_;
    }
    return *this;
}

SharedFrame& SharedFrame::operator=(SharedFrame&& other) noexcept {
    if (this != &other) {
        LetGo(slab_);
        slab_ = other.slab_;
        other.slab_ = nullptr;
    }
    return *this;
}

SharedFrame::~SharedFrame() { LetGo(slab_); }

const ImageBuffer& SharedFrame::Image() const { return slab_ ? slab_->image : EmptyImage(); }

// This needs a non-empty handle, and every other holder sees the same pixels.
ImageBuffer& SharedFrame::Writable() { return slab_->image; }

uint32_t SharedFrame::Holders() const { return slab_ ? slab_->holders.load(std::memory_order_acquire) : 0; }

void SharedFrame::Reset() {
    LetGo(slab_);
    slab_ = nullptr;
}

FramePool::FramePool() : core_(new FramePoolCore) {}

FramePool::~FramePool() {
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->poolGone = true;
        for (FrameSlab* slab : core_->free) delete slab;
        // Held slabs stay counted and delete themselves on return, since poolGone now keeps them
        // off the free list.
        core_->live -= core_->free.size();
        core_->free.clear();
        last = core_->live == 0;
    }
    if (last) delete core_;
}

bool FramePool::SetSize(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || ImageBuffer::StrideFor(width, 16) < 0 ||
        uint64_t(ImageBuffer::StrideFor(width, 16)) * uint64_t(height) > kMaxImageBytes) {
        return false;
    }
    std::vector<FrameSlab*> stale;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (core_->width == width && core_->height == height) return true;
        core_->width = width;
        core_->height = height;
        // Idle buffers of the old size are taken out under the lock and deleted after it. Held
        // ones go when they are returned.
        stale.swap(core_->free);
        core_->live -= stale.size();
    }
    for (FrameSlab* slab : stale) delete slab;
    return true;
}

SharedFrame FramePool::Acquire() {
    int32_t width = 0;
    int32_t height = 0;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (!core_->free.empty()) {
            FrameSlab* slab = core_->free.back();
            core_->free.pop_back();
            // An idle slab's count is 0, so the new handle starts it at 1.
            slab->holders.store(1, std::memory_order_relaxed);
            return SharedFrame(slab);
        }
        width = core_->width;
        height = core_->height;
    }
    // Before any successful SetSize the size is 0, and no buffer is made.
    if (width <= 0 || height <= 0) return {};
    auto* slab = new (std::nothrow) FrameSlab;
    if (!slab) return {};
    if (!slab->image.CreateInMemory(width, height, 16)) {
        delete slab;
        return {};
    }
    slab->core = core_;
    slab->holders.store(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        ++core_->live;
        // Room for the buffer's return, so that a return never allocates.
        if (core_->free.capacity() < core_->live) core_->free.reserve(std::max<size_t>(core_->live * 2, 8));
    }
    return SharedFrame(slab);
}

SharedFrame FramePool::CopyOf(const ImageBuffer& source) {
    SharedFrame frame = Acquire();
    if (frame && !source.IsEmpty()) {
        ImageBuffer& to = frame.Writable();
        // This copies at most the smaller pixel block, so neither buffer is overrun.
        std::memcpy(to.Pixels(), source.Pixels(), std::min(to.PixelBytes(), source.PixelBytes()));
    }
    return frame;
}

size_t FramePool::Buffers() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->live;
}

CapturedFrame SharedFrameView(const SharedFrame& frame, uint64_t tick) {
    // The view borrows the pixels and the handle's address, so it stays valid only while frame
    // lives and keeps its slab. An empty frame leaves every field but tick at its default.
    CapturedFrame f;
    const ImageBuffer& image = frame.Image();
    if (!image.IsEmpty()) {
        f.pixels = reinterpret_cast<const uint16_t*>(image.Pixels());
        f.width = image.Width();
        f.height = image.Height();
        f.stride = image.Stride();
        f.shared = &frame;
    }
    f.tick = tick;
    return f;
}
