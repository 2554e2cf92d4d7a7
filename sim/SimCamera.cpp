/*
 * Simulates a camera device that, once published through the device server, receives control calls
 * in OnControl and routes each by the little-endian pipe number in its first four input bytes to a
 * command write, a reply read or a frame read. Command writes are logged and passed to OnCommand
 * under commandLock_; when OnCommand answers, a decoy block and then the answer are queued for
 * reply reads to pop in order. Frame reads wait on cv_ for the stall, manual release and
 * frame-rate pacing, render outside mu_ under renderLock_, and then count the frame as delivered.
 * All shared state sits under mu_, and changes to state that a waiter tests notify cv_.
 */
#include "sim/SimCamera.h"

#include "platform/Sync.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace pyrsim {

namespace {

// Cancellation is not signalled through cv_, so WaitFor wakes at least this often (10 ms) to poll
// call.Cancelled().
constexpr uint64_t kWaitSliceUs = 10000;  // how often a waiting read looks for a cancel
constexpr int kWaitDone = 1;
constexpr int kWaitTimedOut = 0;
constexpr int kWaitCancelled = -1;

// A steady clock, so pacing and time-outs do not jump when the wall clock is changed.
uint64_t NowUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

// The width is kept at 1 or more, because RenderFrame divides the frame's pixel count by it.
SimCamera::SimCamera(SimCameraConfig config)
    : config_(std::move(config)),
      fps_(config_.framesPerSecond),
      frameWidth_(std::max(1, config_.sensorWidth)),
      scene_(config_.scene) {}

// By the time this base destructor runs, the subclass parts are already gone, which is why
// subclasses call Shutdown first.
SimCamera::~SimCamera() { Shutdown(); }

// ---------------------------------------------------------------- device

bool SimCamera::Publish(std::string* why) { return server_.Publish(DeviceName(), *this, {}, why); }

// The notify only makes waiting reads re-check their conditions; a read keeps waiting until its
// condition holds, it times out or its call is cancelled.
void SimCamera::Vanish() {
    server_.Remove(DeviceName());
    cv_.notify_all();
}

void SimCamera::Shutdown() { Vanish(); }

bool SimCamera::IsPublished() const { return server_.IsPublished(DeviceName()); }

// For example, baseName "SimCam" and instance 2 give "SimCam-2".
std::string SimCamera::DeviceName() const { return config_.baseName + "-" + std::to_string(config_.instance); }

std::string SimCamera::DevicePath() const { return "\\\\.\\" + DeviceName(); }

// ---------------------------------------------------------------- settings

void SimCamera::SetFrameRate(double fps) {
    std::lock_guard<std::mutex> g(mu_);
    fps_ = fps;
    // Zero restarts pacing: the next paced read is delivered at once and schedules from then,
    // rather than waiting for a due time computed at the old rate.
    nextDueUs_ = 0;
    cv_.notify_all();
}

void SimCamera::SetManualRelease(bool on) {
    std::lock_guard<std::mutex> g(mu_);
    manual_ = on;
    // Releases left over from before are dropped, so right after turning manual mode on no read
    // proceeds until ReleaseFrames is called.
    released_ = delivered_;
    cv_.notify_all();
}

void SimCamera::ReleaseFrames(uint64_t count) {
    std::lock_guard<std::mutex> g(mu_);
    // Releases accumulate: a read proceeds while released_ > delivered_, so ReleaseFrames(3) lets
    // exactly three more successful reads through.
    released_ += count;
    cv_.notify_all();
}

void SimCamera::SetTestPattern(bool on) {
    std::lock_guard<std::mutex> g(mu_);
    pattern_ = on;
}

void SimCamera::SetFrameWidth(int width) {
    std::lock_guard<std::mutex> g(mu_);
    frameWidth_ = std::max(1, width);
}

uint64_t SimCamera::FramesDelivered() const {
    std::lock_guard<std::mutex> g(mu_);
    return delivered_;
}

bool SimCamera::WaitFramesDelivered(uint64_t count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> g(mu_);
    // Returns false only if fewer than `count` frames have been delivered when the time-out
    // passes.
    return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return delivered_ >= count; });
}

uint64_t SimCamera::LargeFrameReads() const {
    std::lock_guard<std::mutex> g(mu_);
    return largeReads_;
}

bool SimCamera::WaitReadWaiting(uint64_t count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> g(mu_);
    // ReadFrame raises readsWaiting_ before it waits, so this holds once the reader has taken
    // `count` frames and has come back for another.
    return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                        [&] { return delivered_ >= count && readsWaiting_ > 0; });
}

uint16_t SimCamera::PatternPixel(uint64_t frame, size_t index) {
    // Values are 14-bit (0..16383). For frame 20000: pixel 0 = 20000 & 0x3FFF = 3616, pixel 1 =
    // 20000 >> 14 = 1, and pixel 5 = (60000 + 5) & 0x3FFF = 10853.
    if (index == 0) return static_cast<uint16_t>(frame & 0x3FFF);
    if (index == 1) return static_cast<uint16_t>((frame >> 14) & 0x3FFF);
    return static_cast<uint16_t>((frame * 3 + index) & 0x3FFF);
}

void SimCamera::InjectShortFrames(int count, uint32_t bytes) {
    std::lock_guard<std::mutex> g(mu_);
    // Each call replaces any count still pending; it does not add to it.
    shortFrames_ = count;
    shortBytes_ = bytes;
}

void SimCamera::InjectFailedFrames(int count) {
    std::lock_guard<std::mutex> g(mu_);
    failedFrames_ = count;
}

void SimCamera::InjectFailedWrites(int count) {
    std::lock_guard<std::mutex> g(mu_);
    failedWrites_ = count;
}

void SimCamera::SetStall(bool on) {
    std::lock_guard<std::mutex> g(mu_);
    stall_ = on;
    cv_.notify_all();
}

void SimCamera::SetAnswerOnce(bool on) {
    std::lock_guard<std::mutex> g(mu_);
    answerOnce_ = on;
}

// ---------------------------------------------------------------- state

std::vector<CommandBlock> SimCamera::Commands() const {
    std::lock_guard<std::mutex> g(mu_);
    // Returned as a copy taken under the lock, so callers can use it while writes continue to log.
    return {log_.begin(), log_.end()};
}

std::vector<CommandBlock> SimCamera::CommandsWithCode(uint8_t code) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<CommandBlock> out;
    for (const auto& b : log_) {
        if (b.code() == code) out.push_back(b);
    }
    return out;
}

void SimCamera::ClearCommands() {
    std::lock_guard<std::mutex> g(mu_);
    log_.clear();
}

uint64_t SimCamera::StartFrameCount() const {
    std::lock_guard<std::mutex> g(mu_);
    return startFrames_;
}

uint32_t SimCamera::FrameSize() const {
    std::lock_guard<std::mutex> g(mu_);
    return frameSize_;
}

bool SimCamera::SixteenBit() const {
    std::lock_guard<std::mutex> g(mu_);
    return sixteenBit_;
}

uint8_t SimCamera::OutputPattern() const {
    std::lock_guard<std::mutex> g(mu_);
    return output_;
}

uint8_t SimCamera::Register(uint8_t reg) const {
    std::lock_guard<std::mutex> g(mu_);
    return registers_[reg];
}

void SimCamera::SetRegister(uint8_t reg, uint8_t value) {
    std::lock_guard<std::mutex> g(mu_);
    registers_[reg] = value;
}

uint16_t SimCamera::Word(uint8_t bank, uint8_t reg) const {
    std::lock_guard<std::mutex> g(mu_);
    // The bank goes in the high byte and the register in the low byte, e.g. bank 2 and register 5
    // give key 0x0205; unset words read as 0.
    auto it = words_.find(static_cast<uint16_t>(bank << 8 | reg));
    return it == words_.end() ? 0 : it->second;
}

void SimCamera::SetWord(uint8_t bank, uint8_t reg, uint16_t value) {
    std::lock_guard<std::mutex> g(mu_);
    words_[static_cast<uint16_t>(bank << 8 | reg)] = value;
}

uint16_t SimCamera::Param(uint16_t id) const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = params_.find(id);
    return it == params_.end() ? 0 : it->second;
}

void SimCamera::SetParam(uint16_t id, uint16_t value) {
    std::lock_guard<std::mutex> g(mu_);
    params_[id] = value;
}

uint16_t SimCamera::CameraParam(uint8_t id) const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = cameraParams_.find(id);
    return it == cameraParams_.end() ? 0 : it->second;
}

bool SimCamera::HasCameraParam(uint8_t id) const {
    std::lock_guard<std::mutex> g(mu_);
    return cameraParams_.count(id) != 0;
}

// ---------------------------------------------------------------- model hooks

bool SimCamera::OnCommand(const CommandBlock& b, CommandBlock& reply) {
    // mu_ is held for the whole switch, so a subclass override that calls this base version while
    // holding StateLock() would deadlock, because std::mutex is not recursive.
    std::lock_guard<std::mutex> g(mu_);
    switch (b.code()) {
    case SimCmd::SetFrameSize:
        // A little-endian value in bytes 1..4, e.g. 00 10 00 00 gives 4096.
        frameSize_ = static_cast<uint32_t>(b[1]) | static_cast<uint32_t>(b[2]) << 8 |
                     static_cast<uint32_t>(b[3]) << 16 | static_cast<uint32_t>(b[4]) << 24;
        return false;
    case SimCmd::SetBitDepth:
        sixteenBit_ = b[1] != 0;
        return false;
    case SimCmd::WriteRegister:
        registers_[b[1]] = b[2];
        return false;
    case SimCmd::ReadRegister:
        reply[0] = registers_[b[1]];
        return true;
    case SimCmd::ReadWord: {
        auto it = words_.find(static_cast<uint16_t>(b[1] << 8 | b[2]));
        const uint16_t v = it == words_.end() ? 0 : it->second;
        // ReadWord answers low byte first, while ReadParam below answers high byte first: 0x1234
        // is replied as 34 12 here and as 12 34 there.
        reply[0] = static_cast<uint8_t>(v);
        reply[1] = static_cast<uint8_t>(v >> 8);
        return true;
    }
    case SimCmd::ReadParam: {
        // The id is the single byte b[1], so parameters stored with ids above 255 are never
        // answered by a command.
        auto it = params_.find(b[1]);
        const uint16_t v = it == params_.end() ? 0 : it->second;
        reply[0] = static_cast<uint8_t>(v >> 8);
        reply[1] = static_cast<uint8_t>(v);
        return true;
    }
    case SimCmd::SetOutput:
        output_ = b[1];
        return false;
    case SimCmd::CameraParam:
        // The id is taken from byte 3 and a big-endian value from bytes 4..5.
        cameraParams_[b[3]] = static_cast<uint16_t>(b[4] << 8 | b[5]);
        return false;
    default:
        return false;  // SimCmd::Init, SimCmd::Reset, SimCmd::WriteBus and the rest: logged only
    }
}

void SimCamera::RenderRaw(uint64_t index, uint16_t* dst, int width, int rows) {
    bool pattern;
    {
        std::lock_guard<std::mutex> g(mu_);
        // The flag is copied and mu_ released at once, so the long render does not block setters,
        // command writes or waiting reads.
        pattern = pattern_;
    }
    // dst must hold width * rows values.
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(rows);
    if (pattern) {
        for (size_t i = 0; i < n; ++i) dst[i] = PatternPixel(index, i);
    } else {
        scene_.Render(index, dst, width, rows);
    }
}

void SimCamera::RenderPicture(uint64_t index, int width, int rows) {
    bool pattern;
    {
        std::lock_guard<std::mutex> g(mu_);
        pattern = pattern_;
    }
    const SimCameraConfig& c = config_;
    // With the test pattern on, or with no picture configured, the whole frame is treated as
    // picture.
    if (pattern || c.pictureWidth <= 0 || c.pictureHeight <= 0) {
        RenderRaw(index, renderBuf_.data(), width, rows);
        return;
    }
    // The scene is laid out over the picture, so what moves in it stays in
    // the picture the program takes; the blanking carries nothing.
    std::fill(renderBuf_.begin(), renderBuf_.begin() + static_cast<std::ptrdiff_t>(width) * rows, uint16_t{0});
    const size_t pictureN = static_cast<size_t>(c.pictureWidth) * static_cast<size_t>(c.pictureHeight);
    // pictureBuf_ only grows, so its size can exceed pictureN after a smaller picture.
    if (pictureBuf_.size() < pictureN) pictureBuf_.resize(pictureN);
    RenderRaw(index, pictureBuf_.data(), c.pictureWidth, c.pictureHeight);
    // Columns are clipped to the frame. With frame width 388, pictureX 4 and pictureWidth 384, x0
    // = 4 and x1 = 388. With pictureX -2, x0 = 0 and the source starts at picture column 2 through
    // x0 - pictureX.
    const int x0 = std::clamp(c.pictureX, 0, width), x1 = std::clamp(c.pictureX + c.pictureWidth, 0, width);
    for (int r = 0; r < c.pictureHeight; ++r) {
        const int y = c.pictureY + r;
        // Rows that fall outside the frame are skipped; x0 >= x1 means the picture lies wholly to
        // the left or right of the frame.
        if (y < 0 || y >= rows || x0 >= x1) continue;
        const uint16_t* src = pictureBuf_.data() + static_cast<size_t>(r) * c.pictureWidth + (x0 - c.pictureX);
        std::copy(src, src + (x1 - x0), renderBuf_.data() + static_cast<size_t>(y) * width + x0);
    }
}

void SimCamera::RenderFrame(uint64_t index, std::span<uint8_t> out, bool sixteenBit) {
    int width;
    {
        std::lock_guard<std::mutex> g(mu_);
        width = frameWidth_;
    }
    const size_t bpp = sixteenBit ? 2 : 1;
    const size_t pixels = out.size() / bpp;
    // Rows are whole rows only. For example, 153600 bytes at 16 bits with width 320 give 76800
    // pixels and 240 rows; 1001 bytes at 8 bits give 3 rows, so n = 960 and 41 bytes are left
    // over.
    const int rows = static_cast<int>(pixels / static_cast<size_t>(width));
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(width);
    if (renderBuf_.size() < n) renderBuf_.resize(n);
    // With no full row, nothing is rendered, n is 0 and the memset below zeroes the whole buffer.
    if (rows > 0) RenderPicture(index, width, rows);
    uint8_t* p = out.data();
    if (sixteenBit) {
        for (size_t i = 0; i < n; ++i) {
            // Little-endian: low byte first.
            p[2 * i] = static_cast<uint8_t>(renderBuf_[i]);
            p[2 * i + 1] = static_cast<uint8_t>(renderBuf_[i] >> 8);
        }
    } else {
        // Drops the low 6 of 14 bits, so 16383 becomes 255.
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(renderBuf_[i] >> 6);
    }
    // Zeroes the tail that does not make a whole row (and the odd last byte of a 16-bit read).
    std::memset(p + n * bpp, 0, out.size() - n * bpp);
}

// ---------------------------------------------------------------- pipes

template <typename Pred>
int SimCamera::WaitFor(std::unique_lock<std::mutex>& lock, pyr::DeviceCall& call, Pred done, uint64_t timeoutUs) {
    // UINT64_MAX means wait with no limit, and it also avoids overflowing now + timeoutUs.
    const uint64_t end = timeoutUs == UINT64_MAX ? UINT64_MAX : NowUs() + timeoutUs;
    while (!done()) {
        const uint64_t now = NowUs();
        if (now >= end) return kWaitTimedOut;
        // mu_ is not held while the call is asked whether it was cancelled.
        lock.unlock();
        const bool cancelled = call.Cancelled();
        lock.lock();
        if (cancelled) return kWaitCancelled;
        // State may have changed while mu_ was released, so it is checked again before sleeping a
        // slice.
        if (done()) break;
        // Sleeps at most one slice or the time left (e.g. 3 ms left gives 3 ms); a notify or a
        // spurious wake just loops back to the checks.
        cv_.wait_for(lock, std::chrono::microseconds(std::min<uint64_t>(kWaitSliceUs, end - now)));
    }
    return kWaitDone;
}

void SimCamera::OnControl(pyr::DeviceCall& call) {
    const uint32_t code = call.code();
    // Only the four bulk-transfer codes are served.
    if (code != IOCTL_CAM_BULK_OUTDIRECT && code != IOCTL_CAM_BULK_INDIRECT &&
        code != IOCTL_CAM_BULK_LARGE_OUTDIRECT && code != IOCTL_CAM_BULK_LARGE_INDIRECT) {
        call.status = pyr::kStatusInvalidDeviceRequest;  // a code this camera does not serve
        return;
    }
    const auto in = call.input();
    if (in.size() < 4) {
        call.status = pyr::kStatusInvalidParameter;
        return;
    }
    // The pipe number is the first four input bytes, little-endian.
    const uint32_t pipe = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                          static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
    switch (pipe) {
    case kSimCommandPipe: WriteCommand(call); break;
    case kSimReplyPipe: ReadReply(call); break;
    case kSimFramePipe: ReadFrame(call); break;
    default: call.status = pyr::kStatusInvalidParameter; break;
    }
}

void SimCamera::WriteCommand(pyr::DeviceCall& call) {
    const auto out = call.output();
    call.SetReplyBytes(0);  // the bytes went out to the camera; nothing comes back
    {
        std::lock_guard<std::mutex> g(mu_);
        // A write that fails here is neither logged, counted nor passed to OnCommand.
        if (failedWrites_ > 0) {
            --failedWrites_;
            call.status = pyr::kStatusUnsuccessful;
            return;
        }
    }
    CommandBlock block;
    // Writes longer than one block are cut to a single block.
    std::memcpy(block.bytes, out.data(), std::min(out.size(), kCommandBlockBytes));

    // Holding commandLock_ across logging and OnCommand keeps the log order, the order OnCommand
    // sees blocks and the reply order the same. mu_ is released before OnCommand because the base
    // OnCommand takes it itself.
    std::lock_guard<std::mutex> serial(commandLock_);
    {
        std::lock_guard<std::mutex> g(mu_);
        // StartFrame blocks are always counted, even when logStartFrames keeps them out of the
        // log.
        if (block.code() == SimCmd::StartFrame) ++startFrames_;
        if (block.code() != SimCmd::StartFrame || config_.logStartFrames) {
            log_.push_back(block);
            while (log_.size() > config_.logLimit) log_.pop_front();
        }
    }
    CommandBlock reply;
    const bool hasReply = OnCommand(block, reply);
    if (hasReply) {
        std::lock_guard<std::mutex> g(mu_);
        // Every reply is preceded by a decoy block, so a reader must read pipe 1 twice. With
        // answerOnce_ only the decoy is queued, and at most 64 blocks are kept, dropping the
        // oldest.
        CommandBlock decoy;
        std::memset(decoy.bytes, 0xDD, kCommandBlockBytes);
        replies_.push_back(decoy);
        if (!answerOnce_) replies_.push_back(reply);
        while (replies_.size() > 64) replies_.pop_front();
        cv_.notify_all();
    }
    // Reports the full output size as written, even when it was longer than one block.
    call.bytesReturned = static_cast<uint32_t>(out.size());
    call.status = pyr::kStatusSuccess;
}

void SimCamera::ReadReply(pyr::DeviceCall& call) {
    const auto out = call.output();
    std::unique_lock<std::mutex> g(mu_);
    // The time-out is converted to microseconds in 64 bits, so 3000 ms becomes 3,000,000 µs
    // without overflow.
    const int w = WaitFor(g, call, [&] { return !replies_.empty(); }, uint64_t{config_.replyTimeoutMs} * 1000);
    if (w != kWaitDone) {
        call.status = w == kWaitTimedOut ? pyr::kStatusIoTimeout : pyr::kStatusCancelled;
        return;
    }
    // The block is copied and popped under the lock; the caller's buffer is filled after
    // unlocking.
    const CommandBlock block = replies_.front();
    replies_.pop_front();
    g.unlock();
    // A buffer shorter than a block gets only the block's first bytes.
    const size_t n = std::min(out.size(), kCommandBlockBytes);
    std::memcpy(out.data(), block.bytes, n);
    call.bytesReturned = static_cast<uint32_t>(n);
    call.status = pyr::kStatusSuccess;
}

void SimCamera::ReadFrame(pyr::DeviceCall& call) {
    const auto out = call.output();
    uint64_t index;
    uint32_t moved = static_cast<uint32_t>(out.size());
    bool sixteen;
    {
        std::unique_lock<std::mutex> g(mu_);
        // The raised count and the notify let WaitReadWaiting see that a reader is parked here.
        ++readsWaiting_;
        cv_.notify_all();
        // Waits with no limit until there is no stall and, in manual mode, a released frame is
        // left; only cancellation ends the wait otherwise.
        const int w = WaitFor(g, call, [&] { return !stall_ && (!manual_ || released_ > delivered_); }, UINT64_MAX);
        --readsWaiting_;
        if (w != kWaitDone) {
            call.status = pyr::kStatusCancelled;
            return;
        }
        if (!manual_ && fps_ > 0) {
            // Paced: frame k is due one period after frame k-1; a reader that
            // falls behind does not get a burst of frames afterwards.
            const uint64_t period = static_cast<uint64_t>(1e6 / fps_);
            const uint64_t now = NowUs();
            // With period 33333 and nextDueUs_ = 1,000,000: at now = 1,050,000, 1,033,333 < now,
            // so the schedule restarts at now; at now = 1,020,000 the frame is overdue, goes out
            // at once, and the next is due at 1,033,333.
            if (nextDueUs_ == 0 || nextDueUs_ + period < now) nextDueUs_ = now;
            const uint64_t due = nextDueUs_;
            // A predicate that is never true turns WaitFor into a cancellable sleep; a time-out is
            // the normal end.
            if (due > now && WaitFor(g, call, [] { return false; }, due - now) == kWaitCancelled) {
                call.status = pyr::kStatusCancelled;
                return;
            }
            // The next due time is advanced from `due`, not from now, so the cadence does not
            // drift.
            nextDueUs_ = due + period;
        }
        // A failed frame still uses up its paced time slot but leaves delivered_ as it is, so the
        // next good read renders the same index, and in manual mode the release is not used up.
        if (failedFrames_ > 0) {
            --failedFrames_;
            call.status = pyr::kStatusUnsuccessful;
            return;
        }
        if (shortFrames_ > 0) {
            --shortFrames_;
            // The whole buffer is still rendered; only the reported length shrinks. A 1000-byte
            // read gives 500 when shortBytes_ is 0, and 1000 when shortBytes_ is 4000.
            moved = shortBytes_ ? std::min<uint32_t>(shortBytes_, moved) : moved / 2;
        }
        // The index and depth are taken under mu_, so a SetBitDepth that arrives during rendering
        // applies from the next frame.
        index = delivered_;
        sixteen = sixteenBit_;
    }
    {
        // renderLock_ serialises use of scene_ and the render buffers; mu_ is free, so setters and
        // command writes go on during rendering.
        std::lock_guard<std::mutex> r(renderLock_);
        RenderFrame(index, out, sixteen);
    }
    {
        std::lock_guard<std::mutex> g(mu_);
        // The frame counts as delivered only after it is rendered, which wakes WaitFramesDelivered
        // and manual-release readers.
        ++delivered_;
        if (call.code() == IOCTL_CAM_BULK_LARGE_INDIRECT || call.code() == IOCTL_CAM_BULK_LARGE_OUTDIRECT) {
            ++largeReads_;
        }
        cv_.notify_all();
    }
    call.bytesReturned = moved;
    call.status = pyr::kStatusSuccess;
}

} // namespace pyrsim
