// Builds recordings and raw images byte by byte for the playback tests,
// independently of the recording writer: header, calibration block, frame
// records, table records and footer, little-endian field by field.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace playtest {

inline void U32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
}
inline void U16(std::string& b, uint16_t v) {
    b.push_back(char(v & 0xFF));
    b.push_back(char(v >> 8));
}
inline void F32(std::string& b, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    U32(b, u);
}

// Raw r is r / 100 degrees plus the offset (pairs 100 .. 16000).
struct Table {
    float offset = 0.0f;
    std::vector<std::pair<int32_t, float>> pairs{{100, 1.0f}, {8000, 80.0f}, {16000, 160.0f}};
};

inline std::string Header(const char* magic, const char* version, uint32_t w, uint32_t h, uint32_t headerSize = 64) {
    std::string b(magic, 16);
    b.append(version, 16);
    U32(b, headerSize);
    const uint16_t t[8] = {2026, 12, 1, 14, 10, 20, 30, 0};  // 2026-12-14 10:20:30, a Monday
    for (uint16_t v : t) U16(b, v);
    U32(b, w);
    U32(b, h);
    U32(b, 16);
    return b;
}

inline std::string Calibration(const Table& t) {
    std::string b;
    U32(b, uint32_t(t.pairs.size()));
    F32(b, t.offset);
    for (auto& p : t.pairs) {
        U32(b, uint32_t(p.first));
        F32(b, p.second);
    }
    return b;
}

inline uint32_t Stride(uint32_t w) { return (w * 2 + 3) & ~3u; }

// Pixels: value + x (rows top first, padded to the stride with zeros).
inline std::string Pixels(uint32_t w, uint32_t h, uint16_t value, uint16_t step = 0) {
    std::string b;
    for (uint32_t y = 0; y < h; ++y) {
        const size_t start = b.size();
        for (uint32_t x = 0; x < w; ++x) U16(b, uint16_t(value + step * x));
        b.resize(start + Stride(w), '\0');
    }
    return b;
}

struct FrameSpec {
    uint32_t time;
    uint16_t value;
    uint32_t table = 1;  // version 2
};

inline std::string Version1(uint32_t w, uint32_t h, const std::vector<FrameSpec>& frames, const Table& t = {}) {
    std::string b = Header("PYRAVELLE REC   ", "0001000000000000", w, h) + Calibration(t);
    for (auto& f : frames) {
        U32(b, f.time);
        b += Pixels(w, h, f.value);
    }
    return b;
}

inline std::string RawImage(uint32_t w, uint32_t h, uint16_t value, const Table& t = {}, uint16_t step = 0) {
    std::string b = Header("PYRAVELLE IMG   ", "0001000000000000", w, h) + Calibration(t);
    U32(b, 0);
    return b + Pixels(w, h, value, step);
}

inline std::string TableRecord(uint32_t number, const Table& t) {
    std::string b = "THREC TABLE    ";
    U32(b, number);
    return b + Calibration(t);
}

inline std::string Footer(uint32_t frames, uint32_t tables) {
    std::string b = "THREC FOOTER   ";
    U32(b, frames);
    U32(b, tables);
    return b;
}

// Frames of a version-2 recording (no tables, no footer).
inline std::string Version2Frames(uint32_t w, uint32_t h, const std::vector<FrameSpec>& frames) {
    std::string b = Header("PYRAVELLE REC   ", "0002000000000000", w, h);
    for (auto& f : frames) {
        U32(b, f.time);
        b += Pixels(w, h, f.value);
        U32(b, f.table);
    }
    return b;
}

inline std::string Version2(uint32_t w, uint32_t h, const std::vector<FrameSpec>& frames,
                            const std::vector<Table>& tables) {
    std::string b = Version2Frames(w, h, frames);
    for (size_t i = 0; i < tables.size(); ++i) b += TableRecord(uint32_t(i + 1), tables[i]);
    return b + Footer(uint32_t(frames.size()), uint32_t(tables.size()));
}

// Frames every step ms from 0, frame i holding value base + i.
inline std::vector<FrameSpec> EvenFrames(int n, uint32_t step, uint16_t base = 1000) {
    std::vector<FrameSpec> f;
    for (int i = 0; i < n; ++i) f.push_back({uint32_t(i) * step, uint16_t(base + i), 1});
    return f;
}

} // namespace playtest
