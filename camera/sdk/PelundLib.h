// The converter-connected thermal cameras (kind 19, "Camera.Type" 0 and 1):
// their frame geometry is whatever the application sets; the camera adds a
// register bus behind the converter and a digital output.
#pragma once

#include "camera/sdk/QmxSdkLib.h"

#include <cstdint>

inline constexpr const char* kPelundBaseName = "DvikK30";

class CPelundLib : public CQmxSdkLib {
public:
    // Enumerates the instances and opens instance 0 (with a reset when it
    // could be selected); while another window streams from instance 0 it is
    // only selected.
    CPelundLib();

    // The base open (22 for an instance above 7 is returned as is), then the
    // reset command; 0.
    int Open(int n);

    // CMD_READ_WORD {bank, register}: 1 with out = the reply's 16-bit value
    // (low byte first); 0 when the device did not open or the reply failed,
    // out untouched.
    int ReadRegister(uint8_t reg, uint16_t* out, uint8_t bank);
    // CMD_WRITE_BUS {bank, register, value high, value low}: 1 when written.
    int WriteRegister(uint8_t reg, uint16_t value, uint8_t bank);
    // CMD_SET_OUTPUT {pattern}: 1 when written.
    int SetOutput(uint8_t pattern);
};
