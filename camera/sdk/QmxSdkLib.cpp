#include "camera/sdk/QmxSdkLib.h"

#include "camera/sdk/InstanceClaim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Larger rings than this are refused as an allocation failure.
constexpr int64_t kMaxRingBytes = int64_t{2} << 30;

uint8_t* ZeroedBlock(int64_t bytes) {
    if (bytes <= 0) return nullptr;
    return new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]();
}

// Device paths of the instances that a capture thread of this process
// streams from (entered at the start, taken out when the thread ends), of
// the instances that owners have claimed (InstanceClaim), and of the
// instances that camera objects open because they found them free
// (OpenFirstInstance), all guarded by gStreamingLock. They are made once and
// never destroyed: a thread that probes the cameras may still make a camera
// object while the process ends, after the statics have gone.
struct OpeningInstance {
    int count = 0;                      // opens under way
    std::shared_ptr<pyr::Event> over;   // manual reset: set when the last has ended
};
struct InstanceRecords {
    std::mutex lock;
    std::multiset<std::string> streaming;
    std::set<std::string> claimed;
    std::map<std::string, OpeningInstance> opening;
    int openWaiters = 0;
};
InstanceRecords& TheInstanceRecords() {
    static InstanceRecords* const records = new InstanceRecords();  // kept for the process
    return *records;
}
std::mutex& gStreamingLock = TheInstanceRecords().lock;
std::multiset<std::string>& gStreamingPaths = TheInstanceRecords().streaming;
std::set<std::string>& gClaimedPaths = TheInstanceRecords().claimed;
std::map<std::string, OpeningInstance>& gOpeningPaths = TheInstanceRecords().opening;
int& gOpenWaiters = TheInstanceRecords().openWaiters;  // owners waiting in InstanceClaim::WaitForOpens

// Under gStreamingLock.
bool InUseLocked(const std::string& path) {
    return gStreamingPaths.count(path) != 0 || gClaimedPaths.count(path) != 0;
}

void ClaimStreaming(const char* path) {
    std::lock_guard<std::mutex> g(gStreamingLock);
    gStreamingPaths.insert(path);
}

void ReleaseStreaming(const char* path) {
    std::lock_guard<std::mutex> g(gStreamingLock);
    auto it = gStreamingPaths.find(path);
    if (it != gStreamingPaths.end()) gStreamingPaths.erase(it);
}

} // namespace

CQmxSdkLib::CQmxSdkLib() {
    // The events live as long as the object; a start resets them, so a frame
    // waiter never meets an event that has gone.
    capture.frameEvent = std::make_unique<pyr::Event>(false);
    capture.endEvent = std::make_unique<pyr::Event>(true);
    capture.stopEvent = std::make_unique<pyr::Event>(true);
}

CQmxSdkLib::~CQmxSdkLib() {
    if (capture.stopped.load() == 0 || capture.captureThread.joinable()) StopCapture();
    FreeBuffers();
}

void CQmxSdkLib::SetBaseName(const char* name) {
    std::snprintf(baseName, sizeof baseName, "%s", name ? name : "");
}

void CQmxSdkLib::FormatPath(int n, char* out, size_t size) const {
    std::snprintf(out, size, "\\\\.\\%s-%d", baseName, n);
}

CommandResult CQmxSdkLib::SendCommand(CommandBlock& block, bool hasReply) const {
    return SendCommandBlock(devicePath, block, hasReply);
}

// ---------------------------------------------------------------- devices

void CQmxSdkLib::EnumerateDevices() {
    for (int i = 0; i < kQmxMaxDevices; ++i) {
        char path[128];
        FormatPath(i, path, sizeof path);
        pyr::DeviceHandle h = OpenCameraDevice(path);
        present[i] = h != pyr::kNoDevice ? 1 : 0;
        CloseCameraDevice(h);
    }
    instance = 0;
}

int CQmxSdkLib::IsDevicePresent(int n) const {
    return n >= 0 && n < kQmxMaxDevices ? present[n] : 0;
}

bool CQmxSdkLib::BeginFirstOpen() {
    char path[128];
    FormatPath(0, path, sizeof path);
    std::lock_guard<std::mutex> g(gStreamingLock);
    if (InUseLocked(path)) return false;
    OpeningInstance& o = gOpeningPaths[path];
    if (o.count++ == 0) o.over = std::make_shared<pyr::Event>(true);
    return true;
}

void CQmxSdkLib::EndFirstOpen() {
    char path[128];
    FormatPath(0, path, sizeof path);
    std::lock_guard<std::mutex> g(gStreamingLock);
    auto it = gOpeningPaths.find(path);
    if (it == gOpeningPaths.end() || --it->second.count > 0) return;
    it->second.over->Set();
    gOpeningPaths.erase(it);
}

bool InstanceClaim::Take(const CQmxSdkLib& camera, int n) {
    if (Held()) return true;
    if (n < 0 || n >= kQmxMaxDevices) return false;
    char path[128];
    camera.FormatPath(n, path, sizeof path);
    std::lock_guard<std::mutex> g(gStreamingLock);
    if (InUseLocked(path)) return false;
    gClaimedPaths.insert(path);
    path_ = path;
    return true;
}

bool InstanceClaim::WaitForOpens(pyr::Event* stop, uint32_t timeoutMs) {
    if (!Held()) return true;
    std::shared_ptr<pyr::Event> over;
    {
        std::lock_guard<std::mutex> g(gStreamingLock);
        auto it = gOpeningPaths.find(path_);
        if (it == gOpeningPaths.end()) return true;
        over = it->second.over;
        ++gOpenWaiters;
    }
    pyr::Event* const events[2] = {over.get(), stop};
    const int woke = pyr::WaitAny(events, stop ? 2 : 1, timeoutMs);
    std::lock_guard<std::mutex> g(gStreamingLock);
    --gOpenWaiters;
    return woke == 0;
}

int InstanceClaim::WaitingForOpens() {
    std::lock_guard<std::mutex> g(gStreamingLock);
    return gOpenWaiters;
}

void InstanceClaim::Release() {
    if (!Held()) return;
    {
        std::lock_guard<std::mutex> g(gStreamingLock);
        gClaimedPaths.erase(path_);
    }
    path_.clear();
}

int CQmxSdkLib::SelectDevice(int n) {
    if (n < 0 || n >= kQmxMaxDevices) return kQmxBadInstance;
    instance = n;
    FormatPath(n, devicePath, sizeof devicePath);
    return kQmxOk;
}

void CQmxSdkLib::Reset() {
    sixteenBit = 0;
    binning = 0;
}

int CQmxSdkLib::Open(int n) {
    Reset();
    const int r = SelectDevice(n);
    if (r != kQmxOk) return r;
    SetTransferBits(0);
    return kQmxOk;
}

void CQmxSdkLib::SendReset() {
    CommandBlock block(CMD_RESET);
    (void)SendCommand(block);
}

int CQmxSdkLib::SendFrameSize() {
    CommandBlock block = FrameSizeCommand(static_cast<uint32_t>(frameBytes));
    (void)SendCommand(block);
    return 1;
}

int CQmxSdkLib::SetTransferBits(int flag) {
    sixteenBit = flag;
    CommandBlock block(CMD_SET_BIT_DEPTH, {static_cast<uint8_t>(flag != 0 ? 1 : 0)});
    (void)SendCommand(block);
    return 1;
}

// ---------------------------------------------------------------- geometry

void CQmxSdkLib::FreeBuffers() {
    workBuffer.reset();
    colourBuffer.reset();
    ring.reset();
}

int CQmxSdkLib::SetGeometry(int32_t rowWidth_, int32_t xOffset_, int32_t outputWidth_, int32_t transferRows_,
                            int32_t yOffset_, int32_t outputRows_, int32_t slots) {
    // Rows as given; columns and offsets are checked too, so the window copy
    // never reads outside a slot.
    if (transferRows_ < 1 || outputRows_ < 1 || yOffset_ < 0 ||
        int64_t{yOffset_} + outputRows_ > transferRows_ || rowWidth_ < 1 || xOffset_ < 0 ||
        outputWidth_ < 1 || int64_t{xOffset_} + outputWidth_ > rowWidth_) {
        return kQmxBadWindow;
    }
    if (slots < 2) return kQmxTooFewSlots;
    // The ring is the capture thread's while it runs.
    if (capture.stopped.load() == 0) return kQmxCaptureRunning;

    FreeBuffers();
    // Indexes of an earlier, larger ring must not point past the new one.
    capture.readIndex.store(0);
    capture.writeIndex.store(0);
    capture.newest.store(0);
    capture.takenFrame.store(0);
    rowWidth = rowWidth_;
    xOffset = xOffset_;
    outputWidth = outputWidth_;
    transferRows = transferRows_;
    yOffset = yOffset_;
    outputRows = outputRows_;
    ringCount = slots;
    frameBytes = 0;
    slotBytes = 0;

    const int64_t product = int64_t{rowWidth_} * (int64_t{yOffset_} + outputRows_);
    const int64_t rounded = (product + 1023) / 1024 * 1024;
    if (rounded * 2 > pyr::kMaxDeviceBuffer || rounded * 2 * slots > kMaxRingBytes) {
        ringCount = 0;
        return kQmxNoMemory;
    }
    frameBytes = static_cast<int32_t>(rounded);

    workBuffer.reset(ZeroedBlock(int64_t{frameBytes} * 2));
    if (!workBuffer) return kQmxNoMemory;
    colourBuffer.reset(ZeroedBlock(int64_t{outputWidth_} * outputRows_ * 3));
    if (!colourBuffer) {
        workBuffer.reset();
        return kQmxNoMemory;
    }

    slotBytes = frameBytes * 2;
    ring.reset(new (std::nothrow) FrameSlot[static_cast<size_t>(slots)]);
    if (!ring) {
        FreeBuffers();
        return kQmxNoMemory;
    }
    for (int32_t i = 0; i < slots; ++i) {
        ring[i].block.reset(ZeroedBlock(slotBytes));
        if (!ring[i].block) {
            FreeBuffers();
            return kQmxNoMemory;
        }
        ring[i].data = ring[i].block.get();
    }
    SendFrameSize();
    return kQmxOk;
}

// ---------------------------------------------------------------- frame copies

namespace {

// True when the window lies inside a source of slotBytes bytes.
bool WindowFits(const CQmxSdkLib& c, int bytesPerPixel) {
    if (c.rowWidth < 1 || c.outputWidth < 1 || c.outputRows < 1 || c.xOffset < 0 || c.yOffset < 0 ||
        int64_t{c.xOffset} + c.outputWidth > c.rowWidth) {
        return false;
    }
    const int64_t lastByte = (int64_t{c.yOffset} + c.outputRows) * c.rowWidth * bytesPerPixel;
    return lastByte <= c.slotBytes;
}

} // namespace

int CQmxSdkLib::CopyWindow(void* destination, const uint8_t* source) {
    if (!destination || !source) return kQmxNullBuffer;
    const int bpp = sixteenBit ? 2 : 1;
    if (!WindowFits(*this, bpp)) return kQmxBadWindow;
    auto* dst = static_cast<uint8_t*>(destination);
    const size_t rowBytes = static_cast<size_t>(outputWidth) * bpp;
    const uint8_t* src = source + (static_cast<size_t>(yOffset) * rowWidth + xOffset) * bpp;
    for (int32_t r = 0; r < outputRows; ++r) {
        std::memcpy(dst, src, rowBytes);
        dst += rowBytes;
        src += static_cast<size_t>(rowWidth) * bpp;
    }
    return kQmxOk;
}

int CQmxSdkLib::ConvertWindowRgb(void* destination, const uint8_t* source) {
    if (!destination || !source) return kQmxNullBuffer;
    const int bpp = sixteenBit ? 2 : 1;
    if (!WindowFits(*this, bpp)) return kQmxBadWindow;
    auto* dst = static_cast<uint8_t*>(destination);
    for (int32_t r = 0; r < outputRows; ++r) {
        const uint8_t* src = source + (static_cast<size_t>(yOffset + r) * rowWidth + xOffset) * bpp;
        for (int32_t c = 0; c < outputWidth; ++c) {
            uint8_t v;
            if (bpp == 2) {
                const unsigned raw = src[2 * c] | (src[2 * c + 1] << 8);
                v = static_cast<uint8_t>(std::min(255u, raw >> 6));  // 14-bit to 8-bit
            } else {
                v = src[c];
            }
            *dst++ = v;
            *dst++ = v;
            *dst++ = v;
        }
    }
    return kQmxOk;
}

int CQmxSdkLib::ConvertRgb(void* destination, const uint8_t* source) {
    if (!destination || !source) return kQmxNullBuffer;
    if (!colourBuffer) return kQmxNoMemory;
    const int r = ConvertWindowRgb(colourBuffer.get(), source);
    if (r != kQmxOk) return r;
    std::memcpy(destination, colourBuffer.get(), static_cast<size_t>(outputWidth) * outputRows * 3);
    return kQmxOk;
}

int CQmxSdkLib::CopyWindowInterlaced(void* destination, const uint8_t* source) {
    if (!destination || !source) return kQmxNullBuffer;
    const int bpp = sixteenBit ? 2 : 1;
    if (!WindowFits(*this, bpp)) return kQmxBadWindow;
    // Rows 0, 2, 4, ... come first, then rows 1, 3, 5, ...
    const int32_t total = yOffset + outputRows;
    const int32_t evenRows = (total + 1) / 2;
    auto* dst = static_cast<uint8_t*>(destination);
    const size_t rowBytes = static_cast<size_t>(outputWidth) * bpp;
    for (int32_t r = yOffset; r < total; ++r) {
        const int32_t stored = (r % 2 == 0) ? r / 2 : evenRows + r / 2;
        std::memcpy(dst, source + (static_cast<size_t>(stored) * rowWidth + xOffset) * bpp, rowBytes);
        dst += rowBytes;
    }
    return kQmxOk;
}

// ---------------------------------------------------------------- frames

int CQmxSdkLib::GetImage(void* buffer, int x, int y, int raw) {
    (void)x;
    (void)y;
    if (!buffer) return kQmxNullBuffer;
    if (!ring || ringCount < 2) return 1;  // no geometry set: nothing to copy
    int32_t r = capture.readIndex.load();
    if (r < 0 || r >= ringCount) r = 0;
    const uint8_t* source = ring[r].data;
    int result = 0;
    if (raw == 1) {
        if (pixelFormat == 1) result = CopyWindow(buffer, source);
        else if (pixelFormat == 3) result = CopyWindowInterlaced(buffer, source);
    } else {
        result = ConvertWindowRgb(buffer, source);
    }
    capture.readIndex.store(r + 1 >= ringCount ? 0 : r + 1);
    return result;
}

int CQmxSdkLib::WaitImage() {
    if (capture.failed.load()) return kWaitFailed;
    if (capture.stopped.load()) return kWaitIdle;
    const int32_t count = capture.slotCount;
    // The newest finished frame (read before writeIndex, which the thread
    // moves first), unless it was given already.
    const uint64_t newest = capture.newest.load();
    const uint64_t frame = newest >> 32;
    const int32_t slot = static_cast<int32_t>(newest & 0xFFFFFFFFu);
    const int32_t r = capture.readIndex.load();
    int32_t w = capture.writeIndex.load();
    if (frame != 0 && slot != w && slot < count) {
        if (frame == capture.takenFrame.load()) return capture.frameEvent->Wait(kWaitImageLimitMs) ? kWaitAgain : kWaitFailed;
        capture.takenFrame.store(frame);
        capture.readIndex.store(slot);
        return kWaitFrame;
    }
    // Nothing finished yet, or a ring of two whose thread refills the newest
    // slot beside the reader's: the slot before writeIndex.
    if (w < r) w += count;
    if (w - r == 0) return capture.frameEvent->Wait(kWaitImageLimitMs) ? kWaitAgain : kWaitFailed;
    capture.readIndex.store((w - 1) % count);
    return kWaitFrame;
}

int CQmxSdkLib::StartCapture() {
    if (capture.stopped.load() == 0) return kQmxCaptureRunning;
    if (!ring || ringCount < 2) return 1;  // no geometry set: nothing to read into
    // A thread that ended on a failure and was not collected yet.
    if (capture.captureThread.joinable()) capture.captureThread.join();

    capture.transferBytes = sixteenBit ? frameBytes * 2 : frameBytes;
    capture.endEvent->Reset();
    capture.frameEvent->Reset();
    capture.stopEvent->Reset();
    capture.result.store(0);
    capture.failed.store(0);
    capture.writeIndex.store(0);
    capture.readIndex.store(0);
    capture.newest.store(0);
    capture.takenFrame.store(0);
    capture.slotCount = ringCount;
    capture.slots = ring.get();
    capture.path = devicePath;
    ClaimStreaming(devicePath);
    capture.stopped.store(0);
    capture.captureThread = std::thread(&CQmxSdkLib::CaptureThreadProc, &capture);
    return kQmxOk;
}

void CQmxSdkLib::CaptureThreadProc(CaptureState* s) {
    // The frame thread runs at a raised priority where the system allows it.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -5);

    // A stop ends every device wait of the thread at once, the open of a
    // camera that does not answer as well as a frame read.
    const pyr::DeviceCallLimit stoppable(pyr::kInfinite, s->stopEvent.get());
    pyr::DeviceHandle h = OpenCameraDevice(s->path);
    bool stopNow = false;
    {
        std::lock_guard<std::mutex> g(s->handleLock);
        s->threadHandle = h;
        stopNow = s->stopped.load() != 0;
    }
    if (h == pyr::kNoDevice) {
        // An open cut off by a stop is no failure.
        if (!stopNow) s->result.store(kQmxTransferFailed);
    } else if (!stopNow) {
        int allowance = 1;
        const uint32_t bytes = static_cast<uint32_t>(s->transferBytes);
        for (;;) {
            CommandBlock start(CMD_START_FRAME);
            uint32_t moved = 0;
            (void)DeviceTransfer(h, kCommandPipe, kCommandBlockBytes, start.bytes, &moved, 0);

            const int32_t w = s->writeIndex.load();
            uint8_t* slot = s->slots[w].data;
            moved = 0;
            const int rc = s->largeTransfer ? DeviceTransferLarge(h, kFramePipe, bytes, slot, &moved, 1)
                                            : DeviceTransfer(h, kFramePipe, bytes, slot, &moved, 1);
            if (rc != 0) {
                // A read cut off by a stop is no failure, and its slot holds no frame.
                if (s->stopped.load() != 0) break;
                s->result.store(kQmxTransferFailed);
            } else if (moved < bytes) {
                if (allowance == 1) {
                    allowance = 0;
                    continue;  // the slot is simply overwritten
                }
                s->result.store(kQmxTransferFailed);
            }
            int32_t next = w + 1 >= s->slotCount ? 0 : w + 1;
            if (next == s->readIndex.load()) next = next + 1 >= s->slotCount ? 0 : next + 1;
            s->writeIndex.store(next);
            // After writeIndex: a reader that sees this frame sees the thread off its slot.
            s->newest.store(((s->newest.load() >> 32) + 1) << 32 | static_cast<uint32_t>(w));
            s->frameEvent->Set();
            if (s->stopped.load() != 0 || s->result.load() == kQmxTransferFailed) break;
        }
    }
    {
        std::lock_guard<std::mutex> g(s->handleLock);
        s->threadHandle = pyr::kNoDevice;
    }
    CloseCameraDevice(h);
    ReleaseStreaming(s->path);
    const bool failed = s->result.load() == kQmxTransferFailed;
    s->failed.store(failed ? 1 : 0);
    s->stopped.store(1);
    // A reader waiting for a frame learns of the failure now, not when its
    // wait runs out (a device that could not be opened sent no frame at all).
    if (failed) s->frameEvent->Set();
    s->endEvent->Set();
}

int CQmxSdkLib::StopCapture() {
    if (capture.stopped.load() == 1 && capture.failed.load() == 0 && !capture.captureThread.joinable()) {
        return 0;
    }
    if (capture.stopped.load() == 0) {
        capture.stopped.store(1);
        // A read that hangs on the device is cut off, so the stop never waits
        // for a camera that has stalled.
        capture.stopEvent->Set();
        {
            std::lock_guard<std::mutex> g(capture.handleLock);
            if (capture.threadHandle != pyr::kNoDevice) pyr::CancelDeviceIo(capture.threadHandle);
        }
        capture.endEvent->Wait(pyr::kInfinite);
    }
    if (capture.captureThread.joinable()) capture.captureThread.join();
    const int result = capture.result.load();
    CloseCaptureEvents();
    capture.stopped.store(1);
    capture.failed.store(0);
    return result;
}

void CQmxSdkLib::CloseCaptureEvents() {
    capture.frameEvent->Reset();
    capture.endEvent->Reset();
}
