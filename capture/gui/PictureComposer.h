// Composes a live window's picture away from the user-interface thread: a
// worker of the window's own, woken by every new frame and every change of
// the view, scales the picture and draws its overlays into a buffer of the
// window's, and hands the finished picture over; painting only puts the
// newest finished picture on the screen.
//
// The buffers live as long as the composer and are made again only when the
// picture's size changes: nothing frame-sized is allocated per frame or per
// paint.
//
// Threading: Request may be called from any thread and never waits for the
// worker. The compose function runs on the worker only; the composed callback
// too (it should only queue a repaint). Paint and the counters' readers run on
// the user-interface thread. The destructor (or Stop) waits for the picture
// under way and ends the worker; call it before anything the compose
// function reads goes away.
#pragma once

#include "imaging/ImageBuffer.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class QPainter;

class PictureComposer {
public:
    // compose(back, at) fills back (24 bits, made by the function at the
    // picture's size, its storage kept between calls) with the picture and
    // its overlays and sets *at to the picture's place on the screen; false
    // when there is nothing to show. composed() is called on the worker after
    // each finished picture.
    using ComposeFunction = std::function<bool(ImageBuffer& back, QPoint* at)>;
    PictureComposer(ComposeFunction compose, std::function<void()> composed);
    ~PictureComposer();
    PictureComposer(const PictureComposer&) = delete;
    PictureComposer& operator=(const PictureComposer&) = delete;

    // Asks for a new picture; requests that come while one is composed are
    // served by one more picture.
    void Request();
    // Ends the worker after the picture under way (idempotent).
    void Stop();

    // Puts the newest finished picture at its place and returns the
    // rectangle it covers (the picture is opaque); empty when there is none
    // (nothing to show).
    QRect Paint(QPainter& painter);
    // A copy of the newest finished picture (bottom row first, out's storage
    // kept when the size stays) and its place; false when there is none.
    bool CopyPicture(ImageBuffer& out, QPoint* at) const;
    // The rectangle the newest finished picture covers (empty when none).
    QRect PictureRect() const;

    // Waits until the picture requested before the call is finished (tests,
    // grabs); false after timeoutMs.
    bool WaitComposed(int timeoutMs);

    uint64_t PicturesComposed() const { return composed_.load(); }
    uint64_t PicturesPainted() const { return painted_.load(); }

private:
    void Run();

    ComposeFunction compose_;
    std::function<void()> onComposed_;

    std::mutex mutex_;  // the request state
    std::condition_variable wake_;
    std::condition_variable done_;
    uint64_t requested_ = 0;  // requests so far
    uint64_t served_ = 0;     // the requests the last finished picture answered
    bool stop_ = false;

    ImageBuffer back_;  // worker only: the picture being composed (bottom row first)
    QImage next_;       // worker only: back_ turned upright, to be handed over

    mutable std::mutex readyLock_;
    QImage ready_;             // the newest finished picture
    QPoint readyAt_;           // and its place
    bool readyShown_ = false;  // false: nothing to show (the buffers are kept)

    std::atomic<uint64_t> composed_{0};
    std::atomic<uint64_t> painted_{0};
    std::thread thread_;
};
