// The AVI export's compressor: the two compressors offered (uncompressed
// frames and Motion JPEG), the choice the export dialog holds, and the codec
// state file "%sCodec.cpu" of the data folder that remembers the choice from
// one run to the next: 640 bytes, three fields of little-endian UTF-16 text
// padded with zero bytes (type code, handler code, description).
//
// Plain functions and values; the export dialog calls them on the
// user-interface thread.
#pragma once

#include "measure/AviWriter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

inline constexpr const char* kCodecStateFileName = "Codec.cpu";
inline constexpr size_t kCodecStateFileBytes = 640;
inline constexpr size_t kCodecCodeFieldBytes = 64;          // type code, then handler code
inline constexpr size_t kCodecDescriptionFieldBytes = 512;  // the description
inline constexpr size_t kCodecDescriptionMaxChars = 127;    // UTF-16 units before the terminating zero

// What the codec state file holds.
struct CodecState {
    uint32_t type = 0;
    uint32_t handler = 0;
    std::string description;  // UTF-8 here
    bool operator==(const CodecState&) const = default;
};

// The file's bytes: each code's four bytes, low byte first, as one UTF-16
// character each (the byte sign-extended); the description cut to 127 units.
std::array<uint8_t, kCodecStateFileBytes> EncodeCodecState(const CodecState& state);
// Reads the fields of size bytes (missing bytes count as zero). Each code is
// built from the low bytes of its first four characters; a handler code "DIB"
// followed by a zero byte becomes "DIB ".
CodecState DecodeCodecState(const uint8_t* bytes, size_t size);
// "%sCodec.cpu" of a folder ending with '/'.
std::string CodecStatePath(const std::string& dataFolder);
// Reads the file; a missing or unreadable file gives the zero state (false).
bool ReadCodecStateFile(const std::string& path, CodecState& state);
// Writes the file whole (replacing it at once). False when it cannot be written.
bool WriteCodecStateFile(const std::string& path, const CodecState& state);

// A compressor of ours: Motion JPEG is the one that opens as a compressor
// (with a description of its own); uncompressed frames need none.
struct AviCompressorInfo {
    uint32_t handler;
    AviCompression compression;
    const char* description;
};
std::span<const AviCompressorInfo> AviCompressors();
// The compressor opened for a type and handler code, or null ("no handle").
const AviCompressorInfo* OpenAviCompressor(uint32_t type, uint32_t handler);

// The description of uncompressed frames in a language (0 Japanese, 1 English,
// 2 Chinese).
std::string UncompressedDescription(int language);

// The compressor the export dialog holds.
struct AviCompressorChoice {
    uint32_t type = 0;
    uint32_t handler = 0;
    AviCompression compression = AviCompression::Uncompressed;
    int32_t quality = 75;
    std::string description;  // shown in the dialog and stored in the file
    bool ready = false;       // chosen, or restored and still matching
    bool held = false;        // a compressor was opened for the codes
};

// The choice a stored state gives: a compressor whose description still
// matches is ready; one whose description differs is held but not ready (the
// user is asked before writing); codes that open no compressor (also the zero
// state of a missing file) give uncompressed frames, ready, described in the
// language, keeping the handler code read.
AviCompressorChoice ChoiceFromCodecState(const CodecState& stored, int language);
// The choice of a compressor picked by the user.
AviCompressorChoice ChooseAviCompressorKind(AviCompression compression, int32_t quality, int language);
// What the file keeps of a choice.
CodecState CodecStateOf(const AviCompressorChoice& choice);
// The stream header's handler code for a choice: the compressor's, "DIB " for
// uncompressed frames chosen as such, else 0.
uint32_t AviStreamHandler(const AviCompressorChoice& choice);
