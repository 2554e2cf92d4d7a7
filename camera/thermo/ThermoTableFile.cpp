/*
 * Reads and writes thermo table files, building every integer from bytes so the layout is
 * little-endian on any host. ThermoTableVersionOf picks the layout from the first 24 bytes.
 * ParseThermoTableFile then finds where the count sits and hands that offset to ReadPoints, which
 * checks the count and the bounds before copying. The encoders write the same layouts.
 */
#include "camera/thermo/ThermoTableFile.h"

#include <cstring>

namespace {

int32_t GetI32(const uint8_t* p) {
    const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(v);
}

float GetF32(const uint8_t* p) {
    const uint32_t v = static_cast<uint32_t>(GetI32(p));
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

void PutI32(std::string& out, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutF32(std::string& out, float value) {
    uint32_t v;
    std::memcpy(&v, &value, sizeof v);
    PutI32(out, static_cast<int32_t>(v));
}

void PutPoints(std::string& out, const std::vector<ThermoPair>& points) {
    PutI32(out, static_cast<int32_t>(points.size()));
    for (const ThermoPair& p : points) {
        PutI32(out, p.raw);
        PutF32(out, p.temperature);
    }
}

// Reads count at countAt and the points after it, when all of them lie in the file.
bool ReadPoints(const uint8_t* data, size_t size, uint64_t countAt, ThermoTableFile& out) {
    // The first test keeps size - countAt from wrapping. With size 30 and countAt 28, only 2 bytes
    // remain, so the read is refused.
    if (countAt > size || size - countAt < 4) return false;
    const int32_t count = GetI32(data + countAt);
    if (count < 1 || count > kThermoMaxPoints) return false;
    const uint64_t pointsAt = countAt + 4;
    // count is at most 16384, so bytes is at most 131072 and the sum cannot overflow.
    const uint64_t bytes = static_cast<uint64_t>(count) * 8;
    if (pointsAt > size || size - pointsAt < bytes) return false;
    out.points.resize(static_cast<size_t>(count));
    const uint8_t* p = data + pointsAt;
    for (int32_t i = 0; i < count; ++i, p += 8) out.points[static_cast<size_t>(i)] = ThermoPair{GetI32(p), GetF32(p + 4)};
    return true;
}

} // namespace

std::string ThermoTableMagic(int version) {
    if (version < 1 || version > 4) return std::string();
    return "QUORIN THERMO TABLE " + std::to_string(version) + "000";
}

int ThermoTableVersionOf(const uint8_t* data, size_t size) {
    if (!data || size < kThermoMagicLength) return 0;
    for (int v = 1; v <= 4; ++v)
        if (std::memcmp(data, ThermoTableMagic(v).data(), kThermoMagicLength) == 0) return v;
    return 0;
}

bool ParseThermoTableFile(const uint8_t* data, size_t size, int32_t tableIndex, ThermoTableFile& out) {
    // out is reset first, so a failed parse leaves nothing from an earlier call.
    out = ThermoTableFile{};
    if (!data) return false;
    const int version = ThermoTableVersionOf(data, size);
    out.version = version;
    switch (version) {
    case 1:
        return ReadPoints(data, size, 24, out);
    case 2: {
        if (size < 28) return false;
        const int32_t tables = GetI32(data + 24);
        if (tableIndex < 0 || tableIndex >= tables) return false;
        // Index 2 reads its offset at 36. The offset counts from the start of the file, and a
        // negative one is refused before it is cast to unsigned.
        const uint64_t entryAt = 28 + 4 * static_cast<uint64_t>(tableIndex);
        if (entryAt > size || size - entryAt < 4) return false;
        const int32_t offset = GetI32(data + entryAt);
        if (offset < 0) return false;
        return ReadPoints(data, size, static_cast<uint64_t>(offset), out);
    }
    case 3:
        return ReadPoints(data, size, 28, out);
    case 4:
        if (size < 48) return false;
        for (int i = 0; i < 5; ++i) out.header4[i] = GetF32(data + 24 + 4 * i);
        return ReadPoints(data, size, 44, out);
    default:
        return ReadPoints(data, size, 0, out);
    }
}

std::string EncodeThermoTableFile(int version, const std::vector<ThermoPair>& points, const float* header4) {
    std::string out;
    // Version 2 and any version outside 1..4 get no magic here, so they come out headerless.
    if (version >= 1 && version <= 4 && version != 2) out = ThermoTableMagic(version);
    // Four zero bytes fill 24..27 so that the count lands at 28.
    if (version == 3) PutI32(out, 0);
    if (version == 4)
        for (int i = 0; i < 5; ++i) PutF32(out, header4 ? header4[i] : 0.0f);
    PutPoints(out, points);
    return out;
}

std::string EncodeThermoTableFileV2000(const std::vector<std::vector<ThermoPair>>& tables) {
    std::string out = ThermoTableMagic(2);
    PutI32(out, static_cast<int32_t>(tables.size()));
    // With two tables, the first starts at 36 and the second 4 + 8 x count bytes later.
    int64_t at = 28 + 4 * static_cast<int64_t>(tables.size());
    for (const auto& t : tables) {
        PutI32(out, static_cast<int32_t>(at));
        at += 4 + 8 * static_cast<int64_t>(t.size());
    }
    for (const auto& t : tables) PutPoints(out, t);
    return out;
}
