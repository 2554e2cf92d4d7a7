// Constants of the two network camera designs.
//
// Streaming design ("Camera.Type" 2 and 3): one connection to port 8888 gets
// the start command and then carries raw frames back to back; commands and the
// internal-temperature query open short connections of their own to port 8886.
// Message design ("Camera.Type" 4 and 5): a command link and a data link, both
// to port 8886, carry length-prefixed messages (big-endian length counting
// itself, one type byte, the payload).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t kLanStreamPort = 8888;
inline constexpr uint16_t kLanCommandPort = 8886;

// Frames of both designs: 320 x 240 pixels of 16 bits, low byte first.
inline constexpr int kNetFrameWidth = 320;
inline constexpr int kNetFrameHeight = 240;
inline constexpr size_t kNetFrameRowBytes = size_t(kNetFrameWidth) * 2;
inline constexpr size_t kNetFrameBytes = kNetFrameRowBytes * kNetFrameHeight;

// Time limits.
inline constexpr uint32_t kLanProbeTimeoutMs = 3000;    // the connect probe of port 8888
inline constexpr uint32_t kLanConnectTimeoutMs = 3000;  // any other connect of the streaming design
inline constexpr uint32_t kNetConnectTimeoutMs = 3000;  // a connect of a message-design link
inline constexpr uint32_t kLanWritableTimeoutMs = 1000; // wait for a socket to take a command
inline constexpr uint32_t kNetRecvWaitMs = 1000;        // each wait for more received bytes
inline constexpr uint32_t kNetSendWaitMs = 1000;        // each wait for room to send (a camera that reads nothing)
inline constexpr uint32_t kNetReconnectPauseMs = 600;   // pause before the command link reconnects
inline constexpr uint32_t kNetNucDropMs = 1000;         // frames after a NUC are thrown away
inline constexpr int kNetMaxFailures = 5;               // failed frame requests in a row: not answering
inline constexpr uint32_t kNetRetryPauseMs = 2000;      // pause between reconnects of a camera not answering

// Streaming design messages.
inline constexpr uint8_t kLanStartCommand[4] = {1, 0, 0, 0};
inline constexpr uint8_t kLanQueryCommand[4] = {16, 0, 0, 0};
inline constexpr uint8_t kLanCommandTag = 32;  // byte 0 of a one-shot command
inline constexpr uint8_t kLanModeOn = 3;       // byte 0 of the mode command
inline constexpr uint8_t kLanModeOff = 2;
inline constexpr size_t kLanCommandBytes = 6;
inline constexpr size_t kLanModeBytes = 6;
inline constexpr size_t kLanAnswerBytes = 16;  // the temperature answer is peeked up to this

// Message design.
inline constexpr size_t kNetHeaderBytes = 5;  // length (4) + type (1)
inline constexpr uint8_t kNetTypeFrame = 0;
inline constexpr uint8_t kNetTypeCommand = 1;
inline constexpr uint8_t kNetTypeTemperature = 2;
inline constexpr size_t kNetCommandBytes = 8;
inline constexpr size_t kNetTemperatureBytes = 11;
// The largest frame answer a camera may announce: header plus one frame.
inline constexpr uint32_t kNetMaxFrameMessage = uint32_t(kNetHeaderBytes + kNetFrameBytes);
// GetNetTemperature's answer when the data link gives no reading.
inline constexpr uint16_t kNetTemperatureFailed = 0xAAAA;

// Command codes, the same in both designs.
inline constexpr int kNetCommandRange = 0;    // value: the range register value
inline constexpr int kNetCommandSensor = 2;   // value 1: before a temperature query
inline constexpr int kNetCommandNuc = 6;      // value 1
inline constexpr int kNetCommandStart = 7;    // value 1
