// Pictures of 16 bits per channel (48 bits per pixel), as image tools write
// them by default, made byte by byte for tests: a PNG (colour type 2, depth
// 16, one IDAT) and an uncompressed little-endian TIFF (one strip). The
// picture is one colour: red, green and blue as 16-bit samples.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <iterator>
#include <string>

namespace pyrtest {

namespace wide {

inline void Be32(std::string& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(char((v >> (8 * i)) & 0xFF));
}
inline void Le16(std::string& b, uint16_t v) {
    b.push_back(char(v & 0xFF));
    b.push_back(char(v >> 8));
}
inline void Le32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
}
inline void Chunk(std::string& png, const char* type, const std::string& data) {
    Be32(png, uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    Be32(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

} // namespace wide

// Compressed a row at a time, so a large picture never lies uncompressed in
// memory (one colour packs to a small file).
inline std::string Png48(uint32_t width, uint32_t height, uint16_t red, uint16_t green, uint16_t blue) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    wide::Be32(ihdr, width);
    wide::Be32(ihdr, height);
    ihdr += std::string("\x10\x02\x00\x00\x00", 5);  // depth 16, RGB, deflate, no filter, no interlace
    wide::Chunk(png, "IHDR", ihdr);
    std::string row(1 + size_t(width) * 6, '\0');  // filter none, then big-endian samples
    for (uint32_t x = 0; x < width; ++x) {
        const uint16_t v[3] = {red, green, blue};
        for (int k = 0; k < 3; ++k) {
            row[1 + 6 * x + 2 * k] = char(v[k] >> 8);
            row[2 + 6 * x + 2 * k] = char(v[k] & 0xFF);
        }
    }
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    std::string packed;
    char out[1 << 16];
    for (uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = last ? nullptr : reinterpret_cast<Bytef*>(row.data());
        z.avail_in = last ? 0 : uInt(row.size());
        int rc = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            packed.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
    }
    deflateEnd(&z);
    wide::Chunk(png, "IDAT", packed);
    wide::Chunk(png, "IEND", std::string());
    return png;
}

inline std::string Tiff48(uint32_t width, uint32_t height, uint16_t red, uint16_t green, uint16_t blue) {
    // Header, then the three BitsPerSample values, then the strip, then the directory.
    std::string t("II*\0", 4);
    const uint32_t bitsAt = 8;
    const uint32_t stripAt = bitsAt + 6;
    const uint32_t stripBytes = width * height * 6;
    const uint32_t dirAt = stripAt + stripBytes + (stripBytes & 1);
    wide::Le32(t, dirAt);
    for (int i = 0; i < 3; ++i) wide::Le16(t, 16);
    for (uint32_t i = 0; i < width * height; ++i)
        for (uint16_t v : {red, green, blue}) wide::Le16(t, v);
    if (stripBytes & 1) t.push_back('\0');
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    const Entry entries[] = {
        {256, 4, 1, width},      {257, 4, 1, height},          {258, 3, 3, bitsAt}, {259, 3, 1, 1},
        {262, 3, 1, 2},          {273, 4, 1, stripAt},         {277, 3, 1, 3},      {278, 4, 1, height},
        {279, 4, 1, stripBytes}, {284, 3, 1, 1},
    };
    wide::Le16(t, uint16_t(std::size(entries)));
    for (const Entry& e : entries) {
        wide::Le16(t, e.tag);
        wide::Le16(t, e.type);
        wide::Le32(t, e.count);
        if (e.type == 3 && e.count == 1) {
            wide::Le16(t, uint16_t(e.value));
            wide::Le16(t, 0);
        } else {
            wide::Le32(t, e.value);
        }
    }
    wide::Le32(t, 0);  // no further directory
    return t;
}

} // namespace pyrtest
