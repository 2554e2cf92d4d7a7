/*
 * Encodes and decodes the binary pieces of a recording and of a raw image file: the header, the
 * calibration block, the tagged table record and the footer, and copies a frame's 16-bit rows into
 * the file's row stride. The Put and Get helpers write each integer byte by byte, low byte first,
 * so the layout does not depend on the host's byte order; a float travels as its 32-bit pattern.
 * The decoders of tagged records check size and tag before reading and answer nothing on a short
 * or foreign buffer. WriteRawImage builds a whole file in memory and hands it to one replace call.
 */
#include "capture/RecordingFormat.h"

#include "imaging/ImageBuffer.h"
#include "platform/FileAccess.h"

#include <algorithm>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>

// Low byte first: 0x1234 is stored as 34 12.
void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// memcpy takes the float's bit pattern without breaking aliasing rules; it is then stored like any
// u32.
void PutF32(uint8_t* p, float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    PutU32(p, bits);
}

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t GetU32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

float GetF32(const uint8_t* p) {
    const uint32_t bits = GetU32(p);
    float v = 0.0f;
    std::memcpy(&v, &bits, 4);
    return v;
}

// Magic and version are cut to their 16-byte fields; shorter ones leave the rest of the array as
// RecordingHeader started it.
RecordingHeader MakeRecordingHeader(std::string_view magic, std::string_view version, const pyr::SystemTime& start,
                                    uint32_t width, uint32_t height) {
    RecordingHeader h;
    std::memcpy(h.magic.data(), magic.data(), std::min(magic.size(), h.magic.size()));
    std::memcpy(h.version.data(), version.data(), std::min(version.size(), h.version.size()));
    h.startTime = start;
    h.width = width;
    h.height = height;
    return h;
}

// Layout: magic at 0, version at 16, headerSize at 32, eight u16 time fields from 36 (year through
// milliseconds, in that order), width at 52, height at 56, bits per pixel at 60.
void EncodeRecordingHeader(const RecordingHeader& h, uint8_t out[kRecordingHeaderSize]) {
    std::memcpy(out, h.magic.data(), 16);
    std::memcpy(out + 16, h.version.data(), 16);
    PutU32(out + 32, h.headerSize);
    const pyr::SystemTime& t = h.startTime;
    const uint16_t fields[8] = {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.milliseconds};
    for (int i = 0; i < 8; ++i) PutU16(out + 36 + 2 * i, fields[i]);
    PutU32(out + 52, h.width);
    PutU32(out + 56, h.height);
    PutU32(out + 60, h.bitsPerPixel);
}

// Reads every field exactly as stored and judges none of them; magic, version and sizes are for
// the caller to check.
RecordingHeader DecodeRecordingHeader(const uint8_t in[kRecordingHeaderSize]) {
    RecordingHeader h;
    std::memcpy(h.magic.data(), in, 16);
    std::memcpy(h.version.data(), in + 16, 16);
    h.headerSize = GetU32(in + 32);
    pyr::SystemTime& t = h.startTime;
    uint16_t* fields[8] = {&t.year, &t.month, &t.dayOfWeek, &t.day, &t.hour, &t.minute, &t.second, &t.milliseconds};
    for (int i = 0; i < 8; ++i) *fields[i] = GetU16(in + 36 + 2 * i);
    h.width = GetU32(in + 52);
    h.height = GetU32(in + 56);
    h.bitsPerPixel = GetU32(in + 60);
    return h;
}

// Each of the four 4-character groups may hold blanks or tabs, an optional sign, then digits;
// anything after the digits is ignored. Example: "0001000200000000" gives {1, 2, 0, 0}, and " -3x"
// as a group gives -3. At most four digits, so no overflow.
std::array<int32_t, 4> RecordingVersionGroups(const std::array<char, 16>& version) {
    std::array<int32_t, 4> groups{};
    for (size_t g = 0; g < 4; ++g) {
        const char* p = version.data() + 4 * g;
        size_t i = 0;
        while (i < 4 && (p[i] == ' ' || p[i] == '\t')) ++i;
        bool negative = false;
        if (i < 4 && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
        int32_t v = 0;
        while (i < 4 && p[i] >= '0' && p[i] <= '9') v = v * 10 + (p[i++] - '0');
        groups[g] = negative ? -v : v;
    }
    return groups;
}

bool HasPixels(const CapturedFrame& frame) {
    // The stride is compared with width * 2, so it must hold at least one full row of 16-bit
    // pixels.
    return frame.pixels != nullptr && frame.width > 0 && frame.height > 0 && frame.stride >= frame.width * 2;
}

CapturedFrame FrameViewOf(const ImageBuffer& raw16) {
    CapturedFrame v;
    // Any buffer that is not 16 bits per pixel, or has no pixels, yields an empty view, which
    // HasPixels then rejects.
    if (raw16.Bpp() != 16 || !raw16.Pixels()) return v;
    v.pixels = reinterpret_cast<const uint16_t*>(raw16.Pixels());
    v.stride = raw16.Stride();
    v.width = raw16.Width();
    v.height = raw16.Height();
    return v;
}

namespace {

// Copies a row with streaming stores when the target is 16-byte aligned and
// the row a whole number of 16-byte blocks: the target (a buffer another
// thread last wrote to the disk) is not read into the cache first, which
// takes a third or more off a large frame's copy.
void CopyRow(uint8_t* dst, const uint8_t* src, size_t bytes) {
#if defined(__SSE2__)
    // Streaming stores need an aligned target; the source is loaded unaligned, so only the target
    // is checked.
    if ((reinterpret_cast<uintptr_t>(dst) & 15) == 0 && bytes % 16 == 0) {
        auto* d = reinterpret_cast<__m128i*>(dst);
        const auto* s = reinterpret_cast<const __m128i*>(src);
        for (size_t i = 0; i < bytes / 16; ++i) _mm_stream_si128(d + i, _mm_loadu_si128(s + i));
        return;
    }
#endif
    std::memcpy(dst, src, bytes);
}

} // namespace

void CopyFramePixels(const CapturedFrame& frame, uint8_t* out) {
    // A file row is RecordingFrameStride(width) bytes; any bytes past the 2 * width pixel bytes
    // are zeroed, so the padding is written with known content.
    const size_t rowBytes = size_t(frame.width) * 2;
    const size_t stride = static_cast<size_t>(RecordingFrameStride(uint64_t(frame.width)));
    for (int32_t r = 0; r < frame.height; ++r) {
        uint8_t* dst = out + size_t(r) * stride;
        CopyRow(dst, reinterpret_cast<const uint8_t*>(frame.Row(r)), rowBytes);
        if (stride > rowBytes) std::memset(dst + rowBytes, 0, stride - rowBytes);
    }
#if defined(__SSE2__)
    _mm_sfence();  // the streamed bytes are visible before the buffer is handed on
#endif
}

namespace {

// The pairs a table stores: GetPairs, at most its count.
std::vector<ThermoPair> TablePairs(const ThermoTable& table) {
    // GetPairs may hold more entries than the table's count; a negative count keeps none.
    std::vector<ThermoPair> pairs = table.GetPairs();
    const size_t n = static_cast<size_t>(std::max(table.count, 0));
    if (pairs.size() > n) pairs.resize(n);
    return pairs;
}

void AppendPairs(std::string& out, const std::vector<ThermoPair>& pairs) {
    const size_t at = out.size();
    // Each pair takes kThermoPairSize bytes: raw as u32, then temperature as f32.
    out.resize(at + pairs.size() * kThermoPairSize);
    auto* p = reinterpret_cast<uint8_t*>(out.data() + at);
    for (const ThermoPair& pair : pairs) {
        PutU32(p, static_cast<uint32_t>(pair.raw));
        PutF32(p + 4, pair.temperature);
        p += kThermoPairSize;
    }
}

void AppendU32(std::string& out, uint32_t v) {
    uint8_t b[4];
    PutU32(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
}

void AppendF32(std::string& out, float v) {
    uint8_t b[4];
    PutF32(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
}

} // namespace

// Block layout: pair count (u32), offset (f32), then the pairs.
std::string EncodeCalibrationBlock(float offset, const std::vector<ThermoPair>& pairs) {
    std::string out;
    out.reserve(kCalibrationFixedSize + pairs.size() * kThermoPairSize);
    AppendU32(out, static_cast<uint32_t>(pairs.size()));
    AppendF32(out, offset);
    AppendPairs(out, pairs);
    return out;
}

std::string EncodeCalibrationBlock(const ThermoTable& table) {
    // The offset is atomic; a relaxed load is enough because only its value is needed here.
    return EncodeCalibrationBlock(table.offset.load(std::memory_order_relaxed), TablePairs(table));
}

// Table record: tag, record number (u32), then the calibration block of the table.
std::string EncodeTableRecord(uint32_t number, const ThermoTable& table) {
    std::string out(kTableRecordTag);
    AppendU32(out, number);
    out += EncodeCalibrationBlock(table);
    return out;
}

// Footer: tag, frame count (u32), table count (u32).
std::string EncodeRecordingFooter(const RecordingFooter& footer) {
    std::string out(kFooterTag);
    AppendU32(out, footer.frameCount);
    AppendU32(out, footer.tableCount);
    return out;
}

std::optional<RecordingFooter> DecodeRecordingFooter(const uint8_t* bytes, size_t size) {
    // A buffer shorter than a footer, or not starting with the footer tag, yields nothing.
    if (size < kRecordingFooterSize || std::memcmp(bytes, kFooterTag.data(), kRecordingTagSize) != 0) {
        return std::nullopt;
    }
    return RecordingFooter{GetU32(bytes + kRecordingTagSize), GetU32(bytes + kRecordingTagSize + 4)};
}

std::optional<RecordingTableRecord> DecodeTableRecord(const uint8_t* bytes, size_t size, size_t* used) {
    if (size < kTableRecordFixedSize || std::memcmp(bytes, kTableRecordTag.data(), kRecordingTagSize) != 0) {
        return std::nullopt;
    }
    const uint8_t* p = bytes + kRecordingTagSize;
    RecordingTableRecord rec;
    rec.number = GetU32(p);
    const uint32_t n = GetU32(p + 4);
    rec.offset = GetF32(p + 8);
    // A table record must hold 1 to kThermoMaxPoints pairs; this bounds the size computed next
    // before the buffer is trusted that far.
    if (n == 0 || n > static_cast<uint32_t>(kThermoMaxPoints)) return std::nullopt;
    // Example: n = 3 needs kTableRecordFixedSize + 3 * kThermoPairSize bytes; a shorter buffer
    // yields nothing.
    const size_t total = kTableRecordFixedSize + size_t{n} * kThermoPairSize;
    if (size < total) return std::nullopt;
    rec.pairs.resize(n);
    p = bytes + kTableRecordFixedSize;
    for (ThermoPair& pair : rec.pairs) {
        pair.raw = static_cast<int32_t>(GetU32(p));
        pair.temperature = GetF32(p + 4);
        p += kThermoPairSize;
    }
    // used is set only on success, so the caller can step past exactly this record.
    if (used) *used = total;
    return rec;
}

namespace {

// A raw image file: header, the table's calibration block, u32 0 and the
// pixel bytes that fill writes (RecordingFrameBytes of them).
template <class FillPixels>
bool WriteRawImageFile(const std::string& path, uint32_t width, uint32_t height, const ThermoTable& table,
                       FillPixels fill, std::string* error) {
    // The whole file is assembled in memory: a version 1 header stamped with the current local
    // time, the calibration block, four zero bytes, then the pixel area sized by
    // RecordingFrameBytes for fill to write.
    std::string bytes(kRecordingHeaderSize, '\0');
    EncodeRecordingHeader(
        MakeRecordingHeader(kRawImageMagic, kRecordingVersion1, pyr::LocalTimeNow(), width, height),
        reinterpret_cast<uint8_t*>(bytes.data()));
    bytes += EncodeCalibrationBlock(table);
    uint8_t zero[4] = {0, 0, 0, 0};
    bytes.append(reinterpret_cast<const char*>(zero), 4);
    const size_t at = bytes.size();
    bytes.resize(at + static_cast<size_t>(RecordingFrameBytes(width, height)));
    fill(reinterpret_cast<uint8_t*>(bytes.data() + at));

    // A failed save never destroys an earlier file of that name.
    if (!pyr::ReplaceFileContents(path, bytes)) {
        if (error) *error = "the file cannot be written";
        return false;
    }
    return true;
}

} // namespace

bool WriteRawImage(const std::string& path, const CapturedFrame& frame, const ThermoTable& table,
                   std::string* error) {
    // Without a usable 16-bit frame nothing is written and an earlier file stays as it was.
    if (!HasPixels(frame)) {
        if (error) *error = "no 16-bit frame to save";
        return false;
    }
    return WriteRawImageFile(
        path, static_cast<uint32_t>(frame.width), static_cast<uint32_t>(frame.height), table,
        [&](uint8_t* out) { CopyFramePixels(frame, out); }, error);
}

bool WriteRawImage(const std::string& path, const ImageBuffer& raw16, const ThermoTable& table, std::string* error) {
    const CapturedFrame view = FrameViewOf(raw16);
    const uint64_t stride = RecordingFrameStride(uint64_t(std::max(view.width, 0)));
    // When the buffer's stride differs from the file's, or it has no usable pixels, the row-by-row
    // path is taken, which copies with padding or reports the missing frame.
    if (!HasPixels(view) || uint64_t(raw16.Stride()) != stride) return WriteRawImage(path, view, table, error);
    // The buffer's rows are the file's rows: its bytes go as they are, the
    // padding of an odd width included.
    return WriteRawImageFile(
        path, static_cast<uint32_t>(view.width), static_cast<uint32_t>(view.height), table,
        [&](uint8_t* out) { std::memcpy(out, raw16.Pixels(), size_t(stride) * size_t(view.height)); }, error);
}
