// The camera's pipes as the program reaches them: opening a camera device by
// its path, the pipe-transfer device controls, and the 64-byte command blocks
// written to the camera on pipe 0.
//
// Pipe 0 takes command blocks, pipe 1 gives the replies of the commands that
// have one, pipe 2 gives frame data.
#pragma once

#include "camera/sdk/CommandBlock.h"
#include "driver/public/CamDrvIoctl.h"
#include "platform/DeviceIo.h"

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kCommandPipe = 0;
inline constexpr uint32_t kReplyPipe = 1;
inline constexpr uint32_t kFramePipe = 2;

// Command codes (byte 0 of a command block).
inline constexpr uint8_t CMD_INIT = 1;
inline constexpr uint8_t CMD_START_FRAME = 2;
inline constexpr uint8_t CMD_FRAME_QUEUED = 3;
inline constexpr uint8_t CMD_WRITE_BUS = 4;
inline constexpr uint8_t CMD_READ_WORD = 5;
inline constexpr uint8_t CMD_RESET = 6;
inline constexpr uint8_t CMD_SET_FRAME_SIZE = 9;
inline constexpr uint8_t CMD_SET_BIT_DEPTH = 10;
inline constexpr uint8_t CMD_READ_PARAM = 12;
inline constexpr uint8_t CMD_WRITE_REGISTER = 37;
inline constexpr uint8_t CMD_READ_REGISTER = 38;
inline constexpr uint8_t CMD_SET_OUTPUT = 40;
inline constexpr uint8_t CMD_CAMERA_PARAM = 64;

// Bytes of payload a CMD_WRITE_BUS block carries at most.
inline constexpr size_t kBusPayloadMax = kCommandBlockBytes - 1;

// CMD_SET_FRAME_SIZE with the size in bytes 1..4, low byte first.
CommandBlock FrameSizeCommand(uint32_t frameBytes);

// Result codes of PipeRead and PipeWrite.
inline constexpr int kPipeOk = 0;
inline constexpr int kPipeNoHandle = 10;
inline constexpr int kPipeFailed = 12;

// Opens "\\.\Name-N"; pyr::kNoDevice when the device is absent.
pyr::DeviceHandle OpenCameraDevice(const char* path);
// Closes an open handle and clears it: 1 when one was open, else 0.
int CloseCameraDevice(pyr::DeviceHandle& handle);

// One pipe transfer: IOCTL_CAM_BULK_INDIRECT for flag 1, _OUTDIRECT for 0,
// with the pipe index as input and the buffer as output. -2 for a null buffer
// (tested first), -3 for a null handle, -1 when the control fails, else 0.
// bytesMoved (may be null) receives the bytes returned.
int DeviceTransfer(pyr::DeviceHandle handle, uint32_t pipe, uint32_t length, void* buffer,
                   uint32_t* bytesMoved, int flag);
// The same with the large-transfer codes.
int DeviceTransferLarge(pyr::DeviceHandle handle, uint32_t pipe, uint32_t length, void* buffer,
                        uint32_t* bytesMoved, int flag);

// 10 for a null handle; 12 when the transfer fails or moves another count than
// length; else 0. PipeRead uses flag 0, PipeWrite flag 1.
int PipeRead(pyr::DeviceHandle handle, uint32_t pipe, uint32_t length, void* buffer);
int PipeWrite(pyr::DeviceHandle handle, uint32_t pipe, uint32_t length, const void* buffer);

// A CMD_WRITE_BUS block carrying the first min(length, 63) payload bytes,
// written on pipe 0; PipeWrite's result.
int WriteBusBytes(pyr::DeviceHandle handle, size_t length, const uint8_t* payload);

// One command exchange as every camera class does it: open the device, write
// the block on pipe 0, for a command with a reply read pipe 1 twice into the
// block (the second read counts), close.
enum class CommandResult { Ok, NoDevice, Failed };
CommandResult SendCommandBlock(const char* devicePath, CommandBlock& block, bool hasReply);
// The same with a bus payload (CMD_WRITE_BUS).
CommandResult SendBusBytes(const char* devicePath, size_t length, const uint8_t* payload);
