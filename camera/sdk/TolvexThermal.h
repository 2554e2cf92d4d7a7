// The thermal cameras with a fixed sensor: 320 x 240 (CTolvexK25Sdk, kind 20,
// "Camera.Type" 8) and 640 x 480 (CTolvexK27Sdk, kind 21, "Camera.Type" 9).
// Both deliver the capture window as it comes; the camera is told only the
// frame size.
#pragma once

#include "camera/sdk/QmxSdkLib.h"

#include <cstdint>

// What the two models share; the model classes below give the sensor size,
// the device base name and the extra register-6 pulse of the 320 x 240 camera.
class CTolvexThermalSdk : public CQmxSdkLib {
public:
    int32_t SensorWidth() const { return sensorWidth_; }
    int32_t SensorHeight() const { return sensorHeight_; }

    // Selects instance n and brings the camera up: reset, init, the full
    // sensor window, the frame size in registers 0 to 3, a 100 ms pause.
    // 0, or 22 at once for an instance above 7.
    int Open(int n);
    // Sets the capture window; 1 (nothing changed or sent) when it lies
    // outside the sensor, is smaller than 4 x 3 or the binning is not 0 to 3,
    // 17 or 18, or while the preview runs; else 0. The origin is kept but not
    // sent.
    int SetWindow(int32_t x, int32_t y, int32_t width, int32_t height, int32_t binning);
    // Slot 4: keeps the flag, sends the 16-bit depth whatever the flag, then
    // register 14 = 13 (flag set) or 12. Always 1.
    int SetTransferBits(int flag) override;

    // CMD_READ_WORD {flag ? 1 : 0, 0}; the register argument has no effect.
    // 1 with out = the reply word (low byte first), else 0 and out untouched.
    int ReadSensorWord(int32_t reg, uint16_t* out, int flag);
    // The sensor word shifted right by 7 bits: 1 when read, else 0.
    int GetSensorRaw(uint16_t* out);
    // CMD_WRITE_BUS {flag ? 1 : 0, register, value high, value low}; 1 when written.
    int WriteSensorBytes(uint8_t reg, uint16_t value, int flag);
    // CMD_WRITE_REGISTER {register, value}: 1 when sent.
    int WriteRegister(uint8_t reg, uint8_t value);

protected:
    CTolvexThermalSdk(const char* baseName, int32_t width, int32_t height, bool pulseRegister6);

private:
    // Sets the geometry for a width x height window and tells the camera the
    // frame size (end of open and of the window setter).
    void ApplyWindow(int32_t width, int32_t height);

    const int32_t sensorWidth_;
    const int32_t sensorHeight_;
    const bool pulseRegister6_;
};

inline constexpr const char* kTolvexK25BaseName = "TvexK25";
inline constexpr const char* kTolvexK27BaseName = "TvexK27";

class CTolvexK25Sdk : public CTolvexThermalSdk {
public:
    CTolvexK25Sdk();
};

class CTolvexK27Sdk : public CTolvexThermalSdk {
public:
    CTolvexK27Sdk();
};

// The binning codes the fixed-sensor and microbolometer window setters take.
constexpr bool IsAcceptedBinning(int32_t binning) {
    return (binning >= 0 && binning <= 3) || binning == 17 || binning == 18;
}
