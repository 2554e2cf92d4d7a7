// The microbolometer camera models ("Camera.Type" 10 to 13): first-generation
// 384 x 288 and 640 x 480 cameras calibrated by a data set and an offset NUC
// computed here, and second-generation cameras that do their NUC themselves.
// Every frame taken with GetImage is corrected in its ring slot first.
#pragma once

#include "camera/sdk/Microbolometer.h"
#include "camera/sdk/QmxSdkLib.h"

#include <cstdint>

// What the four models share; the 384 x 288 and 640 x 480 variants differ only
// through their model.
class CMicrobolometerSdk : public CQmxSdkLib {
public:
    ~CMicrobolometerSdk() override;

    // Opens an instance: the base open, the reset, the sensor start-up, the
    // identity calibration and the full-sensor window. 0, or 22 for an
    // instance above 7.
    int Open(int instance);
    // 0 when set, 1 when refused (nothing changed then): a window outside the
    // sensor, a binning outside 0 to 3, 17 and 18, or a preview running.
    int SetWindow(int x, int y, int width, int height, int binning);
    // 16-bit (flag non-zero) or 8-bit pixels; the camera is always told 16.
    int SetTransferBits(int flag) override;
    // Corrects the slot at the read index into the buffer (the delivered
    // window; a delivery of another size than the window is corrected in the
    // slot and copied); 14 for a null buffer. x, y, raw and flip are not
    // used.
    int GetImage(void* buffer, int x, int y, int raw);
    int GetImage(void* buffer, int x, int y, int raw, int flip);
    // Corrects one frame that holds the current window.
    void CorrectFrame(uint16_t* frame);

    int StartNuc(int frames) { return core_.StartNuc(frames); }
    int SelectNucTable(int flag) { return core_.SelectNucTable(flag); }
    // The class-level register write: sends nothing; index 6 starts an
    // accumulation without the pulses. Always 1.
    int WriteRegister(int index, int value) { return core_.WriteRegister(index, value); }
    uint16_t ReadTemperatureWord() { return core_.ReadTemperatureWord(); }
    int GetSensorRaw(uint16_t* out) { return core_.GetSensorRaw(out); }
    int LoadDataSet(const char* path) { return core_.LoadDataSet(path); }
    int LoadDataSetW(const char16_t* path) { return core_.LoadDataSetW(path); }

    // The exchanges with the camera.
    int WriteSensorRegister(uint8_t reg, uint8_t value) { return core_.WriteSensorRegister(reg, value); }
    int ReadSensorRegister(uint8_t reg, uint8_t* out) { return core_.ReadSensorRegister(reg, out); }
    int WriteBusRegister(uint16_t address, uint8_t value) { return core_.WriteBusRegister(address, value); }
    int ReadBusRegister(uint16_t address, uint8_t* out) { return core_.ReadBusRegister(address, out); }
    int WriteCameraParam(uint8_t id, uint16_t value) { return core_.WriteCameraParam(id, value); }
    int ReadCameraParam(uint8_t id, uint16_t* out) { return core_.ReadCameraParam(id, out); }

    int SetSetting1(int32_t v) { return core_.SetSetting(1, v); }
    int SetSetting2(int32_t v) { return core_.SetSetting(2, v); }
    int SetSetting3(int32_t v) { return core_.SetSetting(3, v); }
    int SetSetting4(int32_t v) { return core_.SetSetting(4, v); }
    int SetSetting5(int32_t v) { return core_.SetSetting(5, v); }
    int SetSetting6(int32_t v) { return core_.SetSetting(6, v); }
    int SetSetting7(int32_t v) { return core_.SetSetting(7, v); }
    int SetSetting8(int32_t v) { return core_.SetSetting(8, v); }

    MicroModel Model() const { return core_.Model(); }
    MicrobolometerCore& Core() { return core_; }
    const MicrobolometerCore& Core() const { return core_; }
    // The capture window last set (by Open or SetWindow).
    SensorWindow Window() const { return SensorWindow{windowX, windowY, windowWidth, windowHeight}; }

protected:
    // Names the model's device, enumerates its instances and opens instance 0
    // (only selects it while another window streams from it).
    explicit CMicrobolometerSdk(MicroModel model);

private:
    // Carries the core's command blocks through this object's device.
    class Link : public SensorLink {
    public:
        explicit Link(CMicrobolometerSdk& owner) : owner_(owner) {}
        bool SendCommand(const uint8_t* block) override;
        bool QueryCommand(uint8_t* block) override;
        void Pause(uint32_t ms) override;

    private:
        CMicrobolometerSdk& owner_;
    };

    void ApplyWindowGeometry();

    Link link_;
    MicrobolometerCore core_;
};

// 384 x 288, first generation ("Camera.Type" 10), device "TvexK16".
class CTolvexK15Sdk : public CMicrobolometerSdk {
public:
    CTolvexK15Sdk() : CMicrobolometerSdk(MicroModel::Tolvex15) {}
};

// 640 x 480, first generation ("Camera.Type" 11), device "TvexK24".
class CTolvexK24Sdk : public CMicrobolometerSdk {
public:
    CTolvexK24Sdk() : CMicrobolometerSdk(MicroModel::Tolvex24) {}
};

// 384 x 288, second generation ("Camera.Type" 12), device "TvexK17".
class CTolvexK17Sdk : public CMicrobolometerSdk {
public:
    CTolvexK17Sdk() : CMicrobolometerSdk(MicroModel::Tolvex17) {}
};

// 640 x 480, second generation ("Camera.Type" 13), device "TvexK23".
class CTolvexK23Sdk : public CMicrobolometerSdk {
public:
    CTolvexK23Sdk() : CMicrobolometerSdk(MicroModel::Tolvex23) {}
};
