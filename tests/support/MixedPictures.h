// A folder of pictures of every kind the readers take, one solid colour each,
// named so that in name order each follows a picture of another size and
// depth (the order a thumbnail listing loads them in): PNG, BMP (8, 16 with
// and without bit fields, 32 with bit fields, 24), GIF (made by ImageMagick),
// TIFF and PNG of 16-bit grey samples and of 16 bits per channel, JPEG.
#pragma once

#include "imaging/ImageBuffer.h"
#include "imaging/PictureFiles.h"
#include "support/BitFieldBmps.h"
#include "support/TempDir.h"
#include "support/WidePictures.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace pyrtest {

struct MixedPicture {
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    int32_t loadedBpp = 0;      // the depth the reader gives
    uint8_t red = 0, green = 0, blue = 0;  // the colour it is shown in
    int tolerance = 0;          // for a lossy file
};

namespace mixed {

inline bool SaveSolid(const std::string& path, int32_t w, int32_t h, int32_t bpp, uint8_t r, uint8_t g, uint8_t b) {
    ImageBuffer picture;
    if (!picture.Create(w, h, bpp)) return false;
    if (bpp == 8) {
        // Colour-table entry r holds the colour (a PNG of 8 bits is grey: r = g = b).
        const RgbQuad entry{b, g, r, 0};
        picture.SetPalette(2, &entry, r, 1);
        std::fill(picture.Pixels(), picture.Pixels() + picture.PixelBytes(), r);
        return SaveImageFile(path, picture, 95) == 1;
    }
    if (bpp == 16) {
        // A 10-bit grey sample.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                picture.Row(y)[2 * x] = uint8_t(uint32_t(r) * 4);
                picture.Row(y)[2 * x + 1] = uint8_t((uint32_t(r) * 4) >> 8);
            }
        return SaveImageFile(path, picture, 95) == 1;
    }
    picture.FillRect(nullptr, MakeRgb(r, g, b));
    return SaveImageFile(path, picture, 95) == 1;
}

} // namespace mixed

// Makes the pictures in the folder; an empty list when one cannot be made.
inline std::vector<MixedPicture> MakeMixedPictureFolder(const TempDir& dir) {
    std::vector<MixedPicture> made = {
        {"a.png", 321, 77, 24, 200, 40, 10, 0},
        {"b.bmp", 60, 40, 8, 10, 200, 60, 0},
        {"c.gif", 50, 30, 24, 48, 96, 192, 0},
        {"d.tif", 33, 66, 16, 128, 128, 128, 0},
        // Five bits each: red 31, green 16, blue 4.
        {"e.bmp", 90, 20, 24, 255, 132, 33, 0},
        // 16 bits per channel: 0xFFFF, 0x8000, 0x2000.
        {"f.png", 45, 90, 48, 255, 128, 32, 0},
        // 5-6-5: red 20, green 40, blue 31.
        {"g.bmp", 40, 70, 24, 165, 162, 255, 0},
        {"h.png", 25, 25, 8, 90, 90, 90, 0},
        // Red, green, blue, alpha bytes from the top of a 32-bit pixel.
        {"i.bmp", 70, 35, 32, 16, 192, 128, 0},
        {"j.jpg", 100, 75, 24, 30, 60, 200, 4},
        {"k.tif", 80, 30, 48, 255, 128, 32, 0},
        {"l.bmp", 17, 51, 24, 250, 250, 0, 0},
    };
    bool ok = true;
    for (const MixedPicture& p : made) {
        const std::string path = dir.file(p.name);
        if (p.name == "c.gif") {
            const std::string cmd = "convert -size 50x30 'xc:rgb(48,96,192)' '" + path + "'";
            ok = ok && std::system(cmd.c_str()) == 0;
        } else if (p.name == "e.bmp") {
            ok = ok && WriteFileBytes(path, SolidBmp(p.width, p.height, 16, (31u << 10) | (16u << 5) | 4u));
        } else if (p.name == "g.bmp") {
            ok = ok && WriteFileBytes(path, SolidBmp(p.width, p.height, 16, (20u << 11) | (40u << 5) | 31u, kRgb565));
        } else if (p.name == "i.bmp") {
            ok = ok && WriteFileBytes(path, SolidBmp(p.width, p.height, 32, 0x10C08040, kRgba8888));
        } else if (p.name == "f.png") {
            ok = ok && WriteFileBytes(path, Png48(uint32_t(p.width), uint32_t(p.height), 0xFFFF, 0x8000, 0x2000));
        } else if (p.name == "k.tif") {
            ok = ok && WriteFileBytes(path, Tiff48(uint32_t(p.width), uint32_t(p.height), 0xFFFF, 0x8000, 0x2000));
        } else {
            ok = ok && mixed::SaveSolid(path, p.width, p.height, p.loadedBpp, p.red, p.green, p.blue);
        }
    }
    if (!ok) made.clear();
    return made;
}

} // namespace pyrtest
