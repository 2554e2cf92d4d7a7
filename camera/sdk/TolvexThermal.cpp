/*
 * Brings the fixed-sensor thermal cameras up and keeps their capture window. Each model
 * constructor sets the base name and enumerates the instances, then opens instance 0 through
 * OpenFirstInstance. Open resets and initialises the camera and applies the full sensor window.
 * Open and SetWindow both end in ApplyWindow, which sets a four-slot geometry, writes frameBytes
 * into registers 0 to 3, optionally pulses register 6, pauses, and picks the transfer path. The
 * sensor and register helpers each send one command block, through SendCommand or SendBusBytes on
 * the selected device path.
 */
#include "camera/sdk/TolvexThermal.h"

#include "platform/Sync.h"

namespace {

// Pause after the frame size has been written, before the camera streams.
constexpr uint32_t kSettleMs = 100;

} // namespace

CTolvexThermalSdk::CTolvexThermalSdk(const char* baseName, int32_t width, int32_t height, bool pulseRegister6)
    : sensorWidth_(width), sensorHeight_(height), pulseRegister6_(pulseRegister6) {
    SetBaseName(baseName);
    // This fills the presence table before the model constructors run OpenFirstInstance on
    // instance 0.
    EnumerateDevices();
}

CTolvexK25Sdk::CTolvexK25Sdk() : CTolvexThermalSdk(kTolvexK25BaseName, 320, 240, true) {
    OpenFirstInstance([this] { (void)Open(0); });
}

CTolvexK27Sdk::CTolvexK27Sdk() : CTolvexThermalSdk(kTolvexK27BaseName, 640, 480, false) {
    OpenFirstInstance([this] { (void)Open(0); });
}

int CTolvexThermalSdk::Open(int n) {
    // The base open resets the depth through SetTransferBits(0), so the
    // camera first sees {10, 1} and {37, 14, 12}.
    const int r = CQmxSdkLib::Open(n);
    // When the base open fails, nothing is sent and the window fields keep their previous values.
    if (r != kQmxOk) return r;
    SendReset();
    CommandBlock init(CMD_INIT);
    (void)SendCommand(init);
    // Open always returns to the full sensor with binning 0 and origin 0,0, whatever window was
    // set before.
    binning = 0;
    windowX = 0;
    windowY = 0;
    windowWidth = sensorWidth_;
    windowHeight = sensorHeight_;
    ApplyWindow(sensorWidth_, sensorHeight_);
    return kQmxOk;
}

int CTolvexThermalSdk::SetWindow(int32_t x, int32_t y, int32_t width, int32_t height, int32_t b) {
    // Compared in 64 bits so that huge arguments cannot wrap past the checks.
    if (x < 0 || y < 0 || width < 4 || height < 3) return 1;
    if (int64_t{x} + width > sensorWidth_ || int64_t{y} + height > sensorHeight_) return 1;
    if (!IsAcceptedBinning(b)) return 1;
    // The ring belongs to the capture thread while it runs: a window can
    // only change once the preview has stopped.
    if (capture.stopped.load() == 0) return 1;
    // The fields change only after every check has passed, so a rejected call leaves the previous
    // window and geometry in force.
    windowWidth = width;
    binning = b;
    windowX = x;
    windowY = y;
    windowHeight = height;
    ApplyWindow(width, height);
    return 0;
}

void CTolvexThermalSdk::ApplyWindow(int32_t width, int32_t height) {
    (void)SetGeometry(width, 0, width, height, 0, height, 4);
    const uint32_t f = static_cast<uint32_t>(frameBytes);
    // The bytes go low first. For example, f = 153600 (0x25800) writes 0x00, 0x58, 0x02 and 0x00
    // to registers 0 to 3.
    for (uint8_t reg = 0; reg < 4; ++reg) (void)WriteRegister(reg, static_cast<uint8_t>(f >> (8 * reg)));
    if (pulseRegister6_) {
        (void)WriteRegister(6, 16);
        (void)WriteRegister(6, 0);
    }
    pyr::SleepMs(kSettleMs);
    // This must follow SetGeometry, because it reads the frameBytes that SetGeometry has just set.
    capture.largeTransfer = frameBytes >= kLargeTransferBytes ? 1 : 0;
}

int CTolvexThermalSdk::SetTransferBits(int flag) {
    sixteenBit = flag;
    CommandBlock depth(CMD_SET_BIT_DEPTH, {1});
    (void)SendCommand(depth);
    (void)WriteRegister(14, flag ? 13 : 12);
    // The result ignores whether either send reached the camera.
    return 1;
}

int CTolvexThermalSdk::ReadSensorWord(int32_t /*reg*/, uint16_t* out, int flag) {
    CommandBlock b(CMD_READ_WORD, {static_cast<uint8_t>(flag ? 1 : 0), 0});
    if (SendCommand(b, true) != CommandResult::Ok) return 0;
    // A reply of {0x34, 0x12} gives 0x1234.
    if (out) *out = static_cast<uint16_t>(b[0] | b[1] << 8);
    return 1;
}

int CTolvexThermalSdk::GetSensorRaw(uint16_t* out) {
    uint16_t word = 0;
    if (!ReadSensorWord(0, &word, 1)) return 0;
    // For example, the word 0x1234 (4660) gives 36.
    if (out) *out = static_cast<uint16_t>(word >> 7);
    return 1;
}

int CTolvexThermalSdk::WriteSensorBytes(uint8_t reg, uint16_t value, int flag) {
    // The value goes high byte first, the reverse of the reply order in ReadSensorWord. For
    // example, 0x1234 sends 0x12 and then 0x34.
    const uint8_t payload[4] = {static_cast<uint8_t>(flag ? 1 : 0), reg, static_cast<uint8_t>(value >> 8),
                                static_cast<uint8_t>(value)};
    return SendBusBytes(devicePath, sizeof payload, payload) == CommandResult::Ok ? 1 : 0;
}

int CTolvexThermalSdk::WriteRegister(uint8_t reg, uint8_t value) {
    CommandBlock b(CMD_WRITE_REGISTER, {reg, value});
    return SendCommand(b) == CommandResult::Ok ? 1 : 0;
}
