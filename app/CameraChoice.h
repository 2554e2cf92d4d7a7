// What the camera selection dialogs decide, without a window: the models and
// their transports, the present devices of a model (probed through a
// temporary camera device record), the temperature ranges a model offers in
// a language, the frame geometry of a model from section "Camera" of the
// settings file, the last choice remembered under section "New", and the OK
// rule of the new-camera dialog.
//
// Threading: any thread (the probes open device files and may wait for a
// camera server that hangs, so the dialogs run them off the user-interface
// thread).
#pragma once

#include "app/CameraSelection.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kCameraModelCount = 14;
inline constexpr const char* kNewSection = "New";
inline constexpr const char* kCameraSection = "Camera";
// The first three bytes of the default hardware address (a locally
// administered one); the default network address is kDefaultCameraAddress.
inline constexpr std::array<uint8_t, 3> kDefaultHwAddressPrefix = {0x02, 0x00, 0x00};

// How a model is reached.
enum class ModelReach { Usb, NetAddress, HwAddress, None };
ModelReach ReachOfModel(int cameraType);

// One present device of a USB model: its instance and the text the device
// list shows ("Device %d" with instance + 1).
struct ProbedDevice {
    int instance = 0;
    std::string label;
};
// The present devices of a USB model, instance 0 upwards; empty for the
// network models and for a model without a class. *unanswered (when given)
// tells that a device did not answer (a camera server that hangs): the list
// may then lack devices that are there.
std::vector<ProbedDevice> ProbeDevices(int cameraType, bool* unanswered = nullptr);

// The string ids of the range list of a model in a language (two entries, four
// in English).
std::vector<uint32_t> RangeStringIds(int cameraType, int language);

// The six frame-geometry values of a model's size class, read from section
// "Camera" of the settings file with the class's defaults.
CameraSize ReadCameraSize(int cameraType, const std::string& iniPath);

// The remembered choice of the new-camera dialog.
struct NewCameraDefaults {
    std::string table;
    std::array<uint8_t, 4> address = kDefaultCameraAddress;
};
// Reads section "New": the table path (default: the program folder's
// "TableLo.pyt" when it exists, else its "TableLo.dat") and the address; an
// octet outside 0 to 255 falls back to the default address's.
NewCameraDefaults LoadNewCameraDefaults(const std::string& iniPath, const std::string& programFolder);
// Writes section "New". False when the file could not be written.
bool SaveNewCameraDefaults(const std::string& iniPath, const NewCameraDefaults& defaults);

// Reads "Camera.IP1" .. "Camera.IP4" of a section ("Status" of a window
// settings file) with the default address; octets outside 0 to 255 fall back.
std::array<uint8_t, 4> ReadAddress(const std::string& path, const char* section, const char* keyPrefix);

// The address a live window takes from its settings file: "Camera.IP1" ..
// "Camera.IP4" of section "Status", each stored value taken as its low byte
// ("Camera.IP1" 383 is 127), as the window reads it; a missing key shows the
// default address's octet.
std::array<uint8_t, 4> ReadWindowAddress(const std::string& settingsPath);

// Section "Window" of a window settings file (the window's placement) and its
// key "Window_Max". Only a file holding that key is read when its window is
// created: the load dialog opens no other.
inline constexpr const char* kWindowPlacementSection = "Window";
inline constexpr const char* kWindowMaxKey = "Window_Max";
bool HasWindowSettings(const std::string& settingsPath);

// The new-camera dialog's OK rule: a model chosen; a device chosen unless the
// model is reached by address; and a file at the table path.
bool NewCameraOkAllowed(int cameraType, bool deviceChosen, const std::string& tablePath);

// Parses one hexadecimal byte of one or two digits ("0A", "ff", "a" = 0x0A);
// false for anything else (also an empty text).
bool ParseHexByte(const std::string& text, uint8_t* out);
