#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PictureTools.h"
#include "imaging/ByteSource.h"
#include "imaging/ImageBuffer.h"
#include "imaging/PictureFiles.h"
#include "support/TempDir.h"

namespace {

uint8_t* At(ImageBuffer& b, int x, int y) {
    return b.Row(b.Height() - 1 - y) + x * (b.Bpp() / 8);
}

uint32_t U32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | uint8_t(s[at + k]);
    return v;
}

void PutU32(std::string& s, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) s[at + k] = char(uint8_t(v >> (8 * k)));
}

// The colour of picture pixel (x, y) as red, green, blue, alpha.
struct Rgba {
    int r, g, b, a;
};

Rgba ColourAt(ImageBuffer& b, int x, int y) {
    const uint8_t* p = At(b, x, y);
    switch (b.Bpp()) {
    case 8: {
        const RgbQuad& q = b.Palette()[p[0]];
        return {q.red, q.green, q.blue, 255};
    }
    case 24:
        return {p[2], p[1], p[0], 255};
    default:
        return {p[2], p[1], p[0], p[3]};
    }
}

// Reads "w h" then w*h lines "r g b a" written by the reference decoder.
std::vector<Rgba> ReadExpected(const std::string& path, int* w, int* h) {
    std::ifstream in(path);
    std::vector<Rgba> v;
    in >> *w >> *h;
    for (int i = 0; i < *w * *h; ++i) {
        Rgba c;
        in >> c.r >> c.g >> c.b >> c.a;
        v.push_back(c);
    }
    return v;
}

const char* kMakeBmps = R"PY(
from PIL import Image
import subprocess, os

rgb = Image.new('RGB', (5, 3))
for y in range(3):
    for x in range(5):
        rgb.putpixel((x, y), (x * 50, y * 80, 255 - x * 10))
rgb.save('rgb24.bmp')
rgb.save('rgb.png')
rgb.quantize(colors=7).save('pal8.bmp')
grey = Image.new('L', (6, 2))
for x in range(6):
    grey.putpixel((x, 0), x * 40)
    grey.putpixel((x, 1), 255 - x * 40)
grey.save('grey8.bmp')
bw = Image.new('1', (9, 2))
for x in range(9):
    bw.putpixel((x, 0), 255 if x % 3 == 0 else 0)
    bw.putpixel((x, 1), 255 if x == 8 else 0)
bw.save('bw1.bmp')
convert = '/usr/bin/convert' if os.path.exists('/usr/bin/convert') else 'convert'
rgb.quantize(colors=8).save('q.png')
subprocess.check_call([convert, 'q.png', '-type', 'Palette', '-colors', '8', '-depth', '4', 'BMP3:pal4.bmp'])
subprocess.check_call([convert, 'rgb.png', '-alpha', 'set', '-channel', 'A', '-evaluate', 'set', '50%',
                       '+channel', 'BMP:argb32.bmp'])

for name in ['rgb24', 'pal8', 'grey8', 'bw1', 'pal4', 'argb32']:
    im = Image.open(name + '.bmp')
    alpha = im.mode == 'RGBA'
    im = im.convert('RGBA')
    with open(name + '.txt', 'w') as f:
        f.write('%d %d\n' % im.size)
        for y in range(im.size[1]):
            for x in range(im.size[0]):
                r, g, b, a = im.getpixel((x, y))
                f.write('%d %d %d %d\n' % (r, g, b, a if alpha else 255))
)PY";

TEST(BmpFile, LoadsPicturesWrittenByOtherTools) {
    pyrtest::TempDir dir;
    ASSERT_TRUE(pictest::RunPython(dir, kMakeBmps));
    const struct {
        const char* name;
        int bpp;
    } files[] = {{"rgb24", 24}, {"pal8", 8}, {"grey8", 8}, {"bw1", 8}, {"pal4", 8}, {"argb32", 32}};
    for (const auto& f : files) {
        ImageBuffer b;
        ASSERT_EQ(LoadBmpFile(dir.file(std::string(f.name) + ".bmp"), b), 1) << f.name;
        EXPECT_EQ(b.Bpp(), f.bpp) << f.name;
        EXPECT_TRUE(b.HasContext()) << f.name;
        EXPECT_GT(b.Header().height, 0);
        int w = 0, h = 0;
        const auto expected = ReadExpected(dir.file(std::string(f.name) + ".txt"), &w, &h);
        ASSERT_EQ(b.Width(), w) << f.name;
        ASSERT_EQ(b.Height(), h) << f.name;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgba got = ColourAt(b, x, y);
                const Rgba& e = expected[size_t(y * w + x)];
                EXPECT_TRUE(got.r == e.r && got.g == e.g && got.b == e.b && got.a == e.a)
                    << f.name << " (" << x << "," << y << ") got " << got.r << " " << got.g << " "
                    << got.b << " " << got.a << " want " << e.r << " " << e.g << " " << e.b << " "
                    << e.a;
            }
    }
}

TEST(BmpFile, SavesByteForByte) {
    pyrtest::TempDir dir;
    ImageBuffer b;
    ASSERT_EQ(b.Create(3, 2, 24), 1);
    for (int i = 0; i < b.Stride() * 2; ++i) b.Pixels()[i] = uint8_t(i + 1);
    ASSERT_EQ(SaveBmpFile(dir.file("a.bmp"), b), 1);
    const std::string f = pyrtest::ReadFileBytes(dir.file("a.bmp"));
    std::string want;
    auto u16 = [&](uint32_t v) { want += char(v & 0xFF), want += char(v >> 8); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    want += "BM";
    u32(78), u16(0), u16(0), u32(54);
    u32(40), u32(3), u32(2), u16(1), u16(24), u32(0), u32(0), u32(0), u32(0), u32(0), u32(0);
    for (int i = 0; i < 24; ++i) want += char(i + 1);
    EXPECT_EQ(f, want);

    // 8 bits: the 1024-byte colour table before the pixels.
    ImageBuffer g;
    ASSERT_EQ(g.Create(5, 1, 8), 1);
    const RgbQuad red{0, 0, 255, 0};
    g.SetPalette(2, &red, 3, 1);
    g.Pixels()[4] = 3;
    ASSERT_EQ(SaveBmpFile(dir.file("g.bmp"), g), 1);
    const std::string s = pyrtest::ReadFileBytes(dir.file("g.bmp"));
    ASSERT_EQ(s.size(), 1078u + 8u);
    EXPECT_EQ(U32(s, 2), 1086u);
    EXPECT_EQ(U32(s, 10), 1078u);
    EXPECT_EQ(U32(s, 54 + 4 * 3), 0x00FF0000u);
    EXPECT_EQ(U32(s, 54 + 4 * 200), 0x00C8C8C8u);
    EXPECT_EQ(uint8_t(s[1078 + 4]), 3);

    // Saving over an existing file replaces it; wide pictures are refused.
    ASSERT_EQ(SaveBmpFile(dir.file("g.bmp"), b), 1);
    EXPECT_EQ(pyrtest::ReadFileBytes(dir.file("g.bmp")).size(), 78u);
    ImageBuffer wide;
    ASSERT_EQ(wide.Create(2, 2, 48), 1);
    EXPECT_EQ(SaveBmpFile(dir.file("w.bmp"), wide), 0);
    ImageBuffer empty;
    EXPECT_EQ(SaveBmpFile(dir.file("e.bmp"), empty), 0);
    EXPECT_EQ(SaveBmpFile(dir.file("missing/x.bmp"), b), 0);
}

TEST(BmpFile, SavedFilesReadBackHereAndElsewhere) {
    pyrtest::TempDir dir;
    ImageBuffer c;
    ASSERT_EQ(c.Create(5, 3, 24), 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            uint8_t* p = At(c, x, y);
            p[0] = uint8_t(x * 20);  // blue
            p[1] = uint8_t(y * 70);
            p[2] = uint8_t(200 - x);
        }
    ASSERT_EQ(SaveBmpFile(dir.file("c.bmp"), c), 1);
    ImageBuffer back;
    ASSERT_EQ(LoadBmpFile(dir.file("c.bmp"), back), 1);
    ASSERT_EQ(back.Bpp(), 24);
    EXPECT_EQ(std::memcmp(back.Pixels(), c.Pixels(), c.PixelBytes()), 0);

    const std::string out = pictest::RunOutput(
        "cd '" + dir.path() + "' && " + pictest::Python() +
        " -c \"from PIL import Image; im=Image.open('c.bmp'); print(im.size, im.getpixel((4,2)), "
        "im.getpixel((0,0)))\"");
    EXPECT_EQ(out, "(5, 3) (196, 140, 80) (200, 0, 0)\n");
}

// A small 8-bit BMP made here: w x h, the given table entries, pixel i = i.
std::string Make8Bit(int w, int h, uint32_t clrUsed, int entries) {
    const int stride = (w + 3) & ~3;
    std::string s(14 + 40 + 4 * entries + stride * h, '\0');
    s[0] = 'B';
    s[1] = 'M';
    PutU32(s, 2, uint32_t(s.size()));
    PutU32(s, 10, uint32_t(14 + 40 + 4 * entries));
    PutU32(s, 14, 40);
    PutU32(s, 18, uint32_t(w));
    PutU32(s, 22, uint32_t(h));
    s[26] = 1;
    s[28] = 8;
    PutU32(s, 46, clrUsed);
    for (int i = 0; i < entries; ++i) PutU32(s, 54 + 4 * i, 0x00010203u * uint32_t(i + 1));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s[54 + 4 * entries + y * stride + x] = char(y * w + x);
    return s;
}

TEST(BmpFile, ShortColourTablesAndTopDownRows) {
    pyrtest::TempDir dir;
    const std::string s = Make8Bit(4, 2, 16, 16);
    ImageBuffer b;
    ASSERT_EQ(LoadBmpMemory(reinterpret_cast<const uint8_t*>(s.data()), s.size(), b), 1);
    EXPECT_EQ(b.Palette()[15], (RgbQuad{3 * 16, 2 * 16, 16, 0}));
    EXPECT_EQ(b.Palette()[16], (RgbQuad{0, 0, 0, 0}));
    EXPECT_EQ(b.Palette()[255], (RgbQuad{0, 0, 0, 0}));
    EXPECT_EQ(b.Row(1)[3], 7);

    // The same rows stored top-down (negative height) land the other way up.
    std::string t = s;
    PutU32(t, 22, uint32_t(-2));
    ImageBuffer d;
    ASSERT_EQ(LoadBmpMemory(reinterpret_cast<const uint8_t*>(t.data()), t.size(), d), 1);
    EXPECT_EQ(d.Height(), 2);
    EXPECT_EQ(d.Header().height, 2);
    EXPECT_EQ(d.Row(0)[3], 7);
    EXPECT_EQ(d.Row(1)[0], 0);

    // Through a file, with pixels placed further on than the table ends.
    std::string gap = s;
    gap.insert(54 + 64, 6, '\x55');
    PutU32(gap, 10, 54 + 64 + 6);
    PutU32(gap, 2, uint32_t(gap.size()));
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("gap.bmp"), gap));
    ImageBuffer e;
    ASSERT_EQ(LoadBmpFile(dir.file("gap.bmp"), e), 1);
    EXPECT_EQ(e.Row(1)[3], 7);
    EXPECT_EQ(e.Row(0)[0], 0);
    EXPECT_EQ(LoadBmpFile(dir.file("none.bmp"), e), 0);
}

TEST(BmpFile, BitmapResourcesArePackedBitmaps) {
    const std::string file = Make8Bit(4, 2, 16, 16);
    RegisterResourceCopy("", "BITMAP", "812", file.substr(14));
    ImageBuffer b;
    ASSERT_EQ(b.LoadBitmapResource(812, "BITMAP"), 1);
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(b.Row(1)[3], 7);
    EXPECT_EQ(b.Palette()[1], (RgbQuad{6, 4, 2, 0}));
    ImageBuffer c;
    EXPECT_EQ(c.LoadBitmapResource(813, "BITMAP"), 0);
    EXPECT_EQ(c.LoadBitmapResource(812, nullptr), 0);
}

TEST(BmpFile, LoadsIntoAnExistingPictureAtItsTopLeft) {
    ImageBuffer target;
    ASSERT_EQ(target.Create(6, 4, 24), 1);
    target.FillRect(nullptr, MakeRgb(9, 9, 9));
    const std::string s = Make8Bit(4, 2, 16, 16);
    ASSERT_EQ(LoadBmpMemory(reinterpret_cast<const uint8_t*>(s.data()), s.size(), target), 1);
    EXPECT_EQ(target.Width(), 6);
    EXPECT_EQ(target.Bpp(), 24);
    // Picture (3, 0) is index 7: entry 7 = 0x080808 * (1, 2, 3).
    EXPECT_EQ(At(target, 3, 0)[0], 24);
    EXPECT_EQ(At(target, 3, 0)[2], 8);
    EXPECT_EQ(At(target, 0, 1)[1], 2);
    EXPECT_EQ(At(target, 4, 0)[0], 9);
    EXPECT_EQ(At(target, 0, 2)[0], 9);
}

TEST(BmpFile, RefusesDamagedAndUnsupportedFiles) {
    ImageBuffer good;
    ASSERT_EQ(good.Create(7, 3, 24), 1);
    pyrtest::TempDir dir;
    ASSERT_EQ(SaveBmpFile(dir.file("g.bmp"), good), 1);
    const std::string base = pyrtest::ReadFileBytes(dir.file("g.bmp"));
    ASSERT_EQ(base.size(), 54u + 3 * 24);

    struct Damage {
        const char* name;
        size_t at;
        uint32_t value;
        size_t cut;  // keep only this many bytes (0: all)
    } cases[] = {
        {"pixels cut short", 0, 0, base.size() - 1},
        {"header cut short", 0, 0, 40},
        {"not BM", 0, 0x4D43, 0},
        {"run-length compressed", 30, 1, 0},
        {"embedded format", 30, 4, 0},
        {"odd bitfields", 30, 3, 0},
        {"too many colours", 46, 300, 0},
        {"pixel offset past the end", 10, 5000, 0},
        {"pixel offset inside the header", 10, 20, 0},
        {"header size past the end", 14, 0x10000, 0},
        {"header size too small", 14, 12, 0},
        {"zero width", 18, 0, 0},
        {"negative width", 18, uint32_t(-7), 0},
        {"zero height", 22, 0, 0},
        {"huge height", 22, 0x7FFFFFF0, 0},
        {"48 bits", 28, 48, 0},
        {"2 bits", 28, 2, 0},
    };
    for (const auto& c : cases) {
        std::string s = base;
        if (c.cut) s.resize(c.cut);
        if (c.at == 0 && c.value) {
            s[0] = char(c.value);
            s[1] = char(c.value >> 8);
        } else if (c.at) {
            if (c.at == 28)
                s[28] = char(c.value), s[29] = 0;
            else
                PutU32(s, c.at, c.value);
        }
        ImageBuffer b;
        EXPECT_EQ(LoadBmpMemory(reinterpret_cast<const uint8_t*>(s.data()), s.size(), b), 0) << c.name;
        EXPECT_TRUE(b.IsEmpty()) << c.name;
    }
    // Width and height whose product of row bytes and rows overflows 64 bits.
    std::string huge = base;
    PutU32(huge, 18, 0x7FFFFFF0);
    PutU32(huge, 22, 0x6C5A1234);
    huge[28] = 32;
    ImageBuffer h;
    EXPECT_EQ(LoadBmpMemory(reinterpret_cast<const uint8_t*>(huge.data()), huge.size(), h), 0);
    ImageBuffer b;
    EXPECT_EQ(LoadBmpMemory(nullptr, 100, b), 0);
    EXPECT_EQ(b.LoadPackedDib(nullptr, 0), 0);
    // A packed bitmap is the file without its first 14 bytes.
    EXPECT_EQ(b.LoadPackedDib(reinterpret_cast<const uint8_t*>(base.data()) + 14, base.size() - 14), 1);
    EXPECT_EQ(b.Width(), 7);
}

}  // namespace
