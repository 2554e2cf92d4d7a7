#include "camera/sdk/PelundLib.h"

CPelundLib::CPelundLib() {
    SetBaseName(kPelundBaseName);
    EnumerateDevices();
    OpenFirstInstance([this] {
        if (CQmxSdkLib::Open(0) == kQmxOk) SendReset();
    });
}

int CPelundLib::Open(int n) {
    const int r = CQmxSdkLib::Open(n);
    if (r != kQmxOk) return r;
    SendReset();
    return kQmxOk;
}

int CPelundLib::ReadRegister(uint8_t reg, uint16_t* out, uint8_t bank) {
    CommandBlock b(CMD_READ_WORD, {bank, reg});
    if (SendCommand(b, true) != CommandResult::Ok) return 0;
    if (out) *out = static_cast<uint16_t>(b[0] | b[1] << 8);
    return 1;
}

int CPelundLib::WriteRegister(uint8_t reg, uint16_t value, uint8_t bank) {
    const uint8_t payload[4] = {bank, reg, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return SendBusBytes(devicePath, sizeof payload, payload) == CommandResult::Ok ? 1 : 0;
}

int CPelundLib::SetOutput(uint8_t pattern) {
    // Only a pattern that reached the camera counts as set: the alarm output
    // is the operator's signal and must not be reported on when it failed.
    CommandBlock b(CMD_SET_OUTPUT, {pattern});
    return SendCommand(b) == CommandResult::Ok ? 1 : 0;
}
