// The base class of every USB camera model: finding the attached instances of
// the model, the selected instance and its device path, the frame geometry,
// the ring of frame slots and the device capture thread that streams frames
// from pipe 2 into the ring while the camera previews.
#pragma once

#include "camera/sdk/CameraPipe.h"
#include "platform/Sync.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// Result codes of the camera operations.
inline constexpr int kQmxOk = 0;
inline constexpr int kQmxTooFewSlots = 1;
inline constexpr int kQmxBadWindow = 4;
inline constexpr int kQmxNoMemory = 7;
inline constexpr int kQmxNullBuffer = 14;
inline constexpr int kQmxTransferFailed = 19;
inline constexpr int kQmxCaptureRunning = 21;
inline constexpr int kQmxBadInstance = 22;

// WaitImage answers.
inline constexpr int kWaitIdle = 0;
inline constexpr int kWaitFailed = 1;  // also: no frame within the wait limit
inline constexpr int kWaitAgain = 2;
inline constexpr int kWaitFrame = 3;

inline constexpr int kQmxMaxDevices = 8;
inline constexpr uint32_t kWaitImageLimitMs = 6000;
// Frames of this many bytes or more go through the large device controls.
inline constexpr int32_t kLargeTransferBytes = 3072000;

// One slot of the frame ring: a zeroed block of slotBytes bytes.
struct FrameSlot {
    std::unique_ptr<uint8_t[]> block;
    uint8_t* data = nullptr;
};

// What the device capture thread shares with the object's operations.
struct CaptureState {
    int32_t transferBytes = 0;
    std::unique_ptr<pyr::Event> frameEvent;  // auto reset: one per frame written
    std::unique_ptr<pyr::Event> endEvent;    // manual reset: the thread has ended
    std::unique_ptr<pyr::Event> stopEvent;   // manual reset: ends the thread's device waits (its open too)
    std::atomic<int32_t> result{0};          // 0 stopped on request, 19 transfer failure
    std::atomic<int32_t> stopped{1};         // 1: no capture runs (and the stop request)
    std::atomic<int32_t> failed{0};          // 1: ended with 19, not yet collected
    int32_t slotCount = 0;
    FrameSlot* slots = nullptr;
    std::atomic<int32_t> writeIndex{0};
    std::atomic<int32_t> readIndex{0};
    // The frame the thread finished last: its number since the start (from
    // 1; 0 none yet) in the high half, its slot in the low half. The slot is
    // not always the one before writeIndex: the thread steps over the
    // reader's slot, which then keeps an older frame.
    std::atomic<uint64_t> newest{0};
    std::atomic<uint64_t> takenFrame{0};  // number of the frame WaitImage last gave
    int32_t largeTransfer = 0;
    const char* path = nullptr;
    std::thread captureThread;

    // The thread's device handle, so a stop can cancel a read that hangs.
    std::mutex handleLock;
    pyr::DeviceHandle threadHandle = pyr::kNoDevice;
};

class CQmxSdkLib {
public:
    CQmxSdkLib();
    virtual ~CQmxSdkLib();
    CQmxSdkLib(const CQmxSdkLib&) = delete;
    CQmxSdkLib& operator=(const CQmxSdkLib&) = delete;

    // Virtual slots, in this order.
    // 0: copies the delivered window of a raw frame, row after row, into dst.
    virtual int CopyWindow(void* destination, const uint8_t* source);
    // 1: the window of a frame as 24-bit grey (blue, green, red per pixel).
    virtual int ConvertWindowRgb(void* destination, const uint8_t* source);
    // 2: slot 1 over the whole delivered frame, through the colour buffer.
    virtual int ConvertRgb(void* destination, const uint8_t* source);
    // 3: slot 0 for frames sent as two fields (even rows, then odd rows).
    virtual int CopyWindowInterlaced(void* destination, const uint8_t* source);
    // 4: chooses 16-bit (flag non-zero) or 8-bit pixels.
    virtual int SetTransferBits(int flag);

    void EnumerateDevices();
    int GetMaxDevices() const { return kQmxMaxDevices; }
    int IsDevicePresent(int n) const;
    int SelectDevice(int n);
    void Reset();
    int Open(int n);
    int GetDeviceIndex() const { return instance; }
    // What the model constructors do first: open instance 0 with `open`
    // unless it is in use (claimed, InstanceClaim.h, or streamed from by a
    // camera object of this process): then it is only selected, and the
    // window that owns this object opens its own instance before it starts.
    // Finding it free and beginning the open are one step: a window that
    // claims the instance meanwhile prepares it only after the open is over
    // (InstanceClaim::WaitForOpens), so the open's reset and depth never
    // land on that window's stream.
    template <class OpenFn>
    void OpenFirstInstance(OpenFn open) {
        if (!BeginFirstOpen()) {
            (void)SelectDevice(0);
            return;
        }
        struct Over {
            CQmxSdkLib& self;
            ~Over() { self.EndFirstOpen(); }
        } over{*this};
        open();
    }
    void SendReset();
    int SendFrameSize();
    int SetGeometry(int32_t rowWidth, int32_t xOffset, int32_t outputWidth, int32_t transferRows,
                    int32_t yOffset, int32_t outputRows, int32_t slots);
    int GetImage(void* buffer, int x, int y, int raw);
    int WaitImage();
    int StartCapture();
    int StopCapture();

    // Sends a command block to the selected instance (one device open per
    // exchange); for a command with a reply the block receives the reply.
    CommandResult SendCommand(CommandBlock& block, bool hasReply = false) const;

    // Fields (see the class comment); model classes set and read them.
    int32_t sixteenBit = 0;
    int32_t windowX = 0, windowY = 0, windowWidth = 0, windowHeight = 0;
    int32_t rowWidth = 0;
    int32_t xOffset = 0;
    int32_t outputWidth = 0;
    int32_t transferRows = 0;
    int32_t yOffset = 0;
    int32_t outputRows = 0;
    int32_t frameBytes = 0;
    std::unique_ptr<uint8_t[]> workBuffer;
    std::unique_ptr<uint8_t[]> colourBuffer;
    int32_t slotBytes = 0;
    int32_t ringCount = 0;
    int32_t pixelFormat = 1;
    char baseName[32] = {};
    int32_t binning = 0;
    int32_t present[kQmxMaxDevices] = {};
    int32_t instance = 0;
    CaptureState capture;
    std::unique_ptr<FrameSlot[]> ring;
    char devicePath[128] = {};

    // Sets baseName (cut to fit).
    void SetBaseName(const char* name);

private:
    friend class InstanceClaim;  // claims by device path
    static void CaptureThreadProc(CaptureState* state);
    void FreeBuffers();
    void FormatPath(int n, char* out, size_t size) const;
    // OpenFirstInstance: true when instance 0 was free and its open is
    // counted as under way now; EndFirstOpen ends it.
    bool BeginFirstOpen();
    void EndFirstOpen();
    void CloseCaptureEvents();
};
