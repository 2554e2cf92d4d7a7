#include "camera/sdk/MicrobolometerCameras.h"

#include "platform/Sync.h"

#include <cstring>

bool CMicrobolometerSdk::Link::SendCommand(const uint8_t* block) {
    CommandBlock b;
    std::memcpy(b.bytes, block, kCommandBlockBytes);
    return owner_.SendCommand(b, false) == CommandResult::Ok;
}

bool CMicrobolometerSdk::Link::QueryCommand(uint8_t* block) {
    CommandBlock b;
    std::memcpy(b.bytes, block, kCommandBlockBytes);
    const bool ok = owner_.SendCommand(b, true) == CommandResult::Ok;
    std::memcpy(block, b.bytes, kCommandBlockBytes);
    return ok;
}

void CMicrobolometerSdk::Link::Pause(uint32_t ms) { pyr::SleepMs(ms); }

CMicrobolometerSdk::CMicrobolometerSdk(MicroModel model) : link_(*this), core_(model, link_) {
    SetBaseName(MicroBaseName(model));
    EnumerateDevices();
    OpenFirstInstance([this] { (void)Open(0); });
}

CMicrobolometerSdk::~CMicrobolometerSdk() = default;

int CMicrobolometerSdk::SetTransferBits(int flag) {
    sixteenBit = flag;
    core_.SendBitDepth16();
    core_.WriteSensorRegister(14, flag != 0 ? 9 : 8);
    return 1;
}

void CMicrobolometerSdk::ApplyWindowGeometry() {
    const int32_t rows = TransferRowsOf(core_.Model());
    if (IsWideSensor(core_.Model())) {
        SetGeometry(windowWidth, 0, windowWidth, rows, 0, windowHeight, 4);
    } else {
        SetGeometry(windowWidth, 0, windowWidth, windowHeight, 0, windowHeight, 4);
    }
    capture.largeTransfer = core_.SendWindowRegisters(Window(), static_cast<uint32_t>(frameBytes)) ? 1 : 0;
}

int CMicrobolometerSdk::Open(int instance) {
    const int r = CQmxSdkLib::Open(instance);
    if (r != 0) return r;
    SendReset();
    const bool wide = IsWideSensor(core_.Model());
    if (wide) core_.SensorStartup();
    core_.ResetCalibration();
    if (!wide) core_.SensorStartup();
    windowX = 0;
    windowY = 0;
    windowWidth = core_.SensorWidth();
    windowHeight = core_.SensorHeight();
    binning = 0;
    ApplyWindowGeometry();
    return 0;
}

int CMicrobolometerSdk::SetWindow(int x, int y, int width, int height, int bin) {
    if (!MicroWindowAccepted(core_.Model(), x, y, width, height, bin)) return 1;
    // The ring belongs to the capture thread while it runs: a window can only
    // change once the preview has stopped.
    if (capture.stopped.load() == 0) return 1;
    windowX = x;
    windowY = y;
    windowWidth = width;
    windowHeight = height;
    binning = bin;
    ApplyWindowGeometry();
    return 0;
}

void CMicrobolometerSdk::CorrectFrame(uint16_t* frame) { core_.CorrectFrame(frame, Window()); }

int CMicrobolometerSdk::GetImage(void* buffer, int x, int y, int raw) { return GetImage(buffer, x, y, raw, 0); }

int CMicrobolometerSdk::GetImage(void* buffer, int /*x*/, int /*y*/, int /*raw*/, int /*flip*/) {
    if (buffer == nullptr) return kQmxNullBuffer;
    // No ring (the last geometry could not be set): there is no frame to give.
    if (!ring || ringCount < 1) return 1;
    int32_t index = capture.readIndex.load();
    if (index < 0 || index >= ringCount) index = 0;
    uint8_t* slot = ring[index].data;
    // The slot holds the window, rows of windowWidth pixels; the correction
    // stays inside it whatever the window.
    auto* pixels = reinterpret_cast<uint16_t*>(slot);
    const SensorWindow w = Window();
    const size_t bytes = static_cast<size_t>(outputWidth) * static_cast<size_t>(outputRows) * 2;
    if (w.PixelCount() * 2 == bytes && bytes <= static_cast<size_t>(slotBytes)) {
        // The delivered frame is the window: it is corrected on its way into
        // the buffer, one pass instead of a correction and a copy.
        core_.CorrectFrame(static_cast<uint16_t*>(buffer), pixels, w);
    } else {
        if (w.PixelCount() * 2 <= static_cast<size_t>(slotBytes)) CorrectFrame(pixels);
        if (bytes > static_cast<size_t>(slotBytes)) return 1;
        std::memcpy(buffer, slot, bytes);
    }
    capture.readIndex.store((index + 1) % ringCount);
    return 0;
}
