// The camera a live window opens: filled by the new-camera dialog, copied
// whole into the new live window and stored under section "Status" of the
// window settings file.
//
// Threading: a plain value; each owner keeps its own copy.
#pragma once

#include "camera/device/CameraKind.h"

#include <cstdint>
#include <string>

struct CameraSelection {
    int32_t Type = 0;            // Camera.Type, 0 to 13
    int32_t DeviceIndex = 0;     // device instance handed to CameraDevice::Open
    uint8_t Ip[4] = {0, 0, 0, 0};    // Camera.IP1 .. Camera.IP4
    uint8_t HwAddress[6] = {0, 0, 0, 0, 0, 0};
    std::string Table;           // Camera.Table: table file, or data set for types 8 to 13
    int32_t Range = 0;           // Camera.Range, 0 to 3
    CameraSize Size;             // Camera.Size.TH .. Camera.Size.EVS (EH x EV is the frame)

    bool operator==(const CameraSelection&) const = default;
};
