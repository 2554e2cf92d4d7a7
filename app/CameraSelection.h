// The camera a live window opens: filled by the new-camera dialog, copied
// whole into the new live window and stored under section "Status" of the
// window settings file.
//
// Threading: a plain value; each owner keeps its own copy.
#pragma once

#include "camera/device/CameraKind.h"

#include <array>
#include <cstdint>
#include <string>

// The address a network camera has until one is given: what the new-camera
// dialog offers first, what the load dialog shows for a settings file without
// one, and what the live window then connects to.
inline constexpr std::array<uint8_t, 4> kDefaultCameraAddress = {192, 168, 1, 100};

struct CameraSelection {
    int32_t Type = 0;            // Camera.Type, 0 to 13
    int32_t DeviceIndex = 0;     // device instance handed to CameraDevice::Open
    uint8_t Ip[4] = {kDefaultCameraAddress[0], kDefaultCameraAddress[1], kDefaultCameraAddress[2],
                     kDefaultCameraAddress[3]};  // Camera.IP1 .. Camera.IP4
    uint8_t HwAddress[6] = {0, 0, 0, 0, 0, 0};
    std::string Table;           // Camera.Table: table file, or data set for types 8 to 13
    int32_t Range = 0;           // Camera.Range, 0 to 3
    CameraSize Size;             // Camera.Size.TH .. Camera.Size.EVS (EH x EV is the frame)

    bool operator==(const CameraSelection&) const = default;
};
