// The recording (".pym") and raw image (".pyi") file formats, field by field:
// the 64-byte header both share, the calibration block, frame records, the
// table records and footer of version-2 recordings, and the raw image writer.
//
// Every multi-byte field is little-endian and written and read one field at a
// time. Plain functions without shared state: any thread.
#pragma once

#include "camera/thermo/ThermoTable.h"
#include "capture/FrameSinks.h"
#include "platform/Time.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ImageBuffer;

inline constexpr std::string_view kRecordingMagic = "PYRAVELLE REC   ";
inline constexpr std::string_view kRawImageMagic = "PYRAVELLE IMG   ";
inline constexpr std::string_view kRecordingVersion1 = "0001000000000000";
inline constexpr std::string_view kRecordingVersion2 = "0002000000000000";
inline constexpr std::string_view kTableRecordTag = "THREC TABLE    ";
inline constexpr std::string_view kFooterTag = "THREC FOOTER   ";

inline constexpr uint32_t kRecordingHeaderSize = 64;
inline constexpr uint32_t kRecordingBitsPerPixel = 16;
inline constexpr size_t kRecordingTagSize = 15;
// Tag, table number, pair count, offset.
inline constexpr size_t kTableRecordFixedSize = kRecordingTagSize + 12;
inline constexpr size_t kRecordingFooterSize = kRecordingTagSize + 8;
// Count and offset before the pairs of a calibration block.
inline constexpr size_t kCalibrationFixedSize = 8;
inline constexpr size_t kThermoPairSize = 8;
// The player keeps tables 1 to 100 of a version-2 recording.
inline constexpr uint32_t kRecordingTableSlots = 100;
// The largest frame side a reader accepts.
inline constexpr uint32_t kRecordingMaxSide = 4096;

// File name extensions.
inline constexpr std::string_view kRecordingExtension = ".pym";
inline constexpr std::string_view kRawImageExtension = ".pyi";
// The side file of a version-2 recording holding its table records: "%s.tmp".
inline constexpr std::string_view kRecordingSideSuffix = ".tmp";

struct RecordingHeader {
    std::array<char, 16> magic{};
    std::array<char, 16> version{};
    uint32_t headerSize = kRecordingHeaderSize;
    pyr::SystemTime startTime;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = kRecordingBitsPerPixel;
};

// A header with magic and version set from the texts and the other fields given.
RecordingHeader MakeRecordingHeader(std::string_view magic, std::string_view version, const pyr::SystemTime& start,
                                    uint32_t width, uint32_t height);
void EncodeRecordingHeader(const RecordingHeader& header, uint8_t out[kRecordingHeaderSize]);
RecordingHeader DecodeRecordingHeader(const uint8_t in[kRecordingHeaderSize]);

// The four 4-digit groups of a version text, each read like atoi (leading
// digits; "0001" is 1, "x" is 0).
std::array<int32_t, 4> RecordingVersionGroups(const std::array<char, 16>& version);

// Bytes per frame row in a file: the 16-bit row raised to a multiple of 4.
constexpr uint64_t RecordingFrameStride(uint64_t width) { return (width * 2 + 3) & ~uint64_t{3}; }
// Pixel bytes of one frame (stride x height).
constexpr uint64_t RecordingFrameBytes(uint64_t width, uint64_t height) {
    return RecordingFrameStride(width) * height;
}
// Frame record sizes: time + pixels (version 1, raw image); + table number (version 2).
constexpr uint64_t RecordingRecordBytesV1(uint64_t width, uint64_t height) {
    return 4 + RecordingFrameBytes(width, height);
}
constexpr uint64_t RecordingRecordBytesV2(uint64_t width, uint64_t height) {
    return 8 + RecordingFrameBytes(width, height);
}

// Whether a frame has pixels and a size (rows top first, written in order).
bool HasPixels(const CapturedFrame& frame);
// A 16-bit image buffer's rows in memory order, as a frame.
CapturedFrame FrameViewOf(const ImageBuffer& raw16);

// Copies a frame's pixels into out (RecordingFrameBytes bytes): each row's
// width x 2 bytes, then zero padding up to the file stride.
void CopyFramePixels(const CapturedFrame& frame, uint8_t* out);

// The calibration block: u32 count, f32 offset, then the pairs.
std::string EncodeCalibrationBlock(float offset, const std::vector<ThermoPair>& pairs);
// A table's calibration block (its pairs as GetPairs gives them, its offset).
std::string EncodeCalibrationBlock(const ThermoTable& table);

// A version-2 table record.
struct RecordingTableRecord {
    uint32_t number = 0;
    float offset = 0.0f;
    std::vector<ThermoPair> pairs;
};
std::string EncodeTableRecord(uint32_t number, const ThermoTable& table);

struct RecordingFooter {
    uint32_t frameCount = 0;
    uint32_t tableCount = 0;
};
std::string EncodeRecordingFooter(const RecordingFooter& footer);
// The footer when the bytes start with its tag.
std::optional<RecordingFooter> DecodeRecordingFooter(const uint8_t* bytes, size_t size);

// Parses one table record at the start of the bytes, which must begin with
// the table tag and hold the whole record with 1 to 16384 pairs. *used
// receives the record's size.
std::optional<RecordingTableRecord> DecodeTableRecord(const uint8_t* bytes, size_t size, size_t* used);

// Little-endian field helpers.
void PutU16(uint8_t* p, uint16_t v);
void PutU32(uint8_t* p, uint32_t v);
void PutF32(uint8_t* p, float v);
uint16_t GetU16(const uint8_t* p);
uint32_t GetU32(const uint8_t* p);
float GetF32(const uint8_t* p);

// Writes a raw image file of one frame with a table's calibration: header
// (magic "PYRAVELLE IMG   ", version 1, the local time now), calibration
// block, u32 0, the pixels. A frame's rows are padded with zeros up to the
// file stride; a 16-bit image buffer's bytes (whose rows already have that
// stride) go as they are, padding included. An existing file is replaced. On
// failure the partial file is removed and false returned; *error (when given)
// says why.
bool WriteRawImage(const std::string& path, const CapturedFrame& frame, const ThermoTable& table,
                   std::string* error = nullptr);
bool WriteRawImage(const std::string& path, const ImageBuffer& raw16, const ThermoTable& table,
                   std::string* error = nullptr);
