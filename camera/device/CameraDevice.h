// The application's handle on one USB camera: the camera kind and the camera
// object of that kind's model class. Every operation a window performs on a
// USB camera goes through it; it forwards the call to the class that has the
// operation and gives a fixed answer for a kind that has none:
//   1  for open, window and geometry setting, frame taking and waiting and
//      preview start and stop (1 is their failure code);
//   0  for register access, mirroring, digital output, transfer depth, the
//      calibration operations, the device count and instance presence;
//  -1  for the device index.
// A record without a camera (kind 0, also every network camera) gives the
// fixed answers for everything.
//
// Every operation that reaches the camera is one chain of device calls
// (pyr::DeviceCallLimit): the first call that meets a camera that does not
// answer ends the operation, so a hung camera costs an operation one device
// wait (5 s), not one per command; and all its waits together never exceed
// kCameraCallLimitMs. A caller's own pyr::DeviceCallLimit (a shorter one, or one with a
// stop event) bounds it further.
//
// Threading: one thread at a time per record; the frame operations
// (GetPreviewStat, GetPreviewImage) may run on the capture thread while
// another thread sends commands.
#pragma once

#include "camera/device/CameraKind.h"

#include <cstdint>

// What one camera operation may wait for its camera in all, however many
// commands it sends (a slow but answering camera server included).
inline constexpr uint32_t kCameraCallLimitMs = 15000;

class CQmxSdkLib;
class CMicrobolometerSdk;

class CameraDevice {
public:
    CameraDevice() = default;
    ~CameraDevice() { Release(); }
    CameraDevice(const CameraDevice&) = delete;
    CameraDevice& operator=(const CameraDevice&) = delete;

    // Fills the record with a new object of the kind's class (its constructor
    // enumerates the model's instances and opens instance 0, or only selects
    // it while another window streams from it); an earlier
    // camera is released first. Kind is set only when an object was made; a
    // kind without a class leaves the record empty. True when it holds a camera.
    bool Fill(int32_t kind);
    // The same for the kind of a "Camera.Type".
    bool FillForCameraType(int32_t cameraType) { return Fill(CameraKindForType(cameraType)); }
    bool HasCamera() const { return camera != nullptr; }

    int GetMaxDevices() const;
    int IsDevicePresent(int instance) const;
    int GetDeviceIndex() const;
    int Open(int instance, int option);
    int SetGeometry(int32_t rowWidth, int32_t xOffset, int32_t outputWidth, int32_t transferRows,
                    int32_t yOffset, int32_t outputRows, int32_t slots);
    int SetWindow(int32_t x, int32_t y, int32_t width, int32_t height, int32_t binning);
    int SetTransferBits(int flag);
    int SetMirror(int on);
    int SetDigitalOutput(int pattern);
    // A register index: for the converter-connected cameras bank = index / 256
    // and register = index mod 256; the thermal cameras read their sensor word
    // whatever the index. 0 when the read fails.
    uint16_t ReadRegister(int32_t index);
    int WriteRegister(int32_t index, int32_t value);
    int GetSensorRaw(uint16_t* out);
    float GetSensorTemperature();
    int LoadDataSet(const char16_t* path);
    int StartNuc();
    // A first-generation microbolometer's offset NUC is accumulating frames:
    // its shutter is closed, so they show the shutter, not the scene. False
    // for every other kind. Any thread.
    bool NucAccumulating() const;
    int SelectNucTable(int flag);
    int GetPreviewImage(void* buffer, int x, int y, int raw, int flip);
    int GetPreviewStat();
    int StartPreview();
    int StopPreview();
    // Stops a capture still running, deletes the camera object and clears
    // the record. Always 1.
    int Release();

    int32_t Kind = CameraKindNone;
    CQmxSdkLib* camera = nullptr;

private:
    // The kind to dispatch on: the record's kind while it holds a camera,
    // else 0, so a kind without an object never reaches a class.
    int32_t Active() const { return camera ? Kind : CameraKindNone; }
    // The camera object of kinds 22 to 25.
    CMicrobolometerSdk* Micro() const;
};
