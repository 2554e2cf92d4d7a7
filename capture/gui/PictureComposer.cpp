/*
 * Runs a worker thread that turns requests into finished pictures for the user-interface thread.
 * Request raises a counter under mutex_ and wakes the worker. Run composes into back_, turns the
 * bottom-up 24-bit buffer into an upright RGB32 next_, and swaps that into ready_ under
 * readyLock_. Paint, CopyPicture and PictureRect read ready_ under the same lock. The two locks
 * keep composing outside the request lock, so Request never blocks on it. served_ and done_ let
 * WaitComposed block until a given request is answered.
 */
#include "capture/gui/PictureComposer.h"

#include <QPainter>

#include <chrono>
#include <cstring>

PictureComposer::PictureComposer(ComposeFunction compose, std::function<void()> composed)
    : compose_(std::move(compose)), onComposed_(std::move(composed)) {
    // Started last because Run uses the other members, and thread_ is declared after all of them.
    thread_ = std::thread([this] { Run(); });
}

PictureComposer::~PictureComposer() { Stop(); }

void PictureComposer::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // Wakes WaitComposed callers so they return false at once instead of waiting out their
    // timeout.
    done_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PictureComposer::Request() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++requested_;
    }
    wake_.notify_one();
}

bool PictureComposer::WaitComposed(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Taken now, so requests made later do not lengthen this wait.
    const uint64_t wanted = requested_;
    return done_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return stop_ || served_ >= wanted; }) &&
           !stop_;
}

void PictureComposer::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || requested_ > served_; });
        if (stop_) return;
        // One picture answers every request made up to here. For example, with requested_ 7 and
        // served_ 4, one compose runs and then sets served_ to 7.
        const uint64_t answering = requested_;
        lock.unlock();

        QPoint at;
        const bool shown = compose_(back_, &at);
        // A buffer that is not 24-bit, or is empty, leaves next_ as it was.
        if (shown && back_.Bpp() == 24 && !back_.IsEmpty()) {
            const int w = back_.Width(), h = back_.Height();
            // The screen's own format (32 bits a pixel), so painting is a
            // plain copy; the buffer keeps its bottom row first, the picture
            // goes upright.
            if (next_.width() != w || next_.height() != h || next_.format() != QImage::Format_RGB32)
                next_ = QImage(w, h, QImage::Format_RGB32);
            for (int y = 0; y < h; ++y) {
                const uint8_t* s = back_.Row(h - 1 - y);
                auto* d = reinterpret_cast<uint32_t*>(next_.scanLine(y));
                // The source bytes are blue, green, red; the output word is 0xFFRRGGBB with full
                // alpha.
                for (int x = 0; x < w; ++x, s += 3) d[x] = 0xFF000000u | uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
            }
        }
        {
            std::lock_guard<std::mutex> ready(readyLock_);
            readyShown_ = shown && !next_.isNull();
            if (readyShown_) {
                // A swap, not a copy: next_ takes the older picture's storage, so both images are
                // reused while the size stays.
                ready_.swap(next_);
                readyAt_ = at;
            }
        }
        // Counted and announced even when there is nothing to show.
        composed_.fetch_add(1);
        if (onComposed_) onComposed_();

        lock.lock();
        // Set only after the handover, so WaitComposed returns only once the picture is readable.
        served_ = answering;
        done_.notify_all();
    }
}

QRect PictureComposer::Paint(QPainter& painter) {
    std::lock_guard<std::mutex> ready(readyLock_);
    if (!readyShown_) return QRect();
    painter.drawImage(readyAt_, ready_);
    painted_.fetch_add(1);
    return QRect(readyAt_, ready_.size());
}

bool PictureComposer::CopyPicture(ImageBuffer& out, QPoint* at) const {
    std::lock_guard<std::mutex> ready(readyLock_);
    if (!readyShown_) return false;
    const int w = ready_.width(), h = ready_.height();
    if (!out.CreateForWriting(w, h, 24)) return false;
    // padding is the bytes of out's stride beyond the pixels; they are zeroed.
    const size_t rowBytes = size_t(w) * 3, padding = size_t(out.Stride()) - rowBytes;
    for (int y = 0; y < h; ++y) {
        // Written bottom row first, reversing the upright image.
        uint8_t* row = out.Row(h - 1 - y);
        const auto* s = reinterpret_cast<const uint32_t*>(ready_.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            row[3 * x] = uint8_t(s[x]);
            row[3 * x + 1] = uint8_t(s[x] >> 8);
            row[3 * x + 2] = uint8_t(s[x] >> 16);
        }
        if (padding) std::memset(row + rowBytes, 0, padding);
    }
    if (at) *at = readyAt_;
    return true;
}

QRect PictureComposer::PictureRect() const {
    std::lock_guard<std::mutex> ready(readyLock_);
    return readyShown_ ? QRect(readyAt_, ready_.size()) : QRect();
}
