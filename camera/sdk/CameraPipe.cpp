/*
 * Moves bytes on the camera's pipes through device controls. Every transfer goes through Transfer,
 * which packs the pipe number into a four-byte index, low byte first, and issues one control with
 * the caller's buffer as output. DeviceTransfer and DeviceTransferLarge only choose the control
 * code. PipeRead and PipeWrite turn the result into kPipe codes and require the full length to
 * move. SendCommandBlock and SendBusBytes open the device for each call, write one block on pipe 0
 * and close the handle before returning.
 */
#include "camera/sdk/CameraPipe.h"

#include <algorithm>
#include <cstring>
#include <vector>

// For 153600 (0x25800) bytes 1..4 are 0x00, 0x58, 0x02, 0x00.
CommandBlock FrameSizeCommand(uint32_t frameBytes) {
    return CommandBlock(CMD_SET_FRAME_SIZE,
                        {static_cast<uint8_t>(frameBytes), static_cast<uint8_t>(frameBytes >> 8),
                         static_cast<uint8_t>(frameBytes >> 16), static_cast<uint8_t>(frameBytes >> 24)});
}

pyr::DeviceHandle OpenCameraDevice(const char* path) {
    if (!path) return pyr::kNoDevice;
    return pyr::OpenDevice(path);
}

int CloseCameraDevice(pyr::DeviceHandle& handle) {
    // An already cleared handle returns 0 without a close, so closing twice is harmless.
    if (handle == pyr::kNoDevice) return 0;
    pyr::CloseDevice(handle);
    handle = pyr::kNoDevice;
    return 1;
}

namespace {

int Transfer(uint32_t code, pyr::DeviceHandle handle, uint32_t pipe, uint32_t length, void* buffer,
             uint32_t* bytesMoved) {
    // The buffer is tested before the handle, so a null buffer with no device gives -2, not -3.
    if (!buffer) return -2;
    if (handle == pyr::kNoDevice) return -3;
    uint8_t pipeIndex[kCamDrvPipeIndexBytes] = {static_cast<uint8_t>(pipe), static_cast<uint8_t>(pipe >> 8),
                                                static_cast<uint8_t>(pipe >> 16), static_cast<uint8_t>(pipe >> 24)};
    uint32_t moved = 0;
    const bool ok = pyr::DeviceControl(handle, code, pipeIndex, sizeof pipeIndex, buffer, length, &moved);
    // The count is reported even when the control fails.
    if (bytesMoved) *bytesMoved = moved;
    return ok ? 0 : -1;
}

} // namespace

int DeviceTransfer(pyr::DeviceHandle handle, uint32_t pipe, uint32_t length, void* buffer, uint32_t* bytesMoved,
                   int flag) {
    return Transfer(flag == 1 ? IOCTL_CAM_BULK_INDIRECT : IOCTL_CAM_BULK_OUTDIRECT, handle, pipe, length, buffer,
                    bytesMoved);
}

int DeviceTransferLarge(pyr::DeviceHandle handle, uint32_t pipe, uint32_t length, void* buffer,
                        uint32_t* bytesMoved, int flag) {
    return Transfer(flag == 1 ? IOCTL_CAM_BULK_LARGE_INDIRECT : IOCTL_CAM_BULK_LARGE_OUTDIRECT, handle, pipe,
                    length, buffer, bytesMoved);
}

int PipeRead(pyr::DeviceHandle handle, uint32_t pipe, uint32_t length, void* buffer) {
    if (handle == pyr::kNoDevice) return kPipeNoHandle;
    uint32_t moved = 0;
    // A short transfer counts as kPipeFailed even when the control itself succeeded.
    if (DeviceTransfer(handle, pipe, length, buffer, &moved, 0) != 0 || moved != length) return kPipeFailed;
    return kPipeOk;
}

int PipeWrite(pyr::DeviceHandle handle, uint32_t pipe, uint32_t length, const void* buffer) {
    if (handle == pyr::kNoDevice) return kPipeNoHandle;
    if (!buffer) return kPipeFailed;
    // The data travels in the control's output buffer, which a device may
    // write back into: hand it a copy so the caller's bytes stay as they are.
    uint8_t small[kCommandBlockBytes];
    std::vector<uint8_t> large;
    uint8_t* copy = small;
    // Blocks that fit the stack array need no heap copy. Longer data goes into the vector, which
    // lives until the function returns.
    if (length > sizeof small) {
        large.resize(length);
        copy = large.data();
    }
    std::memcpy(copy, buffer, length);
    uint32_t moved = 0;
    if (DeviceTransfer(handle, pipe, length, copy, &moved, 1) != 0 || moved != length) return kPipeFailed;
    return kPipeOk;
}

int WriteBusBytes(pyr::DeviceHandle handle, size_t length, const uint8_t* payload) {
    CommandBlock block(CMD_WRITE_BUS);
    // A null payload sends no payload bytes. Longer payloads are cut to kBusPayloadMax, the bytes
    // after the command code.
    const size_t n = payload ? std::min(length, kBusPayloadMax) : 0;
    if (n > 0) std::memcpy(block.bytes + 1, payload, n);
    // The whole block is written whatever n is, so bytes past the payload are those the
    // CommandBlock constructor left.
    return PipeWrite(handle, kCommandPipe, kCommandBlockBytes, block.bytes);
}

CommandResult SendCommandBlock(const char* devicePath, CommandBlock& block, bool hasReply) {
    pyr::DeviceHandle h = OpenCameraDevice(devicePath);
    if (h == pyr::kNoDevice) return CommandResult::NoDevice;
    bool ok = PipeWrite(h, kCommandPipe, kCommandBlockBytes, block.bytes) == kPipeOk;
    if (ok && hasReply) {
        // The camera answers twice; only the second block is the reply.
        (void)PipeRead(h, kReplyPipe, kCommandBlockBytes, block.bytes);
        ok = PipeRead(h, kReplyPipe, kCommandBlockBytes, block.bytes) == kPipeOk;
    }
    // Reached on every path after a successful open, including a failed write or reply.
    CloseCameraDevice(h);
    return ok ? CommandResult::Ok : CommandResult::Failed;
}

CommandResult SendBusBytes(const char* devicePath, size_t length, const uint8_t* payload) {
    pyr::DeviceHandle h = OpenCameraDevice(devicePath);
    if (h == pyr::kNoDevice) return CommandResult::NoDevice;
    const bool ok = WriteBusBytes(h, length, payload) == kPipeOk;
    CloseCameraDevice(h);
    return ok ? CommandResult::Ok : CommandResult::Failed;
}
