/*
 * Converts the remembered AVI compressor choice between its fixed 640-byte file form and a
 * CodecState, and turns a CodecState into the choice the export dialog works with.
 * EncodeCodecState and DecodeCodecState lay out and read the three UTF-16 fields, and the Read and
 * Write functions wrap them around whole-file access. The two-entry compressor table drives
 * OpenAviCompressor, ChoiceFromCodecState and ChooseAviCompressorKind. CodecStateOf and
 * AviStreamHandler map a choice back to stored codes and to the stream header's handler.
 */
#include "measure/AviCodecState.h"

#include "platform/FileAccess.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>

namespace {

// The uncompressed entry has no description, so OpenAviCompressor never returns it.
constexpr AviCompressorInfo kCompressors[] = {
    {kAviHandlerUncompressed, AviCompression::Uncompressed, nullptr},
    {kAviHandlerMotionJpeg, AviCompression::MotionJpeg, "Motion JPEG"},
};

void PutCode(uint8_t* field, uint32_t code) {
    for (int i = 0; i < 4; ++i) {
        // Each byte of the code, low byte first, becomes one 16-bit unit, and a byte of 0x80 or
        // more sign-extends: 0xE9 is stored as the bytes E9 FF. Only the first eight bytes of the
        // 64-byte field are touched, and the rest stay zero from the caller's array.
        const int8_t byte = int8_t(uint8_t(code >> (8 * i)));
        const uint16_t ch = uint16_t(int16_t(byte));  // sign-extended
        field[2 * i] = uint8_t(ch);
        field[2 * i + 1] = uint8_t(ch >> 8);
    }
}

uint32_t GetCode(const uint8_t* field) {
    uint32_t code = 0;
    // Only the low byte of each unit counts, so the high bytes that PutCode sign-extends are
    // ignored and a code reads back unchanged.
    for (int i = 0; i < 4; ++i) code |= uint32_t(field[2 * i]) << (8 * i);
    return code;
}

}  // namespace

std::array<uint8_t, kCodecStateFileBytes> EncodeCodecState(const CodecState& state) {
    std::array<uint8_t, kCodecStateFileBytes> out{};
    PutCode(out.data(), state.type);
    PutCode(out.data() + kCodecCodeFieldBytes, state.handler);
    std::u16string text = pyr::Utf8ToUtf16(state.description);
    // Text after an embedded zero unit is dropped, since the reader stops at the first zero unit.
    if (const size_t zero = text.find(u'\0'); zero != std::u16string::npos) text.resize(zero);
    if (text.size() > kCodecDescriptionMaxChars) {
        text.resize(kCodecDescriptionMaxChars);
        // Never half a surrogate pair.
        if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
    }
    // The description starts at byte 128. At most 127 units (254 bytes) are written, so at least
    // one zero unit follows inside the 512-byte field.
    uint8_t* d = out.data() + 2 * kCodecCodeFieldBytes;
    for (size_t i = 0; i < text.size(); ++i) {
        d[2 * i] = uint8_t(text[i]);
        d[2 * i + 1] = uint8_t(text[i] >> 8);
    }
    return out;
}

CodecState DecodeCodecState(const uint8_t* bytes, size_t size) {
    std::array<uint8_t, kCodecStateFileBytes> all{};
    // A short or null input is zero-padded to 640 bytes and a longer one is cut, so every field
    // read below stays inside the array.
    if (bytes) std::memcpy(all.data(), bytes, std::min(size, all.size()));
    CodecState state;
    state.type = GetCode(all.data());
    state.handler = GetCode(all.data() + kCodecCodeFieldBytes);
    if (state.handler == MakeFourCC('D', 'I', 'B', '\0')) state.handler = kAviHandlerUncompressed;
    const uint8_t* d = all.data() + 2 * kCodecCodeFieldBytes;
    // Counts units up to the first zero unit, at most 256 (the whole field), so a field with no
    // zero still ends inside the buffer.
    size_t units = 0;
    while (units < kCodecDescriptionFieldBytes / 2 && (d[2 * units] | d[2 * units + 1]) != 0) ++units;
    state.description = pyr::Utf16LeBytesToUtf8(d, 2 * units);
    return state;
}

std::string CodecStatePath(const std::string& dataFolder) { return dataFolder + kCodecStateFileName; }

bool ReadCodecStateFile(const std::string& path, CodecState& state) {
    // Resetting first means a failed read leaves the zero state, which ChoiceFromCodecState turns
    // into uncompressed frames.
    state = CodecState{};
    std::vector<uint8_t> bytes;
    if (!pyr::ReadWholeFile(path, bytes, kCodecStateFileBytes * 4)) return false;
    state = DecodeCodecState(bytes.data(), bytes.size());
    return true;
}

bool WriteCodecStateFile(const std::string& path, const CodecState& state) {
    const auto bytes = EncodeCodecState(state);
    // Whole or not at all: a reader never finds half a state.
    return pyr::ReplaceFileContents(path, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::span<const AviCompressorInfo> AviCompressors() { return kCompressors; }

const AviCompressorInfo* OpenAviCompressor(uint32_t type, uint32_t handler) {
    if (type != kAviCompressorTypeVideo) return nullptr;
    for (const AviCompressorInfo& c : kCompressors) {
        if (c.handler == handler && c.description) return &c;
    }
    return nullptr;
}

std::string UncompressedDescription(int language) {
    return language == 0 ? "全フレーム (未圧縮)" : "Full Frames (Uncompressed)";
}

AviCompressorChoice ChoiceFromCodecState(const CodecState& stored, int language) {
    AviCompressorChoice choice;
    choice.type = stored.type;
    choice.handler = stored.handler;
    if (const AviCompressorInfo* c = OpenAviCompressor(stored.type, stored.handler)) {
        choice.held = true;
        choice.compression = c->compression;
        choice.description = c->description;
        // The stored description must match the built-in one byte for byte; any difference leaves
        // the compressor held but not ready.
        choice.ready = stored.description == c->description;
        return choice;
    }
    choice.compression = AviCompression::Uncompressed;
    choice.description = UncompressedDescription(language);
    choice.ready = true;
    return choice;
}

AviCompressorChoice ChooseAviCompressorKind(AviCompression compression, int32_t quality, int language) {
    AviCompressorChoice choice;
    choice.type = kAviCompressorTypeVideo;
    choice.compression = compression;
    // Quality is kept within 1 to 100: 0 becomes 1 and 150 becomes 100.
    choice.quality = std::clamp(quality, 1, 100);
    choice.ready = true;
    for (const AviCompressorInfo& c : kCompressors) {
        if (c.compression != compression) continue;
        choice.handler = c.handler;
        choice.held = c.description != nullptr;
        choice.description = c.description ? c.description : UncompressedDescription(language);
    }
    return choice;
}

CodecState CodecStateOf(const AviCompressorChoice& choice) {
    return CodecState{choice.type, choice.handler, choice.description};
}

uint32_t AviStreamHandler(const AviCompressorChoice& choice) {
    if (choice.compression == AviCompression::MotionJpeg) return kAviHandlerMotionJpeg;
    // A restored uncompressed choice keeps the handler code read from the file, so an unknown code
    // there gives 0 here.
    return choice.handler == kAviHandlerUncompressed ? kAviHandlerUncompressed : 0;
}
